#!/usr/bin/python3
"""A small FTP server for the tests of the FTP client and the chromatogram fetch.

  ftp_test_server.py --root DIR --user NAME --password PW [--mode MODE] [--no-size]

Listens on 127.0.0.1 on a free port and prints "PORT <n>" once it accepts connections, then
"CONNECT" for every connection it accepts. Modes:
  serve    an ordinary read-only server (the default)
  refuse   every download is refused with 550
  hang     a download is announced with 150 and then nothing is ever sent; "STALLED" is printed
           once the 150 went out
  silent   connections are accepted but never greeted
--no-size refuses the SIZE command, so a client learns a file's size only as it arrives.
"""
import argparse
import logging
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def announce(text):
    sys.stdout.write(text + '\n')
    sys.stdout.flush()


def make_handler(mode, no_size):
    class Handler(FTPHandler):
        def on_connect(self):
            announce('CONNECT')

        def ftp_RETR(self, file):
            if mode == 'refuse':
                self.respond('550 Refused.')
                return
            if mode == 'hang':
                self.respond('150 Opening data connection.')
                announce('STALLED')
                return
            return FTPHandler.ftp_RETR(self, file)

        def ftp_SIZE(self, path):
            if no_size:
                self.respond('502 Command not implemented.')
                return
            return FTPHandler.ftp_SIZE(self, path)

    return Handler


def silent(listener):
    held = []
    while True:
        conn, _ = listener.accept()
        announce('CONNECT')
        held.append(conn)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', required=True)
    ap.add_argument('--user', required=True)
    ap.add_argument('--password', required=True)
    ap.add_argument('--mode', default='serve', choices=('serve', 'refuse', 'hang', 'silent'))
    ap.add_argument('--no-size', action='store_true')
    args = ap.parse_args()
    logging.basicConfig(level=logging.ERROR)
    if args.mode == 'silent':
        listener = socket.socket()
        listener.bind(('127.0.0.1', 0))
        listener.listen(8)
        announce('PORT %d' % listener.getsockname()[1])
        silent(listener)
        return
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm='elr')
    handler = make_handler(args.mode, args.no_size)
    handler.authorizer = authorizer
    handler.banner = 'test server ready'
    server = FTPServer(('127.0.0.1', 0), handler)
    announce('PORT %d' % server.socket.getsockname()[1])
    server.serve_forever()


if __name__ == '__main__':
    main()
