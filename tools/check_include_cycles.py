#!/usr/bin/env python3
"""Finds include circles between folders: the project's includes form a graph of units (a .cpp and
its own .h are one unit), and every circle that leaves a folder is reported with the include lines
that close it. A circle inside one folder passes; --all lists those too.

An include that is meant to close a circle stands in ALLOWED with a one-line reason; an entry whose
include no longer exists fails too, so the list only holds what is still true."""
import collections
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SUFFIXES = ('.h', '.cpp')
# Build folders (with their generated sources) and hidden folders (.git) hold no project sources.
SKIPPED_TOP = re.compile(r'^(build.*|\..*)$')

# (including unit, included unit): why this include may close a circle.
ALLOWED: dict[tuple[str, str], str] = {}


def unit_of(rel: str) -> str:
    return rel.rsplit('.', 1)[0]


def folder_of(unit: str) -> str:
    return unit.rsplit('/', 1)[0] if '/' in unit else '.'


def read_graph(top: pathlib.Path):
    """Per edge (including unit, included unit), the include lines that make it, as file:line."""
    files = []
    for path in sorted(top.rglob('*')):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(top).as_posix()
        if SKIPPED_TOP.match(rel.split('/', 1)[0]) and '/' in rel:
            continue
        files.append((path, rel))
    known = {rel for _, rel in files}
    edges: dict[tuple[str, str], list[str]] = collections.defaultdict(list)
    for path, rel in files:
        source = unit_of(rel)
        text = path.read_text(encoding='utf-8', errors='replace')
        for lineno, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            # From the source root as the project writes them; a name beside the file otherwise.
            beside = (pathlib.PurePosixPath(rel).parent / name).as_posix()
            target = name if name in known else beside if beside in known else None
            if target is None:
                continue
            included = unit_of(target)
            if included != source:
                edges[(source, included)].append(f'{rel}:{lineno}')
    return edges


def components(nodes, successors):
    """Strongly connected components (Tarjan, iterative), each a sorted list."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    result = []
    counter = 0
    for root in sorted(nodes):
        if root in index:
            continue
        work = [(root, iter(sorted(successors[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(successors[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                result.append(sorted(members))
    return result


def shortest_path(start, goal, successors, within):
    """The shortest path start .. goal inside the set within (breadth first, sorted for a stable
    report)."""
    previous = {start: None}
    queue = collections.deque([start])
    while queue:
        node = queue.popleft()
        if node == goal:
            path = []
            while node is not None:
                path.append(node)
                node = previous[node]
            return path[::-1]
        for child in sorted(successors[node]):
            if child in within and child not in previous:
                previous[child] = node
                queue.append(child)
    return None


def find_cycles(edges, within_folders=False):
    """Every circle through an include between folders (with within_folders, through any include):
    for each such include that lies in a circle, the shortest circle through it, as a list of units
    starting at its smallest name."""
    successors = collections.defaultdict(set)
    nodes = set()
    for source, target in edges:
        successors[source].add(target)
        nodes.update((source, target))
    cycles = []
    seen = set()
    for component in components(nodes, successors):
        if len(component) < 2:
            continue
        members = set(component)
        for source in component:
            for target in sorted(successors[source] & members):
                if folder_of(source) == folder_of(target) and not within_folders:
                    continue
                back = shortest_path(target, source, successors, members)
                cycle = [source] + back[:-1]
                first = cycle.index(min(cycle))
                cycle = cycle[first:] + cycle[:first]
                if tuple(cycle) not in seen:
                    seen.add(tuple(cycle))
                    cycles.append(cycle)
    return sorted(cycles)


def main(root: str, allowed=None, within_folders=False) -> int:
    allowed = ALLOWED if allowed is None else allowed
    edges = read_graph(pathlib.Path(root))
    bad = []
    for edge, reason in sorted(allowed.items()):
        if not reason.strip():
            bad.append(f'allowed include {edge[0]} -> {edge[1]} has no reason')
        if edge not in edges:
            bad.append(f'allowed include {edge[0]} -> {edge[1]} no longer exists')
    kept = {edge: where for edge, where in edges.items() if edge not in allowed}
    for cycle in find_cycles(kept, within_folders):
        bad.append('include circle: ' + ' -> '.join(cycle + cycle[:1]))
        for source, target in zip(cycle, cycle[1:] + cycle[:1]):
            bad.append(f'    {source} -> {target}: {", ".join(kept[(source, target)])}')
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == '__main__':
    args = sys.argv[1:]
    every = '--all' in args
    paths = [a for a in args if a != '--all']
    sys.exit(main(paths[0] if paths else '.', within_folders=every))
