import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import unittest

from gcrun import BIN, Gc, DeviceFolder, gc_vars

# The shut-down trace of every interface object that exists on a fresh device, in order; the
# analysis controller, started by every start-up, goes first.
SHUTDOWN_TRACES = ['Gc aus', 'Webserver aus', 'DHCPServer aus', 'MbCOM5 aus', 'MbCOM6 aus',
                   'MbCOM7 aus', 'MbTcpIp aus', 'MbCan alle aus', 'Wago aus', 'KVQBus COM3 aus',
                   'KVQBus COM4 aus', 'KVQBus COM6 aus', 'Dsfg aus', 'Can aus']


def trace_texts(lines):
    return [line.split('] ', 1)[1].split(' diff=')[0] for line in lines if '[TraceMem]' in line]


class StartupTest(unittest.TestCase):
    def test_fresh_folder_starts_and_stops_on_each_stop_signal(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), DeviceFolder(fresh=True) as root:
                device = os.path.join(root, 'new', 'device')
                gc = Gc(device)
                try:
                    gc.wait_for('GC started')
                    self.assertTrue(os.path.isdir(device))
                    self.assertEqual(gc.stop(sig), 0)
                finally:
                    gc.kill()
                self.assertEqual(trace_texts(gc.lines), SHUTDOWN_TRACES)

    def test_fresh_folder_gets_its_archives_and_logs(self):
        with DeviceFolder(fresh=True) as root:
            gc = Gc(root)
            try:
                gc.wait_for('GC started')
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
            sizes = {}
            for folder in ('gcarch', 'gclogs'):
                path = os.path.join(root, 'SDCARD', folder)
                for name in os.listdir(path):
                    sizes[f'{folder}/{name}'] = os.path.getsize(os.path.join(path, name))
            expected = {'gclogs/evtlog.dat': 92010, 'gclogs/parlog.dat': 94006,
                        'gcarch/cal_ext.dat': 10130900}
            for stream in ('all', 'cal', 'ref', 's1', 's2', 's3', 's4', 'skip'):
                expected[f'gcarch/all_{stream}.dat'] = 118056980
            for kind, size in (('hou', 2943380), ('day', 62516), ('mon', 40340)):
                for stream in range(1, 5):
                    expected[f'gcarch/{kind}_s{stream}.dat'] = size
            self.assertEqual(sizes, expected)
            # The analyser's register map comes with the program.
            config = os.path.join(root, 'SDCARD', 'config')
            with open(os.path.join(config, 'Varian.csv'), 'rb') as f:
                installed = f.read()
            source = os.path.join(os.path.dirname(__file__), '..', '..', 'data', 'Varian.csv')
            with open(source, 'rb') as f:
                self.assertEqual(installed, f.read())

    def test_second_instance_exits_at_once(self):
        with DeviceFolder() as root:
            first = Gc(root)
            try:
                first.wait_for('GC started')
                before = sorted(os.listdir(root))
                second = Gc(root)
                # It ends on its own while the first still runs, so it never waited for the
                # first to go; the time-out only ends a test that would hang (a busy machine
                # starts a program in seconds, not half a minute).
                code = second.proc.wait(30)
                second._reader.join(10)
                self.assertIsNone(first.proc.poll())
                self.assertEqual(code, 3)
                self.assertIn('GC is already running ', second.lines)
                self.assertIn('Exit GC', second.lines)
                self.assertFalse([l for l in second.lines if 'GC started' in l])
                self.assertEqual(sorted(os.listdir(root)), before)
                self.assertEqual(first.stop(), 0)
            finally:
                first.kill()

    def test_unusable_device_folder_is_refused_with_its_cause(self):
        with DeviceFolder() as root:
            afile = os.path.join(root, 'afile')
            with open(afile, 'w') as f:
                f.write('not a folder')
            cases = [(afile, 'not a folder'), (os.path.join(afile, 'device'), 'Not a directory')]
            if os.geteuid() != 0:  # root writes into a read-only folder all the same
                readonly = os.path.join(root, 'readonly')
                os.mkdir(readonly, 0o555)
                cases.append((readonly, 'Permission denied'))
            for device, cause in cases:
                with self.subTest(device=device):
                    gc = Gc(device)
                    try:
                        code = gc.proc.wait(10)
                        gc._reader.join(10)
                    finally:
                        gc.kill()
                    self.assertEqual(code, 4)
                    self.assertTrue([l for l in gc.lines if cause in l and device in l], gc.lines)
                    self.assertFalse([l for l in gc.lines if 'already running' in l])
                    self.assertFalse([l for l in gc.lines if 'GC started' in l])

    def test_dil_switches_decide_the_firewall_rule(self):
        prefix = 'Comm\\Firewall\\Rules\\AllowInboundPort'
        for value, rule in (('0x00', True), ('0xff', False)):
            with self.subTest(dil=value), DeviceFolder() as root:
                with open(os.path.join(root, 'device.ini'), 'w') as f:
                    f.write(f'[device]\ndil_switches = {value}\n')
                gc = Gc(root)
                try:
                    gc.wait_for('GC started')
                    with open(os.path.join(root, 'registry.json')) as f:
                        keys = json.load(f)['keys']
                    rules = [k for k in keys if k.startswith(prefix)]
                    self.assertEqual(len(rules), 1 if rule else 0)
                    if rule:
                        port = int(rules[0][len(prefix):])
                        self.assertEqual(port, 4831)
                        values = keys[rules[0]]
                        self.assertEqual(list(values), ['Mask', 'Flags', 'Port', 'Protocol',
                                                        'PrivateHost', 'Description'])
                        self.assertEqual(values['Mask']['value'], 36)
                        self.assertEqual(values['Flags']['value'], 10)
                        self.assertEqual(values['Port']['value'], port)
                        self.assertEqual(values['Protocol']['value'], 6)
                        self.assertEqual(values['PrivateHost'], {'type': 'binary', 'value': '02'})
                        self.assertEqual(values['Description']['value'],
                                         f'Allow inbound TCP traffic on port {port}')
                    self.assertEqual(gc.stop(), 0)
                finally:
                    gc.kill()


