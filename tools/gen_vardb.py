#!/usr/bin/env python3
"""Generates the variable database tables from data/ and checks them; any failed check fails the
build.

  gen_vardb.py --data DIR --out DIR           check, then write core/vars/VarHandles.h and
                                              core/vars/VarTables.cpp under the output folder
  gen_vardb.py --data DIR --check             check only
  gen_vardb.py --data DIR --update-lang       give every label and choice text that the language
                                              table lacks a free row, and rewrite the table

The data folder holds VarCatalogue.txt (names, classes, types, numbers, tree), VarAttributes.txt
(labels, formats, units, limits, defaults, choices, bits) and LangTexts.tsv (the language table).
The catalogue totals are given with --expect (a small fixture has its own).
"""
import argparse
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vardb_catalogue  # noqa: E402
from generated_file import write_if_changed  # noqa: E402

LANG_ROWS = 4239
# The totals of the catalogue as the device's records give it.
CATALOGUE = dict(records=3300, A=1550, B=231, E=519, N=232, P=768, Z=0, numbered=3294,
                 unnumbered=6, first=200, last=31060, top=29, sub=191, lastname='Inbetriebnahme',
                 lastpos='29.0.21')
# Records of our own on top of those, by name: (class, numbered). CpFtpPassword holds the
# analyser's FTP account password, which would otherwise be built into the program.
ADDED_RECORDS = {'CpFtpPassword': ('B', True)}
# Secrets that keep a default: a password the peer's factory setting fixes, so that a fresh
# device reaches the peer (it stays a setting, hidden like every secret).
SECRET_DEFAULTS = {'CpFtpPassword'}


def full_catalogue_totals():
    totals = dict(CATALOGUE)
    for cls, numbered in ADDED_RECORDS.values():
        totals['records'] += 1
        totals[cls] += 1
        totals['numbered' if numbered else 'unnumbered'] += 1
    return totals


# The full catalogue's totals; a fixture passes its own with --expect.
EXPECT = full_catalogue_totals()
# The B block grew by the 42 bytes of CpFtpPassword; no block had room for it.
BLOCK_SIZES = dict(B=2394, E=2472, N=1632, P=3088, Z=1)
SIZES = dict(d=8, Z=8, f=4, l=4, i=2, M=2, H=2, S=42, C=42)
NUMBER_STEP = dict(i=1, M=1, H=1, f=2, l=2, Z=2, d=4, S=20, C=20)
DEFAULT_FORMAT = dict(f='%.4f', d='%.4f', l='%d', i='%d', S='%s', C='%s')
CONVERSION = re.compile(r'%[-+ #0]*(\d+|\*)?(\.(\d+|\*))?(hh|h|ll|l|L|z|j|t)?([diouxXeEfFgGcspn%])')
FORMAT_OK = dict(f='eEfFgG', d='eEfFgG', l='dixX', i='diouxX', S='s', C='s')
SET_RE = '(ALL|S1|S2|S3|S4|Ref|Cal)'
# Component names by component index, for labels of per-component families ({cde}, {cen}).
COMPONENTS = [('Stickstoff', 'Nitrogen'), ('Methan', 'Methane'), ('Kohlendioxid', 'Carbon Dioxide'),
              ('Ethan', 'Ethane'), ('Propan', 'Propane'), ('iso-Butan', 'iso-Butane'),
              ('n-Butan', 'n-Butane'), ('neo-Pentan', 'neo-Pentane'), ('iso-Pentan', 'iso-Pentane'),
              ('n-Pentan', 'n-Pentane'), ('C6+', 'C6+'), ('n-Hexan', 'n-Hexane'),
              ('n-Heptan', 'n-Heptane'), ('n-Octan', 'n-Octane'), ('n-Nonan', 'n-Nonane'),
              ('Sauerstoff', 'Oxygen'), ('Helium', 'Helium'), ('Wasserstoff', 'Hydrogen'),
              ('Argon', 'Argon'), ('Reserve', 'Reserve')]


