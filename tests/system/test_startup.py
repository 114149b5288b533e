import json
import os
import signal
import unittest

from gcrun import Gc, DeviceFolder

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


if __name__ == '__main__':
    unittest.main()
