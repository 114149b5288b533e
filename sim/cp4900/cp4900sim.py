#!/usr/bin/python3
"""The process gas analyser as the controller sees it over the network: its Modbus TCP server.

Modbus TCP server on --modbus-port (0 picks a free port). Without a register map it serves a plain
register image: holding registers 0..19999 (functions 3, 16 and 5), input registers 20000..65535
(function 4; set through the control socket). Function 5 is taken the way the analyser takes it:
any value, its low byte first (01 00 stores 1), and the request is echoed. Replies carry the
request's transaction identifier (the controller sends 0).

When it is listening, one line goes to standard output:
    modbus-port PORT control-port PORT

Control socket (--control PORT on 127.0.0.1, 0 picks one): one command per line, one answer line
per command, "ok ..." or "error TEXT".
    set ADDR V [V ...]       store words from register ADDR (any register, input ones too)
    get ADDR COUNT           "ok V V ..." the words from ADDR
    fault KIND [ARG]         queue a one-shot fault for the next reply (faults queue in order):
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
"""
import argparse
import random
import socket
import socketserver
import struct
import sys
import threading
import time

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

    def add(self, kind, arg):
        with self.lock:
            self.queue.append((kind, arg))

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

    def answer(self, pdu):
        handler = self.functions.get(pdu[0]) if pdu else None
        try:
            if handler is None:
                raise ModbusError(ILLEGAL_FUNCTION)
            return handler(self.image, pdu)
        except ModbusError as e:
            return bytes([(pdu[0] if pdu else 0) | 0x80, e.code])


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
                header = recv_exact(sock, 7)
                if header is None:
                    return
                tid, _pid, length, unit = struct.unpack('>HHHB', header)
                if length < 2 or length > 260:
                    return
                pdu = recv_exact(sock, length - 1)
                if pdu is None:
                    return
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
            try:
                answer = self.server.command(raw.decode('ascii', 'replace').split())
            except (ValueError, IndexError) as e:
                answer = f'error {e}'
            self.wfile.write((answer + '\n').encode())
            self.wfile.flush()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ControlServer(Server):
    def __init__(self, address, sim):
        super().__init__(address, ControlHandler)
        self.sim = sim

    def command(self, words):
        sim = self.sim
        cmd, args = words[0], words[1:]
        if cmd == 'set':
            sim.image.set(int(args[0]), [int(v, 0) for v in args[1:]])
            return 'ok'
        if cmd == 'get':
            return 'ok ' + ' '.join(str(v) for v in sim.image.get(int(args[0]), int(args[1])))
        if cmd == 'fault':
            if args[0] not in Faults.KINDS:
                raise ValueError(f'unknown fault {args[0]}')
            sim.faults.add(args[0], int(args[1]) if len(args) > 1 else 0)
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
            with sim.lock:
                for s in list(sim.open):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
            return 'ok'
        raise ValueError(f'unknown command {cmd}')


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--modbus-port', type=int, default=502)
    parser.add_argument('--control', type=int, default=None, metavar='PORT',
                        help='control socket port on 127.0.0.1 (0 picks one)')
    parser.add_argument('--bind', default='127.0.0.1', help='address of the Modbus server')
    args = parser.parse_args(argv)

    sim = Simulator()
    modbus = Server((args.bind, args.modbus_port), ModbusHandler)
    modbus.sim = sim
    servers = [modbus]
    control_port = 0
    if args.control is not None:
        control = ControlServer(('127.0.0.1', args.control), sim)
        control_port = control.server_address[1]
        servers.append(control)
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(f'modbus-port {modbus.server_address[1]} control-port {control_port}', flush=True)
    try:
        modbus.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
