#!/usr/bin/env python3
"""Expands the DSfG tables of data/ into C++ sources and checks them; any failed check fails the
build.
- data/DsfgDirectory.tsv (the data-element directory, without the registration entity's own rows,
  which dsfg/tables/DsfgRegistrationRows.h builds by their rule) becomes
  generated/dsfg/DsfgDirectoryTables.cpp;
- data/DsfgGroups.tsv (the archive group configuration) becomes generated/dsfg/DsfgGroupTable.cpp.
"""
import argparse
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from generated_file import write_if_changed  # noqa: E402

TABLES = 'DRWGQ'
# The first letter of the own addresses of each table (the registration entity's own rows are
# built in code).
OWN_LETTER = {'D': 'e', 'W': 'w', 'G': 'd', 'Q': 'q'}
GENERAL_ROWS = 36
REGISTRATION_RULE_ROWS = 3430
# Rows with a value per table, the general rows included.
VALUED_ROWS = {'D': 49, 'R': GENERAL_ROWS + REGISTRATION_RULE_ROWS, 'W': 142, 'G': 476, 'Q': 218}
# Archived rows whose live value differs from what their archive channel holds: dcld reads the
# component itself, while group 4 archives its hour mean in that channel.
LIVE_VALUE_OF_ARCHIVED = {('G', 'dcld')}

GROUP_ROWS = 36
GROUP_COUNT = 23
HOUR, ANALYSIS, DAY, MONTH, QUARTER = 256, 16, 512, 1024, 128
CALIBRATION, REFERENCE, EVENTS, NEVER_SENT = 32, 64, 7, 8
# The groups the rows make: group -> (records, channels, trigger).
EXPECTED_GROUPS = {
    0: (2280, 12, HOUR), 2: (960, 21, ANALYSIS), 4: (2280, 21, HOUR), 5: (960, 4, NEVER_SENT),
    6: (95, 21, DAY), 7: (960, 16, ANALYSIS), 8: (24, 21, MONTH), 9: (2280, 16, HOUR),
    10: (200, 21, CALIBRATION), 11: (700, 11, REFERENCE), 12: (700, 22, REFERENCE),
    13: (700, 15, REFERENCE), 14: (70848, 4, QUARTER), 16: (2280, 18, HOUR),
    17: (200, 21, CALIBRATION), 18: (2280, 21, HOUR), 19: (960, 12, ANALYSIS),
    20: (700, 20, REFERENCE), 22: (2280, 21, EVENTS),
}
MAX_CHANNELS = 22

ADDRESS = re.compile(r'[a-z]{3,7}$')
CHANNEL = re.compile(r"(n|\d+):([a-z]{3,5})=(\d+)(?:@(-?\d+))?(?:/([QGW]))?(')?$")


def number(text, low, high, what, where, errors, none=None):
    if none is not None and text == '-':
        return none
    try:
        value = int(text)
    except ValueError:
        errors.append(f'{where}: {what} "{text}" is not a number')
        return None
    if not low <= value <= high:
        errors.append(f'{where}: {what} {value} is outside {low}..{high}')
        return None
    return value


def data_lines(path, errors):
    """The fields of each data line with its place; a line of another width is an error."""
    for lineno, line in enumerate(path.read_text(encoding='utf-8').splitlines(), 1):
        if not line or line.startswith('#'):
            continue
        where, fields = f'{path.name}:{lineno}', line.split('\t')
        if len(fields) != 7:
            errors.append(f'{where}: {len(fields)} fields, expected 7')
        else:
            yield where, fields


