import json
import os
import time
import unittest

from gcrun import Gc, DeviceFolder


class ClockTest(unittest.TestCase):
    def test_fresh_folder_gets_the_time_zones_of_the_choice_list(self):
        with DeviceFolder() as root:
            gc = Gc(root)
            try:
                gc.wait_for('GC started')
                time.sleep(1.5)  # a few runs of the tick thread
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
            with open(os.path.join(root, 'registry.json'), encoding='utf-8') as f:
                keys = json.load(f)['keys']
            zones = {k.split('\\', 1)[1]: v for k, v in keys.items()
                     if k.startswith('Time Zones\\')}
            self.assertEqual(len(zones), 93)
            berlin = zones['W. Europe Standard Time']
            self.assertEqual(berlin['TZI']['type'], 'binary')
            self.assertEqual(len(bytes.fromhex(berlin['TZI']['value'])), 44)
            self.assertEqual(berlin['Dlt']['value'], 'W. Europe Daylight Time')
            # The program clock was not moved: no offset was written.
            self.assertNotIn('ClockOffsetMs', json.dumps(keys.get('GC\\Clock', {})))


if __name__ == '__main__':
    unittest.main()
