"""The DSfG bus simulator on the virtual CAN bus, driven by a stand-in for the device."""
import json
import os
import select
import shutil
import socket
import struct
import sys
import tempfile
import time
import unittest

from gcrun import BIN, Proc, check_refusals, wait_until

SIM = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'sim', 'dsfg',
                   'dsfg_bus.py')
STX, ETX, ETB, FS, GS, US = 0x02, 0x03, 0x17, 0x1C, 0x1D, 0x1F

# The attention telegram of entity B (mask 12543, number 1, 29.02.2024 12:00:00 'M') as the
# device frames it for the bus controller: STX ... ETX and the check byte.
ATTENTION = bytes.fromhex('021f31323534331f311f311f311f421f4d1f4e1f4d1f301f3234303232391f3132'
                          '303030304d1c037d')


def frame_block(text, last=True):
    """STX, the block text, ETX or ETB and the exclusive-or of everything after STX."""
    body = bytes(text) + bytes([ETX if last else ETB])
    check = 0
    for b in body:
        check ^= b
    return bytes([STX]) + body + bytes([check])


class Device:
    """The device's side of the bus: a member of the hub that sends and collects frames."""

    def __init__(self, hub):
        self.hub = hub
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind('')
        # A send waits while the hub's queue is full (a busy machine); a poll waits for a frame
        # only a moment (poll).
        self.sock.settimeout(30)
        self.frames = []
        self.beat = 0

    def send(self, ident, data):
        self.sock.sendto(struct.pack('<IB3x8s', ident, len(data), data.ljust(8, b'\0')),
                         self.hub)

    def send_stream(self, ident, data, sizes=None):
        sizes = sizes or [8] * (len(data) // 8) + ([len(data) % 8] if len(data) % 8 else [])
        pos = 0
        for size in sizes:
            self.send(ident, data[pos:pos + size])
            pos += size
        assert pos == len(data)

    def poll(self):
        if time.monotonic() - self.beat > 0.5:
            self.beat = time.monotonic()
            self.sock.sendto(b'', self.hub)
        if not select.select([self.sock], [], [], 0.05)[0]:
            return
        record = self.sock.recv(64)
        ident, length = struct.unpack_from('<IB', record)
        self.frames.append((ident, record[8:8 + length]))

    def collect(self, condition, what, timeout=30):
        def check():
            self.poll()
            return condition()
        wait_until(check, what, timeout=timeout, every=0)

    def of(self, ident):
        return [data for i, data in self.frames if i == ident]

    def stream(self, ident):
        return b''.join(self.of(ident))


def blocks_of(stream):
    """(sender, receiver, last, text) of each 0xAE ... 0xAF block of a 606 stream."""
    out = []
    pos = 0
    while True:
        start = stream.find(b'\xae', pos)
        if start < 0 or start + 4 > len(stream):
            return out
        end = stream.find(b'\xaf', start + 4)
        if end < 0:
            return out
        out.append((chr(stream[start + 1]), chr(stream[start + 2]), stream[start + 3],
                    stream[start + 4:end]))
        pos = end + 1


class DsfgBusSimTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='dsfg-bus-')
        os.makedirs(os.path.join(self.root, 'run'))
        self.hub = os.path.join(self.root, 'run', 'canbus')
        self.procs = []
        # can-monitor hosts the hub, as gc does on a device.
        self.start(os.path.join(BIN, 'can-monitor'), '--can-hub', self.hub).wait_for('ready')
        self.device = Device(self.hub)
        self.device.poll()

    def tearDown(self):
        self.device.sock.close()
        for p in self.procs:
            p.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, *args):
        p = Proc(*args)
        self.procs.append(p)
        return p

    def sim(self, *args):
        sim = self.start(sys.executable, SIM, '--can-hub', self.hub, '--seed', '7', *args)
        sim.wait_for('{"type": "ready"}')
        return sim

    def lines(self, sim, kind):
        return [json.loads(line) for line in list(sim.lines)
                if line.startswith('{') and json.loads(line)['type'] == kind]

    def wait_line(self, sim, kind, count=1):
        wait_until(lambda: len(self.lines(sim, kind)) >= count, f'{count} {kind} lines',
                   timeout=30)
        return self.lines(sim, kind)

    def test_a_wrong_command_line_or_a_missing_hub_is_named_in_one_line(self):
        options = ' (--help lists the options)'
        python = sys.executable
        with tempfile.NamedTemporaryFile() as a_file:
            # No hub can ever be made under a file.
            hub = os.path.join(a_file.name, 'canbus')
            check_refusals(self, [
                ([python, SIM, '--can-hub', hub, '--send', 'notjson'], 2,
                 "dsfg_bus: argument --send: no JSON (Expecting value: line 1 column 1 (char 0)): "
                 "'notjson'" + options),
                ([python, SIM, '--can-hub', hub, '--send', '[1]'], 2,
                 "dsfg_bus: argument --send: no JSON object of a telegram's keys: '[1]'" +
                 options),
                ([python, SIM, '--send', '{}'], 2,
                 'dsfg_bus: the following arguments are required: --can-hub' + options),
                # A hub that never comes up ends the run that --for bounds, as a failure.
                ([python, SIM, '--can-hub', hub, '--for', '1'], 1,
                 f'dsfg_bus: no CAN hub at {hub} within 1 s: Not a directory'),
            ])

    def test_state_mask_and_an_attention_telegram_in_the_device_framing(self):
        sim = self.sim('--me', 'B')
        self.device.collect(lambda: self.device.of(601) and self.device.of(602), '601 and 602')
        self.assertEqual(self.device.of(601)[0], b'\x01')
        self.assertEqual(struct.unpack('<I', self.device.of(602)[0])[0], 1 << 1)

        self.device.send(605, struct.pack('<I', 0b1101))
        mask = self.wait_line(sim, 'mask')[0]
        self.assertEqual((mask['mask'], mask['letters']), (13, 'ACD'))
        self.device.collect(lambda: any(struct.unpack('<I', d)[0] == 0b1111
                                        for d in self.device.of(602)), 'participants A..D')

        # The attention telegram of B as frames of 3, 8, 8, 8, 8, 8, 1 and 1 bytes.
        stream = b'\xaeB@' + ATTENTION + b'\xaf'
        self.device.send_stream(607, stream, [3, 8, 8, 8, 8, 8, 1, 1])
        telegram = self.wait_line(sim, 'telegram')[0]
        self.assertEqual({k: telegram[k] for k in ('from', 'to', 'nty', 'dfo', 'deb', 'tno',
                                                   'blocks', 'count', 'mask', 'date', 'time')},
                         {'from': 'B', 'to': '@', 'nty': 'M', 'dfo': 'N', 'deb': 'M', 'tno': 1,
                          'blocks': 1, 'count': 0, 'mask': 12543, 'date': '240229',
                          'time': '120000M'})
        self.device.collect(lambda: self.device.of(600), 'the acknowledgement')
        self.assertEqual(self.device.of(600)[0], b'\x00@')

        # A wrong check byte is reported, and garbage before 0xAE is skipped.
        bad = ATTENTION[:-1] + bytes([ATTENTION[-1] ^ 1])
        self.device.send_stream(607, b'\x11\x22\xaeB@' + bad + b'\xaf', [2, 3, 8, 8, 8, 8, 8, 1, 1])
        error = self.wait_line(sim, 'block-error')[0]
        self.assertEqual(error['what'], 'check')

    def test_a_query_is_answered_with_sim_values_on_606_cut_at_random(self):
        sim = self.sim('--me', 'B')
        query = (bytes([US]) + b'255' + b'\x1f7\x1f1\x1f1\x1fA\x1fA\x1fJ\x1fM\x1f2' +
                 b'\x1fabc\x1dxyz\x1c')
        self.device.send(607, b'\xaeAB')
        self.device.send_stream(607, frame_block(query))
        self.device.send(607, b'\xaf')
        telegram = self.wait_line(sim, 'telegram')[0]
        self.assertEqual(telegram['elements'], [['abc'], ['xyz']])
        self.assertEqual(telegram['end'], 'FS')

        self.device.collect(lambda: blocks_of(self.device.stream(606)), 'the answer on 606')
        sizes = [len(d) for d in self.device.of(606)]
        self.assertTrue(all(1 <= s <= 8 for s in sizes), sizes)
        [(sender, receiver, last, text)] = blocks_of(self.device.stream(606))
        self.assertEqual((sender, receiver, last), ('B', 'A', 1))
        fields = text.split(bytes([US]))
        # mask, number, blocks, block, DNO, NTY, DFO, DEB, count, then the data.
        self.assertEqual(fields[:9], [b'', b'255', b'7', b'1', b'1', b'B', b'R', b'N', b'M'])
        self.assertTrue(text.endswith(b'abc\x1fSIM\x1dxyz\x1fSIM\x1c'), text)

    def test_sent_telegrams_in_blocks_reversed_with_garbage_and_acknowledgements_in_turn(self):
        wanted = {'from': 'B', 'to': 'A', 'nty': 'A', 'dfo': 'J', 'deb': 'M', 'tno': 42,
                'elements': [['aaa'], ['aab'], ['abb'], ['qzzzz']], 'block_size': 6,
                'order': 'reverse', 'garbage': True}
        sim = self.sim('--me', 'B', '--send', json.dumps(wanted), '--ack', 'dead,busy,none,3,ok')
        # 18 data characters in blocks of 6: three blocks, sent last first after garbage.
        self.device.collect(lambda: len(blocks_of(self.device.stream(606))) >= 3, 'three blocks')
        blocks = blocks_of(self.device.stream(606))
        self.assertNotEqual(self.device.stream(606)[0], 0xAE)
        fields = [text.split(bytes([US])) for _, _, _, text in blocks]
        self.assertEqual([(f[1], f[3], f[4]) for f in fields],
                         [(b'15', b'3', b'3'), (b'15', b'3', b'2'), (b'12543', b'3', b'1')])
        self.assertEqual([last for _, _, last, _ in blocks], [1, 0, 0])
        data = b''.join(f[-1] for f in reversed(fields))
        self.assertEqual(data, b'aaa\x1daab\x1dabb\x1dqzzzz\x1c')

        for _ in range(5):
            block = frame_block(b'\x1f0\x1c')
            self.device.send_stream(607, b'\xaeAB' + block + b'\xaf', [3, len(block), 1])
        self.device.collect(lambda: len(self.device.of(600)) >= 4, 'four acknowledgements')
        self.assertEqual([d[0] for d in self.device.of(600)], [1, 2, 3, 0])
        # The refused blocks never reach the partners; the accepted one does.
        self.assertEqual(len(self.wait_line(sim, 'telegram')), 1)


if __name__ == '__main__':
    unittest.main()
