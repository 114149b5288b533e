#!/usr/bin/python3
"""A DSfG bus controller with partner entities, on the virtual CAN bus of a device folder.

The controller side of one DSfG bus as the device sees it over CAN (identifiers 600..607 for
bus 1, 650..657 for bus 2): it records the device's own-address mask (605), reports the bus
state (601 online, 602 participants, 603 error bits, 604 status words), reassembles the device's
send stream (607: 0xAE, sender, receiver, STX ... ETX/ETB, check, 0xAF), checks each block's
exclusive-or and acknowledges it on 600, and delivers telegrams to the device on 606 (0xAE,
sender, receiver, last flag, block text, 0xAF) cut into frames of 1..8 bytes at random points.
Behind the controller sit partner entities (--me): they answer the device's queries with "SIM"
values, echo tests and settings, and send the telegrams given with --send.

Every event is one flushed JSON line on standard output:
    {"type": "ready"}                                   once joined to the hub
    {"type": "mask", "mask": N, "letters": "ACD"}       each 605 from the device
    {"type": "telegram", "from": "A", "to": "B", "nty": "R", "deb": "M", "dfo": "N",
     "tno": 1, "blocks": 1, "count": 4, "mask": 255, "elements": [["aaa", "Q1"], ...],
     "end": "FS", "date": "240229", "time": "120000M", "check_ok": true}
                                                        each complete telegram the device sent
    {"type": "block-error", ...}                        a block that failed its check or header
--send takes the keys of a telegram line (from, to, nty, deb, dfo, tno, elements, end) and
optionally: mask, count, date, time, dno (a header sender other than the stream's sender byte),
data (the data text itself instead of elements), block_size, order ("reverse"), garbage (bytes
before the first 0xAE), oversize (a block text over 1024 bytes), at (seconds after ready).

The telegram text is parsed and built here from the bus's own rules; nothing is shared with the
device's code. The hub is hosted by gc or ioboard-sim; this program only joins it, retrying
until it exists.
"""
import argparse
import json
import random
import select
import signal
import socket
import struct
import sys
import time

from dsfg_text import (END, ETB, ETX, FS, START, STX, US, HeaderError, data_text, emit,
                       header_text, parse_block, parse_elements, xor_of)

CAN_EFF_FLAG = 0x80000000


def build_blocks(wanted, now):
    """The block texts of one telegram to the device: (receiver, sender, [(last, text)])."""
    sender = wanted.get('from', 'B')
    receiver = wanted.get('to', 'A')
    data = data_text(wanted)
    if wanted.get('oversize'):
        data = data[:-1] + b'x' * 1100 + bytes([FS]) if data else b'a' * 1100 + bytes([FS])
    size = int(wanted.get('block_size', 200))
    chunks = [data[i:i + size] for i in range(0, len(data), size)] or [b'']
    count = len(chunks)
    stamp = time.gmtime(now)
    first = {
        'mask': int(wanted.get('mask', 12543)),
        'tno': wanted.get('tno', 1), 'blocks': count, 'block': 1, 'dno': wanted.get('dno', sender),
        'nty': wanted.get('nty', 'A'), 'dfo': wanted.get('dfo', 'N'), 'deb': wanted.get('deb', 'M'),
        'count': wanted.get('count', len(wanted.get('elements', []))),
        'date': wanted.get('date', time.strftime('%y%m%d', stamp)),
        'time': wanted.get('time', time.strftime('%H%M%S', stamp) + 'M'),
    }
    blocks = []
    for number, chunk in enumerate(chunks, 1):
        fields = first if number == 1 else {'mask': 15, 'tno': first['tno'], 'blocks': count,
                                            'block': number, 'dno': first['dno']}
        text = header_text(fields) + (bytes([US]) + chunk if chunk else bytes([FS]))
        blocks.append((number == count, text))
    if wanted.get('order') == 'reverse':
        blocks.reverse()
    return receiver, sender, blocks


