#!/usr/bin/python3
"""The process gas analyser as the controller sees it over the network: its Modbus TCP server.

Modbus TCP server on --modbus-port (0 picks a free port). Without a register map it serves a plain
register image: holding registers 0..19999 (functions 3, 16 and 5), input registers 20000..65535
(function 4; set through the control socket). Function 5 is taken the way the analyser takes it:
any value, its low byte first (01 00 stores 1), and the request is echoed. Replies carry the
request's transaction identifier (the controller sends 0).

With --map it is the analyser: it reads the register map the controller reads, runs its states
and runs, writes CHROM.DAT into the FTP root and serves it over FTP (user "varian"), and takes
the gas its sample valve feeds from the I/O board's digital outputs (message 1500) heard on the
virtual CAN bus (--can-hub).

When it is listening, one line goes to standard output:
    modbus-port PORT control-port PORT [ftp-port PORT]

Control socket (--control PORT on 127.0.0.1, 0 picks one, or --control PATH for a Unix socket):
one command per line, one answer line per command, "ok ..." or "error TEXT".
    set ADDR V [V ...]       store words from register ADDR (any register, input ones too)
    get ADDR COUNT           "ok V V ..." the words from ADDR
    fault KIND [ARG [TIMES]] queue a one-shot fault for the next reply (faults queue in order;
                             TIMES queues it for that many replies at once):
        short                  the body is 2 bytes shorter than its header announces
        long-header            the header announces 1001 body bytes
        close                  the header and half the body, then the connection is closed
        split                  the reply goes out in segments of 1 to 3 bytes, 5 ms apart
        delay MS               the reply goes out after MS milliseconds
        exception CODE         an exception reply with CODE instead of the answer
    chaos PERCENT STALL_MS [SEED]
                             from now on each reply meets a fault with PERCENT chance: close,
                             stall (STALL_MS, then the reply), split or short
    chaos off
    pattern on|off           reads answer (register & 0xFF) << 8 | (reply number & 0xFF) for every
                             register, so a word shows which register it was sent for
    requests                 "ok T:HEX T:HEX ..." every request received so far: its transaction
                             identifier and its body (unit, function, data) in hex
    clear                    forget the recorded requests
    stats                    "ok connections N replies N"
    close-all                close every open Modbus connection
    link ok|drop|mute        drop: connections are closed at once; mute: requests go unanswered
With a register map also:
    ftp ok|refuse|hang|oversize|down
                             refuse: RETR gets 550; hang: RETR starts and never sends a byte;
                             oversize: CHROM.DAT is served as a 1.5 MiB file; down: 421 at once
    gas auto|stream1|stream2|stream3|stream4|ref|cal
                             pin the gas of the next runs (auto: the valves decide)
    put NAME VALUE           store a value in a map register (no command or clock effect)
    value NAME               "ok VALUE" of a map register
    state N|free             hold InstrumentState at N (any number); free: back to READY
    start ok|ignore|refuse   ignore: StartGC leaves the analyser READY; refuse: StartGC outside
                             READY gets exception 6 (busy) instead of being ignored
    peaks extra N            N more small peaks at the end of channel 1 (more than 30 in all)
    run-seconds S            the length of the next runs
    status                   "ok state S runs N gas G valves M clock T"
    StartGC | StopGC | ResetGC | clock DATE TIME | write NAME VALUE | sleep S | wait STATE [S]
                             as a line of the --events file: the analyser's commands, a clock
                             setting, a write as if by Modbus, a pause, a wait for a state
"""
import argparse
import datetime
import ipaddress
import logging
import math
import os
import random
import shutil
import signal
import socket
import socketserver
import struct
import sys
import tempfile
import threading
import time

import gas as gasmod
from analyser import CHROM_NAME, STATE_NAMES, Analyser, Refused
from regmap import MapError, RegisterMap

HOLDING_END = 20000
REGISTER_COUNT = 65536
MAX_READ = 125
MAX_WRITE = 123

ILLEGAL_FUNCTION = 1
ILLEGAL_ADDRESS = 2
ILLEGAL_VALUE = 3


