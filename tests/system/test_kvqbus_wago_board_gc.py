"""The telegram transmitter and the coupler driver of the running program behind the I/O-board
simulator: telegrams on the channels' lines and on the own port "COM3:", a pymodbus coupler on
channel 1; settings written over Modbus TCP."""
import os
import select
import struct
import time

from board_line import BoardAndLine
from gcrun import wait_until
from modbus_lines import TcpClient, float_of
from test_kvqbus_gc import TELEGRAM_LENGTH, crc

HERE = os.path.dirname(os.path.abspath(__file__))
COM_MODE = {1: 1279, 2: 1286, 3: 1293, 5: 1304}
COM_STATUS_3 = 5580
KVQBUS_TEST_MODE = 1927
TEST_MODE_STATUS = 222
WAGO_AI_MODE_0 = 1744
WAGO_NUMBER_AI = 1322
WAGO_AI_VALUE_0 = 10850
WAGO_AI_STATUS_0 = 1689  # 14 in a row
WAGO_DI_0 = 1365
MODBUS_ID_1 = 1280
BAUD_DIVISOR_5 = 1100


def field(text, n):
    return text[15 + 8 * (n - 1):23 + 8 * (n - 1)]


def ansi_text(words):
    raw = b''.join(bytes([w & 0xFF, w >> 8]) for w in words)
    return raw.split(b'\0')[0].decode('cp1252')


class TelegramReader:
    """Whole telegrams as they arrive on one end of a line."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        self.data = b''

    def close(self):
        os.close(self.fd)

    def next(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            start = self.data.find(b':')
            end = self.data.find(b'\r\n', start) if start >= 0 else -1
            if end >= 0:
                telegram = self.data[start:end + 2]
                self.data = self.data[end + 2:]
                return telegram
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f'no whole telegram within {timeout} s; got {self.data!r}')
            if select.select([self.fd], [], [], min(left, 0.2))[0]:
                try:
                    self.data += os.read(self.fd, 4096)
                except BlockingIOError:
                    pass


class KvqbusAndWago(BoardAndLine):
    def check_telegram(self, raw):
        self.assertEqual(len(raw), TELEGRAM_LENGTH)
        text = raw.decode('ascii')
        self.assertTrue(text.startswith(':00101B590028A0'))
        self.assertEqual(field(text, 32), '447A0000')  # 1000.0
        self.assertRegex(text[327:335], '^[0-9A-F]{2}000000$')
        self.assertEqual(int(text[335:339], 16), crc(raw[1:335]))
        self.assertTrue(text.endswith('\r\n'))
        return text

    def read(self, register, count):
        return self.tcp(TcpClient.read_registers, register, count)

    def test_telegram_on_channel_3_then_test_mode_with_the_lock_open(self):
        self.start_gc('ComMode_3=2')
        line = TelegramReader(os.path.join(self.ptys, 'ch3'))
        try:
            text = self.check_telegram(line.next(12))
            self.assertEqual(len(text.split(':')), 2)
            status = wait_until(lambda: ansi_text(self.read(COM_STATUS_3, 10)), 'ComStatus_3')
            self.assertTrue(status.startswith('KB: '), status)

            self.board_command('lock 1')
            # The board reports its inputs each second: the setting is taken once the controller
            # has seen the lock open.
            taken = struct.pack('>BHH', 16, KVQBUS_TEST_MODE, 1)
            wait_until(lambda: self.tcp(TcpClient.write_register, KVQBUS_TEST_MODE, 1) == taken,
                       'test mode taken with the lock open', every=0.2)
            deadline = time.monotonic() + 25
            while True:
                text = self.check_telegram(line.next(max(1, deadline - time.monotonic())))
                if field(text, 1) == '3DE147AE':
                    break
            self.assertEqual(field(text, 1), '3DE147AE')  # 0.11
            self.assertEqual(field(text, 33), '41300000')  # 11.0
            bits = self.tcp(TcpClient.request, struct.pack('>BHH', 2, TEST_MODE_STATUS, 1))
            self.assertEqual(bits, bytes([2, 1, 1]))
        finally:
            line.close()

    def test_coupler_on_channel_1_inputs_outputs_address_and_off(self):
        coupler = self.start_peer('/usr/bin/python3', os.path.join(HERE, 'wago_coupler.py'),
                                  os.path.join(self.ptys, 'ch1'), '1', '5')
        coupler.wait_for('ready')
        self.start_gc()
        for register in (WAGO_AI_MODE_0, WAGO_AI_MODE_0 + 1, COM_MODE[1]):
            self.write_over_tcp(register, 1)
        wait_until(lambda: self.read(WAGO_NUMBER_AI, 1) == [2], 'WagoNumberAI 2', 30)
        wait_until(lambda: float_of(self.read(WAGO_AI_VALUE_0, 2)) == 20.0, 'WagoAIvalue_0 20.0',
                   15)
        self.assertEqual(self.read(WAGO_AI_STATUS_0 + 2, 1), [2])
        wait_until(lambda: self.read(WAGO_DI_0, 1) == [0x5A5A], 'WagoDI_0', 15)
        at = coupler.wait_for('1 write 512 ', timeout=20)
        self.assertEqual(len(coupler.lines[at].split()[3:]), 5)

        # The coupler's address follows ModbusID_1.
        self.write_over_tcp(MODBUS_ID_1, 5)
        coupler.wait_for('5 read ', timeout=20)

        self.write_over_tcp(COM_MODE[1], 0)
        wait_until(lambda: self.read(WAGO_AI_STATUS_0, 14) == [2] * 14,
                   'status 2 on every analog value', 15)

    def test_port_settings_start_the_transmitters(self):
        gc = self.start_gc('ComMode_2=2')
        # Port 2 from Modbus to the transmitter.
        self.write_over_tcp(COM_MODE[2], 4)
        gc.wait_for('Kvqbus COM3 Thread started')
        line = TelegramReader(os.path.join(self.ptys, 'ch2'))
        try:
            self.check_telegram(line.next(15))
        finally:
            line.close()

        # Port 5 to the transmitter: the board gets the baud divisor, the own port a telegram.
        before = len(self.frames(BAUD_DIVISOR_5))
        far = TelegramReader(self.far)
        try:
            self.write_over_tcp(COM_MODE[5], 3)
            wait_until(lambda: len(self.frames(BAUD_DIVISOR_5)) > before, 'message 1100')
            self.check_telegram(far.next(15))
        finally:
            far.close()


if __name__ == '__main__':
    import unittest
    unittest.main()
