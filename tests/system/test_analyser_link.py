"""The real controller's analyser link against the analyser simulator: the address comes from the
setting CpIPAddress, the port from the device profile."""
import os
import socket
import subprocess
import time
import unittest

from gcrun import Gc, DeviceFolder, gc_vars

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

    def stat(self, name):
        words = self.command('stats').split()
        return int(words[words.index(name) + 1])

    def stop(self):
        self.control.close()
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class AnalyserLinkTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim()
        self.addCleanup(self.sim.stop)

    def test_controller_connects_to_the_configured_analyser_and_lets_go_at_exit(self):
        with DeviceFolder() as root:
            with open(os.path.join(root, 'device.ini'), 'w') as f:
                f.write(f'[ports]\nanalyser_modbus = {self.sim.port}\n')
            done = gc_vars(root, 'CpIPAddress=127.0.0.1')
            self.assertEqual(done.returncode, 0, done.stderr)
            gc = Gc(root)
            try:
                gc.wait_for('GC started')
                self.assertTrue(wait_until(lambda: self.sim.stat('connections') >= 1, 15),
                                'the controller never connected to the simulator')
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
            self.assertTrue(any('Gc aus' in line for line in gc.lines))
            # The register map the controller loads was installed on the fresh folder.
            self.assertTrue(os.path.isfile(os.path.join(root, 'SDCARD', 'config', 'Varian.csv')))


if __name__ == '__main__':
    unittest.main()
