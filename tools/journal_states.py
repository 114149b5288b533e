#!/usr/bin/env python3
"""Builds, from a recording of the controller's archive folder, the state a FAT card leaves at each
append to the store's journal when a power cut stops it, starts the controller on each and checks
what the start stored.

The recording is strace's (-f -y -e write=all, with openat, pwrite64, ftruncate, fsync, rename,
renameat, renameat2, unlink and unlinkat traced) from the moment the folder was copied to
SNAPSHOT. Its writes are replayed on that copy. At each pwrite64 to the journal file itself (an
append: a whole write goes to a temporary file that is renamed over it) the card holds the journal
as the program last synced it, and the append's new length kept with, sector by sector (512
bytes), either the append's bytes or what the journals removed before left in those clusters (each
removal laid over the ones before it; zeros where none reached): every prefix of the append's
sectors kept and the rest stale, every prefix stale and the rest kept; and the new length with
zeros, and with 0xFF. The recording should hold journals removed while runs were in flight (an
archive failing for a while, then working again), so that their frames lie where the next ones
append. Each state is started once on a copy of the device folder (the
analyser's ports pointed nowhere) until the controller says it started, then stopped.

A start is plain when: no journal is set aside (.bak) or left in flight; the archive of all
streams holds no run twice and every run it held when the append began; each stream's analysis
archive holds exactly the runs of its stream that the archive of all streams holds, in their
order; and the hour, gas-day and gas-month records of each sample stream count as many runs as
its analysis archive holds (nothing rolled back).

usage: journal_states.py --recording FILE --snapshot FOLDER --device FOLDER --gc BINARY
                         [--archive FOLDER] [--work FOLDER] [--jobs N]

Exit 0 when every start is plain; 1 with each state that is not named.
"""
import argparse
import collections
import concurrent.futures
import configparser
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SECTOR = 512
HEADER = struct.Struct('<5I')  # empty, maxentries, oldest, newest, entrysize
RECORD_SIZE = 336
RECORD_HEAD = struct.Struct('<q3If')  # time, countges, countok, stream, Ho
JOURNAL = 'inflight.dat'

CALL = re.compile(r'^(?:\[pid\s+)?(\d+)\]?\s+(\w+)\((.*)\)\s+=\s+(-?\d+)')
DUMP = re.compile(r'^ \| [0-9a-f]{5}  ')
DUMP_HEX = slice(10, 59)  # 16 bytes in hexadecimal, a space between the halves
FD_PATH = re.compile(r'^(-?\d+|AT_FDCWD)<([^>]*)>')
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
UNFINISHED = ' <unfinished ...>'
RESUMED = re.compile(r'^(?:\[pid\s+)?(\d+)\]?\s+<\.\.\. \w+ resumed>(.*)')


def unquote(text):
    raw = bytes(text, 'latin-1').decode('unicode_escape').encode('latin-1')
    return raw.decode('utf-8', 'replace')


def parse(path, folder):
    """The operations on the files of folder, in order: (kind, name, ...)."""
    ops = []
    last = None
    pending = {}  # by thread: a call another thread's interrupted
    with open(path, encoding='latin-1') as f:
        for line in f:
            line = line.rstrip('\n')
            if line.endswith(UNFINISHED):
                pending[line.split()[0]] = line[:-len(UNFINISHED)]
                last = None
                continue
            resumed = RESUMED.match(line)
            if resumed:
                line = pending.pop(resumed.group(1), '') + resumed.group(2)
            dump = DUMP.match(line)
            if dump and last is not None:
                last[3].extend(bytes.fromhex(line[DUMP_HEX].replace(' ', '')))
                continue
            call = CALL.match(line)
            if not call or int(call.group(4)) < 0:
                last = None
                continue
            name, args = call.group(2), call.group(3)
            fd = FD_PATH.match(args)
            fd_path = fd.group(2) if fd else None
            named = name in ('openat', 'rename', 'renameat', 'renameat2', 'unlink', 'unlinkat')
            quoted = [unquote(q) for q in QUOTED.findall(args)] if named else []

            def inside(p):
                return p is not None and os.path.dirname(p) == folder
            last = None
            if name == 'pwrite64' and inside(fd_path):
                offset = int(args.rsplit(',', 1)[1])
                last = ['write', os.path.basename(fd_path), offset, bytearray()]
                ops.append(last)
            elif name == 'ftruncate' and inside(fd_path):
                ops.append(['truncate', os.path.basename(fd_path), int(args.rsplit(',', 1)[1])])
            elif name == 'fsync' and inside(fd_path):
                ops.append(['sync', os.path.basename(fd_path)])
            elif name == 'openat' and quoted and inside(quoted[0]) and 'O_CREAT' in args:
                ops.append(['create', os.path.basename(quoted[0]), 'O_TRUNC' in args])
            elif name in ('rename', 'renameat', 'renameat2') and len(quoted) >= 2:
                a, b = quoted[0], quoted[1]
                if inside(a) and inside(b):
                    ops.append(['rename', os.path.basename(a), os.path.basename(b)])
            elif name in ('unlink', 'unlinkat') and quoted and inside(quoted[0]):
                ops.append(['unlink', os.path.basename(quoted[0])])
    return ops


