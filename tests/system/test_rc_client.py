"""The remote-display test client as a user types it, against a small server on loopback that
plays the server's side of the opening and then ends the session in the ways a real one can: no
password set, a wrong password, fewer screen changes than --cycles asks, a server that closes.
Beside them what the user can get wrong: the command line, the password file, a --png folder that
goes away, a second start while the server pauses after a failed login."""
import glob
import os
import shutil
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
    client closes, a function is called; then the connection is closed."""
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
            else:
                step()


def rc_client(*args, env=None):
    return subprocess.run([sys.executable, os.path.join(HERE, 'rc_client.py'), *args],
                          capture_output=True, text=True, timeout=120, env=env)


def password_file(folder, text='screen1\n', name='password'):
    path = os.path.join(folder, name)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    return path


class RcClientEnds(unittest.TestCase):
    def test_a_wrong_command_line_or_password_file_is_named_before_anything_is_sent(self):
        options = ' (--help lists the options)'
        with tempfile.TemporaryDirectory() as tmp:
            secret = password_file(tmp)
            latin = os.path.join(tmp, 'latin-1')
            with open(latin, 'wb') as f:
                f.write(b'sch\xf6n\n')
            greek = password_file(tmp, 'λόγος\n', 'greek')
            missing = os.path.join(tmp, 'missing')
            empty = password_file(tmp, '\n', 'empty')
            cases = [
                (('--click', '-5,3'), "argument --click: X,Y in pixels from the top left corner "
                                      "(such as 320,120), not '-5,3'"),
                (('--cycles', '0'), "argument --cycles: a whole number, 1 or more, not '0'"),
                (('--cycles', '-1'), "argument --cycles: a whole number, 1 or more, not '-1'"),
                (('--click', 'abc'), "argument --click: X,Y in pixels from the top left corner "
                                     "(such as 320,120), not 'abc'"),
                (('--click', '10,-1'), "argument --click: X,Y in pixels from the top left corner "
                                       "(such as 320,120), not '10,-1'"),
                (('--key', '999999'), "argument --key: a virtual-key code from 0 to 255 (such as "
                                      "13 or 0x0d), not '999999'"),
                (('--port', '70000'), "argument --port: a port from 1 to 65535, not '70000'"),
                (('--png', os.path.join(missing, 'screen.png')),
                 f'argument --png: no folder {missing}'),
                (('--png', tmp), f'argument --png: {tmp} is a folder'),
            ]
            files = [
                (missing, 'No such file or directory'),
                (tmp, 'Is a directory'),
                (latin, 'not UTF-8 text'),
                (greek, 'its first line holds characters outside Windows-1252, the character '
                        'set of the device\'s passwords'),
            ]
            with socket.create_server(('127.0.0.1', 0)) as listener:
                port = str(listener.getsockname()[1])
                runs = [(('--password-file', secret, *args), message + options)
                        for args, message in cases]
                runs += [(('--password-file', path),
                          f'cannot read the password file {path}: {why}') for path, why in files]
                runs += [
                    # An empty password is no try at all: the server would pause after it.
                    (('--password-file', empty),
                     f'the password file {empty} holds no password: its first line is empty'),
                    # The wrong option is named, also where the password file is missing too.
                    (('--bogus',), 'unrecognized arguments: --bogus' + options),
                    ((), 'the following arguments are required: --password-file' + options),
                ]
                for args, message in runs:
                    with self.subTest(args=args):
                        done = rc_client('--host', '127.0.0.1', '--port', port, *args)
                        self.assertEqual((done.returncode, done.stdout, done.stderr),
                                         (2, '', f'rc_client: {message}\n'))
                        listener.setblocking(False)
                        with self.assertRaises(BlockingIOError):
                            listener.accept()[0].close()
                        listener.setblocking(True)

    def test_a_picture_that_cannot_be_saved_as_asked_is_kept_and_named(self):
        # The folder of --png goes away during the session: the picture then goes to the
        # temporary folder, under a name the message gives.
        with tempfile.TemporaryDirectory() as tmp:
            secret = password_file(tmp)
            spare = os.path.join(tmp, 'spare')
            os.mkdir(spare)
            for cycles, lines, why in ((1, 1, ''), (3, 1, 'only 1 of 3 cycles received: the '
                                                          'server closed the connection; ')):
                with self.subTest(cycles=cycles):
                    folder = os.path.join(tmp, 'pictures')
                    os.mkdir(folder)
                    png = os.path.join(folder, 'screen.png')
                    steps = ['challenge', 'sync', lambda: shutil.rmtree(folder), 'cycle']
                    with socket.create_server(('127.0.0.1', 0)) as listener:
                        server = threading.Thread(target=serve, args=(listener, steps))
                        server.start()
                        done = rc_client('--host', '127.0.0.1', '--port',
                                         str(listener.getsockname()[1]), '--password-file',
                                         secret, '--cycles', str(cycles), '--png', png,
                                         env={**os.environ, 'TMPDIR': spare})
                        server.join(60)
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(len(done.stdout.splitlines()), lines)
                    kept = glob.glob(os.path.join(spare, 'rc_client-*.png'))
                    self.assertEqual(len(kept), 1, kept)
                    self.assertEqual(done.stderr,
                                     f'rc_client: {why}the picture received cannot be saved as '
                                     f'{png} (No such file or directory); it is saved as '
                                     f'{kept[0]}\n')
                    self.assertEqual(read_png_rgb565(kept[0]),
                                     (WIDTH, HEIGHT, [COLOUR] * (WIDTH * HEIGHT)))
                    os.remove(kept[0])

    def test_a_client_refused_after_a_failed_login_is_told_of_the_pause(self):
        # The server closes its port after a failed login, so a second client started at once
        # finds nothing listening on the right address.
        with tempfile.TemporaryDirectory() as tmp:
            secret = password_file(tmp)
            with socket.create_server(('127.0.0.1', 0)) as listener:
                port = str(listener.getsockname()[1])
                server = threading.Thread(target=serve, args=(listener, ['challenge']))
                server.start()
                first = rc_client('--host', '127.0.0.1', '--port', port, '--password-file',
                                  secret)
                server.join(60)
            self.assertIn('the password was refused', first.stderr)
            done = rc_client('--host', '127.0.0.1', '--port', port, '--password-file', secret)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(
                done.stderr,
                f'rc_client: cannot connect to 127.0.0.1:{port}: Connection refused. The server '
                f'takes no connection for 2 s after a failed login, nor while it serves another '
                f'client: try again then. Otherwise: the server listens only while RemoteControl '
                f'is 1 (DIL switch) and RemoteControlInterface is not 0, on that interface\'s '
                f'address (127.0.0.1 for LAN-1, 127.0.0.2 for LAN-2, either for both) and '
                f'RemoteControlPort\n')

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