def parse_directory(path, errors):
    rows = []
    for where, fields in data_lines(path, errors):
        table, address, kind, rep, value, group, channel = fields
        if table != '*' and table not in TABLES:
            errors.append(f'{where}: table "{table}"')
            continue
        if not ADDRESS.match(address):
            errors.append(f'{where}: address "{address}" is not 3 to 7 lower-case letters')
            continue
        row = dict(table=table, address=address, where=where,
                   kind=number(kind, 0, 10, 'kind', where, errors),
                   rep=number(rep, 1, 8, 'representation', where, errors),
                   value=number(value, 0, 0x7FFFFFFF, 'value', where, errors),
                   group=number(group, 0, 24, 'group', where, errors, none=-1),
                   channel=number(channel, 0, MAX_CHANNELS - 1, 'channel', where, errors,
                                  none=-1))
        if None not in row.values():
            rows.append(row)
    return rows


def directory_tables(rows, errors):
    """The rows of each table (general rows included), sorted by address."""
    tables = {t: {} for t in TABLES}
    for r in rows:
        general = r['table'] == '*' or r['address'].startswith('a')
        if general and not r['address'].startswith('a'):
            errors.append(f"{r['where']}: general row {r['address']} does not begin with a")
        if not general and r['table'] not in OWN_LETTER:
            errors.append(f"{r['where']}: table {r['table']} has no own rows here")
            continue
        if not general and not r['address'].startswith(OWN_LETTER[r['table']]):
            errors.append(f"{r['where']}: {r['address']} is not an address of table {r['table']}")
        for t in (TABLES if r['table'] == '*' else r['table']):
            if r['address'] in tables[t]:
                errors.append(f"{r['where']}: {r['address']} is already in table {t}")
            tables[t][r['address']] = r
    return {t: [rows[a] for a in sorted(rows)] for t, rows in tables.items()}


def check_directory(tables, groups, errors):
    general = {t: [r['address'] for r in rows if r['address'].startswith('a')]
               for t, rows in tables.items()}
    for t in TABLES:
        if len(general[t]) != GENERAL_ROWS:
            errors.append(f'table {t}: {len(general[t])} general rows, expected {GENERAL_ROWS}')
        elif general[t] != general['D']:
            errors.append(f'table {t}: general rows differ from those of table D')
        count = len(tables[t]) + (REGISTRATION_RULE_ROWS if t == 'R' else 0)
        if count != VALUED_ROWS[t]:
            errors.append(f'table {t}: {count} rows with a value, expected {VALUED_ROWS[t]}')
    index = GroupIndex(groups)
    for t, rows in tables.items():
        for r in rows:
            check_place(t, r, index, errors)


class GroupIndex:
    """The group table by row address and by archive place (the first of each)."""

    def __init__(self, groups):
        self.rows = {}
        self.archived = {}
        for g in groups:
            self.rows.setdefault(g['address'], g)
            for c in g['channels']:
                self.archived.setdefault((g['group'], c['channel'], c['address']), c['value'])


def check_place(table, r, index, errors):
    """A row's archive place and group names agree with the group table."""
    where, address, kind = r['where'], r['address'], r['kind']
    if kind not in (2, 7) and (r['group'] >= 0 or r['channel'] >= 0):
        errors.append(f'{where}: {address}: kind {kind} names no archive place')
        return
    if kind == 7 and r['group'] >= 0:
        named = index.rows.get(address[:-1])
        if r['channel'] >= 0 or not named or named['group'] != r['group']:
            errors.append(f'{where}: {address}: not the row of group {r["group"]}')
    if kind in (3, 4):
        named = index.rows.get(address)
        if not named or (named['group'] < 0) != (kind == 3):
            kind_text = 'address-list row' if kind == 3 else 'group row'
            errors.append(f'{where}: {address} is no {kind_text} of the group table')
    if kind != 2 or r['channel'] < 0:
        return
    value = index.archived.get((r['group'], r['channel'], address))
    if value is None:
        errors.append(f'{where}: {address}: group {r["group"]} archives no {address} '
                      f'in channel {r["channel"]}')
    elif value != r['value'] and (table, address) not in LIVE_VALUE_OF_ARCHIVED:
        errors.append(f'{where}: {address}={r["value"]}: group {r["group"]} channel '
                      f'{r["channel"]} archives value {value}')


