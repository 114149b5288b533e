import os
import struct
import subprocess
import tempfile
import time
import unittest

from gcrun import BIN, Gc, DeviceFolder, gc_vars, listing, start_and_stop

# The entry of the folder's first setting: DeviceFolder points the analyser at loopback.
SEEDED = (5840, '192.168.20.10', '127.0.0.1')
SETTINGS = ['GCMode=2', 'TnSelect=15 °C', 'CalGasSetValue_1=90.5', 'Messort=Teststrecke',
            'CodewortSetValue=geheim']


def device_file(root, *parts):
    return os.path.join(root, 'SDCARD', *parts)


def param_log(root):
    """(time, number, old text, new text) of every entry of parlog.dat."""
    with open(device_file(root, 'gclogs', 'parlog.dat'), 'rb') as f:
        data = f.read()
    maxentries, count, size = struct.unpack_from('<HHH', data)
    assert (maxentries, size, len(data)) == (1000, 94, 6 + 1000 * 94)

    def text(raw):
        return raw.decode('utf-16-le').split('\0')[0]

    entries = []
    for i in range(count):
        at = 6 + i * size
        t, number = struct.unpack_from('<qH', data, at)
        entries.append((t, number, text(data[at + 10:at + 52]), text(data[at + 52:at + 94])))
    return entries


