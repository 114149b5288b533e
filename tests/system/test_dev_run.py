"""./dev run as a new user meets it: it builds only the programs, says when the controller is up,
serves a real calorific value over Modbus TCP after the first normal run, and a second ./dev run
on the same folder ends at once without touching the first one's files or processes."""
import os
import re
import signal
import subprocess
import unittest

from gcrun import BIN, DeviceFolder, Proc, wait_until
from modbus_lines import mbpoll_float

SOURCE = os.environ.get('GC_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
# The Modbus TCP slave listens on LAN-2 of the device (127.0.0.2 here); Ho_ALL is variable 7000.
LAN2 = '127.0.0.2'
HO_ALL = 7000


def dev_env():
    return {**os.environ, 'GC_BUILD_DIR': os.path.dirname(os.path.abspath(BIN)), 'GC_JOBS': '2',
            'QT_QPA_PLATFORM': 'offscreen'}


class DevRun(Proc):
    """One ./dev run in a session of its own, so every process it starts can be found."""

    def __init__(self, root, *args):
        self.proc = subprocess.Popen([os.path.join(SOURCE, 'dev'), 'run', '--root', root, *args],
                                     cwd=SOURCE, env=dev_env(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True)
        self._collect(self.proc.stdout)

    def wait_containing(self, text, timeout):
        return self._wait(lambda lines: next((l for l in lines if text in l), None), timeout,
                          f'no line with {text!r}')

    def processes(self):
        """The pids of the session's processes still alive."""
        out = subprocess.run(['pgrep', '-s', str(self.proc.pid)], capture_output=True, text=True)
        return set(int(p) for p in out.stdout.split())


def snapshot(root):
    """What a second ./dev run must leave as it is."""
    analyser = os.path.join(root, 'run', 'analyser')
    texts = {}
    for name in ('device.ini', 'run/analyser/ports'):
        with open(os.path.join(root, name)) as f:
            texts[name] = f.read()
    return {'control.sock': os.stat(os.path.join(analyser, 'control.sock')).st_ino, **texts}


class DevRunTest(unittest.TestCase):
    def test_a_second_run_leaves_the_first_alone_and_results_reach_modbus(self):
        with DeviceFolder() as tmp:
            root = os.path.join(tmp, 'device')
            first = DevRun(root, '--fresh', '--analyser-run-seconds', '4')
            try:
                first.wait_containing('dev: controller running; Ctrl-C stops everything', 300)
                building = next(l for l in first.lines if l.startswith('dev: building'))
                self.assertIn('gc gc-vars ioboard-sim gc-demo', building)
                self.assertFalse([l for l in first.lines if re.search(r'Linking .*tests/', l)])
                before = snapshot(root)
                events = os.path.getsize(os.path.join(root, 'run', 'analyser', 'events.log'))
                running = first.processes()

                for args in ((), ('--fresh',)):
                    with self.subTest(args=args):
                        second = DevRun(root, *args)
                        self.assertNotEqual(second.proc.wait(60), 0)
                        second._reader.join(10)
                        second.proc.stdout.close()
                        self.assertTrue(any('nothing was changed' in l for l in second.lines),
                                        second.lines)
                        self.assertEqual(second.processes(), set())
                        self.assertEqual(snapshot(root), before)
                        self.assertGreaterEqual(
                            os.path.getsize(os.path.join(root, 'run', 'analyser', 'events.log')),
                            events)
                        self.assertTrue(running <= first.processes())

                # The README's way to a result: after the first normal run (the basic calibration
                # comes first) the calorific value is served over Modbus TCP.
                # One poll a second: a run takes seconds.
                ho = wait_until(lambda: mbpoll_float('-m', 'tcp', '-a', '1', LAN2, register=HO_ALL),
                                'a calorific value over Modbus TCP', timeout=240, every=1,
                                detail=lambda: first.lines[-10:])
                self.assertGreater(ho, 30.0)
                self.assertLess(ho, 50.0)
            finally:
                if first.proc.poll() is None:
                    os.killpg(first.proc.pid, signal.SIGINT)
                code = first.proc.wait(60)
                first._reader.join(10)
                first.proc.stdout.close()
            self.assertEqual(code, 0)
            self.assertEqual(first.processes(), set())


if __name__ == '__main__':
    unittest.main()