def parse_groups(path, errors):
    rows = []
    for where, fields in data_lines(path, errors):
        capacity, entity, group, address, trigger, letter, channels = fields
        if entity not in ('Q', 'G', '-') or letter not in ('Q', 'G', 'W'):
            errors.append(f'{where}: entity "{entity}" or letter "{letter}"')
            continue
        if address != '-' and not ADDRESS.match(address):
            errors.append(f'{where}: address "{address}" is not 3 to 7 lower-case letters')
            continue
        row = dict(where=where, entity=entity, letter=letter,
                   address='' if address == '-' else address,
                   capacity=number(capacity, 0, 0x7FFFFFFF, 'capacity', where, errors),
                   group=number(group, -1, 24, 'group', where, errors),
                   trigger=number(trigger, 0, 0xFFFF, 'trigger', where, errors),
                   channels=parse_channels(channels, letter, where, errors))
        if None not in row.values():
            rows.append(row)
    return rows


def parse_channels(text, letter, where, errors):
    channels = []
    for token in text.split():
        m = CHANNEL.match(token)
        if not m:
            errors.append(f'{where}: channel "{token}"')
            return None
        number_text, address, value, position, own_letter, prime = m.groups()
        channel = -1 if number_text == 'n' else int(number_text)
        if channel >= MAX_CHANNELS:
            errors.append(f'{where}: channel {channel} of {address}')
            return None
        channels.append(dict(channel=channel, address=address, value=int(value),
                             position=channel if position is None else int(position),
                             letter=own_letter or letter, listed=not prime))
    if not channels:
        errors.append(f'{where}: no channels')
        return None
    return channels


def derived_groups(rows):
    groups = {}
    for r in rows:
        if r['group'] >= 0 and r['capacity'] >= 1 and r['group'] not in groups:
            groups[r['group']] = [r['capacity'], 0, r['trigger']]
    for r in rows:
        if r['group'] in groups:
            highest = max(c['channel'] for c in r['channels'])
            groups[r['group']][1] = max(groups[r['group']][1], highest + 1)
    return {g: tuple(v) for g, v in groups.items()}


def check_groups(rows, errors):
    if len(rows) != GROUP_ROWS:
        errors.append(f'group table: {len(rows)} rows, expected {GROUP_ROWS}')
    groups = derived_groups(rows)
    for g in sorted(set(groups) | set(EXPECTED_GROUPS)):
        if groups.get(g) != EXPECTED_GROUPS.get(g):
            errors.append(f'group {g}: (records, channels, trigger) {groups.get(g)}, '
                          f'expected {EXPECTED_GROUPS.get(g)}')
    count = max((r['group'] for r in rows if r['capacity'] > 0), default=-1) + 1
    if count != GROUP_COUNT:
        errors.append(f'group count {count}, expected {GROUP_COUNT}')


def check(directory, groups, errors):
    """Checks the parsed rows; returns the directory's tables."""
    check_groups(groups, errors)
    tables = directory_tables(directory, errors)
    check_directory(tables, groups, errors)
    return tables


def c_char(letter):
    return "'" + letter + "'" if letter not in ('-', '') else '0'