class ModbusError(Exception):
    """An exception reply with code."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


class RegisterImage:
    """The analyser's registers: holding below HOLDING_END, input from there on. Thread-safe."""

    def __init__(self):
        self.lock = threading.Lock()
        self.words = [0] * REGISTER_COUNT
        self.pattern = False
        self.replies = 0

    def set(self, addr, values):
        if addr < 0 or addr + len(values) > REGISTER_COUNT:
            raise ValueError('register out of range')
        with self.lock:
            self.words[addr:addr + len(values)] = [v & 0xFFFF for v in values]

    def get(self, addr, count):
        if addr < 0 or count < 0 or addr + count > REGISTER_COUNT:
            raise ValueError('register out of range')
        with self.lock:
            return list(self.words[addr:addr + count])

    def read(self, addr, count, first, end):
        if not 1 <= count <= MAX_READ:
            raise ModbusError(ILLEGAL_VALUE)
        if addr < first or addr + count > end:
            raise ModbusError(ILLEGAL_ADDRESS)
        with self.lock:
            self.replies += 1
            if self.pattern:
                return [((r & 0xFF) << 8) | (self.replies & 0xFF) for r in range(addr, addr + count)]
            return list(self.words[addr:addr + count])

    def write(self, addr, values):
        if addr + len(values) > HOLDING_END:
            raise ModbusError(ILLEGAL_ADDRESS)
        with self.lock:
            self.words[addr:addr + len(values)] = values


def read_holding(image, pdu):
    if len(pdu) != 5:
        raise ModbusError(ILLEGAL_VALUE)
    addr, count = struct.unpack('>HH', pdu[1:5])
    words = image.read(addr, count, 0, HOLDING_END)
    return bytes([pdu[0], 2 * count]) + struct.pack(f'>{count}H', *words)


def read_input(image, pdu):
    if len(pdu) != 5:
        raise ModbusError(ILLEGAL_VALUE)
    addr, count = struct.unpack('>HH', pdu[1:5])
    words = image.read(addr, count, HOLDING_END, REGISTER_COUNT)
    return bytes([pdu[0], 2 * count]) + struct.pack(f'>{count}H', *words)


def write_single_low_first(image, pdu):
    # The analyser's function 5: one register, any value, its low byte first; the echo is the
    # request itself.
    if len(pdu) != 5:
        raise ModbusError(ILLEGAL_VALUE)
    addr = struct.unpack('>H', pdu[1:3])[0]
    image.write(addr, [pdu[3] | pdu[4] << 8])
    return bytes(pdu)


def write_multiple(image, pdu):
    if len(pdu) < 6:
        raise ModbusError(ILLEGAL_VALUE)
    addr, count, byte_count = struct.unpack('>HHB', pdu[1:6])
    if not 1 <= count <= MAX_WRITE or byte_count != 2 * count or len(pdu) != 6 + byte_count:
        raise ModbusError(ILLEGAL_VALUE)
    image.write(addr, list(struct.unpack(f'>{count}H', pdu[6:])))
    return pdu[:5]


# Function code -> handler(image, pdu) -> reply pdu; a register map adds or replaces entries.
FUNCTIONS = {
    3: read_holding,
    4: read_input,
    5: write_single_low_first,
    16: write_multiple,
}


class Faults:
    """One-shot faults in order, and the random ones of chaos mode. Thread-safe."""

    KINDS = ('short', 'long-header', 'close', 'split', 'delay', 'exception')

    def __init__(self):
        self.lock = threading.Lock()
        self.queue = []
        self.chaos = None  # (percent, stall_ms, random.Random)

    def add(self, kind, arg, times=1):
        with self.lock:
            self.queue.extend([(kind, arg)] * times)

    def set_chaos(self, percent, stall_ms, seed):
        with self.lock:
            self.chaos = None if percent <= 0 else (percent, stall_ms, random.Random(seed))

    def next(self):
        with self.lock:
            if self.queue:
                return self.queue.pop(0)
            if self.chaos:
                percent, stall_ms, rng = self.chaos
                if rng.random() * 100 < percent:
                    kind = rng.choice(('close', 'stall', 'split', 'short'))
                    return ('delay', stall_ms) if kind == 'stall' else (kind, 0)
            return None


