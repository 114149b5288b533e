"""The adapters with the Linux backend: the controller configures veth interfaces "lan1" and
"lan2" in the test's own network namespace (root only), and its services follow LAN-2's address
and link."""
import http.client
import os
import socket
import struct
import subprocess
import unittest

from gcrun import DeviceFolder, Gc, gc_vars, only_loopback, wait_until
from settings_link import MODBUS_PORT, open_key, start_board

WEB_PORT = 8080  # the web server, on LAN-2
DFUE_PORT = 8000  # the remote data transmission server, on LAN-2 too
ETH_STATUS2 = 1469
MAC_ADDRESS1 = 6580
IPV4_ADDRESS2 = 5940
IPV4_SUBNETMASK2 = 5960
IPV4_ENABLE_DHCP2 = 1474


def ip(*args):
    subprocess.run(['/usr/sbin/ip', *args], check=True, capture_output=True, timeout=30)


def addresses(interface):
    out = subprocess.run(['/usr/sbin/ip', '-4', '-o', 'addr', 'show', 'dev', interface],
                         check=True, capture_output=True, text=True, timeout=30).stdout
    return [line.split()[3] for line in out.splitlines()]


def listeners():
    """(address, port) -> socket inode of every listening TCP socket: a restarted server listens
    on a new socket."""
    found = {}
    with open('/proc/net/tcp') as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] != '0A':
                continue
            address, port = fields[1].split(':')
            dotted = socket.inet_ntoa(struct.pack('<I', int(address, 16)))
            found[(dotted, int(port, 16))] = fields[9]
    return found


def ports_at(address):
    """The ports listening at the address."""
    return {port for (at, port) in listeners() if at == address}


def dhcp_clients(interface):
    """The pids of the DHCP clients running for the interface."""
    pids = []
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open(f'/proc/{pid}/cmdline', 'rb') as f:
                argv = f.read().split(b'\0')
        except OSError:
            continue
        if argv and argv[0].endswith(b'udhcpc') and interface.encode() in argv:
            pids.append(int(pid))
    return pids


def web_answers(address):
    try:
        conn = http.client.HTTPConnection(address, WEB_PORT, timeout=5)
        conn.request('GET', '/')
        status = conn.getresponse().status
        conn.close()
        return status == 200
    except OSError:
        return False


@unittest.skipUnless(os.geteuid() == 0 and only_loopback(),
                     'needs root in a network namespace of its own (ctest gives one)')
