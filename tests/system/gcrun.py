"""Starts the real controller on a temporary device folder and reads its mirrored log."""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

BIN = os.environ.get('GC_BIN', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'bin'))

# A fresh device folder holds the factory analyser address 192.168.20.10, and gc dials it at once:
# the tests' folders point the analyser at this host.
LOOPBACK_ANALYSER = 'CpIPAddress=127.0.0.1'


# The tests run on machines busy with other work, where the controller and the simulators may get
# no processor for a second or more. A test that checks what another process or thread does waits
# for exactly that with wait_until (or the wait_for of Gc and Proc) and never sleeps a fixed time
# first: a sleep is too short on a loaded machine and wasted on an idle one. Deadlines are
# generous; they only end a test that would otherwise hang.
def wait_until(condition, what, timeout=30.0, every=0.1, detail=None):
    """condition()'s first true result, asked every `every` seconds; after timeout seconds (and
    one last try) an AssertionError naming what, with detail() when given."""
    deadline = time.monotonic() + timeout
    while True:
        last = time.monotonic() > deadline
        result = condition()
        if result:
            return result
        if last:
            more = f'; {detail()}' if detail else ''
            raise AssertionError(f'{what}: not within {timeout} s{more}')
        time.sleep(every)


def check_refusals(test, cases, stdout=''):
    """Runs each (command line, exit code, line) of cases and checks that the program ended with
    that code having written stdout on standard output and that one line, no traceback, on
    standard error. Each input is one line on the program's standard input."""
    for argv, code, line, *given in cases:
        with test.subTest(argv=argv, input=given):
            done = subprocess.run(argv, input=given[0] + '\n' if given else '',
                                  capture_output=True, text=True, timeout=60)
            test.assertEqual((done.returncode, done.stdout, done.stderr),
                             (code, stdout, line + '\n'))


def wait_for_own_netns(pid, timeout=30.0):
    """Waits until process pid has left this process's network namespace, as a program started
    under `unshare -n` does only once unshare has run: an `nsenter -t pid -n` before that enters
    this namespace instead, where the abstract socket names of gc's namespace are not seen."""
    def moved():
        try:
            return os.readlink(f'/proc/{pid}/ns/net') != os.readlink('/proc/self/ns/net')
        except OSError:
            return False
    wait_until(moved, f'process {pid} in a network namespace of its own', timeout)


