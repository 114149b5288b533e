"""The I/O-board simulator as a program on the virtual CAN bus, seen by can-monitor."""
import os
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

BIN = os.environ.get('GC_BIN', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'bin'))


class Proc:
    """A process whose stdout lines are collected as they come."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = []
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.rstrip('\n'))
                self._cond.notify_all()

    def wait_for(self, text, timeout=5.0, after=0):
        """The index of the first line from index after on that starts with text."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(after, len(self.lines)):
                    if self.lines[i].startswith(text):
                        return i
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f'no line {text!r}; got {self.lines[-20:]!r}')
                self._cond.wait(min(left, 0.1))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise


class IoBoardSimTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='ioboard-sim-')
        self.hub = os.path.join(self.root, 'run', 'canbus')
        self.log = os.path.join(self.root, 'ioboard.log')
        self.ctl = os.path.join(self.root, 'ctl')
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            p.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, *args):
        p = Proc(*args)
        self.procs.append(p)
        return p

    def board(self):
        board = self.start(os.path.join(BIN, 'ioboard-sim'), '--can-hub', self.hub, '--log',
                           self.log, '--pty-dir', self.root, '--ctl', self.ctl, '--param',
                           '20=1.0', '--param', '22=3.9')
        board.wait_for('ready')
        return board

    def test_answers_sends_its_inputs_logs_and_survives_restarts(self):
        board = self.board()
        # Request parameters 20 and 22 as the controller does (0x15080000 + 81).
        monitor = self.start(os.path.join(BIN, 'can-monitor'), '--can-hub', self.hub, '--send',
                             '15080051:14000000', '--send', '15080051:16000000')
        monitor.wait_for('ready')
        monitor.wait_for('rx 15000052 140000000000803f')
        monitor.wait_for('rx 15000052 160000009a997940')  # 3.9f
        # The inputs each second, and a control line changes them.
        monitor.wait_for('rx 150001f4 ff0fff00')
        monitor.wait_for('rx 15000033 00')
        with open(self.ctl, 'w') as ctl:
            ctl.write('lock 1\ndi 0 0\nsend 48 abcd\n')
        monitor.wait_for('rx 15000033 01')
        monitor.wait_for('rx 150001f4 00000000')
        monitor.wait_for('rx 15000030 abcd')
        with open(self.log) as f:
            self.assertEqual(f.read().splitlines()[:2], ['rx 81 14000000', 'rx 81 16000000'])
        self.assertTrue(os.path.islink(os.path.join(self.root, 'ch0')))

        # The board restarted: its frames reach the monitor again within 2 s of its start.
        self.assertEqual(board.stop(), 0)
        self.procs.remove(board)
        self.assertFalse(os.path.exists(os.path.join(self.root, 'ch0')))
        seen = len(monitor.lines)
        self.board()
        started = time.monotonic()
        monitor.wait_for('rx 15000033', timeout=3.0, after=seen)
        self.assertLess(time.monotonic() - started, 2.5)

        # The monitor restarted (the board hosts the hub now, or takes it over).
        self.assertEqual(monitor.stop(), 0)
        self.procs.remove(monitor)
        monitor = self.start(os.path.join(BIN, 'can-monitor'), '--can-hub', self.hub)
        monitor.wait_for('ready')
        started = time.monotonic()
        monitor.wait_for('rx 15000033', timeout=3.0)
        self.assertLess(time.monotonic() - started, 2.5)


if __name__ == '__main__':
    unittest.main()