class CountsAtStopTest(unittest.TestCase):
    def test_the_counts_of_the_last_minute_reach_the_log_at_a_stop(self):
        # pymodbus encodes the writes and decodes the answers; the socket is ours, so that each
        # write comes from an address of its own.
        from pymodbus.factory import ClientDecoder
        from pymodbus.framer.socket_framer import ModbusSocketFramer
        from pymodbus.register_write_message import WriteMultipleRegistersRequest

        host, tries = '127.0.0.2', 9
        with socket.socket() as probe:
            probe.bind((host, 0))
            port = probe.getsockname()[1]
        with DeviceFolder() as root:
            with open(os.path.join(root, 'device.ini'), 'w') as f:
                f.write(f'[ports]\nmodbus_tcp = {port}\n')
            gc = Gc(root)
            try:
                gc.wait_for('GC started')
                # A wrong code word to Codewort (register 5680, ten registers of two
                # characters each), from each of tries addresses: no pause holds one up.
                for n in range(tries):
                    request = WriteMultipleRegistersRequest(5680, [0x6166] * 10, unit=1)
                    request.transaction_id = n + 1
                    source = f'127.0.1.{n + 1}'
                    with socket.create_connection((host, port), timeout=30,
                                                  source_address=(source, 0)) as s:
                        s.sendall(ModbusSocketFramer(ClientDecoder()).buildPacket(request))
                        reply = b''
                        while len(reply) < 8:
                            chunk = s.recv(260)
                            self.assertTrue(chunk, f'no answer to the write from {source}')
                            reply += chunk
                    self.assertIsNotNone(ClientDecoder().decode(reply[7:]), reply.hex())
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
        # However the tries fell into minutes, each is counted in a line by the stop.
        counts = [re.search(r'wrong code word: (\d+) tr.*the last from (\S+)', line)
                  for line in gc.lines]
        counts = [(int(m.group(1)), m.group(2)) for m in counts if m]
        self.assertEqual(sum(n for n, _ in counts), tries, gc.lines)
        self.assertEqual(counts[-1][1], f'127.0.1.{tries}', gc.lines)


