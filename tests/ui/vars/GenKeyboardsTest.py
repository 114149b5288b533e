#!/usr/bin/env python3
"""The keyboard-layout generator expands the checked-in table, refuses broken tables, and the
checked-in table is what the installed xkb-data gives (when it is the version the table names)."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
GENERATOR = HERE.parents[2] / 'tools' / 'gen_keyboards.py'
TABLE = HERE.parents[2] / 'data' / 'KeyboardLayouts.tsv'
XKB = pathlib.Path('/usr/share/X11/xkb')

# (name, text to replace, replacement, part of the expected error)
BROKEN = [
    ('key missing from a row', 'row\t2\t2\t0\tq w e r t z u i o p ż ś\n',
     'row\t2\t2\t0\tq w e r t z u i o p ż\n', '11 keys, row 2 of the ISO geometry has 12'),
    ('dead-key row missing', 'dead\t3\t˝\tOUou\n', 'dead\t3\t˝\tOUo\n',
     '115 dead-key rows, expected 116'),
    ('base that does not compose', 'dead\t8\t~\tANOano\n', 'dead\t8\t~\tANOanox\n',
     '"~" and "x" do not compose to one character'),
    ('dead key of another layout', 'dead\t8\t~\tANOano\n', 'dead\t8\tˇ\tANOano\n',
     '"ˇ" is not one of its dead keys'),
    ('Shift+AltGr outside Turkish', 'row\t2\t4\t2\t', 'row\t2\t4\t3\t',
     'only the Turkish layout has Shift+AltGr characters'),
    ('AltGr in the ANSI geometry', 'row\t4\t4\t1\t', 'row\t4\t4\t2\t',
     'the ANSI geometry has no AltGr key'),
    ('two characters in one place', 'row\t7\t3\t0\ta s d f g h j k l ñ',
     'row\t7\t3\t0\ta s d f g h j k l ññ', '"ññ" is not one character'),
    ('dead-key count changed', 'Czech\tISO\tletters\t^`¨°´¸ˇ˘˙˛˝\t116',
     'Czech\tISO\tletters\t^`¨°´¸ˇ˘˙˛˝\t115', 'layout 3 must read'),
    ('layout missing', 'layout\t5\t', 'layout\t9\t', 'layout 9 is not one of 2..8'),
]


def run(*args):
    return subprocess.run([sys.executable, str(GENERATOR), *map(str, args)],
                          capture_output=True, text=True, check=False)


class GenKeyboardsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        (self.tmp / 'data').mkdir()
        shutil.copy(TABLE, self.tmp / 'data')

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_table_expands(self):
        result = run('--data', self.tmp / 'data', '--out', self.tmp / 'out')
        self.assertEqual(result.returncode, 0, result.stderr)
        text = (self.tmp / 'out' / 'ui' / 'KeyboardLayouts.cpp').read_text(encoding='utf-8')
        self.assertIn('{2, true, CHARS_2, 48, DEAD_2, 74},', text)
        self.assertIn('{5, false, CHARS_5, 47, nullptr, 0},', text)
        # Czech: acute and e give é (U+00E9).
        self.assertIn("{u'\\x00e9', u'\\x0065', u'\\x00b4'},", text)

    def test_broken_tables_are_refused(self):
        for name, old, new, error in BROKEN:
            with self.subTest(name):
                table = self.tmp / 'data' / TABLE.name
                text = TABLE.read_text(encoding='utf-8')
                self.assertIn(old, text)
                table.write_text(text.replace(old, new, 1), encoding='utf-8')
                result = run('--data', self.tmp / 'data', '--out', self.tmp / 'out')
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(error, result.stderr)

    def test_table_is_what_xkb_data_gives(self):
        recorded = next(line.split('\t')[1] for line in TABLE.read_text(encoding='utf-8')
                        .splitlines() if line.startswith('source\t'))
        installed = subprocess.run(['dpkg-query', '-W', '-f=xkb-data ${Version}', 'xkb-data'],
                                   capture_output=True, text=True, check=False).stdout
        if not (XKB / 'symbols' / 'pl').exists() or installed != recorded:
            self.skipTest(f'the table comes from {recorded}, installed: {installed or "none"}')
        result = run('--from-xkb', XKB, '--check', TABLE)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == '__main__':
    unittest.main()
