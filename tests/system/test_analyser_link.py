"""The real controller's analyser link against the analyser simulator: the address comes from the
setting CpIPAddress, the port from the device profile."""
import os
import socket
import unittest

from gcrun import Gc, DeviceFolder, gc_vars, listing, wait_until
from test_cp4900sim import MAP, Sim


def connections(sim):
    words = sim.command('stats').split()
    return int(words[words.index('connections') + 1])


class AnalyserLinkTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim('--map', MAP, '--ftp-port', '0')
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
                wait_until(lambda: connections(self.sim) >= 1, 'a connection of the controller')
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
            self.assertTrue(any('Gc aus' in line for line in gc.lines))
            # The register map the controller loads was installed on the fresh folder.
            self.assertTrue(os.path.isfile(os.path.join(root, 'SDCARD', 'config', 'Varian.csv')))


class AnalyserAddressTest(unittest.TestCase):
    def test_an_address_typed_with_leading_zeros_is_kept_and_dialled_as_decimal(self):
        # Only 127.0.0.10 listens: read as octal, 127.0.0.010 would be 127.0.0.8.
        with DeviceFolder() as root, socket.socket() as analyser:
            analyser.bind(('127.0.0.10', 0))
            analyser.listen()
            with open(os.path.join(root, 'device.ini'), 'w') as f:
                f.write(f'[ports]\nanalyser_modbus = {analyser.getsockname()[1]}\n')
            done = gc_vars(root, 'CpIPAddress=127.0.0.010')
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(listing(root)['CpIPAddress'], '127.0.0.10')
            gc = Gc(root)
            try:
                analyser.settimeout(30)
                peer, _ = analyser.accept()
                peer.close()
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()


if __name__ == '__main__':
    unittest.main()