class GcVarsSetTest(unittest.TestCase):
    def test_settings_written_offline_are_shown_logged_and_kept(self):
        with DeviceFolder() as root:
            start_and_stop(root)
            before = time.time()
            out = gc_vars(root, *SETTINGS)
            after = time.time()
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertNotIn('geheim', out.stdout + out.stderr)

            expected = {'GCMode': 'BASIS-KAL', 'TnSelect': '15 °C', 'TnC': '15.00',
                        'CalGasSetValue_1': '90.5000', 'Messort': 'Teststrecke',
                        'CodewortSetValue': '********'}
            shown = listing(root)
            for name, value in expected.items():
                self.assertEqual(shown[name].strip(), value, name)

            entries = param_log(root)
            self.assertEqual([e[1:] for e in entries],
                             [SEEDED, (1001, 'AUTORUN', 'BASIS-KAL'), (1128, '0 °C', '15 °C'),
                              (10302, '0.0000', '90.5000'), (6520, '', 'Teststrecke'),
                              (5660, '********', '********')])
            for t, *_ in entries[1:]:
                self.assertTrue(int(before) <= t <= after + 1, t)
            with open(device_file(root, 'gclogs', 'parlog.dat'), 'rb') as f:
                self.assertNotIn('geheim'.encode('utf-16-le'), f.read())

            start_and_stop(root)
            kept = listing(root)
            for name, value in expected.items():
                self.assertEqual(kept[name].strip(), value, name)
            self.assertEqual(param_log(root), entries)

    def test_a_folder_held_by_a_running_gc_is_left_alone(self):
        with DeviceFolder() as root:
            gc = Gc(root)
            try:
                gc.wait_for('GC started')
                watched = [device_file(root, 'config', f'{c}Vars.bin') for c in 'BEN']
                watched.append(device_file(root, 'gclogs', 'parlog.dat'))
                snapshot = [open(p, 'rb').read() for p in watched]

                out = gc_vars(root, *SETTINGS)
                self.assertEqual(out.returncode, 2)
                self.assertIn('running gc', out.stderr)
                self.assertEqual(out.stdout, '')
                # Reading takes no lock.
                self.assertEqual(listing(root)['GCMode'], 'AUTORUN')
                self.assertEqual([open(p, 'rb').read() for p in watched], snapshot)
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
            self.assertEqual(listing(root)['GCMode'], 'AUTORUN')
            self.assertEqual([e[1:] for e in param_log(root)], [SEEDED])

    def test_the_first_refused_value_ends_the_run_and_the_ones_before_stay(self):
        with DeviceFolder() as root:
            start_and_stop(root)
            out = gc_vars(root, 'Messort=Vorher', 'CalGasSetValue_1=150', 'GCMode=3')
            self.assertEqual(out.returncode, 1)
            self.assertIn('CalGasSetValue_1: Min. / Max. Fehler', out.stderr)
            shown = listing(root)
            self.assertEqual(shown['Messort'], 'Vorher')
            self.assertEqual(shown['CalGasSetValue_1'].strip(), '0.0000')
            self.assertEqual(shown['GCMode'], 'AUTORUN')
            self.assertEqual([e[1:] for e in param_log(root)], [SEEDED, (6520, '', 'Vorher')])

            # Values that are no settings, and unknown names, are refused before anything is
            # written.
            for sets in (['Messort=Danach', 'GCWorkingStatus=5'], ['Messort=Danach', 'Messorte=x']):
                with self.subTest(sets=sets):
                    out = gc_vars(root, *sets)
                    self.assertEqual(out.returncode, 1)
                    self.assertIn('nothing was changed', out.stderr)
                    self.assertEqual(listing(root)['Messort'], 'Vorher')
                    self.assertEqual(len(param_log(root)), 2)

    def test_offline_values_pass_the_checks_of_the_running_program(self):
        with DeviceFolder() as root:
            start_and_stop(root)
            shown = listing(root)
            entries = param_log(root)
            refused = [
                (['DSfGLoginname=abc'], 'ungültiger DSfG-Text'),
                (['DSfG1Password=0123456789abcde'], 'ungültiger DSfG-Text'),
                (['IPv4Address1=1.2.3.4 x'], 'ungültige IP-Adresse'),
                (['CpIPAddress=192.168.1.300'], 'ungültige IP-Adresse'),
                (['MacAddress2=00-11-22-33-44'], 'ungültige Mac-Adresse'),
                (['StartOfDay=12abc'], 'StartOfDay: '),
                (['Concentration_SIM_0=1.5x'], 'Concentration_SIM_0: '),
                (['SignNeuerSchluessel=1'], 'only the running gc'),
                (['Messort=Vorher', 'DeleteAllArchives=1'], 'running gc carries out'),
                (['MessMethUpload=1'], 'running gc carries out'),
                (['RemoteControlPort=5901'], 'RemoteControlPort: refused'),
            ]
            for sets, message in refused:
                with self.subTest(sets=sets):
                    out = gc_vars(root, *sets)
                    self.assertEqual(out.returncode, 1, out.stderr)
                    self.assertIn(message, out.stderr)
            self.assertEqual(listing(root), shown)
            self.assertEqual(param_log(root), entries)

            # An address that another entity of the bus holds is refused after the first one was
            # taken.
            out = gc_vars(root, 'DSfG1AdrG_2=3', 'DSfG1AdrR_0=3')
            self.assertEqual(out.returncode, 1)
            self.assertIn('DSfG-Adresse doppelt belegt', out.stderr)
            # Blanks around a number and a 12-character login name are taken.
            out = gc_vars(root, 'DSfGLoginname=ZENTRALE0001', 'StartOfDay= 7 ')
            self.assertEqual(out.returncode, 0, out.stderr)
            shown = listing(root)
            self.assertEqual(shown['DSfGLoginname'], 'ZENTRALE0001')
            self.assertEqual(shown['StartOfDay'].strip(), '7')
            self.assertEqual(shown['DSfG1AdrR_0'], shown['DSfG1AdrR_1'])

    def test_only_changes_leaves_out_the_values_the_folder_holds(self):
        # Each value is compared as the setter would store it: a choice by its number, whatever
        # text or number names it; a real as the float it becomes, not as the rounded text shown;
        # a text after the cut; a secret without showing it.
        held = ['Messort=Messstrecke Nord 123', 'CodewortSetValue=geheim', 'StartOfDay=7',
                'CalGasSetValue_1=90.5', 'GCMode=BASIS-KAL', 'ColumnMode=0']
        with DeviceFolder() as root:
            self.assertEqual(gc_vars(root, *held).returncode, 0)
            logged = param_log(root)
            for sets, changed, warned in (
                    (held, [], False),
                    (['GCMode=2', 'GCMode=basic-cal', 'GCMode= 2 ', 'ColumnMode=EG_5CB-HSA-X',
                      'CalGasSetValue_1=90.50', 'CalGasSetValue_1=9.05e1',
                      'CalGasSetValue_1=90.500000001', 'StartOfDay=07', 'StartOfDay= 7 ',
                      'Messort=Messstrecke Nord 123 und mehr'], [], True),
                    (['CalGasSetValue_1=90.50001', 'GCMode=REGEL-KAL', 'ColumnMode=1'],
                     [(10302, '90.5000', '90.5000'), (1001, 'BASIS-KAL', 'REGEL-KAL'),
                      (1144, 'EG_5CB-HSA-X', 'BG_(5CB)-HSA-MS')], False),
                    (['CodewortSetValue=anders', 'Messort=Messstrecke Nord 123', 'StartOfDay=8'],
                     [(5660, '********', '********'), (1402, '7', '8')], False)):
                with self.subTest(sets=sets):
                    out = gc_vars_only_changes(root, *sets)
                    self.assertEqual(out.returncode, 0, out.stderr)
                    self.assertNotIn('geheim', out.stdout + out.stderr)
                    self.assertNotIn('anders', out.stdout + out.stderr)
                    self.assertEqual([e[1:] for e in param_log(root)[len(logged):]], changed)
                    self.assertEqual('Messort: longer than' in out.stderr, warned, out.stderr)
                    logged = param_log(root)
            self.assertEqual(listing(root)['StartOfDay'].strip(), '8')

    def test_values_derived_from_a_setting_are_saved_by_the_run_that_set_it(self):
        # The calibration gas's set values give its sum, a value of PVars.bin.
        with DeviceFolder() as root:
            pvars = device_file(root, 'config', 'PVars.bin')
            done = gc_vars(root, 'CalGasSetValue_0=90.5')
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(pvars, 'rb') as f:
                saved = f.read()
            done = gc_vars_only_changes(root, 'CalGasSetValue_0=90.5')
            self.assertEqual((done.returncode, done.stdout), (0, ''), done.stderr)
            with open(pvars, 'rb') as f:
                self.assertEqual(f.read(), saved)

    def test_only_changes_on_an_empty_folder_holding_the_defaults_changes_nothing(self):
        with tempfile.TemporaryDirectory() as root:
            for _ in range(2):
                out = gc_vars_only_changes(root, 'ColumnMode=0', 'RemoteControlMode=0')
                self.assertEqual((out.returncode, out.stdout, out.stderr), (0, '', ''))
                self.assertEqual(os.listdir(root), [])


