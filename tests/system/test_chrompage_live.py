"""The chromatogram page in the running program against the analyser and I/O-board simulators:
after a stream-1 run has been fetched and stored, the page shows that run -- its stream, the date
and time of its file name, its curves -- without anything announcing it but the controller."""
import glob
import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from analyser_rig import AnalyserRig  # noqa: E402
from test_chrompage import controls  # noqa: E402
from test_shots import png_pixels  # noqa: E402

TICKS = 100  # one dump and one shot a second, far beyond the runs the test waits for
SCRIPT = 'tab 2 0\nwait 300\n' + ''.join(f'dump d{i:03}\nshot s{i:03}\nwait 1000\n'
                                         for i in range(TICKS))
# A stored run: stream, then year (two digits), month, day, hour, minute, second.
FILE = re.compile(r'/(\d\d)_(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)\.dat$')


class ChromPageLiveTest(unittest.TestCase):
    def test_a_stored_stream_1_run_shows_on_the_page(self):
        # Cleanups run last first: the simulators stop before their folder goes.
        folder = tempfile.TemporaryDirectory(prefix='gc-chromlive-')
        self.addCleanup(folder.cleanup)
        tmp = folder.name
        root = os.path.join(tmp, 'device')
        rig = AnalyserRig(root, 3)
        self.addCleanup(rig.stop)
        # A fresh device calibrates basically first: one run of calibration gas, then the
        # sequence measures stream 1.
        rig.seed_fresh('CalMaxCount=1', 'CalStartCount=1')

        script = os.path.join(tmp, 'script.txt')
        with open(script, 'w', encoding='utf-8') as f:
            f.write(SCRIPT)
        out = os.path.join(tmp, 'out')
        gc = rig.start_gc('--ui-script', script, '--ui-out', out)
        ticks, shot, run = self.wait_for_stream_1_on_page(root, out)
        rig.stop_gc(gc)

        page = ticks[-1]
        _, year, month, day, hour, minute, second = FILE.search(run).groups()
        self.assertEqual(page['c1088'][1], 'Stream-1')
        self.assertEqual(page['c1090'][1], f'{day}.{month}.20{year}')
        self.assertEqual(page['c1089'][1], f'{hour}:{minute}:{second}')
        # The analyser's third channel is unused: it has no samples, so no box and no curve.
        self.assertEqual([page[c][1] for c in ('c1031', 'c1033')],
                         ['[x] Kurve 1', '[x] Kurve 2'])
        self.assertNotIn('c1034', page)
        width, height, bpp, rows = png_pixels(shot)
        colours = {row[i:i + 3] for row in rows[29:234]
                   for i in range(104 * bpp, width * bpp, bpp)}
        self.assertIn(b'\xc8\x00\x00', colours)
        self.assertIn(b'\x00\xc8\x00', colours)
        self.assertNotIn(b'\x00\x00\xc8', colours)

        # Every run the page showed on the way is a stored one, named as its file's stream
        # (file "NN_" is stream NN, item NN + 1 of the stream combo); the calibration came
        # before the stream-1 run.
        stored = {}
        for path in glob.glob(os.path.join(root, '**', '*.dat'), recursive=True):
            m = FILE.search(path)
            if m:
                name = page[f'c1003[{int(m[1]) + 1}]'][1]
                stored[(name, f'{m[4]}.{m[3]}.20{m[2]}', f'{m[5]}:{m[6]}:{m[7]}')] = path
        shown = [tuple(t[c][1] for c in ('c1088', 'c1090', 'c1089')) for t in ticks]
        runs = [run for run in shown if run != ('', '', '')]
        for run in runs:
            self.assertIn(run, stored)
        self.assertIn('Kal.-Gas', [name for name, _, _ in runs])

    def wait_for_stream_1_on_page(self, root, out, timeout=90.0):
        """(the dumped controls of each tick up to the first one that shows the newest stored
        stream-1 run, that tick's shot, the run's file)."""
        deadline = time.monotonic() + timeout
        ticks = []
        while time.monotonic() < deadline:
            runs = sorted(glob.glob(os.path.join(root, '**', '00_*.dat'), recursive=True),
                          key=os.path.basename)
            # The shot of a tick follows its dump: a tick counts once the next dump exists.
            while os.path.exists(os.path.join(out, f'd{len(ticks) + 1:03}.txt')):
                page = controls(os.path.join(out, f'd{len(ticks):03}.txt'))
                ticks.append(page)
                if runs and page.get('c1088', (0, ''))[1] == 'Stream-1':
                    for run in reversed(runs):
                        m = FILE.search(run)
                        if page['c1089'][1] == f'{m[5]}:{m[6]}:{m[7]}':
                            return ticks, os.path.join(out, f's{len(ticks) - 1:03}.png'), run
            time.sleep(0.2)
        last = ticks[-1] if ticks else {}
        stored = [os.path.basename(p) for p in glob.glob(os.path.join(root, '**', '*.dat'),
                                                         recursive=True) if FILE.search(p)]
        raise AssertionError(f'no stream-1 run on the page within {timeout} s; stored runs: '
                             f'{sorted(stored)}; the page last showed '
                             f'{[last.get(c) for c in ("c1088", "c1090", "c1089")]}')


if __name__ == '__main__':
    unittest.main()
