#!/usr/bin/env python3
"""The variable-database generator refuses every broken catalogue, attribute set and language
table that the build must not accept; the small fixture in fixtures/vardb passes."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
GENERATOR = HERE.parents[1] / 'tools' / 'gen_vardb.py'
FIXTURE = HERE / 'fixtures' / 'vardb'
EXPECT = ('records=13,A=5,B=1,E=3,N=1,P=3,Z=0,numbered=13,unnumbered=0,first=1000,last=5020,'
          'top=2,sub=1,lastname=Stamp,lastpos=2.0.2')

# (name, file, text to replace, replacement, part of the expected error)
BROKEN = [
    ('record missing', 'VarCatalogue.txt', '; `Counter` Ai 1002', '', 'records is 12'),
    ('class count', 'VarCatalogue.txt', '`Counter` Ai', '`Counter` Pi', 'A is 4'),
    ('number used twice', 'VarCatalogue.txt', '`Setting` Ei 1011', '`Setting` Ei 1002',
     'numbers used twice'),
    ('numbering rule', 'VarCatalogue.txt', '3010 + 2k', '3001 + 2k', 'numbering rule'),
    ('text numbering rule', 'VarCatalogue.txt', '`Name` NS 5000', '`Name` NS 5005',
     'numbering rule'),
    ('class E groups out of order', 'VarCatalogue.txt', 'HEAD_1', 'HEAD_3',
     'class E record Setting (group 2) stands after group 3'),
    ('unparsed line', 'VarCatalogue.txt', '**`HEAD_2` 1010 "Other"**', 'HEAD_2 1010 Other',
     'unparsed line'),
    ('format against type', 'VarAttributes.txt', 'format=%.2f', 'format=%d', 'does not match type'),
    ('format with two conversions', 'VarAttributes.txt', 'format=%.2f', 'format=%.2f%s',
     'does not match type'),
    ('format on a choice', 'VarAttributes.txt', 'choices=MODES;', 'choices=MODES; format=%d;',
     'takes no format'),
    ('choice maximum', 'VarAttributes.txt', 'choices=MODES;', 'choices=MODES; max=3;',
     'choice maximum 3 is not the list length - 1 (1)'),
    ('unknown choice list', 'VarAttributes.txt', 'choices=MODES', 'choices=NOPE',
     'unknown choice list'),
    ('default above maximum', 'VarAttributes.txt', 'default=3', 'default=12', 'default 12 outside'),
    ('float default below minimum', 'VarAttributes.txt', 'default=5', 'default=-0.5',
     'default -0.5 outside'),
    ('default beyond the type', 'VarAttributes.txt', 'default=3', 'default=70000',
     'outside the range of type'),
    ('secret with a built-in default', 'VarAttributes.txt', 'Code: label=Code | Code',
     'Code: label=Code | Code; default=pw', 'secret has no built-in default'),
    ('default text too long', 'VarAttributes.txt', 'default=abc', 'default=' + 'x' * 21,
     'longer than 20 UTF-16 units'),
    ('label missing', 'VarAttributes.txt', 'Counter: label=Zähler | Counter\n', '', 'Counter: no label'),
    ('pattern matching nothing', 'VarAttributes.txt', 'Stamp: label', 'Stump: label',
     'matches no variable'),
    ('heading without German', 'VarAttributes.txt', 'Other => Anderes\n', '',
     'no German text for the heading label'),
    ('label not in the language table', 'VarAttributes.txt', 'Zeit | Time', 'Uhrzeit | Time',
     'language table lacks'),
    ('row used by nothing', 'LangTexts.tsv', '30\t\t\t\n', '30\tAlt\tOld\t=\n',
     'are used by nothing'),
    ('text used by code left empty', 'LangTextsReserved.txt', '5\n', '5 31\n',
     'language text 31 is used by code but empty'),
    ('conversions differ between columns', 'LangTexts.tsv', 'Fehler %d\tError %d',
     'Fehler %d\tError %s', 'different printf conversions'),
    ('conversion missing in one column', 'LangTexts.tsv', 'Fehler %d\tError %d\t=',
     'Fehler %d\tError %d\tError', 'different printf conversions'),
]


def run(data, extra=()):
    return subprocess.run(
        [sys.executable, str(GENERATOR), '--data', str(data), '--lang-rows', '64',
         '--expect', EXPECT, *extra],
        capture_output=True, text=True, check=False)


class GenVardbTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        shutil.copytree(FIXTURE, self.tmp / 'data')

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_fixture_generates_tables(self):
        out = self.tmp / 'out'
        result = run(self.tmp / 'data', ['--out', str(out)])
        self.assertEqual(result.returncode, 0, result.stderr)
        handles = (out / 'core' / 'vars' / 'VarHandles.h').read_text(encoding='utf-8')
        tables = (out / 'core' / 'vars' / 'VarTables.cpp').read_text(encoding='utf-8')
        self.assertIn('inline constexpr VarU16Id GCMode{{1}};', handles)
        self.assertIn('inline constexpr VarF32Id Value[3]', handles)
        self.assertIn('const VarDescriptor g_varList[13]', tables)
        self.assertIn('const VarIndexEntry g_varIndex[13]', tables)
        self.assertIn('const char* const g_langTexts[64][3]', tables)

    def test_full_catalogue_passes(self):
        result = subprocess.run([sys.executable, str(GENERATOR), '--data',
                                 str(HERE.parents[1] / 'data'), '--check'],
                                capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_broken_inputs_fail(self):
        for name, file, old, new, message in BROKEN:
            with self.subTest(name):
                path = self.tmp / 'data' / file
                original = path.read_text(encoding='utf-8')
                self.assertIn(old, original)
                path.write_text(original.replace(old, new), encoding='utf-8')
                try:
                    result = run(self.tmp / 'data')
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(message, result.stderr)
                finally:
                    path.write_text(original, encoding='utf-8')


if __name__ == '__main__':
    unittest.main()
