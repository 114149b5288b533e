"""The digital I/O, error and log pages in the running program, driven by the screen probe on a
gc-demo device: the lamps of an input in its warning state and of two outputs, the error list's
order and colours, its Delete, the log page's paging over the demo's 100 parameter entries, and
the service page's multilevel import reported on the error page."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gcrun import run_demo_probe  # noqa: E402

SCRIPT = """tab 8
wait 300
dump log
click 1144
wait 200
dump top
set DiWarnText_6 Tuer offen
set DiMode_6 1
set DiWarnPolarity_6 1
set DigitalInput_6 1
set DigitalOutputs 5
tab 3 1
wait 1300
dump dio
status 4 on
wait 1100
status 332 on
status 332 off
tab 10
wait 1300
dump faults
click 1103
wait 1300
dump cleared
tab 8
wait 300
choose 1142 1
wait 300
dump events
set FrontkeyStatus 1
tab 4
wait 1300
choose 1101 5
click 1024
wait 300
tab 10
wait 1300
dump imported
quit
"""


def cells(path):
    """(list id, row, column) -> (text, colour) of the dumped list cells."""
    out = {}
    with open(path, encoding='utf-8') as f:
        for line in f.read().splitlines():
            fields = line.split('|')
            if len(fields) >= 6 and fields[1] == 'cell':
                name, rc = fields[0][:-1].split('[')
                row, column = (int(x) for x in rc.split(','))
                out[(name, row, column)] = (fields[4], fields[5])
    return out


def rows_of(table, name, column):
    """The texts of one column by row."""
    found = {r: v[0] for (n, r, c), v in table.items() if n == name and c == column}
    return [found[r] for r in sorted(found)]


class OperatingPagesTest(unittest.TestCase):
    def test_io_error_and_log_pages(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = run_demo_probe(tmp, SCRIPT)
            probe_log = os.path.join(out, 'probe.log')
            if os.path.exists(probe_log):
                with open(probe_log, encoding='utf-8') as f:
                    self.fail(f.read())

            dio = cells(os.path.join(out, 'dio.txt'))
            self.assertEqual(dio[('c1172', 6, 0)][0], 'DI  7: Tuer offen')
            self.assertEqual(dio[('c1172', 6, 1)][0], 'lamp red')
            outputs = rows_of(dio, 'c1173', 1)
            self.assertEqual(outputs[:4], ['lamp green', 'lamp grey', 'lamp green', 'lamp grey'])

            # The gone warning, raised a second after the active error, comes first.
            faults = cells(os.path.join(out, 'faults.txt'))
            numbers = rows_of(faults, 'c1005', 1)
            self.assertIn('W-332', numbers)
            self.assertIn('A-004', numbers)
            warning, error = numbers.index('W-332'), numbers.index('A-004')
            self.assertLess(warning, error)
            self.assertEqual(faults[('c1005', warning, 1)][1], '#FFFF00')
            self.assertEqual(faults[('c1005', error, 1)][1], '#FF0000')
            cleared = rows_of(cells(os.path.join(out, 'cleared.txt')), 'c1005', 1)
            self.assertNotIn('W-332', cleared)
            self.assertNotIn('A-004', cleared)
            # The service page's multilevel import of the demo file reports its success here.
            self.assertIn('H-240', rows_of(cells(os.path.join(out, 'imported.txt')), 'c1005', 1))

            # The demo's 100 entries (entry k: new value k + 1) on 10 rows: 92..99, then two
            # empty rows; "Oben" shows the oldest.
            log = cells(os.path.join(out, 'log.txt'))
            self.assertEqual(rows_of(log, 'c1005', 3),
                             [str(k + 1) for k in range(92, 100)] + ['', ''])
            self.assertEqual(rows_of(cells(os.path.join(out, 'top.txt')), 'c1005', 3),
                             [str(k + 1) for k in range(0, 9)] + [''])
            events = rows_of(cells(os.path.join(out, 'events.txt')), 'c1005', 1)
            self.assertIn('Alle Fehler gelöscht', events)
            self.assertEqual(events[-1], '')


if __name__ == '__main__':
    unittest.main()
