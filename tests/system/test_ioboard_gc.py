"""The controller and the I/O-board simulator together on the virtual CAN bus."""
import os
import struct
import sys
import time
import unittest

from gcrun import BIN, DeviceFolder, Gc, Proc, listing, wait_until

KEEP_ALIVE = 0
WRITE_PARAMETER = 80
REQUEST_PARAMETER = 81
TIME_STAMP = 10
CAL_MARKER = 20
CAL_CRC = 21
CAL_VALUES = range(22, 54)
E_BLOCK_CRC = 70
B_BLOCK_CRC = 71


def crc16_update(data, crc=1):
    """The block checksum the board keeps: reflected polynomial 0xA001, no final XOR."""
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


class BoardLog:
    """The controller's frames as the simulator logged them: "rx <number> <hex bytes>"."""

    def __init__(self, path):
        self.path = path

    def frames(self):
        try:
            with open(self.path) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        frames = []
        for line in lines:
            _, number, data = (line.split(' ') + [''])[:3]
            frames.append((int(number), bytes.fromhex(data)))
        return frames

    def wait_until(self, condition, what, timeout=30.0):
        """The frames once condition(frames) holds; polls the file."""
        def held():
            frames = self.frames()
            return (frames,) if condition(frames) else None

        return wait_until(held, what, timeout,
                          detail=lambda: f'the board got {self.frames()[-20:]!r}')[0]


def writes(frames):
    """(index, value) of every parameter write."""
    return [struct.unpack('<II', data) for number, data in frames if number == WRITE_PARAMETER]


def keep_alives(frames):
    """(counter, mode byte) of every keep-alive."""
    return [struct.unpack('<IB', data) for number, data in frames if number == KEEP_ALIVE]


def requested(frames, index):
    return any(number == REQUEST_PARAMETER and struct.unpack('<I', data)[0] == index
               for number, data in frames)


def calibration_settled(frames):
    """True once the controller, after requesting the block's checksum, saved its E values
    (parameter 70 written) and a tick later wrote its time stamp."""
    def first(start, number, index):
        for i in range(start, len(frames)):
            n, data = frames[i]
            if n == number and struct.unpack_from('<I', data)[0] == index:
                return i
        return None

    at = first(0, REQUEST_PARAMETER, CAL_CRC)
    at = None if at is None else first(at, WRITE_PARAMETER, E_BLOCK_CRC)
    return at is not None and first(at, WRITE_PARAMETER, TIME_STAMP) is not None


