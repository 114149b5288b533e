"""The controller with its analyser and I/O board simulated, the way `./dev run` starts them: the
I/O board on a virtual CAN bus, the analyser with its register map, FTP server and the bus (so the
valves the controller sets choose the gas), the device folder seeded with gc-vars, then gc."""
import os
import secrets
import sys

from gcrun import BIN, DeviceFolder, Gc, Proc, gc_vars
from test_cp4900sim import MAP, SOURCE, Sim

# The simulator's gases: the compositions and chromatograms it serves.
sys.path.insert(0, os.path.join(SOURCE, 'sim', 'cp4900'))
import gas  # noqa: E402


class AnalyserRig:
    """Starts the board and the analyser; seed or seed_fresh sets the device's variables and
    start_gc starts gc. The analyser's event lines (--verbose) go to run/analyser/events.log."""

    def __init__(self, root, run_seconds, ports=None, ini=''):
        """ports: more keys of the profile's [ports] section; ini: more profile text, e.g. a
        [serial] section."""
        self.root = root
        self.running = []
        self.analyser = os.path.join(root, 'run', 'analyser')
        self.ftp_root = os.path.join(self.analyser, 'ftp')
        os.makedirs(self.ftp_root, exist_ok=True)
        self.hub = os.path.join(root, 'run', 'canbus')
        self.password = secrets.token_hex(10)
        self.events = os.path.join(self.analyser, 'events.log')
        board = Proc(os.path.join(BIN, 'ioboard-sim'), '--can-hub', self.hub, '--log',
                     os.path.join(root, 'run', 'ioboard.log'))
        self.running.append(board)
        board.wait_for('ready')
        self._events = open(self.events, 'w')
        self.sim = Sim('--map', MAP, '--verbose', '--bind', '127.0.0.1', '--ftp-port', '0',
                       '--ftp-root', self.ftp_root, '--ftp-password', self.password,
                       '--run-seconds', str(run_seconds), '--can-hub', self.hub,
                       stderr=self._events)
        ports = {'analyser_modbus': self.sim.port, 'analyser_ftp': self.sim.ftp_port,
                 **(ports or {})}
        with open(os.path.join(root, 'device.ini'), 'w') as f:
            f.write('[ports]\n' + ''.join(f'{k} = {v}\n' for k, v in ports.items()) + ini)

    def seed(self, *sets):
        """The analyser's address and password plus sets; a fresh device gets its first
        calibration as the basic one with the simulator's columns and calibration gas."""
        done = gc_vars(self.root, 'CpIPAddress=127.0.0.1', f'CpFtpPassword={self.password}',
                       *sets)
        assert done.returncode == 0, done.stderr

    def seed_fresh(self, *sets):
        cal = [f'CalGasSetValue_{i}={v:g}' for i, v in enumerate(gas.GASES['cal'])]
        self.seed('GCMode=2', 'ColumnMode=0', 'FtpChromFileMode=1', 'ColumnEnable_0=1',
                  'ColumnEnable_1=1', 'ColumnEnable_2=1', *cal, *sets)

    def start_gc(self, *args):
        gc = Gc(self.root, *args)
        self.running.append(gc)
        gc.wait_for('GC started')
        return gc

    def stop_gc(self, gc):
        """Stops gc with SIGTERM; it must end cleanly."""
        self.running.remove(gc)
        try:
            assert gc.stop() == 0
        finally:
            gc.kill()

    def event_lines(self):
        with open(self.events) as f:
            return [line.rstrip('\n') for line in f]

    def commands(self):
        """The analyser commands in the simulator's event log, in order."""
        return [line.split()[2] for line in self.event_lines()
                if line.startswith('cp4900sim: command ')]

    def stop(self):
        for p in reversed(self.running):
            if isinstance(p, Gc):
                p.stop()
                p.kill()
            else:
                p.stop()
        self.running = []
        if not self._events.closed:
            self.sim.stop()
            self._events.close()


class DevRun:
    """A fresh device as `./dev run` starts it, with gc running, for a `with` block: everything
    it started ends with the block, the device folder too. sets: settings (NAME=VALUE) after the
    first-start ones; ports and ini as for AnalyserRig."""

    def __init__(self, run_seconds=3, sets=(), ports=None, ini=''):
        self.args = (run_seconds, ports, ini)
        self.sets = list(sets)

    def __enter__(self):
        # The rig's seed points the analyser at its simulator.
        self._folder = DeviceFolder(fresh=True)
        self.root = self._folder.__enter__()
        self.rig = None
        try:
            self.rig = AnalyserRig(self.root, *self.args)
            self.rig.seed_fresh(*self.sets)
            self.gc = self.rig.start_gc()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def commands(self):
        return self.rig.commands()

    def __exit__(self, *exc):
        if self.rig is not None:
            self.rig.stop()
        self._folder.__exit__(None, None, None)
