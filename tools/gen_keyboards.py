#!/usr/bin/env python3
"""The national layouts 2 to 8 of the on-screen keyboard.

Build step (--data DIR --out DIR): expands data/KeyboardLayouts.tsv into
generated/ui/KeyboardLayouts.cpp: the characters of every character key in the eight modifier
states and the dead-key tables, composed by Unicode canonical composition. Every check that fails
fails the build.

Writing the data file (--from-xkb DIR --keysyms FILE --write FILE): reads the national layouts as
Linux ships them (the symbol files of xkb-data) and writes the data file. The build never reads
xkb-data, so a newer xkb-data cannot change the product's tables behind its back; --check compares
the checked-in file with what the installed xkb-data gives.
"""
import argparse
import pathlib
import re
import sys
import unicodedata

DATA_NAME = 'KeyboardLayouts.tsv'
OUT_NAME = pathlib.Path('ui') / 'KeyboardLayouts.cpp'

ISO = 'ISO'
ANSI = 'ANSI'
# Character keys per row of the two geometries, and the xkb key names in table order.
ROW_KEYS = {
    ISO: [['TLDE'] + [f'AE{i:02}' for i in range(1, 13)],
          [f'AD{i:02}' for i in range(1, 13)],
          [f'AC{i:02}' for i in range(1, 12)] + ['BKSL'],
          ['LSGT'] + [f'AB{i:02}' for i in range(1, 11)]],
    ANSI: [['TLDE'] + [f'AE{i:02}' for i in range(1, 13)],
           [f'AD{i:02}' for i in range(1, 13)] + ['BKSL'],
           [f'AC{i:02}' for i in range(1, 12)],
           [f'AB{i:02}' for i in range(1, 11)]],
}

# number: (name, geometry, xkb layout, Caps rule, dead keys, dead-key rows)
LAYOUTS = {
    2: ('Polish (214)', ISO, 'pl(qwertz)', 'letters', '^¨°´·¸ˇ˘˛˝', 74),
    3: ('Czech', ISO, 'cz(basic)', 'letters', '^`¨°´¸ˇ˘˙˛˝', 116),
    4: ('Russian', ANSI, 'ru(winkeys)', 'letters', '', 0),
    5: ('Cangjie', ANSI, 'us(basic)', 'cangjie', '', 0),
    6: ('Portuguese', ISO, 'pt(basic)', 'letters', '', 0),
    7: ('Spanish', ISO, 'es(basic)', 'letters', '', 0),
    8: ('Turkish Q', ISO, 'tr(basic)', 'turkish', '^`~¨´', 46),
}

# The combining mark each dead key puts on its base letter.
MARKS = {
    '^': '\u0302', '`': '\u0300', '¨': '\u0308', '°': '\u030A', '´': '\u0301', '·': '\u0307',
    '˙': '\u0307', '¸': '\u0327', 'ˇ': '\u030C', '˘': '\u0306', '˛': '\u0328', '˝': '\u030B',
    '~': '\u0303',
}

# Turkish upper and lower case of the dotted and dotless i.
TURKISH_UPPER = {'i': 'İ', 'ı': 'I'}
TURKISH_LOWER = {'I': 'ı', 'İ': 'i'}

# The Cangjie radicals on the letter keys.
CANGJIE = {
    'q': '手', 'w': '田', 'e': '水', 'r': '口', 't': '廿', 'y': '卜', 'u': '山', 'i': '戈',
    'o': '人', 'p': '心', 'a': '日', 's': '尸', 'd': '木', 'f': '火', 'g': '土', 'h': '竹',
    'j': '十', 'k': '大', 'l': '中', 'z': 'Ｚ', 'x': '難', 'c': '金', 'v': '女', 'b': '月',
    'n': '弓', 'm': '一',
}

STATES = 4  # states written in the data file: normal, Shift, AltGr, Shift and AltGr
NONE = '--'


