"""Settings written into the running controller as a commissioning engineer at the device does:
over the Modbus TCP slave, with the front key switch of an I/O board simulator turned (the board
reports it every second, and the slave refuses setting writes while the key is closed)."""
import os
import socket
import struct

from gcrun import BIN, Proc, wait_until

MODBUS_PORT = 5023  # device.ini [ports] modbus_tcp of the folders that use this
TEXT_REGISTERS = 10  # a text in ANSI mode: two characters a register
KEY_CLOSED = {16: 'exception 9003', 6: 'exception 8603'}  # the refusal while the key is closed


class Modbus:
    """One Modbus TCP connection, kept open: the slave's restart would end it."""

    def __init__(self, port=MODBUS_PORT):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=10)
        self.tid = 0

    def exchange(self, pdu):
        self.tid += 1
        self.sock.sendall(struct.pack('>HHHB', self.tid, 0, len(pdu) + 1, 1) + pdu)
        head = self._read(7)
        tid, _, length, _ = struct.unpack('>HHHB', head)
        body = self._read(length - 1)
        if tid != self.tid or body[0] & 0x80:
            raise AssertionError(f'Modbus exception {body.hex()}')
        return body

    def _read(self, n):
        data = b''
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise AssertionError('the slave closed the connection')
            data += chunk
        return data

    def read(self, register, count=1):
        body = self.exchange(struct.pack('>BHH', 3, register, count))
        return list(struct.unpack(f'>{count}H', body[2:]))

    def read_text(self, register):
        words = self.read(register, TEXT_REGISTERS)
        raw = b''.join(struct.pack('<H', w) for w in words)
        return raw.split(b'\0')[0].decode('cp1252')

    def write_text(self, register, text):
        raw = text.encode('cp1252').ljust(2 * TEXT_REGISTERS, b'\0')
        words = struct.unpack(f'<{TEXT_REGISTERS}H', raw)
        self.exchange(struct.pack(f'>BHHB{TEXT_REGISTERS}H', 16, register, TEXT_REGISTERS,
                                  2 * TEXT_REGISTERS, *words))

    def written(self, register, value):
        """True once the slave takes the write of a text or a 16-bit value; False while the front
        key is still closed."""
        try:
            if isinstance(value, str):
                self.write_text(register, value)
            else:
                self.exchange(struct.pack('>BHH', 6, register, value))
            return True
        except AssertionError as e:
            if KEY_CLOSED[16 if isinstance(value, str) else 6] not in str(e):
                raise
            return False

    def close(self):
        self.sock.close()


def connect():
    try:
        return Modbus()
    except OSError:
        return None


def start_board(test, root):
    """An I/O board simulator on the folder's CAN hub, stopped at the test's end; returns the
    path of its control file (write 'lock 1' there to turn the key)."""
    ctl = os.path.join(root, 'board.ctl')
    board = Proc(os.path.join(BIN, 'ioboard-sim'), '--can-hub', os.path.join(root, 'run', 'canbus'),
                 '--ctl', ctl)
    test.addCleanup(board.stop)
    board.wait_for('ready')
    return ctl


def open_key(test, ctl):
    """Connects to the running controller's slave and turns the key; the open connection."""
    modbus = wait_until(connect, 'the Modbus TCP slave answers', every=0.2)
    test.addCleanup(modbus.close)
    with open(ctl, 'w') as f:
        f.write('lock 1\n')
    return modbus


def write_setting(modbus, register, value):
    """Writes a setting once the key has reached the controller."""
    wait_until(lambda: modbus.written(register, value), 'the front key opened for the write')
