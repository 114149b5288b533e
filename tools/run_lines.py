#!/usr/bin/env python3
"""Prints one line per run that the controller stores, read from its all-streams analysis archive.

./dev run starts it beside the controller: the archive is the record the program itself keeps of
each evaluated run, so the line shows what was stored, not what was meant to be. Runs stored
before the start are not shown. It polls twice a second until SIGTERM (at which it looks once
more); SIGINT is left to the controller, which stores its last run while it shuts down.

usage: run_lines.py --root DEVICE_FOLDER
"""
import argparse
import datetime
import os
import signal
import struct
import sys
import time

HEADER = struct.Struct('<5I')  # empty, maxentries, oldest, newest, entrysize
RECORD_SIZE = 336
# time (the device's local time in seconds), countges, countok, stream, Ho
RECORD_HEAD = struct.Struct('<q3If')
# The archive's stream field: 1..4 are the sample streams; a run counted for no stream (such as
# the start run of a calibration series) is archived as 7.
KINDS = {5: 'reference gas, reference run', 6: 'calibration gas, calibration run',
         7: 'no stream, run not counted'}
POLL_SECONDS = 0.5


def archive_path(root):
    """The all-streams archive; the SD-card folder's name is matched without regard to case."""
    for name in os.listdir(root) if os.path.isdir(root) else []:
        if name.lower() == 'sdcard':
            return os.path.join(root, name, 'gcarch', 'all_all.dat')
    return os.path.join(root, 'SDCARD', 'gcarch', 'all_all.dat')


def read_header(f):
    """(empty, maxentries, oldest, newest) of the archive, None for a header that is no
    analysis archive's."""
    f.seek(0)
    data = f.read(HEADER.size)
    if len(data) != HEADER.size:
        return None
    empty, maxentries, oldest, newest, size = HEADER.unpack(data)
    if size != RECORD_SIZE or maxentries == 0 or oldest >= maxentries or newest >= maxentries:
        return None
    return empty, maxentries, oldest, newest


def describe(record):
    """One line of a stored run."""
    local, _, valid, stream, ho = RECORD_HEAD.unpack_from(record)
    when = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=local)
    kind = KINDS.get(stream, f'stream {stream}, analysis')
    text = f'dev: run {when:%d.%m.%Y %H:%M:%S} (device time): {kind}, Ho {ho:.4f} MJ/m3'
    return text if valid else text + ' (not valid)'


class Watcher:
    def __init__(self, path):
        self.path = path
        self.seen = None  # the newest slot already shown; None: none yet

    def poll(self, show=True):
        """Prints the runs stored since the last poll; with show false only notes how far the
        archive reaches."""
        try:
            with open(self.path, 'rb') as f:
                header = read_header(f)
                if header is None or header[0]:
                    return
                _, maxentries, oldest, newest = header
                first = oldest if self.seen is None else (self.seen + 1) % maxentries
                count = 0 if self.seen == newest else (newest - first) % maxentries + 1
                for i in range(count if show else 0):
                    f.seek(HEADER.size + (first + i) % maxentries * RECORD_SIZE)
                    record = f.read(RECORD_SIZE)
                    if len(record) == RECORD_SIZE:
                        print(describe(record), flush=True)
                self.seen = newest
        except OSError:
            return


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', required=True)
    args = parser.parse_args()
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    watcher = Watcher(archive_path(args.root))
    watcher.poll(show=False)
    while not stopping:
        time.sleep(POLL_SECONDS)
        watcher.poll()
    watcher.poll()
    return 0


if __name__ == '__main__':
    sys.exit(main())
