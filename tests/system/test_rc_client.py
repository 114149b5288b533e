"""The remote-display test client as a user types it, against a small server on loopback that
plays the server's side of the opening and then ends the session in the ways a real one can: no
password set, a wrong password, fewer screen changes than --cycles asks, a server that closes."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

from rc_client import read_png_rgb565

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 64, 24
COLOUR = 0xF800  # red in RGB565
ONE_CYCLE = (struct.pack('>BBHHHHHi', 0, 0, 1, 0, 0, WIDTH, HEIGHT, 0) +
             struct.pack('<H', COLOUR) * (WIDTH * HEIGHT) + b'\x01')


def receive(conn, n):
    data = b''
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def serve(listener, steps):
    """One session: 'challenge' sends 16 bytes and takes the 16 of the response, 'sync' sends the
    sync byte and takes the client's answer, 'cycle' sends one cycle, 'hold' waits until the
    client closes; then the connection is closed."""
    conn, _ = listener.accept()
    with conn:
        for step in steps:
            if step == 'challenge':
                conn.sendall(bytes(range(16)))
                receive(conn, 16)
            elif step == 'sync':
                conn.sendall(b'\x07')
                receive(conn, 1)
            elif step == 'cycle':
                conn.sendall(ONE_CYCLE)
            elif step == 'hold':
                while conn.recv(4096):
                    pass


class RcClientEnds(unittest.TestCase):
    def test_each_early_end_is_named_and_the_picture_received_is_kept(self):
        opened = ['challenge', 'sync', 'cycle']
        cases = [
            ('no password set', [], None,
             'the server closed the connection before the opening, as it does while '
             'RemoteControlPassword is empty'),
            ('wrong password', ['challenge'], None,
             'the password was refused: the first line of {secret} is not the device\'s '
             'RemoteControlPassword'),
            ('fewer screen changes', opened + ['hold'], 'kept',
             'only 1 of 3 cycles received: no screen change came within 10 s; the picture '
             'received is saved as {png}'),
            ('server closes', opened, 'kept',
             'only 1 of 3 cycles received: the server closed the connection; the picture '
             'received is saved as {png}'),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            secret = os.path.join(tmp, 'password')
            with open(secret, 'w', encoding='utf-8') as f:
                f.write('screen1\n')
            for name, steps, picture, message in cases:
                with self.subTest(name):
                    png = os.path.join(tmp, name.replace(' ', '-') + '.png')
                    with socket.create_server(('127.0.0.1', 0)) as listener:
                        server = threading.Thread(target=serve, args=(listener, steps))
                        server.start()
                        done = subprocess.run(
                            [sys.executable, os.path.join(HERE, 'rc_client.py'), '--host',
                             '127.0.0.1', '--port', str(listener.getsockname()[1]),
                             '--password-file', secret, '--cycles', '3', '--png', png],
                            capture_output=True, text=True, timeout=120)
                        server.join(60)
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(done.stderr,
                                     'rc_client: ' + message.format(secret=secret, png=png) + '\n')
                    self.assertEqual(len(done.stdout.splitlines()), 1 if picture else 0)
                    if picture:
                        self.assertEqual(read_png_rgb565(png),
                                         (WIDTH, HEIGHT, [COLOUR] * (WIDTH * HEIGHT)))
                    else:
                        self.assertFalse(os.path.exists(png))


if __name__ == '__main__':
    unittest.main()