def generate_directory(tables):
    lines = ['// Generated by tools/gen_dsfg.py from data/DsfgDirectory.tsv. Do not edit.',
             '#include "dsfg/tables/DsfgRegistrationRows.h"', '',
             '#include <cstddef>', '#include <iterator>', '',
             'namespace {', '',
             'template <std::size_t N>',
             'constexpr DsfgElementRow Row(const char (&address)[N], unsigned rep, unsigned kind,',
             '                             int value, int group, int channel)',
             '{',
             '    static_assert(N <= sizeof(DsfgElementRow::address));',
             '    DsfgElementRow row{};',
             '    for (std::size_t i = 0; i < N; ++i)',
             '        row.address[i] = address[i];',
             '    row.representation = static_cast<DsfgRepresentation>(rep);',
             '    row.sourceKind = static_cast<DsfgSourceKind>(kind);',
             '    row.valueId = value;',
             '    row.group = group;',
             '    row.channel = channel;',
             '    return row;',
             '}', '']
    for t in TABLES:
        name = 'GENERAL_R' if t == 'R' else f'ROWS_{t}'
        lines.append(f'constexpr DsfgElementRow {name}[] = {{')
        for r in tables[t]:
            if t == 'R' and not r['address'].startswith('a'):
                continue
            lines.append(f"    Row(\"{r['address']}\", {r['rep']}, {r['kind']}, {r['value']}, "
                         f"{r['group']}, {r['channel']}),")
        if t != 'R':
            lines.append('    {},')
        lines.append('};')
    lines += ['constexpr auto ROWS_R = DsfgRegistrationTable(GENERAL_R);',
              f"static_assert(ROWS_R.size() == {VALUED_ROWS['R']} + 1);",
              'static_assert(DsfgRowsSorted(ROWS_D) && DsfgRowsSorted(ROWS_R) && '
              'DsfgRowsSorted(ROWS_W)',
              '              && DsfgRowsSorted(ROWS_G) && DsfgRowsSorted(ROWS_Q));', '',
              '} // namespace', '',
              'const DsfgElementTable DSFG_ELEMENT_TABLES[DSFG_ELEMENT_TABLE_COUNT] = {']
    for t in TABLES:
        lines.append(f"    {{'{t}', ROWS_{t}.data(), ROWS_{t}.size() - 1}},"
                     if t == 'R' else f"    {{'{t}', ROWS_{t}, std::size(ROWS_{t}) - 1}},")
    lines.append('};')
    return '\n'.join(lines) + '\n'


def generate_groups(rows):
    lines = ['// Generated by tools/gen_dsfg.py from data/DsfgGroups.tsv. Do not edit.',
             '#include "dsfg/tables/DsfgGroupRow.h"', '', 'namespace {', '']
    for i, r in enumerate(rows):
        lines.append(f'constexpr DsfgGroupChannel CHANNELS_{i}[] = {{')
        for c in r['channels']:
            lines.append(f"    {{{int(c['listed'])}, {c_char(c['letter'])}, \"{c['address']}\", "
                         f"{c['value']}, {c['position']}, {c['channel']}}},")
        lines += ['    {},', '};']
    lines += ['constexpr DsfgGroupChannel NO_CHANNELS[] = {{}};', '', '} // namespace', '',
              'const DsfgGroupRow DSFG_GROUP_ROWS[DSFG_GROUP_ROW_COUNT + 1] = {']
    for i, r in enumerate(rows):
        lines.append(f"    {{{r['capacity']}, {c_char(r['entity'])}, {r['group']}, "
                     f"\"{r['address']}\", {r['trigger']}u, CHANNELS_{i}}},")
    lines += ['    {-1, 0, -1, "", 0u, NO_CHANNELS},', '};']
    return '\n'.join(lines) + '\n'




def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--data', required=True)
    ap.add_argument('--out', required=True)
    args = ap.parse_args()
    data = pathlib.Path(args.data)
    errors = []
    groups = parse_groups(data / 'DsfgGroups.tsv', errors)
    directory = parse_directory(data / 'DsfgDirectory.tsv', errors)
    tables = check(directory, groups, errors)
    if errors:
        for e in errors:
            print('gen_dsfg: ' + e, file=sys.stderr)
        return 1
    out = pathlib.Path(args.out) / 'dsfg'
    write_if_changed(out / 'DsfgDirectoryTables.cpp', generate_directory(tables))
    write_if_changed(out / 'DsfgGroupTable.cpp', generate_groups(groups))
    return 0


if __name__ == '__main__':
    sys.exit(main())
