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
from gcrun import DeviceFolder, read_bytes

RUN_SECONDS = 3
SERIAL = 4711  # the simulator's default serial number, part of each chromatogram's label
RUN_NAME = re.compile(r'^(..)_(\d{12})\.dat$')
VARIABLE_FILES = [f'{block}Vars.{ext}' for block in 'BENPZ' for ext in ('bin', 'mac')]


def utf16(text):
    return text.encode('utf-16-le')


def day_folders(root):
    return sorted(glob.glob(os.path.join(root, 'SDCARD', 'Data', 'Chrom', '*')))


def stored_runs(folder):
    """The day folder's chromatograms in run order: [(prefix, stem)]."""
    runs = []
    for name in os.listdir(folder):
        m = RUN_NAME.match(name)
        if m:
            runs.append((m.group(2), m.group(1), name[:-4]))
    return [(prefix, stem) for _, prefix, stem in sorted(runs)]


def archive_records(path, size):
    """The records of a ring archive from the oldest to the newest, each as its bytes."""
    data = read_bytes(path)
    empty, maxentries, oldest, newest, entrysize = struct.unpack_from('<5I', data)
    assert entrysize == size, (path, entrysize)
    if empty:
        return []
    count = (newest - oldest) % maxentries + 1
    return [data[20 + ((oldest + i) % maxentries) * size:][:size] for i in range(count)]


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
    """The CHROM.DAT the simulator wrote for each finished run, rebuilt from its gas and run
    number as the event log names them: the file is a pure function of both."""
    served = []
    for line in events:
        m = re.match(r'cp4900sim: run (\d+) of (\w+)$', line)
        if m:
            number, name = int(m.group(1)), m.group(2)
            served.append(gas.chromatogram(gas.analyse(gas.GASES[name]), number,
                                           f'run {number} {name} serial {SERIAL}'))
    return served


class BasicCalibrationRunsTest(unittest.TestCase):
    def test_six_runs_land_in_the_day_folder_and_the_archives(self):
        with DeviceFolder() as root:
            rig = AnalyserRig(root, RUN_SECONDS)
            self.addCleanup(rig.stop)
            rig.seed_fresh('SimulationFileMode=1')
            rig.start_gc()

            def runs_stored(n):
                folders = day_folders(root)
                return len(folders) == 1 and len(stored_runs(folders[0])) >= n

            wait_until(lambda: runs_stored(1), 60, 'the first run stored')
            folder = day_folders(root)[0]
            once = {name: os.stat(os.path.join(folder, name))
                    for name in VARIABLE_FILES + ['InfoFile.txt']}
            wait_until(lambda: runs_stored(6), 90, 'six runs stored')
            rig.stop()

            runs = stored_runs(folder)[:6]
            self.assertEqual([prefix for prefix, _ in runs],
                             ['06', '05', '05', '05', '00', '00'])
            served = served_chromatograms(rig.event_lines())
            for i, (prefix, stem) in enumerate(runs):
                with self.subTest(run=stem):
                    data = read_bytes(os.path.join(folder, stem + '.dat'))
                    self.assertEqual(data, served[i])
                    self.assertEqual(struct.unpack_from('<I', data)[0], 0x7FFF0008)
                    self.assertEqual(len(data), 432 + 4 * sum(struct.unpack_from('<3i', data, 272)))
                    peaks = read_bytes(os.path.join(folder, stem + '.pks'))
                    self.assertEqual(len(peaks), 4800)
                    self.assertTrue(peaks.startswith(utf16('KVQ-Peak-File')))
                    self.assertTrue((peaks.rstrip(b'\0') + b'\0').endswith(utf16('Ende')))
                    self.assertIn(utf16('Methan\0'), peaks)
                    image = read_bytes(os.path.join(folder, stem + '.sim'))
                    self.assertEqual(len(image), 5712)
                    self.assertEqual(struct.unpack_from('<I', image)[0], 3)

            # Written once per day folder: the first run's files are neither rewritten nor
            # replaced by later runs.
            for name, first in once.items():
                now = os.stat(os.path.join(folder, name))
                self.assertEqual((now.st_ino, now.st_mtime_ns), (first.st_ino, first.st_mtime_ns),
                                 name)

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
            self.assertEqual([struct.unpack_from('<I', r, 16)[0] for r in records[:6]],
                             [7, 6, 6, 6, 1, 1])
            # The stream-1 runs' Ho (MJ/m3) against the standard's value for the gas served.
            expected = superior_calorific_value(gas.GASES['stream1'])
            stream1 = [r for r in records if struct.unpack_from('<I', r, 16)[0] == 1]
            self.assertGreaterEqual(len(stream1), 2)
            for r in stream1:
                self.assertAlmostEqual(struct.unpack_from('<f', r, 20)[0], expected, delta=2e-4)

            calibrations = archive_records(os.path.join(archive, 'cal_ext.dat'), 692)
            self.assertGreaterEqual(len(calibrations), 1)
            # time, nine properties, then the composition: the calibration gas's methane.
            methane = struct.unpack_from('<f', calibrations[-1], 8 + 9 * 4 + 4)[0]
            self.assertAlmostEqual(methane, gas.GASES['cal'][1], delta=0.5)


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f'{what}: not within {seconds} s')
        time.sleep(0.2)


if __name__ == '__main__':
    unittest.main()
