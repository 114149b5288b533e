"""The data printer of the running device: "COM2:" is one end of a socat pty pair, the test reads
what is printed at the other end while the controller works through a fresh device's basic
calibration and on to the runs of stream 1."""
import os
import re
import struct
import subprocess
import tempfile
import termios
import threading
import unittest

from gcrun import wait_until
from analyser_rig import DevRun

BASIC_CALIBRATION = b'--- C Datendruck  Grundkalibrierung '
STREAM_1_BLOCK = re.compile(rb'\r\n  --- T Datendruck [^\r\n]* STREAM = 01 ---\r\n')
COMPONENTS = ['N2', 'Meth', 'CO2', 'Eth', 'Prop', 'iBut', 'nBut', 'neoP', 'iPen', 'nPen', 'C6+',
              'nHex', 'nHep', 'nOct', 'nNon', 'O2', 'He', 'H', 'Arg', 'Res']
# One component row of a calibration report: name, RFZ, RF, deviation, RTZ, RT, deviation.
REPORT_ROW = re.compile(rb'     [ *]?(\S+) +(-?[0-9.]+ +){5}-?[0-9.]+ *')
EVTLOG = os.path.join('SDCARD', 'gclogs', 'evtlog.dat')
EVTLOG_HEADER, EVTLOG_ENTRY = 10, 92


def report_rows(data):
    """The component names of the basic calibration report's rows, in order, as far as they have
    arrived whole; None before its title."""
    at = data.find(BASIC_CALIBRATION)
    if at < 0:
        return None
    lines = data[at:].split(b'\r\n')[:-1]  # the last piece has no CR LF yet
    # The title, four lines of concentrations, an empty line, two column headings, then the rows.
    rows = [REPORT_ROW.fullmatch(line) for line in lines[8:28]]
    return [m.group(1).decode() if m else None for m in rows]


def event_texts(root):
    """The texts of the event log's entries."""
    with open(os.path.join(root, EVTLOG), 'rb') as f:
        data = f.read()
    empty, maxentries, oldest, newest, _ = struct.unpack_from('<5H', data)
    if empty:
        return []
    count = newest + 1 if oldest == 0 else maxentries
    texts = []
    for i in range(count):
        entry = data[EVTLOG_HEADER + (oldest + i) % maxentries * EVTLOG_ENTRY:][:EVTLOG_ENTRY]
        texts.append(entry[8:].decode('utf-16-le').split('\0')[0])
    return texts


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
        wait_until(lambda: os.path.exists(self.com2) and os.path.exists(far), 'socat pty pair')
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
        # The controller finishes a job under way as it stops; its last bytes may still be on
        # their way through the pty pair.
        seen = [None]

        def settled():
            data = self.far.received()
            done = data == seen[0] and data.endswith(b'\r\n')
            seen[0] = data
            return data if done else None

        data = wait_until(settled, 'the printout complete', every=0.5,
                          detail=lambda: repr(seen[0][-80:]))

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

    def test_whole_calibration_report_at_300_baud_with_cts_and_dsr_flow(self):
        """The printer's port at 300 baud with CTS and DSR flow control. A pseudo-terminal has no
        modem lines: the printer takes it as a peer that is always ready, so the report goes out
        whole and no "Printer not ready" is raised. (A pseudo-terminal carries the bytes at once
        whatever its rate, so the two minutes the report takes on a real 300-baud line are not
        played here.)"""
        sets = ['PrinterType=1', 'PrintCal=1', 'CalMaxCount=2', 'ComBaudrate_4=0']
        with DevRun(run_seconds=3, sets=sets, ini=f'[serial]\nCOM2 = {self.com2}\n') as run:
            wait_until(lambda: report_rows(self.far.received()) == COMPONENTS,
                       'the whole basic calibration report', 150)
            line = os.open(self.com2, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                attrs = termios.tcgetattr(line)
            finally:
                os.close(line)
            texts = event_texts(run.root)
        self.assertEqual(attrs[5], termios.B300)
        self.assertTrue(attrs[2] & termios.CRTSCTS)
        self.assertTrue(texts)
        self.assertEqual([t for t in texts if 'nicht bereit' in t or 'not ready' in t], [])
        data = self.far.received()
        self.assertEqual(data.count(BASIC_CALIBRATION), 1)
        self.assertNotRegex(data, rb'(?<!\r)\n')


if __name__ == '__main__':
    unittest.main()
