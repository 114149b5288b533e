"""The I/O-board simulator as a program on the virtual CAN bus, seen by can-monitor."""
import os
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from gcrun import BIN, Proc, check_refusals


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

    def test_usage_on_request_and_a_wrong_command_line_named_in_one_line(self):
        board, monitor = os.path.join(BIN, 'ioboard-sim'), os.path.join(BIN, 'can-monitor')
        for program in (board, monitor):
            for option in ('--help', '-h'):
                with self.subTest(program=program, option=option):
                    done = subprocess.run([program, option], capture_output=True, text=True,
                                          timeout=60)
                    self.assertEqual((done.returncode, done.stderr), (0, ''))
                    self.assertTrue(done.stdout.startswith(
                        f'usage: {os.path.basename(program)} --can-hub PATH'), done.stdout)
        usage = ' (--help prints the usage)'
        # None of them gets as far as the hub, which cannot be made under a file.
        a_file = tempfile.NamedTemporaryFile()
        self.addCleanup(a_file.close)
        hub = os.path.join(a_file.name, 'canbus')
        check_refusals(self, [
            ([board, '--can-hub', hub, '--bogus'], 2, 'ioboard-sim: unknown option --bogus' + usage),
            ([board, '--can-hub', hub, '--log'], 2, 'ioboard-sim: --log needs a value' + usage),
            ([board, '--can-hub', hub, '--param', '3'], 2,
             'ioboard-sim: --param needs N=V, not "3"' + usage),
            ([board, '--log', 'x'], 2, 'ioboard-sim: --can-hub PATH is missing' + usage),
            ([board, '--can-hub', hub, '--blank', '--memory', 'm'], 2,
             'ioboard-sim: --blank and --memory exclude each other' + usage),
            ([monitor, '--can-hub', hub, '--bogus'], 2, 'can-monitor: unknown option --bogus' + usage),
            ([monitor, '--can-hub'], 2, 'can-monitor: --can-hub needs a value' + usage),
            ([monitor, '--send', '100:01'], 2, 'can-monitor: --can-hub PATH is missing' + usage),
            ([monitor, '--can-hub', hub, '--send', '100:zz'], 2,
             'can-monitor: --send needs ID:HEX (such as 100:0102), not "100:zz"' + usage),
            ([monitor, '--can-hub', hub, '--send', 'x:01'], 2,
             'can-monitor: --send needs ID:HEX (such as 100:0102), not "x:01"' + usage),
        ])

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

        # The board restarted: its frames reach the monitor again (joins and take-overs every
        # second).
        self.assertEqual(board.stop(), 0)
        self.procs.remove(board)
        self.assertFalse(os.path.exists(os.path.join(self.root, 'ch0')))
        seen = len(monitor.lines)
        self.board()
        monitor.wait_for('rx 15000033', after=seen)

        # The monitor restarted (the board hosts the hub now, or takes it over).
        self.assertEqual(monitor.stop(), 0)
        self.procs.remove(monitor)
        monitor = self.start(os.path.join(BIN, 'can-monitor'), '--can-hub', self.hub)
        monitor.wait_for('ready')
        monitor.wait_for('rx 15000033')


