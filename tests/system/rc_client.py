#!/usr/bin/env python3
"""A test client of the controller's remote display (not a peer of the device's own PC program).

It opens a session (the response to the challenge computed by `openssl enc -des-ecb` of the
legacy provider on the bit-reversed bytes of the password's first 8 Windows-1252 bytes, so it
shares nothing with the controller's DES), decodes the Raw and RRE rectangles of each cycle into
an RGB565 image it can save as PNG, sends pointer and key messages, and prints one JSON line per
cycle: the rectangles, their bytes and encodings, and whether they cover the screen once.

    rc_client.py [--host 127.0.0.2] [--port 4831] --password-file FILE [--cycles N]
                 [--png OUT.png] [--click X,Y] [--key VK]

The server listens on the host address of the adapter that RemoteControlInterface names: on
this host 127.0.0.1 for LAN-1 (1), 127.0.0.2 for LAN-2 (2, the adapter the other services use by
default), every address for BOTH (3). The default --host reaches it for 2 and 3.

The server sends a cycle only when the screen changed. When no cycle comes for 10 s before N
cycles are in, or the server closes, the client says how many came, saves the picture they drew
and exits 1; a refused password is named as such (exit 1). A picture that cannot be saved where
--png says is saved in the temporary folder instead and named (exit 1). What is wrong with the
command line or the password file is named in one line before anything is sent (exit 2).
"""
import argparse
import errno
import json
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from png_file import png_pixels

RAW, RRE = 0, 2
# The host addresses standing for LAN-1 and LAN-2 (device.ini [net] lan1_address, lan2_address).
LAN_ADDRESSES = {'127.0.0.1': 'LAN-1', '127.0.0.2': 'LAN-2'}
DEFAULT_HOST = '127.0.0.2'
FRAME_DONE = 0x01
# How long the server takes no connection after a failed login (it listens for one client at a
# time, and not at all while it pauses).
REJECT_PAUSE_S = 2


def reversed_bits(b):
    return int(f'{b:08b}'[::-1], 2)


def des_response(challenge, password):
    """The 16-byte response: both halves of the challenge DES-encrypted in ECB mode."""
    key = password.encode('cp1252')[:8].ljust(8, b'\0')
    key = bytes(reversed_bits(b) for b in key)
    done = subprocess.run(['openssl', 'enc', '-des-ecb', '-provider', 'legacy', '-provider',
                           'default', '-nopad', '-K', key.hex()], input=bytes(challenge),
                          capture_output=True, timeout=30, check=True)
    if len(done.stdout) != 16:
        raise RuntimeError(f'openssl gave {len(done.stdout)} bytes')
    return done.stdout


class Closed(Exception):
    """The server closed the connection."""


class NotOpened(Closed):
    """The server closed the connection before its challenge, as it does with every client while
    RemoteControlPassword is empty."""


class PasswordRefused(Closed):
    """The server closed the connection after the response instead of sending its sync byte: the
    response did not match its password (it logs "wrong Password")."""