class Fail(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# The data file


def token(ch):
    if not ch:
        return NONE
    if ch.isprintable() and not ch.isspace():
        return ch
    return f'U+{ord(ch):04X}'


def untoken(tok, where):
    if tok == NONE:
        return ''
    m = re.fullmatch(r'U\+([0-9A-F]{4})', tok)
    ch = chr(int(m.group(1), 16)) if m else tok
    if len(ch) != 1:
        raise Fail(f'{where}: "{tok}" is not one character')
    if ord(ch) > 0xFFFF or 0xD800 <= ord(ch) <= 0xDFFF:
        raise Fail(f'{where}: "{tok}" is not one UTF-16 unit')
    return ch


def read_data(path):
    """Layouts as {number: {'rows': [[[c0..c3] per key] per row], 'dead': [(d, bases)]}}."""
    layouts = {}
    for lineno, line in enumerate(path.read_text(encoding='utf-8').splitlines(), 1):
        if not line or line.startswith('#'):
            continue
        where = f'{path.name}:{lineno}'
        f = line.split('\t')
        kind = f[0]
        if kind == 'source':
            continue
        try:
            number = int(f[1])
        except (IndexError, ValueError):
            raise Fail(f'{where}: no layout number')
        if number not in LAYOUTS:
            raise Fail(f'{where}: layout {number} is not one of 2..8')
        if kind == 'layout':
            if number in layouts:
                raise Fail(f'{where}: layout {number} twice')
            name, geometry, _, caps, dead, count = LAYOUTS[number]
            if f[2:] != [name, geometry, caps, dead, str(count)]:
                raise Fail(f'{where}: layout {number} must read {name}, {geometry}, {caps}, '
                           f'dead keys "{dead}", {count} dead-key rows')
            layouts[number] = {'rows': [None] * 4, 'dead': []}
            continue
        if number not in layouts:
            raise Fail(f'{where}: {kind} before its layout line')
        layout = layouts[number]
        if kind == 'row':
            if len(f) != 5:
                raise Fail(f'{where}: a row line has 5 fields')
            row, state = int(f[2]), int(f[3])
            if not 1 <= row <= 4 or not 0 <= state < STATES:
                raise Fail(f'{where}: row {row} state {state}')
            keys = ROW_KEYS[LAYOUTS[number][1]][row - 1]
            chars = [untoken(t, where) for t in f[4].split(' ')]
            if len(chars) != len(keys):
                raise Fail(f'{where}: {len(chars)} keys, row {row} of the '
                           f'{LAYOUTS[number][1]} geometry has {len(keys)}')
            if layout['rows'][row - 1] is None:
                layout['rows'][row - 1] = [[''] * STATES for _ in keys]
            for key, ch in zip(layout['rows'][row - 1], chars):
                key[state] = ch
        elif kind == 'dead':
            if len(f) != 4:
                raise Fail(f'{where}: a dead line has 4 fields')
            dead = untoken(f[2], where)
            layout['dead'].append((dead, f[3]))
        else:
            raise Fail(f'{where}: unknown line kind "{kind}"')
    missing = sorted(set(LAYOUTS) - set(layouts))
    if missing:
        raise Fail(f'layouts {missing} missing')
    for number, layout in layouts.items():
        if None in layout['rows']:
            raise Fail(f'layout {number}: a row is missing')
    return layouts


def write_data(path, layouts, source):
    out = ['# The on-screen keyboard\'s national layouts 2..8: the characters of each row of '
           'character keys',
           '# (normal, Shift, AltGr, Shift+AltGr; "--" none) and the base letters of each dead '
           'key.',
           '# Written by tools/gen_keyboards.py --from-xkb; the build expands and checks it.',
           f'source\t{source}']
    for number in sorted(layouts):
        name, geometry, _, caps, dead, count = LAYOUTS[number]
        out.append(f'layout\t{number}\t{name}\t{geometry}\t{caps}\t{dead}\t{count}')
        rows = layouts[number]['rows']
        for r, keys in enumerate(rows, 1):
            for s in range(STATES):
                if any(k[s] for k in keys):
                    out.append(f'row\t{number}\t{r}\t{s}\t' + ' '.join(token(k[s]) for k in keys))
        for d, bases in layouts[number]['dead']:
            out.append(f'dead\t{number}\t{token(d)}\t{bases}')
    path.write_text('\n'.join(out) + '\n', encoding='utf-8')


# ---------------------------------------------------------------------------------------------
# Expansion and checks


def compose(dead, base):
    result = unicodedata.normalize('NFC', base + MARKS[dead])
    return result if len(result) == 1 and ord(result) <= 0xFFFF else None


def upper(ch, rule):
    if rule == 'turkish' and ch in TURKISH_UPPER:
        return TURKISH_UPPER[ch]
    u = ch.upper()
    return u if len(u) == 1 else ch


def lower(ch, rule):
    if rule == 'turkish' and ch in TURKISH_LOWER:
        return TURKISH_LOWER[ch]
    u = ch.lower()
    return u if len(u) == 1 else ch


def eight_states(key, rule):
    """The characters of states 0..7 from normal, Shift, AltGr and Shift+AltGr: Caps changes only
    letters (upper case with Caps, lower case with Caps and Shift) and leaves AltGr alone."""
    n, s, a, sa = key
    if rule == 'cangjie' and n in CANGJIE.values():
        caps, capsShift = n, s.upper()
    else:
        caps = upper(n, rule) if n.isalpha() else n
        capsShift = lower(s, rule) if s.isalpha() else s
    return [n, s, a, sa, caps, capsShift, a, sa]


def expand(number, layout):
    """Checks one layout and returns (keys as 8-character lists in table order, dead rows)."""
    name, geometry, _, rule, dead_keys, count = LAYOUTS[number]
    where = f'layout {number} ({name})'
    keys = [eight_states(k, rule) for row in layout['rows'] for k in row]
    typed = {ch for k in keys for ch in k if ch}
    if number != 8 and any(k[3] for row in layout['rows'] for k in row):
        raise Fail(f'{where}: only the Turkish layout has Shift+AltGr characters')
    if geometry == ANSI and any(k[2] for row in layout['rows'] for k in row):
        raise Fail(f'{where}: the {ANSI} geometry has no AltGr key')
    rows = []
    seen = set()
    for dead, bases in layout['dead']:
        if dead not in dead_keys:
            raise Fail(f'{where}: "{dead}" is not one of its dead keys "{dead_keys}"')
        for base in bases:
            result = compose(dead, base)
            if result is None:
                raise Fail(f'{where}: "{dead}" and "{base}" do not compose to one character')
            if (dead, base) in seen:
                raise Fail(f'{where}: "{dead}" and "{base}" twice')
            seen.add((dead, base))
            rows.append((result, base, dead))
    if len(rows) != count:
        raise Fail(f'{where}: {len(rows)} dead-key rows, expected {count}')
    for dead in dead_keys:
        if dead not in typed:
            raise Fail(f'{where}: no key types the dead key "{dead}"')
        if not any(d == dead for _, _, d in rows):
            raise Fail(f'{where}: the dead key "{dead}" composes nothing')
    return keys, rows


def c_char(ch):
    return f"u'\\x{ord(ch):04x}'" if ch else '0'


def generate(layouts):
    out = ['// Generated by tools/gen_keyboards.py from data/KeyboardLayouts.tsv; do not edit.',
           '#include "ui/vars/KeyboardModel.h"', '', 'namespace {', '']
    entries = []
    for number in sorted(layouts):
        name, geometry = LAYOUTS[number][:2]
        keys, rows = expand(number, layouts[number])
        out.append(f'// {name}')
        out.append(f'constexpr KeyChars CHARS_{number}[{len(keys)}] = {{')
        for k in keys:
            out.append('    {{' + ', '.join(c_char(c) for c in k) + '}},')
        out.append('};')
        dead = 'nullptr'
        if rows:
            dead = f'DEAD_{number}'
            out.append(f'constexpr DeadKeyEntry DEAD_{number}[{len(rows)}] = {{')
            for r in rows:
                out.append('    {' + ', '.join(c_char(c) for c in r) + '},')
            out.append('};')
        out.append('')
        entries.append(f'    {{{number}, {"true" if geometry == ISO else "false"}, CHARS_{number}, '
                       f'{len(keys)}, {dead}, {len(rows)}}},')
    out += ['constexpr KeyboardLayoutData LAYOUTS[] = {'] + entries + ['};', '',
            '} // namespace', '',
            'const KeyboardLayoutData* GetKeyboardLayoutData(int number)',
            '{',
            '    for (const KeyboardLayoutData& l : LAYOUTS)',
            '        if (l.number == number)',
            '            return &l;',
            '    return nullptr;',
            '}', '']
    return '\n'.join(out)


# ---------------------------------------------------------------------------------------------
# Reading xkb-data

DEAD_CHARS = {
    'dead_circumflex': '^', 'dead_diaeresis': '¨', 'dead_abovering': '°', 'dead_acute': '´',
    'dead_abovedot': '˙', 'dead_cedilla': '¸', 'dead_caron': 'ˇ', 'dead_breve': '˘',
    'dead_ogonek': '˛', 'dead_doubleacute': '˝', 'dead_grave': '`', 'dead_tilde': '~',
    'dead_macron': '¯',
}


def read_keysyms(path):
    names = {}
    pattern = re.compile(r'#define XK_(\w+)\s+0x[0-9a-f]+\s*/\*\s*U\+([0-9A-F]{4,6})')
    for line in path.read_text(encoding='latin-1').splitlines():
        m = pattern.match(line)
        if m:
            names.setdefault(m.group(1), chr(int(m.group(2), 16)))
    return names


def keysym_char(name, keysyms, dead_map):
    """The character a keysym types; '' for none (NoSymbol, VoidSymbol, dead keys without a
    spacing form, function keysyms)."""
    if name in dead_map:
        return dead_map[name]
    if name.startswith('dead_'):
        return ''
    m = re.fullmatch(r'U([0-9A-Fa-f]{4,6})', name)
    if m:
        return chr(int(m.group(1), 16))
    if len(name) == 1:
        return name
    if re.fullmatch(r'[0-9]', name):
        return name
    return keysyms.get(name, '')


class Xkb:
    """A reader of xkb symbol files for what the national layouts use: includes, and key
    statements whose levels merge as xkbcommon merges them (a later statement overrides each
    level it gives; NoSymbol keeps the earlier level)."""

    def __init__(self, root):
        self.root = root

    def section(self, file, variant):
        text = (self.root / 'symbols' / file).read_text(encoding='utf-8')
        text = re.sub(r'//[^\n]*', '', text)
        sections = list(re.finditer(r'xkb_symbols\s+"([^"]+)"\s*\{', text))
        if not sections:
            raise Fail(f'xkb: symbols/{file} has no sections')
        chosen = sections[0]
        for i, m in enumerate(sections):
            flags = text[text.rfind('};', 0, m.start()) + 2 if i else 0:m.start()].split()
            if m.group(1) == variant or (variant is None and 'default' in flags):
                chosen = m
                break
        else:
            if variant is not None:
                raise Fail(f'xkb: no section "{variant}" in symbols/{file}')
        end = text.find('xkb_symbols', chosen.end())
        return text[chosen.end():end if end >= 0 else len(text)]

    def keys(self, symbols, into=None):
        into = {} if into is None else into
        m = re.fullmatch(r'([\w-]+)(?:\((\w+)\))?', symbols)
        body = self.section(m.group(1), m.group(2))
        statement = re.compile(r'include\s+"([^"]+)"|key\s+<(\w+)>\s*\{([^}]*)\}')
        for s in statement.finditer(body):
            if s.group(1):
                for part in s.group(1).split('+'):
                    self.keys(part, into)
                continue
            levels = re.search(r'(?<![\w\]])\[([^\]]*)\]', s.group(3))
            if not levels:
                continue
            syms = [x.strip() for x in levels.group(1).split(',')]
            old = into.get(s.group(2), [])
            merged = []
            for i in range(max(len(old), len(syms))):
                new = syms[i] if i < len(syms) else 'NoSymbol'
                keep = old[i] if i < len(old) else 'NoSymbol'
                merged.append(keep if new.lower() == 'nosymbol' else new)
            into[s.group(2)] = merged
        return into


def dead_key_bases(number, rule_chars):
    """The base letters per dead key: the ASCII letters whose composition is a character of the
    layout's repertoire."""
    letters = [chr(c) for c in range(ord('A'), ord('Z') + 1)]
    letters += [c.lower() for c in letters]
    out = []
    for dead in LAYOUTS[number][4]:
        bases = ''.join(b for b in letters
                        if compose(dead, b) is not None and rule_chars(compose(dead, b), b))
        out.append((dead, bases))
    return out


def in_code_page(cp):
    def test(ch):
        try:
            ch.encode(cp)
            return True
        except UnicodeEncodeError:
            return False
    return test


# The dead keys' repertoire per layout. Polish: the letters of the Central European code page
# (Windows-1250), but not the Romanian t with cedilla, which Romanian writes with a comma below.
# Czech: all accented letters of Latin-1 and Latin Extended-A, except the circumflexed consonants
# of Esperanto and Welsh, the cedilla consonants of Latvian and the Turkish dotted capital I.
# Turkish: the vowels and n of the Turkish code page (Windows-1254).
CZECH_LEFT_OUT = set('ĉĝĥĵŝŵŷĈĜĤĴŜŴŶģķļņŗĢĶĻŅŖİ')
REPERTOIRE = {
    2: lambda ch, base: in_code_page('cp1250')(ch) and ch not in 'ţŢ',
    3: lambda ch, base: 0xC0 <= ord(ch) <= 0x17F and ch not in CZECH_LEFT_OUT,
    8: lambda ch, base: in_code_page('cp1254')(ch) and base in 'aeiounAEIOUN',
}


def from_xkb(root, keysyms):
    xkb = Xkb(root)
    layouts = {}
    for number, (name, geometry, symbols, rule, dead_keys, _) in LAYOUTS.items():
        keys = xkb.keys('pc')
        xkb.keys(symbols, keys)
        dead_map = dict(DEAD_CHARS)
        if number == 2:
            dead_map['dead_abovedot'] = '·'
        rows = []
        for names in ROW_KEYS[geometry]:
            row = []
            for key in names:
                syms = keys.get(key, [])
                chars = [keysym_char(syms[i], keysyms, dead_map) if i < len(syms) else ''
                         for i in range(STATES)]
                if number == 3 and key.startswith('AE') and len(syms) > 3 and \
                        syms[3].startswith('dead_'):
                    # The Czech number row's AltGr characters are repeated on the letter keys;
                    # there AltGr gives the dead diacritics, which would otherwise need
                    # Shift+AltGr.
                    chars[2] = chars[3]
                chars[3] = ''
                if geometry == ANSI:
                    chars[2] = ''
                row.append(chars)
            rows.append(row)
        if number == 5:
            rows = cangjie(rows)
        if number == 8:
            turkish_shift_altgr(rows)
        layouts[number] = {'rows': rows, 'dead': dead_key_bases(number, REPERTOIRE[number])
                           if dead_keys else []}
    return layouts


def cangjie(rows):
    """US English with the Cangjie radicals on the letter keys, € and ~ on the first key, and
    ) and ( on 9 and 0 with Shift."""
    out = [[list(k) for k in row] for row in rows]
    for row in out:
        for k in row:
            if k[0] in CANGJIE:
                k[0], k[1] = CANGJIE[k[0]], k[0]
    out[0][0][0:2] = ['€', '~']
    out[0][9][1] = ')'
    out[0][10][1] = '('
    return out


def turkish_shift_altgr(rows):
    """Shift+AltGr types İ on the i key and Æ on the a key, nothing else."""
    out_i = rows[1][7]
    out_a = rows[2][0]
    if out_i[0] != 'ı' or out_a[0] != 'a':
        raise Fail('Turkish: the i and a keys are not where expected')
    out_i[3] = 'İ'
    out_a[3] = 'Æ'


def xkb_version():
    try:
        import subprocess
        r = subprocess.run(['dpkg-query', '-W', '-f=${Version}', 'xkb-data'],
                           capture_output=True, text=True, check=False)
        return f'xkb-data {r.stdout.strip()}' if r.returncode == 0 else 'xkb-data'
    except OSError:
        return 'xkb-data'


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--data', type=pathlib.Path)
    p.add_argument('--out', type=pathlib.Path)
    p.add_argument('--from-xkb', type=pathlib.Path)
    p.add_argument('--keysyms', type=pathlib.Path,
                   default=pathlib.Path('/usr/include/X11/keysymdef.h'))
    p.add_argument('--write', type=pathlib.Path)
    p.add_argument('--check', type=pathlib.Path,
                   help='compare this data file with what --from-xkb gives')
    args = p.parse_args()
    try:
        if args.from_xkb:
            layouts = from_xkb(args.from_xkb, read_keysyms(args.keysyms))
            for number, layout in layouts.items():
                expand(number, layout)
            if args.write:
                write_data(args.write, layouts, xkb_version())
            if args.check:
                recorded = read_data(args.check)
                for number in sorted(layouts):
                    if recorded[number] != layouts[number]:
                        raise Fail(f'{args.check.name}: layout {number} differs from xkb-data')
            return 0
        if not args.data or not args.out:
            p.error('--data and --out, or --from-xkb')
        text = generate(read_data(args.data / DATA_NAME))
        target = args.out / OUT_NAME
        target.parent.mkdir(parents=True, exist_ok=True)
        if not target.exists() or target.read_text(encoding='utf-8') != text:
            target.write_text(text, encoding='utf-8')
        return 0
    except Fail as e:
        print(f'gen_keyboards: {e}', file=sys.stderr)
        return 1


if __name__ == '__main__':
    sys.exit(main())