class HubMember:
    """A member of the virtual CAN bus in Python, standing where the controller stands."""

    EFF = 0x80000000

    def __init__(self, hub):
        self.hub = hub
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind('')  # an autobound abstract name
        # A send waits while the hub's queue is full (a busy machine); the reader waits for a
        # frame a moment at a time, so that it sees the end.
        self.sock.settimeout(30)
        self.running = True
        self.frames = []
        self._cond = threading.Condition()
        self._threads = [threading.Thread(target=self._join, daemon=True),
                         threading.Thread(target=self._read, daemon=True)]
        for t in self._threads:
            t.start()

    def _join(self):
        while self.running:
            try:
                self.sock.sendto(b'', self.hub)
            except OSError:
                pass  # no host at the moment
            time.sleep(0.5)

    def _read(self):
        while self.running:
            try:
                if not select.select([self.sock], [], [], 0.2)[0]:
                    continue
                record = self.sock.recv(64)
            except (socket.timeout, OSError, ValueError):
                continue
            if len(record) != 16:
                continue
            ident, length, data = struct.unpack('<IB3x8s', record)
            with self._cond:
                self.frames.append((ident & 0x1FFFFFFF, data[:min(length, 8)]))
                self._cond.notify_all()

    def send(self, ident, data):
        self.sock.sendto(struct.pack('<IB3x8s', ident | self.EFF, len(data), bytes(data)), self.hub)

    def wait_for(self, ident, timeout=60.0):
        """The data of the first frame with this identifier, taken from the list."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i, (fid, data) in enumerate(self.frames):
                    if fid == ident:
                        del self.frames[:i + 1]
                        return data
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f'no frame {ident:#x}')
                self._cond.wait(min(left, 0.1))

    def close(self):
        self.running = False
        for t in self._threads:
            t.join()
        self.sock.close()


class ParameterMemoryTest(unittest.TestCase):
    """The board keeps its parameters in the device folder's run/ over a restart, as its memory
    keeps them over a power cycle; --blank starts a board without them."""

    WRITE, REQUEST, REPLY = 0x15080000 + 80, 0x15080000 + 81, 0x15000000 + 82

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='ioboard-memory-')
        self.hub = os.path.join(self.root, 'run', 'canbus')
        self.member = None

    def tearDown(self):
        if self.member:
            self.member.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def board(self, *args):
        board = Proc(os.path.join(BIN, 'ioboard-sim'), '--can-hub', self.hub, *args)
        board.wait_for('ready')
        if self.member is None:
            self.member = HubMember(self.hub)
        return board

    def parameter(self, index):
        """The board's answer to a request of the parameter; asked again until the member has
        joined the (new) hub."""
        deadline = time.monotonic() + 20
        while True:
            self.member.send(self.REQUEST, struct.pack('<I', index))
            try:
                while True:
                    got, value = struct.unpack('<II', self.member.wait_for(self.REPLY, 1.0))
                    if got == index:
                        return value
            except AssertionError:
                if time.monotonic() > deadline:
                    raise

    def test_a_restarted_board_keeps_what_it_was_given(self):
        three_nine = struct.unpack('<I', struct.pack('<f', 3.9))[0]
        board = self.board('--param', '22=3.9')
        self.parameter(22)  # joined
        self.member.send(self.WRITE, struct.pack('<II', 70, 0xBEEF))
        self.assertEqual(self.parameter(70), 0xBEEF)
        self.assertEqual(board.stop(), 0)
        memory = os.path.join(self.root, 'run', 'ioboard-memory')
        self.assertTrue(os.path.exists(memory))
        for args, kept in (((), {70: 0xBEEF, 22: three_nine}), (('--blank',), {70: 0, 22: 0}),
                           ((), {70: 0xBEEF, 22: three_nine})):
            with self.subTest(args=args):
                board = self.board(*args)
                self.assertEqual({i: self.parameter(i) for i in kept}, kept)
                self.assertEqual(board.stop(), 0)

        # A memory file that is no memory: the board does not start, and says how to.
        with open(memory, 'a') as f:
            f.write('70 lots\n')
        done = subprocess.run([os.path.join(BIN, 'ioboard-sim'), '--can-hub', self.hub],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 1)
        self.assertIn('--blank', done.stderr)


@unittest.skipUnless(shutil.which('mbpoll'), 'mbpoll is not installed')
class RtuChannelTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='ioboard-rtu-')
        self.hub = os.path.join(self.root, 'run', 'canbus')
        self.board = Proc(os.path.join(BIN, 'ioboard-sim'), '--can-hub', self.hub, '--pty-dir',
                          self.root)
        self.board.wait_for('ready')
        self.member = HubMember(self.hub)

    def tearDown(self):
        self.member.close()
        self.board.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def test_mbpoll_reads_registers_through_the_board(self):
        self.member.wait_for(0x15000000 + 51)  # joined: the board's frames arrive
        self.member.send(0x15080000 + 90, [0, 5, 0, 1])  # channel 0: Modbus RTU, 9600 8N1
        # The board takes its messages in order: once it has answered a parameter request sent
        # after the settings, the channel has them.
        self.member.send(0x15080000 + 81, struct.pack('<I', 22))
        self.member.wait_for(0x15000000 + 82)
        poll = subprocess.Popen(['mbpoll', '-m', 'rtu', '-b', '9600', '-P', 'none', '-a', '1',
                                 '-0', '-r', '0', '-c', '2', '-t', '4', '-1', '-o', '3',
                                 os.path.join(self.root, 'ch0')],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # The request arrives bare (its CRC checked and removed); the reply goes back bare.
        request = self.member.wait_for(0x15000000 + 611)
        self.assertEqual(request, bytes([6, 1, 3, 0, 0, 0, 2]))
        self.member.send(0x15080000 + 613, [7, 1, 3, 4, 0x12, 0x34, 0x56, 0x78])
        out, _ = poll.communicate(timeout=10)
        self.assertEqual(poll.returncode, 0, out)
        self.assertIn('[0]: \t4660', out)
        self.assertIn('[1]: \t22136', out)


if __name__ == '__main__':
    unittest.main()
