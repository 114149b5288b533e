"""gc-demo fills a device folder through the program's writers: archives and logs as a user's
export or page would read them."""
import calendar
import datetime
import os
import struct
import subprocess
import tempfile
import time
import unittest
import zoneinfo

from gcrun import DeviceFolder, Gc, listing

BIN = os.environ.get('GC_BIN', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'bin'))
RECORD = 336


def archive(root, name):
    with open(os.path.join(root, 'SDCARD', 'gcarch', name), 'rb') as f:
        data = f.read()
    empty, maxentries, oldest, newest, size = struct.unpack_from('<5I', data)
    count = 0 if empty else (newest - oldest) % maxentries + 1
    records = []
    for k in range(count):
        slot = (oldest + k) % maxentries
        time, total, valid, stream = struct.unpack_from('<q3I', data, 20 + slot * size)
        ho = struct.unpack_from('<f', data, 20 + slot * size + 20)[0]
        records.append((time, total, valid, stream, ho))
    return records


def append_record(path, stamp):
    """Appends an analysis record of stream 1 at stamp as the archive's writer does: the record
    into the next slot, then the header."""
    with open(path, 'r+b') as f:
        empty, maxentries, oldest, newest, size = struct.unpack('<5I', f.read(20))
        if empty:
            oldest = newest = 0
        else:
            newest = (newest + 1) % maxentries
            oldest = (oldest + 1) % maxentries if newest == oldest else oldest
        f.seek(20 + newest * size)
        f.write(struct.pack('<q3I', stamp, 1, 1, 1).ljust(size, b'\0'))
        f.seek(0)
        f.write(struct.pack('<5I', 0, maxentries, oldest, newest, size))


def tree(folder):
    """Every path under folder with its size and time of change."""
    found = {}
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            info = os.lstat(os.path.join(parent, name))
            found[os.path.join(parent, name)] = (info.st_size, info.st_mtime_ns)
    return found


