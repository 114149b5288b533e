"""The DHCP server of the controller, served through "lan2" (192.168.20.2/24) to real clients:
udhcpc, and crafted requests of dhcp_probe.py, on hosts in network namespaces of this test's own
(see dhcp_lan.py). Needs root; skipped otherwise."""
import json
import os
import struct
import sys
import tempfile
import unittest

import dhcp_lan
import gcrun
import settings_link

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS = ['InterfaceDhcpServer=2', 'DhcpServerAddressStart=192.168.20.100',
            'DhcpServerAddressCount=10', 'DhcpServerLeaseTime=2880', 'DhcpServerDomain=abc',
            'DhcpServerDNS=192.168.20.53']
DHCP_SERVER_ADDRESS_START = 6000  # its Modbus register
RECORD_SCRIPT = '''#!/bin/sh
[ "$1" = bound ] && echo "ip=$ip subnet=$subnet router=$router dns=$dns domain=$domain \
lease=$lease serverid=$serverid" >> "$DHCP_RECORD"
exit 0
'''


def options(reply):
    """(code, value) of a reply's options in their order, up to the end option."""
    found, at = [], 240
    while at < len(reply):
        code = reply[at]
        if code == 255:
            found.append((255, b''))
            break
        if code == 0:
            at += 1
            continue
        found.append((code, reply[at + 2:at + 2 + reply[at + 1]]))
        at += 2 + reply[at + 1]
    return found


def message_type(reply):
    return dict(options(reply))[53][0]


