"""The remote display of the running program (offscreen) with the project's test client: the
opening, the first full screen and its later bands against the program's own grabs, pointer
input as RemoteControlMode allows, a wrong password, a second client, and the port staying closed
without the device's permission (DIL switch bit 6)."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from gcrun import Gc, gc_vars, only_loopback, point_analyser_at_loopback, wait_until
from rc_client import PasswordRefused, RcClient, covers_once, read_png_rgb565

HERE = os.path.dirname(os.path.abspath(__file__))
PORT = 4831
PASSWORD = 'Geheim-1'
# The "Grafik" tab of the tab row: its face changes when it is chosen.
TAB = (105, 12)
TAB_FACE = (92, 2, 118, 20)  # x1, y1, x2, y2 inside that tab


def listening(port):
    """True when a socket listens on the TCP port (any address), seen in /proc, so that the
    check takes no client slot."""
    with open('/proc/net/tcp', encoding='ascii') as f:
        rows = f.read().splitlines()[1:]
    return any(int(r.split()[1].split(':')[1], 16) == port and r.split()[3] == '0A' for r in rows)


def region(words, box, width=640):
    x1, y1, x2, y2 = box
    return [words[y * width + x] for y in range(y1, y2) for x in range(x1, x2)]


@unittest.skipUnless(only_loopback(), 'needs a network namespace of its own (run through ctest)')
class RemoteDisplay(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='gc-rc-')
        self.root = os.path.join(self.tmp, 'device')
        os.mkdir(self.root)
        point_analyser_at_loopback(self.root)
        self.out = os.path.join(self.tmp, 'out')
        self.gc = None

    def tearDown(self):
        if self.gc:
            self.gc.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start_gc(self, dil_switches, mode, shots=0):
        """gc with the remote display set up; shots > 0 has its screen probe save that many
        grabs, one every half second, as shot<N>.png."""
        done = gc_vars(self.root, 'RemoteControlInterface=3', f'RemoteControlMode={mode}',
                       f'RemoteControlPassword={PASSWORD}')
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.root, 'device.ini'), 'w', encoding='ascii') as f:
            f.write(f'[device]\ndil_switches = {dil_switches}\n')
        args = []
        if shots:
            script = os.path.join(self.tmp, 'shots.txt')
            with open(script, 'w', encoding='ascii') as f:
                f.writelines(f'wait 500\nshot shot{n:03d}\n' for n in range(shots))
            args = ['--ui-script', script, '--ui-out', self.out]
        self.gc = Gc(self.root, *args)
        self.gc.wait_for('GC started')

    def open_client(self):
        wait_until(lambda: listening(PORT), f'a listener on port {PORT}')
        client = RcClient('127.0.0.1', PORT)
        client.open(PASSWORD)
        return client

    def test_client_gets_the_screen_once_then_its_changes_and_it_equals_the_grabs(self):
        self.start_gc('0xBF', 1, shots=60)
        client = self.open_client()
        try:
            first = client.read_cycle()
            self.assertEqual(len(first['rects']), 100)
            self.assertTrue(all(r[2:4] == (64, 24) for r in first['rects']), first['rects'])
            self.assertEqual((client.width, client.height), (640, 240))
            self.assertTrue(covers_once(first['rects'], 640, 240))

            # No second client while this one is served.
            self.assertFalse(listening(PORT))
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(('127.0.0.1', PORT), timeout=5).close()

            # The images after each cycle for a few seconds (the clock changes every second),
            # and the program's grabs taken meanwhile: at least one grab is an image the client
            # has, pixel for pixel.
            before = set(os.listdir(self.out)) if os.path.isdir(self.out) else set()
            images = {tuple(client.rgb565())}
            end = time.monotonic() + 4
            while time.monotonic() < end:
                try:
                    cycle = client.read_cycle(timeout=3)
                except TimeoutError:
                    continue
                self.assertTrue(all(r[2] == 64 and 1 <= r[3] <= 24 for r in cycle['rects']))
                images.add(tuple(client.rgb565()))
            shots = sorted(set(os.listdir(self.out)) - before)
            self.assertTrue(shots, 'no grab of the program while the client was served')
            grabs = [read_png_rgb565(os.path.join(self.out, name)) for name in shots[:4]]
            self.assertTrue(all(g[:2] == (640, 240) for g in grabs))
            self.assertTrue(any(tuple(g[2]) in images for g in grabs),
                            f'none of {shots[:4]} equals one of {len(images)} client images')

            # Mode 1: a click on a page tab reaches the program and its face changes.
            face = region(client.rgb565(), TAB_FACE)
            client.click(*TAB)
            wait_until(lambda: client.read_cycle(timeout=3) and
                       region(client.rgb565(), TAB_FACE) != face, 'the chosen tab on the client')
        finally:
            client.close()

        # A wrong password: logged, and the connection is closed right after the response, which
        # tells the client that the password was refused.
        wait_until(lambda: listening(PORT), 'listening again')
        wrong = RcClient('127.0.0.1', PORT)
        try:
            with self.assertRaises(PasswordRefused):
                wrong.open('falsch')
            self.gc.wait_for('[RCServer] wrong Password')
        finally:
            wrong.close()

        # The program ends as usual while a client is served, and the client sees the end.
        wait_until(lambda: listening(PORT), 'listening again')
        last = self.open_client()
        try:
            last.read_cycle()
            self.assertEqual(self.gc.stop(), 0)
            self.assertTrue(last.closed_by_server())
        finally:
            last.close()

    def test_view_only_mode_ignores_the_click(self):
        self.start_gc('0xBF', 0)
        # The client as a command: one JSON line per cycle, and the image as PNG.
        wait_until(lambda: listening(PORT), f'a listener on port {PORT}')
        secret = os.path.join(self.tmp, 'password')
        with open(secret, 'w', encoding='utf-8') as f:
            f.write(PASSWORD + '\n')
        png = os.path.join(self.tmp, 'client.png')
        done = subprocess.run([sys.executable, os.path.join(HERE, 'rc_client.py'), '--port',
                               str(PORT), '--password-file', secret, '--cycles', '2', '--png', png],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        cycles = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual(len(cycles), 2)
        self.assertEqual(len(cycles[0]['rects']), 100)
        self.assertTrue(cycles[0]['covers_once'])
        self.assertEqual(cycles[0]['raw'] + cycles[0]['rre'], 100)
        self.assertEqual(read_png_rgb565(png)[:2], (640, 240))

        client = self.open_client()
        try:
            client.read_cycle()
            face = region(client.rgb565(), TAB_FACE)
            client.click(*TAB)
            end = time.monotonic() + 3
            while time.monotonic() < end:
                try:
                    client.read_cycle(timeout=1)
                except TimeoutError:
                    pass
                self.assertEqual(region(client.rgb565(), TAB_FACE), face)
        finally:
            client.close()

    def test_nothing_listens_without_the_permission_switch(self):
        # Bit 6 set (switch off): RemoteControl 0, whatever the interface says.
        self.start_gc('0xFF', 1)
        self.gc.wait_for('GC started')
        # The Modbus TCP slave of the same start listens: the start-up got past the servers.
        wait_until(lambda: listening(502), 'the Modbus TCP slave listening')
        self.assertFalse(listening(PORT))
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(('127.0.0.1', PORT), timeout=5).close()
        # The client as a user types it: refused at its default address (LAN-2), it says why and
        # which address stands for which interface, without a traceback.
        secret = os.path.join(self.tmp, 'password')
        with open(secret, 'w', encoding='utf-8') as f:
            f.write(PASSWORD + '\n')
        done = subprocess.run([sys.executable, os.path.join(HERE, 'rc_client.py'),
                               '--password-file', secret], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn('cannot connect to 127.0.0.2:4831', done.stderr)
        self.assertIn('RemoteControl is 1 (DIL switch)', done.stderr)
        self.assertIn('127.0.0.1 for LAN-1, 127.0.0.2 for LAN-2', done.stderr)
        self.assertNotIn('Traceback', done.stderr)


if __name__ == '__main__':
    unittest.main()
