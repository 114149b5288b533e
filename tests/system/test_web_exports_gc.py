"""The archive and log exports of the running program from outside, with curl as the client, on
LAN-2's host address inside the test's own network namespace: byte-exact answers equal to the
golden files of the unit tests, refused requests, raw downloads equal to the files, the columns
of the CSV answers as Python's csv module reads them, and one HTML export of each kind as a
browser shows it.

The device folder is the export fixture of the unit tests (written there by the program's own
writers into the archives and logs); gc-vars points its analyser at loopback, sets English, UTC
and the web server on LAN-2."""
import csv
import io
import os
import re
import subprocess
import tempfile
import unittest

from gcrun import BIN, DeviceFolder, Gc, gc_vars, read_bytes, wait_until

LAN2 = '127.0.0.2'
PASSWORD = 'pw42'
SOURCE = os.environ.get('GC_SOURCE_DIR',
                        os.path.join(os.path.dirname(__file__), '..', '..'))
GOLDEN = os.path.join(SOURCE, 'tests', 'net', 'web', 'exports')
FIXTURE_WRITER = os.path.join(BIN, '..', 'tests', 'test_net')
HEAD_200 = (b'HTTP/1.1 200 OK\r\nCache-Control: no-cache, must-revalidate\r\n'
            b'Expires: 01 Jul 1990 00:00:00 GMT\r\n')
DAY = 'von=15.12.2025+00:00:00&bis=15.12.2025+23:59:59'
GC_RANGE = 'archivetyp=jede&stream=s1&dec=p&von=15.12.2025+10:00:00&bis=15.12.2025+12:00:00'


def end_line(head, body):
    """The line of a head that says where its body ends: the body's length, or chunked where the
    head says so (curl then has taken the chunks up to the last, or failed)."""
    if b'\r\nTransfer-Encoding: chunked\r\n' in head:
        return b'Transfer-Encoding: chunked\r\n\r\n'
    return b'Content-Length: %d\r\n\r\n' % len(body)


def curl(path, auth=True):
    """(head bytes, body bytes) of one request to the protected area with the password."""
    with tempfile.NamedTemporaryFile() as head:
        cmd = ['curl', '-s', '-D', head.name, '-o', '-', '--max-time', '60']
        if auth:
            cmd += ['--digest', '-u', f'gcuser:{PASSWORD}']
        cmd.append(f'http://{LAN2}{path}')
        r = subprocess.run(cmd, capture_output=True, timeout=120)
        heads = read_bytes(head.name)
    # curl fails an answer that ends before its head says it does.
    assert r.returncode == 0, (path, r.returncode)
    # With --digest the challenge's head comes first; the last head is the answer's.
    return heads[heads.rfind(b'HTTP/1.1 '):], r.stdout


