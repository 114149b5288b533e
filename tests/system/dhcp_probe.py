"""A DHCP client of crafted requests, run inside a host's network namespace.

Arguments: the server's address, the longest wait in seconds, and the requests as a JSON list.
Sends the requests in order, unicast from the host's own address, and prints every reply that
comes as "REPLY <port> <time> <hex>" (port: the local port it came to, time: the kernel's receive
time in ns), until each request has its answers or the wait is over. A request still unanswered
is sent again every RESEND_S seconds, as a client does.

Each request is an object with: xid (int), answers (the replies to wait for; 0 for none), port
(the source port, 68, or 67 as a relay agent sends; the first request's counts), type (53's
value, null for none), mac (6 bytes hex), cookie (bool), sname, ciaddr, yiaddr, giaddr,
requested (50) and serverid (54). {"garbage": n} sends n malformed datagrams instead."""
import json
import random
import select
import socket
import struct
import sys
import time

SO_TIMESTAMPNS = 35
RESEND_S = 3.0  # longer than the server's probe of a new address


def ip(text):
    return socket.inet_aton(text)


def build(r):
    m = bytearray(236)
    m[0] = 1
    m[1] = 1
    m[2] = 6
    m[4:8] = struct.pack('!I', r['xid'])
    m[12:16] = ip(r.get('ciaddr', '0.0.0.0'))
    m[16:20] = ip(r.get('yiaddr', '0.0.0.0'))
    m[24:28] = ip(r.get('giaddr', '0.0.0.0'))
    m[28:34] = bytes.fromhex(r.get('mac', '020000000001'))
    sname = r.get('sname', '').encode()
    m[44:44 + len(sname)] = sname
    if r.get('cookie', True):
        m += bytes([99, 130, 83, 99])
        if r.get('type') is not None:
            m += bytes([53, 1, r['type']])
        for code, key in ((50, 'requested'), (54, 'serverid')):
            if key in r:
                m += bytes([code, 4]) + ip(r[key])
        m += bytes([255])
    m += bytes(max(0, 300 - len(m)))
    return bytes(m)


def flood(sender, server, count):
    """count malformed datagrams: short ones, random bytes, and requests whose options run off
    their end or repeat without end."""
    rng = random.Random(47)
    for i in range(count):
        kind = i % 4
        if kind == 0:
            data = rng.randbytes(rng.randrange(0, 236))
        elif kind == 1:
            data = rng.randbytes(rng.randrange(236, 1500))
        elif kind == 2:
            data = build({'xid': 0, 'type': 1})[:240] + bytes([53, 200, 1])
        else:
            data = build({'xid': 0, 'type': 3})[:240] + bytes([50, 4, 1, 2]) * 300
        sender.sendto(data, (server, 67))


def main():
    server, wait, requests = sys.argv[1], float(sys.argv[2]), json.loads(sys.argv[3])
    socks = {}
    for port in (67, 68):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        s.bind(('0.0.0.0', port))
        socks[port] = s
    sender = socks[requests[0].get('port', 68)]
    for r in requests:
        if 'garbage' in r:
            flood(sender, server, r['garbage'])
        else:
            sender.sendto(build(r), (server, 67))
    # Silence is shown by a later request's answer: the server answers in order.
    wanted = {r['xid']: r.get('answers', 0) for r in requests if 'xid' in r}
    got = {}
    deadline = time.monotonic() + wait
    resend = time.monotonic() + RESEND_S
    while any(got.get(x, 0) < n for x, n in wanted.items()) and time.monotonic() < deadline:
        if time.monotonic() >= resend:
            # As a client does: the first send may have met a full receive buffer.
            for r in requests:
                if r.get('answers') and got.get(r['xid'], 0) == 0:
                    sender.sendto(build(r), (server, 67))
            resend = time.monotonic() + RESEND_S
        left = min(deadline, resend) - time.monotonic()
        ready, _, _ = select.select(list(socks.values()), [], [], max(0, left))
        for s in ready:
            data, anc, _, _ = s.recvmsg(2048, 64)
            stamp = 0
            for level, kind, value in anc:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    sec, nsec = struct.unpack('qq', value[:16])
                    stamp = sec * 1_000_000_000 + nsec
            print(f'REPLY {s.getsockname()[1]} {stamp} {data.hex()}', flush=True)
            xid = struct.unpack('!I', data[4:8])[0]
            got[xid] = got.get(xid, 0) + 1
    print('END', flush=True)


if __name__ == '__main__':
    main()
