"""Each kind of file in the device folder damaged in each way a card or a hand can damage it: the
program starts, logs the cause, keeps what was there, and leaves every other file, and every file
outside the folder, as it was."""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from gcrun import BIN, Gc, point_analyser_at_loopback, read_bytes, start_and_stop, write_bytes

NOBODY = 65534
AS_NOBODY = ('setpriv', f'--reuid={NOBODY}', f'--regid={NOBODY}', '--clear-groups')
# No NUL in it: the profile's parser would stop there and never see the rest.
GARBAGE = b'\xde\xad\xbe\xef not part of the file\n'
# The default of every key in it, so that a damaged profile changes nothing else in the folder.
PROFILE = b'[device]\ndil_switches = 0xff\n'

EVTLOG = 'SDCARD/gclogs/evtlog.dat'
EVTLOG_HEADER, EVTLOG_ENTRY = 10, 92
ARCHIVE_RECORD = 336

# kind -> (file, length of a new file or None when it has no fixed length, whether the program
# writes it: the device profile is only read, so there is nothing to keep and no ".bak").
KINDS = {
    'archive': ('SDCARD/gcarch/mon_s1.dat', 40340, True),
    'event log': (EVTLOG, 92010, True),
    'parameter log': ('SDCARD/gclogs/parlog.dat', 94006, True),
    'variable file': ('SDCARD/config/BVars.bin', 6 + 2394, True),
    'registry': ('registry.json', None, True),
    'device profile': ('device.ini', None, False),
}
DAMAGES = ('truncated', 'flipped header byte', 'garbage appended', 'directory', 'unreadable',
           'symbolic link')


def data_digest(path):
    """Length and hash of a file's bytes, reading only its data: the archives are sparse files of
    up to 118 MB, mostly hole."""
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        size = os.fstat(f.fileno()).st_size
        pos = 0
        while pos < size:
            try:
                start = os.lseek(f.fileno(), pos, os.SEEK_DATA)
            except OSError:  # only a hole is left
                break
            end = os.lseek(f.fileno(), start, os.SEEK_HOLE)
            f.seek(start)
            digest.update(struct.pack('<Q', start))
            digest.update(f.read(end - start))
            pos = end
    return size, digest.hexdigest()


def snapshot(root):
    """relative path -> what is there: a link's target or a file's length and data hash."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            entries[rel] = ('link', os.readlink(path)) if os.path.islink(path) else data_digest(path)
    return entries


def without_marks(registry):
    """A registry's keys without the marks of the open periods, which every clean stop keeps."""
    keys = registry['keys']
    keys.pop('GC\\PeriodMarks', None)
    return keys


def registry_without_marks(root):
    with open(os.path.join(root, 'registry.json')) as f:
        return without_marks(json.load(f))


def forget_period_marks(root):
    path = os.path.join(root, 'registry.json')
    with open(path) as f:
        registry = json.load(f)
    without_marks(registry)
    with open(path, 'w') as f:
        json.dump(registry, f, indent=1)


def evtlog_entries(data):
    """The event log's entries, oldest first."""
    empty, maxentries, oldest, newest, _ = struct.unpack_from('<5H', data)
    if empty:
        return []
    count = newest + 1 if oldest == 0 else maxentries
    slots = [(oldest + i) % maxentries for i in range(count)]
    return [data[EVTLOG_HEADER + s * EVTLOG_ENTRY:EVTLOG_HEADER + (s + 1) * EVTLOG_ENTRY]
            for s in slots]


def gc_vars(root, *args):
    return subprocess.run([os.path.join(BIN, 'gc-vars'), '--root', root, *args], check=True,
                          capture_output=True, text=True).stdout


def messort(root):
    for line in gc_vars(root).splitlines():
        fields = line.split(';', 4)
        if fields[1] == 'Messort':
            return fields[4].strip()
    raise AssertionError('no Messort in the listing')


