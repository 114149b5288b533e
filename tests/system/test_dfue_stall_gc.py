"""Central stations that misbehave on the controller's DFÜ port: one that never reads while it
keeps sending, and one that closes with its answers still owed. Partner B on DSfG bus 1 (the bus
simulator) queries the device all the while; gc runs in a network namespace of its own, LAN-2
being 127.0.0.2, with its clock set a little before a quarter hour."""
import json
import os
import struct
import sys
import time
import unittest

from gcrun import Proc, keep_clock_offset, wait_until
from test_dfue_gc import DfueRig

# Inside gc's namespace: a station that sends the command frame "K" as fast as the device takes
# it (each answer is five times its size) and reads nothing, its receive queue kept small;
# whenever the device closes, it calls again.
FLOODER = r'''
import json, socket, sys, time
end = time.monotonic() + float(sys.argv[1])
frames = b'\x02K\x03' * 1000
def emit(**e):
    print(json.dumps(e), flush=True)
while time.monotonic() < end:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(1)
    try:
        s.connect(('127.0.0.2', 8000))
    except OSError:
        s.close()
        time.sleep(0.2)
        continue
    emit(type='connected')
    try:
        while time.monotonic() < end:
            try:
                s.send(frames)
            except socket.timeout:
                pass
    except OSError as e:
        emit(type='closed', error=type(e).__name__)
    s.close()
'''
QUARTER_HOUR = 900
LEAD_S = 40  # gc's clock starts this long before a quarter hour


def quarter_hour_records(root, stream=1):
    """The record count of AG15 (the quarter-hour group) of a stream; 0 before its file exists."""
    path = os.path.join(root, 'SDCARD', 'archives', f'AG15_S{stream}.DAT')
    try:
        with open(path, 'rb') as f:
            return struct.unpack_from('<5I', f.read(20))[1]
    except (OSError, struct.error):
        return 0


def set_clock_before_quarter_hour(root, lead):
    """Moves gc's program clock (its kept offset) to lead seconds before the next quarter hour
    that is at least lead seconds away; the time.monotonic() at which gc's quarter hour comes."""
    now = time.time()
    at = time.monotonic() + lead
    boundary = (int(now + lead) // QUARTER_HOUR + 1) * QUARTER_HOUR
    keep_clock_offset(root, int((boundary - lead - now) * 1000))
    return at


class DfueMisbehavingStations(DfueRig, unittest.TestCase):
    def answers_to_b(self, sim):
        events = [json.loads(line) for line in list(sim.lines) if line.startswith('{')]
        return {e['tno'] for e in events
                if e.get('type') == 'telegram' and e.get('from') == 'A' and e.get('to') == 'B'}

    def test_a_station_that_never_reads_stalls_neither_bus_nor_archives_nor_the_stop(self):
        quarter_hour = set_clock_before_quarter_hour(self.root, LEAD_S)
        # B asks A every 4 s, from before the quarter hour until well after it.
        queries = [{'from': 'B', 'to': 'A', 'nty': 'A', 'dfo': 'J', 'deb': 'M', 'tno': 100 + i,
                    'elements': [['aaa']], 'at': 6 + 4 * i} for i in range(12)]
        sim, gc = self.start(300, queries)
        gc.wait_for('Listen port', timeout=30)
        flooder = Proc('nsenter', '-t', str(gc.proc.pid), '-n', sys.executable, '-c', FLOODER,
                       '300')
        self.running.append(flooder)
        flooder.wait_for('{"type": "connected"', timeout=30)
        before = quarter_hour_records(self.root)

        # The station stops reading, while the quarter hour is written in its time and B is
        # answered.
        wait_until(lambda: quarter_hour_records(self.root) > before,
                   'the quarter-hour record within 20 s', quarter_hour + 20 - time.monotonic(),
                   detail=lambda: gc.lines[-30:])
        wanted = {q['tno'] for q in queries}
        wait_until(lambda: self.answers_to_b(sim) >= wanted, "A's answers to every query of B",
                   120, detail=lambda: (sorted(self.answers_to_b(sim)), sim.lines[-8:],
                                        gc.lines[-30:]))
        # The device gave the station's sessions up, one trace line each, and it called again.
        closes = sum('"closed"' in line for line in flooder.lines)
        self.assertGreaterEqual(closes, 2, flooder.lines[-5:])
        self.assertGreaterEqual(sum('WriteDfue voll' in line for line in gc.lines), closes - 1)
        self.assertIsNone(flooder.proc.poll())

        # The station is still at it when the stop comes: the stop does not wait for the send
        # that waits for room, which could take its two minutes; what a busy machine adds to a
        # stop is seconds.
        begun = time.monotonic()
        self.assertEqual(gc.stop(timeout=90), 0)
        self.running.remove(gc)
        self.assertLess(time.monotonic() - begun, 60)

    def test_a_closed_sessions_answers_never_reach_the_next_caller(self):
        sim, gc = self.start()
        first = self.ready_station(gc)
        # Many commands, then a frame cut off, and the station is gone before the answers.
        owed = b'\x02?\x03' * 150 + b'\x02YWT\x03' + b'\x02K\x03' + b'\x02KZ'
        first.step({'raw': owed.hex()}, {'close': True})
        first.wait('closed', 1, 'the first station gone')

        second = self.station(gc)
        # The first thing the second station receives is the answer to its own K.
        second.step({'cmd': 'K'})
        wait_until(lambda: any(line.get('text') == 'KZENTRALE00010' for line in second.lines),
                   'the answer to K', 30, detail=lambda: second.lines[-8:])
        received = [line for line in second.lines if line['type'] != 'connected']
        self.assertEqual(received[0], {'type': 'answer', 'text': 'KZENTRALE00010'},
                         received[:8])


if __name__ == '__main__':
    unittest.main()
