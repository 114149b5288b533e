"""Expands the compact catalogue notation of data/VarCatalogue.txt into the variable records in
menu-tree order.

Notation (one heading block per top heading, one bullet line per direct-member group or sub-heading):
  **`HEAD_<a>` <number> "<label>"**                      a top heading
  **`HEAD_2` .. `HEAD_8` (... labels "..", ..)**         the run of seven data-set top headings
  - `Name` <class><type> <number>; ...                   direct members
  - `HEAD_<a>_<b>` <number> "<label>": members            one sub-heading and its members
  - `HEAD_<a>_<b>` .. `HEAD_<a>_<c>` (j = 0..n; numbers ..; labels ..): members   a run of sub-headings
A member written `Stem_<k>` with "k = a..b, <rule>" is a family; "(interleaved)" families of one
heading alternate index by index. <set>, <s+2>, <j+c> and S<j+1> are substituted per data set s
and sub-heading run index j.
"""
import re

SETS = ['ALL', 'S1', 'S2', 'S3', 'S4', 'Ref', 'Cal']
NO_NUMBER = 65535


class CatalogueError(Exception):
    pass


def evaluate(expr, env):
    """Evaluates a number rule such as "8000 + 250s + 2k" with the given variables."""
    text = re.sub(r'(\d+)([sjk])', r'\1*\2', expr.strip())
    if not re.fullmatch(r'[\d\s+*sjk()-]+', text):
        raise CatalogueError('bad number rule: ' + expr)
    try:
        return int(eval(text, {'__builtins__': {}}, dict(env)))  # noqa: S307 (checked characters)
    except Exception as exc:  # a rule naming an unset variable
        raise CatalogueError('bad number rule: %s (%s)' % (expr, exc)) from exc


def split_top(text):
    """Splits on ';' outside quotes and parentheses."""
    out, cur, depth, quoted = [], '', 0, False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if not quoted and ch in '()':
            depth += 1 if ch == '(' else -1
        if not quoted and ch == ';' and depth == 0:
            out.append(cur.strip())
            cur = ''
            continue
        cur += ch
    return [x for x in out + [cur.strip()] if x]


def name_of(stem, env):
    stem = stem.replace('S<j+1>', 'S%d' % (env.get('j', 0) + 1))

    def sub(m):
        if m.group(1) == 'set':
            return SETS[env['s']]
        return str(evaluate(m.group(1), env))
    return re.sub(r'<([^>]+)>', sub, stem)


def family_stem(stem):
    """The family a member template belongs to: its name up to a trailing index placeholder."""
    return stem