class LineCollector:
    """The lines of one output stream of a process, collected by a thread as they come."""

    def _collect(self, stream):
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._reader.start()

    def _read(self, stream):
        for line in stream:
            with self._cond:
                self.lines.append(line.rstrip('\n'))
                self._cond.notify_all()

    def _wait(self, find, timeout, what):
        """The first result of find(lines) that is not None; raises after timeout or once the
        process has ended and its output is read."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = find(self.lines)
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self._reader.is_alive():
                    raise AssertionError(f'{what}; got {self.lines[-40:]!r}')
                self._cond.wait(min(left, 0.1))


class Gc(LineCollector):
    """One controller process with --log-mirror; its stderr lines are collected as they come."""

    def __init__(self, root, *args, wrapper=(), env=None):
        """wrapper: a command line that runs gc (setpriv, nsenter); env: variables to add."""
        check_analyser_reach(root)
        env = {**os.environ, 'QT_QPA_PLATFORM': 'offscreen', **(env or {})}
        self.proc = subprocess.Popen([*wrapper, os.path.join(BIN, 'gc'), '--root', root,
                                      '--log-mirror', *args],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=env, text=True)
        self._collect(self.proc.stderr)

    def wait_for(self, text, timeout=30.0):
        """The first line containing text; raises after timeout."""
        return self._wait(lambda lines: next((line for line in lines if text in line), None),
                          timeout, f'no line with {text!r}')

    def stop(self, sig=signal.SIGTERM, timeout=30.0):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        code = self.proc.wait(timeout)
        self._reader.join(timeout)
        self.proc.stderr.close()
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            self._reader.join(10.0)
        self.proc.stderr.close()


class Proc(LineCollector):
    """A process whose stdout lines are collected as they come."""

    def __init__(self, *args):
        # stderr stays the test's: the simulator's notes show in the test output.
        self.proc = subprocess.Popen(list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     text=True)
        self._collect(self.proc.stdout)

    def wait_for(self, text, timeout=30.0, after=0):
        """The index of the first line from index after on that starts with text."""
        return self._wait(lambda lines: next((i for i in range(after, len(lines))
                                              if lines[i].startswith(text)), None),
                          timeout, f'no line {text!r}')

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        finally:
            self._reader.join(5)
            self.proc.stdout.close()


def gc_vars(root, *sets):
    args = [os.path.join(BIN, 'gc-vars'), '--root', root]
    for s in sets:
        args += ['--set', s]
    return subprocess.run(args, capture_output=True, text=True, timeout=60)


def keep_clock_offset(root, offset_ms):
    """Keeps offset_ms as the program clock's offset from the host clock in root's registry file,
    as a clock setting would: gc started on root then runs that far off the host."""
    path = os.path.join(root, 'registry.json')
    registry = {'keys': {}}
    if os.path.exists(path):
        with open(path, encoding='utf-8') as f:
            registry = json.load(f)
    registry['keys'].setdefault('GC\\Clock', {})['ClockOffsetMs'] = {'type': 'qword',
                                                                    'value': offset_ms}
    with open(path, 'w', encoding='utf-8') as f:
        json.dump(registry, f)


def point_analyser_at_loopback(root):
    """Sets the analyser address of the existing folder root to 127.0.0.1."""
    done = gc_vars(root, LOOPBACK_ANALYSER)
    assert done.returncode == 0, done.stderr


def only_loopback():
    """True inside a network namespace whose only interface is loopback."""
    return [name for _, name in socket.if_nameindex()] == ['lo']


def check_analyser_reach(root):
    """Refuses to start gc where it would dial an analyser outside this host: a folder that gc
    makes itself, or one whose analyser address is not on loopback, is started only inside a
    network namespace with nothing but loopback (ctest runs every system test in one)."""
    if only_loopback():
        return
    # A path that is no folder: gc refuses it before it dials anything.
    if os.path.exists(root) and (not os.path.isdir(root) or
                                 listing(root)['CpIPAddress'].startswith('127.')):
        return
    raise AssertionError(f'gc on {root} would dial an analyser outside this host; point it at '
                         'loopback (DeviceFolder does) or run the test through ctest, which '
                         'gives it a network namespace of its own')


def listing(root):
    out = gc_vars(root)
    assert out.returncode == 0, out.stderr
    return {line.split(';', 4)[1]: line.split(';', 4)[4] for line in out.stdout.splitlines()}


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def write_bytes(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def read_map(path):
    """name -> (size, offset) of a .mac file, and its 6-byte header."""
    data = read_bytes(path)
    header, pos, entries = data[:6], 6, {}
    while pos < len(data):
        n = data[pos]
        name = data[pos + 1:pos + 1 + 2 * n].decode('utf-16-le')
        size, offset = struct.unpack_from('<BI', data, pos + 1 + 2 * n)
        entries[name] = (size, offset)
        pos += 1 + 2 * n + 5
    return header, entries


def start_and_stop(root, **kwargs):
    """Runs the controller on root until it has started, stops it and returns its log lines."""
    gc = Gc(root, **kwargs)
    try:
        gc.wait_for('GC started')
        assert gc.stop() == 0
    finally:
        gc.kill()
    return gc.lines


def run_demo_probe(tmp, script, end='15.12.2026 10:00:00', records='5'):
    """Fills tmp/device with gc-demo, then runs gc offscreen with the screen-probe script; returns
    the probe's output folder (tmp/out). Either program failing fails the caller's test."""
    root = os.path.join(tmp, 'device')
    out = os.path.join(tmp, 'out')
    r = subprocess.run([os.path.join(BIN, 'gc-demo'), '--root', root, '--end', end, '--records',
                        records], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    path = os.path.join(tmp, 'script.txt')
    with open(path, 'w', encoding='utf-8') as f:
        f.write(script)
    check_analyser_reach(root)
    env = {**os.environ, 'QT_QPA_PLATFORM': 'offscreen'}
    r = subprocess.run([os.path.join(BIN, 'gc'), '--root', root, '--ui-script', path, '--ui-out',
                        out], capture_output=True, text=True, timeout=120, env=env)
    assert r.returncode == 0, r.stderr
    return out


class DeviceFolder:
    """A temporary device folder for a `with` block whose analyser is on loopback; fresh=True
    leaves it empty, for a test of what gc makes of a new folder (it then dials the factory
    address and runs only inside a network namespace of its own)."""

    def __init__(self, fresh=False):
        self.fresh = fresh

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix='gc-system-')
        if not self.fresh:
            try:
                point_analyser_at_loopback(self.path)
            except BaseException:
                shutil.rmtree(self.path, ignore_errors=True)
                raise
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
