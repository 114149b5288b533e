"""The analyser simulator, checked with standard clients (mbpoll, curl) and with raw frames where
the analyser departs from the standard."""
import datetime
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from gcrun import check_refusals, wait_until

SOURCE = os.environ.get('GC_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
SIM = os.path.join(SOURCE, 'sim', 'cp4900', 'cp4900sim.py')
MAP = os.path.join(SOURCE, 'data', 'Varian.csv')
BIN = os.environ.get('GC_BIN', os.path.join(SOURCE, 'build', 'bin'))


class Sim:
    """The simulator on free ports; stopped by its pid. With a map it is the analyser."""

    def __init__(self, *extra, stderr=None):
        """stderr: where its notes go (default the test's own)."""
        # Every server on a free port (the FTP server runs with a map): tests run side by side.
        self.proc = subprocess.Popen(['/usr/bin/python3', SIM, '--modbus-port', '0',
                                      '--control', '0', '--ftp-port', '0', *extra],
                                     stdout=subprocess.PIPE, stderr=stderr, text=True)
        words = self.proc.stdout.readline().split()
        assert words[0] == 'modbus-port' and words[2] == 'control-port', words
        self.port = int(words[1])
        self.ftp_port = int(words[5]) if len(words) > 5 else None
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


class Cp4900SimCommandLineTest(unittest.TestCase):
    def test_a_wrong_command_line_is_named_in_one_line_before_it_serves(self):
        options = ' (--help lists the options)'
        check_refusals(self, [
            (['/usr/bin/python3', SIM, '--modbus-port', '0', '--ftp-port', '0', '--map', MAP,
              '--events', '/nonexistent/events'], 2,
             'cp4900sim: --events: cannot read /nonexistent/events: No such file or directory'),
            (['/usr/bin/python3', SIM, '--modbus-port', 'x'], 2,
             "cp4900sim: argument --modbus-port: a port from 0 to 65535 (0 picks a free one), "
             "not 'x'" + options),
        ])

    def test_every_wrong_value_is_named_in_one_line_and_a_server_that_cannot_listen_too(self):
        options = ' (--help lists the options)'
        analyser = ['--modbus-port', '0', '--ftp-port', '0', '--map', MAP]
        with tempfile.TemporaryDirectory() as tmp, socket.socket() as taken:
            a_file = os.path.join(tmp, 'a-file')
            open(a_file, 'w').close()
            long_path = os.path.join(tmp, 's' * (108 - len(tmp)))
            taken.bind(('127.0.0.1', 0))
            taken.listen()
            port = taken.getsockname()[1]
            # (the options, the line after the option's name; {!r}: the value) of a wrong value:
            # exit code 2
            a_port = 'a port from 0 to 65535 (0 picks a free one), not {!r}'
            no_socket_folder = 'no folder for the Unix socket {!r}'
            seconds = 'a number of seconds above 0, not {!r}'
            serial = 'a whole number from 0 to 2147483647, not {!r}'
            version = 'a version number such as 2.349, not {!r}'
            wrong = [
                (['--modbus-port', '65536'], a_port),
                (['--modbus-port', '-1'], a_port),
                (['--modbus-port', '0', *analyser[2:], '--ftp-port', '70000'], a_port),
                (['--modbus-port', '0', '--control', '65536'], a_port),
                (['--modbus-port', '0', '--control', '/nonexistent/control.sock'],
                 no_socket_folder),
                (['--modbus-port', '0', '--control', tmp],
                 'a folder, not a Unix socket path: {!r}'),
                (['--modbus-port', '0', '--control', long_path],
                 'a Unix socket path of 1 to 107 bytes, not {!r}'),
                (['--modbus-port', '0', '--can-hub', '/nonexistent/canbus'], no_socket_folder),
                (['--modbus-port', '0', '--bind', '999.1.1.1'],
                 'an IPv4 address such as 127.0.0.1, not {!r}'),
                ([*analyser, '--ftp-root', '/nonexistent/ftp'], 'no folder {!r}'),
                ([*analyser, '--ftp-root', a_file], 'no folder {!r}'),
                ([*analyser, '--run-seconds', '0'], seconds),
                ([*analyser, '--run-seconds', '-2'], seconds),
                ([*analyser, '--run-seconds', 'nan'], seconds),
                ([*analyser, '--run-seconds', 'inf'], seconds),
                ([*analyser, '--serial', '-5'], serial),
                ([*analyser, '--serial', '2147483648'], serial),
                ([*analyser, '--firmware', '1e39'], version),
                ([*analyser, '--firmware', 'nan'], version),
            ]
            cases = [(['/usr/bin/python3', SIM, *args], 2,
                      f'cp4900sim: argument {args[-2]}: {line.format(args[-1])}{options}')
                     for args, line in wrong]
            # A server that cannot listen is a failure at run time: exit code 1.
            cases += [
                (['/usr/bin/python3', SIM, '--modbus-port', str(port)], 1,
                 f'cp4900sim: the Modbus TCP server cannot listen on 127.0.0.1:{port}: Address '
                 'already in use'),
                (['/usr/bin/python3', SIM, '--modbus-port', '0', '--control', str(port)], 1,
                 f'cp4900sim: the control socket cannot listen on 127.0.0.1:{port}: Address '
                 'already in use'),
                (['/usr/bin/python3', SIM, *analyser[:2], '--ftp-port', str(port),
                  *analyser[4:]], 1,
                 f'cp4900sim: the FTP server cannot listen on 127.0.0.1:{port}: Address already '
                 'in use'),
                # An address that is not this host's: none is sent a packet.
                (['/usr/bin/python3', SIM, '--modbus-port', '0', '--bind', '192.0.2.1'], 1,
                 'cp4900sim: the Modbus TCP server cannot listen on 192.0.2.1:0: Cannot assign '
                 'requested address'),
            ]
            check_refusals(self, cases)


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
        # A fault queued for several replies at once bends each of them, then the next is good.
        self.assertEqual(self.sim.command('fault exception 4 2'), 'ok')
        self.assertEqual([exchange(self.sim.port, read)[1] for _ in range(3)],
                         [bytes([1, 0x83, 4])] * 2 + [good])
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
        self.assertEqual(self.sim.command('stats'), 'ok connections 6 replies 7')


def map_registers():
    """name -> (address, type) of the register map, read here without the simulator's parser."""
    registers = {}
    with open(MAP, encoding='ascii') as f:
        for line in f:
            fields = line.strip().split(';')
            if len(fields) >= 5 and not line.startswith('#'):
                registers.setdefault(fields[0], (int(fields[1]), fields[3]))
    return registers


REGISTERS = map_registers()
COUNTS = {'UInt16': 1, 'Int16': 1, 'Int32': 2, 'Float': 2, 'Double': 4, 'Text': 20}
READY, RUNNING, INITIALIZING, FLUSHING = 4, 2, 0, 1
CHROM_HEADER = 432


def read(port, name):
    """The value of one map register, decoded as the controller decodes it."""
    addr, kind = REGISTERS[name]
    count = COUNTS[kind]
    function = 4 if addr >= 20000 else 3
    reply = exchange(port, struct.pack('>BBHH', 1, function, addr, count))[1]
    if reply[1] != function:
        raise AssertionError(f'read of {name} refused: {reply.hex()}')
    words = struct.unpack(f'>{count}H', reply[3:])
    if kind == 'Float':
        return struct.unpack('<f', struct.pack('<2H', *words))[0]
    if kind == 'Int32':
        return words[0] << 16 | words[1]
    if kind == 'Text':
        return bytes(w & 0xFF for w in words).split(b'\0')[0].decode()
    return words[0]


def write_words(port, addr, words):
    body = struct.pack(f'>BBHHB{len(words)}H', 1, 16, addr, len(words), 2 * len(words), *words)
    return exchange(port, body)[1]


def chromatogram_layout(data):
    """The three channels' sample counts; AssertionError when data is no chromatogram file."""
    assert struct.unpack_from('<I', data)[0] == 0x7FFF0008, data[:4].hex()
    counts = struct.unpack_from('<3i', data, 272)
    assert all(0 <= n <= 40000 for n in counts), counts
    assert len(data) == CHROM_HEADER + 4 * sum(counts), (len(data), counts)
    return counts


def read_file(path):
    with open(path, 'rb') as f:
        return f.read()


class AnalyserCase(unittest.TestCase):
    """The simulator as the analyser, on free ports, with its FTP root in a new folder."""

    def folder(self):
        path = tempfile.mkdtemp(prefix='cp4900sim-test-')
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def start(self, *extra):
        self.root = self.folder()
        self.sim = Sim('--map', MAP, '--ftp-port', '0', '--ftp-root', self.root,
                       '--run-seconds', '3', *extra)
        self.addCleanup(self.sim.stop)
        return self.sim

    def wait_state(self, state):
        wait_until(lambda: read(self.sim.port, 'InstrumentState') == state,
                   f'InstrumentState {state}')

    def curl(self, *args, target=None):
        target = target or os.path.join(self.root, 'fetched.dat')
        return subprocess.run(['curl', '-s', '-S', '--ftp-pasv', '--disable-epsv', '-u',
                               'varian:kw5093', '-o', target, *args,
                               f'ftp://127.0.0.1:{self.sim.ftp_port}/CHROM.DAT'],
                              capture_output=True, text=True, timeout=30)


class AnalyserTest(AnalyserCase):
    def test_mbpoll_reads_the_status_as_given_on_the_command_line(self):
        sim = self.start('--firmware', '2.349', '--serial', '123456')
        out = mbpoll(sim.port, '-r', str(REGISTERS['MPUFirmware'][0]), '-t', '3:float',
                     '127.0.0.1')
        self.assertIn('2.349', out)
        out = mbpoll(sim.port, '-r', str(REGISTERS['SerialNumber'][0]), '-t', '3:int', '-B',
                     '127.0.0.1')
        self.assertIn('123456', out)

    def test_a_run_started_by_a_function_5_frame_ends_with_the_file_then_data_available(self):
        sim = self.start()
        self.assertEqual(read(sim.port, 'InstrumentState'), INITIALIZING)
        # The flushing chromatogram lies there while the analyser flushes.
        self.wait_state(FLUSHING)
        chromatogram_layout(read_file(os.path.join(self.root, 'CHROM.DAT')))
        self.wait_state(READY)
        self.assertEqual(read(sim.port, 'DataAvailable'), 0)
        start = bytes([1, 0x05]) + struct.pack('>H', REGISTERS['StartGC'][0]) + bytes([1, 0])
        self.assertEqual(exchange(sim.port, start)[1], start)
        self.wait_state(RUNNING)
        self.assertEqual(read(sim.port, 'CurrentRunningTime'), 0)
        injected = datetime.datetime(*(read(sim.port, 'Injection' + f) for f in
                                       ('Year', 'Mon', 'Day', 'Hour', 'Min', 'Sec')))
        self.assertLess(abs((injected - datetime.datetime.utcnow()).total_seconds()), 5)
        # When DataAvailable turns 1 the file of this run is complete.
        wait_until(lambda: read(sim.port, 'DataAvailable') == 1, 'DataAvailable')
        data = read_file(os.path.join(self.root, 'CHROM.DAT'))
        chromatogram_layout(data)
        self.assertEqual(struct.unpack_from('<I', data, 4)[0], 1)  # the run's number
        self.assertEqual(read(sim.port, 'NoOfRuns'), 1)
        self.assertEqual(read(sim.port, 'InstrumentState'), READY)
        self.assertEqual(sorted(os.listdir(self.root)), ['CHROM.DAT'])

    def test_commands_move_the_state_as_the_controller_expects(self):
        sim = self.start()
        self.wait_state(READY)
        busy = bytes([1, 0x85, 6])
        cases = [
            # start mode, command, exception reply or None for the echo, state after it,
            # DataAvailable and NoOfRuns after it
            ('ok', 'StartGC', None, RUNNING, 0, 0),
            ('ok', 'StopGC', None, READY, 0, 0),  # the run is aborted: no new run counted
            ('ok', 'StartGC', None, RUNNING, 0, 0),
            ('ok', 'ResetGC', None, INITIALIZING, 0, 0),
            ('ok', 'StartGC', None, INITIALIZING, 0, 0),  # not READY: ignored
            ('refuse', 'StartGC', busy, INITIALIZING, 0, 0),  # not READY: refused as busy
        ]
        for mode, command, refused, state, available, runs in cases:
            with self.subTest(command, mode=mode, state=state):
                self.assertEqual(sim.command(f'start {mode}'), 'ok')
                addr = REGISTERS[command][0]
                frame = bytes([1, 0x05]) + struct.pack('>H', addr) + bytes([1, 0])
                self.assertEqual(exchange(sim.port, frame)[1], refused or frame)
                self.assertEqual(read(sim.port, 'InstrumentState'), state)
                self.assertEqual(read(sim.port, 'DataAvailable'), available)
                self.assertEqual(read(sim.port, 'NoOfRuns'), runs)
        self.wait_state(READY)
        self.assertEqual(sim.command('start ignore'), 'ok')
        self.assertEqual(write_words(sim.port, REGISTERS['StartGC'][0], [1])[1], 16)
        time.sleep(0.3)
        self.assertEqual(read(sim.port, 'InstrumentState'), READY)

    def test_the_clock_block_sets_the_analyser_clock(self):
        sim = self.start()
        fields = ('Year', 'Mon', 'Day', 'Hour', 'Min', 'Sec')

        def clock():
            return datetime.datetime(*(read(sim.port, 'Clock' + f) for f in fields))

        cases = [
            ('a date', (2031, 2, 28, 23, 59, 30), datetime.datetime(2031, 2, 28, 23, 59, 30)),
            ('month 13 is refused', (2031, 13, 1, 0, 0, 0), None),
            ('a leap day', (2028, 2, 29, 12, 0, 0), datetime.datetime(2028, 2, 29, 12, 0, 0)),
        ]
        for name, values, expected in cases:
            with self.subTest(name):
                before = clock()
                words = [w for v in values for w in (v >> 16, v & 0xFFFF)]
                self.assertEqual(write_words(sim.port, 1050, words),
                                 bytes([1, 16, 0x04, 0x1A, 0, 12]))
                expected = expected or before
                self.assertLess(abs((clock() - expected).total_seconds()), 3, clock())

    def test_method_values_written_come_back_as_the_column_values(self):
        sim = self.start()
        cases = [('SetColumn1Pressure', 'Column1Pressure', 250000.0),
                 ('SetColumn3Temp', 'Column3Temp', 87.5)]
        for written, read_back, value in cases:
            with self.subTest(written):
                words = struct.unpack('<2H', struct.pack('<f', value))
                write_words(sim.port, REGISTERS[written][0], list(words))
                wait_until(lambda: read(sim.port, read_back) == value, read_back)

    def test_curl_fetches_the_chromatogram_with_the_run_peaks(self):
        sim = self.start()
        self.wait_state(READY)
        self.assertEqual(sim.command('gas cal'), 'ok')
        self.assertEqual(sim.command('StartGC'), 'ok')
        wait_until(lambda: read(sim.port, 'DataAvailable') == 1, 'DataAvailable')
        done = self.curl()
        self.assertEqual(done.returncode, 0, done.stderr)
        data = read_file(os.path.join(self.root, 'fetched.dat'))
        self.assertEqual(data, read_file(os.path.join(self.root, 'CHROM.DAT')))
        counts = chromatogram_layout(data)
        self.assertEqual(counts[2], 0)  # channel 3 is unused

        def sample(channel, seconds):
            offset = CHROM_HEADER + 4 * (sum(counts[:channel]) + int(seconds * 100))
            return struct.unpack_from('<i', data, offset)[0]

        # Each named peak shows at its retention time, well above the quiet baseline before it.
        for channel in (0, 1):
            for slot in range(1, 8):
                name = read(sim.port, f'PeakName{channel + 1}_{slot}')
                if not name:
                    continue
                start = read(sim.port, f'PeakStart{channel + 1}_{slot}')
                end = read(sim.port, f'PeakEnd{channel + 1}_{slot}')
                with self.subTest(name):
                    top = sample(channel, (start + end) / 2)
                    self.assertGreater(top, sample(channel, 5) + 1000)

    def test_ftp_faults(self):
        sim = self.start()
        self.wait_state(FLUSHING)
        cases = [
            # mode, extra curl options, curl's exit code
            ('refuse', [], 78),  # the file transfer is refused
            ('oversize', ['--max-filesize', str(1 << 20)], 63),
            ('hang', ['--speed-limit', '1', '--speed-time', '2'], 28),
            ('down', [], None),  # the service closes the connection: any failure
            ('ok', ['-u', 'varian:wrong'], 67),
            ('ok', [], 0),
        ]
        for mode, options, code in cases:
            with self.subTest(mode, options=options):
                self.assertEqual(sim.command(f'ftp {mode}'), 'ok')
                began = time.monotonic()
                done = self.curl(*options)
                if code is None:
                    self.assertNotEqual(done.returncode, 0)
                else:
                    self.assertEqual(done.returncode, code, done.stderr)
                # Each ends by itself or by curl's 2-s speed limit; a busy machine adds seconds,
                # a hang would run into curl's 30-s run limit.
                self.assertLess(time.monotonic() - began, 20)

    def test_the_link_faults_of_the_control_socket(self):
        sim = self.start()
        read_status = struct.pack('>BBHH', 1, 4, REGISTERS['InstrumentState'][0], 1)
        for mode in ('drop', 'mute'):
            with self.subTest(mode):
                self.assertEqual(sim.command(f'link {mode}'), 'ok')
                with socket.create_connection(('127.0.0.1', sim.port), timeout=1) as s:
                    s.sendall(struct.pack('>HHH', 0, 0, len(read_status)) + read_status)
                    try:
                        answer = s.recv(64)
                    except socket.timeout:
                        answer = None
                    self.assertEqual(answer, b'' if mode == 'drop' else None)
                self.assertEqual(sim.command('link ok'), 'ok')
                self.assertEqual(exchange(sim.port, read_status)[1][:2], bytes([1, 4]))

    def test_a_unix_control_socket_answers_and_goes_with_the_process(self):
        path = os.path.join(self.folder(), 'control')
        proc = subprocess.Popen(['/usr/bin/python3', SIM, '--modbus-port', '0', '--map', MAP,
                                 '--ftp-port', '0', '--control', path],
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.kill)
        self.assertEqual(proc.stdout.readline().split()[2:4], ['control-port', '0'])
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(path)
            s.sendall(b'gas ref\nstatus\n')
            answers = s.makefile('r')
            self.assertEqual(answers.readline(), 'ok\n')
            self.assertIn(' gas ref ', answers.readline())
            answers.close()
        proc.terminate()
        self.assertEqual(proc.wait(5), 0)
        self.assertFalse(os.path.exists(path))

    def test_an_events_file_drives_the_analyser(self):
        events = os.path.join(self.folder(), 'events')
        with open(events, 'w', encoding='ascii') as f:
            f.write('# set up, then one run\n'
                    'wait READY\n'
                    'clock 2026-12-14 10:00:00\n'
                    'write SetColumn1Temp 80.5\n'
                    'StartGC\n')
        sim = self.start('--events', events)
        wait_until(lambda: read(sim.port, 'NoOfRuns') == 1, 'one run')
        self.assertEqual(read(sim.port, 'SetColumn1Temp'), 80.5)
        self.assertEqual((read(sim.port, 'ClockYear'), read(sim.port, 'ClockMon'),
                          read(sim.port, 'ClockDay'), read(sim.port, 'ClockHour')),
                         (2026, 12, 14, 10))


class CanBus:
    """A hub of the virtual CAN bus made by the test: it learns the members from their joins."""

    def __init__(self, folder):
        self.path = os.path.join(folder, 'canbus')
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(5)
        self.member = None

    def wait_member(self):
        data, self.member = self.sock.recvfrom(64)
        return self.member

    def send(self, identifier, data):
        record = struct.pack('<IB3x', identifier, len(data)) + data.ljust(8, b'\0')
        self.sock.sendto(record, self.member)

    def close(self):
        self.sock.close()


class ValveTest(AnalyserCase):
    def test_the_gas_follows_the_valve_outputs_heard_on_the_bus(self):
        bus = CanBus(self.folder())
        self.addCleanup(bus.close)
        sim = self.start('--can-hub', bus.path)
        bus.wait_member()
        outputs = 0x80000000 | 0x15080000 + 1500
        cases = [
            # frame identifier, digital outputs, pinned gas, gas expected
            (outputs, 0x0010, 'auto', 'cal'),
            (outputs, 0x0060, 'auto', 'ref'),  # reference valve with the calibration signal
            (outputs, 0x0004, 'auto', 'stream3'),
            (outputs, 0x0102, 'auto', 'stream2'),  # a signal output beside the stream valve
            (outputs, 0x0000, 'auto', 'stream1'),  # all valves closed
            (0x80000000 | 0x15080000 + 1400, 0x0010, 'auto', 'stream1'),  # another message
            (0x15080000 + 1500, 0x0010, 'auto', 'stream1'),  # an 11-bit identifier
            (outputs, 0x0010, 'stream4', 'stream4'),
        ]
        for identifier, mask, pinned, expected in cases:
            with self.subTest(hex(identifier), mask=hex(mask), pinned=pinned):
                self.assertEqual(sim.command(f'gas {pinned}'), 'ok')
                bus.send(outputs, struct.pack('<H', 0))  # a known start
                bus.send(identifier, struct.pack('<H', mask))
                wait_until(lambda: f'gas {expected} ' in sim.command('status'), expected)
                time.sleep(0.2)
                self.assertIn(f'gas {expected} ', sim.command('status'))
        # A run takes the gas its valves feed: the calibration gas's CO2 in channel 2.
        self.assertEqual(sim.command('gas auto'), 'ok')
        bus.send(outputs, struct.pack('<H', 0x0050))
        self.wait_state(READY)
        wait_until(lambda: 'gas cal ' in sim.command('status'), 'calibration gas')
        self.assertEqual(sim.command('StartGC'), 'ok')
        wait_until(lambda: read(sim.port, 'DataAvailable') == 1, 'DataAvailable')
        self.assertEqual(read(sim.port, 'PeakName2_3'), 'Carbon dioxide')
        self.assertAlmostEqual(read(sim.port, 'PeakArea2_3') * 9.59e-05, 1.4972, places=4)


    def test_valves_sent_through_the_hub_of_the_can_monitor(self):
        # The program's own hub: can-monitor hosts it, a second one sends the outputs.
        hub = os.path.join(self.folder(), 'canbus')
        monitor = subprocess.Popen([os.path.join(BIN, 'can-monitor'), '--can-hub', hub],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(monitor.wait, 10)
        self.addCleanup(monitor.terminate)
        self.assertEqual(monitor.stdout.readline(), 'ready\n')
        sim = self.start('--can-hub', hub)

        def sent(mask):
            """True once a second can-monitor has sent the outputs mask and ended."""
            sender = subprocess.Popen([os.path.join(BIN, 'can-monitor'), '--can-hub', hub,
                                       '--send', f'150805DC:{mask & 0xFF:02x}{mask >> 8:02x}'],
                                      stdout=subprocess.PIPE, text=True)
            try:
                return sender.stdout.readline() == 'ready\n'
            finally:
                sender.terminate()
                sender.wait(10)
                sender.stdout.close()

        # The host learns the simulator from its joins, repeated every second: until then a frame
        # does not reach it, so the outputs are sent again until the simulator has taken them.
        for mask, expected in ((0x0020, 'ref'), (0x0008, 'stream4')):
            with self.subTest(hex(mask)):
                wait_until(lambda: sent(mask) and f'gas {expected} ' in sim.command('status'),
                           expected, every=0.5)
        monitor.stdout.close()


if __name__ == '__main__':
    unittest.main()
