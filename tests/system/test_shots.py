"""The screenshots of every page: each one is a 640 x 240 picture that shows something."""
import os
import sys
import tempfile
import unittest
from unittest import mock

from png_file import png_pixels

SOURCE = os.environ.get('GC_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
BIN = os.environ.get('GC_BIN', os.path.join(SOURCE, 'build', 'bin'))
sys.path.insert(0, os.path.join(SOURCE, 'tools'))
import shots  # noqa: E402


class ShotsTest(unittest.TestCase):
    def test_every_page_in_both_languages(self):
        # As started from a service or a shell without a login session: no runtime folder.
        with tempfile.TemporaryDirectory() as out, mock.patch.dict(os.environ):
            os.environ.pop('XDG_RUNTIME_DIR', None)
            console = []
            paths = shots.take_shots(BIN, out, console)
            self.assertEqual(len(paths), 2 * len(shots.STEPS))
            # Qt's notes on the offscreen platform, which the probe runs on by choice (no
            # raise(), no keyboard grab, no runtime folder), stay off the console.
            self.assertEqual([l for l in console if 'This plugin does not support' in l or
                              'QStandardPaths' in l], [])
            for path in paths:
                with self.subTest(shot=os.path.basename(path)):
                    width, height, bpp, rows = png_pixels(path)
                    self.assertEqual((width, height), (640, 240))
                    colours = {row[i:i + 3] for row in rows[::8] for i in range(0, len(row), bpp * 8)}
                    self.assertGreater(len(colours), 1)
            # The tab row as an operator sees it, in both languages.
            with open(os.path.join(out, 'de-00-main.txt'), encoding='utf-8') as f:
                de = f.read().splitlines()
            with open(os.path.join(out, 'en-12-fault-active.txt'), encoding='utf-8') as f:
                en = f.read().splitlines()
            self.assertEqual(de[0], 'page|CDlgMain')
            self.assertTrue(de[1].startswith('tab0|tab selected|') and de[1].endswith('|RU6100|#0066FF'))
            # Warnings only (the start's reboot note; the silent analyser in STOP): yellow.
            self.assertTrue(de[11].startswith('tab10|') and de[11].endswith('|Fehler|#FFFF00'),
                            de[11])
            self.assertTrue(en[11].endswith('|Faults|#E63232'), en[11])
            # The fault page's shot shows its list filled: the page fills it at its refresh.
            for lang in ('de', 'en'):
                with open(os.path.join(out, f'{lang}-10-fehler.txt'), encoding='utf-8') as f:
                    codes = [l.split('|')[4] for l in f.read().splitlines()
                             if l.startswith('c1005[') and l.split('|')[0].endswith(',1]')]
                self.assertIn('W-201', codes, lang)
            # The variable pages: chosen rows, the lock of a class-E setting, the text entry.
            def lines(name):
                with open(os.path.join(out, name + '.txt'), encoding='utf-8') as f:
                    return f.read().splitlines()
            for lang in ('de', 'en'):
                rows = lines(f'{lang}-14-benutzer-rows')
                self.assertIn('|Messwert|', next(l for l in rows if l.startswith('c1005[1,1]|')))
                empty = [l for l in rows if l.startswith('c1005[2,')]
                self.assertEqual(len(empty), 4)
                self.assertTrue(all(l.split('|')[4] == '--' for l in empty), empty)
                for name, picture in (('15-editor-lock-closed', 'padlock closed'),
                                      ('16-editor-lock-open', 'padlock open')):
                    dump = lines(f'{lang}-{name}')
                    self.assertEqual(dump[0], 'page|CDlgGcWert')
                    self.assertIn(f'|{picture}|', next(l for l in dump if l.startswith('c1020|')))
                self.assertEqual(lines(f'{lang}-17-entry')[0], 'page|CDlgEingabe')
                self.assertEqual(lines(f'{lang}-20-benutzer-back')[0], 'page|CDlgUser')
            # The service page's warning, the diagnostic log over the screen with every channel,
            # and the bake-out dialog waiting for its conditions.
            def dump(name):
                with open(os.path.join(out, name + '.txt'), encoding='utf-8') as f:
                    return f.read().splitlines()
            self.assertIn('|ACHTUNG: Neustart des Gerätes und Laden der Defaultregistry!|',
                          '\n'.join(dump('de-04-service-warnung')))
            diagnose = dump('de-04-service-diagnose')
            self.assertEqual(diagnose[0], 'page|CDlgDiagnoseLog')
            self.assertTrue(any(line.startswith('c1100|') and '|Alles|' in line
                                for line in diagnose), diagnose)
            bakeout = dump('en-04-service-ausheizen')
            self.assertEqual(bakeout[0], 'page|CDlgAusheizen')
            self.assertTrue(any(line.startswith('c1183|') and '|0|Start bake out|' in line
                                for line in bakeout), bakeout)


if __name__ == '__main__':
    unittest.main()
