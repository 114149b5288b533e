"""./dev run as a new user meets it: it builds only the programs, says once when the controller is
up, prints a line for each run the controller stores, serves a real calorific value over Modbus
TCP after the first normal run, and a second ./dev run on the same folder ends at once without
touching the first one's files or processes. The console stays free of Qt's notes, and the next
start of the folder meets a board that kept its memory: no checksum or calibration hints. A
terminal's Ctrl-C ends the controller before the simulators, and a start of a folder that holds
the settings already writes none of them again."""
import datetime
import glob
import os
import re
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import uuid

from gcrun import BIN, DeviceFolder, Proc, check_refusals, wait_until
from modbus_lines import mbpoll_float
from test_gcvars import param_log
from test_run_processing_gc import archive_records, event_texts

SOURCE = os.environ.get('GC_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
# The Modbus TCP slave listens on LAN-2 of the device (127.0.0.2 here); Ho_ALL is variable 7000.
LAN2 = '127.0.0.2'
HO_ALL = 7000
RECORD = 336
RUNNING = 'dev: controller running; Ctrl-C stops everything'
RUN_LINE = re.compile(r'^dev: run (\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d):(\d\d) \(device time\): '
                      r'(.+), Ho (\d+\.\d{4}) MJ/m3( \(not valid\))?$')
KINDS = {5: 'reference gas, reference run', 6: 'calibration gas, calibration run',
         7: 'no stream, run not counted'}
# Hints of a board that lost its memory: the E and B block checksums and the calibration block.
BOARD_HINTS = ('EVars CRC', 'BVars CRC', 'ferroram')
QT_NOTES = ('QStandardPaths', 'This plugin does not support')
# The environment variable that marks the processes of one ./dev run.
MARK = 'GC_TEST_DEV_RUN'


def dev_env():
    # No runtime folder, as in a service or a shell without a login session.
    env = {k: v for k, v in os.environ.items() if k != 'XDG_RUNTIME_DIR'}
    return {**env, 'GC_BUILD_DIR': os.path.dirname(os.path.abspath(BIN)), 'GC_JOBS': '2',
            'QT_QPA_PLATFORM': 'offscreen'}


def program(pid):
    """Which of the programs ./dev run starts process pid runs; None for another."""
    try:
        with open(f'/proc/{pid}/cmdline', 'rb') as f:
            args = [a.decode(errors='replace') for a in f.read().split(b'\0')]
    except OSError:
        return None
    if os.path.basename(args[0]) in ('gc', 'ioboard-sim'):
        return os.path.basename(args[0])
    if any(a.endswith('cp4900sim.py') for a in args):
        return 'analyser'
    return None


def alive(pid):
    """Whether process pid exists and has not ended (a zombie has)."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rpartition(')')[2].split()[0] != 'Z'
    except OSError:
        return False


class DevRun(Proc):
    """One ./dev run in a session of its own, as a terminal starts it (or another ./dev command,
    with command). Every process it starts carries its mark in the environment, so each can be
    found wherever it runs. env: variables to add."""

    def __init__(self, root, *args, command=None, env=None):
        mark = uuid.uuid4().hex
        self.mark = f'{MARK}={mark}'.encode()
        self.proc = subprocess.Popen([os.path.join(SOURCE, 'dev'),
                                      *(command or ('run', '--root', root, *args))],
                                     cwd=SOURCE, env={**dev_env(), **(env or {}), MARK: mark},
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self._collect(self.proc.stdout)

    def wait_containing(self, text, timeout, after=0):
        return self._wait(lambda lines: next((i for i in range(after, len(lines))
                                              if text in lines[i]), None), timeout,
                          f'no line with {text!r}')

    def run_lines(self):
        return [line for line in self.lines if line.startswith('dev: run ')]

    def processes(self):
        """The pids of the processes of this ./dev run still alive."""
        found = set()
        for pid in filter(str.isdigit, os.listdir('/proc')):
            try:
                with open(f'/proc/{pid}/environ', 'rb') as f:
                    marked = self.mark in f.read().split(b'\0')
            except OSError:
                continue
            if marked and alive(pid):
                found.add(int(pid))
        return found

    def interrupt(self):
        """Ctrl-C as a terminal gives it: SIGINT to its foreground process group, the one ./dev
        was started in; the exit code."""
        return self.interrupt_watching()[0]

    def interrupt_watching(self):
        """interrupt(), watching the controller and the simulators end: the exit code and, per
        program, the number of the look at them that first found it ended."""
        programs = {pid: name for pid in self.processes() if (name := program(pid))}
        ended = {}
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGINT)
        deadline = time.monotonic() + 60
        look = 0
        while (self.proc.poll() is None or len(ended) < len(programs)) and \
                time.monotonic() < deadline:
            look += 1
            for pid, name in programs.items():
                if name not in ended and not alive(pid):
                    ended[name] = look
            time.sleep(0.005)
        code = self.proc.wait(1)
        self._reader.join(10)
        self.proc.stdout.close()
        return code, ended


def snapshot(root):
    """What a second ./dev run must leave as it is."""
    analyser = os.path.join(root, 'run', 'analyser')
    texts = {}
    for name in ('device.ini', 'run/analyser/ports'):
        with open(os.path.join(root, name)) as f:
            texts[name] = f.read()
    return {'control.sock': os.stat(os.path.join(analyser, 'control.sock')).st_ino, **texts}


def stored_runs(root):
    """The runs of the all-streams archive: (device time, stream, Ho to 4 places, valid)."""
    path = os.path.join(root, 'SDCARD', 'gcarch', 'all_all.dat')
    if not os.path.exists(path):
        return []
    runs = []
    for r in archive_records(path, RECORD):
        local, _, valid, stream, ho = struct.unpack_from('<q3If', r)
        runs.append((datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=local), stream,
                     f'{ho:.4f}', valid == 1))
    return runs


def parsed(line):
    """A run line as stored_runs gives a run."""
    m = RUN_LINE.match(line)
    assert m, line
    day, month, year, hour, minute, second = (int(g) for g in m.groups()[:6])
    kind = m.group(7)
    stream = next((s for s, k in KINDS.items() if k == kind), None)
    if stream is None:
        s = re.fullmatch(r'stream ([1-4]), analysis', kind)
        assert s, line
        stream = int(s.group(1))
    return (datetime.datetime(year, month, day, hour, minute, second), stream, m.group(8),
            m.group(9) is None)


def tree(folder):
    """Every path under folder with its size and time of change."""
    found = {}
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(parent, name)
            info = os.lstat(path)
            found[path] = (info.st_size, info.st_mtime_ns)
    return found


def board_hints(root):
    return [t for t in event_texts(root) if any(h.lower() in t.lower() for h in BOARD_HINTS)]


def unbuildable_env(a_file):
    """dev_env() with a build folder under a file: a build would fail at once, and say so."""
    return {**dev_env(), 'GC_BUILD_DIR': os.path.join(a_file, 'build')}


def stand_in_build(folder, command):
    """A build folder in which `cmake --build` runs command (by /bin/sh, no "$" in it) as its one
    step, for the whole build and for each program ./dev builds, in place of the real build."""
    os.makedirs(folder)
    with open(os.path.join(folder, 'CMakeCache.txt'), 'w') as f:
        f.write('CMAKE_GENERATOR:INTERNAL=Ninja\nCMAKE_MAKE_PROGRAM:FILEPATH=/usr/bin/ninja\n'
                'CMAKE_PROJECT_NAME:STATIC=stand-in\n')
    with open(os.path.join(folder, 'build.ninja'), 'w') as f:
        f.write(f'rule step\n  command = {command}\nbuild step: step\ndefault step\n')
        for name in ('gc', 'gc-vars', 'ioboard-sim', 'gc-demo'):
            f.write(f'build {name}: phony step\n')


def write(path, text='kept\n'):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


def device_folder(root):
    """A device folder as the programs leave it: gc-vars's settings, registry and lock, the profile
    ./dev run writes, a damaged registry kept aside and an archive."""
    os.makedirs(root)
    done = subprocess.run([os.path.join(BIN, 'gc-vars'), '--root', root, '--set', 'Messort=x'],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    write(os.path.join(root, 'device.ini'), '[ports]\nanalyser_modbus = 1502\n')
    write(os.path.join(root, 'registry.json.bak'))
    write(os.path.join(root, 'SDCARD', 'gcarch', 'all_all.dat'))


def users_folder(root):
    write(os.path.join(root, 'important.txt'))
    write(os.path.join(root, 'sub', 'thesis.tex'))


def linked(make):
    """The folder made by make beside the device folder, which is a link to it."""
    def made(root):
        make(root + '.target')
        os.symlink(root + '.target', root)
    return made


class DevRunTest(unittest.TestCase):
    def test_a_second_build_in_one_build_folder_waits_for_the_first(self):
        # (the command whose build comes first, the one that comes while it builds); <name> is a
        # folder beside the build folder
        cases = [(('run', '--root', '<a>'), ('run', '--root', '<b>')),
                 (('build',), ('run', '--root', '<a>')),
                 (('run', '--root', '<a>'), ('build',)),
                 (('build',), ('shots', '<shots>'))]
        for first_args, second_args in cases:
            with self.subTest(first=first_args, second=second_args), \
                    tempfile.TemporaryDirectory(prefix='gc-system-') as tmp:
                self.check_a_second_build_waits(tmp, *(
                    tuple(os.path.join(tmp, a[1:-1]) if a.startswith('<') else a for a in args)
                    for args in (first_args, second_args)))

    def check_a_second_build_waits(self, tmp, first_args, second_args):
        # Each step of the stand-in build notes its start, waits at a gate that the test opens,
        # notes its end and fails, which ends the ./dev command that runs it.
        build = os.path.join(tmp, 'build')
        steps = os.path.join(tmp, 'steps')
        gate = os.path.join(tmp, 'gate')
        os.mkfifo(gate)
        stand_in_build(build, f'echo start >> {steps} && cat {gate} > /dev/null && '
                              f'echo end >> {steps} && exit 1')
        waiting = f'dev: waiting for another build in {build}'

        def noted():
            if not os.path.exists(steps):
                return []
            with open(steps) as f:
                return f.read().split()

        def open_gate():
            """Lets the step that waits at the gate go on; False while none waits."""
            try:
                os.close(os.open(gate, os.O_WRONLY | os.O_NONBLOCK))
                return True
            except OSError:
                return False

        first = DevRun(None, command=first_args, env={'GC_BUILD_DIR': build})
        second = None
        try:
            wait_until(lambda: noted() == ['start'], 'the first build under way', timeout=120,
                       detail=lambda: first.lines)
            second = DevRun(None, command=second_args, env={'GC_BUILD_DIR': build})
            # Ended by the line, or by a second step started beside the first.
            second._wait(lambda lines: True if waiting in lines or
                         noted().count('start') > 1 else None, 120, 'neither waiting nor building')
            self.assertEqual(noted(), ['start'])
            wait_until(open_gate, 'the first step at the gate')
            self.assertEqual(first.proc.wait(60), 1)
            wait_until(lambda: noted() == ['start', 'end', 'start'], 'the second build under way',
                       detail=noted)
            wait_until(open_gate, 'the second step at the gate')
            self.assertEqual(second.proc.wait(60), 1)
            self.assertEqual(noted(), ['start', 'end', 'start', 'end'])
            self.assertEqual([line for line in second.lines if 'waiting' in line], [waiting])
            self.assertEqual([line for line in first.lines if 'waiting' in line], [])
        finally:
            for run in (first, second):
                if run and run.proc.poll() is None:
                    os.killpg(run.proc.pid, signal.SIGKILL)
                    run.proc.wait()
            # A step left at the gate by a failed check ends.
            while open_gate():
                pass
            for run in (first, second):
                if run:
                    run._reader.join(10)
                    run.proc.stdout.close()

    def test_fresh_empties_only_a_device_folder_or_an_empty_one(self):
        def with_a_file_of_the_users(root):
            device_folder(root)
            write(os.path.join(root, 'notes.txt'))

        def with_the_sd_card_a_link(root):
            device_folder(root)
            os.rename(os.path.join(root, 'SDCARD'), root + '.card')
            os.symlink(root + '.card', os.path.join(root, 'SDCARD'))

        def with_a_hidden_folder(root):
            device_folder(root)
            write(os.path.join(root, '.git', 'HEAD'))

        def with_the_names_but_no_lock(root):
            write(os.path.join(root, 'SDCARD', 'DCIM', 'photo.jpg'))
            os.makedirs(os.path.join(root, 'run'))

        refused = ('dev run: --fresh empties only a device folder or an empty one, and {} {}; '
                   'nothing was changed')
        # (what the folder is, how it is made, what the line says it holds; None: emptied)
        cases = [
            ("a user's folder", users_folder, 'holds the file "important.txt"'),
            ("a link to a user's folder", linked(users_folder), 'holds the file "important.txt"'),
            ("a device folder with a file of the user's", with_a_file_of_the_users,
             'holds the file "notes.txt"'),
            ('a device folder with a hidden folder', with_a_hidden_folder,
             'holds the folder ".git"'),
            ('a device folder whose SD card is a link', with_the_sd_card_a_link,
             'holds the link "SDCARD"'),
            ("a device folder's names without the lock of a program", with_the_names_but_no_lock,
             'is none: its run/ holds the lock of no controller and no ./dev run'),
            ('an empty folder', os.makedirs, None),
            ('a device folder', device_folder, None),
            ('a link to a device folder', linked(device_folder), None),
        ]
        for what, make, holds in cases:
            with self.subTest(what), tempfile.TemporaryDirectory(prefix='gc-system-') as tmp:
                # The programs' build succeeds at once; the run then ends, as the stand-in made
                # no I/O-board simulator to start.
                build = os.path.join(tmp, 'build')
                stand_in_build(build, 'true')
                root = os.path.join(tmp, 'device')
                make(root)
                before = tree(tmp)
                done = subprocess.run(
                    [os.path.join(SOURCE, 'dev'), 'run', '--fresh', '--root', root], cwd=SOURCE,
                    env={**dev_env(), 'GC_BUILD_DIR': build}, stdin=subprocess.DEVNULL,
                    capture_output=True, text=True, timeout=120)
                if holds:
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (4, '', refused.format(root, holds) + '\n'))
                    self.assertEqual(tree(tmp), before)
                else:
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn('I/O-board simulator ended at its start', done.stderr)
                    self.assertEqual(os.listdir(root), ['run'])
                    self.assertNotIn('TQ5800_MUTEX_DOPPELSTART.lock',
                                     os.listdir(os.path.join(root, 'run')))

    def test_usage_on_request(self):
        with tempfile.NamedTemporaryFile() as a_file:
            env = unbuildable_env(a_file.name)
            for args in (('help',), ('run', '--help'), ('run', '-h'), ('shots', '--help'),
                         ('build', '-h'), ('test', '--help')):
                with self.subTest(args=args):
                    done = subprocess.run([os.path.join(SOURCE, 'dev'), *args], cwd=SOURCE,
                                          env=env, capture_output=True, text=True, timeout=60)
                    self.assertEqual((done.returncode, done.stderr), (0, ''))
                    self.assertIn('./dev run [--fresh] [--root DIR] [--analyser-run-seconds N]',
                                  done.stdout)

    def test_every_command_names_a_wrong_command_line_before_building(self):
        listed = ' (./dev help lists the commands and their options)'
        # (command line, GC_JOBS, the one line on standard error); each ends with exit 2
        cases = [
            (('bogus',), '2', 'dev: unknown command "bogus"' + listed),
            (('build', '--bogus'), '2', 'dev build: unknown option --bogus' + listed),
            (('test', '--bogus'), '2', 'dev test: unknown option --bogus' + listed),
            (('bench', '--bogus'), '2', 'dev bench: unknown option --bogus' + listed),
            (('shots', '--bogus'), '2', 'dev shots: unknown option --bogus' + listed),
            (('shots', 'one', 'two'), '2', 'dev shots: unexpected argument two' + listed),
            (('build',), 'abc', 'dev build: GC_JOBS needs a whole number of parallel jobs above '
                                '0, not "abc"' + listed),
            (('run', '--fresh'), '0', 'dev run: GC_JOBS needs a whole number of parallel jobs '
                                      'above 0, not "0"' + listed),
        ]
        with tempfile.TemporaryDirectory(prefix='gc-system-') as tmp:
            a_file = os.path.join(tmp, 'a-file')
            with open(a_file, 'w') as f:
                f.write('kept\n')
            before = tree(tmp)
            for args, jobs, message in cases:
                with self.subTest(args=args, jobs=jobs):
                    # A run would make the device folder tmp/device first.
                    done = subprocess.run(
                        [os.path.join(SOURCE, 'dev'), *args,
                         *(('--root', os.path.join(tmp, 'device')) if args[0] == 'run' else ())],
                        cwd=SOURCE, env={**unbuildable_env(a_file), 'GC_JOBS': jobs},
                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (2, '', message + '\n'))
                    self.assertEqual(tree(tmp), before)
        # The build's time per folder, from a build folder that holds no build.
        check_refusals(self, [
            (['/usr/bin/python3', os.path.join(SOURCE, 'tools', 'ninja_times.py'), '/nonexistent'],
             2, 'ninja_times: cannot read /nonexistent/.ninja_log, the log of a ninja build: No '
                'such file or directory'),
        ])

    def test_a_wrong_command_line_is_named_before_anything_is_built_or_started(self):
        with tempfile.TemporaryDirectory(prefix='gc-system-') as tmp:
            root = os.path.join(tmp, 'device')
            a_file = os.path.join(tmp, 'a-file')
            with open(a_file, 'w') as f:
                f.write('kept\n')
            options = ' (./dev run --help lists the options)'
            seconds = ('dev run: --analyser-run-seconds needs a number of seconds above 0 (such '
                       'as 8 or 2.5)')
            root_needed = 'dev run: --root needs a folder' + options
            # A device folder whose run holds a file where the analyser simulator's folder belongs
            # (and the lock of an earlier ./dev run).
            broken = os.path.join(tmp, 'broken')
            os.makedirs(os.path.join(broken, 'run'))
            for name in ('analyser', 'dev-run.lock'):
                with open(os.path.join(broken, 'run', name), 'w'):
                    pass
            # (what follows --root DIR, exit code, the one line on standard error)
            cases = [
                (('--analyser-run-seconds', 'abc'), 2, seconds + ', not "abc"' + options),
                (('--analyser-run-seconds', '0'), 2, seconds + ', not "0"' + options),
                (('--analyser-run-seconds', '-1'), 2, seconds + ', not "-1"' + options),
                (('--analyser-run-seconds', '4', '--analyser-run-seconds'), 2, seconds + options),
                (('--root',), 2, root_needed),
                (('--root', ''), 2, root_needed),
                (('--root', '--fresh'), 2, root_needed),
                (('--fresh', '--bogus'), 2, 'dev run: unknown option --bogus' + options),
                (('--root', a_file), 4,
                 f'dev run: the device folder {a_file} is a file, not a folder; nothing was '
                 'changed'),
                (('--root', os.path.join(a_file, 'device')), 4,
                 f'dev run: cannot make the device folder {a_file}/device: Not a directory'),
                (('--root', broken), 4,
                 f'dev run: {broken}/run/analyser is a file where a folder belongs; remove it or '
                 'start with --fresh; nothing was changed'),
            ]
            before = tree(tmp)
            for args, code, message in cases:
                with self.subTest(args=args):
                    # A build would fail at once in a build folder under a file, and say so.
                    done = subprocess.run(
                        [os.path.join(SOURCE, 'dev'), 'run', '--root', root, *args], cwd=SOURCE,
                        env={**dev_env(), 'GC_BUILD_DIR': os.path.join(a_file, 'build')},
                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (code, '', message + '\n'))
                    self.assertEqual(tree(tmp), before)

    def test_an_analyser_simulator_that_cannot_start_is_named_with_its_cause(self):
        # A control socket's path longer than a Unix socket address holds (107 bytes) ends the
        # simulator at its start, while the shorter one of the bus hub still serves the board.
        with tempfile.TemporaryDirectory(prefix='gc-system-') as tmp:
            root = os.path.join(tmp, 'd' * (90 - len(tmp) - 1))
            self.assertLess(len(root + '/run/canbus'), 108)
            self.assertGreater(len(root + '/run/analyser/control.sock'), 107)
            run = DevRun(root)
            code = run.proc.wait(120)
            run._reader.join(10)
            run.proc.stdout.close()
            self.assertEqual(code, 1)
            events = os.path.join(root, 'run', 'analyser', 'events.log')
            at = run.lines.index(f'dev run: the analyser simulator ended at its start; the end '
                                 f'of {events}:')
            self.assertEqual(run.lines[-1],
                             f"    cp4900sim: argument --control: a Unix socket path of 1 to 107 "
                             f"bytes, not '{root}/run/analyser/control.sock' (--help lists the "
                             f"options)", run.lines[at:])
            self.assertEqual(run.processes(), set())

    def test_a_second_run_leaves_the_first_alone_and_results_reach_modbus(self):
        with DeviceFolder() as tmp:
            root = os.path.join(tmp, 'device')
            first = DevRun(root, '--fresh', '--analyser-run-seconds', '4')
            try:
                first.wait_containing(RUNNING, 300)
                building = next(l for l in first.lines if l.startswith('dev: building'))
                self.assertIn('gc gc-vars ioboard-sim gc-demo', building)
                self.assertFalse([l for l in first.lines if re.search(r'Linking .*tests/', l)])
                before = snapshot(root)
                events = os.path.getsize(os.path.join(root, 'run', 'analyser', 'events.log'))
                running = first.processes()

                for args in ((), ('--fresh',)):
                    with self.subTest(args=args):
                        second = DevRun(root, *args)
                        self.assertNotEqual(second.proc.wait(60), 0)
                        second._reader.join(10)
                        second.proc.stdout.close()
                        self.assertTrue(any('nothing was changed' in l for l in second.lines),
                                        second.lines)
                        self.assertEqual(second.processes(), set())
                        self.assertEqual(snapshot(root), before)
                        self.assertGreaterEqual(
                            os.path.getsize(os.path.join(root, 'run', 'analyser', 'events.log')),
                            events)
                        self.assertTrue(running <= first.processes())

                # The README's way to a result: after the first normal run (the basic calibration
                # comes first) the calorific value is served over Modbus TCP.
                # One poll a second: a run takes seconds.
                ho = wait_until(lambda: mbpoll_float('-m', 'tcp', '-a', '1', LAN2, register=HO_ALL),
                                'a calorific value over Modbus TCP', timeout=240, every=1,
                                detail=lambda: first.lines[-10:])
                self.assertGreater(ho, 30.0)
                self.assertLess(ho, 50.0)

                # A line for each stored run, within seconds of its storing, saying what the
                # archive holds; the calorific value served is that of one of them.
                stored = stored_runs(root)
                wait_until(lambda: len(first.run_lines()) >= len(stored),
                           f'a line for each of the {len(stored)} stored runs', timeout=10,
                           detail=lambda: first.run_lines())
                lines = [parsed(l) for l in first.run_lines()]
                self.assertEqual(lines[:len(stored)], stored)
                self.assertEqual(stored_runs(root)[:len(lines)], lines)
                self.assertIn(f'{ho:.4f}', [h for _, _, h, _ in lines])
                # The time shown is the one the run's files are named after (the device's).
                names = {os.path.basename(p)[3:15] for p in
                         glob.glob(os.path.join(root, 'SDCARD', 'Data', 'Chrom', '*', '*.dat'))}
                self.assertTrue({f'{t:%y%m%d%H%M%S}' for t, *_ in lines} & names, names)
                # Stopped once the basic calibration is through and a normal run has followed.
                first.wait_containing('stream 1, analysis', 240)
            finally:
                code = first.interrupt()
            self.assertEqual(code, 0)
            self.assertEqual(first.processes(), set())
            self.assertEqual([l for l in first.lines if 'Ctrl-C' in l], [RUNNING])
            self.assertEqual([l for l in first.lines if any(n in l for n in QT_NOTES)], [])
            # The fresh device met a blank board: each hint once.
            hints = board_hints(root)
            self.assertEqual(len(hints), 3, hints)

            # The next start of the folder: the board kept what the controller gave it.
            again = DevRun(root, '--analyser-run-seconds', '4')
            try:
                again.wait_containing(RUNNING, 120)
                at = len(again.lines)
                again.wait_containing('dev: run ', 120, after=at)
            finally:
                self.assertEqual(again.interrupt(), 0)
            self.assertEqual(board_hints(root), hints)

            # A controller that a signal ends: one line says so, without bash's note of the job,
            # and the simulators are stopped.
            killed = DevRun(root, '--analyser-run-seconds', '4')
            try:
                killed.wait_containing(RUNNING, 120)
                gc = next(pid for pid in killed.processes() if program(pid) == 'gc')
                os.kill(gc, signal.SIGKILL)
                code = killed.proc.wait(60)
                killed._reader.join(10)
                killed.proc.stdout.close()
            finally:
                if killed.proc.poll() is None:
                    killed.interrupt()
            self.assertEqual(code, 128 + signal.SIGKILL)
            self.assertEqual(killed.processes(), set())
            self.assertEqual(killed.lines[-1],
                             'dev: the controller was ended by signal SIGKILL (exit code 137)')
            self.assertEqual([l for l in killed.lines if 'Killed' in l], [])

    def test_ctrl_c_ends_the_controller_first_and_a_start_writes_no_setting_again(self):
        # Board hints at a start say that the controller's last checksums missed the board as it
        # shut down; an entry of the parameter log at a start is a setting written again.
        with DeviceFolder() as tmp:
            root = os.path.join(tmp, 'device')
            hints = entries = None
            for start in range(5):
                run = DevRun(root, *(('--fresh',) if start == 0 else ()),
                             '--analyser-run-seconds', '4')
                try:
                    run.wait_containing(RUNNING, 300 if start == 0 else 120)
                    if start > 0:
                        self.assertEqual(param_log(root), entries, f'start {start}')
                    # A run stored: the controller has written the board its checksums.
                    run.wait_containing('dev: run ', 240)
                finally:
                    code, ended = run.interrupt_watching()
                self.assertEqual(code, 0)
                self.assertEqual(run.processes(), set())
                self.assertEqual(set(ended), {'gc', 'ioboard-sim', 'analyser'})
                self.assertLessEqual(ended['gc'], min(ended['ioboard-sim'], ended['analyser']),
                                     f'start {start}: {ended}')
                if start == 0:
                    # The fresh device met a blank board: each hint once.
                    hints = board_hints(root)
                    self.assertEqual(len(hints), 3, hints)
                self.assertEqual(board_hints(root), hints, f'start {start}')
                entries = param_log(root)


if __name__ == '__main__':
    unittest.main()
