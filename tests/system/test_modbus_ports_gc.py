"""The Modbus slaves of the running program from outside: TCP on the LAN-2 host address, the own
port "COM3:" as a socat pty pair, and the I/O-board simulator's channels; and the board messages
the port settings send."""
import os
import struct
import unittest

from board_line import LAN2, TEST_HS, BoardAndLine
from gcrun import wait_until
from modbus_lines import PtyLine, TcpClient, float_of, mbpoll_float, read_pdu, write_pdu

COM_MODE = {0: 1272, 2: 1286, 5: 1304}
MODBUS_ID_1 = 1280
LINE_SETTINGS = 90


class ModbusPorts(BoardAndLine):
    def test_tcp_slave_serves_lan2_and_refuses_what_is_no_request_for_it(self):
        self.start_gc()
        self.assertEqual(mbpoll_float('-m', 'tcp', '-a', '1', LAN2), 11.0)
        client = TcpClient(LAN2)
        try:
            cases = [  # unit, whether answered
                (0, True),
                (255, False),
                (2, False),
            ]
            for unit, answered in cases:
                with self.subTest(unit=unit):
                    words = client.read_registers(unit, TEST_HS, 2) if answered else None
                    if answered:
                        self.assertEqual(float_of(words), 11.0)
                    else:
                        self.assertIsNone(client.request(unit, read_pdu(TEST_HS, 2), 0.5))
            # A header announcing 1001 bytes, then its body: dropped, and the stream goes on.
            client.send_raw(struct.pack('>HHHB', 77, 0, 1001, 1) + bytes(1000))
            self.assertEqual(client.receive(0.5), b'')
            self.assertEqual(float_of(client.read_registers(1, TEST_HS, 2)), 11.0)
        finally:
            client.close()

        # 62 clients are served; a 63rd takes the place of the one served first (the one that
        # has gone longest without a request), and the others stay served.
        clients = [TcpClient(LAN2) for _ in range(62)]
        try:
            for c in clients:
                self.assertIsNotNone(c.read_registers(1, TEST_HS, 2))
            extra = TcpClient(LAN2)
            try:
                self.assertEqual(float_of(extra.read_registers(1, TEST_HS, 2)), 11.0)
            finally:
                extra.close()
            self.assertIsNone(clients[0].receive(10.0))
            for c in clients[1::10]:
                self.assertEqual(float_of(c.read_registers(1, TEST_HS, 2)), 11.0)
        finally:
            for c in clients:
                c.close()

    def test_own_port_follows_its_mode_rtu_ascii_then_off_by_its_own_request(self):
        self.start_gc()
        line = PtyLine(self.far)
        try:
            self.assertIsNone(line.rtu_request(1, read_pdu(TEST_HS, 2), 0.5)[0])
            self.write_over_tcp(COM_MODE[5], 1)
            wait_until(lambda: mbpoll_float('-m', 'rtu', '-b', '19200', '-P', 'none', '-a', '1',
                                            self.far) == 11.0, 'mbpoll RTU on COM3')

            self.write_over_tcp(COM_MODE[5], 2)
            wait_until(lambda: line.ascii_read_registers(1, TEST_HS, 2, 0.5), 'ASCII on COM3')
            self.assertEqual(float_of(line.ascii_read_registers(1, TEST_HS, 2)), 11.0)

            # Switched off through the very slave that serves the port: answered, then gone.
            self.write_over_tcp(COM_MODE[5], 1)
            wait_until(lambda: line.rtu_request(1, read_pdu(TEST_HS, 2), 0.5)[0], 'RTU again')
            reply, _ = line.rtu_request(1, write_pdu(COM_MODE[5], 0))
            self.assertEqual(reply, struct.pack('>BHH', 16, COM_MODE[5], 1))
            wait_until(lambda: line.rtu_request(1, read_pdu(TEST_HS, 2), 0.5)[0] is None,
                       'COM3 silent')
            client = TcpClient(LAN2)
            try:
                self.assertEqual(client.read_registers(1, COM_MODE[5], 1), [0])
            finally:
                client.close()
        finally:
            line.close()

    def test_board_channels_and_their_messages(self):
        self.start_gc('ComMode_0=1', 'ComMode_2=2')
        # Start-up: the line settings of ports 0..3 and the addresses of the Modbus channels; on a
        # busy machine the addresses may reach the board's log well after the line settings.
        addresses = (640, 641, 643)
        wait_until(lambda: {d[0] for d in self.frames(LINE_SETTINGS)} >= {0, 1, 3, 4} and
                   all(self.frames(number) for number in addresses),
                   'message 90 for every board port and the channel addresses',
                   detail=lambda: 'missing ' + repr([n for n in addresses if not self.frames(n)]))

        ch0 = os.path.join(self.ptys, 'ch0')
        # The channel's slave ignores what comes in its first second.
        wait_until(lambda: mbpoll_float('-m', 'rtu', '-b', '19200', '-P', 'none', '-a', '1',
                                        ch0) == 11.0, 'mbpoll RTU on ch0')
        line = PtyLine(ch0)
        try:
            reply, delay = line.rtu_request(1, read_pdu(TEST_HS, 2))
            self.assertEqual(float_of(struct.unpack('>HH', reply[2:6])), 11.0)
            self.assertGreaterEqual(delay, 0.09)
        finally:
            line.close()

        # Port 2 from Modbus to the telegram transmitter: its slave stops, the board is told.
        ch2 = PtyLine(os.path.join(self.ptys, 'ch2'))
        try:
            self.assertIsNotNone(ch2.rtu_request(1, read_pdu(TEST_HS, 2))[0])
            before = len(self.frames(LINE_SETTINGS))
            self.write_over_tcp(COM_MODE[2], 4)
            wait_until(lambda: any(d[0] == 3 and d[3] == 3
                                   for d in self.frames(LINE_SETTINGS)[before:]),
                       'message 90 with mode code 3 for port 2')
            wait_until(lambda: ch2.rtu_request(1, read_pdu(TEST_HS, 2), 0.5, strict=False)[0]
                       is None, 'port 2 without its Modbus slave')
        finally:
            ch2.close()

        sent = len(self.frames(641))
        self.write_over_tcp(MODBUS_ID_1, 9)
        wait_until(lambda: bytes([9]) in self.frames(641)[sent:], 'message 641 with address 9')


if __name__ == '__main__':
    unittest.main()
