"""The analyser simulator's Modbus side, checked with a standard Modbus client (mbpoll) and with
raw frames where the analyser departs from the standard."""
import os
import socket
import struct
import subprocess
import unittest

SOURCE = os.environ.get('GC_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
SIM = os.path.join(SOURCE, 'sim', 'cp4900', 'cp4900sim.py')


class Sim:
    """The simulator on free ports; stopped by its pid."""

    def __init__(self):
        self.proc = subprocess.Popen(['/usr/bin/python3', SIM, '--modbus-port', '0',
                                      '--control', '0'],
                                     stdout=subprocess.PIPE, text=True)
        words = self.proc.stdout.readline().split()
        assert words[0] == 'modbus-port' and words[2] == 'control-port', words
        self.port = int(words[1])
        self.control = socket.create_connection(('127.0.0.1', int(words[3])), timeout=5)
        self.answers = self.control.makefile('r')

    def command(self, line):
        self.control.sendall((line + '\n').encode())
        return self.answers.readline().rstrip('\n')

    def stop(self):
        self.control.close()
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


def mbpoll(port, *args):
    """mbpoll's output for one exchange with the simulator (zero-based register numbers)."""
    done = subprocess.run(['mbpoll', '-m', 'tcp', '-p', str(port), '-0', '-1', *args],
                          capture_output=True, text=True, timeout=20)
    if done.returncode != 0:
        raise AssertionError(f'mbpoll {args} failed: {done.stdout} {done.stderr}')
    return done.stdout


def exchange(port, body, tid=0):
    """Sends one frame with body (unit, function, data) and returns the reply (header, body)."""
    with socket.create_connection(('127.0.0.1', port), timeout=5) as s:
        s.sendall(struct.pack('>HHH', tid, 0, len(body)) + body)
        header = b''
        while len(header) < 6:
            header += s.recv(6 - len(header))
        length = struct.unpack('>H', header[4:6])[0]
        reply = b''
        while len(reply) < length:
            reply += s.recv(length - len(reply))
        return header, reply


class Cp4900SimTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim()
        self.addCleanup(self.sim.stop)

    def test_mbpoll_reads_input_registers_from_20000(self):
        self.assertEqual(self.sim.command('set 20000 7 65535'), 'ok')
        out = mbpoll(self.sim.port, '-r', '20000', '-t', '3', '-c', '2', '127.0.0.1')
        self.assertIn('[20000]: \t7', out)
        self.assertIn('[20001]: \t65535', out)

    def test_mbpoll_write_of_two_registers_is_kept(self):
        mbpoll(self.sim.port, '-r', '300', '-t', '4', '127.0.0.1', '4660', '65535')
        out = mbpoll(self.sim.port, '-r', '300', '-t', '4', '-c', '2', '127.0.0.1')
        self.assertIn('[300]: \t4660', out)
        self.assertIn('[301]: \t65535', out)
        self.assertEqual(self.sim.command('get 300 2'), 'ok 4660 65535')

    def test_function_5_takes_any_value_low_byte_first_and_echoes_the_request(self):
        body = bytes([1, 0x05, 0x04, 0xD2, 0x01, 0x00])
        header, reply = exchange(self.sim.port, body)
        self.assertEqual(header, bytes([0, 0, 0, 0, 0, 6]))
        self.assertEqual(reply, body)
        self.assertEqual(self.sim.command('get 1234 1'), 'ok 1')

    def test_tables_and_functions_refused_with_their_exception(self):
        cases = [
            ('function 3 on input registers', bytes([1, 3, 0x4E, 0x20, 0, 1]), bytes([1, 0x83, 2])),
            ('function 4 on holding registers', bytes([1, 4, 0, 0, 0, 1]), bytes([1, 0x84, 2])),
            ('read of 126 registers', bytes([1, 3, 0, 0, 0, 126]), bytes([1, 0x83, 3])),
            ('function 6', bytes([1, 6, 0, 0, 0, 1]), bytes([1, 0x86, 1])),
            ('function 16 count and bytes disagree', bytes([1, 16, 0, 0, 0, 2, 2, 0, 1]),
             bytes([1, 0x90, 3])),
        ]
        for name, body, expected in cases:
            with self.subTest(name):
                self.assertEqual(exchange(self.sim.port, body)[1], expected)

    def test_control_faults_bend_the_next_reply(self):
        read = bytes([1, 3, 0, 10, 0, 2])
        self.assertEqual(self.sim.command('set 10 1 2'), 'ok')
        good = bytes([1, 3, 4, 0, 1, 0, 2])
        cases = [
            ('split', 'fault split', good),
            ('exception', 'fault exception 4', bytes([1, 0x83, 4])),
        ]
        for name, fault, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.sim.command(fault), 'ok')
                self.assertEqual(exchange(self.sim.port, read)[1], expected)
        # The header announcing 1001 bytes, and the body cut short: read them raw.
        self.assertEqual(self.sim.command('fault long-header'), 'ok')
        self.assertEqual(self.sim.command('fault close'), 'ok')
        with socket.create_connection(('127.0.0.1', self.sim.port), timeout=5) as s:
            s.sendall(struct.pack('>HHH', 0, 0, len(read)) + read)
            first = b''
            while len(first) < 6 + len(good):
                first += s.recv(64)
            self.assertEqual(first[4:6], bytes([0x03, 0xE9]))
            s.sendall(struct.pack('>HHH', 0, 0, len(read)) + read)
            second = b''
            while True:
                chunk = s.recv(64)
                if not chunk:
                    break
                second += chunk
            self.assertEqual(second, bytes([0, 0, 0, 0, 0, 7]) + good[:3])
        self.assertEqual(self.sim.command('stats'), 'ok connections 3 replies 4')


if __name__ == '__main__':
    unittest.main()