class Simulator:
    def __init__(self):
        self.image = RegisterImage()
        self.faults = Faults()
        self.functions = dict(FUNCTIONS)
        self.lock = threading.Lock()
        self.requests = []
        self.connections = 0
        self.replies = 0
        self.open = set()
        self.analyser = None  # the analyser behind the registers, with a register map
        self.link = 'ok'  # 'drop': connections are closed at once; 'mute': nothing is answered

    def answer(self, pdu):
        handler = self.functions.get(pdu[0]) if pdu else None
        try:
            if handler is None:
                raise ModbusError(ILLEGAL_FUNCTION)
            reply = handler(self.image, pdu)
            if self.analyser and pdu[0] in (5, 16):
                addr, count = struct.unpack('>HH', pdu[1:5])
                self.analyser.written(addr, 1 if pdu[0] == 5 else count)
            return reply
        except (ModbusError, Refused) as e:
            return bytes([(pdu[0] if pdu else 0) | 0x80, e.code])

    def drop_connections(self):
        with self.lock:
            for s in list(self.open):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


def recv_exact(sock, n):
    data = b''
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def send_reply(sock, frame, fault):
    """Sends frame (header and body), bent by fault; False when the connection is to end."""
    kind, arg = fault if fault else (None, 0)
    if kind == 'short':
        sock.sendall(frame[:-2])
    elif kind == 'long-header':
        sock.sendall(frame[:4] + struct.pack('>H', 1001) + frame[6:])
    elif kind == 'close':
        sock.sendall(frame[:6 + (len(frame) - 6) // 2])
        return False
    elif kind == 'split':
        pos = 0
        while pos < len(frame):
            step = 1 + pos % 3
            sock.sendall(frame[pos:pos + step])
            pos += step
            time.sleep(0.005)
    elif kind == 'delay':
        time.sleep(arg / 1000.0)
        sock.sendall(frame)
    else:
        sock.sendall(frame)
    return True


class ModbusHandler(socketserver.BaseRequestHandler):
    def handle(self):
        sim = self.server.sim
        sock = self.request
        with sim.lock:
            sim.connections += 1
            sim.open.add(sock)
        try:
            while True:
                if sim.link == 'drop':
                    return
                header = recv_exact(sock, 7)
                if header is None:
                    return
                tid, _pid, length, unit = struct.unpack('>HHHB', header)
                if length < 2 or length > 260:
                    return
                pdu = recv_exact(sock, length - 1)
                if pdu is None:
                    return
                if sim.link != 'ok':
                    continue  # a link that is down: the request is heard but never answered
                with sim.lock:
                    sim.requests.append(f'{tid}:{bytes([unit]).hex()}{pdu.hex()}')
                fault = sim.faults.next()
                if fault and fault[0] == 'exception':
                    reply = bytes([pdu[0] | 0x80, fault[1]])
                else:
                    reply = sim.answer(pdu)
                frame = struct.pack('>HHHB', tid, 0, len(reply) + 1, unit) + reply
                with sim.lock:
                    sim.replies += 1
                if not send_reply(sock, frame, fault):
                    return
        except OSError:
            return
        finally:
            with sim.lock:
                sim.open.discard(sock)


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        for raw in self.rfile:
            words = raw.decode('ascii', 'replace').split()
            if not words:
                continue
            try:
                answer = control_command(self.server.sim, words)
            except (ValueError, IndexError, KeyError) as e:
                answer = f'error {e}'
            self.wfile.write((answer + '\n').encode())
            self.wfile.flush()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class UnixServer(socketserver.ThreadingUnixStreamServer):
    daemon_threads = True


def control_command(sim, words):
    cmd, args = words[0], words[1:]
    if cmd == 'set':
        sim.image.set(int(args[0]), [int(v, 0) for v in args[1:]])
        return 'ok'
    if cmd == 'get':
        return 'ok ' + ' '.join(str(v) for v in sim.image.get(int(args[0]), int(args[1])))
    if cmd == 'fault':
        if args[0] not in Faults.KINDS:
            raise ValueError(f'unknown fault {args[0]}')
        sim.faults.add(args[0], int(args[1]) if len(args) > 1 else 0,
                       int(args[2]) if len(args) > 2 else 1)
        return 'ok'
    if cmd == 'chaos':
        if args[0] == 'off':
            sim.faults.set_chaos(0, 0, None)
        else:
            sim.faults.set_chaos(int(args[0]), int(args[1]),
                                 int(args[2]) if len(args) > 2 else None)
        return 'ok'
    if cmd == 'pattern':
        sim.image.pattern = args[0] == 'on'
        return 'ok'
    if cmd == 'requests':
        with sim.lock:
            return ' '.join(['ok'] + sim.requests)
    if cmd == 'clear':
        with sim.lock:
            sim.requests.clear()
        return 'ok'
    if cmd == 'stats':
        with sim.lock:
            return f'ok connections {sim.connections} replies {sim.replies}'
    if cmd == 'close-all':
        sim.drop_connections()
        return 'ok'
    if cmd == 'link':
        if args[0] not in ('ok', 'drop', 'mute'):
            raise ValueError(f'unknown link mode {args[0]}')
        sim.link = args[0]
        if sim.link == 'drop':
            sim.drop_connections()
        return 'ok'
    analyser = sim.analyser
    if analyser is None:
        raise ValueError(f'unknown command {cmd}')
    if cmd == 'ftp':
        if args[0] not in FTP_MODES:
            raise ValueError(f'unknown ftp mode {args[0]}')
        sim.ftp_mode = args[0]
        return 'ok'
    if cmd == 'gas':
        if args[0] != 'auto' and args[0] not in gasmod.GASES:
            raise ValueError(f'unknown gas {args[0]}')
        analyser.pinned = None if args[0] == 'auto' else args[0]
        return 'ok'
    if cmd == 'put':
        reg = find_register(analyser, args[0])
        analyser.image.set(reg.address, reg.encode(parse_value(reg, args[1:])))
        return 'ok'
    if cmd == 'value':
        return f'ok {analyser.value(args[0])}'
    if cmd == 'state':
        if args[0] == 'free':
            analyser.release()
        else:
            analyser.hold(int(args[0]))
        return 'ok'
    if cmd == 'start':
        if args[0] not in ('ok', 'ignore', 'refuse'):
            raise ValueError(f'unknown start mode {args[0]}')
        analyser.start_mode = args[0]
        return 'ok'
    if cmd == 'peaks' and args[0] == 'extra':
        analyser.extra_peaks = int(args[1])
        return 'ok'
    if cmd == 'run-seconds':
        analyser.run_seconds = float(args[0])
        return 'ok'
    if cmd == 'status':
        return 'ok ' + analyser.status()
    if cmd in EVENT_COMMANDS:
        run_event(sim, words)
        return 'ok'
    raise ValueError(f'unknown command {cmd}')


# The analyser's own commands, from an events file or the control socket.
EVENT_COMMANDS = ('StartGC', 'StopGC', 'ResetGC', 'clock', 'write', 'sleep', 'wait')


def find_register(analyser, name):
    reg = analyser.map.find(name)
    if reg is None:
        raise ValueError(f'no register {name}')
    return reg


def parse_value(reg, words):
    if reg.kind == 'Text':
        return ' '.join(words)
    if reg.kind in ('Float', 'Double'):
        return float(words[0])
    return int(words[0], 0)


def run_event(sim, words):
    """Carries out one analyser command: as if the controller or the operator had done it."""
    analyser = sim.analyser
    cmd, args = words[0], words[1:]
    try:
        run_analyser_event(analyser, cmd, args)
    except Refused as e:
        raise ValueError(f'{cmd} refused with exception {e.code}') from None


def run_analyser_event(analyser, cmd, args):
    if cmd in ('StartGC', 'StopGC', 'ResetGC'):
        analyser.command(cmd)
    elif cmd == 'clock':
        analyser.set_clock(datetime.datetime.strptime(' '.join(args[:2]), '%Y-%m-%d %H:%M:%S'))
    elif cmd == 'write':
        reg = find_register(analyser, args[0])
        analyser.image.set(reg.address, reg.encode(parse_value(reg, args[1:])))
        analyser.written(reg.address, reg.count)
    elif cmd == 'sleep':
        time.sleep(float(args[0]))
    elif cmd == 'wait':
        # wait STATE [SECONDS]: until InstrumentState is STATE (a name or a number)
        state = STATE_NAMES.get(args[0].upper())
        state = int(args[0]) if state is None else state
        deadline = time.monotonic() + (float(args[1]) if len(args) > 1 else 60.0)
        while analyser.state != state:
            if time.monotonic() > deadline:
                raise ValueError(f'state {state} not reached')
            time.sleep(0.05)
    else:
        raise ValueError(f'unknown command {cmd}')


def read_events(path):
    """The lines of the events file; None after a line that says why it cannot be read."""
    try:
        with open(path, encoding='utf-8') as f:
            return f.read().splitlines()
    except OSError as e:
        why = e.strerror or str(e)
    except UnicodeDecodeError:
        why = 'not UTF-8 text'
    print(f'cp4900sim: --events: cannot read {path}: {why}', file=sys.stderr)
    return None


def run_events(sim, path, lines, log):
    for number, line in enumerate(lines, 1):
        words = line.split()
        if not words or words[0].startswith('#'):
            continue
        try:
            run_event(sim, words)
        except (ValueError, IndexError) as e:
            print(f'cp4900sim: {path}:{number}: {e}', file=sys.stderr, flush=True)
        log(f'event {line}')


# FTP: the analyser's file server, user "varian".
FTP_MODES = ('ok', 'refuse', 'hang', 'oversize', 'down')
OVERSIZE_BYTES = 1536 * 1024


def make_ftp_server(sim, address, root, password, spare, log):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    logging.getLogger('pyftpdlib').addHandler(logging.NullHandler())
    logging.getLogger('pyftpdlib').setLevel(logging.WARNING)
    oversize = os.path.join(spare, CHROM_NAME)
    with open(oversize, 'wb') as f:
        f.write(struct.pack('<II', gasmod.FILE_ID, 0))
        f.write(b'\0' * (OVERSIZE_BYTES - 8))

    class AnalyserFtpHandler(FTPHandler):
        def handle(self):
            if sim.ftp_mode == 'down':
                self.respond('421 Service not available, closing control connection.')
                self.close_when_done()
                return
            super().handle()

        def served(self, path):
            if sim.ftp_mode == 'oversize' and os.path.basename(path) == CHROM_NAME:
                return oversize
            return path

        def ftp_SIZE(self, path):
            return super().ftp_SIZE(self.served(path))

        def ftp_RETR(self, file):
            log(f'ftp RETR {os.path.basename(file)} ({sim.ftp_mode})')
            if sim.ftp_mode == 'refuse':
                self.respond('550 File not available.')
                return None
            if sim.ftp_mode == 'hang':
                # The transfer begins and never delivers a byte.
                self.respond('150 File status okay. About to open data connection.')
                return None
            return super().ftp_RETR(self.served(file))

    authorizer = DummyAuthorizer()
    authorizer.add_user('varian', password, root, perm='elr')
    AnalyserFtpHandler.authorizer = authorizer
    AnalyserFtpHandler.banner = 'analyser FTP service ready.'
    return FTPServer(address, AnalyserFtpHandler)


# The virtual CAN bus: the I/O board's digital outputs open the sample valves.
CAN_EFF_FLAG = 0x80000000
CAN_EFF_MASK = 0x1FFFFFFF
DIGITAL_OUTPUTS_ID = 0x15080000 + 1500


def listen_to_can(hub_path, analyser, log):
    """Joins the bus at hub_path (joins repeated every second) and follows the valve outputs."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind('')  # an autobound abstract name
    sock.settimeout(0.2)
    last_join = 0.0
    while True:
        if time.monotonic() - last_join >= 1.0:
            last_join = time.monotonic()
            try:
                sock.sendto(b'', hub_path)
            except OSError:
                pass  # no hub yet: the next join tries again
        try:
            record = sock.recv(64)
        except socket.timeout:
            continue
        except OSError:
            time.sleep(0.2)
            continue
        if len(record) != 16:
            continue
        can_id, length = struct.unpack_from('<IB', record)
        if (can_id & CAN_EFF_FLAG and (can_id & CAN_EFF_MASK) == DIGITAL_OUTPUTS_ID
                and length >= 2):
            analyser.hear_valves(record[8] | record[9] << 8)


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line naming what is wrong.
        print(f'cp4900sim: {message} (--help lists the options)', file=sys.stderr)
        sys.exit(2)


# The values of the options: each names what it takes, and a value outside it is a wrong command
# line, not a failure at run time.
def port(text):
    try:
        value = int(text)
    except ValueError:
        value = -1
    if not 0 <= value <= 0xFFFF:
        raise argparse.ArgumentTypeError(f'a port from 0 to 65535 (0 picks a free one), not '
                                         f'{text!r}')
    return value


# What the path of a Unix socket address holds, its terminating zero byte left out.
UNIX_PATH_BYTES = 107


def socket_path(text):
    """The path of a Unix socket in a folder that exists."""
    if not text or len(os.fsencode(text)) > UNIX_PATH_BYTES:
        raise argparse.ArgumentTypeError(f'a Unix socket path of 1 to {UNIX_PATH_BYTES} bytes, '
                                         f'not {text!r}')
    if not os.path.isdir(os.path.dirname(text) or '.'):
        raise argparse.ArgumentTypeError(f'no folder for the Unix socket {text!r}')
    if os.path.isdir(text):
        raise argparse.ArgumentTypeError(f'a folder, not a Unix socket path: {text!r}')
    return text


def control_address(text):
    return port(text) if text.isdigit() else socket_path(text)


def ipv4_address(text):
    try:
        return str(ipaddress.IPv4Address(text))
    except ValueError:
        raise argparse.ArgumentTypeError(f'an IPv4 address such as 127.0.0.1, not {text!r}')


def folder(text):
    if not os.path.isdir(text):
        raise argparse.ArgumentTypeError(f'no folder {text!r}')
    return text


def run_seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not 0 < value < math.inf:
        raise argparse.ArgumentTypeError(f'a number of seconds above 0, not {text!r}')
    return value


def serial_number(text):
    # The analyser's serial number register holds a 32-bit signed number.
    try:
        value = int(text)
    except ValueError:
        value = -1
    if not 0 <= value <= 0x7FFFFFFF:
        raise argparse.ArgumentTypeError(f'a whole number from 0 to 2147483647, not {text!r}')
    return value


FLOAT32_MAX = struct.unpack('<f', b'\xff\xff\x7f\x7f')[0]


def firmware_version(text):
    # Its register holds a 32-bit floating-point number.
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0 <= value <= FLOAT32_MAX:
        raise argparse.ArgumentTypeError(f'a version number such as 2.349, not {text!r}')
    return value


def listening(what, where, make):
    """The server that make() returns; where it cannot listen (a port in use, an address not of
    this host), a line that says so and exit code 1: a failure at run time."""
    try:
        return make()
    except OSError as e:
        # The FTP server's library raises the error of its bind wrapped in another.
        while e.strerror is None and e.args and isinstance(e.args[0], OSError):
            e = e.args[0]
        print(f'cp4900sim: the {what} cannot listen on {where}: {e.strerror or e}',
              file=sys.stderr)
        sys.exit(1)


def main(argv=None):
    parser = Parser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--modbus-port', type=port, default=502)
    parser.add_argument('--control', type=control_address, default=None, metavar='PORT|SOCKET',
                        help='control socket: a port on 127.0.0.1 (0 picks one) or a Unix '
                        'socket path')
    parser.add_argument('--bind', type=ipv4_address, default='127.0.0.1',
                        help='address of the servers')
    parser.add_argument('--map', help='register map; without it the plain register image')
    parser.add_argument('--ftp-port', type=port, default=21)
    parser.add_argument('--ftp-root', type=folder,
                        help='folder served over FTP (default: a new temporary one)')
    parser.add_argument('--ftp-password', default='kw5093')
    parser.add_argument('--run-seconds', type=run_seconds, default=30.0)
    parser.add_argument('--serial', type=serial_number, default=4711)
    parser.add_argument('--firmware', type=firmware_version, default=2.349)
    # The hub may start later: only the folder of its socket must exist.
    parser.add_argument('--can-hub', type=socket_path, metavar='PATH',
                        help='the virtual CAN bus hub to join')
    parser.add_argument('--events', metavar='FILE', help='analyser commands to carry out')
    parser.add_argument('--verbose', action='store_true', help='what happens, on stderr')
    args = parser.parse_args(argv)
    # Read before anything serves, so that a wrong file ends the simulator at its start.
    events = read_events(args.events) if args.events else []
    if events is None:
        return 2

    def log(text):
        if args.verbose:
            print(f'cp4900sim: {text}', file=sys.stderr, flush=True)

    temporary = []  # folders and sockets made here, removed at the end

    def remove_temporary():
        for path in temporary:
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.exists(path):
                os.unlink(path)

    def end(*_):
        # Ends the process here: an exception raised from a signal handler can land in a weakref
        # callback or a finaliser, where Python drops it and the process would live on.
        remove_temporary()
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    try:
        return serve(args, events, log, temporary)
    finally:
        remove_temporary()


def serve(args, events, log, temporary):
    sim = Simulator()
    modbus = listening('Modbus TCP server', f'{args.bind}:{args.modbus_port}',
                       lambda: Server((args.bind, args.modbus_port), ModbusHandler))
    modbus.sim = sim
    background = []
    control_port = 0
    if args.control is not None:
        if isinstance(args.control, int):
            control = listening('control socket', f'127.0.0.1:{args.control}',
                                lambda: Server(('127.0.0.1', args.control), ControlHandler))
            control_port = control.server_address[1]
        else:
            if os.path.exists(args.control):
                os.unlink(args.control)
            control = listening('control socket', args.control,
                                lambda: UnixServer(args.control, ControlHandler))
            temporary.append(args.control)
        control.sim = sim
        background.append(control.serve_forever)
    ready = f'modbus-port {modbus.server_address[1]} control-port {control_port}'
    if args.map:
        try:
            regmap = RegisterMap.load(args.map)
        except (OSError, MapError) as e:
            print(f'cp4900sim: register map: {e}', file=sys.stderr)
            return 2
        root = args.ftp_root
        if not root:
            root = tempfile.mkdtemp(prefix='cp4900sim-ftp-')
            temporary.append(root)
        sim.ftp_mode = 'ok'
        sim.analyser = Analyser(sim.image, regmap, root, args.run_seconds, args.serial,
                                args.firmware, log)
        spare = tempfile.mkdtemp(prefix='cp4900sim-')
        temporary.append(spare)
        ftp = listening('FTP server', f'{args.bind}:{args.ftp_port}',
                        lambda: make_ftp_server(sim, (args.bind, args.ftp_port), root,
                                                args.ftp_password, spare, log))
        ready += f' ftp-port {ftp.address[1]}'

        def ticking():
            while True:
                time.sleep(0.1)
                sim.analyser.tick()

        background += [ticking, lambda: ftp.serve_forever(handle_exit=False)]
        if args.can_hub:
            background.append(lambda: listen_to_can(args.can_hub, sim.analyser, log))
        if args.events:
            background.append(lambda: run_events(sim, args.events, events, log))
    for run in background:
        threading.Thread(target=run, daemon=True).start()
    print(ready, flush=True)
    try:
        modbus.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
