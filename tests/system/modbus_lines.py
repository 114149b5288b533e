"""Modbus clients for the system tests: raw TCP frames, RTU and ASCII frames on a pseudo-terminal,
and mbpoll as an outside client. The default waits are for replies that come: long enough that
no loaded machine reaches them; a test that expects no reply passes a short time-out of its own."""
import os
import re
import select
import socket
import struct
import subprocess
import termios
import time
import tty

from pymodbus.factory import ClientDecoder
from pymodbus.register_read_message import ReadHoldingRegistersRequest
from pymodbus.transaction import ModbusAsciiFramer


def crc16(data):
    """The Modbus RTU checksum (reflected 0xA001, start 0xFFFF), sent low byte first."""
    reg = 0xFFFF
    for byte in data:
        reg ^= byte
        for _ in range(8):
            reg = (reg >> 1) ^ 0xA001 if reg & 1 else reg >> 1
    return reg


def read_pdu(start, count):
    return struct.pack('>BHH', 3, start, count)


def write_pdu(start, value):
    """Function 16 with one register."""
    return struct.pack('>BHHBH', 16, start, 1, 2, value)


def float_of(words):
    """A float from two registers, low word first (the slaves' word order)."""
    return struct.unpack('>f', struct.pack('>HH', words[1], words[0]))[0]


class TcpClient:
    def __init__(self, address, port=502, timeout=10.0):
        self.sock = socket.create_connection((address, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.tid = 0

    def close(self):
        self.sock.close()

    def send_raw(self, data):
        self.sock.sendall(data)

    def receive(self, timeout):
        """The bytes that arrive within timeout (b'' when none); None once the slave closed."""
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(4096)
        except socket.timeout:
            return b''
        return data if data else None

    def request(self, unit, pdu, timeout=10.0):
        """The reply's PDU (function onward), or None when nothing came within timeout."""
        self.tid = (self.tid + 1) & 0xFFFF
        self.send_raw(struct.pack('>HHHB', self.tid, 0, len(pdu) + 1, unit) + pdu)
        data = b''
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.receive(max(0.01, deadline - time.monotonic()))
            if got is None:
                return None
            data += got
            if len(data) >= 6 and len(data) >= 6 + struct.unpack('>H', data[4:6])[0]:
                tid, proto, length, reply_unit = struct.unpack('>HHHB', data[:7])
                assert tid == self.tid and proto == 0 and reply_unit == unit, data
                return data[7:6 + length]
        return None

    def read_registers(self, unit, start, count):
        pdu = self.request(unit, read_pdu(start, count))
        if pdu is None or pdu[0] != 3:
            return None
        return list(struct.unpack(f'>{count}H', pdu[2:2 + 2 * count]))

    def write_register(self, unit, start, value):
        return self.request(unit, write_pdu(start, value))


class PtyLine:
    """One end of a pseudo-terminal pair, raw, read and written without blocking."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd, termios.TCSANOW)

    def close(self):
        os.close(self.fd)

    def drain(self):
        while select.select([self.fd], [], [], 0)[0]:
            try:
                if not os.read(self.fd, 4096):
                    return
            except BlockingIOError:
                return

    def write(self, data):
        os.write(self.fd, data)

    def read_until(self, done, timeout):
        """Bytes until done(data) holds or timeout passes."""
        data = b''
        deadline = time.monotonic() + timeout
        while not done(data):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            if select.select([self.fd], [], [], left)[0]:
                try:
                    data += os.read(self.fd, 4096)
                except BlockingIOError:
                    pass
        return data

    def rtu_request(self, unit, pdu, timeout=10.0, strict=True):
        """(reply PDU or None, seconds until the reply's first byte). Bytes that are no reply
        frame for unit fail the test, or with strict False count as no reply."""
        self.drain()
        frame = bytes([unit]) + pdu
        self.write(frame + struct.pack('<H', crc16(frame)))
        sent = time.monotonic()
        first = self.read_until(lambda d: len(d) > 0, timeout)
        delay = time.monotonic() - sent
        if not first:
            return None, delay
        # The rest of the frame: it ends after a short silence.
        data = first
        while True:
            more = self.read_until(lambda d: len(d) > 0, 0.1)
            if not more:
                break
            data += more
        if len(data) < 4 or data[0] != unit or crc16(data[:-2]) != struct.unpack(
                '<H', data[-2:])[0]:
            if not strict:
                return None, delay
            raise AssertionError(f'bad RTU reply {data.hex()}')
        return data[1:-2], delay

    def ascii_read_registers(self, unit, start, count, timeout=10.0):
        """A read through pymodbus's ASCII framer; the registers, or None without a reply."""
        self.drain()
        request = ReadHoldingRegistersRequest(start, count, unit=unit)
        request.transaction_id = 0
        framer = ModbusAsciiFramer(ClientDecoder())
        self.write(framer.buildPacket(request))
        data = self.read_until(lambda d: d.endswith(b'\r\n'), timeout)
        replies = []
        framer.processIncomingPacket(data, replies.append, unit)
        return replies[0].registers if replies else None


def mbpoll(*args, timeout=10):
    return subprocess.run(['mbpoll', '-1', '-o', '1', *args], capture_output=True, text=True,
                          timeout=timeout)


def mbpoll_float(*args, register=21248):
    """The float mbpoll reads at register (0-based), or None when it got no reply."""
    out = mbpoll('-0', '-r', str(register), '-t', '4:float', '-c', '1', *args)
    found = re.search(rf'\[{register}\]:\s+(\S+)', out.stdout)
    return float(found.group(1)) if found else None