def screenshot(url, png):
    """A headless browser's view of url as the PNG file png; asserts that it is one."""
    with tempfile.TemporaryDirectory() as profile:
        r = subprocess.run(
            ['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync',
             f'--user-data-dir={profile}', '--window-size=1400,900', f'--screenshot={png}', url],
            capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    data = read_bytes(png)
    # A table of text, not a blank page or an error page, is several kilobytes.
    assert data.startswith(b'\x89PNG') and len(data) > 20000, len(data)


class ServedFolder(unittest.TestCase):
    """The program started once for the class on a fresh folder that fill(root) prepares, in
    English, UTC, with the web server on LAN-2 and the password set."""

    @classmethod
    def fill(cls, root):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls._folder = DeviceFolder(fresh=True)
        cls.root = cls._folder.__enter__()
        cls.gc = None
        try:
            cls.fill(cls.root)
            done = gc_vars(cls.root, 'CpIPAddress=127.0.0.1', 'Language=1', 'TimeZone=38',
                           'InterfaceWebserver=2', f'ArchivePassword={PASSWORD}')
            assert done.returncode == 0, done.stderr
            cls.gc = Gc(cls.root)
            cls.gc.wait_for('GC started', timeout=60)
            wait_until(lambda: curl('/index.html', auth=False)[0].startswith(b'HTTP/1.1 200'),
                       f'web server on {LAN2}:80')
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.gc:
            cls.gc.kill()
        cls._folder.__exit__(None, None, None)

    def shots(self):
        shots = os.environ.get('GC_WEB_SHOTS') or os.path.join(self.root, 'shots')
        os.makedirs(shots, exist_ok=True)
        return shots


class WebExports(ServedFolder):
    @classmethod
    def fill(cls, root):
        if not os.path.exists(FIXTURE_WRITER):
            raise unittest.SkipTest(f'{FIXTURE_WRITER} is not built')
        r = subprocess.run([FIXTURE_WRITER, '--gtest_filter=WebExportsTest.LongRowsAreNotCut'],
                           env=dict(os.environ, GC_EXPORT_FIXTURE=root),
                           capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
        # The card's folder as the writers spelled it (device paths ignore letter case).
        cls.sd = os.path.join(root, next(n for n in os.listdir(root) if n.lower() == 'sdcard'))

    def test_answers_equal_the_golden_files(self):
        cases = [  # path, golden file, content type line
            (f'/protected/getgcarchive?{GC_RANGE}', 'gc_s1.html', 'text/html; charset=UTF-8'),
            (f'/protected/getgcarchive?{GC_RANGE}&typ=show+csv', 'gc_s1.csv',
             'text/plain; charset=UTF-8'),
            ('/protected/getgcarchive?ARCHIVETYP=JEDE&Stream=S1&von=15.12.2025+10:00:00'
             '&bis=15.12.2025+12:00:00&typ=download+csv&dec=k&csv=t', 'gc_s1_tab_comma.csv',
             'application/octet-stream\r\nContent-Disposition: attachment; '
             'filename=gcarchive.csv'),
            (f'/protected/getgcarchive?{GC_RANGE}&typ=show+csv&dec=k&csv=k', 'gc_s1_csv_k.csv',
             'text/plain; charset=UTF-8'),
            ('/protected/getgcarchive?archivetyp=STD&stream=S1&dec=k&von=15.12.2025+10:00:00'
             '&bis=15.12.2025+12:00:00', 'gc_hour_s1_dec_k.html', 'text/html; charset=UTF-8'),
            ('/protected/getgcarchive?archivetyp=jede&stream=s1&dec=p&von=16.12.2025+00:00:00'
             '&bis=17.12.2025+00:00:00', 'gc_no_data.html', 'text/html; charset=UTF-8'),
            (f'/protected/getcalarchive?{DAY}', 'cal.html', 'text/html; charset=UTF-8'),
            (f'/protected/getcalarchive?{DAY}&typ=show+csv&dec=k', 'cal_dec_k.csv',
             'text/plain; charset=UTF-8'),
            (f'/protected/getevtlog?{DAY}', 'evt.html', 'text/html; charset=UTF-8'),
            (f'/protected/getevtlog?{DAY}&typ=download+csv', 'evt.csv',
             'application/octet-stream\r\nContent-Disposition: attachment; filename=evtlog.csv'),
            (f'/protected/getparlog?{DAY}', 'par.html', 'text/html; charset=UTF-8'),
            (f'/protected/getparlog?{DAY}&typ=download+csv&dec=k', 'par_dec_k.csv',
             'application/octet-stream\r\nContent-Disposition: attachment; '
             'filename=parlogv.csv'),
        ]
        for path, golden, content in cases:
            with self.subTest(golden=golden):
                head, body = curl(path)
                self.assertEqual(head, HEAD_200 + f'Content-Type: {content}\r\n'.encode() +
                                 end_line(head, body))
                self.assertEqual(body, read_bytes(os.path.join(GOLDEN, golden)))

    def test_invalid_requests_are_refused(self):
        badrequest = read_bytes(os.path.join(self.sd, 'htdocs', 'badrequest.html'))
        for path in [
                '/protected/getgcarchive?archivetyp=tag&stream=alle&dec=p&' + DAY,
                '/protected/getgcarchive?archivetyp=jede&stream=s1&dec=p'
                '&von=15.12.2025+12:00:01&bis=15.12.2025+12:00:00',
                '/protected/getgcarchive?archivetyp=jede&stream=s1&dec=p'
                '&von=15.12.2025+10:00:00x&bis=15.12.2025+12:00:00',
                '/protected/getgcarchive?archivetyp=jede&stream=s1&dec=&' + DAY,
                '/protected/getcalarchive?bis=15.12.2025+12:00:00',
                '/protected/getevtlog?von=15.12.2025+12:00:00',
                '/protected/getparlog?typ=show+csv']:
            with self.subTest(path=path):
                head, body = curl(path)
                self.assertEqual(head, b'HTTP/1.1 400 Bad Request\r\ncontent-Type: text/html\r\n'
                                       b'Content-Length: %d\r\n\r\n' % len(badrequest))
                self.assertEqual(body, badrequest)

    def test_raw_downloads_are_the_files(self):
        cases = [
            ('/protected/getgcarchive?archivetyp=jede&stream=s1&dec=p&typ=bin', 'gcarch',
             'all_s1.dat'),
            ('/protected/getcalarchive?typ=bin', 'gcarch', 'cal_ext.dat'),
            ('/protected/getevtlog?typ=bin', 'gclogs', 'evtlog.dat'),
            ('/protected/getparlog?typ=bin', 'gclogs', 'parlog.dat'),
        ]
        for path, folder, name in cases:
            with self.subTest(file=name):
                head, body = curl(path)
                self.assertIn(f'Content-Disposition: attachment; filename={name}\r\n'.encode(),
                              head)
                self.assertIn(f'Content-Length: {len(body)}\r\n'.encode(), head)
                # The program may log an event between download and reading: then again.
                wait_until(lambda: curl(path)[1] == read_bytes(os.path.join(self.sd, folder, name)),
                           f'{name} downloaded as it stands')

    def test_csv_columns_as_the_csv_module_reads_them(self):
        cases = [  # path, delimiter, columns of every row
            (f'/protected/getgcarchive?{GC_RANGE}&typ=show+csv', ';', 52),
            (f'/protected/getgcarchive?{GC_RANGE}&typ=show+csv&dec=k&csv=t', '\t', 52),
            (f'/protected/getcalarchive?{DAY}&typ=show+csv&csv=k', ',', 172),
            (f'/protected/getevtlog?{DAY}&typ=show+csv', ';', 2),
            (f'/protected/getparlog?{DAY}&typ=show+csv', ';', 4),
        ]
        for path, delimiter, columns in cases:
            with self.subTest(path=path):
                text = curl(path)[1].decode('utf-8')
                rows = list(csv.reader(io.StringIO(text, newline=''), delimiter=delimiter))
                self.assertGreater(len(rows), 2)
                self.assertEqual({len(row) for row in rows}, {columns})
        # The event log: 250 rows after the head, in order, the separator inside a text replaced.
        rows = list(csv.reader(io.StringIO(curl(f'/protected/getevtlog?{DAY}&typ=show+csv')[1]
                                           .decode(), newline=''), delimiter=';'))
        self.assertEqual(len(rows), 1 + 250)
        self.assertEqual(rows[100][1], '<a & b_ c>')
        self.assertEqual([r[1] for r in rows[1:4]], ['Event 1', 'Event 2', 'Event 3'])

    def test_browser_renders_one_export_of_each_kind(self):
        base = f'http://gcuser:{PASSWORD}@{LAN2}/protected'
        for name, path in [('gcarchive', f'getgcarchive?{GC_RANGE}'),
                           ('calarchive', f'getcalarchive?{DAY}'),
                           ('evtlog', f'getevtlog?{DAY}'), ('parlog', f'getparlog?{DAY}')]:
            with self.subTest(page=name):
                screenshot(f'{base}/{path}', os.path.join(self.shots(), f'export-{name}.png'))


class DsfgExportOfTheDemo(ServedFolder):
    """The DSfG export of the running program on a folder that gc-demo filled (48 records of every
    type letter and status in AG1, AG3, AG7 and AG23 of each stream, 5000 in AG15 of Stream-1)."""
    # The demo's records, not the ones the running program adds for its own start.
    ALL = 'von=1.1.2020+00:00:00&bis=15.12.2025+23:59:59'

    @classmethod
    def fill(cls, root):
        r = subprocess.run([os.path.join(BIN, 'gc-demo'), '--root', root, '--end',
                            '15.12.2025 12:00:00', '--records', '10'],
                           capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stderr[-2000:]

    def rows(self, query):
        head, body = curl(f'/protected/getdsfgarchive?{query}&typ=show+csv')
        self.assertTrue(head.startswith(HEAD_200), head)
        return list(csv.reader(io.StringIO(body.decode('utf-8'), newline=''), delimiter=';'))

    def test_csv_columns_of_every_demo_group(self):
        for stream in range(1, 5):
            for group in (1, 3, 7, 23):
                with self.subTest(stream=stream, group=group):
                    rows = self.rows(f'stream=S{stream}&ag=AG{group}&{self.ALL}')
                    used = (len(rows[0]) - 2) // 2
                    self.assertEqual(len(rows[0]), 2 + 2 * used)
                    self.assertGreater(used, 0)
                    self.assertEqual(len(rows), 1 + 48)
                    self.assertEqual({len(row) for row in rows[1:]}, {2 + 2 * 22})
                    # Every status of the records is a number; the ordinals run on by one.
                    self.assertTrue(all(row[i].isdigit() for row in rows[1:]
                                        for i in range(3, 46, 2)))
                    ordinals = [int(row[1]) for row in rows[1:]]
                    self.assertEqual(ordinals, list(range(ordinals[0], ordinals[0] + 48)))
        # The event number's channel of AG23 holds quoted texts (the csv module drops the quotes).
        body = curl(f'/protected/getdsfgarchive?stream=S1&ag=AG23&{self.ALL}&typ=show+csv')[1]
        lines = body.decode().split('\r\n')[1:-1]
        self.assertEqual(len(lines), 48)
        self.assertTrue(all(re.fullmatch(r'"[+-].+"', line.split(';')[2]) for line in lines))

    def test_html_and_large_group_and_refusals(self):
        head, body = curl(f'/protected/getdsfgarchive?stream=S1&ag=AG23&{self.ALL}')
        self.assertEqual(head, HEAD_200 + b'Content-Type: text/html; charset=UTF-8\r\n' +
                         end_line(head, body))
        text = body.decode('utf-8')
        self.assertIn('<h2>AG 23: ', text)
        self.assertIn('\r\nStream: 1</h2>\r\n<h2>Data beetween ', text)
        for colour in ('696969', '0000ff', '00ff00', '007fff', 'ffff00'):
            self.assertIn(f'<td nowrap  style="color:#{colour}">', text)
        self.assertIn('<td nowrap >&quot;', text)
        self.assertTrue(text.endswith('</table>\r\n</body></html>\r\n'))

        # All 5000 records of AG15, in one answer.
        rows = self.rows(f'stream=S1&ag=AG15&{self.ALL}')
        self.assertEqual(len(rows), 1 + 5000)
        self.assertEqual({len(row) for row in rows[1:]}, {46})

        # Without records: the group line, the stream line and the no-data line.
        _, body = curl('/protected/getdsfgarchive?stream=S2&ag=AG15&typ=show+csv&' + self.ALL)
        lines = body.decode().split('\r\n')
        self.assertEqual(len(lines), 4)
        self.assertTrue(lines[0].startswith('AG 15: '))
        self.assertEqual(lines[1], 'Stream: S2')
        self.assertTrue(lines[2].startswith('No data between '))

        for query in ('stream=s1&ag=AG23', 'stream=S5&ag=AG23', 'stream=S1&ag=AG0',
                      'stream=S1&ag=AG26'):
            with self.subTest(query=query):
                head, _ = curl(f'/protected/getdsfgarchive?{query}&{self.ALL}')
                self.assertTrue(head.startswith(b'HTTP/1.1 400 Bad Request\r\n'), head)

    def test_browser_renders_a_dsfg_export(self):
        screenshot(f'http://gcuser:{PASSWORD}@{LAN2}/protected/getdsfgarchive?stream=S1&ag=AG23&'
                   + self.ALL, os.path.join(self.shots(), 'export-dsfgarchive.png'))

class DsfgGoldenColumns(unittest.TestCase):
    """The DSfG export's golden CSV answers as the csv module reads them: the header holds the time,
    the ordinal and a value and a status column for each channel that has a variable; every row
    holds the time, the ordinal and all 22 channels' pairs. (The program's own DSfG records for a
    run from outside come with the DSfG archive pages.)"""

    def test_header_and_row_columns(self):
        cases = [  # golden file, delimiter, channels with a variable
            ('dsfg_ag23_dec_k.csv', ';', 21),
            ('dsfg_ag1.csv', ';', 12),
        ]
        for golden, delimiter, used in cases:
            with self.subTest(golden=golden):
                text = read_bytes(os.path.join(GOLDEN, golden)).decode('utf-8')
                rows = list(csv.reader(io.StringIO(text, newline=''), delimiter=delimiter))
                self.assertEqual(len(rows[0]), 2 + 2 * used)
                self.assertGreater(len(rows), 1)
                self.assertEqual({len(row) for row in rows[1:]}, {2 + 2 * 22})
        rows = list(csv.reader(io.StringIO(read_bytes(os.path.join(GOLDEN, 'dsfg_no_data.csv'))
                                           .decode(), newline=''), delimiter=';'))
        self.assertEqual(len(rows), 3)


if __name__ == '__main__':
    unittest.main()
