"""The telegram transmitter on the controller's own port "COM3:", with a socat pty pair as the
line: the far end reads what a receiver on the bus would see."""
import os
import select
import struct
import subprocess
import time
import unittest

from gcrun import DeviceFolder, Gc, gc_vars, wait_until

TELEGRAM_LENGTH = 341


def crc(text):
    reg = 0
    for c in text:
        reg ^= c
        for _ in range(8):
            reg = (reg >> 1) ^ 0x0842 if reg & 1 else reg >> 1
    return reg


def field(telegram, n):
    return struct.unpack('>f', bytes.fromhex(telegram[15 + 8 * (n - 1):23 + 8 * (n - 1)]))[0]


class OwnPortTelegram(unittest.TestCase):
    def setUp(self):
        self._folder = DeviceFolder()
        self.root = self._folder.__enter__()
        self.line = os.path.join(self.root, 'com3')
        self.far = os.path.join(self.root, 'receiver')
        self.socat = subprocess.Popen(
            ['socat', f'pty,raw,echo=0,link={self.line}', f'pty,raw,echo=0,link={self.far}'],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(self.line) and os.path.exists(self.far),
                   'socat pty pair')
        with open(os.path.join(self.root, 'device.ini'), 'w') as f:
            f.write(f'[serial]\nCOM3={self.line}\n')

    def tearDown(self):
        self.socat.kill()
        self.socat.wait()
        self._folder.__exit__(None, None, None)

    def read_telegram(self, fd, timeout):
        """The bytes from the first ':' on until CR LF, at most one telegram's length."""
        data = b''
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                data += os.read(fd, 1024)
                start = data.find(b':')
                if start >= 0 and data.find(b'\r\n', start) >= 0:
                    return data[start:data.find(b'\r\n', start) + 2]
        self.fail(f'no whole telegram within {timeout} s; got {data!r}')

    def test_telegram_leaves_on_the_own_port_while_its_mode_says_so(self):
        out = gc_vars(self.root, 'ComMode_5=3', 'ComBaudrate_5=3', 'ComBits_5=0')
        self.assertEqual(out.returncode, 0, out.stderr)
        fd = os.open(self.far, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        gc = Gc(self.root)
        try:
            gc.wait_for('GC started', timeout=20)
            # 2400 baud: a telegram takes 1.4 s on a real line, well past the old 1 s limit.
            raw = self.read_telegram(fd, 12)
            self.assertEqual(len(raw), TELEGRAM_LENGTH)
            text = raw.decode('ascii')
            self.assertTrue(text.startswith(':00101B590028A0'))
            self.assertEqual(text[15 + 31 * 8:15 + 32 * 8], '447A0000')
            self.assertEqual(field(text, 39), 50.0)  # no analysis yet
            self.assertRegex(text[327:335], '^[0-9A-F]{2}000000$')
            self.assertEqual(int(text[335:339], 16), crc(raw[1:335]))
            self.assertTrue(text.endswith('\r\n'))
            gc.wait_for('Kvqbus COM6 Thread started')
            self.assertEqual(gc.stop(), 0)
        finally:
            gc.kill()
            os.close(fd)
        self.assertTrue(any('KVQBus COM6 aus' in line for line in gc.lines))


if __name__ == '__main__':
    unittest.main()