class GcDemoTest(unittest.TestCase):
    def run_demo(self, *args):
        return subprocess.run([os.path.join(BIN, 'gc-demo'), *args], capture_output=True,
                              text=True, timeout=60)

    def test_fills_archives_and_logs(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, 'dev')
            r = self.run_demo('--root', root, '--end', '15.12.2026 10:00:00', '--records', '30',
                              '--step', '300')
            self.assertEqual(r.returncode, 0, r.stderr)
            end = calendar.timegm((2026, 12, 15, 10, 0, 0))
            every = archive(root, 'all_all.dat')
            self.assertEqual(len(every), 30)
            self.assertEqual([t for t, *_ in every], [end - (29 - i) * 300 for i in range(30)])
            self.assertEqual([s for *_, s, _ in every], [i % 7 + 1 for i in range(30)])
            self.assertEqual([v for _, _, v, _, _ in every],
                             [0 if i % 10 == 9 else 1 for i in range(30)])
            # Each record also went to its own stream's archive.
            for stream, name in enumerate(['s1', 's2', 's3', 's4', 'ref', 'cal', 'skip'], 1):
                own = archive(root, f'all_{name}.dat')
                self.assertEqual(own, [rec for rec in every if rec[3] == stream], name)
            for period in ('hou', 'day', 'mon'):
                for stream in ('s1', 's2', 's3', 's4'):
                    recs = archive(root, f'{period}_{stream}.dat')
                    self.assertEqual(len(recs), 24, (period, stream))
                    self.assertLessEqual(recs[-1][0], end)
            with open(os.path.join(root, 'SDCARD', 'gclogs', 'parlog.dat'), 'rb') as f:
                par = f.read()
            self.assertEqual(struct.unpack_from('<3H', par)[1], 100)
            new_texts = [par[6 + i * 94 + 52:6 + i * 94 + 94].decode('utf-16-le').split('\0')[0]
                         for i in range(100)]
            self.assertEqual(new_texts, [str(i) for i in range(1, 101)])
            with open(os.path.join(root, 'SDCARD', 'gclogs', 'evtlog.dat'), 'rb') as f:
                evt = f.read()
            texts = [evt[10 + i * 92 + 8:10 + i * 92 + 92].decode('utf-16-le').split('\0')[0]
                     for i in range(50)]
            self.assertEqual(texts, [f'Demo {i}' for i in range(1, 51)])
            # The multilevel calibration file: header, a comment, 21 rows with blanks and commas.
            # Device paths match existing folders without regard to case.
            sdcard = next(d for d in os.listdir(root) if d.lower() == 'sdcard')
            with open(os.path.join(root, sdcard, 'config', 'RU6100.RML'), 'rb') as f:
                rml = f.read().decode('cp1252').split('\r\n')
            self.assertTrue(rml[0].startswith('# Multilevel-RU6100'))
            self.assertIn(rml[1][8], ',.')
            rows = [line for line in rml[2:] if line and not line.lstrip().startswith('#')]
            self.assertEqual(len(rows), 21)
            self.assertIn('n - Butan ; 1,5 ; 0 ; 0 ; 0', rows)
            # The demonstration analyser is looked for on this host, not in the plant's network.
            self.assertEqual(listing(root)['CpIPAddress'], '127.0.0.1')

    def test_stores_one_run_per_stream_with_its_peak_file(self):
        def files_under(root, *names):
            """The files of the folder reached by names, each matched without letter case."""
            path = root
            for name in names:
                found = [e for e in os.listdir(path) if e.lower() == name.lower()]
                self.assertEqual(len(found), 1, (path, name))
                path = os.path.join(path, found[0])
            return path, sorted(os.listdir(path))

        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, 'dev')
            r = self.run_demo('--root', root, '--end', '15.12.2026 00:10:00', '--records', '5')
            self.assertEqual(r.returncode, 0, r.stderr)
            day, names = files_under(root, 'SDCard', 'Data', 'Chrom', '20261215')
            # Runs that would fall on the day before stay in the day of --end.
            runs = ['00_261215000000', '01_261215000001', '02_261215000002', '03_261215000003',
                    '04_261215000000', '05_261215000500', '06_261215001000', 'E0_261215000007']
            self.assertEqual(names, sorted([n + '.dat' for n in runs] + [n + '.pks' for n in runs]))
            for name in runs:
                with open(os.path.join(day, name + '.dat'), 'rb') as f:
                    chrom = f.read()
                ident, = struct.unpack_from('<I', chrom)
                counts = struct.unpack_from('<3i', chrom, 272)
                self.assertEqual((ident, counts), (0x7FFF0008, (12000, 12000, 12000)), name)
                self.assertEqual(len(chrom), 432 + 4 * 36000, name)
                samples = struct.unpack_from('<36000i', chrom, 432)
                # A baseline with peaks: the largest sample stands well above the median.
                for c in range(3):
                    channel = sorted(samples[c * 12000:(c + 1) * 12000])
                    self.assertGreater(channel[-1], 2 * channel[6000], (name, c))
                with open(os.path.join(day, name + '.pks'), 'rb') as f:
                    peaks = f.read()
                self.assertEqual(len(peaks), 4800, name)
                self.assertEqual(peaks[:26].decode('utf-16-le'), 'KVQ-Peak-File')
                self.assertEqual(struct.unpack_from('<f4I', peaks, 40), (4.0, 3, 30, 30, 30))
                first = [peaks[80 + k * 30 * 52 + 12:80 + k * 30 * 52 + 52].decode('utf-16-le')
                         .split('\0')[0] for k in range(3)]
                self.assertEqual(first, ['N2', 'Propan', 'i-Pentan'], name)
            _, flush = files_under(root, 'SDCard', 'Data', 'ChromFlush')
            self.assertEqual(flush, ['F_20261215001000.dat'])

    def test_now_is_the_device_time_and_success_is_one_line(self):
        # A fresh device keeps central European time: its records, day folder and logs read
        # that zone's clock, whatever zone the host has.
        zone = zoneinfo.ZoneInfo('Europe/Berlin')
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, 'dev')
            before = time.time()
            r = self.run_demo('--root', root, '--records', '3', '--step', '60')
            after = time.time()
            self.assertEqual(r.returncode, 0, r.stderr)

            def local(utc):
                return utc + zone.utcoffset(datetime.datetime.fromtimestamp(utc, datetime.UTC))\
                    .total_seconds()

            times = [t for t, *_ in archive(root, 'all_all.dat')]
            self.assertEqual(len(times), 3)
            self.assertGreaterEqual(times[-1], int(local(before)) - 1)
            self.assertLessEqual(times[-1], local(after) + 1)
            newest = datetime.datetime.fromtimestamp(times[-1], datetime.UTC)
            sdcard = next(d for d in os.listdir(root) if d.lower() == 'sdcard')
            days = os.listdir(os.path.join(root, sdcard, 'Data', 'Chrom'))
            self.assertEqual(days, [f'{newest:%Y%m%d}'])

            oldest = datetime.datetime.fromtimestamp(times[0], datetime.UTC)
            # The times in the form --end takes.
            self.assertEqual(r.stdout.splitlines(), [
                f'gc-demo: filled {root}: 3 analysis records from {oldest:%d.%m.%Y %H:%M:%S} '
                f'to {newest:%d.%m.%Y %H:%M:%S} (device time)'])

    def test_refuses_a_wrong_command_line_and_names_the_wrong_argument(self):
        not_a_date = 'no date and time of the calendar as DD.MM.YYYY hh:mm:ss'
        earliest = '02.01.1970 00:00:00, the earliest time the archives store'
        too_long = ('span more than the times the archives store, 02.01.1970 00:00:00 to '
                    '06.02.2106 06:28:15')
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, 'dev')
            cases = [
                (['--end', '31.13.2026 10:00:00'], f'--end: {not_a_date}: 31.13.2026 10:00:00'),
                # Days that the calendar does not have are no later day of the next month.
                (['--end', '31.02.2026 10:00:00'], f'--end: {not_a_date}: 31.02.2026 10:00:00'),
                (['--end', '29.02.2026 10:00:00'], f'--end: {not_a_date}: 29.02.2026 10:00:00'),
                (['--end', '31.04.2026 10:00:00'], f'--end: {not_a_date}: 31.04.2026 10:00:00'),
                (['--end', '01.01.2026 24:00:00'], f'--end: {not_a_date}: 01.01.2026 24:00:00'),
                (['--records', '0'], '--records: not a whole number of at least 1: 0'),
                (['--records', 'abc'], '--records: not a whole number of at least 1: abc'),
                (['--step', '10s'], '--step: not a whole number of seconds of at least 1: 10s'),
                (['--step', '99999999999999999999'], "--step: too large: more seconds than the "
                 "archives' times span: 99999999999999999999"),
                (['--step', '-99999999999999999999'], '--step: not a whole number of seconds of '
                 'at least 1: -99999999999999999999'),
                (['--records', '99999999999999999999'], '--records: more than the 351360 records '
                 'the all-streams archive holds: 99999999999999999999'),
                (['--step'], '--step: no value after it'),
                (['--recods', '5'], 'unknown argument: --recods'),
                # More records than the all-streams archive holds would only overwrite the
                # oldest ones.
                (['--records', '99999999'],
                 '--records: more than the 351360 records the all-streams archive holds: '
                 '99999999'),
                (['--records', '351361'],
                 '--records: more than the 351360 records the all-streams archive holds: '
                 '351361'),
                # Every stamp must fit the archives' 32-bit seconds, whatever the device's zone.
                (['--step', '2000000000'],
                 f'--records and --step: 500 records 2000000000 s apart {too_long}'),
                (['--step', '9000000000000000000'],
                 f'--records and --step: 500 records 9000000000000000000 s apart {too_long}'),
                # 499 steps of this length are 2**64 + 468 seconds.
                (['--step', '36967422993405916'],
                 f'--records and --step: 500 records 36967422993405916 s apart {too_long}'),
                (['--end', '01.01.2000 00:00:00', '--records', '2', '--step', '946684000'],
                 '--records and --step: 2 records 946684000 s apart up to 01.01.2000 00:00:00 '
                 f'would start before {earliest}'),
                (['--end', '21.12.1971 23:59:59', '--records', '1'],
                 '--end: the hour, day and month records before it would reach back before '
                 f'{earliest}'),
                (['--end', '06.02.2106 06:28:16', '--records', '1'],
                 '--end: later than 06.02.2106 06:28:15, the latest time the archives store'),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    r = self.run_demo('--root', root, *args)
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stderr.splitlines()[:-1], [f'gc-demo: {message}'])
                    self.assertTrue(r.stderr.splitlines()[-1].startswith('usage: gc-demo'))
            r = self.run_demo('--end', '01.01.2026 00:00:00')
            self.assertEqual((r.returncode, r.stderr.splitlines()[0]),
                             (2, 'gc-demo: --root DIR is missing'))
            # Nothing was written.
            self.assertEqual(os.listdir(tmp), [])
            # A leap day is a day of the calendar.
            r = self.run_demo('--root', root, '--end', '29.02.2028 10:00:00', '--records', '1')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual([t for t, *_ in archive(root, 'all_all.dat')],
                             [calendar.timegm((2028, 2, 29, 10, 0, 0))])

    def test_the_edges_of_what_the_archives_store_are_taken(self):
        cases = [
            # The month records start 23 months of 30 days before the one of --end: from
            # 22.12.1971 on, that is after 1970-01-02.
            (datetime.datetime(1971, 12, 22), 1, 1),
            (datetime.datetime(2106, 2, 6, 6, 28, 15), 1, 1),
            (datetime.datetime(2106, 2, 6, 6, 28, 15), 2, 4294880895 - 86400),
        ]
        for end, records, step in cases:
            with self.subTest(end=end, records=records, step=step), \
                    tempfile.TemporaryDirectory() as tmp:
                root = os.path.join(tmp, 'dev')
                r = self.run_demo('--root', root, '--end', f'{end:%d.%m.%Y %H:%M:%S}',
                                  '--records', str(records), '--step', str(step))
                self.assertEqual(r.returncode, 0, r.stderr)
                times = [t for t, *_ in archive(root, 'all_all.dat')]
                stamp = calendar.timegm(end.timetuple())
                self.assertEqual(times, [stamp - (records - 1 - i) * step
                                         for i in range(records)])

    def test_a_long_run_reports_its_progress_after_each_tenth(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, 'dev')
            r = self.run_demo('--root', root, '--end', '15.12.2026 10:00:00', '--records', '2000',
                              '--step', '60')
            self.assertEqual(r.returncode, 0, r.stderr)
            # The DSfG archive records, always more than 2000, follow.
            dsfg = [f'gc-demo: {p}%: {p * 5768 // 100} of 5768 DSfG archive records written'
                    for p in range(10, 101, 10)]
            self.assertEqual(r.stderr.splitlines(),
                             [f'gc-demo: {p}%: {p * 20} of 2000 analysis records written'
                              for p in range(10, 101, 10)] + dsfg)
            self.assertEqual(len(archive(root, 'all_all.dat')), 2000)
            # A shorter run reports only the DSfG archive records.
            r = self.run_demo('--root', root, '--end', '15.12.2026 10:00:00', '--records', '1999',
                              '--step', '60')
            self.assertEqual((r.returncode, r.stderr.splitlines()), (0, dsfg))

    def test_usage_on_request(self):
        for args in (['--help'], ['-h'], ['--root', 'x', '--help']):
            with self.subTest(args=args):
                r = self.run_demo(*args)
                self.assertEqual((r.returncode, r.stderr), (0, ''))
                self.assertTrue(r.stdout.startswith('usage: gc-demo --root DIR '), r.stdout)
                self.assertIn('--mix', r.stdout)

    def test_a_folder_with_records_gc_demo_did_not_write_is_refused_unless_mix_asks(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, 'dev')
            end = ['--end', '15.12.2026 10:00:00', '--records', '1']
            r = self.run_demo('--root', root, *end)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('1 analysis record from', r.stdout)
            # A record that another writer (the controller) stored after gc-demo.
            append_record(os.path.join(root, 'SDCARD', 'gcarch', 'all_all.dat'),
                          calendar.timegm((2026, 12, 15, 10, 5, 0)))
            refused = (f'gc-demo: "{root}" holds records that gc-demo did not write (2 in '
                       'all_all.dat); nothing was written (--mix adds the demonstration data to '
                       'them)\n')
            before = tree(root)
            r = self.run_demo('--root', root, *end)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (2, '', refused))
            self.assertEqual(tree(root), before)
            # Asked for, the records are mixed; the folder is gc-demo's no longer, so the next
            # run without --mix is refused again.
            r = self.run_demo('--root', root, *end, '--mix')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(len(archive(root, 'all_all.dat')), 3)
            r = self.run_demo('--root', root, *end)
            self.assertEqual((r.returncode, r.stdout, r.stderr),
                             (2, '', refused.replace('(2 in', '(3 in')))

    def test_a_device_folder_is_made_only_in_a_folder_that_exists(self):
        with tempfile.TemporaryDirectory() as tmp:
            # A mistyped folder above the device folder is named, as gc-vars names a missing
            # device folder, and nothing is made.
            for root in (os.path.join(tmp, 'missing', 'dev'),
                         os.path.join(tmp, 'missing', 'deeper', 'dev') + '/'):
                with self.subTest(root=root):
                    r = self.run_demo('--root', root, '--records', '1')
                    self.assertEqual((r.returncode, r.stdout, r.stderr),
                                     (2, '', f'gc-demo: cannot make the device folder "{root}": '
                                             'the folder above it does not exist\n'))
                    self.assertEqual(os.listdir(tmp), [])

    def test_a_folder_held_by_a_running_gc_is_named_with_the_cause(self):
        with DeviceFolder() as root:
            gc = Gc(root)
            try:
                gc.wait_for('GC started')
                r = self.run_demo('--root', root, '--records', '1')
                self.assertEqual((r.returncode, r.stdout), (2, ''))
                self.assertEqual(r.stderr, f'gc-demo: "{root}" is in use by a running gc; stop '
                                           'it first\n')
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
        with tempfile.TemporaryDirectory() as tmp:
            a_file = os.path.join(tmp, 'a-file')
            open(a_file, 'w').close()
            r = self.run_demo('--root', a_file, '--records', '1')
            self.assertEqual(r.returncode, 2)
            self.assertTrue(r.stderr.startswith(f'gc-demo: "{a_file}" is unusable: '), r.stderr)
            self.assertGreater(len(r.stderr.strip()), len(f'gc-demo: "{a_file}" is unusable:'))


if __name__ == '__main__':
    unittest.main()
