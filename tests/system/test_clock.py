import datetime
import json
import os
import subprocess
import time
import unittest
import zoneinfo

from gcrun import BIN, Gc, DeviceFolder, wait_until


def registry_keys(root):
    """The registry's keys; none while it is being replaced (or not yet written)."""
    try:
        with open(os.path.join(root, 'registry.json'), encoding='utf-8') as f:
            return json.load(f)['keys']
    except (OSError, ValueError):
        return {}


def variables(root):
    """name -> value text of every variable, as gc-vars shows them."""
    out = subprocess.run([os.path.join(BIN, 'gc-vars'), '--root', root], check=True,
                         capture_output=True, text=True).stdout
    return {f[1]: f[4] for f in (line.split(';', 4) for line in out.splitlines())}


class ClockTest(unittest.TestCase):
    def test_fresh_folder_keeps_the_utc_offset_of_berlin(self):
        with DeviceFolder() as root:
            gc = Gc(root)
            try:
                gc.wait_for('GC started')
                time.sleep(1.5)
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
            berlin = datetime.datetime.now(zoneinfo.ZoneInfo('Europe/Berlin'))
            values = variables(root)
            self.assertEqual(values['TimeZone'], 'W. Europe Standard Time')
            self.assertEqual(int(values['DiffToUTC']), int(berlin.utcoffset().total_seconds()))

    def test_fresh_folder_gets_the_time_zones_of_the_choice_list(self):
        with DeviceFolder() as root:
            gc = Gc(root)
            try:
                gc.wait_for('GC started')
                # The tick thread's first check takes the marks of the open periods and keeps them
                # at once; a stop before it keeps nothing.
                wait_until(lambda: 'GC\\PeriodMarks' in registry_keys(root),
                           'the first check kept its marks')
                before_stop = int(time.time())
                self.assertEqual(gc.stop(), 0)
                after_stop = int(time.time())
            finally:
                gc.kill()
            keys = registry_keys(root)
            zones = {k.split('\\', 1)[1]: v for k, v in keys.items()
                     if k.startswith('Time Zones\\')}
            self.assertEqual(len(zones), 93)
            berlin = zones['W. Europe Standard Time']
            self.assertEqual(berlin['TZI']['type'], 'binary')
            self.assertEqual(len(bytes.fromhex(berlin['TZI']['value'])), 44)
            self.assertEqual(berlin['Dlt']['value'], 'W. Europe Daylight Time')
            # The program clock was not moved: no offset was written.
            self.assertNotIn('ClockOffsetMs', json.dumps(keys.get('GC\\Clock', {})))
            # A clean stop keeps its second, from which the next start measures a clock move.
            seen = keys['GC\\PeriodMarks']['SeenUtc']['value']
            self.assertTrue(before_stop <= seen <= after_stop, (before_stop, seen, after_stop))


if __name__ == '__main__':
    unittest.main()
