#!/usr/bin/env python3
"""Expands data/StatusCodes.tsv into the constant StatusDef table (generated/core/status/StatusTable.cpp)
and the status codes by name (generated/core/status/StatusNames.h), and checks what the table must
satisfy; any failed check fails the build."""
import argparse
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from generated_file import write_if_changed  # noqa: E402

COUNT = 336
THIRD_EMPTY = {2, 203, 219, 228, 244, 245, 246}
FLAG_NO_READER = 0x2000
FLAG_ANALYSIS = 0x4000
FLAG_CALIBRATION = 0x8000
# The flag bits as the generated header names them.
FLAGS = [
    ('FLAG_NO_READER', FLAG_NO_READER, 'Carried by code 2 only; nothing reads it.'),
    ('FLAG_ANALYSIS', FLAG_ANALYSIS, 'An active code of this kind makes an analysis faulty.'),
    ('FLAG_CALIBRATION', FLAG_CALIBRATION,
     'An active code of this kind makes a calibration faulty.'),
]
NAME = re.compile(r'([A-Z][A-Za-z0-9]*)(?:\+([1-9][0-9]*))?$')


def group_class(code):
    if 1 <= code <= 149:
        return 'E'
    if 150 <= code <= 219 or 300 <= code <= 335:
        return 'W'
    if 220 <= code <= 299:
        return 'H'
    return None


def c_string(text):
    out = []
    for b in text.encode('utf-8'):
        ch = chr(b)
        if ch in '"\\':
            out.append('\\' + ch)
        elif 32 <= b < 127:
            out.append(ch)
        else:
            out.append('\\%03o' % b)
    return '"' + ''.join(out) + '"'


def parse(path, errors):
    rows = []
    for lineno, line in enumerate(path.read_text(encoding='utf-8').splitlines(), 1):
        if not line or line.startswith('#'):
            continue
        fields = line.split('\t')
        where = f'{path.name}:{lineno}'
        if len(fields) != 9:
            errors.append(f'{where}: {len(fields)} fields, expected 9')
            continue
        code_text, name, cls, kind, event, flags, de, en, third = fields
        try:
            code = int(code_text)
        except ValueError:
            errors.append(f'{where}: code "{code_text}" is not a number')
            continue
        if code != len(rows):
            errors.append(f'{where}: code {code}, expected {len(rows)}')
        if not cls:
            if any((name, kind, event, flags, de, en, third)):
                errors.append(f'{where}: undefined code {code} carries data')
            rows.append(None)
            continue
        if third == '=':
            third = en
        try:
            row = dict(code=code, name=name, cls=cls, kind=kind, event=int(event),
                       flags=int(flags, 16), de=de, en=en, third=third, where=where)
        except ValueError:
            errors.append(f'{where}: bad event number or flags')
            rows.append(None)
            continue
        rows.append(row)
    return rows


def check(rows, errors):
    if len(rows) != COUNT:
        errors.append(f'{len(rows)} rows, expected {COUNT}')
    defined = [r for r in rows if r]
    counts = {c: sum(1 for r in defined if r['cls'] == c) for c in 'EWH'}
    if len(defined) != 214 or counts != {'E': 84, 'W': 100, 'H': 30}:
        errors.append(f'{len(defined)} defined rows {counts}, expected 214 (E 84, W 100, H 30)')
    if rows and rows[0]:
        errors.append('code 0 must be undefined')
    same = sum(1 for r in defined if r['de'] == r['en'])
    if same != 38:
        errors.append(f'{same} rows with the same German and English text, expected 38')
    for r in defined:
        w = r['where']
        if r['cls'] != group_class(r['code']):
            errors.append(f"{w}: class {r['cls']} does not follow the number's group")
        if r['kind'] not in ('R', 'S', 'W', 'H', '-'):
            errors.append(f"{w}: DSfG kind {r['kind']}")
        if r['flags'] not in (0, FLAG_NO_READER, FLAG_ANALYSIS, FLAG_CALIBRATION,
                              FLAG_ANALYSIS | FLAG_CALIBRATION):
            errors.append(f"{w}: flags 0x{r['flags']:X}")
        if (r['flags'] == FLAG_NO_READER) != (r['code'] == 2):
            errors.append(f'{w}: flag 0x2000 belongs to code 2 only')
        if not r['de'] or not r['en']:
            errors.append(f'{w}: German and English text are required')
        if (r['third'] == '') != (r['code'] in THIRD_EMPTY):
            errors.append(f'{w}: third column must be empty exactly for {sorted(THIRD_EMPTY)}')
        if r['third'] and r['third'] != r['en']:
            errors.append(f'{w}: third column differs from the English text')
        if r['event'] < 0 or r['event'] > 0xFFFFFFFF:
            errors.append(f'{w}: event number out of range')
    zero = sorted(r['code'] for r in defined if r['event'] == 0)
    if zero != [178, 179, 222]:
        errors.append(f'event number 0 on {zero}, expected [178, 179, 222]')
    check_names(rows, errors)


