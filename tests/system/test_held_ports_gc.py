"""Ports that another program holds when gc starts: each listener on LAN-2 (127.0.0.2) names the
cause once, tries again on its own and serves as soon as its port is free."""
import re
import socket
import unittest

from gcrun import DeviceFolder, Gc, gc_vars, wait_until

LAN2 = '127.0.0.2'
# The web server, the Modbus TCP slave and the DFÜ port, each on LAN-2 at its default port.
PORTS = {'web': 80, 'Modbus TCP': 502, 'DFÜ': 8000}


def port_open(port):
    try:
        with socket.create_connection((LAN2, port), timeout=2):
            return True
    except OSError:
        return False


def failures(lines, port):
    held = re.compile(re.escape(LAN2) + ':' + str(port) + r'\b')
    return [line for line in lines if held.search(line) and 'Address already in use' in line]


class HeldPortsTest(unittest.TestCase):
    def test_ports_held_at_start_are_served_once_free_and_named_once(self):
        with DeviceFolder() as root:
            done = gc_vars(root, 'InterfaceWebserver=2', 'InterfaceModbusTcpIp=2',
                           'InterfaceDSfGDfue=2')
            self.assertEqual(done.returncode, 0, done.stderr)
            holders = []
            for port in PORTS.values():
                holder = socket.socket()
                holder.bind((LAN2, port))
                holder.listen(1)
                holders.append(holder)
            gc = Gc(root)
            try:
                gc.wait_for('GC started', 60)
                for name, port in PORTS.items():
                    wait_until(lambda: failures(gc.lines, port), f'the {name} port named as held',
                               detail=lambda: gc.lines[-20:])
                for holder in holders:
                    holder.close()
                for name, port in PORTS.items():
                    wait_until(lambda: port_open(port), f'the {name} port served once free', 60)
                for name, port in PORTS.items():
                    with self.subTest(name=name):
                        self.assertEqual(len(failures(gc.lines, port)), 1,
                                         failures(gc.lines, port))
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
                for holder in holders:
                    holder.close()


if __name__ == '__main__':
    unittest.main()
