"""The web server of the running program from outside, with curl as the client: where it listens,
the protected area, the chromatogram folder and its listings, the user register list, many and
misbehaving clients, and the two index pages as a browser shows them."""
import datetime
import hashlib
import itertools
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import zoneinfo

from gcrun import (DeviceFolder, Gc, gc_vars, keep_clock_offset, read_bytes, wait_until,
                   write_bytes)
from modbus_lines import TcpClient
import settings_link

LAN1 = '127.0.0.1'
LAN2 = '127.0.0.2'
PASSWORD = 'Gähn-42'  # a non-ASCII letter: the digest is taken over Windows-1252
REALM = 'gc-controller.local'
ARCHIVE_PASSWORD = 6680  # its Modbus register
HEAD_200 = (b'HTTP/1.1 200 OK\r\nCache-Control: no-cache, must-revalidate\r\n'
            b'Expires: 01 Jul 1990 00:00:00 GMT\r\n')


# After a wrong password the server refuses the next try from the same address for 2 s (its own
# test shows that); these tests are about what a password opens, so every request comes from an
# address of its own on the loopback network.
_SOURCES = itertools.count()


def next_source():
    n = next(_SOURCES) % (250 * 250)
    return f'127.0.{1 + n // 250}.{1 + n % 250}'


def port_open(host, port=80):
    try:
        with socket.create_connection((host, port), timeout=2):
            return True
    except OSError:
        return False


def user(password=PASSWORD, name='gcuser'):
    """curl's -u value: the password in Windows-1252, as the device takes it."""
    return f'{name}:'.encode() + password.encode('cp1252')


def curl(*args, host=LAN2, path='/', data_file=None):
    """(status, headers text, body bytes) of one curl request; the path is sent as written."""
    with tempfile.NamedTemporaryFile() as head:
        cmd = ['curl', '-s', '--path-as-is', '-D', head.name, '-o', '-', '--max-time', '30',
               '--interface', next_source(), *args]
        if data_file:
            cmd += ['-T', data_file]
        cmd.append(f'http://{host}{path}')
        r = subprocess.run(cmd, capture_output=True, timeout=60)
        headers = read_bytes(head.name).decode('latin-1')
    # With --digest the head of the challenge comes first; the last status line is the answer.
    statuses = re.findall(r'^HTTP/1\.1 (\d+)', headers, re.M)
    return (int(statuses[-1]) if statuses else 0), headers, r.stdout


def raw_request(request, host=LAN2, half_close=False):
    """The bytes of the answer to a request sent as written, read until the server closes."""
    with socket.create_connection((host, 80), timeout=30,
                                  source_address=(next_source(), 0)) as s:
        s.sendall(request)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return b''.join(chunks)
            chunks.append(chunk)


def digest_header(method, uri, nonce, password=PASSWORD):
    ha1 = hashlib.md5(f'gcuser:{REALM}:'.encode() + password.encode('cp1252')).hexdigest()
    ha2 = hashlib.md5(f'{method}:{uri}'.encode()).hexdigest()
    response = hashlib.md5(f'{ha1}:{nonce}:00000001:c0ffee:auth:{ha2}'.encode()).hexdigest()
    return (f'Authorization: Digest username="gcuser", realm="{REALM}", nonce="{nonce}", '
            f'uri="{uri}", qop=auth, nc=00000001, cnonce="c0ffee", response="{response}"\r\n')