def check_names(rows, errors):
    """Every defined code has a name: its own, unique one, or "Base+n" for code n of the family
    whose first code is named Base, the codes of a family standing one after another."""
    seen = {}
    for r in (r for r in rows if r):
        w = r['where']
        m = NAME.match(r['name'])
        if not m:
            errors.append(f"{w}: name \"{r['name']}\" is not PascalCase or Base+n")
            continue
        base, offset = m.group(1), int(m.group(2) or 0)
        if not offset:
            if base in seen:
                errors.append(f"{w}: name {base} is already code {seen[base]}")
            seen.setdefault(base, r['code'])
            continue
        # Code n follows code n - 1 of its family, which leads back to the family's first code.
        previous = rows[r['code'] - 1]
        expected = base if offset == 1 else f'{base}+{offset - 1}'
        if not previous or previous['name'] != expected:
            errors.append(f"{w}: {r['name']} does not follow {expected} at code {r['code'] - 1}")


def generate(rows):
    lines = ['// Generated by tools/gen_status.py from data/StatusCodes.tsv. Do not edit.',
             '#include "core/status/StatusCodes.h"', '',
             'const StatusDef STATUS_DEFS[STATUS_CODE_COUNT] = {']
    for r in rows:
        if not r:
            lines.append('    {0, 0, 0, 0, {"", "", ""}},')
            continue
        texts = ', '.join(c_string(t) for t in (r['de'], r['en'], r['third']))
        lines.append(f"    {{'{r['cls']}', '{r['kind']}', {r['event']}u, 0x{r['flags']:04X}u, "
                     f"{{{texts}}}}},")
    lines.append('};')
    return '\n'.join(lines) + '\n'


def family_ends(rows):
    """The last code of each family, by the code of its first."""
    ends = {}
    for r in rows:
        m = NAME.match(r['name']) if r else None
        if m and m.group(2):
            ends[r['code'] - int(m.group(2))] = r['code']
    return ends


def generate_names(rows):
    lines = ['// Generated by tools/gen_status.py from data/StatusCodes.tsv. Do not edit.',
             '#pragma once', '', '#include <cstdint>', '',
             '// The status codes by name. A family of codes (one per input, output or component)',
             '// is named by its first code: code n of it is Name + n.',
             'namespace Status {']
    for name, bit, comment in FLAGS:
        lines.append(f'// {comment}')
        lines.append(f'inline constexpr std::uint32_t {name} = 0x{bit:04X};')
    lines.append('')
    ends = family_ends(rows)
    for r in rows:
        if not r or '+' in r['name']:
            continue
        line = f"inline constexpr int {r['name']} = {r['code']};"
        if r['code'] in ends:
            line += f" // {r['code']}..{ends[r['code']]}"
        lines.append(line)
    lines.append('} // namespace Status')
    return '\n'.join(lines) + '\n'




def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--data', required=True)
    ap.add_argument('--out', required=True)
    args = ap.parse_args()
    errors = []
    rows = parse(pathlib.Path(args.data) / 'StatusCodes.tsv', errors)
    check(rows, errors)
    if errors:
        for e in errors:
            print('gen_status: ' + e, file=sys.stderr)
        return 1
    out = pathlib.Path(args.out) / 'core' / 'status'
    write_if_changed(out / 'StatusTable.cpp', generate(rows))
    write_if_changed(out / 'StatusNames.h', generate_names(rows))
    return 0


if __name__ == '__main__':
    sys.exit(main())