class GcVarsRefusalTest(unittest.TestCase):
    def test_a_refusal_names_the_devices_reason_and_what_the_setting_takes(self):
        gcmode = ('one of 0 AUTORUN, 1 STOP, 2 BASIS-KAL, 3 REGEL-KAL, 4 Ref.-Gas '
                  '(its text or its number)')
        ip = 'an IPv4 address, four numbers 0 to 255 joined by dots (such as 127.0.0.1)'
        cases = [
            ('GCMode=5', f'GCMode: Min. / Max. Fehler; allowed: {gcmode}'),
            ('GCMode=Analyse', f'GCMode: ungültiger Wert; allowed: {gcmode}'),
            ('CalGasSetValue_1=150',
             'CalGasSetValue_1: Min. / Max. Fehler; allowed: a number from 0.0000 to 100.0000 '
             '(mol%)'),
            ('StartOfDay=sechs',
             'StartOfDay: ungültiger Wert; allowed: a number from 0 to 23 (h)'),
            ('CpIPAddress=192.168.1.300', f'CpIPAddress: ungültige IP-Adresse; allowed: {ip}'),
            ('MacAddress2=00-11-22-33-44',
             'MacAddress2: ungültige Mac-Adresse; allowed: a MAC address, six pairs of '
             'hexadecimal digits joined by "-" (such as 00-0A-95-9D-68-16)'),
            ('DSfGLoginname=abc',
             'DSfGLoginname: ungültiger DSfG-Text; allowed: a text of exactly 12 characters'),
            ('DSfG2Password=abc',
             'DSfG2Password: ungültiger DSfG-Text; allowed: a text of exactly 16 characters'),
            ('CodewortSetValue=café',
             'CodewortSetValue: Nur ASCII-Zeichen und § Ä Ö Ü ä ö ü ß erlaubt'),
            ('DSfG2Password=0123456789abcde€',
             'DSfG2Password: Nur ASCII-Zeichen und § Ä Ö Ü ä ö ü ß erlaubt'),
            ('ArchivePassword=ΩΩΩ', 'ArchivePassword: Zeichen nicht im Zeichensatz des Geräts; '
                                    'allowed: characters of Windows-1252'),
        ]
        with DeviceFolder() as root:
            for s, message in cases:
                with self.subTest(set=s):
                    out = gc_vars(root, s)
                    self.assertEqual(out.returncode, 1)
                    self.assertEqual(out.stderr, f'gc-vars: {message}\n')

    def test_a_text_longer_than_its_setting_is_kept_cut_with_a_warning(self):
        text = 'Messstelle ' * 6
        with DeviceFolder() as root:
            out = gc_vars(root, f'Messort={text[:65]}', 'StartOfDay=8')
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stderr, 'gc-vars: warning: Messort: longer than the 20 '
                                         'characters it holds; only the first 20 are kept\n')
            self.assertEqual(out.stdout.splitlines()[0], f'Messort={text[:20]}')
            self.assertEqual(listing(root)['Messort'], text[:20])
            self.assertEqual([e[1:] for e in param_log(root)[1:]],
                             [(6520, '', text[:20]), (1402, '6', '8')])

    def test_a_run_that_takes_no_value_leaves_the_folder_as_it_was(self):
        def contents(root):
            found = {}
            for folder, _, files in os.walk(root):
                found[folder] = None
                for name in files:
                    with open(os.path.join(folder, name), 'rb') as f:
                        found[os.path.join(folder, name)] = f.read()
            return found

        with tempfile.TemporaryDirectory() as empty, DeviceFolder() as held:
            for root in (empty, held):
                before = contents(root)
                for sets in (['GCMode=9'], ['Messort=x', 'Messorte=y'],
                             ['CpIPAddress=1.2.3', 'Messort=x']):
                    with self.subTest(root=root, sets=sets):
                        self.assertEqual(gc_vars(root, *sets).returncode, 1)
                        self.assertEqual(contents(root), before)

    def test_an_empty_folder_is_listed_once_as_holding_no_settings(self):
        with tempfile.TemporaryDirectory() as root:
            out = gc_vars(root)
            self.assertEqual(out.returncode, 0)
            self.assertEqual(out.stderr,
                             f'gc-vars: "{root}" holds no settings yet; the defaults are shown\n')
            self.assertIn('1001;GCMode;B;M;AUTORUN\n', out.stdout)
            self.assertEqual(os.listdir(root), [])


