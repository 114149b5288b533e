"""The controller on DSfG bus 1 over the virtual CAN bus, with the bus simulator as partner B."""
import json
import os
import struct
import time
import unittest

from gcrun import DeviceFolder, Gc, Proc, gc_vars, read_bytes, read_map, wait_until, write_bytes

SIM = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'sim', 'dsfg',
                   'dsfg_bus.py')
CODE = 'geheim'


class DsfgBus(unittest.TestCase):
    def setUp(self):
        self._folder = DeviceFolder()
        self.root = self._folder.__enter__()
        self.hub = os.path.join(self.root, 'run', 'canbus')
        self.running = []
        done = gc_vars(self.root, 'ComMode_2=1', 'DSfG1GCInstanz=1', 'DSfG1AdrG_0=1',
                       'DSfG1AdrR_0=3', 'DSfG1AdrD=4', 'DSfG1ZSyncAllow=1',
                       f'CodewortSetValue={CODE}', 'Messort=alt')
        self.assertEqual(done.returncode, 0, done.stderr)

    def tearDown(self):
        for p in reversed(self.running):
            p.proc.kill()
            p.stop()
        self._folder.__exit__(None, None, None)

    def start_sim(self, *sends, seconds=80, ack='ok'):
        args = ['/usr/bin/python3', SIM, '--can-hub', self.hub, '--bus', '1', '--me', 'B',
                '--for', str(seconds), '--seed', '7', '--ack', ack]
        for s in sends:
            args += ['--send', json.dumps(s)]
        sim = Proc(*args)
        self.running.append(sim)
        return sim

    def events(self, sim):
        return [json.loads(line) for line in list(sim.lines) if line.startswith('{')]

    def telegram(self, sim, what, timeout, **keys):
        """The first telegram line of the simulator whose keys have the given values."""
        def found():
            for e in self.events(sim):
                if e.get('type') == 'telegram' and all(e.get(k) == v for k, v in keys.items()):
                    return e
            return None
        return wait_until(found, what, timeout,
                          detail=lambda: f'the simulator saw {self.events(sim)[-10:]!r}')

    def test_partner_queries_sets_and_hears_the_time(self):
        query = {'from': 'B', 'to': 'A', 'nty': 'A', 'deb': 'M', 'dfo': 'J', 'tno': 11,
                 'elements': [['aaa'], ['aab'], ['abb'], ['qzzzz']], 'at': 1}
        wrong = {'from': 'B', 'to': 'A', 'nty': 'E', 'deb': 'M', 'dfo': 'J', 'tno': 12,
                 'elements': [['add', 'falsch'], ['ade', 'x'], ['ada', 'Werk 8']], 'at': 1.5}
        # The wrong code holds every try of a code word up for two seconds: the right one comes
        # well after that.
        setting = {'from': 'B', 'to': 'A', 'nty': 'E', 'deb': 'M', 'dfo': 'J', 'tno': 13,
                   'elements': [['add', CODE], ['ade', 'x'], ['ada', 'Werk 7']], 'at': 6}
        reading = {'from': 'B', 'to': 'A', 'nty': 'A', 'deb': 'M', 'dfo': 'J', 'tno': 14,
                   'elements': [['ada']], 'at': 1.7}
        ranged = {'from': 'B', 'to': 'C', 'nty': 'A', 'deb': 'V', 'dfo': 'J', 'tno': 15,
                  'data': 'ca\x1dcb\x1c', 'at': 3}
        # The simulator waits for the hub that gc makes.
        sim = self.start_sim(query, wrong, reading, setting, ranged)
        gc = Gc(self.root)
        self.running.append(gc)
        sim.wait_for('{"type": "ready"', timeout=30)
        joined = time.monotonic()

        def mask_seen():
            return any(e.get('type') == 'mask' and e['mask'] == 0b1101 for e in self.events(sim))
        wait_until(mask_seen, 'the address mask of A, C and D', 10,
                   detail=lambda: f'{self.events(sim)!r}')

        answer = self.telegram(sim, 'the answer to the standard query', 30, tno=11, to='B')
        self.assertEqual((answer['from'], answer['nty'], answer['deb'], answer['count']),
                         ('A', 'R', 'M', 4))
        self.assertEqual(answer['elements'],
                         [['aaa', 'Q1'], ['aab', 'A'], ['abb', 'RU6100 Stream1'], ['qzzzz']])
        self.assertEqual(answer['end'], 'FS')

        refused = self.telegram(sim, 'the echo of the refused setting', 30, tno=12, to='B')
        self.assertEqual(refused['nty'], 'R')
        self.assertIn(['ada', 'alt'], refused['elements'])
        before = self.telegram(sim, 'the answer to the reading', 30, tno=14, to='B')
        self.assertEqual(before['elements'], [['ada', 'alt']])
        echo = self.telegram(sim, 'the echo of the setting', 30, tno=13, to='B')
        self.assertEqual(echo['nty'], 'R')
        self.assertEqual(echo['count'], 3)
        self.assertIn(['ada', 'Werk 7'], echo['elements'])

        cut = self.telegram(sim, 'the answer to the range query', 60, tno=15, to='B')
        self.assertEqual((cut['from'], cut['nty'], cut['deb'], cut['blocks'], cut['end']),
                         ('C', 'U', 'M', 32, 'FS'))
        self.assertTrue(all(len(e) == 2 for e in cut['elements']), cut['elements'][-3:])
        self.assertEqual(cut['count'], len(cut['elements']))

        left = max(5, 70 - (time.monotonic() - joined))
        sync = self.telegram(sim, 'the time telegram of D', left, nty='Z', to='@')
        self.assertEqual((sync['from'], sync['sender'], sync['mask']), ('D', 'D', 12543))

        self.running.remove(gc)
        self.assertEqual(gc.stop(), 0)
        shown = [line.split(';') for line in gc_vars(self.root).stdout.splitlines()]
        self.assertEqual([line[-1] for line in shown if line[1:2] == ['Messort']], ['Werk 7'])

    def test_broken_traffic_and_a_lost_acknowledgement_do_not_stall_the_bus(self):
        def query(tno, at, **extra):
            return {'from': 'B', 'to': 'A', 'nty': 'A', 'deb': 'M', 'dfo': 'J', 'tno': tno,
                    'elements': [['aaa'], ['aab'], ['abb']], 'at': at, **extra}
        # Blocks in reverse order behind garbage, a block over 1024 bytes, a header that names
        # another sender than the controller saw: none is answered. The first block the device
        # sends is never acknowledged; it goes again after the guard and the rest follows.
        sim = self.start_sim(query(21, 1, garbage=True, order='reverse', block_size=4),
                             query(22, 1.5, oversize=True, block_size=2000), query(23, 2, dno='E'),
                             query(24, 3), seconds=60, ack='none,ok')
        gc = Gc(self.root)
        self.running.append(gc)
        sim.wait_for('{"type": "ready"', timeout=30)
        answer = self.telegram(sim, 'the answer to the last query', 50, tno=24, to='B')
        self.assertEqual(answer['count'], 3)
        for tno in (21, 22, 23):
            self.assertFalse([e for e in self.events(sim)
                              if e.get('type') == 'telegram' and e.get('tno') == tno],
                             f'telegram {tno} was answered')
        self.assertFalse([e for e in self.events(sim) if e.get('type') == 'block-error'])
        self.running.remove(gc)
        self.assertEqual(gc.stop(), 0)

    def test_a_duplicate_address_from_the_file_is_taken_offline_at_start(self):
        # A file written without the program's checks (gc-vars refuses it): R of stream 1 gets A
        # as well.
        config = os.path.join(self.root, 'SDCARD', 'config')
        _, entries = read_map(os.path.join(config, 'BVars.mac'))
        size, offset = entries['DSfG1AdrR_0']
        self.assertEqual(size, 2)
        path = os.path.join(config, 'BVars.bin')
        data = bytearray(read_bytes(path))
        struct.pack_into('<H', data, 6 + offset, 1)
        write_bytes(path, data)
        sim = self.start_sim(seconds=30)
        gc = Gc(self.root)
        self.running.append(gc)
        sim.wait_for('{"type": "ready"', timeout=30)

        def masks():
            return [e['mask'] for e in self.events(sim) if e.get('type') == 'mask']
        # The mask follows each entity as it joins: it ends at A and D, the R entity gets none.
        wait_until(lambda: masks() and masks()[-1] == 0b1001, 'A and D in the address mask', 10,
                   detail=masks)
        self.running.remove(gc)
        self.assertEqual(gc.stop(), 0)
        shown = {line.split(';')[1]: line.split(';')[-1]
                 for line in gc_vars(self.root).stdout.splitlines()}
        self.assertEqual(shown['DSfG1AdrG_0'], 'A')
        self.assertNotEqual(shown['DSfG1AdrR_0'], 'A')


    def test_a_time_telegram_without_a_real_date_and_time_leaves_the_clock(self):
        # The clock follows the time telegrams of B on bus 1; the device is no time source.
        done = gc_vars(self.root, 'DSfG1ZSyncAllow=0', 'TimeSyncMode=1', 'DsfgSyncInstanz=2')
        self.assertEqual(done.returncode, 0, done.stderr)
        real = {'from': 'B', 'to': '@', 'nty': 'Z', 'tno': 31, 'at': 1}
        impossible = {'from': 'B', 'to': '@', 'nty': 'Z', 'tno': 32, 'date': '261340',
                      'time': '256161M', 'at': 1.5}
        query = {'from': 'B', 'to': 'A', 'nty': 'A', 'deb': 'M', 'dfo': 'J', 'tno': 33,
                 'elements': [['aab']], 'at': 2}
        sim = self.start_sim(real, impossible, query, seconds=30)
        gc = Gc(self.root)
        self.running.append(gc)
        sim.wait_for('{"type": "ready"', timeout=30)
        # The bus keeps the order of the telegrams: once the query is answered, both time
        # telegrams have been read.
        self.telegram(sim, 'the answer to the query', 30, tno=33, to='B')
        self.running.remove(gc)
        self.assertEqual(gc.stop(), 0)
        lines = [line for line in gc.lines if 'DSfG-1)' in line]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("Sync (Inst 'B', DSfG-1)", lines[0])


if __name__ == '__main__':
    unittest.main()