def parse(text):
    """Returns the records in tree order: dicts with name, cls, typ, num, parent, label, family,
    index (family index or None)."""
    lines = text.split('\n')
    recs, blocks = [], []

    def add(name, cls, typ, num, parent, label=None, family=None, index=None):
        recs.append(dict(name=name, cls=cls, typ=typ, num=num, parent=parent, label=label,
                         family=family, index=index))

    for raw in lines:
        line = raw.rstrip()
        if not line:
            continue
        m = re.match(r'\*\*`HEAD_(\d+)` (\d+) "([^"]*)"\*\*$', line)
        m7 = re.match(r'\*\*`HEAD_2` \.\. `HEAD_8` .*labels (.*)\)\*\*$', line)
        if m:
            blocks.append(([(0, int(m.group(1)), int(m.group(2)), m.group(3))], []))
        elif m7:
            labels = re.findall(r'"([^"]*)"', m7.group(1))
            if len(labels) != 7:
                raise CatalogueError('the data-set run needs 7 labels: ' + line[:80])
            blocks.append(([(s, s + 2, 1030 + 6 * s, labels[s]) for s in range(7)], []))
        elif line.startswith('- '):
            if not blocks:
                raise CatalogueError('member line before the first heading: ' + line[:80])
            blocks[-1][1].append(line[2:])
        else:
            raise CatalogueError('unparsed line: ' + line[:80])

    def members(text, env, parent):
        pending = []

        def flush():
            for k in (pending[0][3] if pending else []):
                for stem, cls, typ, _, rule in pending:
                    e = dict(env, k=k)
                    add(name_of(stem, e), cls, typ, evaluate(rule, e), parent,
                        family=name_of(stem.replace('<k>', '#'), env), index=k)
            pending.clear()

        for item in split_top(text):
            if item == '(no variables)':
                continue
            m = re.match(r'`([^`]+)`\s+([ABENPZ])([fdliMHSCZ])\s+(.*)$', item)
            if not m:
                raise CatalogueError('bad member: ' + item[:80])
            stem, cls, typ, rest = m.groups()
            interleaved = '(interleaved)' in rest
            rest = rest.replace('(interleaved)', '').strip()
            fm = re.match(r'k = (\d+)\.\.(\d+), (.*)$', rest)
            if fm and interleaved:
                rng = range(int(fm.group(1)), int(fm.group(2)) + 1)
                if pending and len(pending[0][3]) != len(rng):
                    raise CatalogueError('interleaved families differ in length: ' + stem)
                pending.append((stem, cls, typ, rng, fm.group(3)))
                continue
            flush()
            if fm:
                for k in range(int(fm.group(1)), int(fm.group(2)) + 1):
                    e = dict(env, k=k)
                    add(name_of(stem, e), cls, typ, evaluate(fm.group(3), e), parent,
                        family=name_of(stem.replace('<k>', '#'), env), index=k)
            else:
                num = NO_NUMBER if rest == 'no number' else evaluate(rest, env)
                fam, idx = None, None
                jm = re.fullmatch(r'(.*)<j\+?(\d*)>(.*)', stem)
                if jm and 'j' in env:
                    fam = jm.group(1) + '#' + jm.group(3)
                    idx = env['j'] + (int(jm.group(2)) if jm.group(2) else 0)
                add(name_of(stem, env), cls, typ, num, parent, family=fam, index=idx)
        flush()

    for tops, bullets in blocks:
        for s, a, top_num, top_label in tops:
            top = 'HEAD_%d' % a
            add(top, 'A', 'H', top_num, None, top_label)
            for body in bullets:
                run = re.match(r'`HEAD_(\d+)_(\d+)` \.\. `HEAD_\d+_\d+` \(', body)
                sub = re.match(r'`HEAD_([^`]+)` (65535|[\d+ s]+?) '
                               r'("[^"]*"(?: \(s = 0\), "[^"]*" \(others\))?): (.*)$', body)
                if run:
                    depth, quoted, pos = 0, False, 0
                    for pos, ch in enumerate(body):
                        if ch == '"':
                            quoted = not quoted
                        if not quoted and ch in '()':
                            depth += 1 if ch == '(' else -1
                            if depth == 0:
                                break
                    header = body[body.index('(') + 1:pos]
                    member_text = body[pos + 1:].lstrip(':').strip()
                    jr = re.search(r'j = (\d+)\.\.(\d+)', header)
                    nr = re.search(r'numbers ([^;]+);', header)
                    if not jr or not nr or 'labels' not in header:
                        raise CatalogueError('bad heading run: ' + body[:80])
                    j0, j1 = int(jr.group(1)), int(jr.group(2))
                    numbers = nr.group(1)
                    labels = re.findall(r'"([^"]*)"', header[header.index('labels'):])
                    if len(labels) != j1 - j0 + 1:
                        raise CatalogueError('heading run needs %d labels: %s' % (j1 - j0 + 1, body[:60]))
                    for j in range(j0, j1 + 1):
                        if 'j' in numbers:
                            num = evaluate(numbers, dict(j=j))
                        else:
                            listed = numbers.split(',')
                            if len(listed) != j1 - j0 + 1:
                                raise CatalogueError('heading run needs %d numbers' % (j1 - j0 + 1))
                            num = int(listed[j])
                        head = 'HEAD_%s_%d' % (run.group(1), int(run.group(2)) + j)
                        add(head, 'A', 'H', num, top, labels[j])
                        members(member_text, dict(j=j, s=s), head)
                elif sub:
                    hid, numtext, label, member_text = sub.groups()
                    labels = re.findall(r'"([^"]*)"', label)
                    head = 'HEAD_' + hid.replace('<s+2>', str(a))
                    num = NO_NUMBER if numtext.strip() == '65535' else evaluate(numtext, dict(s=s))
                    add(head, 'A', 'H', num, top, labels[0] if s == 0 or len(labels) == 1 else labels[1])
                    members(member_text, dict(s=s), head)
                else:
                    members(body, dict(s=s), top)
    return recs