def archive_with_records(capacity, times):
    """A month archive holding one record per time, as the controller writes them."""
    data = struct.pack('<5I', 0, capacity, 0, len(times) - 1, ARCHIVE_RECORD)
    for i, t in enumerate(times):
        record = struct.pack('<q3I9f', t, 30, 29, 1, 11.2 + i, 14.6, 0.78, 0.6, 10.1, 13.2,
                             0.998, 82.0, 100.0)
        data += record.ljust(ARCHIVE_RECORD, b'\0')
    return data.ljust(20 + capacity * ARCHIVE_RECORD, b'\0')


def copy_folder(source, target):
    # cp keeps the archives sparse; shutil would write every hole out.
    subprocess.run(['cp', '-a', '--sparse=always', source, target], check=True)


def chown_tree(path, uid):
    for folder, dirs, files in os.walk(path):
        os.lchown(folder, uid, uid)
        for name in dirs + files:
            os.lchown(os.path.join(folder, name), uid, uid)


def nobody_can_run_gc():
    """Whether setpriv can start the program as nobody (it needs root and a path nobody reads)."""
    if os.geteuid() != 0 or shutil.which('setpriv') is None:
        return False
    probe = subprocess.run([*AS_NOBODY, 'test', '-x', os.path.join(BIN, 'gc')],
                           capture_output=True)
    return probe.returncode == 0


