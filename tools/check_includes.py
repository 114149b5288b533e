#!/usr/bin/env python3
"""Checks the platform boundary: OS headers only in platform/, Qt only in the Qt folders,
and each library only in the folder that owns its feature; and that a folder includes only its
own headers and those of the folders below it."""
import pathlib
import re
import sys

OS_HEADERS = re.compile(
    r'#\s*include\s*<(unistd\.h|termios\.h|fcntl\.h|poll\.h|dirent\.h|dlfcn\.h|pthread\.h|'
    r'sys/[a-z_]+\.h|netinet/[a-z_]+\.h|arpa/[a-z_]+\.h|net/[a-z_]+\.h|netdb\.h|linux/[a-z_/]+\.h)>')
QT_HEADERS = re.compile(r'#\s*include\s*<(Q[A-Za-z]+|Qt[A-Za-z]+/[A-Za-z]+)>')
LIBRARIES = [
    (re.compile(r'#\s*include\s*<curl/'), ('platform/',)),
    (re.compile(r'#\s*include\s*<civetweb\.h>'), ('net/',)),
    (re.compile(r'#\s*include\s*<tomcrypt'), ('dsfg/',)),
    (re.compile(r'#\s*include\s*<ini\.h>'), ('platform/',)),
]
QT_FOLDERS = ('ui/', 'views/', 'dsfg/pages/', 'app/')
# Simulators are independent peers: the platform layer (CAN hub, pseudo-terminals) is theirs to use,
# the product's own code is not, so that a fault is never mirrored on both sides of a link.
SIM_FORBIDDEN = re.compile(
    r'#\s*include\s*"(core|results|fieldio|analysis|dsfg|net|ui|views|app)/')
# The layers, lowest first; folders of one layer do not include each other.
LAYERS = (('platform',), ('core',), ('results', 'fieldio'), ('analysis',), ('dsfg',), ('net',),
          ('ui',), ('views',), ('app',))
LAYER_OF = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
# The DSfG pages are Qt pages on the page framework: they stand beside views/.
PAGES_LAYER = LAYER_OF['views']
PROJECT_INCLUDE = re.compile(r'#\s*include\s*"([a-z]+)/')
SOURCE_FOLDERS = ('platform/', 'core/', 'results/', 'fieldio/', 'analysis/', 'dsfg/', 'net/',
                  'ui/', 'views/', 'app/')


def main(root: str) -> int:
    top = pathlib.Path(root)
    bad = []
    for path in sorted(top.rglob('*')):
        if path.suffix not in ('.h', '.cpp') or not path.is_file():
            continue
        rel = path.relative_to(top).as_posix()
        if rel.startswith('sim/'):
            for lineno, line in enumerate(
                    path.read_text(encoding='utf-8', errors='replace').splitlines(), 1):
                if SIM_FORBIDDEN.search(line) or QT_HEADERS.search(line):
                    bad.append(f'{rel}:{lineno}: simulator uses product or Qt code: {line.strip()}')
            continue
        if not rel.startswith(SOURCE_FOLDERS):
            continue
        for lineno, line in enumerate(path.read_text(encoding='utf-8', errors='replace').splitlines(), 1):
            if OS_HEADERS.search(line) and not rel.startswith('platform/'):
                bad.append(f'{rel}:{lineno}: OS header outside platform/: {line.strip()}')
            if QT_HEADERS.search(line) and not rel.startswith(QT_FOLDERS):
                bad.append(f'{rel}:{lineno}: Qt header outside the Qt folders: {line.strip()}')
            included = PROJECT_INCLUDE.search(line)
            if included and included.group(1) in LAYER_OF:
                own = rel.split('/', 1)[0]
                other = included.group(1)
                own_layer = PAGES_LAYER if rel.startswith('dsfg/pages/') else LAYER_OF[own]
                if other != own and LAYER_OF[other] >= own_layer:
                    bad.append(f'{rel}:{lineno}: {own}/ includes a header of {other}/, which is '
                               f'not below it: {line.strip()}')
            for pattern, owners in LIBRARIES:
                if pattern.search(line) and not rel.startswith(owners):
                    bad.append(f'{rel}:{lineno}: library header outside {"/".join(owners)}: {line.strip()}')
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else '.'))