class WebServer(unittest.TestCase):
    def setUp(self):
        self._folder = DeviceFolder()
        self.root = self._folder.__enter__()
        self.gc = None
        self.sd = os.path.join(self.root, 'SDCARD')

    def tearDown(self):
        if self.gc:
            self.gc.kill()
        self._folder.__exit__(None, None, None)

    def start(self, interface=2, password=PASSWORD, wait_host=LAN2, settings=(),
              clock_offset_ms=None):
        done = gc_vars(self.root, f'InterfaceWebserver={interface}', f'ArchivePassword={password}',
                       *settings)
        self.assertEqual(done.returncode, 0, done.stderr)
        if clock_offset_ms is not None:
            keep_clock_offset(self.root, clock_offset_ms)
        self.gc = Gc(self.root)
        self.gc.wait_for('GC started', timeout=60)
        if wait_host:
            wait_until(lambda: port_open(wait_host), f'web server on {wait_host}:80')

    def stop(self):
        self.assertEqual(self.gc.stop(), 0)
        self.gc = None

    def test_listens_where_interface_webserver_says(self):
        cases = [  # InterfaceWebserver, open on LAN-1 host address, open on LAN-2 host address
            (0, False, False),
            (2, False, True),
            (3, True, True),
        ]
        for interface, lan1, lan2 in cases:
            with self.subTest(interface=interface):
                self.start(interface, wait_host=LAN2 if lan2 else None)
                self.assertEqual(port_open(LAN1), lan1)
                self.assertEqual(port_open(LAN2), lan2)
                self.stop()

    def test_protected_area_is_closed_without_a_password(self):
        self.start(password='')
        self.assertFalse(os.path.exists(os.path.join(self.sd, 'pwprotected')))
        for path in ['/protected/index.html', '/protected/getevtlog']:
            with self.subTest(path=path):
                self.assertEqual(curl(path=path)[0], 401)
        self.assertEqual(curl(path='/index.html')[0], 200)

    def test_protected_area_needs_the_password_in_every_spelling(self):
        self.start()
        line = read_bytes(os.path.join(self.sd, 'pwprotected')).decode()
        ha1 = hashlib.md5(f'gcuser:{REALM}:'.encode() + PASSWORD.encode('cp1252')).hexdigest()
        self.assertEqual(line, f'gcuser:{REALM}:{ha1}\n')
        self.assertEqual(os.stat(os.path.join(self.sd, 'pwprotected')).st_mode & 0o777, 0o600)
        page = read_bytes(os.path.join(self.sd, 'htdocs', 'protected', 'index.html'))

        for path in ['/protected/index.html', '/PROTECTED/index.html', '/Protected/getevtlog',
                     '/%70rotected/index.html']:
            for creds in [[], ['--digest', '-u', 'gcuser:wrong'],
                          ['--digest', '-u', user(name='x')]]:
                with self.subTest(path=path, creds=creds):
                    self.assertEqual(curl(*creds, path=path)[0], 401)
        status, _, body = curl('--digest', '-u', user(), path='/protected/index.html')
        self.assertEqual((status, body), (200, page))
        for path in ['//protected/index.html', '/chrom/../protected/index.html',
                     '/x/..//protected/./index.html']:
            with self.subTest(path=path):
                status, _, body = curl(path=path)
                self.assertNotEqual(status, 200)
                self.assertNotIn(b'getgcarchive', body)

    def test_a_password_windows_1252_cannot_hold_is_refused(self):
        # Kept, 'ΩΩΩ' would become '???' in the password file, and '???' would open the area.
        done = gc_vars(self.root, 'InterfaceWebserver=2', 'ArchivePassword=ΩΩΩ')
        self.assertNotEqual(done.returncode, 0)
        self.assertIn('ArchivePassword: Zeichen nicht im Zeichensatz des Geräts; allowed: '
                      'characters of Windows-1252', done.stderr)
        self.gc = Gc(self.root)
        self.gc.wait_for('GC started', timeout=60)
        wait_until(lambda: port_open(LAN2), f'web server on {LAN2}:80')
        self.assertFalse(os.path.exists(os.path.join(self.sd, 'pwprotected')))
        for password in [b'???', 'ΩΩΩ'.encode(), b'']:
            with self.subTest(password=password):
                status = curl('--digest', '-u', b'gcuser:' + password,
                              path='/protected/getlocaltime')[0]
                self.assertEqual(status, 401)

    def test_a_password_change_closes_the_area_to_the_old_password(self):
        # The password file cannot be written anew (immutable here, as on a full card): after the
        # change the old password opens nothing, and the new one opens the area once written.
        with open(os.path.join(self.root, 'device.ini'), 'w') as f:
            f.write(f'[ports]\nmodbus_tcp = {settings_link.MODBUS_PORT}\n')
        ctl = settings_link.start_board(self, self.root)
        self.start(password='old-pw', settings=('InterfaceModbusTcpIp=3',))
        modbus = settings_link.open_key(self, ctl)
        page = '/protected/index.html'

        def status(password):
            return curl('--digest', '-u', f'gcuser:{password}', path=page)[0]

        self.assertEqual(status('old-pw'), 200)
        file = os.path.join(self.sd, 'pwprotected')
        made = subprocess.run(['chattr', '+i', file], capture_output=True, text=True, timeout=30)
        if made.returncode != 0:
            # Setting the flag needs root in the first user namespace and a file system that has it.
            self.skipTest(f'the password file cannot be made immutable here: {made.stderr.strip()}')
        try:
            settings_link.write_setting(modbus, ARCHIVE_PASSWORD, 'new-pw')
            self.gc.wait_for('[Webserver] password file:', 30)
            self.assertEqual((status('old-pw'), status('new-pw')), (401, 401))
        finally:
            subprocess.run(['chattr', '-i', file], check=True, timeout=30)
        settings_link.write_setting(modbus, ARCHIVE_PASSWORD, 'newer-pw')
        wait_until(lambda: status('newer-pw') == 200, 'the new password opens the area')
        self.assertEqual((status('old-pw'), status('new-pw')), (401, 401))

    def test_a_digest_answer_opens_only_the_target_it_names(self):
        self.start()
        _, headers, _ = curl(path='/protected/')
        nonce = re.search(r'nonce="([^"]+)"', headers).group(1)
        captured = digest_header('GET', '/protected/index.html', nonce)
        for target, expected in [('/protected/index.html', b'200'),
                                 ('/protected/getparlog?typ=bin', b'401'),
                                 ('/protected/getevtlog', b'401')]:
            with self.subTest(target=target):
                answer = raw_request(f'GET {target} HTTP/1.1\r\nHost: gc\r\n{captured}\r\n'
                                     .encode())
                self.assertEqual(answer.split(b'\r\n', 1)[0].split(b' ')[1], expected)
        # curl names the target as it sends it, query and all: it is let in.
        status, _, _ = curl('--digest', '-u', user(), path='/protected/getparlog?typ=bin')
        self.assertNotEqual(status, 401)

    def make_chrom_fixture(self):
        chrom = os.path.join(self.sd, 'Data', 'Chrom')
        files = {
            '20261214': ['a.dat', 'a.pks', 'x.DAT', 'notes.txt', 'x.cgi'],
            '20261215': ['b.dat'],
            '20261216-old': ['e.dat'],  # a day folder by its first eight digits
            '2026121': ['c.dat'],       # seven digits: no day folder
            '202612150': ['d.dat'],     # nine digits: no day folder
        }
        for folder, names in files.items():
            os.makedirs(os.path.join(chrom, folder), exist_ok=True)
            for name in names:
                write_bytes(os.path.join(chrom, folder, name), name.encode() * 3)
        # A script placed in a day folder must come back as its bytes, never run.
        script = os.path.join(chrom, '20261214', 'x.cgi')
        write_bytes(script, b'#!/bin/sh\necho "Content-Type: text/plain"\necho\necho ran\n')
        os.chmod(script, 0o755)
        with open(os.path.join(chrom, '20261215', 'big.dat'), 'wb') as f:
            f.truncate(5 * 1024 ** 3)  # sparse
        write_bytes(os.path.join(chrom, 'top.dat'), b'not in a day folder')
        return chrom

    def test_chromatogram_folder_and_its_listings(self):
        chrom = self.make_chrom_fixture()
        self.start()

        status, headers, body = curl(path='/chrom/20261214/x.cgi')
        self.assertEqual((status, body), (200, read_bytes(os.path.join(chrom, '20261214', 'x.cgi'))))
        status, headers, _ = curl(path='/chrom/20261214/a.dat')
        self.assertEqual(status, 200)
        self.assertIn('Content-Type: octet/stream\r\n', headers)

        answer = raw_request(b'GET /getchromdates HTTP/1.1\r\nHost: x\r\n\r\n')
        head = HEAD_200 + b'Content-Type: text/plain; charset=UTF-8\r\nContent-Length: 41\r\n\r\n'
        self.assertTrue(answer.startswith(head), answer[:200])
        lines = answer[len(head):].decode().split('\r\n')
        self.assertEqual(lines[0], 'Directory')
        self.assertEqual(set(lines[1:-1]), {'20261214', '20261215', '20261216'})
        self.assertEqual(lines[-1], '')

        def listing(path):
            status, _, body = curl(path=path)
            self.assertEqual(status, 200)
            lines = body.decode().split('\r\n')
            self.assertEqual((lines[0], lines[-1]), ('File;Dir;Size', ''))
            return set(lines[1:-1])

        day14 = {'a.dat;20261214;15', 'a.pks;20261214;15'}
        day15 = {'b.dat;20261215;15', f'big.dat;20261215;{5 * 1024 ** 3}'}
        self.assertEqual(listing('/getchromfiles?date=20261214'), day14)
        self.assertEqual(listing('/getchromfiles?date=20261215'), day15)
        self.assertEqual(listing('/getchromfiles?date=20990101'), set())
        # Every day folder under its own name: each line names a file that "/chrom" serves.
        self.assertEqual(listing('/getchromdir'), day14 | day15 | {'e.dat;20261216-old;15'})
        self.assertEqual(curl(path='/chrom/20261216-old/e.dat')[2], b'e.dat' * 3)
        badrequest = read_bytes(os.path.join(self.sd, 'htdocs', 'badrequest.html'))
        for query in ['?date=..', '?date=.', '?date=', '', '?date=a%2Fb', '?date=a..b']:
            with self.subTest(query=query):
                answer = raw_request(f'GET /getchromfiles{query} HTTP/1.1\r\n\r\n'.encode())
                self.assertEqual(answer, b'HTTP/1.1 400 Bad Request\r\ncontent-Type: text/html'
                                 b'\r\nContent-Length: %d\r\n\r\n' % len(badrequest) + badrequest)
        status, _, body = curl(path='/getlatestchrom')
        self.assertEqual((status, body), (200, b''))

    def test_user_register_list_transfer(self):
        self.start(settings=['ModbusTcpUserList=1', 'GCMode=2'])
        modbus = TcpClient(LAN2)
        self.addCleanup(modbus.close)
        target = os.path.join(self.sd, 'config', 'usrmbl.csv')
        old = b'old list\r\n'
        write_bytes(target, old)
        new = os.path.join(self.root, 'new.csv')
        # 125 lines of 20 bytes: GCMode at the registers 60000 .. 60124.
        write_bytes(new, b''.join(b'%d ; GCMode ; M\r\n' % (60000 + i) for i in range(125)))
        self.assertEqual(len(read_bytes(new)), 2500)
        self.assertNotEqual(modbus.read_registers(1, 60124, 1), [2])
        creds = ['--digest', '-u', user()]

        self.assertEqual(curl(path='/Usrmbl.csv')[0], 404)
        for given in [[], ['--digest', '-u', 'gcuser:wrong']]:
            with self.subTest(creds=given):
                self.assertEqual(curl(*given, path='/usrmbl.csv', data_file=new)[0], 401)
                self.assertEqual(curl(*given, '-X', 'DELETE', path='/usrmbl.csv')[0], 401)
                self.assertEqual(read_bytes(target), old)
        status, headers, body = curl(path='/usrmbl.csv')
        self.assertEqual((status, body), (200, old))
        self.assertIn('Content-Disposition: attachment; filename=usrmbl.csv\r\n', headers)

        self.assertEqual(curl(*creds, path='/usrmbl.csv', data_file=new)[0], 200)
        self.assertEqual(curl(path='/usrmbl.csv')[2], read_bytes(new))
        self.assertEqual(modbus.read_registers(1, 60124, 1), [2])  # the list was reloaded

        # Too large: 413 before the body is sent; cut off by a client that goes away: 500. The
        # list stays.
        big = os.path.join(self.root, 'big.csv')
        write_bytes(big, b'x' * (1024 * 1024 + 1))
        self.assertEqual(curl(*creds, path='/usrmbl.csv', data_file=big)[0], 413)
        self.assertEqual(read_bytes(target), read_bytes(new))
        challenge = raw_request(b'PUT /usrmbl.csv HTTP/1.1\r\nContent-Length: 0\r\n\r\n')
        nonce = re.search(rb'nonce="([^"]+)"', challenge).group(1).decode()
        answer = raw_request(b'PUT /usrmbl.csv HTTP/1.1\r\n' +
                             digest_header('PUT', '/usrmbl.csv', nonce).encode() +
                             b'Content-Length: 2500\r\n\r\n' + b'y' * 1000, half_close=True)
        self.assertTrue(answer.startswith(b'HTTP/1.1 500 Internal Server Error\r\n'), answer)
        self.assertEqual(read_bytes(target), read_bytes(new))

        answer = raw_request(b'DELETE /usrmbl.csv HTTP/1.1\r\n' +
                             digest_header('DELETE', '/usrmbl.csv', nonce).encode() + b'\r\n')
        self.assertEqual(answer, b'HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n')
        self.assertFalse(os.path.exists(target))
        self.assertNotEqual(modbus.read_registers(1, 60000, 1), [2])
        self.assertEqual(raw_request(b'GET /usrmbl.csv HTTP/1.1\r\n\r\n'),
                         b'HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n')
        status, _, body = curl('-X', 'POST', path='/usrmbl.csv')
        self.assertEqual((status, body),
                         (400, read_bytes(os.path.join(self.sd, 'htdocs', 'badrequest.html'))))

    def test_many_slow_and_vanishing_clients_leave_it_answering(self):
        self.start()
        index = read_bytes(os.path.join(self.sd, 'WWW', 'index.html'))
        # Clients that send half a request and wait, and clients that go away mid-request.
        slow = []
        for _ in range(4):
            s = socket.create_connection((LAN2, 80), timeout=30)
            s.sendall(b'GET /index.html HTTP/1.1\r\nHo')
            slow.append(s)
        for _ in range(10):
            with socket.create_connection((LAN2, 80), timeout=30) as s:
                s.sendall(b'GET /getchromdir HTTP/1.1\r\nHost:')
        results = []

        def fetch():
            results.append(curl(path='/index.html')[::2])

        threads = [threading.Thread(target=fetch) for _ in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(results, [(200, index)] * 10)
        for s in slow:
            s.close()
        self.assertEqual(curl(path='/index.html')[::2], (200, index))

    def test_archive_forms_start_around_the_devices_date(self):
        # The device's clock runs days ahead of the host's and stands at half past midnight or
        # later in its zone (W. Europe), while its UTC date is still the day before: the default
        # range is the seven days before the device's own date up to the end of the day after,
        # neither the host's date nor the device's UTC date.
        now = time.time()
        device_utc = (int(now) // 86400 + 3) * 86400 + 23 * 3600 + 30 * 60
        offset_s = device_utc - now
        self.start(password='pw42', clock_offset_ms=int(offset_s * 1000))
        with tempfile.TemporaryDirectory() as profile:
            r = subprocess.run(
                ['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', f'--user-data-dir={profile}', '--virtual-time-budget=10000',
                 '--dump-dom', f'http://gcuser:pw42@{LAN2}/protected/index.html'],
                capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        fields = dict(re.findall(r'<input id="(\w-(?:von|bis))"[^>]*?value="([^"]*)"', r.stdout))
        self.assertEqual(sorted(fields), sorted(f'{form}-{end}' for form in 'acepd'
                                                for end in ('von', 'bis')))

        # The device's date when gc started; the page is loaded well before the next midnight.
        berlin = zoneinfo.ZoneInfo('Europe/Berlin')
        day = datetime.datetime.fromtimestamp(device_utc, berlin).date()

        def text(day):
            return day.strftime('%d.%m.%Y')
        expected = (f'{text(day - datetime.timedelta(days=7))} 00:00:00',
                    f'{text(day + datetime.timedelta(days=1))} 23:59:59')
        for form in 'acepd':
            with self.subTest(form=form):
                self.assertEqual((fields[f'{form}-von'], fields[f'{form}-bis']), expected)

    def test_browser_renders_both_index_pages(self):
        # A browser sends the password of a URL in UTF-8: an ASCII one is the same in both.
        self.start(password='pw42')
        shots = os.environ.get('GC_WEB_SHOTS') or os.path.join(self.root, 'shots')
        os.makedirs(shots, exist_ok=True)
        for name, url in [('index', f'http://{LAN2}/'),
                          ('protected', f'http://gcuser:pw42@{LAN2}/protected/index.html')]:
            with self.subTest(page=name), tempfile.TemporaryDirectory() as profile:
                png = os.path.join(shots, f'{name}.png')
                r = subprocess.run(
                    ['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update',
                     '--disable-sync', f'--user-data-dir={profile}', '--window-size=900,1400',
                     f'--screenshot={png}', url],
                    capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr[-2000:])
                data = read_bytes(png)
                self.assertTrue(data.startswith(b'\x89PNG'))
                # A page with its forms, not a blank or an error page, is several kilobytes.
                self.assertGreater(len(data), 20000)


if __name__ == '__main__':
    unittest.main()
