#!/usr/bin/env python3
"""The DSfG table generator builds the tables from data/ and refuses a copy of data/ that lost a
row, changed a group, or let the directory disagree with what the archive groups hold."""
import importlib.util
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[3]
GENERATOR = ROOT / 'tools' / 'gen_dsfg.py'
DIRECTORY = 'DsfgDirectory.tsv'
GROUPS = 'DsfgGroups.tsv'

# (name, file, text to replace, replacement, part of the expected error)
BROKEN = [
    ('directory row removed', DIRECTORY, 'Q\tqakah\t2\t4\t415\t11\t10\n', '',
     'table Q: 217 rows with a value, expected 218'),
    ('general row removed', DIRECTORY, '*\taff\t0\t1\t424\t-\t-\n', '',
     'table R: 3465 rows with a value, expected 3466'),
    ('group row removed', GROUPS, '24\t-\t8\t-\t1024\tW\t', '#',
     'group table: 35 rows, expected 36'),
    ('group capacity changed', GROUPS, '70848\tQ\t14\t', '70847\tQ\t14\t',
     'group 14: (records, channels, trigger) (70847, 4, 128), expected (70848, 4, 128)'),
    ('group moved', GROUPS, '2280\tQ\t22\tqie\t', '2280\tQ\t23\tqie\t', 'group count 24, expected 23'),
    ('day group naming the hour mean', DIRECTORY, 'W\twnaag\t2\t4\t208\t', 'W\twnaag\t2\t4\t209\t',
     'wnaag=209: group 6 channel 0 archives value 208'),
    ('archive place that holds another address', DIRECTORY, 'Q\tqeq\t2\t2\t170\t22\t0',
     'Q\tqeq\t2\t2\t170\t22\t1', 'qeq: group 22 archives no qeq in channel 1'),
    ('row twice', DIRECTORY, 'D\teeaa\t0\t2\t432\t-\t-\n', 'D\teeaa\t0\t2\t432\t-\t-\n' * 2,
     'eeaa is already in table D'),
    ('own row in another table', DIRECTORY, 'D\teeaa\t', 'W\teeaa\t',
     'eeaa is not an address of table W'),
    ('channel beyond a record', GROUPS, ' 21:qagah=215', ' 22:qagah=215', 'channel 22 of qagah'),
    ('group row that the table lacks', DIRECTORY, 'G\tdib\t4\t1\t21', 'G\tdix\t4\t1\t21',
     'dix is no group row of the group table'),
]


def run(data, out):
    return subprocess.run(
        [sys.executable, str(GENERATOR), '--data', str(data), '--out', str(out)],
        capture_output=True, text=True, check=False)


def load_generator():
    module_spec = importlib.util.spec_from_file_location('gen_dsfg', GENERATOR)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


class GenDsfgTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        self.data = self.tmp / 'data'
        shutil.copytree(ROOT / 'data', self.data)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_tables_are_generated(self):
        result = run(self.data, self.tmp / 'out')
        self.assertEqual(result.returncode, 0, result.stderr)
        out = self.tmp / 'out' / 'dsfg'
        directory = (out / 'DsfgDirectoryTables.cpp').read_text(encoding='utf-8')
        self.assertIn('Row("wnaag", 4, 2, 208, 6, 0),', directory)
        groups = (out / 'DsfgGroupTable.cpp').read_text(encoding='utf-8')
        self.assertIn("{0, 'G', \"qagah\", 215, -1, 21},", groups)

    def test_broken_tables_fail(self):
        for name, file, old, new, message in BROKEN:
            with self.subTest(name):
                path = self.data / file
                original = path.read_text(encoding='utf-8')
                self.assertEqual(original.count(old), 1)
                path.write_text(original.replace(old, new), encoding='utf-8')
                result = run(self.data, self.tmp / 'out')
                path.write_text(original, encoding='utf-8')
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse((self.tmp / 'out').exists())

    def test_every_single_row_is_missed(self):
        gen = load_generator()
        errors = []
        directory = gen.parse_directory(self.data / DIRECTORY, errors)
        groups = gen.parse_groups(self.data / GROUPS, errors)
        gen.check(directory, groups, errors)
        self.assertEqual(errors, [])
        for rows, other, which in ((directory, groups, 0), (groups, directory, 1)):
            for i, row in enumerate(rows):
                with self.subTest(row['where']):
                    errors = []
                    fewer = rows[:i] + rows[i + 1:]
                    gen.check(*((fewer, other) if which == 0 else (other, fewer)), errors)
                    self.assertNotEqual(errors, [])


if __name__ == '__main__':
    unittest.main()
