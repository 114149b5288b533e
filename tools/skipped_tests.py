#!/usr/bin/env python3
"""The tests that ./dev test's stages skipped, one line each with the stages and the reason, for the
end of its output: a test that needs what this machine lacks (a kernel feature, a right) passes
ctest as skipped, and a green run must not hide that it never ran.

Usage: skipped_tests.py STAGE=JUNIT_FILE...  (ctest --output-junit files; a missing one is left
out, as its stage did not run)."""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET


# unittest -v: "test_name (module.Class.test_name) ... skipped 'reason'".
UNITTEST_SKIP = re.compile(r"^(\w+) \(([\w.]+)\) \.\.\. skipped '(.*)'$")


def reason_of(output: str, fallback: str) -> str:
    """GoogleTest prints "<file>:<line>: Skipped" and then the test's own reason."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(': Skipped'):
            reason = ' '.join(l.strip() for l in lines[i + 1:i + 3]
                              if l.strip() and not l.startswith('['))
            if reason:
                return reason
    return fallback


def main(args: list[str]) -> int:
    skipped: dict[str, tuple[list[str], str]] = {}
    for arg in args:
        stage, _, path = arg.partition('=')
        file = pathlib.Path(path)
        if not file.is_file():
            continue
        try:
            root = ET.parse(file).getroot()
        except ET.ParseError as error:
            print(f'dev: cannot read the test results of {stage} ({path}): {error}')
            return 1
        for case in root.iter('testcase'):
            out = case.findtext('system-out') or ''
            found = []
            mark = case.find('skipped')
            if mark is not None:
                found.append((case.get('name', '?'),
                              reason_of(out, mark.get('message', 'no reason given'))))
            # A script's skipped methods pass ctest: unittest ends well when it skipped some.
            for line in out.splitlines():
                match = UNITTEST_SKIP.match(line.strip())
                if match:
                    found.append((match.group(2), match.group(3)))
            for name, reason in found:
                stages, _ = skipped.setdefault(name, ([], reason))
                stages.append(stage)
    for name, (stages, reason) in sorted(skipped.items()):
        print(f'dev: skipped: {name} ({", ".join(stages)}): {reason}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
