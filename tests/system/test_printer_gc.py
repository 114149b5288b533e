"""The data printer of the running device: "COM2:" is one end of a socat pty pair, the test reads
what is printed at the other end while the controller works through a fresh device's basic
calibration and on to the runs of stream 1."""
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest

from board_line import wait_until
from analyser_rig import DevRun

BASIC_CALIBRATION = b'--- C Datendruck  Grundkalibrierung '
STREAM_1_BLOCK = re.compile(rb'\r\n  --- T Datendruck [^\r\n]* STREAM = 01 ---\r\n')


class FarEnd:
    """The printer's side of the line: every byte that arrives, collected by a thread."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_NOCTTY)
        self.data = bytearray()
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self._lock:
                self.data += chunk

    def received(self):
        with self._lock:
            return bytes(self.data)

    def close(self):
        os.close(self.fd)


class PrinterTest(unittest.TestCase):
    def setUp(self):
        self.tmp = self.enterContext(tempfile.TemporaryDirectory(prefix='gc-printer-'))
        self.com2 = os.path.join(self.tmp, 'com2')
        far = os.path.join(self.tmp, 'far')
        self.socat = subprocess.Popen(
            ['socat', f'pty,raw,echo=0,link={self.com2}', f'pty,raw,echo=0,link={far}'],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self._stop_socat)
        wait_until(lambda: os.path.exists(self.com2) and os.path.exists(far), 'socat pty pair', 5)
        self.far = FarEnd(far)
        self.addCleanup(self.far.close)

    def _stop_socat(self):
        self.socat.terminate()
        self.socat.wait(10)

    def test_basic_calibration_then_stream_1_printed_as_the_printer_takes_it(self):
        sets = ['PrinterType=1', 'PrintMG=1', 'PrintCal=1', 'CalMaxCount=2']
        with DevRun(run_seconds=3, sets=sets, ini=f'[serial]\nCOM2 = {self.com2}\n'):

            def stream_1_after_calibration():
                data = self.far.received()
                at = data.find(BASIC_CALIBRATION)
                return at >= 0 and STREAM_1_BLOCK.search(data, at) is not None

            wait_until(stream_1_after_calibration,
                       'a long block of stream 1 after the basic calibration report', 100)
            # A job in progress may still be writing: let the last one finish.
            time.sleep(1.0)
        data = self.far.received()

        self.assertTrue(data.startswith(b'\x0c'), data[:80])
        pages = data.split(b'\x0c')[1:]
        for page in pages:
            self.assertIn('Geräte Nr.'.encode('cp1252'), page)
        # Every line ends with CR LF: no bare LF and no CR without its LF.
        self.assertNotRegex(data, rb'(?<!\r)\n')
        self.assertNotRegex(data, rb'\r(?!\n)')
        self.assertTrue(data.endswith(b'\r\n'), data[-80:])
        self.assertNotIn('Geräte'.encode('utf-8'), data)

        calibration = data.find(BASIC_CALIBRATION)
        self.assertEqual(data.count(BASIC_CALIBRATION), 1)
        # The calibration runs come first: no block of stream 1 before the report.
        self.assertIsNone(STREAM_1_BLOCK.search(data[:calibration]))
        block = STREAM_1_BLOCK.search(data, calibration)
        self.assertIsNotNone(block)


if __name__ == '__main__':
    unittest.main()
