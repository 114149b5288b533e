#!/usr/bin/python3
"""A small SNTP server on loopback for the time-server query's tests. It answers each request
once (or as told), prints "PORT <n>" when it listens and plays the faults its options name."""

import argparse
import socket
import struct
import time

NTP_UNIX = 2208988800


def timestamp(ntp_seconds):
    """The 64-bit wire form, seconds modulo 2^32 (era 1 from 2036 on)."""
    whole = int(ntp_seconds // 1)
    fraction = int((ntp_seconds - whole) * 2**32) & 0xFFFFFFFF
    return ((whole % 2**32) << 32) | fraction


def reply(args, request, now):
    origin = request[40:48]
    if args.clock == "request":
        (raw,) = struct.unpack(">Q", origin)
        seconds = raw >> 32
        base = seconds + (0 if seconds & 0x80000000 else 2**32) + (raw & 0xFFFFFFFF) / 2**32
        now = base
    stamp = timestamp(now + args.ahead)
    first = (args.leap << 6) | (args.version << 3) | args.mode
    reference = 0 if args.no_reference else timestamp(now + args.ahead - 10)
    body = struct.pack(">BBbbII4sQ", first, args.stratum, 6, -20, 0, 0, b"LOCL", reference)
    body += origin + struct.pack(">QQ", stamp, stamp)
    return (body + bytes(max(args.length - len(body), 0)))[: args.length]


def stray(packet):
    """The same reply answering some other request."""
    return packet[:24] + bytes([packet[24] ^ 0x55]) + packet[25:]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ahead", type=float, default=0.0, help="seconds the server's clock is ahead")
    p.add_argument("--rtt", type=float, default=0.0, help="round trip, half before, half after")
    p.add_argument("--clock", choices=["real", "request"], default="real",
                   help="request: the server's time is the request's transmit time")
    p.add_argument("--leap", type=int, default=0)
    p.add_argument("--version", type=int, default=3)
    p.add_argument("--mode", type=int, default=4)
    p.add_argument("--stratum", type=int, default=2)
    p.add_argument("--no-reference", action="store_true")
    p.add_argument("--length", type=int, default=48)
    p.add_argument("--silent", action="store_true", help="never answer")
    p.add_argument("--late", type=float, default=0.0, help="answer this many seconds late")
    p.add_argument("--replies", type=int, default=1, help="send the answer this often")
    p.add_argument("--stray-first", action="store_true",
                   help="a reply to another request first, then the right one")
    p.add_argument("--stray-stream", type=float, default=0.0,
                   help="only replies to other requests, one every this many seconds, for 20 s")
    args = p.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print("PORT", sock.getsockname()[1], flush=True)
    while True:
        request, peer = sock.recvfrom(512)
        print("REQUEST", request[:48].hex(), flush=True)
        if args.silent:
            continue
        time.sleep(args.rtt / 2 + args.late)
        packet = reply(args, request, time.time() + NTP_UNIX)
        time.sleep(args.rtt / 2)
        if args.stray_stream > 0:
            end = time.monotonic() + 20
            while time.monotonic() < end:
                sock.sendto(stray(packet), peer)
                time.sleep(args.stray_stream)
            continue
        if args.stray_first:
            sock.sendto(stray(packet), peer)
        for _ in range(args.replies):
            sock.sendto(packet, peer)
        print("ANSWERED", flush=True)


if __name__ == "__main__":
    main()
