#!/usr/bin/env python3
"""The status-code generator names every defined code once, a family by its first code, and
refuses a table whose names are missing, repeated or out of order."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
GENERATOR = HERE.parents[1] / 'tools' / 'gen_status.py'
TABLE = HERE.parents[1] / 'data' / 'StatusCodes.tsv'

# (name, text to replace, replacement, part of the expected error)
BROKEN = [
    ('name missing', '\n1\tConfigFile\t', '\n1\t\t', 'name "" is not PascalCase or Base+n'),
    ('name not PascalCase', '\n1\tConfigFile\t', '\n1\tconfig_file\t', 'is not PascalCase'),
    ('name used twice', '\n9\tReboot\t', '\n9\tRebootBios\t', 'name RebootBios is already code 8'),
    ('family with a gap', '\n82\tComponentRange+2\t', '\n82\tComponentRange+3\t',
     'ComponentRange+3 does not follow ComponentRange+2 at code 81'),
    ('family member after another family', '\n11\tTempOpenCircuit+1\t', '\n11\tTempLimit+1\t',
     'TempLimit+1 does not follow TempLimit at code 10'),
    ('name on an undefined code', '\n5\t\t', '\n5\tSpare\t', 'undefined code 5 carries data'),
    ('unknown flag bit', '\tR\t7001\t0x0000\t', '\tR\t7001\t0x1000\t', 'flags 0x1000'),
]


def run(data, out):
    return subprocess.run(
        [sys.executable, str(GENERATOR), '--data', str(data), '--out', str(out)],
        capture_output=True, text=True, check=False)


class GenStatusTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        (self.tmp / 'data').mkdir()
        shutil.copy(TABLE, self.tmp / 'data')

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_table_gives_names_and_flags(self):
        result = run(self.tmp / 'data', self.tmp / 'out')
        self.assertEqual(result.returncode, 0, result.stderr)
        names = (self.tmp / 'out' / 'core' / 'status' / 'StatusNames.h').read_text(encoding='utf-8')
        for line in ('inline constexpr std::uint32_t FLAG_ANALYSIS = 0x4000;',
                     'inline constexpr std::uint32_t FLAG_CALIBRATION = 0x8000;',
                     'inline constexpr int ConfigFile = 1;',
                     'inline constexpr int ComponentRange = 80; // 80..99',
                     'inline constexpr int WagoOutputLimitWarning = 204; // 204..219',
                     'inline constexpr int CpData = 335;'):
            self.assertIn(line + '\n', names)
        self.assertNotRegex(names, r'\w\+[0-9]')

    def test_broken_tables_fail(self):
        path = self.tmp / 'data' / 'StatusCodes.tsv'
        original = path.read_text(encoding='utf-8')
        for name, old, new, message in BROKEN:
            with self.subTest(name):
                self.assertEqual(original.count(old), 1)
                path.write_text(original.replace(old, new), encoding='utf-8')
                result = run(self.tmp / 'data', self.tmp / 'out')
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse((self.tmp / 'out').exists())


if __name__ == '__main__':
    unittest.main()