class BoardAndController(unittest.TestCase):
    def setUp(self):
        self._folder = DeviceFolder()
        self.root = self._folder.__enter__()
        self.hub = os.path.join(self.root, 'run', 'canbus')
        self.boards = 0
        self.running = []

    def tearDown(self):
        for p in reversed(self.running):
            p.proc.kill()
            p.stop()
        self._folder.__exit__(None, None, None)

    def start_board(self, *params):
        """A simulator on the bus with its own log file; returns the process and its log."""
        self.boards += 1
        log = os.path.join(self.root, f'ioboard-{self.boards}.log')
        args = [os.path.join(BIN, 'ioboard-sim'), '--can-hub', self.hub, '--log', log]
        for p in params:
            args += ['--param', p]
        board = Proc(*args)
        self.running.append(board)
        board.wait_for('ready')
        return board, BoardLog(log)

    def start_gc(self):
        gc = Gc(self.root)
        self.running.append(gc)
        gc.wait_for('GC started')
        return gc

    def stop(self, p, kill=False):
        """Ends the simulator or the controller: with SIGTERM and a clean exit, or killed."""
        self.running.remove(p)
        if kill:
            p.proc.kill()
        code = p.stop()
        if not kill:
            self.assertEqual(code, 0)

    def assert_block_checksums_match_the_files(self, log):
        """The last parameters 70 and 71 sent equal the checksums of the saved value files."""
        last = dict(writes(log.frames()))
        for index, name in ((E_BLOCK_CRC, 'EVars.bin'), (B_BLOCK_CRC, 'BVars.bin')):
            with open(os.path.join(self.root, 'SDCARD', 'config', name), 'rb') as f:
                expected = crc16_update(f.read()[6:])
            self.assertEqual(last.get(index), expected, name)

    def test_a_board_without_calibration_is_greeted_written_and_then_left_alone(self):
        board, log = self.start_board()
        before = time.time()
        gc = self.start_gc()
        gc.wait_for('CAN-In  on')
        gc.wait_for('CAN-Out on')

        frames = log.wait_until(lambda f: len(keep_alives(f)) >= 3 and CAL_CRC in dict(writes(f))
                                and len([w for w in writes(f) if w[0] == TIME_STAMP]) >= 4,
                                'the block, three keep-alives and four time stamps')
        after = time.time()
        alive = keep_alives(frames)
        self.assertEqual(alive[0][1], 0x20)
        self.assertEqual({mode for _, mode in alive[1:]}, {0x52})
        counters = [counter for counter, _ in alive]
        self.assertEqual(counters, sorted(set(counters)), 'the echoes are counted')
        stamps = [value for index, value in writes(frames) if index == TIME_STAMP]
        self.assertTrue(all(int(before) - 1 <= s <= after + 1 for s in stamps), stamps)
        # Each second, one: a late tick may skip a second but never repeats one.
        steps = [b - a for a, b in zip(stamps, stamps[1:])]
        self.assertTrue(all(1 <= s <= 2 for s in steps), stamps)

        # The board had no block: the controller writes its own, marker first, checksum last.
        cal = [(i, v) for i, v in writes(frames) if i == CAL_CRC or i == CAL_MARKER
               or i in CAL_VALUES]
        self.assertEqual([i for i, _ in cal], [CAL_MARKER, *CAL_VALUES, CAL_CRC])
        values = dict(cal)
        self.assertEqual(values[CAL_MARKER], 0x3F800000)  # 1.0
        image = struct.pack('<II32I', values[CAL_MARKER], 0, *(values[i] for i in CAL_VALUES))
        self.assertEqual(len(image), 136)
        self.assertEqual(values[CAL_CRC], crc16_update(image))

        self.stop(gc)
        self.assert_block_checksums_match_the_files(log)

        # The board keeps what it was given: the next start reads the block and writes none of it.
        seen = len(log.frames())
        gc = self.start_gc()
        log.wait_until(lambda f: calibration_settled(f[seen:]), 'the block read back and saved')
        self.stop(gc)
        frames = log.frames()[seen:]
        self.assertTrue(requested(frames, CAL_MARKER))
        self.assertEqual([i for i, _ in writes(frames) if CAL_MARKER <= i <= max(CAL_VALUES)], [])
        self.assertEqual(keep_alives(frames)[0][1], 0x20)
        self.assert_block_checksums_match_the_files(log)
        self.stop(board)

    def test_the_board_calibration_reaches_the_saved_values(self):
        board, log = self.start_board('20=1.0', '22=3.9')
        gc = self.start_gc()
        log.wait_until(calibration_settled, 'the block read and saved')
        self.stop(gc)
        self.stop(board)
        frames = log.frames()
        self.assertEqual([i for i, _ in writes(frames) if CAL_MARKER <= i <= max(CAL_VALUES)], [])
        shown = listing(self.root)
        self.assertAlmostEqual(float(shown['IInCalLow_0']), 3.9, places=4)
        self.assert_block_checksums_match_the_files(log)

    def test_the_bus_resumes_when_either_side_restarts(self):
        def echoes_counted(log, seen):
            # The counter rises only when the controller receives the board's echoes.
            log.wait_until(lambda f: len({c for c, _ in keep_alives(f[seen:])}) >= 2,
                           'a rising keep-alive counter')

        board, log = self.start_board()
        gc = self.start_gc()
        echoes_counted(log, 0)
        # The bus is hosted by whichever side came first or took over when the host ended, so
        # this order ends each side both while it hosts and while it is a member (usually).
        measured = []
        for side in ('board', 'controller', 'controller', 'board', 'board'):
            if side == 'board':
                self.stop(board, kill=True)
                board, log = self.start_board()
                seen = 0
            else:
                self.stop(gc, kill=True)
                seen = len(log.frames())
                gc = Gc(self.root)
                self.running.append(gc)
                gc.wait_for('CAN-Out on')
            started = time.monotonic()
            log.wait_until(lambda f: len(f) > seen, f'a frame after the {side} restarted')
            measured.append((side, round(time.monotonic() - started, 3)))
            echoes_counted(log, seen)
        print(f'the bus resumed after (seconds): {measured}', file=sys.stderr)
        # Joins and take-overs come every second, so the bus is whole again within about 2 s;
        # the bound stays below the 5 s after which the hub drops a silent member and leaves a
        # busy machine 2.5 s of its own.
        for side, seconds in measured:
            self.assertLess(seconds, 4.5, side)

if __name__ == '__main__':
    unittest.main()