class LinuxAdapterTest(unittest.TestCase):
    def setUp(self):
        for name in ('lan1', 'lan2'):
            ip('link', 'add', name, 'type', 'veth', 'peer', 'name', f'{name}-peer')
            ip('link', 'set', f'{name}-peer', 'up')
            self.addCleanup(ip, 'link', 'del', name)
        self.dir = DeviceFolder()
        self.root = self.dir.__enter__()
        self.addCleanup(self.dir.__exit__, None, None, None)
        with open(os.path.join(self.root, 'device.ini'), 'w') as f:
            f.write('[net]\nbackend = linux\nlan1_interface = lan1\nlan2_interface = lan2\n'
                    f'[ports]\nmodbus_tcp = {MODBUS_PORT}\nweb = {WEB_PORT}\n')
        done = gc_vars(self.root, 'IPv4Address1=192.168.30.1', 'IPv4Address2=192.168.20.7',
                       'InterfaceWebserver=2', 'InterfaceModbusTcpIp=3')
        self.assertEqual(done.returncode, 0, done.stderr)

    def start_gc(self):
        """The controller with an I/O board whose key switch is turned, so that a Modbus master
        may write settings as a commissioning engineer at the device does."""
        ctl = start_board(self, self.root)
        gc = Gc(self.root)
        self.addCleanup(gc.kill)
        gc.wait_for('GC started')
        return gc, open_key(self, ctl)

    def test_address_mask_and_mac_follow_the_settings(self):
        gc, modbus = self.start_gc()
        self.assertIn('192.168.20.7/24', addresses('lan2'))
        self.assertIn('192.168.30.1/24', addresses('lan1'))
        wait_until(lambda: web_answers('192.168.20.7'), 'the web server answers on LAN-2')
        # /sys shows the interfaces of the namespace it was mounted in: ask ip.
        link = subprocess.run(['/usr/sbin/ip', '-o', 'link', 'show', 'dev', 'lan1'], check=True,
                              capture_output=True, text=True, timeout=30).stdout.split()
        mac = link[link.index('link/ether') + 1].upper().replace(':', '-')
        wait_until(lambda: modbus.read_text(MAC_ADDRESS1) == mac, 'MacAddress1 shows lan1',
                   detail=lambda: modbus.read_text(MAC_ADDRESS1))

        # A new LAN-2 address restarts the web server there; the slave on both keeps running
        # (and this connection with it).
        before = listeners()
        modbus_socket = before[('0.0.0.0', MODBUS_PORT)]
        wait_until(lambda: modbus.written(IPV4_ADDRESS2, '192.168.20.8'),
                   'the front key opened for the write')
        wait_until(lambda: '192.168.20.8/24' in addresses('lan2'), 'the new address on lan2')
        self.assertEqual(addresses('lan2'), ['192.168.20.8/24'])
        wait_until(lambda: web_answers('192.168.20.8'), 'the web server answers at the new address')
        # Both servers on LAN-2 restart there, each in its own time.
        wait_until(lambda: ports_at('192.168.20.8') == {WEB_PORT, DFUE_PORT},
                   'both servers of LAN-2 listen at the new address',
                   detail=lambda: ports_at('192.168.20.8'))
        after = listeners()
        self.assertEqual(after[('0.0.0.0', MODBUS_PORT)], modbus_socket)

        # A new mask is applied, and nothing restarts.
        modbus.write_text(IPV4_SUBNETMASK2, '255.255.0.0')
        wait_until(lambda: addresses('lan2') == ['192.168.20.8/16'], 'the new mask on lan2',
                   detail=lambda: addresses('lan2'))
        self.assertEqual(listeners(), after)
        self.assertEqual(modbus.read(ETH_STATUS2), [5])
        self.assertEqual(gc.stop(), 0)

    def test_dhcp_on_runs_a_client_for_the_interface_and_off_sets_the_address_again(self):
        gc, modbus = self.start_gc()
        self.assertEqual(dhcp_clients('lan2'), [])
        wait_until(lambda: modbus.written(IPV4_ENABLE_DHCP2, 1),
                   'the front key opened for the write')
        wait_until(lambda: len(dhcp_clients('lan2')) == 1, 'a DHCP client for lan2')
        client = dhcp_clients('lan2')[0]
        # No DHCP server answers here: the client keeps asking and the interface has no address.
        wait_until(lambda: addresses('lan2') == [], 'the static address gone',
                   detail=lambda: addresses('lan2'))
        modbus.exchange(struct.pack('>BHH', 6, IPV4_ENABLE_DHCP2, 0))
        wait_until(lambda: addresses('lan2') == ['192.168.20.7/24'], 'the static address back')
        self.assertEqual(dhcp_clients('lan2'), [])
        self.assertFalse(os.path.exists(f'/proc/{client}'))
        self.assertEqual(gc.stop(), 0)

    def test_a_link_that_comes_back_starts_the_stopped_web_server(self):
        # The web server's port on LAN-2 is taken while the controller starts: it stays stopped.
        ip('addr', 'add', '192.168.20.7/24', 'dev', 'lan2')
        squatter = socket.socket()
        squatter.bind(('192.168.20.7', WEB_PORT))
        squatter.listen()
        self.addCleanup(squatter.close)
        gc, modbus = self.start_gc()
        # The first link check finds LAN-2 up and tries the web server again, in vain.
        wait_until(lambda: modbus.read(ETH_STATUS2) == [5], 'LAN-2 seen operational')
        ip('link', 'set', 'lan2', 'down')
        wait_until(lambda: modbus.read(ETH_STATUS2) == [2], 'LAN-2 seen down')
        squatter.close()
        self.assertFalse(web_answers('192.168.20.7'))
        ip('link', 'set', 'lan2', 'up')
        wait_until(lambda: modbus.read(ETH_STATUS2) == [5], 'LAN-2 seen up again')
        wait_until(lambda: web_answers('192.168.20.7'), 'the web server started')
        self.assertEqual(gc.stop(), 0)


if __name__ == '__main__':
    unittest.main()
