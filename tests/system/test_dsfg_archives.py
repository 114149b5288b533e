import os
import unittest

from gcrun import Gc, DeviceFolder, wait_until

# The archive groups that exist (file number = group index + 1) and their record counts.
CAPACITIES = {1: 2280, 3: 960, 5: 2280, 6: 960, 7: 95, 8: 960, 9: 24, 10: 2280, 11: 200,
              12: 700, 13: 700, 14: 700, 15: 70848, 17: 2280, 18: 200, 19: 2280, 20: 960,
              21: 700, 23: 2280}


class DsfgArchiveFilesTest(unittest.TestCase):
    def test_fresh_folder_gets_the_archive_files_of_four_streams(self):
        with DeviceFolder() as root:
            folder = os.path.join(root, 'SDCARD', 'archives')
            os.makedirs(folder)
            stale = os.path.join(folder, 'miw.txt')
            with open(stale, 'w') as f:
                f.write('MittelwertQ Weight 0 = 1\r\n')
            expected = {f'AG{n:02d}_S{s}.DAT': 136 * (capacity + 1)
                        for n, capacity in CAPACITIES.items() for s in range(1, 5)}
            gc = Gc(root)
            try:
                gc.wait_for('GC started')

                def sizes():
                    names = [n for n in os.listdir(folder) if n.endswith('.DAT')]
                    found = {n: os.path.getsize(os.path.join(folder, n)) for n in names}
                    return found if found == expected else None
                wait_until(sizes, 'the 76 archive files at their sizes',
                           detail=lambda: sorted(os.listdir(folder)))
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
            self.assertEqual(len(expected), 76)
            self.assertEqual(expected['AG15_S1.DAT'], 9635464)
            self.assertEqual(expected['AG01_S1.DAT'], 310216)
            self.assertEqual(expected['AG07_S2.DAT'], 13056)
            self.assertEqual(expected['AG09_S4.DAT'], 3400)
            for missing in (2, 4, 16, 22, 24, 25):
                self.assertFalse(os.path.exists(os.path.join(folder, f'AG{missing:02d}_S1.DAT')))
            # Sparse: the largest file takes a few blocks, not its length.
            allocated = os.stat(os.path.join(folder, 'AG15_S1.DAT')).st_blocks * 512
            self.assertLess(allocated, 1024 * 1024)
            self.assertFalse(os.path.exists(stale))
            self.assertEqual([n for n in os.listdir(folder) if n.endswith('.bak')], [])


if __name__ == '__main__':
    unittest.main()
