"""The time-server query of the running controller against chronyd, a real NTP server, on
loopback inside the test's own network namespace."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from gcrun import DeviceFolder, Gc, Proc, gc_vars, only_loopback, wait_until

MODBUS_HOST = '127.0.0.2'  # LAN-2, where the Modbus TCP slave listens by default
MODBUS_PORT = 5021
NTP_STATUS = 1634  # register of NtpStatus (register offset 0)
TIME_SERVER = 3  # TimeSyncMode: the time server


def read_register(register):
    done = subprocess.run(['mbpoll', '-m', 'tcp', '-p', str(MODBUS_PORT), '-a', '1', '-0', '-1',
                           '-t', '4', '-r', str(register), MODBUS_HOST],
                          capture_output=True, text=True, timeout=30)
    found = re.search(rf'^\[{register}\]:\s+(-?\d+)', done.stdout, re.M)
    return int(found.group(1)) if done.returncode == 0 and found else None


@unittest.skipUnless(shutil.which('chronyd') and shutil.which('mbpoll'),
                     'chronyd or mbpoll is not installed')
@unittest.skipUnless(only_loopback(), 'chronyd takes port 123: only in a namespace of its own')
class TimeServerQueryTest(unittest.TestCase):
    def start_chronyd(self):
        folder = tempfile.mkdtemp(prefix='gc-chrony-')
        self.addCleanup(shutil.rmtree, folder, True)
        conf = os.path.join(folder, 'chrony.conf')
        with open(conf, 'w') as f:
            f.write('local stratum 8\n'
                    'allow all\n'
                    'bindaddress 127.0.0.1\n'
                    'cmdport 0\n'
                    f'pidfile {folder}/chronyd.pid\n'
                    f'driftfile {folder}/chrony.drift\n')
        # -x: the namespace shares the host's clock, which chronyd must leave alone.
        chronyd = Proc('chronyd', '-x', '-d', '-u', 'root', '-f', conf)
        self.addCleanup(chronyd.stop)
        return chronyd

    def test_the_query_gives_zero_or_nine_and_logs_only_a_sync(self):
        self.start_chronyd()
        with DeviceFolder() as root:
            with open(os.path.join(root, 'device.ini'), 'w') as f:
                f.write(f'[ports]\nmodbus_tcp = {MODBUS_PORT}\n')
            done = gc_vars(root, f'TimeSyncMode={TIME_SERVER}', 'NtpTimeServer=127.0.0.1')
            self.assertEqual(done.returncode, 0, done.stderr)
            gc = Gc(root)
            self.addCleanup(gc.kill)
            gc.wait_for('GC started')

            # The register holds 0 until the first query stores its code. A server that agrees
            # with the clock (9) logs nothing; a sync (0) and a failure log one line.
            def first_query():
                line = next((line for line in list(gc.lines) if '[Time]' in line), None)
                status = read_register(NTP_STATUS)
                if status == 9 or (line is not None and status is not None):
                    return [status, line]
                return None
            status, line = wait_until(first_query, 'the first time-server query', 15)
            # A status other than 0 or 9 would show the query failing against a working server.
            self.assertIn(status, (0, 9), line)
            if status == 0:
                self.assertRegex(line, r'\[Time\] [+-]\d+\.\d\d -> Sync \(NTP\)$')
            self.assertEqual(gc.stop(), 0)
            self.assertEqual([line for line in gc.lines
                              if re.search(r'(Kein|No) [Ss]ync \(NTP [Ee]rr\)', line)], [])


if __name__ == '__main__':
    unittest.main()