class Row:
    """One kind x damage case in its own copy of the prepared device folder."""

    def __init__(self, template, kind, damage):
        self.kind, self.damage = kind, damage
        self.rel, self.length, self.written = KINDS[kind]
        self.base = tempfile.mkdtemp(prefix='gc-filesafety-')
        self.root = os.path.join(self.base, 'device')
        self.outside = os.path.join(self.base, 'outside')
        os.mkdir(self.outside)
        copy_folder(template, self.root)
        self.path = os.path.join(self.root, self.rel)
        self.bak = self.path + '.bak'
        self.original = read_bytes(self.path)
        self.env = {}
        self.wrapper = ()

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def damage_file(self):
        """Damages the file; returns what is expected at ".bak": ('file', bytes),
        ('dir', {name: bytes}), ('link', target), or None when the file stays where it is."""
        data = self.original
        if self.damage == 'truncated':
            damaged = data[:len(data) // 2]
        elif self.damage == 'flipped header byte':
            damaged = bytes([data[0] ^ 0xFF]) + data[1:]
        elif self.damage == 'garbage appended':
            damaged = data + GARBAGE
        elif self.damage == 'directory':
            os.remove(self.path)
            os.mkdir(self.path)
            write_bytes(os.path.join(self.path, 'inside'), b'a file in the folder')
            return ('dir', {'inside': b'a file in the folder'})
        elif self.damage == 'unreadable':
            # The program runs as nobody, who owns the folder; root would read the file anyway.
            os.chmod(self.path, 0)
            chown_tree(self.base, NOBODY)
            self.wrapper = AS_NOBODY
            xdg = os.path.join(self.base, 'xdg')
            os.mkdir(xdg, 0o700)
            os.chown(xdg, NOBODY, NOBODY)
            self.env = {'XDG_RUNTIME_DIR': xdg}
            return None
        elif self.damage == 'symbolic link':
            # The most tempting target: a good copy of the file itself, outside the folder.
            target = os.path.join(self.outside, os.path.basename(self.path))
            write_bytes(target, data)
            os.remove(self.path)
            os.symlink(target, self.path)
            return ('link', target)
        write_bytes(self.path, damaged)
        return ('file', damaged)

    def start(self):
        gc = Gc(self.root, wrapper=self.wrapper, env=self.env)
        try:
            gc.wait_for('GC started')
            code = gc.stop()
        finally:
            gc.kill()
        return code, gc.lines


TEMPLATE = {}


def setUpModule():
    """One device folder with data in every file, copied for each case: a start as on a new card,
    a setting changed by hand (the variable file and the parameter log hold it), records in the
    month archive, and a start that takes all of it."""
    base = tempfile.mkdtemp(prefix='gc-filesafety-template-')
    root = os.path.join(base, 'device')
    os.mkdir(root)
    TEMPLATE.update(base=base, root=root)
    write_bytes(os.path.join(root, 'device.ini'), PROFILE)
    point_analyser_at_loopback(root)
    start_and_stop(root)
    gc_vars(root, '--set', 'Messort=Teststrecke')
    archive = os.path.join(root, KINDS['archive'][0])
    write_bytes(archive, archive_with_records(120, [1_700_000_000 + i * 2_678_400
                                                    for i in range(3)]))
    TEMPLATE['records'] = read_bytes(archive)
    # The first start kept the marks of the open periods if its first check ran before the stop
    # (on a busy machine): then the records stored since are older than the open month and none
    # is published. Without marks, as a start stopped before its first check leaves the card, the
    # next start opens the newest stored month and publishes it.
    forget_period_marks(root)
    # The first second of this start publishes the newest stored month once more (the month
    # closed while the program was down) and saves the variable file: let that happen here, so
    # that a case's start finds it done and republishes the same values.
    pvars = os.path.join(root, 'SDCARD/config/PVars.bin')
    before = read_bytes(pvars)
    gc = Gc(root)
    try:
        gc.wait_for('GC started')
        # The first check publishes it, a second or so in; the bound is one no loaded machine
        # reaches.
        deadline = time.monotonic() + 300
        while read_bytes(pvars) == before and time.monotonic() < deadline:
            time.sleep(0.1)
        assert gc.stop() == 0
    finally:
        gc.kill()
    assert read_bytes(pvars) != before, 'the stored month was not published'


def tearDownModule():
    shutil.rmtree(TEMPLATE['base'], ignore_errors=True)


class FileSafetyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.template = TEMPLATE['root']
        cls.records = TEMPLATE['records']
        cls.nobody = nobody_can_run_gc()

    def test_prepared_folder_holds_data_in_every_kind(self):
        self.assertEqual(read_bytes(os.path.join(self.template, KINDS['archive'][0])),
                         self.records)
        self.assertEqual(messort(self.template), 'Teststrecke')
        parlog = read_bytes(os.path.join(self.template, KINDS['parameter log'][0]))
        self.assertGreater(struct.unpack_from('<H', parlog, 2)[0], 0)
        self.assertTrue(evtlog_entries(read_bytes(os.path.join(self.template, EVTLOG))))

    def test_each_kind_damaged_each_way(self):
        for kind in KINDS:
            for damage in DAMAGES:
                with self.subTest(kind=kind, damage=damage):
                    if damage == 'unreadable' and not self.nobody:
                        self.skipTest('cannot run the program as nobody: root reads every file')
                    row = Row(self.template, kind, damage)
                    try:
                        self.check_row(row)
                    finally:
                        row.close()

    def check_row(self, row):
        # Taken from the copy: copying may turn runs of zeros into holes.
        before = snapshot(row.root)
        kept = row.damage_file()
        target_before = read_bytes(kept[1]) if kept and kept[0] == 'link' else None
        code, lines = row.start()
        self.assertEqual(code, 0, lines)
        naming = [line for line in lines if row.rel.split('/')[-1] in line
                  and 'GC started' not in line]
        if not row.written:
            self.check_profile(row, kept, naming)
        elif row.damage == 'unreadable':
            self.check_left_unread(row, naming)
        elif row.kind == 'variable file' and row.damage == 'directory':
            # Taken for a file that cannot be read: the class runs on its defaults and is not
            # saved, so nothing takes the place of what may come back.
            self.assertTrue([l for l in naming if 'left as it is' in l], naming)
            self.assertFalse(os.path.lexists(row.bak))
            self.assertEqual(read_bytes(os.path.join(row.path, 'inside')), kept[1]['inside'])
        else:
            self.check_kept(row, kept, naming)
        if target_before is not None:
            self.assertEqual(read_bytes(kept[1]), target_before, 'the outside target was written')
        self.check_others_unchanged(row, before)
        if row.written and row.damage == 'unreadable':
            self.check_read_once_mended(row)

    def check_profile(self, row, kept, naming):
        """The profile is only read: a damaged one is named in the log and left as it is."""
        self.assertFalse(os.path.lexists(row.bak))
        if row.damage == 'symbolic link':
            # Reading through a link cannot change what it points to: the profile behind it is
            # used, with nothing to report.
            self.assertEqual(os.readlink(row.path), kept[1])
            self.assertEqual(naming, [])
            return
        self.assertTrue(naming, 'no line names the damaged profile')
        if row.damage == 'unreadable':
            self.assertIn('Permission denied', naming[0])
        elif kept[0] == 'file':
            self.assertEqual(read_bytes(row.path), kept[1])

    def check_left_unread(self, row, naming):
        """An unreadable file is not proven damaged: it is not used this run and not replaced."""
        self.assertTrue([l for l in naming if 'Permission denied' in l and 'left as it is' in l],
                        naming)
        self.assertFalse(os.path.lexists(row.bak))
        self.assertEqual(os.stat(row.path).st_mode & 0o777, 0)
        self.assertEqual(read_bytes(row.path), row.original)

    def check_read_once_mended(self, row):
        """Once the file can be read again its data comes back, with no .bak."""
        os.chmod(row.path, 0o644)
        code, lines = row.start()
        self.assertEqual(code, 0, lines)
        self.assertFalse([l for l in lines if row.rel.split('/')[-1] in l and 'GC started' not in l],
                         'the file still fails once it can be read')
        self.assertFalse(os.path.lexists(row.bak))
        if row.rel == EVTLOG:
            entries = evtlog_entries(read_bytes(row.path))
            old = evtlog_entries(row.original)
            self.assertEqual(entries[:len(old)], old)
        elif row.rel == 'registry.json':
            self.assertEqual(registry_without_marks(row.root),
                             without_marks(json.loads(row.original)))
        else:
            self.assertEqual(read_bytes(row.path), row.original)
        if row.kind == 'variable file':
            self.assertEqual(messort(row.root), 'Teststrecke')

    def check_kept(self, row, kept, naming):
        """What was there moves to ".bak" as it was (a link as the link, a folder with its
        content), and a new file takes the name."""
        lines = [l for l in naming if os.path.basename(row.bak) in l]
        self.assertTrue(lines, f'no line names the file and its .bak: {naming}')
        what = kept[0]
        if what == 'file':
            self.assertEqual(read_bytes(row.bak), kept[1])
        elif what == 'link':
            self.assertEqual(os.readlink(row.bak), kept[1])
        else:
            self.assertTrue(os.path.isdir(row.bak) and not os.path.islink(row.bak))
            for name, data in kept[1].items():
                self.assertEqual(read_bytes(os.path.join(row.bak, name)), data)
        self.assertTrue(os.path.isfile(row.path) and not os.path.islink(row.path))
        if row.length is not None:
            self.assertEqual(os.path.getsize(row.path), row.length)
        if row.kind == 'registry':
            with open(row.path) as f:
                self.assertIn('keys', json.load(f))
        if row.kind == 'variable file':
            # The map goes with it: a file of another layout is read only through its own.
            mac = os.path.splitext(row.path)[0] + '.mac'
            self.assertEqual(read_bytes(mac + '.bak'), read_bytes(mac))

    def check_others_unchanged(self, row, before):
        after = snapshot(row.root)
        own = (row.rel, row.rel + '.bak')
        skip = {
            # Every start adds its entries; those that were there stay (checked below).
            EVTLOG,
            # A clean stop keeps the second it stopped at with the marks of the open periods;
            # the rest of the registry is compared below.
            'registry.json',
            # The map moved to ".bak" beside a damaged variable file (compared in check_kept).
            'SDCARD/config/BVars.mac.bak',
        }

        # Every start writes DSfG records of its events and calibration markers; the DSfG archive
        # files' own safety is tested with the archive.
        dsfg_archives = 'SDCARD/archives/'

        def other(rel):
            return (rel not in skip and not rel.startswith(dsfg_archives)
                    and not any(rel == p or rel.startswith(p + '/') for p in own))

        self.maxDiff = None
        self.assertEqual({k: v for k, v in after.items() if other(k)},
                         {k: v for k, v in before.items() if other(k)})
        if row.rel != 'registry.json':
            self.assertEqual(registry_without_marks(row.root), registry_without_marks(self.template))
        if row.rel != EVTLOG:
            old = evtlog_entries(read_bytes(os.path.join(self.template, EVTLOG)))
            new = evtlog_entries(read_bytes(os.path.join(row.root, EVTLOG)))
            self.assertEqual(new[:len(old)], old)


class FullCardTest(unittest.TestCase):
    """The archive folder on a card of 2 MB, mounted in a mount namespace of its own that a
    holder process keeps while the program starts in it again and again."""

    def setUp(self):
        if os.geteuid() != 0 or shutil.which('unshare') is None or shutil.which('nsenter') is None:
            self.skipTest('mounting a small card needs root, unshare and nsenter')
        self.base = tempfile.mkdtemp(prefix='gc-filesafety-card-')
        self.addCleanup(shutil.rmtree, self.base, True)
        self.root = os.path.join(self.base, 'device')
        copy_folder(TEMPLATE['root'], self.root)
        self.gcarch = os.path.join(self.root, 'SDCARD', 'gcarch')
        kept = os.path.join(self.base, 'gcarch')
        os.rename(self.gcarch, kept)
        os.mkdir(self.gcarch)
        self.holder = subprocess.Popen(
            ['unshare', '-m', '--propagation', 'private', 'sh', '-c',
             'mount -t tmpfs -o size=2m tmpfs "$1" && cp -a --sparse=always "$2"/. "$1" && '
             'echo ready && exec cat', 'sh', self.gcarch, kept],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.end_holder)
        if self.holder.stdout.readline().strip() != 'ready':
            self.skipTest('cannot mount a small card: ' + self.holder.stderr.read().strip())
        # The card as this process sees it: through the holder's root.
        self.card = f'/proc/{self.holder.pid}/root{self.gcarch}'
        self.wrapper = ('nsenter', '-t', str(self.holder.pid), '-m', '--')

    def end_holder(self):
        # Its cat ends at the end of its input; the card goes with the last process in there.
        self.holder.stdin.close()
        self.holder.wait(10)
        self.holder.stdout.close()
        self.holder.stderr.close()

    def start(self):
        return start_and_stop(self.root, wrapper=self.wrapper)

    def fill_card(self):
        chunk = b'\x55' * 65536
        with open(os.path.join(self.card, 'filler'), 'wb', buffering=0) as f:
            try:
                while True:
                    f.write(chunk)
            except OSError:
                pass

    def test_a_damaged_archive_keeps_its_records_across_starts_on_a_full_card(self):
        path = os.path.join(self.card, 'mon_s1.dat')
        self.assertEqual(read_bytes(path), TEMPLATE['records'])
        damaged = bytes([TEMPLATE['records'][0] ^ 0xFF]) + TEMPLATE['records'][1:]
        write_bytes(path, damaged)
        self.fill_card()
        for start in range(2):
            with self.subTest(full_card_start=start):
                lines = self.start()
                self.assertTrue([l for l in lines if 'mon_s1.dat' in l
                                 and 'No space left on device' in l
                                 and 'the failing file is left as it is' in l], lines)
                self.assertEqual(read_bytes(path), damaged)
                self.assertEqual(sorted(n for n in os.listdir(self.card)
                                        if n.startswith('mon_s1')), ['mon_s1.dat'])
        os.remove(os.path.join(self.card, 'filler'))
        for start in range(2):
            with self.subTest(freed_card_start=start):
                lines = self.start()
                kept = [l for l in lines if 'mon_s1.dat' in l and 'GC started' not in l]
                self.assertEqual(len(kept), 1 - start, lines)
                self.assertEqual(read_bytes(path + '.bak'), damaged)
                self.assertEqual(os.path.getsize(path), KINDS['archive'][1])
                self.assertEqual(read_bytes(path)[:4], struct.pack('<I', 1))


if __name__ == '__main__':
    unittest.main()
