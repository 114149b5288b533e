"""The central-station simulator against a stand-in for the device's DFÜ port."""
import json
import os
import socket
import subprocess
import sys
import threading
import unittest

from gcrun import check_refusals, wait_until

STATION = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'sim', 'dsfg',
                       'dfue_station.py')
STX, ETX, US, FS = 0x02, 0x03, 0x1F, 0x1C


def checked(body):
    """body (EADR ... ETX) with its two check characters."""
    check = 0
    for b in body:
        check ^= b
    return body + bytes([0x20 + (check >> 4), 0x20 + (check & 15)])


class StandIn:
    """Accepts one station; answers "K" and "T" in command mode, then acknowledges telegram
    frames (ENQ for a bad check, CAN for receiver E) and answers those to A with one telegram."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.frames = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.listener.accept()
        telegram_mode = False
        buffer = bytearray()
        while True:
            data = conn.recv(4096)
            if not data:
                conn.close()
                return
            buffer += data
            while STX in buffer:
                start = buffer.index(STX)
                end = buffer.find(bytes([ETX]), start)
                if end < 0 or telegram_mode and len(buffer) < end + 3:
                    break
                if not telegram_mode:
                    text = bytes(buffer[start + 1:end])
                    del buffer[:end + 1]
                    answer = {b'K': b'KZENTRALE00010', b'T': b'T'}.get(text, b'?')
                    conn.sendall(bytes([STX]) + answer + bytes([ETX]))
                    telegram_mode = text == b'T'
                    continue
                frame = bytes(buffer[start:end + 3])
                del buffer[:end + 3]
                self.frames.append(frame)
                if checked(frame[1:-2]) != frame[1:]:
                    conn.sendall(b'\x05')
                elif frame[1:2] == b'E':
                    conn.sendall(b'\x18')
                else:
                    conn.sendall(b'\x06')
                    answer = b'Z\x1f255\x1f3\x1f1\x1f1\x1fA\x1fR\x1fN\x1fM\x1f1\x1faaa\x1fQ1\x1c\x03'
                    conn.sendall(bytes([STX]) + checked(answer))


class DfueStationTest(unittest.TestCase):
    def test_a_wrong_command_line_or_input_line_is_named_in_one_line(self):
        options = ' (--help lists the options)'
        check_refusals(self, [
            ([sys.executable, STATION, '--port', '99999'], 2,
             "dfue_station: argument --port: a port from 1 to 65535, not '99999'" + options),
            ([sys.executable, STATION, '--connect-timeout', 'soon'], 2,
             "dfue_station: argument --connect-timeout: a number of seconds, 0 or more, not "
             "'soon'" + options),
        ])
        with socket.create_server(('127.0.0.1', 0), backlog=16) as listener:
            station = [sys.executable, STATION, '--host', '127.0.0.1', '--port',
                       str(listener.getsockname()[1])]
            check_refusals(self, [
                (station, 2, 'dfue_station: input line 1: no JSON (Expecting value: line 1 column '
                             '1 (char 0)): notjson', 'notjson'),
                (station, 2, 'dfue_station: input line 1: unknown step key bogus: {"bogus": 1}',
                 '{"bogus": 1}'),
                (station, 2, 'dfue_station: input line 1: unknown step key repeat: {"cmd": "K", '
                             '"repeat": 2}', '{"cmd": "K", "repeat": 2}'),
                (station, 2, 'dfue_station: input line 1: no JSON object: [1]', '[1]'),
                (station, 2, 'dfue_station: input line 2: a value it cannot use (ValueError: '
                             'non-hexadecimal number found in fromhex() arg at position 0): '
                             '{"raw": "zz"}', '{"wait": 0}\n{"raw": "zz"}'),
            ], stdout='{"type": "connected"}\n{"type": "closed"}\n')

    def test_commands_then_telegrams_with_right_and_wrong_checks(self):
        device = StandIn()
        steps = [{'cmd': 'K'}, {'cmd': 'T'},
                 {'telegram': {'to': 'A', 'from': 'Z', 'nty': 'A', 'dfo': 'J', 'tno': 3,
                               'elements': [['aaa']]}},
                 {'telegram': {'to': 'E', 'elements': [['aaa']]}},
                 {'telegram': {'to': 'A', 'elements': [['aaa']]}, 'check': 'wrong'},
                 {'telegram': {'to': 'A', 'elements': [['aaa']]}, 'check': 'range'},
                 {'telegram': {'to': 'A', 'elements': [['aab']]}, 'repeat': 3}]
        station = subprocess.Popen([sys.executable, STATION, '--host', '127.0.0.1', '--port',
                                    str(device.port)], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(json.loads(x) for x in
                                                               station.stdout), daemon=True)
        reader.start()
        try:
            for step in steps[:2]:
                station.stdin.write(json.dumps(step) + '\n')
            station.stdin.flush()
            wait_until(lambda: sum(x['type'] == 'answer' for x in lines) == 2, 'two answers')
            for step in steps[2:]:
                station.stdin.write(json.dumps(step) + '\n')
            station.stdin.flush()
            wait_until(lambda: sum(x['type'] == 'control' for x in lines) == 7, 'seven controls')
            wait_until(lambda: sum(x['type'] == 'telegram' for x in lines) == 4, 'four answers')
        finally:
            station.stdin.close()
            station.wait(10)
            reader.join(5)
            station.stdout.close()
            device.listener.close()

        self.assertEqual([x['text'] for x in lines if x['type'] == 'answer'],
                         ['KZENTRALE00010', 'T'])
        self.assertEqual([x['byte'] for x in lines if x['type'] == 'control'],
                         ['ACK', 'CAN', 'ENQ', 'ENQ', 'ACK', 'ACK', 'ACK'])
        telegram = next(x for x in lines if x['type'] == 'telegram')
        self.assertEqual({k: telegram[k] for k in ('eadr', 'from', 'nty', 'tno', 'count',
                                                   'elements', 'end', 'check_ok')},
                         {'eadr': 'Z', 'from': 'A', 'nty': 'R', 'tno': 3, 'count': 1,
                          'elements': [['aaa', 'Q1']], 'end': 'FS', 'check_ok': True})
        # The first frame as the station built it: receiver, header of mask 255, data, checks.
        self.assertEqual(device.frames[0], bytes([STX]) + checked(
            b'A\x1f255\x1f3\x1f1\x1f1\x1fZ\x1fA\x1fJ\x1fM\x1f1\x1faaa\x1c\x03'))
        self.assertEqual(device.frames[3][-2:], b'00')
        self.assertEqual(lines[-1]['type'], 'closed')


if __name__ == '__main__':
    unittest.main()
