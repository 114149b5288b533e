#!/usr/bin/python3
"""A DSfG central station: a TCP client of the device's DFÜ port.

It starts in command mode (frames STX, command, ETX; answers STX, text, ETX) and moves to
telegram mode once the device has answered the command "T" with "T". In telegram mode it sends
framed telegrams (STX, receiver address, header, data, ETX and two check characters 0x20 + the
high and the low four bits of the exclusive-or of everything after STX) and reads the device's
control bytes (ACK 0x06, CAN 0x18, ENQ 0x05) and framed telegrams.

Steps come from standard input, one JSON object per line:
    {"cmd": "K"}                          a command frame
    {"telegram": {...}, "check": "ok"}    a telegram frame: the keys of a telegram line (to, from,
                                          nty, dfo, deb, tno, elements or data, mask, count);
                                          "check" "wrong" sends a wrong check, "range" check
                                          characters outside 0x20..0x2F; "repeat": N sends the
                                          frame N times in one write ("count_up": true numbers
                                          them tno, tno + 1, ...)
    {"raw": "HEX"}                        bytes as they stand
    {"wait": SECONDS}
    {"close": true}
Every event is one flushed JSON line on standard output: {"type": "connected"}, {"type":
"answer", "text": ...}, {"type": "control", "byte": "ACK"|"CAN"|"ENQ"|"0x.."}, {"type":
"telegram", "eadr": ..., "from", "nty", "dfo", "deb", "tno", "blocks", "count", "mask",
"elements", "end", "abs", "ptb", "check_ok": ...}, {"type": "closed"}.

With --verify the station, once in telegram mode, reads the device's public key from the D entity
(eebca..eebcc the x, eebda..eebdc the y coordinate, {"type": "key", ...}) and checks the PTB field
"M;yymmddhhmmss;R;S" of every telegram with openssl: M "0" RIPEMD-160, "1" SHA-256, over the data
text of the telegram, on curve prime192v1; the telegram line then has "verified": true/false and
"digest".

The framing is written here from the link's rules; nothing is shared with the device's code.
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from dsfg_text import ETX, FS, STX, US, HeaderError, data_text, emit, header_text, \
    parse_block, parse_elements, xor_of

ACK, CAN, ENQ = 0x06, 0x18, 0x05
CONTROL_NAMES = {ACK: 'ACK', CAN: 'CAN', ENQ: 'ENQ'}


def check_chars(check):
    return bytes([0x20 + (check >> 4), 0x20 + (check & 0x0F)])


def telegram_frame(wanted, check='ok'):
    """STX, EADR, header, data, ETX and the two check characters."""
    fields = {'mask': int(wanted.get('mask', 255)), 'tno': wanted.get('tno', 1), 'blocks': 1,
              'block': 1, 'dno': wanted.get('from', 'Z'), 'nty': wanted.get('nty', 'A'),
              'dfo': wanted.get('dfo', 'J'), 'deb': wanted.get('deb', 'M'),
              'count': wanted.get('count', len(wanted.get('elements', [])))}
    data = data_text(wanted)
    body = wanted.get('to', 'A').encode('latin-1') + header_text(fields) + \
        (bytes([US]) + data if data else bytes([FS])) + bytes([ETX])
    chars = check_chars(xor_of(body))
    if check == 'wrong':
        chars = chars[:1] + bytes([chars[1] ^ 0x01])
    elif check == 'range':
        chars = bytes([0x30, 0x30])
    return bytes([STX]) + body + chars


KEY_QUERY_TNO = 9999
KEY_ELEMENTS = ('eebca', 'eebcb', 'eebcc', 'eebda', 'eebdb', 'eebdc')
# SubjectPublicKeyInfo of an uncompressed prime192v1 point, up to the point itself.
P192_KEY_PREFIX = bytes.fromhex('3049301306072a8648ce3d020106082a8648ce3d03010103320004')


def der_integer(hex_text):
    value = bytes.fromhex(hex_text).lstrip(b'\0') or b'\0'
    if value[0] & 0x80:
        value = b'\0' + value
    return bytes([0x02, len(value)]) + value


def der_signature(r_hex, s_hex):
    body = der_integer(r_hex) + der_integer(s_hex)
    return bytes([0x30, len(body)]) + body


def verify_ptb(ptb, data, key):
    """(digest name, verified) of a PTB field over data with the key (x, y as bytes)."""
    parts = ptb.split(';')
    if len(parts) != 4 or parts[0] not in ('0', '1') or key is None:
        return None, False
    digest = 'ripemd160' if parts[0] == '0' else 'sha256'
    with tempfile.TemporaryDirectory(prefix='dfue-verify-') as folder:
        paths = {name: os.path.join(folder, name) for name in ('key.der', 'sig.der', 'data')}
        with open(paths['key.der'], 'wb') as f:
            f.write(P192_KEY_PREFIX + key[0] + key[1])
        try:
            signature = der_signature(parts[2], parts[3])
        except ValueError:
            return digest, False
        with open(paths['sig.der'], 'wb') as f:
            f.write(signature)
        with open(paths['data'], 'wb') as f:
            f.write(data)
        done = subprocess.run(['openssl', 'dgst', '-' + digest, '-keyform', 'DER', '-verify',
                               paths['key.der'], '-signature', paths['sig.der'], paths['data']],
                              capture_output=True, text=True)
    return digest, done.returncode == 0 and 'Verified OK' in done.stdout


class Station:
    def __init__(self, sock, verify=False):
        self.sock = sock
        self.telegram_mode = False
        self.last_command = None
        self.closed = threading.Event()
        self.verify = verify
        self.d_address = None
        self.key = None

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError as e:
            emit({'type': 'send-error', 'error': str(e)})

    def command(self, text):
        self.last_command = text
        self.send(bytes([STX]) + text.encode('latin-1') + bytes([ETX]))

    def read_loop(self):
        buffer = bytearray()
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                data = b''
            if not data:
                emit({'type': 'closed'})
                self.closed.set()
                return
            buffer += data
            self.take(buffer)

    def take(self, buffer):
        while buffer:
            if buffer[0] != STX:
                byte = buffer.pop(0)
                if self.telegram_mode:
                    emit({'type': 'control', 'byte': CONTROL_NAMES.get(byte, f'0x{byte:02x}')})
                else:
                    emit({'type': 'stray', 'byte': f'0x{byte:02x}'})
                continue
            end = buffer.find(bytes([ETX]))
            if end < 0:
                return
            if not self.telegram_mode:
                text = bytes(buffer[1:end]).decode('latin-1')
                del buffer[:end + 1]
                emit({'type': 'answer', 'text': text})
                if text.startswith('I') and text.endswith('W1') and len(text) == 4:
                    self.d_address = text[1]
                if text == 'T' and self.last_command == 'T':
                    self.telegram_mode = True
                    if self.verify and self.d_address:
                        self.ask_key()
                continue
            if len(buffer) < end + 3:
                return
            frame = bytes(buffer[:end + 3])
            del buffer[:end + 3]
            self.on_telegram(frame)

    def ask_key(self):
        wanted = {'to': self.d_address, 'from': self.d_address, 'nty': 'A', 'dfo': 'J',
                'tno': KEY_QUERY_TNO, 'elements': [[e] for e in KEY_ELEMENTS]}
        self.send(telegram_frame(wanted))

    def take_key(self, elements):
        values = dict(e for e in elements if len(e) == 2)
        try:
            x = bytes.fromhex(''.join(values[e] for e in KEY_ELEMENTS[:3]))
            y = bytes.fromhex(''.join(values[e] for e in KEY_ELEMENTS[3:]))
        except (KeyError, ValueError):
            emit({'type': 'key', 'error': f'no key in {elements!r}'})
            return
        self.key = (x, y)
        emit({'type': 'key', 'x': x.hex().upper(), 'y': y.hex().upper()})

    def on_telegram(self, frame):
        body = frame[1:-2]  # EADR ... ETX
        check_ok = check_chars(xor_of(body)) == frame[-2:]
        line = {'type': 'telegram', 'eadr': chr(body[0]), 'check_ok': check_ok}
        try:
            header, data = parse_block(body[1:-1])
        except HeaderError as e:
            line.update(error=str(e), text=body[1:-1].decode('latin-1'))
            emit(line)
            return
        elements, end = parse_elements(data)
        line.update({'from': header.get('dno'), 'mask': header['mask'], 'nty': header.get('nty'),
                     'dfo': header.get('dfo'), 'deb': header.get('deb'), 'tno': header.get('tno'),
                     'blocks': header.get('blocks', 1), 'count': header.get('count'),
                     'elements': elements, 'end': end})
        for key in ('date', 'time', 'abs', 'ptb'):
            if key in header:
                line[key] = header[key]
        if self.verify and header.get('tno') == KEY_QUERY_TNO and self.key is None:
            self.take_key(elements)
        if self.verify and 'ptb' in header:
            line['digest'], line['verified'] = verify_ptb(header['ptb'], data, self.key)
        emit(line)


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line naming what is wrong.
        print(f'dfue_station: {message} (--help lists the options)', file=sys.stderr)
        sys.exit(2)


def port_number(text):
    try:
        port = int(text)
    except ValueError:
        port = 0
    if not 1 <= port <= 0xFFFF:
        raise argparse.ArgumentTypeError(f'a port from 1 to 65535, not {text!r}')
    return port


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = -1
    if not 0 <= value < float('inf'):
        raise argparse.ArgumentTypeError(f'a number of seconds, 0 or more, not {text!r}')
    return value


# The keys of each kind of step, the kind's own key first.
STEP_KEYS = (('cmd',), ('telegram', 'check', 'repeat', 'count_up'), ('raw',), ('wait',),
             ('close',))


class BadStep(Exception):
    pass


def parse_step(line):
    """The step of an input line; BadStep says what is wrong with it."""
    try:
        step = json.loads(line)
    except ValueError as e:
        raise BadStep(f'no JSON ({e})')
    if not isinstance(step, dict):
        raise BadStep('no JSON object')
    keys = next((k for k in STEP_KEYS if k[0] in step), None)
    unknown = sorted(set(step) - set(keys or ()))
    if keys is None or unknown:
        raise BadStep(f'unknown step key {", ".join(unknown)}' if unknown else 'no step')
    return step


def main():
    parser = Parser(description=__doc__.splitlines()[0])
    parser.add_argument('--host', default='127.0.0.2')
    parser.add_argument('--port', type=port_number, default=8000)
    parser.add_argument('--connect-timeout', type=seconds, default=30,
                        help='keep trying to connect this long')
    parser.add_argument('--verify', action='store_true',
                        help='read the public key and check the signature of every telegram')
    args = parser.parse_args()

    deadline = time.monotonic() + args.connect_timeout
    while True:
        try:
            sock = socket.create_connection((args.host, args.port), timeout=5)
            break
        except OSError as e:
            if time.monotonic() >= deadline:
                emit({'type': 'connect-error', 'error': str(e)})
                return 1
            time.sleep(0.2)
    sock.settimeout(None)
    station = Station(sock, args.verify)
    emit({'type': 'connected'})
    reader = threading.Thread(target=station.read_loop, daemon=True)
    reader.start()

    code = 0
    for number, line in enumerate(sys.stdin, 1):
        line = line.strip()
        if not line:
            continue
        try:
            if run_step(station, parse_step(line)):
                continue
            break
        except BadStep as e:
            why = str(e)
        except (ValueError, TypeError, KeyError, AttributeError) as e:
            why = f'a value it cannot use ({type(e).__name__}: {e})'
        print(f'dfue_station: input line {number}: {why}: {line}', file=sys.stderr)
        code = 2
        break
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    station.closed.wait(5)
    sock.close()
    return code


def run_step(station, step):
    """Does one step; False for {"close": true}, which ends the input."""
    if 'cmd' in step:
        station.command(step['cmd'])
    elif 'telegram' in step:
        wanted = step['telegram']
        frames = []
        for i in range(int(step.get('repeat', 1))):
            numbered = (dict(wanted, tno=wanted.get('tno', 1) + i) if step.get('count_up')
                        else wanted)
            frames.append(telegram_frame(numbered, step.get('check', 'ok')))
        station.send(b''.join(frames))
    elif 'raw' in step:
        station.send(bytes.fromhex(step['raw']))
    elif 'wait' in step:
        time.sleep(float(step['wait']))
    elif step.get('close'):
        return False
    return True


if __name__ == '__main__':
    sys.exit(main())