class Entry:
    """A file of the folder as replayed: the snapshot's copy beneath (none: made since), its
    writes since in order, and its length. Archives are large and sparse: they are never read
    whole, only copied and patched."""

    def __init__(self, base=None, length=0):
        self.base = base
        self.patches = []
        self.length = length

    def write(self, offset, data):
        self.patches.append((offset, data))
        self.length = max(self.length, offset + len(data))

    def truncate(self, length):
        self.patches.append((length, None))
        self.length = length

    def content(self):
        data = bytearray()
        if self.base is not None:
            with open(self.base, 'rb') as f:
                data = bytearray(f.read())
        for offset, patch in self.patches:
            if patch is None:
                del data[offset:]
                data.extend(bytes(offset - len(data)))
                continue
            if len(data) < offset + len(patch):
                data.extend(bytes(offset + len(patch) - len(data)))
            data[offset:offset + len(patch)] = patch
        return bytes(data)

    def make(self, path):
        if self.base is not None:
            subprocess.run(['cp', '--sparse=always', self.base, path], check=True)
        with open(path, 'ab') as f:
            pass
        with open(path, 'r+b') as f:
            for offset, patch in self.patches:
                if patch is None:
                    f.truncate(offset)
                else:
                    f.seek(offset)
                    f.write(patch)
            f.truncate(self.length)

    def copy(self):
        entry = Entry(self.base, self.length)
        entry.patches = list(self.patches)
        return entry


def read_snapshot(folder):
    return {name: Entry(os.path.join(folder, name), os.path.getsize(os.path.join(folder, name)))
            for name in os.listdir(folder) if os.path.isfile(os.path.join(folder, name))}


