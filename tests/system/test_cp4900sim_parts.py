"""The analyser simulator's own pieces: its register map, and the peaks it reports for each gas
read back the way the controller evaluates them."""
import os
import struct
import sys
import tempfile
import unittest

SOURCE = os.environ.get('GC_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
sys.path.insert(0, os.path.join(SOURCE, 'sim', 'cp4900'))

import analyser  # noqa: E402
import gas  # noqa: E402
from regmap import MapError, Register, RegisterMap, parse_line  # noqa: E402

MAP = os.path.join(SOURCE, 'data', 'Varian.csv')


class RegisterTest(unittest.TestCase):
    def folder(self):
        made = tempfile.TemporaryDirectory(prefix='cp4900sim-parts-')
        self.addCleanup(made.cleanup)
        return made.name

    def test_values_and_their_words(self):
        cases = [
            # type, value, words first register first, value read back
            ('Float', 1.0, [0x0000, 0x3F80], 1.0),
            ('Float', -2.5, [0x0000, 0xC020], -2.5),
            ('Double', 1.0, [0, 0, 0, 0x3FF0], 1.0),
            ('Int32', 65536, [0x0001, 0x0000], 65536),
            ('Int32', -2, [0xFFFF, 0xFFFE], -2),
            ('Int16', -1, [0xFFFF], -1),
            ('UInt16', 65535, [0xFFFF], 65535),
            ('Text', 'AB', [0x41, 0x42] + [0] * 18, 'AB'),
            ('Text', 'x' * 25, [0x78] * 20, 'x' * 20),  # cut to the register's 20 characters
        ]
        for kind, value, words, back in cases:
            with self.subTest(kind, value=value):
                reg = Register('R', 0, len(words), kind, 'R')
                self.assertEqual(reg.encode(value), words)
                self.assertEqual(reg.decode(words), back)

    def test_map_lines(self):
        good = parse_line('StartGC;100;1;UInt16;W')
        self.assertEqual((good.name, good.address, good.count, good.kind, good.access),
                         ('StartGC', 100, 1, 'UInt16', 'W'))
        self.assertEqual(parse_line('ColumnPressure;1111;2;Float;R;Pa').unit, 'Pa')
        for line in ('StartGC;100;2;UInt16;W',  # count of another type
                     'X;-1;1;UInt16;R',
                     'X;65535;2;Int32;R',  # past the last register
                     'X;65535;1;UInt16;R;;extra',
                     'X;10;1;Word;R',
                     'X;10;1;UInt16;RW',
                     ';10;1;UInt16;R',
                     'X;ten;1;UInt16;R',
                     'X;10;1;UInt16'):
            with self.subTest(line):
                with self.assertRaises(ValueError):
                    parse_line(line)

    def test_a_bad_line_stops_the_load_and_names_its_line(self):
        path = os.path.join(self.folder(), 'map.csv')
        with open(path, 'w', encoding='ascii') as f:
            f.write('# comment\nA;1;1;UInt16;R\n\nB;2;2;UInt16;R\n')
        with self.assertRaisesRegex(MapError, r'map\.csv:4: count 2'):
            RegisterMap.load(path)

    def test_every_register_the_analyser_uses_is_in_the_map(self):
        class Recording(RegisterMap):
            missing = set()

            def find(self, name):
                found = super().find(name)
                if found is None:
                    self.missing.add(name)
                return found

        regmap = Recording.load(MAP)
        root = self.folder()
        sim = analyser.Analyser(ImageStub(), regmap, root)
        sim.set_state(analyser.READY)  # as if initialised and flushed
        sim.command('StartGC')
        self.assertEqual(sim.state, analyser.RUNNING)
        sim.finish_run()
        self.assertEqual(sim.value('NoOfRuns'), 1)
        self.assertEqual(Recording.missing, set())

    def test_more_than_30_peaks_are_counted_and_30_are_listed(self):
        sim = analyser.Analyser(ImageStub(), RegisterMap.load(MAP), self.folder())
        sim.pinned = 'cal'
        sim.extra_peaks = 25
        sim.set_state(analyser.READY)  # as if initialised and flushed
        sim.command('StartGC')
        self.assertEqual(sim.state, analyser.RUNNING)
        sim.finish_run()
        total = len(gas.analyse(gas.GASES['cal'], 25)[0].peaks)
        self.assertGreater(total, 30)
        self.assertEqual(sim.value('NumberPeak1'), total)
        self.assertEqual(sim.value('NamedPeak1_1'), 1)
        self.assertGreater(sim.value('PeakArea1_30'), 0)


class ImageStub:
    def __init__(self):
        self.words = [0] * 65536

    def set(self, addr, values):
        self.words[addr:addr + len(values)] = values

    def get(self, addr, count):
        return self.words[addr:addr + count]


def f32(value):
    return struct.unpack('<f', struct.pack('<f', value))[0]


def evaluate(channels, c6_start):
    """Component areas from the peak tables as the controller takes over a run: the named peaks
    fill the name-table slots in order (a slot with start 0.0 is a gap), unnamed peaks of the C6+
    channel from c6_start on count as C6+."""
    areas = [0.0] * 20
    for c, channel in enumerate(channels):
        named = [f32(p.area) for p in channel.peaks[:30] if p.named]
        unnamed = [(f32(p.rt_min) * 60, f32(p.area)) for p in channel.peaks[:30] if not p.named]
        gaps, slot = 0, 1
        while slot <= min(30, len(named) + gaps) and slot <= len(channel.slots):
            start = channel.slots[slot - 1][0]
            if start == 0.0:
                gaps += 1
            else:
                areas[gas.CHANNEL_SLOTS[c][slot - 1][0]] += named[slot - 1 - gaps]
            slot += 1
        if c == gas.C6_CHANNEL:
            areas[gas.C6_PLUS] += sum(a for rt, a in unnamed if rt >= c6_start)
    return areas


class PeakTest(unittest.TestCase):
    def test_each_gas_comes_back_through_the_default_calibration(self):
        # A calibration run learns the C6+ start from the n-pentane end.
        cal = gas.analyse(gas.GASES['cal'])
        n_pentane_slot = [k for k, _, _ in gas.CHANNEL_SLOTS[gas.C6_CHANNEL]].index(
            gas.N_PENTANE)
        c6_start = f32(cal[gas.C6_CHANNEL].slots[n_pentane_slot][1])
        for name, composition in gas.GASES.items():
            with self.subTest(name):
                channels = gas.analyse(composition)
                areas = evaluate(channels, c6_start)
                expected = list(composition[:11])
                expected[gas.C6_PLUS] += sum(composition[k] for k in gas.HEAVIER)
                found = [a * b for a, b in zip(areas, gas.B_DEFAULTS)][:11]
                for k in range(11):
                    self.assertAlmostEqual(found[k], expected[k], delta=1e-6 * 100, msg=k)
                early = [p for p in channels[gas.C6_CHANNEL].peaks
                         if not p.named and p.rt_min * 60 < c6_start]
                self.assertTrue(early, 'small unnamed peaks before the n-pentane end')
                for channel in channels:
                    rts = [p.rt_min for p in channel.peaks]
                    self.assertEqual(rts, sorted(rts))
                    self.assertTrue(all(p.start < p.rt_min * 60 < p.end for p in channel.peaks))

    def test_the_chromatogram_file_layout(self):
        channels = gas.analyse(gas.GASES['stream2'], extra_peaks=3)
        data = gas.chromatogram(channels, 7, 'label')
        self.assertEqual(struct.unpack_from('<II', data), (0x7FFF0008, 7))
        counts = struct.unpack_from('<3i', data, 272)
        self.assertEqual(len(data), 432 + 4 * sum(counts))
        self.assertLessEqual(max(counts), 40000)
        self.assertGreater(len(channels[0].peaks), len(gas.analyse(gas.GASES['stream2'])[0].peaks))


if __name__ == '__main__':
    unittest.main()
