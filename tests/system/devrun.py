"""The device as `./dev run` sets it up, for tests: the I/O-board simulator on the device's CAN
hub, the analyser simulator with its register map and FTP server, the first-start settings, then
the real controller. Each test gets a fresh temporary device folder."""
import os
import subprocess
import sys
import time

from gcrun import BIN, DeviceFolder, Gc, Proc, gc_vars
from test_cp4900sim import MAP, SIM, SOURCE


def first_start_settings():
    """The settings `./dev run` gives a fresh device: a basic calibration first, the columns and
    the calibration gas the simulator has, every run's chromatogram fetched."""
    sys.path.insert(0, os.path.join(SOURCE, 'sim', 'cp4900'))
    try:
        import gas
    finally:
        sys.path.pop(0)
    sets = ['GCMode=2', 'ColumnMode=0', 'FtpChromFileMode=1']
    sets += [f'ColumnEnable_{c}=1' for c in range(3)]
    sets += [f'CalGasSetValue_{i}={v:g}' for i, v in enumerate(gas.GASES['cal'])]
    return sets


def wait_file_line(path, prefix, timeout=20.0):
    """The first line of the file that starts with prefix, waiting for it to appear."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(prefix):
                        return line
        except FileNotFoundError:
            pass
        if time.monotonic() > deadline:
            raise AssertionError(f'no line {prefix!r} in {path} within {timeout} s')
        time.sleep(0.1)


class DevRun:
    """Started with `with DevRun(...) as run:`; everything it started ends when the block ends.

    run_seconds: the analyser's run length; sets: settings (NAME=VALUE) after the first-start ones;
    ports: more keys of the profile's [ports] section; ini: more profile text, e.g. a [serial]
    section."""

    def __init__(self, run_seconds=3, sets=(), ports=None, ini=''):
        self.run_seconds = run_seconds
        self.ports = ports or {}
        self.sets = list(sets)
        self.ini = ini
        self.running = []

    def __enter__(self):
        self._folder = DeviceFolder()
        self.root = self._folder.__enter__()
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        run = os.path.join(self.root, 'run')
        analyser = os.path.join(run, 'analyser')
        os.makedirs(os.path.join(analyser, 'ftp'))
        hub = os.path.join(run, 'canbus')
        self.board_log = os.path.join(run, 'ioboard.log')
        board = Proc(os.path.join(BIN, 'ioboard-sim'), '--can-hub', hub, '--log', self.board_log)
        self.running.append(board)
        board.wait_for('ready')

        password = os.urandom(10).hex()
        self.events = os.path.join(analyser, 'events.log')
        ports_file = os.path.join(analyser, 'ports')
        with open(ports_file, 'w') as out, open(self.events, 'w') as err:
            sim = subprocess.Popen(
                ['/usr/bin/python3', SIM, '--bind', '127.0.0.1', '--modbus-port', '0',
                 '--ftp-port', '0', '--control', os.path.join(analyser, 'control.sock'), '--map',
                 MAP, '--ftp-root', os.path.join(analyser, 'ftp'), '--ftp-password', password,
                 '--run-seconds', str(self.run_seconds), '--can-hub', hub, '--verbose'],
                stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.running.append(sim)
        words = wait_file_line(ports_file, 'modbus-port').split()
        modbus = words[words.index('modbus-port') + 1]
        ftp = words[words.index('ftp-port') + 1]
        ports = {'analyser_modbus': modbus, 'analyser_ftp': ftp, **self.ports}
        with open(os.path.join(self.root, 'device.ini'), 'w') as f:
            f.write('[ports]\n' + ''.join(f'{k} = {v}\n' for k, v in ports.items()) + self.ini)

        done = gc_vars(self.root, 'CpIPAddress=127.0.0.1', f'CpFtpPassword={password}',
                       *first_start_settings(), *self.sets)
        if done.returncode != 0:
            raise AssertionError(f'gc-vars: {done.stderr}')
        self.gc = Gc(self.root)
        self.running.append(self.gc)
        self.gc.wait_for('GC started', timeout=20)

    def commands(self):
        """The analyser commands in the simulator's event log, in order."""
        with open(self.events) as f:
            return [line.split()[2] for line in f if line.startswith('cp4900sim: command ')]

    def __exit__(self, *exc):
        for p in reversed(self.running):
            if isinstance(p, Gc):
                p.kill()
            elif isinstance(p, Proc):
                p.stop()
            else:
                p.terminate()
                p.wait(10)
        self.running = []
        self._folder.__exit__(None, None, None)
