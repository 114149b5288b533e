#!/usr/bin/env python3
"""CPU-seconds of a build per folder, from ninja's log: where the time of a cold build goes.

    tools/ninja_times.py BUILD_DIR [--top N]

Each output of the last run of ninja counts once (a later entry for the same output replaces an
earlier one). Compile steps are grouped by the source folder of their object (tests/<folder> apart
from the product folders), link steps as "link (tests)" and "link (programs)".
"""
import argparse
import collections
import os
import re
import sys


def entries(log):
    latest = {}
    with open(log) as f:
        for line in f:
            if line.startswith('#'):
                continue
            parts = line.rstrip('\n').split('\t')
            if len(parts) < 4:
                continue
            try:
                start, end, output = int(parts[0]), int(parts[1]), parts[3]
            except ValueError:
                continue
            latest[output] = (end - start) / 1000.0
    return latest


def group(output):
    m = re.search(r'^(?:(.*)/)?CMakeFiles/([^/]+)\.dir/(.+)\.o$', output)
    if m:
        target, src = m.group(2), m.group(3)
        if '/cmake_pch' in src or src.startswith('cmake_pch'):
            return 'pch'
        if target.endswith('_autogen') or '_autogen/' in src:
            return 'qt moc/rcc'
        parts = src.split('/')
        if re.match(r'(test|replay|fuzz)_|gc_test', target):
            return 'tests/' + (parts[0] if len(parts) > 1 else target)
        top = (m.group(1) or '').split('/')[0]
        return (top or parts[0]) + ('/' + parts[0] if top and len(parts) > 1 else '')
    if output.endswith('.gch') or output.endswith('.pch'):
        return 'pch'
    if output.endswith('.a'):
        return 'archive'
    if re.search(r'(^|/)(tests|fuzz)/', output):
        return 'link (tests)'
    if output.startswith('bin/'):
        return 'link (programs)'
    return 'other'


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line naming what is wrong.
        print(f'ninja_times: {message} (--help lists the options)', file=sys.stderr)
        sys.exit(2)


def main():
    ap = Parser()
    ap.add_argument('build_dir')
    ap.add_argument('--top', type=int, default=0, help='also list the N slowest steps')
    args = ap.parse_args()
    log = os.path.join(args.build_dir, '.ninja_log')
    try:
        latest = entries(log)
    except (OSError, UnicodeDecodeError) as e:
        why = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        print(f'ninja_times: cannot read {log}, the log of a ninja build: {why}', file=sys.stderr)
        return 2
    sums = collections.Counter()
    counts = collections.Counter()
    for output, secs in latest.items():
        g = group(output)
        sums[g] += secs
        counts[g] += 1
    total = sum(sums.values())
    tests = sum(v for k, v in sums.items() if k.startswith('tests/') or k == 'link (tests)')
    for g, secs in sums.most_common():
        print(f'{secs:9.1f} s {counts[g]:5d} steps  {g}')
    print(f'{total:9.1f} s total CPU (tests {tests:.1f} s, product and the rest {total - tests:.1f} s)')
    if args.top:
        for output, secs in sorted(latest.items(), key=lambda kv: -kv[1])[:args.top]:
            print(f'{secs:9.1f} s  {output}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
