import os
import subprocess
import unittest

from gcrun import BIN, Gc, DeviceFolder


class DsfgTraceOptionTest(unittest.TestCase):
    def test_help_lists_the_option(self):
        done = subprocess.run([os.path.join(BIN, 'gc'), '--help'], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0)
        self.assertIn('--dsfg-trace', done.stderr)

    def test_controller_runs_with_the_trace_on(self):
        with DeviceFolder() as root:
            gc = Gc(root, '--dsfg-trace')
            try:
                gc.wait_for('GC started')
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
            self.assertFalse(any('unknown argument' in line for line in gc.lines))


if __name__ == '__main__':
    unittest.main()
