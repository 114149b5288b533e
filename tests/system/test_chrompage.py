"""The chromatogram page in the running program: a stored demo run announced as a new
chromatogram, its curves, a tapped peak's name, zoom and undo, and a stream without a run."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gcrun import run_demo_probe  # noqa: E402
from test_shots import png_pixels  # noqa: E402

RUN = '\\SDCard\\Data\\Chrom\\20261215\\00_261215093000.dat'
# Methan (channel 1, 19.5 .. 24.5 s) lies at x 217 of the unzoomed plot.
SCRIPT = f"""tab 2 0
wait 300
post newchrom 0 {RUN}
wait 400
shot run
dump run
click 1033
click 1034
tap 217 120
wait 300
dump peak
drag 130 40 330 200
wait 300
dump zoom
click 1023
wait 300
dump undo
choose 1003 2
wait 300
dump nostream
quit
"""


def controls(path):
    """name -> (enabled, text) of the dumped controls."""
    out = {}
    with open(path, encoding='utf-8') as f:
        for line in f.read().splitlines():
            fields = line.split('|')
            if len(fields) >= 6 and fields[0].startswith('c'):
                out[fields[0]] = (fields[3] == '1', fields[4])
    return out


class ChromPageTest(unittest.TestCase):
    def test_demo_run_on_the_page(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = run_demo_probe(tmp, SCRIPT)

            run = controls(os.path.join(out, 'run.txt'))
            self.assertEqual(run['c1088'][1], 'Stream-1')
            self.assertEqual(run['c1090'][1], '15.12.2026')
            self.assertEqual(run['c1089'][1], '09:30:00')
            self.assertEqual([run[c][1] for c in ('c1031', 'c1033', 'c1034')],
                             ['[x] Kurve 1', '[x] Kurve 2', '[x] Kurve 3'])
            self.assertFalse(run['c1023'][0])
            width, height, bpp, rows = png_pixels(os.path.join(out, 'run.png'))
            colours = {row[i:i + 3] for row in rows[29:234] for i in range(104 * bpp, width * bpp, bpp)}
            for colour in (b'\xc8\x00\x00', b'\x00\xc8\x00', b'\x00\x00\xc8'):
                self.assertIn(colour, colours)

            peak = controls(os.path.join(out, 'peak.txt'))
            self.assertEqual([peak[c][1] for c in ('c1031', 'c1033', 'c1034')],
                             ['[x] Kurve 1', '[ ] Kurve 2', '[ ] Kurve 3'])
            self.assertEqual(peak['c1188'][1], 'Methan')
            self.assertTrue(controls(os.path.join(out, 'zoom.txt'))['c1023'][0])
            self.assertFalse(controls(os.path.join(out, 'undo.txt'))['c1023'][0])

            empty = controls(os.path.join(out, 'nostream.txt'))
            self.assertEqual([empty[c][1] for c in ('c1088', 'c1090', 'c1089')], ['', '', ''])


if __name__ == '__main__':
    unittest.main()
