"""Analyses end to end: the real controller runs a fresh device's basic calibration against the
analyser and I/O-board simulators, and each run lands in the day folder (chromatogram as served,
peak file, simulation file), in the archives and in the calibration archive."""
import glob
import os
import re
import struct
import time
import unittest

from analyser_rig import AnalyserRig, gas
from gcrun import DeviceFolder, listing, read_bytes, wait_until

RUN_SECONDS = 3
SERIAL = 4711  # the simulator's default serial number, part of each chromatogram's label
RUN_NAME = re.compile(r'^(..)_(\d{12})\.dat$')
VARIABLE_FILES = [f'{block}Vars.{ext}' for block in 'BENPZ' for ext in ('bin', 'mac')]


def utf16(text):
    return text.encode('utf-16-le')


def day_folders(root):
    return sorted(glob.glob(os.path.join(root, 'SDCARD', 'Data', 'Chrom', '*')))


def the_day_folder(root):
    """The day folder of the runs, None before the first (the tests keep clear of midnight, so
    there is one; its date is the device's, not the host's)."""
    folders = day_folders(root)
    return folders[0] if folders else None


def stored_runs(folder):
    """The day folder's chromatograms in run order: [(prefix, stem)]."""
    runs = []
    for name in os.listdir(folder):
        m = RUN_NAME.match(name)
        if m:
            runs.append((m.group(2), m.group(1), name[:-4]))
    return [(prefix, stem) for _, prefix, stem in sorted(runs)]


def archive_records(path, size):
    """The records of a ring archive from the oldest to the newest, each as its bytes (the file
    is large and mostly empty: only the header and the records are read)."""
    with open(path, 'rb') as f:
        empty, maxentries, oldest, newest, entrysize = struct.unpack('<5I', f.read(20))
        assert entrysize == size, (path, entrysize)
        if empty:
            return []
        records = []
        for i in range((newest - oldest) % maxentries + 1):
            f.seek(20 + (oldest + i) % maxentries * size)
            records.append(f.read(size))
        return records


def event_texts(root):
    """The texts of the device's event log, the oldest first."""
    with open(os.path.join(root, 'SDCARD', 'gclogs', 'evtlog.dat'), 'rb') as f:
        data = f.read()
    empty, maxentries, oldest, newest, size = struct.unpack_from('<5H', data)
    if empty:
        return []
    entries = (data[10 + (oldest + i) % maxentries * size:][:size]
               for i in range((newest - oldest) % maxentries + 1))
    return [e[8:].decode('utf-16-le').split('\0')[0] for e in entries]


# ISO 6976 (1995 edition), typed in from its tables: molar superior calorific values at 25 °C
# combustion (kJ/mol) and square roots of the summation factors at 0 °C, per component of the
# simulator's composition tuple; a component missing here is not in the stream-1 gas.
ISO6976_HS_25 = {1: 890.63, 3: 1560.69, 4: 2219.17, 5: 2868.20, 6: 2877.40, 8: 3528.83}
ISO6976_SQRT_B_0 = {0: 0.0224, 1: 0.0490, 2: 0.0819, 3: 0.1000, 4: 0.1453, 5: 0.2049, 6: 0.2069,
                    8: 0.2345}
MOLAR_GAS_CONSTANT = 8.314510  # J/(mol K), the value the standard uses
NORMAL_PRESSURE_KPA = 101.325
NORMAL_TEMPERATURE_K = 273.15


def superior_calorific_value(mol_percent):
    """The real-gas volumetric superior calorific value in MJ/m3 at 25 °C combustion and
    0 °C, 101.325 kPa metering."""
    x = {i: v / 100.0 for i, v in enumerate(mol_percent) if v > 0}
    assert set(x) <= set(ISO6976_SQRT_B_0), sorted(x)
    molar = sum(v * ISO6976_HS_25.get(i, 0.0) for i, v in x.items())
    z = 1.0 - sum(v * ISO6976_SQRT_B_0[i] for i, v in x.items()) ** 2
    return molar * NORMAL_PRESSURE_KPA / (MOLAR_GAS_CONSTANT * NORMAL_TEMPERATURE_K) / z


