#!/usr/bin/env python3
"""The include-circle check finds circles between folders in small trees, treats a .cpp and its own
.h as one unit, lets a circle inside one folder pass (and lists it with --all), and holds its
allow-list to includes that exist and carry a reason."""
import contextlib
import io
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
TOOLS = HERE.parents[1] / 'tools'
CHECK = TOOLS / 'check_include_cycles.py'
sys.path.insert(0, str(TOOLS))
import check_include_cycles  # noqa: E402

# (name, files, extra arguments, expected exit code, lines the report must hold)
CASES = [
    ('no circle', {
        'a/X.h': '#include "b/Y.h"\n',
        'b/Y.h': '#include <vector>\n',
    }, [], 0, []),
    ('circle between two folders through a .cpp', {
        'a/X.h': '#pragma once\n',
        'a/X.cpp': '#include "a/X.h"\n\n#include "b/Y.h"\n',
        'b/Y.h': '#pragma once\n',
        'b/Y.cpp': '#include "b/Y.h"\n#include "a/X.h"\n',
    }, [], 1, ['include circle: a/X -> b/Y -> a/X',
               '    a/X -> b/Y: a/X.cpp:3',
               '    b/Y -> a/X: b/Y.cpp:2']),
    ('circle between sub-folders of one folder', {
        'core/text/T.cpp': '#include "core/vars/V.h"\n',
        'core/text/T.h': '',
        'core/vars/V.cpp': '#include "core/vars/D.h"\n',
        'core/vars/V.h': '',
        'core/vars/D.cpp': '#include "core/text/T.h"\n',
        'core/vars/D.h': '',
    }, [], 1, ['include circle: core/text/T -> core/vars/V -> core/vars/D -> core/text/T']),
    ('include beside the file', {
        'a/X.h': '#include "Y.h"\n',
        'a/Y.h': '',
        'a/Y.cpp': '#include "b/Z.h"\n',
        'b/Z.cpp': '#include "a/X.h"\n',
        'b/Z.h': '',
    }, [], 1, ['include circle: a/X -> a/Y -> b/Z -> a/X']),
    ('circle inside one folder passes', {
        'a/X.cpp': '#include "a/Y.h"\n',
        'a/X.h': '',
        'a/Y.cpp': '#include "a/X.h"\n',
        'a/Y.h': '',
    }, [], 0, []),
    ('circle inside one folder listed with --all', {
        'a/X.cpp': '#include "a/Y.h"\n',
        'a/X.h': '',
        'a/Y.cpp': '#include "a/X.h"\n',
        'a/Y.h': '',
    }, ['--all'], 1, ['include circle: a/X -> a/Y -> a/X']),
    ('unknown and system includes, build folders ignored', {
        'a/X.h': '#include "generated/G.h"\n#include <b/Y.h>\n',
        'b/Y.h': '#include "a/X.h"\n',
        'build-asan/g/P.h': '#include "build-asan/h/Q.h"\n',
        'build-asan/h/Q.h': '#include "build-asan/g/P.h"\n',
    }, [], 0, []),
    ('two circles through one unit reported apart', {
        'a/X.cpp': '#include "b/Y.h"\n#include "c/Z.h"\n',
        'a/X.h': '',
        'b/Y.cpp': '#include "a/X.h"\n',
        'b/Y.h': '',
        'c/Z.cpp': '#include "a/X.h"\n',
        'c/Z.h': '',
    }, [], 1, ['include circle: a/X -> b/Y -> a/X', 'include circle: a/X -> c/Z -> a/X']),
]

CIRCLE = {
    'a/X.cpp': '#include "b/Y.h"\n',
    'a/X.h': '',
    'b/Y.cpp': '#include "a/X.h"\n',
    'b/Y.h': '',
}


class CheckIncludeCyclesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def tree(self, name, files):
        root = self.tmp / name.replace(' ', '_')
        for rel, text in files.items():
            path = root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding='utf-8')
        return root

    def test_reports_circles_between_folders(self):
        for name, files, extra, code, lines in CASES:
            with self.subTest(name):
                root = self.tree(name, files)
                run = subprocess.run([sys.executable, str(CHECK), *extra, str(root)],
                                     capture_output=True, text=True, check=False)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                report = run.stdout.splitlines()
                for line in lines:
                    self.assertIn(line, report)
                self.assertEqual(sum(l.startswith('include circle') for l in report),
                                 sum(l.startswith('include circle') for l in lines))

    def check(self, allowed):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_include_cycles.main(str(self.tree('allowed', CIRCLE)), allowed)
        return code, out.getvalue()

    def test_allow_list_holds_only_existing_includes_with_a_reason(self):
        cases = [
            ('allowed include opens the circle', {('b/Y', 'a/X'): 'a reason'}, 0, ''),
            ('allowed include without a reason', {('b/Y', 'a/X'): ' '}, 1, 'has no reason'),
            ('allowed include that does not exist', {('b/Y', 'a/X'): 'a reason',
                                                     ('a/X', 'c/Z'): 'gone'},
             1, 'allowed include a/X -> c/Z no longer exists'),
        ]
        for name, allowed, code, text in cases:
            with self.subTest(name):
                got, report = self.check(allowed)
                self.assertEqual(got, code, report)
                self.assertIn(text, report)
                self.assertNotIn('include circle', report)


if __name__ == '__main__':
    unittest.main()