class RcClient:
    def __init__(self, host, port, timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.timeout = timeout
        self.width = 0
        self.height = 0
        self.pixels = bytearray()  # RGB565, little-endian words, rows top down

    def close(self):
        self.sock.close()

    def receive(self, n, timeout=None):
        """Exactly n bytes; Closed when the server closed first, TimeoutError after timeout."""
        out = bytearray()
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while len(out) < n:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise TimeoutError(f'{len(out)} of {n} bytes')
            try:
                chunk = self.sock.recv(n - len(out))
            except ConnectionResetError as e:
                raise Closed() from e
            if not chunk:
                raise Closed()
            out += chunk
        return bytes(out)

    def open(self, password):
        """The opening; the sync byte the server sent back. NotOpened or PasswordRefused when
        the server closes during it."""
        try:
            challenge = self.receive(16)
        except Closed as e:
            raise NotOpened() from e
        self.sock.sendall(des_response(challenge, password))
        try:
            sync = self.receive(1)[0]
        except Closed as e:
            raise PasswordRefused() from e
        self.sock.sendall(b'\0')
        return sync

    def closed_by_server(self, timeout=10.0):
        try:
            while True:
                self.receive(1, timeout)
        except Closed:
            return True
        except TimeoutError:
            return False

    def _grow(self, width, height):
        if width <= self.width and height <= self.height:
            return
        w, h = max(width, self.width), max(height, self.height)
        pixels = bytearray(w * h * 2)
        for y in range(self.height):
            pixels[y * w * 2:(y * w + self.width) * 2] = \
                self.pixels[y * self.width * 2:(y + 1) * self.width * 2]
        self.width, self.height, self.pixels = w, h, pixels

    def _fill(self, x, y, w, h, pixel):
        for row in range(y, y + h):
            at = (row * self.width + x) * 2
            self.pixels[at:at + w * 2] = pixel * w

    def read_cycle(self, timeout=None):
        """The rectangles of one cycle up to its 0x01, drawn into the image: a dict with
        rects [(x, y, w, h, encoding)] and bytes (all bytes of the cycle)."""
        rects, count = [], 0
        while True:
            kind = self.receive(1, timeout)[0]
            count += 1
            if kind == FRAME_DONE:
                return {'rects': rects, 'bytes': count}
            if kind != 0:
                raise RuntimeError(f'unknown message type {kind}')
            head = self.receive(15)
            count += 15
            _, n, x, y, w, h, encoding = struct.unpack('>BHHHHHi', head)
            if n != 1:
                raise RuntimeError(f'{n} rectangles in one update')
            self._grow(x + w, y + h)
            if encoding == RAW:
                data = self.receive(w * h * 2)
                count += len(data)
                for row in range(h):
                    at = ((y + row) * self.width + x) * 2
                    self.pixels[at:at + w * 2] = data[row * w * 2:(row + 1) * w * 2]
            elif encoding == RRE:
                head = self.receive(6)
                subs = struct.unpack('>I', head[:4])[0]
                self._fill(x, y, w, h, head[4:6])
                data = self.receive(10 * subs)
                count += 6 + len(data)
                for i in range(subs):
                    pixel = data[10 * i:10 * i + 2]
                    sx, sy, sw, sh = struct.unpack('>HHHH', data[10 * i + 2:10 * i + 10])
                    if sx + sw > w or sy + sh > h:
                        raise RuntimeError('sub-rectangle outside its rectangle')
                    self._fill(x + sx, y + sy, sw, sh, pixel)
            else:
                raise RuntimeError(f'unknown encoding {encoding}')
            rects.append((x, y, w, h, encoding))

    def pointer(self, x, y, buttons):
        self.sock.sendall(struct.pack('>BBHH', 5, buttons, x, y))

    def key(self, virtual_key, down):
        self.sock.sendall(struct.pack('<BBH', 4, 0 if down else 1, virtual_key))

    def click(self, x, y):
        self.pointer(x, y, 1)
        self.pointer(x, y, 0)

    def rgb565(self):
        """The image as RGB565 words, rows top down."""
        return list(struct.unpack(f'<{self.width * self.height}H', bytes(self.pixels)))

    def save_png(self, path):
        rows = bytearray()
        for word in range(0, len(self.pixels), 2):
            if word % (self.width * 2) == 0:
                rows.append(0)
            v = self.pixels[word] | self.pixels[word + 1] << 8
            rows += bytes(((v >> 11) << 3, ((v >> 5) & 63) << 2, (v & 31) << 3))
        write_png(path, self.width, self.height, bytes(rows))


def covers_once(rects, width, height):
    """True when the rectangles cover width x height exactly once."""
    counts = [0] * (width * height)
    for x, y, w, h, _ in rects:
        for row in range(y, y + h):
            for col in range(x, x + w):
                if row >= height or col >= width:
                    return False
                counts[row * width + col] += 1
    return all(c == 1 for c in counts)


def write_png(path, width, height, filtered_rgb_rows):
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(filtered_rgb_rows)))
        f.write(chunk(b'IEND', b''))


