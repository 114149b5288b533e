"""The set-up of the port system tests: the I/O-board simulator with its channels as pseudo-terminals
and a log of what it got, a socat pty pair as the own port "COM3:", and the program with its
Modbus TCP slave on the LAN-2 host address."""
import os
import struct
import subprocess
import unittest

from gcrun import BIN, DeviceFolder, Gc, Proc, gc_vars, wait_until
from modbus_lines import TcpClient

LAN2 = '127.0.0.2'
TEST_HS = 21248  # KVQBusTestHo, 11.0 unless set


def board_frames(path):
    """(number, bytes) of every frame the simulator got from the program."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    frames = []
    for line in lines:
        parts = line.split(' ')
        if len(parts) >= 2 and parts[0] == 'rx':
            frames.append((int(parts[1]), bytes.fromhex(parts[2] if len(parts) > 2 else '')))
    return frames


class BoardAndLine(unittest.TestCase):
    def setUp(self):
        self._folder = DeviceFolder()
        self.root = self._folder.__enter__()
        self.running = []
        self.com3 = os.path.join(self.root, 'com3')
        self.far = os.path.join(self.root, 'far')
        self.socat = subprocess.Popen(
            ['socat', f'pty,raw,echo=0,link={self.com3}', f'pty,raw,echo=0,link={self.far}'],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(self.com3) and os.path.exists(self.far),
                   'socat pty pair')
        with open(os.path.join(self.root, 'device.ini'), 'w') as f:
            f.write(f'[serial]\nCOM3={self.com3}\n')
        self.ptys = os.path.join(self.root, 'lines')
        os.makedirs(self.ptys)
        self.board_log = os.path.join(self.root, 'board.log')
        self.board_ctl = os.path.join(self.root, 'board.ctl')
        os.mkfifo(self.board_ctl)
        board = Proc(os.path.join(BIN, 'ioboard-sim'), '--can-hub',
                     os.path.join(self.root, 'run', 'canbus'), '--pty-dir', self.ptys, '--log',
                     self.board_log, '--ctl', self.board_ctl)
        self.running.append(board)
        board.wait_for('ready')

    def tearDown(self):
        for p in reversed(self.running):
            if isinstance(p, Gc):
                p.kill()
            else:
                p.proc.kill()
                p.stop()
        self.socat.kill()
        self.socat.wait()
        self._folder.__exit__(None, None, None)

    def start_gc(self, *sets):
        """The program with these settings (NAME=VALUE) and its TCP slave on LAN-2."""
        out = gc_vars(self.root, 'InterfaceModbusTcpIp=2', *sets)
        self.assertEqual(out.returncode, 0, out.stderr)
        gc = Gc(self.root)
        self.running.append(gc)
        gc.wait_for('GC started', timeout=20)
        wait_until(self.tcp_answers, 'the TCP slave on LAN-2')
        return gc

    def start_peer(self, *args):
        peer = Proc(*args)
        self.running.append(peer)
        return peer

    def board_command(self, line):
        with open(self.board_ctl, 'w') as f:
            f.write(line + '\n')

    def tcp_answers(self):
        try:
            client = TcpClient(LAN2)
        except OSError:
            return False
        try:
            return client.read_registers(1, TEST_HS, 2) is not None
        finally:
            client.close()

    def tcp(self, operation, *args):
        """operation(client, 1, *args) on a fresh connection to the TCP slave."""
        client = TcpClient(LAN2)
        try:
            return operation(client, 1, *args)
        finally:
            client.close()

    def write_over_tcp(self, register, value):
        reply = self.tcp(TcpClient.write_register, register, value)
        self.assertEqual(reply, struct.pack('>BHH', 16, register, 1), f'write {register}')

    def frames(self, number):
        """The payloads of every frame with this number the board got so far."""
        return [data for n, data in board_frames(self.board_log) if n == number]