class Hub:
    """A member of the virtual CAN bus (a Unix datagram relay in the device folder)."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind('')  # an autobound abstract name
        self.joined = False
        self.last_beat = 0.0
        self.error = ''  # why the last join failed

    def beat(self):
        now = time.monotonic()
        if now - self.last_beat < 0.5 and self.joined:
            return
        self.last_beat = now
        try:
            self.sock.sendto(b'', self.path)
            self.joined = True
        except OSError as e:
            self.joined = False
            self.error = e.strerror or str(e)

    def send(self, ident, data):
        record = struct.pack('<IB3x8s', ident, len(data), bytes(data).ljust(8, b'\0'))
        for _ in range(200):
            try:
                self.sock.sendto(record, self.path)
                return True
            except BlockingIOError:
                time.sleep(0.005)
            except OSError:
                return False
        return False

    def receive(self):
        record = self.sock.recv(64)
        if len(record) != 16:
            return None
        ident, length = struct.unpack_from('<IB', record)
        if ident & CAN_EFF_FLAG:
            return None  # the I/O board's 29-bit frames are not the DSfG controller's
        return ident & 0x7FF, record[8:8 + min(length, 8)]


class BusController:
    def __init__(self, hub, args):
        self.hub = hub
        self.base = 600 if args.bus == 1 else 650
        self.me = args.me
        self.rng = random.Random(args.seed)
        self.acks = [a.strip() for a in args.ack.split(',') if a.strip()] or ['ok']
        self.answer = not args.silent
        self.cut = args.cut
        self.device_mask = 0
        self.stream = bytearray()
        self.state = 0
        self.pending = {}  # (sender, receiver, tno, blocks) -> {'header':..., 'data':..., ...}

    # The controller's status messages.
    def send_state(self, online=True):
        self.hub.send(self.base + 1, bytes([1 if online else 0]))
        self.send_participants()
        self.hub.send(self.base + 3, struct.pack('<H', 0))
        self.hub.send(self.base + 4, struct.pack('<II', 0, 0))

    def send_participants(self):
        mask = self.device_mask
        for letter in self.me:
            mask |= 1 << (ord(letter) - ord('A'))
        self.hub.send(self.base + 2, struct.pack('<I', mask))

    # Frames from the device.
    def on_frame(self, ident, data):
        if ident == self.base + 5 and len(data) >= 4:
            self.device_mask = struct.unpack_from('<I', data)[0]
            letters = ''.join(chr(ord('A') + n) for n in range(32) if self.device_mask >> n & 1)
            emit({'type': 'mask', 'mask': self.device_mask, 'letters': letters})
            self.send_participants()
        elif ident == self.base + 7:
            self.stream += data
            self.take_blocks()

    def take_blocks(self):
        # 0xAE, sender, receiver, STX ... ETX|ETB, check, 0xAF; bytes before 0xAE are skipped.
        while True:
            start = self.stream.find(bytes([START]))
            if start < 0:
                self.stream.clear()
                return
            del self.stream[:start]
            if len(self.stream) < 4:
                return
            if self.stream[3] != STX:
                emit({'type': 'block-error', 'what': 'no STX after the sender bytes'})
                del self.stream[:1]
                continue
            end = -1
            for i in range(4, len(self.stream)):
                if self.stream[i] in (ETX, ETB):
                    end = i
                    break
            if end < 0 or len(self.stream) < end + 3:
                return
            sender, receiver = chr(self.stream[1]), chr(self.stream[2])
            body = bytes(self.stream[4:end])
            last = self.stream[end] == ETX
            check_ok = xor_of(self.stream[4:end + 1]) == self.stream[end + 1]
            closed = self.stream[end + 2] == END
            del self.stream[:end + 3]
            self.on_block(sender, receiver, body, last, check_ok and closed)

    def next_ack(self):
        ack = self.acks[0]
        if len(self.acks) > 1:
            self.acks.pop(0)
        return ack

    def on_block(self, sender, receiver, body, last, check_ok):
        ack = self.next_ack()
        kinds = {'ok': 0, 'dead': 1, 'busy': 2}
        if ack != 'none':
            kind = kinds[ack] if ack in kinds else int(ack)
            self.hub.send(self.base, bytes([kind, ord(receiver)]))
        if not check_ok:
            emit({'type': 'block-error', 'what': 'check', 'from': sender, 'to': receiver})
            return
        try:
            header, data = parse_block(body)
        except HeaderError as e:
            emit({'type': 'block-error', 'what': str(e), 'from': sender, 'to': receiver,
                  'text': body.decode('latin-1')})
            return
        if ack not in ('ok', '0'):
            return  # a block the controller refused never reaches the partners
        key = (header.get('dno', sender), receiver, header.get('tno', 0), header.get('blocks', 1))
        if header.get('block', 1) == 1:
            self.pending[key] = {'header': header, 'data': bytearray(data), 'sender': sender,
                                 'next': 2, 'check_ok': check_ok}
        else:
            entry = self.pending.get(key)
            if entry is None or entry['next'] != header['block']:
                emit({'type': 'block-error', 'what': 'block out of order', 'from': sender,
                      'to': receiver, 'block': header['block']})
                return
            entry['data'] += data
            entry['next'] += 1
        entry = self.pending[key]
        if last or entry['next'] > header.get('blocks', 1):
            del self.pending[key]
            self.on_telegram(entry['sender'], receiver, entry['header'], bytes(entry['data']))

    def on_telegram(self, sender, receiver, header, data):
        elements, end = parse_elements(data)
        line = {'type': 'telegram', 'from': header.get('dno', sender), 'sender': sender,
                'to': receiver, 'mask': header['mask'], 'nty': header.get('nty'),
                'deb': header.get('deb'), 'dfo': header.get('dfo'), 'tno': header.get('tno'),
                'blocks': header.get('blocks', 1), 'count': header.get('count'),
                'elements': elements, 'end': end, 'check_ok': True}
        for key in ('date', 'time', 'kind', 'abs', 'ptb'):
            if key in header:
                line[key] = header[key]
        emit(line)
        if self.answer and receiver in self.me and header.get('dfo') == 'J':
            self.reply(receiver, header, elements, data)

    def reply(self, me, header, elements, data):
        nty = header.get('nty')
        wanted = {'from': me, 'to': header.get('dno'), 'tno': header.get('tno', 0), 'dfo': 'N',
                'deb': header.get('deb', 'M'), 'mask': 255}
        if nty == 'A':
            wanted.update(nty='R', elements=[[e[0], 'SIM'] for e in elements])
        elif nty == 'T':
            wanted.update(nty='T', data=data.decode('latin-1'))
        elif nty == 'E':
            wanted.update(nty='R', elements=elements)
        else:
            wanted.update(nty='D', deb='A', data='unbekannt')
        wanted['count'] = len(wanted.get('elements', [])) or 1
        self.deliver(wanted)

    # Telegrams to the device.
    def deliver(self, wanted):
        receiver, sender, blocks = build_blocks(wanted, time.time())
        stream = bytearray()
        if wanted.get('garbage'):
            stream += bytes(self.rng.randrange(256) for _ in range(7)).replace(bytes([START]), b'')
        for last, text in blocks:
            stream += bytes([START, ord(sender), ord(receiver), 1 if last else 0]) + text + \
                bytes([END])
        pos = 0
        while pos < len(stream):
            size = self.rng.randint(1, 8) if self.cut == 'random' else 8
            self.hub.send(self.base + 6, stream[pos:pos + size])
            pos += size


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line naming what is wrong.
        print(f'dsfg_bus: {message} (--help lists the options)', file=sys.stderr)
        sys.exit(2)


def telegram(text):
    """--send's argument: a JSON object."""
    try:
        wanted = json.loads(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(f'no JSON ({e}): {text!r}')
    if not isinstance(wanted, dict):
        raise argparse.ArgumentTypeError(f'no JSON object of a telegram\'s keys: {text!r}')
    return wanted


def main():
    parser = Parser(description=__doc__.splitlines()[0])
    parser.add_argument('--can-hub', required=True, help='the hub socket (DIR/run/canbus)')
    parser.add_argument('--bus', type=int, choices=(1, 2), default=1)
    parser.add_argument('--me', default='B', help='the partner entities\' address letters')
    parser.add_argument('--send', action='append', default=[], type=telegram,
                        help='a telegram as JSON')
    parser.add_argument('--for', dest='seconds', type=float, default=0,
                        help='end after this many seconds (0: until SIGTERM)')
    parser.add_argument('--ack', default='ok',
                        help='acknowledgements per block in turn, the last repeating: '
                        'ok, dead, busy, none or a number')
    parser.add_argument('--offline', action='store_true', help='report the bus offline')
    parser.add_argument('--error-bits', type=int, default=0, help='603 once after joining')
    parser.add_argument('--cut', choices=('random', 'whole'), default='random')
    parser.add_argument('--seed', type=int, default=None)
    parser.add_argument('--silent', action='store_true', help='the partners answer nothing')
    args = parser.parse_args()
    for letter in args.me:
        if not 'A' <= letter <= '`':
            parser.error(f'bad address letter {letter!r}')
    sends = args.send

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))

    hub = Hub(args.can_hub)
    # The hub may come up later (the controller makes it); --for bounds the wait as well.
    started = time.monotonic()
    said = False
    while not stop:
        hub.beat()
        if hub.joined:
            break
        if args.seconds > 0 and time.monotonic() - started >= args.seconds:
            print(f'dsfg_bus: no CAN hub at {args.can_hub} within {args.seconds:g} s: {hub.error}',
                  file=sys.stderr)
            return 1
        if args.seconds <= 0 and not said:
            print(f'dsfg_bus: no CAN hub at {args.can_hub} yet ({hub.error}); waiting for it',
                  file=sys.stderr)
            said = True
        time.sleep(0.1)
    if stop:
        return 0
    bus = BusController(hub, args)
    bus.send_state(online=not args.offline)
    if args.error_bits:
        hub.send(bus.base + 3, struct.pack('<H', args.error_bits))
    emit({'type': 'ready'})
    ready = time.monotonic()
    deadline = ready + args.seconds if args.seconds > 0 else None
    last_state = ready
    while not stop:
        now = time.monotonic()
        if deadline is not None and now >= deadline:
            break
        for wanted in list(sends):
            if now - ready >= float(wanted.get('at', 0)):
                sends.remove(wanted)
                bus.deliver(wanted)
        if now - last_state >= 5:
            # The controller repeats its state, so a device that started later learns it.
            last_state = now
            bus.send_state(online=not args.offline)
        hub.beat()
        readable, _, _ = select.select([hub.sock], [], [], 0.1)
        if readable:
            try:
                frame = hub.receive()
            except OSError:
                continue
            if frame:
                bus.on_frame(*frame)
    return 0


if __name__ == '__main__':
    sys.exit(main())