class CommandLineTest(unittest.TestCase):
    def test_a_wrong_command_line_or_folder_is_named_before_anything_starts(self):
        with tempfile.TemporaryDirectory(prefix='gc-system-') as tmp:
            a_file = os.path.join(tmp, 'a-file')
            with open(a_file, 'w') as f:
                f.write('kept\n')
            # (arguments, exit code, the first line on standard error, whether the usage follows)
            cases = [
                (['--root'], 2, 'gc: --root: no value after it', True),
                (['--root', ''], 2, "gc: the device folder's name is empty", True),
                (['--ui-script'], 2, 'gc: --ui-script: no value after it', True),
                (['--bogus'], 2, 'gc: unknown argument "--bogus"', True),
                (['--root', a_file], 4, f'gc: device folder "{a_file}": not a folder', False),
                (['--root', os.path.join(a_file, 'device')], 4,
                 f'gc: create device folder "{a_file}/device": Not a directory', False),
            ]
            # Without a runtime folder the GUI library would warn on the console once it starts.
            env = {k: v for k, v in os.environ.items() if k != 'XDG_RUNTIME_DIR'}
            env['QT_QPA_PLATFORM'] = 'offscreen'
            for args, code, message, usage in cases:
                with self.subTest(args=args):
                    done = subprocess.run([os.path.join(BIN, 'gc'), *args], cwd=tmp, env=env,
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          text=True, timeout=60)
                    lines = done.stderr.splitlines()
                    self.assertEqual((done.returncode, done.stdout, lines[:1]),
                                     (code, '', [message]))
                    if usage:
                        self.assertTrue(lines[1].startswith('usage: gc '), lines)
                    else:
                        self.assertEqual(len(lines), 1, lines)
                    self.assertEqual(sorted(os.listdir(tmp)), ['a-file'])


class TakenPortTest(unittest.TestCase):
    def test_each_listener_whose_port_is_taken_names_address_port_and_cause(self):
        with DeviceFolder() as root:
            held = []

            def hold(address, port=0):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.bind((address, port))
                s.listen()
                held.append(s)
                return s.getsockname()[1]

            try:
                # (listener, setting that puts it on LAN-2, its port as the profile moves it)
                rows = [('web', 'InterfaceWebserver=2', 'web'),
                        ('DFUE', 'InterfaceDSfGDfue=2', 'dfue'),
                        ('Modbus TCP', 'InterfaceModbusTcpIp=2', 'modbus_tcp')]
                ports = {key: hold('127.0.0.2') for _, _, key in rows}
                rc_port = hold('127.0.0.2', 4831)
                done = gc_vars(root, *[setting for _, setting, _ in rows],
                               'RemoteControlInterface=2', 'RemoteControlPassword=Geheim-1')
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(root, 'device.ini'), 'w', encoding='ascii') as f:
                    f.write('[device]\ndil_switches = 0xBF\n[ports]\n' +
                            ''.join(f'{key} = {port}\n' for key, port in ports.items()))
                gc = Gc(root)
                try:
                    expected = [(name, ports[key]) for name, _, key in rows]
                    expected.append(('remote display', rc_port))
                    for name, port in expected:
                        with self.subTest(listener=name):
                            line = gc.wait_for(f'127.0.0.2:{port}', 30)
                            self.assertIn('Address already in use', line)
                    self.assertEqual(gc.stop(), 0)
                finally:
                    gc.kill()
            finally:
                for s in held:
                    s.close()


if __name__ == '__main__':
    unittest.main()