class Fail(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Language table

ESCAPES = {'t': '\t', 'n': '\n', 'r': '\r', '\\': '\\'}


def unescape(text):
    return re.sub(r'\\(.)', lambda m: ESCAPES.get(m.group(1), m.group(0)), text)


def escape(text):
    return text.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n').replace('\r', '\\r')


def read_lang(path, rows):
    """Rows of [de, en, third]; third None when absent."""
    table = [['', '', None] for _ in range(rows)]
    seen = set()
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            parts = line.split('\t')
            if len(parts) != 4 or not parts[0].isdigit():
                raise Fail('%s:%d: expected "number<TAB>German<TAB>English<TAB>third"' % (path, lineno))
            n = int(parts[0])
            if n >= rows or n in seen:
                raise Fail('%s:%d: text number %d out of range or repeated' % (path, lineno, n))
            seen.add(n)
            de, en, third = unescape(parts[1]), unescape(parts[2]), parts[3]
            third = en if third == '=' else (None if third == '' else unescape(third))
            table[n] = [de, en, third]
    return table


def read_reserved(path, rows):
    """The text numbers that code uses directly."""
    numbers = set()
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            for word in line.split('#', 1)[0].split():
                if not word.isdigit() or int(word) >= rows:
                    raise Fail('%s:%d: "%s" is no text number' % (path, lineno, word))
                numbers.add(int(word))
    return numbers


def write_lang(path, table):
    with open(path, 'w', encoding='utf-8') as f:
        f.write('# number\tGerman\tEnglish\tthird column ("=" copy of English, empty: none)\n')
        for n, (de, en, third) in enumerate(table):
            if third is None:
                t = ''
            elif third == en:
                t = '='
            else:
                t = escape(third)
            f.write('%d\t%s\t%s\t%s\n' % (n, escape(de), escape(en), t))


def conversions(text):
    return [m.group(0) for m in CONVERSION.finditer(text) if m.group(0) != '%%']


def check_lang(table):
    for n, row in enumerate(table):
        cols = [c for c in row if c is not None]
        convs = [conversions(c) for c in cols if c != '']
        if convs and any(c != convs[0] for c in convs):
            raise Fail('language text %d: the columns carry different printf conversions: %s'
                       % (n, ' / '.join(repr(c) for c in cols)))
        if row[0] == '' and row[1] == '' and row[2]:
            raise Fail('language text %d: third column without German and English' % n)


# ---------------------------------------------------------------------------------------------
# Attribute overlay

def pattern_regex(pattern):
    out = ''
    i = 0
    while i < len(pattern):
        if pattern.startswith('<set>', i):
            out += SET_RE
            i += 5
        elif pattern[i] == '#':
            out += r'(\d+)'
            i += 1
        elif pattern[i] == '*':
            out += '.*'
            i += 1
        else:
            out += re.escape(pattern[i])
            i += 1
    return re.compile(out + '$')


def read_attributes(path):
    """Returns (rules, lists, headings): rules are (line, [regex], {key: value}) in file order; lists map a
    name to [(de, en) or int text number]; headings map an English heading label to German."""
    rules, lists, headings = [], {}, {}
    current = None
    with open(path, encoding='utf-8') as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip('\n')
            where = '%s:%d' % (path, lineno)
            if not line.strip() or line.lstrip().startswith('#') and current is None:
                continue
            if line == '%headings':
                current = '%headings'
                continue
            if line.startswith('%list '):
                current = line.split()[1]
                if current in lists:
                    raise Fail(where + ': choice list %s defined twice' % current)
                lists[current] = []
                continue
            if line == '%end':
                current = None
                continue
            if current == '%headings':
                en, sep, de = line.partition(' => ')
                if not sep or not en.strip() or not de.strip():
                    raise Fail(where + ': heading entry needs "English => German"')
                headings[en.strip()] = de.strip()
                continue
            if current is not None:
                entry = line.strip()
                if re.fullmatch(r'#\d+', entry):
                    lists[current].append(int(entry[1:]))
                else:
                    parts = [p.strip() for p in entry.split('|')]
                    if len(parts) != 2:
                        raise Fail(where + ': choice entry needs "German | English": ' + entry)
                    lists[current].append((parts[0], parts[1]))
                continue
            if ':' not in line:
                raise Fail(where + ': expected "pattern, ...: key=value; ..."')
            head, body = line.split(': ', 1) if ': ' in line else line.split(':', 1)
            pats = [p.strip() for p in head.split(',') if p.strip()]
            fields = {}
            for item in body.split(';'):
                item = item.strip()
                if not item:
                    continue
                key, _, value = item.partition('=')
                value = value.strip()
                # A value in double quotes keeps its blanks (a unit of one blank).
                if len(value) >= 2 and value[0] == value[-1] == '"':
                    value = value[1:-1]
                fields[key.strip()] = value
            known = {'label', 'format', 'unit', 'unitvar', 'min', 'max', 'default', 'nodefault',
                     'choices', 'profile', 'approval', 'access', 'secret', 'ownlabel'}
            bad = set(fields) - known
            if bad:
                raise Fail(where + ': unknown field(s) ' + ', '.join(sorted(bad)))
            rules.append((where, [pattern_regex(p) for p in pats], fields, pats))
    return rules, lists, headings


def apply_attributes(recs, rules):
    used = [False] * len(rules)
    for r in recs:
        r['attr'] = {}
        r['caps'] = {}
        if r['typ'] == 'H':
            continue
        for idx, (_, regexes, fields, _) in enumerate(rules):
            for rx in regexes:
                m = rx.match(r['name'])
                if m:
                    used[idx] = True
                    r['attr'].update(fields)
                    nums = [g for g in m.groups() if g and g.isdigit()]
                    sets = [g for g in m.groups() if g and not g.isdigit()]
                    # The placeholders of a label come from the pattern that gave the label.
                    if 'label' in fields:
                        r['caps'] = dict(k=int(nums[-1]) if nums else None,
                                         a=int(nums[0]) if nums else None,
                                         set=sets[0] if sets else None)
                    break
    for idx, u in enumerate(used):
        if not u:
            raise Fail('%s: pattern %s matches no variable' % (rules[idx][0], ', '.join(rules[idx][3])))


def fill_label(text, caps):
    def sub(m):
        key = m.group(1)
        if key == 'k':
            return str(caps['k'])
        if key == 'k1':
            return str(caps['k'] + 1)
        if key == 'a':
            return str(caps['a'])
        if key == 'set':
            return caps['set']
        if key in ('cde', 'cen'):
            if caps['k'] is None or caps['k'] >= len(COMPONENTS):
                raise Fail('no component for index %s' % caps['k'])
            return COMPONENTS[caps['k']][0 if key == 'cde' else 1]
        raise Fail('unknown placeholder {%s}' % key)
    return re.sub(r'\{(k1|k|a|set|cde|cen)\}', sub, text)


# ---------------------------------------------------------------------------------------------
# Checks and derived values

def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def parse_number(text, typ, what, name):
    try:
        if typ in 'fd':
            v = float(text)
            return f32(v) if typ == 'f' else v
        v = int(text, 0)
    except ValueError:
        raise Fail('%s: %s "%s" is not a number of type %s' % (name, what, text, typ))
    ranges = dict(l=(-2**31, 2**31 - 1), i=(0, 65535), M=(0, 65535), H=(0, 65535), Z=(-2**63, 2**63 - 1))
    lo, hi = ranges[typ]
    if not lo <= v <= hi:
        raise Fail('%s: %s %d outside the range of type %s' % (name, what, v, typ))
    return v


def build(data_dir, expect, lang_rows=LANG_ROWS, update_lang=False):
    with open(os.path.join(data_dir, 'VarCatalogue.txt'), encoding='utf-8') as f:
        try:
            recs = vardb_catalogue.parse(f.read())
        except vardb_catalogue.CatalogueError as exc:
            raise Fail('catalogue: %s' % exc)
    lang_path = os.path.join(data_dir, 'LangTexts.tsv')
    lang = read_lang(lang_path, lang_rows)
    reserved = read_reserved(os.path.join(data_dir, 'LangTextsReserved.txt'), lang_rows)
    rules, lists, headings = read_attributes(os.path.join(data_dir, 'VarAttributes.txt'))

    # Tree positions.
    index_of = {}
    for i, r in enumerate(recs):
        if r['name'] in index_of:
            raise Fail('name %s used twice' % r['name'])
        if len(r['name']) > 24:
            raise Fail('name %s longer than 24 characters' % r['name'])
        index_of[r['name']] = i
    counters = {}
    for r in recs:
        if r['parent'] is None:
            m = re.fullmatch(r'HEAD_(\d+)', r['name'])
            if not m:
                raise Fail('top-level record %s is not a top heading' % r['name'])
            r['pos'] = (int(m.group(1)), 0, 0)
        elif r['typ'] == 'H':
            m = re.fullmatch(r'HEAD_(\d+)_(\d+)', r['name'])
            if not m:
                raise Fail('sub-heading %s is not named HEAD_<a>_<b>' % r['name'])
            r['pos'] = (int(m.group(1)), int(m.group(2)), 0)
        else:
            ppos = recs[index_of[r['parent']]]['pos']
            counters[r['parent']] = counters.get(r['parent'], 0) + 1
            r['pos'] = (ppos[0], ppos[1], counters[r['parent']])

    # Totals.
    got = dict(records=len(recs))
    for c in 'ABENPZ':
        got[c] = sum(1 for r in recs if r['cls'] == c)
    nums = [r['num'] for r in recs if r['num'] != vardb_catalogue.NO_NUMBER]
    got.update(numbered=len(nums), unnumbered=len(recs) - len(nums),
               first=min(nums) if nums else None, last=max(nums) if nums else None,
               top=sum(1 for r in recs if re.fullmatch(r'HEAD_\d+', r['name'])),
               sub=sum(1 for r in recs if re.fullmatch(r'HEAD_\d+_\d+', r['name'])),
               lastname=recs[-1]['name'] if recs else None,
               lastpos='%d.%d.%d' % recs[-1]['pos'] if recs else None)
    for key, want in expect.items():
        if got.get(key) != want:
            raise Fail('catalogue: %s is %s, expected %s' % (key, got.get(key), want))
    if len(set(nums)) != len(nums):
        dup = sorted(n for n in set(nums) if nums.count(n) > 1)
        raise Fail('catalogue: numbers used twice: %s' % dup[:10])
    for r in recs:
        if r['typ'] == 'H' and r['cls'] != 'A':
            raise Fail('heading %s must be class A' % r['name'])
        if r['num'] != vardb_catalogue.NO_NUMBER and not 200 <= r['num'] <= 31060:
            raise Fail('%s: number %d outside 200..31060' % (r['name'], r['num']))
    numbered = sorted((r for r in recs if r['num'] != vardb_catalogue.NO_NUMBER), key=lambda r: r['num'])
    for a, b in zip(numbered, numbered[1:]):
        if b['num'] - a['num'] < NUMBER_STEP[a['typ']]:
            raise Fail('numbering rule: %s (%s, %d) is followed by %s (%d); type %s needs a gap of %d'
                       % (a['name'], a['typ'], a['num'], b['name'], b['num'], a['typ'],
                          NUMBER_STEP[a['typ']]))
    group = 0
    for r in recs:
        if r['cls'] == 'E':
            if r['pos'][0] < group:
                raise Fail('class E record %s (group %d) stands after group %d' % (r['name'], r['pos'][0], group))
            group = r['pos'][0]

    # Attributes.
    apply_attributes(recs, rules)
    wanted = []  # (de, en, tag) texts the records need; a tag asks for a row of its own

    def want(de, en, who, tag=None):
        if not de or not en:
            raise Fail('%s: empty label or choice text' % who)
        wanted.append((de, en, tag))
        return (de, en, tag)

    for r in recs:
        a, typ, name = r['attr'], r['typ'], r['name']
        if typ == 'H':
            if r['label'] not in headings:
                raise Fail('%s: no German text for the heading label "%s"' % (name, r['label']))
            r['label_pair'] = want(headings[r['label']], r['label'], name)
            r['heading_value'] = '(%02d.%02d.%02d)' % r['pos']
            continue
        if 'label' not in a:
            raise Fail('%s: no label' % name)
        parts = [p.strip() for p in a['label'].split('|')]
        if len(parts) != 2:
            raise Fail('%s: label needs "German | English"' % name)
        # With "ownlabel" each data set gets label rows of its own (identical texts).
        tag = r['caps'].get('set') if 'ownlabel' in a else None
        try:
            r['label_pair'] = want(fill_label(parts[0], r['caps']), fill_label(parts[1], r['caps']),
                                   name, tag)
        except Fail as exc:
            raise Fail('%s: %s' % (name, exc))
        # Format.
        fmt = a.get('format', DEFAULT_FORMAT.get(typ))
        if typ in ('M', 'H', 'Z'):
            if 'format' in a:
                raise Fail('%s: type %s takes no format' % (name, typ))
            fmt = None
        else:
            convs = conversions(fmt)
            if len(convs) != 1 or convs[0][-1] not in FORMAT_OK[typ] or '*' in convs[0] \
                    or ('l' in convs[0][1:-1] or 'h' in convs[0][1:-1]):
                raise Fail('%s: format "%s" does not match type %s' % (name, fmt, typ))
        r['format'] = fmt
        # Choices.
        if typ == 'M':
            if 'choices' not in a:
                raise Fail('%s: choice variable without choice list' % name)
            lst = lists.get(a['choices'])
            if lst is None:
                raise Fail('%s: unknown choice list %s' % (name, a['choices']))
            r['choice_items'] = [c if isinstance(c, int) else want(c[0], c[1], name) for c in lst]
            maximum = a.get('max')
            if maximum is not None and int(maximum) != len(lst) - 1:
                raise Fail('%s: choice maximum %s is not the list length - 1 (%d)' % (name, maximum, len(lst) - 1))
            r['max'] = len(lst) - 1
            if len(lst) == 0:
                raise Fail('%s: empty choice list' % name)
        elif 'choices' in a:
            raise Fail('%s: type %s takes no choices' % (name, typ))
        # Limits and default.
        for key in ('min', 'max'):
            if key in a and typ != 'M':
                if typ not in 'fdli':
                    raise Fail('%s: type %s takes no %s' % (name, typ, key))
                r[key] = parse_number(a[key], typ, key, name)
        if typ == 'M' and 'min' in a:
            r['min'] = parse_number(a['min'], 'M', 'min', name)
        if 'nodefault' in a and 'default' in a:
            raise Fail('%s: both default and nodefault' % name)
        if 'default' in a:
            if typ in 'SC':
                r['default'] = a['default']
                if typ == 'C' and a['default'] and name not in SECRET_DEFAULTS:
                    raise Fail('%s: a secret has no built-in default' % name)
            else:
                r['default'] = parse_number(a['default'], typ, 'default', name)
        elif 'nodefault' not in a and r['cls'] != 'A' and typ not in 'SCZ':
            r['default'] = 0 if typ not in 'fd' else 0.0
        if typ not in 'SCZ' and 'default' in r:
            lo, hi = r.get('min'), r.get('max')
            if (lo is not None and r['default'] < lo) or (hi is not None and r['default'] > hi):
                if 'default' in a:
                    raise Fail('%s: default %s outside %s..%s' % (name, r['default'], lo, hi))
                r['default'] = lo if lo is not None else hi
        if r.get('min') is not None and r.get('max') is not None and typ != 'M' and r['min'] > r['max']:
            raise Fail('%s: minimum above maximum' % name)
        # Unit.
        if 'unit' in a and 'unitvar' in a:
            raise Fail('%s: both unit and unitvar' % name)
        if 'unitvar' in a:
            if a['unitvar'] not in index_of:
                raise Fail('%s: unknown unit selector %s' % (name, a['unitvar']))
            if recs[index_of[a['unitvar']]]['typ'] != 'M':
                raise Fail('%s: unit selector %s is no choice variable' % (name, a['unitvar']))
        r['profile'] = int(a.get('profile', '3'), 0)
        # Calibration-relevant settings (class E) are legally relevant under every approval.
        r['approval'] = int(a.get('approval', '0x3f' if r['cls'] == 'E' else '0'), 0)
        r['secret'] = typ == 'C' or 'secret' in a
        if r['secret'] and typ not in 'SC':
            raise Fail('%s: only texts can be secret' % name)
        if r['secret'] and r.get('default') and name not in SECRET_DEFAULTS:
            raise Fail('%s: a secret has no built-in default' % name)
        if typ in 'SC' and len(r.get('default', '').encode('utf-16-le')) > 40:
            raise Fail('%s: default text longer than 20 UTF-16 units' % name)
        r['access'] = int(a.get('access', '0'), 0)
        if r['profile'] not in (0, 2, 3) or r['approval'] > 0x3f:
            raise Fail('%s: profile bits %d / approval bits %#x out of range' % (name, r['profile'], r['approval']))

    # Language rows.
    check_lang(lang)
    rows_of = {}  # (de, en) -> the rows holding that text, ascending
    for n, (de, en, _) in enumerate(lang):
        if de or en:
            rows_of.setdefault((de, en), []).append(n)
    needed = []
    for r in recs:
        if r['typ'] == 'H':
            needed.append((r['heading_value'], r['heading_value'], None))
    needed += wanted
    keys = list(dict.fromkeys(needed))
    # Keys with the same text take that text's rows in order of first use.
    slot, count = {}, {}
    for k in keys:
        slot[k] = count.get(k[:2], 0)
        count[k[:2]] = slot[k] + 1

    def row_of(key):
        rows = rows_of.get(key[:2], [])
        return rows[slot[key]] if slot[key] < len(rows) else None

    for n in sorted(reserved):
        if not lang[n][0] and not lang[n][1]:
            raise Fail('language text %d is used by code but empty' % n)
    used = set(reserved) | {row_of(k) for k in keys if row_of(k) is not None}
    for r in recs:
        for c in r.get('choice_items', []):
            if isinstance(c, int):
                used.add(c)
    stale = [n for n, row in enumerate(lang) if (row[0] or row[1]) and n not in used]
    missing = [k for k in keys if row_of(k) is None]
    if update_lang:
        for n in stale:
            rows_of[(lang[n][0], lang[n][1])].remove(n)
            lang[n] = ['', '', None]
        free = [n for n, row in enumerate(lang) if not row[0] and not row[1] and n not in reserved]
        if len(free) < len(missing):
            raise Fail('language table: %d texts missing, only %d free rows' % (len(missing), len(free)))
        for key, n in zip(missing, free):
            de, en, _ = key
            lang[n] = [de, en, None if de == en else en]
        write_lang(lang_path, lang)
        print('gen_vardb: added %d texts to %s, emptied %d unused rows'
              % (len(missing), lang_path, len(stale)))
        return None
    if missing:
        raise Fail('language table lacks %d label/choice texts, e.g. %r; run tools/gen_vardb.py '
                   '--data data --update-lang' % (len(missing), missing[0][:2]))
    if stale:
        raise Fail('language texts %s are used by nothing; run tools/gen_vardb.py --data data '
                   '--update-lang to empty them' % stale[:10])
    for r in recs:
        r['label_no'] = row_of(r['label_pair'])
        if r['typ'] == 'H':
            r['choice_nos'] = [row_of((r['heading_value'], r['heading_value'], None))]
            r['max'] = 0
            r['format'] = None
            r['profile'], r['approval'], r['access'] = 3, 0, 0
        elif r['typ'] == 'M':
            nos = []
            for c in r['choice_items']:
                n = c if isinstance(c, int) else row_of(c)
                if not 0 <= n < lang_rows or not (lang[n][0] or lang[n][1]):
                    raise Fail('%s: choice text %d is empty' % (r['name'], n))
                nos.append(n)
            r['choice_nos'] = nos

    # Block layout: each class sorted by alignment (8, 4, then 2-byte values and texts), in
    # VarList order within one alignment, so no gaps occur.
    sizes = {}
    for cls in 'ABENPZ':
        members = [r for r in recs if r['cls'] == cls]
        offset = 0
        for align in (8, 4, 2):
            for r in members:
                size = SIZES[r['typ']]
                al = 2 if r['typ'] in 'SC' else size
                if al == align:
                    r['offset'] = offset
                    offset += size
        stated = BLOCK_SIZES.get(cls)
        if stated is not None and offset > stated:
            raise Fail('class %s block needs %d bytes, more than its %d' % (cls, offset, stated))
        sizes[cls] = stated if stated is not None else max(offset, 8)
    return dict(recs=recs, lang=lang, sizes=sizes, index_of=index_of, lang_rows=lang_rows)


# ---------------------------------------------------------------------------------------------
# Output

def c_string(text):
    out = '"'
    for b in text.encode('utf-8'):
        ch = chr(b)
        if ch == '"' or ch == '\\':
            out += '\\' + ch
        elif 32 <= b < 127 and ch != '?':
            out += ch
        else:
            out += '\\%03o' % b
    return out + '"'


def c_const(typ, v):
    if typ == 'f':
        return '{.f = %rf}' % float(v) if 'e' not in repr(float(v)) else '{.f = %sf}' % repr(float(v))
    if typ == 'd':
        return '{.d = %r}' % float(v)
    if typ == 'l':
        return '{.l = %d}' % v
    if typ == 'Z':
        return '{.z = %dLL}' % v
    return '{.i = %d}' % v


TYPE_HANDLE = dict(f='VarF32Id', d='VarF64Id', l='VarI32Id', i='VarU16Id', M='VarU16Id',
                   H='VarU16Id', Z='VarTimeId', S='VarTextId', C='VarTextId')


def write_outputs(model, out_dir):
    recs, lang, sizes = model['recs'], model['lang'], model['sizes']
    index_of = model['index_of']
    os.makedirs(os.path.join(out_dir, 'core', 'vars'), exist_ok=True)

    # Handles.
    h = ['// Generated by tools/gen_vardb.py from data/; do not edit.', '#pragma once', '',
         '#include "core/vars/VarId.h"', '', '#include <cstddef>', '',
         'inline constexpr std::size_t VAR_COUNT = %d;' % len(recs), '', 'namespace Var {']
    for i, r in enumerate(recs):
        h.append('inline constexpr %s %s{{%d}};' % (TYPE_HANDLE[r['typ']], r['name'], i))
    h.append('} // namespace Var')
    families = {}
    for i, r in enumerate(recs):
        m = re.fullmatch(r'(.+)_(\d+)', r['name'])
        if m and r['typ'] != 'H':
            families.setdefault(m.group(1), []).append((int(m.group(2)), i, r['typ']))
    h += ['', '// Indexed families whose indices run from 0 without a gap.', 'namespace VarFamily {']
    for stem, members in families.items():
        idx = sorted(k for k, _, _ in members)
        types = {TYPE_HANDLE[t] for _, _, t in members}
        if idx != list(range(len(idx))) or len(types) != 1 or len(idx) < 2:
            continue
        ordered = [i for _, i, _ in sorted(members)]
        h.append('inline constexpr %s %s[%d] = {%s};' % (
            types.pop(), stem, len(ordered), ', '.join('{{%d}}' % i for i in ordered)))
    h.append('} // namespace VarFamily')
    write_if_changed(os.path.join(out_dir, 'core', 'vars', 'VarHandles.h'), '\n'.join(h) + '\n')

    # Tables.
    c = ['// Generated by tools/gen_vardb.py from data/; do not edit.',
         '#include "core/text/LangTableData.h"', '#include "core/vars/VarTableData.h"', '',
         '#include <cstddef>', '#include <cstdint>', '']
    for cls in 'ABENPZ':
        c.append('alignas(8) unsigned char g_varBlock%s[%d];' % (cls, sizes[cls]))
    c.append('const std::size_t g_varBlockSize[6] = {%s};' % ', '.join(str(sizes[x]) for x in 'ABENPZ'))
    c.append('')
    choice_arrays = {}
    c.append('namespace {')
    for r in recs:
        if r['typ'] in 'MH':
            key = tuple(r['choice_nos'])
            if key not in choice_arrays:
                choice_arrays[key] = 'kChoices%d' % len(choice_arrays)
                c.append('const std::uint32_t %s[] = {%s};' % (choice_arrays[key], ', '.join(map(str, key))))
    c.append('} // namespace')
    c.append('')
    c.append('const VarDescriptor g_varList[%d] = {' % len(recs))
    for i, r in enumerate(recs):
        typ = r['typ']
        a = r['attr']
        flags = []
        if r.get('min') is not None:
            flags.append('VAR_HAS_MIN')
        if r.get('max') is not None:
            flags.append('VAR_HAS_MAX')
        if r.get('default') is not None:
            flags.append('VAR_HAS_DEFAULT')
        if r.get('secret'):
            flags.append('VAR_SECRET')
        ct = typ if typ not in 'MH' else 'i'
        zero = '{.i = 0}' if ct not in 'SC' else '{.i = 0}'
        if typ in 'SC':
            mn = mx = dv = zero
        else:
            mn = c_const(ct, r['min']) if r.get('min') is not None else zero
            mx = c_const(ct, r['max']) if r.get('max') is not None else zero
            dv = c_const(ct, r['default']) if r.get('default') is not None else zero
        unit_kind, unit_text, unit_sel = 0, 'nullptr', -1
        if 'unit' in a:
            unit_kind, unit_text = 1, c_string(a['unit'])
        elif 'unitvar' in a:
            unit_kind, unit_sel = 2, index_of[a['unitvar']]
        parent = index_of[r['parent']] if r['parent'] else -1
        c.append('    {%r, %r, %d, %s, %#xu, %du, %du, %s, %s, %s, %d, %d, %d, %d, %s, %s, %s, %s, {%d, %d, %d}, %s, %du, %#xu},'
                 % (r['cls'], typ, r['profile'], ' | '.join(flags) or '0', r['access'], unit_kind,
                    r['label_no'], c_string(r['format']) if r['format'] else 'nullptr',
                    choice_arrays[tuple(r['choice_nos'])] if typ in 'MH' else 'nullptr',
                    unit_text, unit_sel, parent, i, r['offset'], mn, mx, dv,
                    c_string(r['default']) if typ in 'SC' and r.get('default') is not None else 'nullptr',
                    r['pos'][0], r['pos'][1], r['pos'][2], c_string(r['name']), r['num'], r['approval']))
    c.append('};')
    c.append('const std::size_t g_varCount = %d;' % len(recs))
    c.append('')
    numbered = sorted((i for i, r in enumerate(recs) if r['num'] != vardb_catalogue.NO_NUMBER),
                      key=lambda i: recs[i]['num'])
    c.append('const VarIndexEntry g_varIndex[%d] = {' % len(numbered))
    for i in numbered:
        r = recs[i]
        c.append("    {%d, '%s', '%s', &g_varList[%d], g_varBlock%s + %d},"
                 % (r['num'], 'R' if r['cls'] in 'AP' else 'W', 'M' if r['typ'] == 'H' else r['typ'],
                    i, r['cls'], r['offset']))
    c.append('};')
    c.append('const std::size_t g_varIndexCount = %d;' % len(numbered))
    c.append('// The numbers of VarIndex alone: the binary search touches 7 KB instead of 80 KB.')
    c.append('const std::uint16_t g_varIndexNumbers[%d] = {' % len(numbered))
    for i in range(0, len(numbered), 16):
        c.append('    ' + ', '.join(str(recs[j]['num']) for j in numbered[i:i + 16]) + ',')
    c.append('};')
    c.append('')
    # The text layer reads the language (unsigned 16-bit, as the code's GetU16(Var::Language)
    # keeps it) where the variable keeps it, fixed at compile time so that it is there before any
    # code runs. A table without the variable (the tests' fixture) has none.
    for r in recs:
        if r['name'] == 'Language':
            c.append('constinit unsigned char* const g_languageValue = g_varBlock%s + %d;'
                     % (r['cls'], r['offset']))
            c.append('')
    c.append('const char* const g_langTexts[%d][3] = {' % model['lang_rows'])
    for de, en, third in lang:
        c.append('    {%s, %s, %s},' % (c_string(de), c_string(en), 'nullptr' if third is None else c_string(third)))
    c.append('};')
    write_if_changed(os.path.join(out_dir, 'core', 'vars', 'VarTables.cpp'), '\n'.join(c) + '\n')




def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--data', required=True)
    ap.add_argument('--out')
    ap.add_argument('--check', action='store_true')
    ap.add_argument('--update-lang', action='store_true')
    ap.add_argument('--expect', help='key=value,... totals for a fixture catalogue')
    ap.add_argument('--lang-rows', type=int, default=LANG_ROWS)
    args = ap.parse_args()
    expect = dict(EXPECT)
    if args.expect is not None:
        expect = {}
        for item in filter(None, args.expect.split(',')):
            k, v = item.split('=')
            expect[k] = int(v) if v.isdigit() else v
    try:
        model = build(args.data, expect, args.lang_rows, args.update_lang)
        if model is not None and args.out:
            write_outputs(model, args.out)
    except Fail as exc:
        print('gen_vardb: error: %s' % exc, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
