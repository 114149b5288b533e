"""The DSfG archive and clear pages in the running program on a gc-demo device: the demo's DSfG
records as the writer stored them, the archive page's newest rows with every status colour and
the event texts, and the clear page's newest ordinals, read from the screen probe's dumps."""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gcrun import run_demo_probe  # noqa: E402

SCRIPT = """tab 9 0
wait 300
dump archive
choose 1165 11
wait 300
dump events
tab 9 1
wait 300
dump clear
quit
"""
# Background colours of the status bytes 0, 1, 2..4 and 5.
STATUS_COLOURS = {'#91F591', '#007FFA', '#FF3C3C', '#FFFF32'}


def dump(path):
    """(page class, {(list id, row, column): (text, colour)}) of a probe dump."""
    page = None
    cells = {}
    with open(path, encoding='utf-8') as f:
        for line in f.read().splitlines():
            fields = line.split('|')
            if fields[0] == 'page':
                page = fields[1]
            elif len(fields) >= 6 and fields[1] == 'cell':
                name, rc = fields[0][:-1].split('[')
                row, column = (int(x) for x in rc.split(','))
                cells[(name, row, column)] = (fields[4], fields[5])
    return page, cells


def group_file(root, group, stream):
    """(header count, newest, capacity, type letters, status bytes) of a DSfG archive file."""
    name = f'AG{group:02d}_S{stream}.DAT'
    with open(os.path.join(root, 'SDCARD', 'archives', name), 'rb') as f:
        data = f.read()
    _, count, newest, capacity, size = struct.unpack_from('<5I', data)
    types, statuses = set(), set()
    for slot in range(count):
        at = size * (slot + 1) + 4
        for c in range(22):
            kind, status = data[at + 6 * c], data[at + 6 * c + 1]
            if kind:
                types.add(chr(kind))
                statuses.add(status)
    return count, newest, capacity, types, statuses


class DsfgPagesTest(unittest.TestCase):
    def test_archive_and_clear_pages_on_the_demo_archives(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = run_demo_probe(tmp, SCRIPT)
            root = os.path.join(tmp, 'device')
            # Every type letter and status in a few groups of each stream; one group of 5000.
            # (The program adds its own records to the cycle groups when it starts.)
            for stream in range(1, 5):
                count, newest, _, types, statuses = group_file(root, 3, stream)
                self.assertEqual((count, newest), (48, 48), stream)
                self.assertLessEqual({'F', 'L', 'U', 'X', 'f'}, types, stream)
                self.assertEqual(statuses, set(range(6)), stream)
            self.assertGreaterEqual(group_file(root, 15, 1)[0], 5000)

            page, cells = dump(os.path.join(out, 'archive.txt'))
            self.assertEqual(page, 'CDlgDSfG1')
            # The demo's newest record of AG1 of Stream-1 in local time, in view with its row.
            times = {r: v[0] for (n, r, c), v in cells.items() if n == 'c1000'}
            ordinals = {v[0]: r for (n, r, c), v in cells.items() if n == 'c1163' and c == 1}
            self.assertEqual(times[ordinals['48']], '10:00:00 15.12.2026')
            colours = {v[1] for (n, r, c), v in cells.items() if n == 'c1163' and c > 1}
            self.assertLessEqual(STATUS_COLOURS, colours)

            page, cells = dump(os.path.join(out, 'events.txt'))
            texts = {v[0] for (n, r, c), v in cells.items() if n == 'c1163' and c == 2}
            self.assertIn('+Dsfg-Fehler 4711', texts)
            self.assertIn('+Dsfg-Fehler 0', texts)

            page, cells = dump(os.path.join(out, 'clear.txt'))
            self.assertEqual(page, 'CDlgDSfG2')
            self.assertEqual(cells[('c1005', 2, 2)][0], '48')
            self.assertEqual(cells[('c1005', 2, 5)][0], '48')
            self.assertEqual(cells[('c1005', 1, 2)][0], '0')


if __name__ == '__main__':
    unittest.main()