def served_chromatograms(events):
    """The CHROM.DAT the simulator wrote for each run, by run number: the file is a pure function
    of the gas and the run number the event log names, so it is rebuilt from them."""
    gases = {}
    for line in events:
        m = re.match(r'cp4900sim: run (\d+) of (\w+)$', line)
        if m:
            gases[int(m.group(1))] = m.group(2)
    return lambda number: gas.chromatogram(gas.analyse(gas.GASES[gases[number]]), number,
                                           f'run {number} {gases[number]} serial {SERIAL}')


def stream(record):
    return struct.unpack_from('<I', record, 16)[0]


def archived(root):
    """The number of runs in the all-streams archive."""
    path = os.path.join(root, 'SDCARD', 'gcarch', 'all_all.dat')
    return len(archive_records(path, 336)) if os.path.exists(path) else 0


def stored(root):
    """The runs stored in the day folder, as stored_runs gives them."""
    folder = the_day_folder(root)
    return stored_runs(folder) if folder else []


def clear_of_midnight(seconds):
    """Waits, if need be, until the next seconds lie within one day: the tests read one day
    folder, and a run across midnight would begin the next. The device's day is that of its own
    zone (central European unless set otherwise), the host's may differ."""
    for offset in (0, 3600, 7200, time.localtime().tm_gmtoff):
        left = 86400 - (time.time() + offset) % 86400
        if left < seconds:
            time.sleep(left + 2)


def finished(rig):
    """The number of runs the analyser finished."""
    return sum(1 for line in rig.event_lines() if re.match(r'cp4900sim: run \d+ done$', line))