class GcVarsCommandLineTest(unittest.TestCase):
    def run_gc_vars(self, *args):
        return subprocess.run([os.path.join(BIN, 'gc-vars'), *args], capture_output=True,
                              text=True, timeout=60)

    def test_help_goes_to_standard_output(self):
        for option in ('--help', '-h'):
            with self.subTest(option=option):
                out = self.run_gc_vars(option)
                self.assertEqual((out.returncode, out.stderr), (0, ''))
                self.assertTrue(out.stdout.startswith('usage: gc-vars --root DIR'))
                self.assertIn('Exit status', out.stdout)

    def test_a_wrong_command_line_is_named_before_the_usage(self):
        with tempfile.TemporaryDirectory() as root:
            cases = [
                (['--root', root, '--only-change'], 'unknown argument: --only-change'),
                (['--root', root, 'CodewortSetValue=geheim'],
                 'unknown argument: CodewortSetValue=...; a setting takes --set before it'),
                (['--root'], '--root: no value after it'),
                (['--root', root, '--set'], '--set: no value after it'),
                (['--root', root, '--set', 'Messort'],
                 '--set: no NAME=VALUE: the "=" is missing'),
                (['--root', root, '--set', '=geheim'],
                 '--set: no NAME=VALUE: the name before "=" is missing'),
                (['--set', 'Messort=x'], '--root DIR is missing'),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    out = self.run_gc_vars(*args)
                    self.assertEqual((out.returncode, out.stdout), (2, ''))
                    lines = out.stderr.splitlines()
                    self.assertEqual(lines[0], f'gc-vars: {message}')
                    self.assertTrue(lines[1].startswith('usage: gc-vars'), lines)
                    self.assertEqual(len(lines), 2)
                    self.assertNotIn('geheim', out.stderr)
            self.assertEqual(os.listdir(root), [])


def gc_vars_only_changes(root, *sets):
    args = [os.path.join(BIN, 'gc-vars'), '--root', root, '--only-changes']
    for s in sets:
        args += ['--set', s]
    return subprocess.run(args, capture_output=True, text=True, timeout=60)


class GcVarsNoFolderTest(unittest.TestCase):
    def test_a_folder_that_does_not_exist_is_named_and_nothing_is_listed_or_made(self):
        with tempfile.TemporaryDirectory() as tmp:
            missing = os.path.join(tmp, 'nothing-here')
            a_file = os.path.join(tmp, 'a-file')
            open(a_file, 'w').close()
            no_folder = 'gc-vars: no device folder "{}"\n'
            a_file_given = 'gc-vars: "{}" is a file, not a device folder\n'
            cases = ((missing, [], no_folder), (missing, ['Messort=x'], no_folder),
                     (a_file, [], a_file_given), (a_file, ['Messort=x'], a_file_given))
            for root, sets, message in cases:
                with self.subTest(root=root, sets=sets):
                    out = gc_vars(root, *sets)
                    self.assertEqual(out.returncode, 2)
                    self.assertEqual(out.stderr, message.format(root))
                    self.assertEqual(out.stdout, '')
            self.assertEqual(sorted(os.listdir(tmp)), ['a-file'])


if __name__ == '__main__':
    unittest.main()
