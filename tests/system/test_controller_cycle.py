"""The real controller's one-second cycle against the analyser simulator: the start-up StopGC
comes first, runs are started, a dropped link is reported every cycle and starts nothing, and
runs resume once the link is back."""
import os
import re
import subprocess
import tempfile
import time
import unittest

from gcrun import Gc, DeviceFolder, gc_vars, wait_until
from test_cp4900sim import MAP, Sim


class EventSim(Sim):
    """The simulator as the analyser, its event lines (--verbose) in a file."""

    def __init__(self, events, *extra):
        self._events = open(events, 'w')
        super().__init__('--map', MAP, '--verbose', *extra, stderr=self._events)

    def stop(self):
        super().stop()
        self._events.close()


def commands(events):
    """The analyser commands in the event log, in order."""
    with open(events) as f:
        return [line.split()[2] for line in f if line.startswith('cp4900sim: command ')]


class ControllerCycleTest(unittest.TestCase):
    def test_stop_first_then_runs_and_a_dropped_link_starts_nothing(self):
        with DeviceFolder() as root, tempfile.TemporaryDirectory(prefix='gc-cycle-') as tmp:
            events = os.path.join(tmp, 'events.log')
            sim = EventSim(events, '--run-seconds', '3')
            self.addCleanup(sim.stop)
            with open(os.path.join(root, 'device.ini'), 'w') as f:
                f.write(f'[ports]\nanalyser_modbus = {sim.port}\n')
            done = gc_vars(root, 'CpIPAddress=127.0.0.1', 'ColumnEnable_0=1', 'ColumnEnable_1=1',
                           'ColumnEnable_2=1', 'GCMode=0')
            self.assertEqual(done.returncode, 0, done.stderr)
            gc = Gc(root)
            try:
                gc.wait_for('GC started')
                wait_until(lambda: commands(events).count('StartGC') >= 2, 'two starts', 60)
                self.assertEqual(commands(events)[0], 'StopGC')

                self.assertEqual(sim.command('link drop'), 'ok')
                gc.wait_for('Rerovov() fault', 15)
                time.sleep(1.0)
                starts = commands(events).count('StartGC')
                # A fault the analyser's link causes every cycle is logged once, then with its
                # count when its minute ends: that line shows the cycles went on meanwhile.
                wait_until(lambda: any(re.search(r'Rerovov\(\) fault \(\d+ times', line)
                                       for line in gc.lines),
                           'the fault counted over the cycles of a minute', 90)
                self.assertEqual(commands(events).count('StartGC'), starts)

                self.assertEqual(sim.command('link ok'), 'ok')
                wait_until(lambda: commands(events).count('StartGC') > starts,
                           'a start after the link came back', 60)
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()


if __name__ == '__main__':
    unittest.main()