class RunProcessingTest(unittest.TestCase):
    def setUp(self):
        clear_of_midnight(300)

    def test_basic_series_then_a_restart_in_autorun(self):
        """A fresh device's basic calibration and two stream-1 runs, then a restart: its regular
        series passes against the basic one and a stream-1 run follows."""
        with DeviceFolder() as root:
            rig = AnalyserRig(root, RUN_SECONDS)
            self.addCleanup(rig.stop)
            rig.seed_fresh('SimulationFileMode=1')

            def count():
                """The runs stored both in the day folder and in the archive."""
                return min(len(stored(root)), archived(root))

            once = []
            for series, runs in (('basic', 6), ('after the restart', 5)):
                gc = rig.start_gc()
                before = count()
                # Once the second run is stored, the first one's files are all written.
                wait_until(lambda: count() > before + 1, f'two runs {series} stored', 60)
                once.append({name: os.stat(os.path.join(the_day_folder(root), name))
                             for name in VARIABLE_FILES + ['InfoFile.txt']})
                wait_until(lambda: count() >= before + runs, f'{runs} runs {series} stored', 90)
                rig.stop_gc(gc)
            rig.stop()
            folder = the_day_folder(root)
            self.assertEqual(day_folders(root), [folder])

            runs = stored_runs(folder)
            self.assertEqual([prefix for prefix, _ in runs[:11]],
                             ['06', '05', '05', '05', '00', '00', '06', '05', '05', '05', '00'])
            served = served_chromatograms(rig.event_lines())
            numbers = []
            for prefix, stem in runs:
                with self.subTest(run=stem):
                    data = read_bytes(os.path.join(folder, stem + '.dat'))
                    self.assertEqual(struct.unpack_from('<I', data)[0], 0x7FFF0008)
                    self.assertEqual(len(data), 432 + 4 * sum(struct.unpack_from('<3i', data, 272)))
                    numbers.append(struct.unpack_from('<I', data, 4)[0])
                    self.assertEqual(data, served(numbers[-1]))
                    peaks = read_bytes(os.path.join(folder, stem + '.pks'))
                    self.assertEqual(len(peaks), 4800)
                    self.assertTrue(peaks.startswith(utf16('KVQ-Peak-File')))
                    self.assertTrue((peaks.rstrip(b'\0') + b'\0').endswith(utf16('Ende')))
                    self.assertIn(utf16('Methan\0'), peaks)
                    image = read_bytes(os.path.join(folder, stem + '.sim'))
                    self.assertEqual(len(image), 5712)
                    self.assertEqual(struct.unpack_from('<I', image)[0], 3)
            self.assertEqual(numbers, sorted(set(numbers)))

            # Written once per day folder and again after a restart: a start's first run writes
            # them, its later runs neither rewrite nor replace them.
            for name in once[0]:
                first, restarted = once[0][name], once[1][name]
                now = os.stat(os.path.join(folder, name))
                self.assertNotEqual(first.st_mtime_ns, restarted.st_mtime_ns, name)
                self.assertEqual((now.st_ino, now.st_mtime_ns),
                                 (restarted.st_ino, restarted.st_mtime_ns), name)

            # The copies are served openly: the analyser's FTP password is in the device's own
            # variable files and in none of the day folder's copies.
            secrets = (rig.password.encode(), utf16(rig.password))
            config = os.path.join(root, 'SDCARD', 'config')
            self.assertTrue(any(s in read_bytes(os.path.join(config, name))
                                for name in VARIABLE_FILES for s in secrets))
            for name in VARIABLE_FILES:
                copy = read_bytes(os.path.join(folder, name))
                self.assertFalse(any(s in copy for s in secrets), name)

            archive = os.path.join(root, 'SDCARD', 'gcarch')
            records = archive_records(os.path.join(archive, 'all_all.dat'), 336)
            self.assertEqual([stream(r) for r in records], [7, 6, 6, 6, 1, 1, 7, 6, 6, 6, 1])
            settings = listing(root)
            self.assertEqual((settings['GCMode'], settings['CalCycleErrCounter']), ('AUTORUN', '0'))

            # The stream-1 runs' Ho (MJ/m3) against the standard's value for the gas served.
            expected = superior_calorific_value(gas.GASES['stream1'])
            for r in records:
                if stream(r) == 1:
                    self.assertAlmostEqual(struct.unpack_from('<f', r, 20)[0], expected,
                                           delta=2e-4)

            # The newest hour average counts the stream-1 runs of its hour, those before the
            # restart too.
            hours = archive_records(os.path.join(archive, 'hou_s1.dat'), 336)
            hour, runs_counted = struct.unpack_from('<qI', hours[-1])
            in_hour = [r for r in records if hour <= struct.unpack_from('<q', r)[0] < hour + 3600]
            self.assertEqual(runs_counted, sum(1 for r in in_hour if stream(r) == 1))

            # One record per calibration run, the calibration gas's methane in each (after the
            # time and nine properties comes the composition).
            calibrations = archive_records(os.path.join(archive, 'cal_ext.dat'), 692)
            self.assertEqual(len(calibrations), 6)
            for r in calibrations:
                methane = struct.unpack_from('<f', r, 8 + 9 * 4 + 4)[0]
                self.assertAlmostEqual(methane, gas.GASES['cal'][1], delta=0.5)

    def test_refused_fetch_and_dropped_link_lose_no_run(self):
        """FTP refused: the run is still calculated and archived, code 51 comes and goes with
        the next fetch; a link dropped while a run goes on: the run is processed once the
        link is back. Every finished run is archived and every fetched one stored as served."""
        with DeviceFolder() as root:
            rig = AnalyserRig(root, RUN_SECONDS)
            self.addCleanup(rig.stop)
            rig.seed_fresh('SimulationFileMode=1', 'GCMode=0')

            ftp_alarm = 'Alarm "Chromatogramm (FTP)"'
            self.assertEqual(rig.sim.command('ftp refuse'), 'ok')
            gc = rig.start_gc()
            wait_until(lambda: archived(root) >= 1, 'the first run archived', 60)
            gc.wait_for('RETR response: 550')
            self.assertEqual(stored(root), [])
            self.assertIn(f'{ftp_alarm} kommt', event_texts(root))

            self.assertEqual(rig.sim.command('ftp ok'), 'ok')
            wait_until(lambda: stored(root), 'a run stored once the server serves again', 60)
            self.assertIn(f'{ftp_alarm} geht', event_texts(root))

            # The link drops while a run goes on and comes back after the run's length.
            started = len([line for line in rig.event_lines() if ' of ' in line])
            wait_until(lambda: len([line for line in rig.event_lines() if ' of ' in line])
                       > started, 'the next run started', 60)
            self.assertEqual(rig.sim.command('link drop'), 'ok')
            gc.wait_for('Rerovov() fault', 15)
            time.sleep(RUN_SECONDS + 1.0)
            self.assertEqual(rig.sim.command('link ok'), 'ok')
            after = archived(root)
            wait_until(lambda: archived(root) >= after + 2 and archived(root) == finished(rig),
                       'two more runs archived and none left behind', 60)
            rig.stop_gc(gc)
            rig.stop()
            folder = the_day_folder(root)

            refused = sum(1 for line in rig.event_lines() if line.endswith('CHROM.DAT (refuse)'))
            self.assertGreaterEqual(refused, 1)
            runs = stored(root)
            self.assertEqual(len(runs), archived(root) - refused)
            self.assert_stored_as_served(rig, folder, runs)

    def test_hung_and_oversize_fetches_and_an_analyser_reset_lose_no_run(self):
        """A fetch that hangs and one of a file too large both fail within their limits, and
        the cycle goes on with the run archived; an analyser reset in the middle of a run stores
        the flushing run's chromatogram and peak file in the flush folder, and the runs go on."""
        with DeviceFolder() as root:
            rig = AnalyserRig(root, RUN_SECONDS)
            self.addCleanup(rig.stop)
            rig.seed_fresh('SimulationFileMode=1', 'GCMode=0', 'FtpFlushChromFileMode=1')
            flush = os.path.join(root, 'SDCARD', 'Data', 'ChromFlush')

            def lines(pattern):
                return [line for line in rig.event_lines() if re.match(pattern, line)]

            def flushed():
                return sorted(os.listdir(flush)) if os.path.isdir(flush) else []

            # The transfer begins and never delivers: given up within the fetch's limits.
            self.assertEqual(rig.sim.command('ftp hang'), 'ok')
            gc = rig.start_gc()
            hung = time.monotonic()
            wait_until(lambda: archived(root) >= 1, 'the run with the hung fetch archived', 60)
            self.assertLess(time.monotonic() - hung, 50)
            self.assertEqual(stored(root), [])

            # A file larger than any chromatogram is refused by its size.
            self.assertEqual(rig.sim.command('ftp oversize'), 'ok')
            wait_until(lambda: archived(root) >= 2, 'the run with the oversize file archived', 60)
            self.assertEqual(stored(root), [])
            self.assertEqual(rig.sim.command('ftp ok'), 'ok')
            wait_until(lambda: stored(root), 'a run stored once the server serves again', 60)

            # The analyser resets during a run: it is held initialising long enough for the
            # cycle to see it, then initialises and flushes on its own.
            started = len(lines(r'cp4900sim: run \d+ of '))
            wait_until(lambda: len(lines(r'cp4900sim: run \d+ of ')) > started,
                       'the next run started', 60)
            self.assertEqual(rig.sim.command('state 0'), 'ok')
            time.sleep(3)
            self.assertEqual(rig.sim.command('ResetGC'), 'ok')
            wait_until(lambda: len(flushed()) == 2, 'the flushing run fetched', 30)
            after = archived(root)
            wait_until(lambda: archived(root) >= after + 2 and
                       archived(root) == finished(rig),
                       'two more runs archived and none left behind', 60)
            rig.stop_gc(gc)
            rig.stop()
            folder = the_day_folder(root)
            # A peer's fetch failures are one kind of line a minute: the oversize file's cause
            # follows the hung fetch's line with the count of its minute, at the latest at the stop.
            gc.wait_for('larger than 1048576 bytes', 10)

            # Every finished run is archived; each fetched one is stored as served.
            fetches = [line.rsplit('(', 1)[1] for line in lines(r'cp4900sim: ftp RETR CHROM.DAT ')]
            # The oversize file is refused by its announced size, before any transfer.
            self.assertEqual(fetches[0], 'hang)')
            self.assertNotIn('oversize)', fetches)
            runs = stored(root)
            self.assertEqual(len(runs), archived(root) - 2)
            self.assert_stored_as_served(rig, folder, runs)

            names = flushed()
            self.assertRegex(names[0], r'^F_\d{14}\.dat$')
            self.assertEqual(names[1], names[0][:-4] + '.pks')
            data = read_bytes(os.path.join(flush, names[0]))
            self.assertEqual(struct.unpack_from('<I', data)[0], 0x7FFF0008)
            self.assertIn(b'flush serial', data)
            peaks = read_bytes(os.path.join(flush, names[1]))
            self.assertEqual(len(peaks), 4800)
            self.assertTrue(peaks.startswith(utf16('KVQ-Peak-File')))

    def assert_stored_as_served(self, rig, folder, runs):
        """Each run's chromatogram is stored byte for byte as the simulator served it."""
        served = served_chromatograms(rig.event_lines())
        for _, stem in runs:
            with self.subTest(run=stem):
                data = read_bytes(os.path.join(folder, stem + '.dat'))
                self.assertEqual(data, served(struct.unpack_from('<I', data, 4)[0]))


if __name__ == '__main__':
    unittest.main()