def states(ops, files):
    """(files before the append, journal state, what it is) at each append, and counts."""
    # What removed journals left on the card, by offset: each removal lays its bytes over what the
    # ones before it left, so that the frames of a long journal stay behind the short ones after it.
    removed = bytearray()

    def remove(content):
        nonlocal removals
        removals += 1
        removed[:len(content)] = content

    appends = 0
    removals = 0
    for op in ops:
        kind = op[0]
        if kind == 'write':
            name, offset, data = op[1], op[2], bytes(op[3])
            if name == JOURNAL and JOURNAL in files:
                appends += 1
                synced = files[JOURNAL].content()
                end = offset + len(data)
                stale = bytes(removed[offset:end]).ljust(len(data), b'\0')
                made = {}
                for kept in range(0, (len(data) + SECTOR - 1) // SECTOR + 1):
                    cut = min(kept * SECTOR, len(data))
                    made.setdefault(synced[:offset] + data[:cut] + stale[cut:],
                                    f'append #{appends} at {offset}: first {kept} sector(s) '
                                    'kept, then what removed journals left')
                    made.setdefault(synced[:offset] + stale[:cut] + data[cut:],
                                    f'append #{appends} at {offset}: first {kept} sector(s) '
                                    'what removed journals left, the rest kept')
                made.setdefault(synced[:offset] + bytes(len(data)),
                                f'append #{appends} at {offset}: its length with zeros')
                made.setdefault(synced[:offset] + b'\xff' * len(data),
                                f'append #{appends} at {offset}: its length with 0xFF')
                for journal, what in made.items():
                    yield {n: e.copy() for n, e in files.items()}, journal, what
            files.setdefault(name, Entry()).write(offset, data)
        elif kind == 'truncate':
            files.setdefault(op[1], Entry()).truncate(op[2])
        elif kind == 'create':
            if op[2] or op[1] not in files:
                files[op[1]] = Entry()
        elif kind == 'rename':
            if op[1] in files:
                if op[2] == JOURNAL and JOURNAL in files:
                    remove(files[JOURNAL].content())
                files[op[2]] = files.pop(op[1])
        elif kind == 'unlink':
            if op[1] == JOURNAL and JOURNAL in files:
                remove(files[JOURNAL].content())
            files.pop(op[1], None)
    print(f'journal appends recorded: {appends}; journals removed or replaced: {removals}')


def runs(path):
    """The (time, stream, countges) of an archive's entries, oldest first."""
    if not os.path.exists(path):
        return []
    with open(path, 'rb') as f:
        head = f.read(HEADER.size)
        if len(head) < HEADER.size:
            return []
        empty, maxentries, oldest, newest, size = HEADER.unpack(head)
        if empty or maxentries == 0:
            return []
        out = []
        for i in range((newest - oldest) % maxentries + 1):
            f.seek(HEADER.size + (oldest + i) % maxentries * size)
            t, countges, _, stream, _ = RECORD_HEAD.unpack(f.read(RECORD_HEAD.size))
            out.append((t, stream, countges))
    return out


def check(folder, had):
    """What is not plain after a start, as lines."""
    found = []
    names = os.listdir(folder)
    if JOURNAL + '.bak' in names:
        found.append('journal set aside')
    if JOURNAL in names:
        found.append('runs left in flight')
    every = [(t, s) for t, s, _ in runs(os.path.join(folder, 'all_all.dat'))]
    if len(set(every)) != len(every):
        found.append('a run twice in all_all.dat')
    lost = [r for r in had if r not in every]
    if lost:
        found.append(f'{len(lost)} run(s) of all_all.dat lost')
    for stream, suffix in enumerate(('s1', 's2', 's3', 's4', 'ref', 'cal', 'skip'), 1):
        name = f'all_{suffix}.dat'
        if name not in names:
            continue
        own = [(t, s) for t, s, _ in runs(os.path.join(folder, name))]
        if own != [r for r in every if r[1] == stream]:
            found.append(f'{name} differs from the runs of stream {stream} in all_all.dat')
        if stream <= 4:
            for period in ('hou', 'day', 'mon'):
                path = os.path.join(folder, f'{period}_s{stream}.dat')
                counted = sum(c for _, _, c in runs(path))
                if counted != len(own):
                    found.append(f'{period}_s{stream}.dat counts {counted} runs, {name} holds '
                                 f'{len(own)}')
    return found


def start(device, gc, archive, journal, what, before, work):
    root = tempfile.mkdtemp(prefix='state-', dir=work)
    try:
        for name in os.listdir(device):
            if name in ('run',):
                continue
            src = os.path.join(device, name)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(root, name), symlinks=True,
                                ignore=shutil.ignore_patterns('gcarch'))
            else:
                shutil.copy2(src, root)
        ini = configparser.ConfigParser()
        ini.optionxform = str
        ini.read(os.path.join(root, 'device.ini'))
        if ini.has_section('ports'):
            ini['ports']['analyser_modbus'] = '9'
            ini['ports']['analyser_ftp'] = '9'
            with open(os.path.join(root, 'device.ini'), 'w') as f:
                ini.write(f)
        folder = os.path.join(root, os.path.relpath(archive, device))
        os.makedirs(folder, exist_ok=True)
        for name, entry in before.items():
            if name != JOURNAL:
                entry.make(os.path.join(folder, name))
        with open(os.path.join(folder, JOURNAL), 'wb') as f:
            f.write(journal)
        had = [(t, s) for t, s, _ in runs(os.path.join(folder, 'all_all.dat'))]
        env = {**os.environ, 'QT_QPA_PLATFORM': 'offscreen'}
        proc = subprocess.Popen([gc, '--root', root, '--log-mirror'], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                                text=True)
        lines = []
        deadline = time.monotonic() + 120
        for line in proc.stderr:
            lines.append(line.rstrip('\n'))
            if 'GC started' in line or time.monotonic() > deadline:
                break
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        found = check(folder, had)
        if not any('GC started' in line for line in lines):
            found.append('the controller did not start')
        left_out = sum(1 for line in lines if 'left out' in line)
        tail = os.path.join(folder, JOURNAL + '.tail')
        return what, found, left_out, os.path.getsize(tail) if os.path.exists(tail) else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--recording', required=True)
    parser.add_argument('--snapshot', required=True, help='the archive folder as copied')
    parser.add_argument('--device', required=True, help='the device folder it belongs to')
    parser.add_argument('--gc', required=True)
    parser.add_argument('--archive', default=None, help='the archive folder in the recording')
    parser.add_argument('--work', default=None)
    parser.add_argument('--jobs', type=int, default=2)
    args = parser.parse_args()
    device = os.path.abspath(args.device)
    archive = args.archive or os.path.join(device, 'SDCARD', 'gcarch')
    ops = parse(args.recording, archive)
    files = read_snapshot(args.snapshot)
    work = args.work or tempfile.mkdtemp(prefix='journal-states-')
    os.makedirs(work, exist_ok=True)
    tally = collections.Counter()
    findings = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(start, device, args.gc, archive, journal, what, before, work)
                   for before, journal, what in states(ops, files)]
        for future in futures:
            what, found, left_out, tail = future.result()
            tally['states started'] += 1
            tally['lines on an append left out'] += left_out
            tally['states with bytes kept beside the journal'] += tail > 0
            if found:
                findings.append(f'{what}: {"; ".join(found)}')
    for key, value in tally.items():
        print(f'{key}: {value}')
    print(f'states not plain: {len(findings)}')
    for line in findings:
        print(line)
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