@unittest.skipUnless(dhcp_lan.can_build(), 'needs root for links and namespaces of its own')
class DhcpServerTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='gc-dhcp-')
        self.folder = gcrun.DeviceFolder()
        self.root = self.folder.__enter__()
        self.lan = dhcp_lan.Lan()
        self.gc = None
        self.script = os.path.join(self.tmp, 'record.sh')
        with open(self.script, 'w') as f:
            f.write(RECORD_SCRIPT)
        os.chmod(self.script, 0o755)

    def tearDown(self):
        if self.gc:
            self.gc.kill()
        self.lan.close()
        self.folder.__exit__(None, None, None)
        for name in os.listdir(self.tmp):
            os.unlink(os.path.join(self.tmp, name))
        os.rmdir(self.tmp)

    def start(self, *settings):
        done = gcrun.gc_vars(self.root, *settings)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.gc = gcrun.Gc(self.root)
        self.gc.wait_for('GC started', 30)

    def dhcpd_lines(self):
        return [line.split('[dhcpd] ', 1)[1] for line in self.gc.lines if '[dhcpd] ' in line]

    def udhcpc(self, host, *extra):
        """What the client's script recorded for its lease, or None without one. The server takes
        about 2.5 s to probe a new address (ARP, then three echoes); udhcpc gives up after its
        third discover and one pause: a pause of 1 s would leave it half a second, too little on a
        busy machine, so the clients keep udhcpc's own pause of 3 s."""
        record = os.path.join(self.tmp, host.name + '.lease')
        if os.path.exists(record):
            os.unlink(record)
        os.environ['DHCP_RECORD'] = record
        host.run('udhcpc', '-i', 'eth0', '-f', '-q', '-n', '-t', '3', '-T', '3', '-s',
                 self.script, *extra, check=False, timeout=60)
        if not os.path.exists(record):
            return None
        with open(record) as f:
            return dict(field.split('=', 1) for field in f.read().split())

    def probe(self, host, requests, wait=15.0):
        """Replies to the requests as (local port, kernel time in ns, bytes), in arrival order."""
        r = host.run(sys.executable, os.path.join(HERE, 'dhcp_probe.py'),
                     dhcp_lan.SERVER_ADDRESS, str(wait), json.dumps(requests), timeout=60)
        replies = []
        for line in r.stdout.splitlines():
            if line.startswith('REPLY '):
                _, port, stamp, data = line.split()
                replies.append((int(port), int(stamp), bytes.fromhex(data)))
        return replies

    def test_udhcpc_clients_get_their_leases(self):
        self.start(*SETTINGS)
        self.gc.wait_for('bind to 192.168.20.2:67 ok', 30)
        first, second = self.lan.host('c1'), self.lan.host('c2')
        self.assertEqual(self.udhcpc(first), {
            'ip': '192.168.20.100', 'subnet': '255.255.255.0', 'router': '192.168.20.254',
            'dns': '192.168.20.53', 'domain': 'abc', 'lease': '172800',
            'serverid': '192.168.20.2'})
        self.assertEqual(self.udhcpc(second)['ip'], '192.168.20.101')
        # Released on exit, the address comes back to the same client.
        self.assertEqual(self.udhcpc(first, '-R')['ip'], '192.168.20.100')
        self.assertEqual(self.udhcpc(first)['ip'], '192.168.20.100')
        # The first acknowledgement is logged at once; those of the same minute come with their
        # count a minute later.
        self.assertIn('DHCPACK 192.168.20.100', self.dhcpd_lines())

    def test_an_address_in_use_is_skipped(self):
        squatter = self.lan.host('sq')
        squatter.run('ip', 'addr', 'add', '192.168.20.100/24', 'dev', 'eth0')
        self.start(*SETTINGS)
        self.gc.wait_for('bind to 192.168.20.2:67 ok', 30)
        client = self.lan.host('c1')
        self.assertEqual(self.udhcpc(client)['ip'], '192.168.20.101')
        self.assertIn('Suppress pingable address 192.168.20.100', self.dhcpd_lines())

    def test_crafted_requests(self):
        self.start(*SETTINGS)
        self.gc.wait_for('bind to 192.168.20.2:67 ok', 30)
        host = self.lan.host('c1')
        host.run('ip', 'addr', 'add', '192.168.20.50/24', 'dev', 'eth0')
        # Unserved requests first: the answer to the last one shows they got none.
        replies = self.probe(host, [
            {'xid': 1, 'cookie': False, 'mac': '020000000001'},
            {'xid': 2, 'type': 1, 'sname': 'elsewhere', 'mac': '020000000002'},
            {'xid': 3, 'type': 1, 'yiaddr': '192.168.20.7', 'mac': '020000000003'},
            {'xid': 4, 'type': 1, 'mac': '020000000004', 'answers': 1},
        ])
        self.assertEqual([struct.unpack("!I", r[2][4:8])[0] for r in replies], [4],
                         self.dhcpd_lines())
        port, _, offer = replies[0]
        self.assertEqual(port, 68)
        self.assertEqual(len(offer), 300)
        self.assertEqual(message_type(offer), 2)
        found = options(offer)
        self.assertEqual([code for code, _ in found], [53, 54, 1, 3, 6, 44, 51, 58, 59, 15, 255])
        values = dict(found)
        self.assertEqual(values[54], bytes([192, 168, 20, 2]))
        self.assertEqual(values[51], bytes.fromhex('0002A300'))
        self.assertEqual(values[58], bytes.fromhex('00015180'))
        self.assertEqual(values[59], bytes.fromhex('00015180'))
        self.assertEqual(values[15], b'abc')
        lines = self.dhcpd_lines()
        self.assertIn('BootP IP 0.0.0.0, Mac 02:00:00:00:00:01', lines)
        self.assertIn('BOOTP ignored', lines)
        self.assertFalse([line for line in lines if 'Mac 02:00:00:00:00:02' in line or
                          'Mac 02:00:00:00:00:03' in line])

        # After a flood of malformed datagrams the server still answers.
        # (The flood overruns the socket's buffer, so the request comes after it, and again.)
        self.probe(host, [{'garbage': 400}])
        flooded = self.probe(host, [{'xid': 12, 'type': 1, 'mac': '02000000000C', 'answers': 1}])
        self.assertIn(2, [message_type(r[2]) for r in flooded if r[2][4:8] == bytes([0, 0, 0, 12])])

        # A request outside the pool is refused.
        nak = self.probe(host, [{'xid': 5, 'type': 3, 'requested': '192.168.20.99',
                                 'mac': '020000000005', 'answers': 1}])
        self.assertEqual(message_type(nak[0][2]), 6)

        # A relay agent gets the answer at its server port, then at the client port.
        relayed = self.probe(host, [{'xid': 6, 'type': 1, 'giaddr': '192.168.20.50',
                                     'mac': '020000000006', 'port': 67, 'answers': 2}])
        self.assertEqual([port for port, _, _ in sorted(relayed, key=lambda r: r[1])], [67, 68])

        # A declined address is not offered again, to the decliner or anybody else.
        offered = self.probe(host, [{'xid': 7, 'type': 1, 'mac': '020000000007', 'answers': 1}])
        declined = socket_text(offered[0][2][16:20])
        self.probe(host, [{'xid': 8, 'type': 4, 'requested': declined, 'mac': '020000000007'},
                          {'xid': 9, 'type': 1, 'mac': '020000000007', 'answers': 1}])
        again = self.probe(host, [{'xid': 10, 'type': 1, 'mac': '020000000007', 'answers': 1},
                                  {'xid': 11, 'type': 1, 'mac': '020000000008', 'answers': 1}])
        for _, _, reply in again:
            self.assertNotEqual(socket_text(reply[16:20]), declined)

    def test_an_all_ones_client_asking_for_an_address_in_use_is_served_once(self):
        # The address it asks for answers echo: it is held for nobody, and the client is offered
        # the first free address instead, once; the server goes on serving others.
        squatter = self.lan.host('sq')
        squatter.run('ip', 'addr', 'add', '192.168.20.105/24', 'dev', 'eth0')
        self.start(*SETTINGS)
        self.gc.wait_for('bind to 192.168.20.2:67 ok', 30)
        host = self.lan.host('c1')
        host.run('ip', 'addr', 'add', '192.168.20.50/24', 'dev', 'eth0')
        replies = self.probe(host, [{'xid': 21, 'type': 1, 'mac': 'ffffffffffff',
                                     'requested': '192.168.20.105', 'answers': 1}])
        self.assertEqual([socket_text(r[2][16:20]) for r in replies], ['192.168.20.100'],
                         self.dhcpd_lines()[-5:])
        self.assertEqual(self.udhcpc(self.lan.host('c2'))['ip'], '192.168.20.101')
        self.assertEqual(self.dhcpd_lines().count('Suppress pingable address 192.168.20.105'), 1)

    def test_a_client_left_outside_a_moved_pool_gets_a_pool_address(self):
        with open(os.path.join(self.root, 'device.ini'), 'w') as f:
            f.write(f'[ports]\nmodbus_tcp = {settings_link.MODBUS_PORT}\n')
        ctl = settings_link.start_board(self, self.root)
        self.start(*SETTINGS, 'InterfaceModbusTcpIp=3')
        self.gc.wait_for('bind to 192.168.20.2:67 ok', 30)
        modbus = settings_link.open_key(self, ctl)
        client = self.lan.host('c1')
        self.assertEqual(self.udhcpc(client)['ip'], '192.168.20.100')
        # The pool moves while the server runs; the client comes back asking for what it had.
        settings_link.write_setting(modbus, DHCP_SERVER_ADDRESS_START, '192.168.20.150')
        lease = self.udhcpc(client, '-r', '192.168.20.100')
        self.assertEqual((lease or {}).get('ip'), '192.168.20.150', self.dhcpd_lines()[-8:])

    def test_off_leaves_port_67_closed(self):
        self.start(*[s for s in SETTINGS if not s.startswith('InterfaceDhcpServer')],
                   'InterfaceDhcpServer=0')
        with open('/proc/net/udp') as f:
            ports = [line.split()[1].split(':')[1] for line in f.readlines()[1:]]
        self.assertNotIn('0043', ports)
        self.assertNotIn('DHCP Server started', self.dhcpd_lines())


def socket_text(raw):
    return '.'.join(str(b) for b in raw)


if __name__ == '__main__':
    unittest.main()
