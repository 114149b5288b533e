"""Logins on the controller's DFÜ port as fast as it answers them, from two loopback addresses:
a guesser that sends the right password and then a wrong one, round after round, and an operator
that logs in once every round. Prints one JSON line with what each got; it runs where gc listens
(inside gc's network namespace)."""
import argparse
import json
import socket
import time

STX, ETX = b'\x02', b'\x03'


def command(text):
    return STX + text.encode('latin-1') + ETX


class Caller:
    """One call from a source address: sends K and I<password>, reads the answers wanted."""

    def __init__(self, source, host, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((source, 0))
        self.sock.settimeout(60)
        self.sock.connect((host, port))
        self.buffer = b''

    def answers(self, count):
        texts = []
        while len(texts) < count:
            end = self.buffer.find(ETX)
            if end >= 0:
                start = self.buffer.find(STX)
                texts.append(self.buffer[start + 1:end].decode('latin-1'))
                self.buffer = self.buffer[end + 1:]
                continue
            data = self.sock.recv(4096)
            if not data:
                break
            self.buffer += data
        return texts

    def close(self):
        self.sock.close()


def login(source, host, port, password):
    """The answer to I (after that to K); a refused one comes after a second."""
    caller = Caller(source, host, port)
    caller.sock.sendall(command('K') + command('I' + password))
    texts = caller.answers(2)
    caller.close()
    return texts[1] if len(texts) == 2 else ''


def guess(source, host, port, password):
    """A wrong password, the call closed as soon as the login was handled (its K answered)."""
    caller = Caller(source, host, port)
    caller.sock.sendall(command('K') + command('I' + password))
    caller.answers(1)
    caller.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--host', default='127.0.0.2')
    parser.add_argument('--port', type=int, default=8000)
    parser.add_argument('--password', required=True)
    parser.add_argument('--guesser', default='127.0.0.3')
    parser.add_argument('--operator', default='127.0.0.1')
    parser.add_argument('--seconds', type=float, default=5.0)
    args = parser.parse_args()
    wrong = 'x' * len(args.password)
    # The port listens before the buses exist: the operator waits until a login works.
    deadline = time.monotonic() + 60
    while login(args.operator, args.host, args.port, args.password) != 'IDW1':
        if time.monotonic() > deadline:
            print(json.dumps({'type': 'never-ready'}), flush=True)
            return
    rounds = opened = operator_tries = operator_opened = 0
    start = time.monotonic()
    while time.monotonic() - start < args.seconds:
        rounds += 1
        opened += login(args.guesser, args.host, args.port, args.password) == 'IDW1'
        guess(args.guesser, args.host, args.port, wrong)
        operator_tries += 1
        operator_opened += login(args.operator, args.host, args.port, args.password) == 'IDW1'
    elapsed_ms = int((time.monotonic() - start) * 1000) + 1
    print(json.dumps({'type': 'result', 'rounds': rounds, 'opened': opened,
                      'elapsed_ms': elapsed_ms, 'operator_tries': operator_tries,
                      'operator_opened': operator_opened}), flush=True)


if __name__ == '__main__':
    main()