def read_png_rgb565(path):
    """(width, height, RGB565 words) of an 8-bit RGB or RGBA PNG without interlace, each colour
    cut to its top bits."""
    width, height, channels, rows = png_pixels(path)
    words = []
    for line in rows:
        for x in range(width):
            r, g, b = line[x * channels:x * channels + 3]
            words.append((r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
    return width, height, words


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line, as the client's other refusals.
        print(f'rc_client: {message} (--help lists the options)', file=sys.stderr)
        sys.exit(2)


def whole_number(low, high, what, base=10):
    """An argument type: a whole number from low to high (base 0: also 0x... hexadecimal)."""
    def parse(text):
        try:
            n = int(text, base)
        except ValueError:
            n = None
        if n is None or not low <= n <= high:
            raise argparse.ArgumentTypeError(f'{what}, not {text!r}')
        return n
    return parse


def position(text):
    """--click's X,Y: pixels from the screen's top left corner, as the pointer message carries."""
    parts = text.split(',')
    try:
        x, y = (int(p) for p in parts)
    except ValueError:
        x = y = -1
    if not (0 <= x <= 0xFFFF and 0 <= y <= 0xFFFF):
        raise argparse.ArgumentTypeError(
            f'X,Y in pixels from the top left corner (such as 320,120), not {text!r}')
    return x, y


def read_password(path):
    """The first line of the password file; None after a line that says why it cannot be used.
    An empty password never opens a session, and a try would cost the server's pause."""
    try:
        with open(path, encoding='utf-8') as f:
            password = f.readline().rstrip('\n')
        password.encode('cp1252')
        if not password:
            print(f'rc_client: the password file {path} holds no password: its first line is '
                  f'empty', file=sys.stderr)
            return None
        return password
    except OSError as e:
        why = e.strerror or str(e)
    except UnicodeDecodeError:
        why = 'not UTF-8 text'
    except UnicodeEncodeError:
        why = ('its first line holds characters outside Windows-1252, the character set of the '
               'device\'s passwords')
    print(f'rc_client: cannot read the password file {path}: {why}', file=sys.stderr)
    return None


def joined_values(argv, options):
    """argv with each of options joined to the value after it (--click=-5,3), so that a value
    that starts with '-' is taken as the value, not as an unknown option."""
    out = []
    i = 0
    while i < len(argv):
        if argv[i] in options and i + 1 < len(argv) and argv[i + 1].startswith('-') and \
                argv[i + 1] not in OPTIONS:
            out.append(f'{argv[i]}={argv[i + 1]}')
            i += 2
        else:
            out.append(argv[i])
            i += 1
    return out


OPTIONS = ('--host', '--port', '--password-file', '--cycles', '--png', '--click', '--key', '-h',
           '--help')


def main():
    parser = Parser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--host', default=DEFAULT_HOST)
    parser.add_argument('--port', type=whole_number(1, 0xFFFF, 'a port from 1 to 65535'),
                        default=4831)
    # Checked after the unknown options, so that a wrong option is named first.
    parser.add_argument('--password-file',
                        help='a file whose first line is the password (kept off the command line) '
                             '(required)')
    parser.add_argument('--cycles', type=whole_number(1, sys.maxsize, 'a whole number, 1 or more'),
                        default=1)
    parser.add_argument('--png', help='where to save the image after the last cycle')
    parser.add_argument('--click', type=position, help='X,Y: a left click after the first cycle')
    # The key message carries one byte of the code.
    parser.add_argument('--key', type=whole_number(0, 0xFF, 'a virtual-key code from 0 to 255 '
                                                   '(such as 13 or 0x0d)', 0),
                        help='a virtual-key code pressed and released after the first cycle')
    args, unknown = parser.parse_known_args(joined_values(sys.argv[1:], ('--click',)))
    if unknown:
        parser.error(f'unrecognized arguments: {" ".join(unknown)}')
    if args.password_file is None:
        parser.error('the following arguments are required: --password-file')
    if args.png:
        folder = os.path.dirname(os.path.abspath(args.png))
        if not os.path.isdir(folder) or os.path.isdir(args.png):
            parser.error(f'argument --png: no folder {folder}' if not os.path.isdir(folder) else
                         f'argument --png: {args.png} is a folder')
    password = read_password(args.password_file)
    if password is None:
        return 2
    try:
        client = RcClient(args.host, args.port)
    except OSError as e:
        print(f'rc_client: cannot connect to {args.host}:{args.port}: {e.strerror or e}. '
              f'{connect_hint(args.host, e)}', file=sys.stderr)
        return 1
    try:
        client.open(password)
        return show_cycles(client, args)
    except NotOpened:
        print('rc_client: the server closed the connection before the opening, as it does while '
              'RemoteControlPassword is empty', file=sys.stderr)
    except PasswordRefused:
        print(f'rc_client: the password was refused: the first line of {args.password_file} is '
              f'not the device\'s RemoteControlPassword', file=sys.stderr)
    except TimeoutError:
        print(f'rc_client: no opening from {args.host}:{args.port} within {client.timeout:g} s',
              file=sys.stderr)
    finally:
        client.close()
    return 1


def connect_hint(host, error):
    """What may keep the server from taking the connection."""
    lans = ', '.join(f'{a} for {lan}' for a, lan in LAN_ADDRESSES.items())
    where = (f'The server listens only while RemoteControl is 1 (DIL switch) and '
             f'RemoteControlInterface is not 0, on that interface\'s address ({lans}, either for '
             f'both) and RemoteControlPort')
    if error.errno != errno.ECONNREFUSED:
        return where
    return (f'The server takes no connection for {REJECT_PAUSE_S} s after a failed login, nor '
            f'while it serves another client: try again then. Otherwise: {where[0].lower()}'
            f'{where[1:]}')


def save_picture(client, path):
    """Saves the picture as path, or where that fails as a new file in the temporary folder;
    whether it went to path, and a text saying where it went."""
    try:
        client.save_png(path)
        return True, f'the picture received is saved as {path}'
    except OSError as e:
        why = e.strerror or str(e)
    try:
        fd, kept = tempfile.mkstemp(prefix='rc_client-', suffix='.png')
        os.close(fd)
        client.save_png(kept)
    except OSError as e:
        return False, (f'the picture received cannot be saved as {path} ({why}), nor in the '
                       f'temporary folder ({e.strerror or e})')
    return False, f'the picture received cannot be saved as {path} ({why}); it is saved as {kept}'


def show_cycles(client, args):
    """Prints a line per cycle and saves the picture; the exit code. The server sends a cycle only
    when the screen changed: when none comes within the client's time-out, or the server closes,
    it ends early with a line on how many cycles came and keeps the picture they drew."""
    for n in range(args.cycles):
        try:
            cycle = client.read_cycle()
        except (TimeoutError, Closed) as e:
            why = ('the server closed the connection' if isinstance(e, Closed) else
                   f'no screen change came within {client.timeout:g} s')
            kept = 'no picture saved'
            if n > 0 and args.png:
                kept = save_picture(client, args.png)[1]
            print(f'rc_client: only {n} of {args.cycles} cycles received: {why}; {kept}',
                  file=sys.stderr)
            return 1
        encodings = [r[4] for r in cycle['rects']]
        print(json.dumps({'cycle': n, 'rects': [list(r[:4]) for r in cycle['rects']],
                          'bytes': cycle['bytes'], 'raw': encodings.count(RAW),
                          'rre': encodings.count(RRE),
                          'covers_once': covers_once(cycle['rects'], client.width,
                                                     client.height)}), flush=True)
        if n == 0 and args.click:
            client.click(*args.click)
        if n == 0 and args.key is not None:
            client.key(args.key, True)
            client.key(args.key, False)
    if args.png:
        saved, kept = save_picture(client, args.png)
        if not saved:
            print(f'rc_client: {kept}', file=sys.stderr)
            return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
