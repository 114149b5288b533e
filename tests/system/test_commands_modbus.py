"""The operator's commands as a Modbus master uses them: the running controller's Modbus TCP
slave, driven by mbpoll."""
import os
import shutil
import subprocess
import unittest

from gcrun import DeviceFolder, Gc, wait_until

# Where the slave listens: LAN-2 stands for 127.0.0.2; a port of the test's own choosing.
HOST = '127.0.0.2'
PORT = 5020
# Variable numbers, which are the register addresses (register offset 0).
SET_SIM = 1136
CALC_SIM = 1138
ALARM_QUIT = 1371
HO_SIM = 7258
ERROR_TAB = 1372  # ErrorTab_0 .. ErrorTab_14
ERROR_TAB_15 = 1840  # ErrorTab_15 .. ErrorTab_20
STATUS_CODES = 335  # coils 0 .. 334: the status codes, 1 while active
REBOOT = 9  # "Reboot RU6100", raised and cleared as the first cycle begins
# The superior calorific value of the GPA test gas (SetSim 2) after ISO 6976 at 0 degC metering,
# 25 degC combustion and 1.01325 bar, the device's default reference conditions, in MJ/m3:
# computed independently of the program in double precision.
HO_GPA_ISO6976 = 46.5974


def mbpoll(*args):
    """mbpoll's output for one exchange with the slave (zero-based register numbers). A write is
    answered after the variables are synced to disk: on a busy machine that may take longer than
    mbpoll's usual second."""
    done = subprocess.run(['mbpoll', '-m', 'tcp', '-p', str(PORT), '-a', '1', '-0', '-1',
                           '-o', '10', '-t', *args], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise AssertionError(f'mbpoll {args} failed: {done.stdout} {done.stderr}')
    return done.stdout


def read_values(first, count, kind):
    """The values of count registers or coils from first on (kind '0' coils, '4' 16-bit
    registers, '4:float' float pairs), by address."""
    out = mbpoll(kind, '-r', str(first), '-c', str(count), HOST)
    values = {}
    for line in out.splitlines():
        if line.startswith('[') and ']:' in line:
            address, value = line[1:].split(']:', 1)
            values[int(address)] = float(value.split()[0])
    if len(values) != count:
        raise AssertionError(f'{count} values from {first} expected: {out}')
    return values


def active_codes():
    """The status codes whose coils read 1, read in pieces mbpoll accepts."""
    codes = []
    for first in range(0, STATUS_CODES, 100):
        values = read_values(first, min(100, STATUS_CODES - first), '0')
        codes += [code for code, on in sorted(values.items()) if on]
    return codes


def read_value(register, kind):
    return read_values(register, 1, kind)[register]


def write_value(register, value):
    mbpoll('4', '-r', str(register), HOST, str(value))


@unittest.skipUnless(shutil.which('mbpoll'), 'mbpoll is not installed')
class CommandsOverModbusTest(unittest.TestCase):
    def setUp(self):
        self.dir = DeviceFolder()
        root = self.dir.__enter__()
        self.addCleanup(self.dir.__exit__, None, None, None)
        with open(os.path.join(root, 'device.ini'), 'w') as f:
            f.write(f'[ports]\nmodbus_tcp = {PORT}\n')
        # Its free settings' file is missing, as on a new card (the analyser address is kept in
        # another one).
        for ext in ('bin', 'mac'):
            os.remove(os.path.join(root, 'SDCARD', 'config', f'NVars.{ext}'))
        self.gc = Gc(root)
        self.addCleanup(self.gc.kill)
        self.gc.wait_for('GC started')
        # The slave listens once its thread runs: the first exchange is retried until then.
        failed = []

        def answered():
            try:
                read_value(CALC_SIM, '4')
                return True
            except AssertionError as e:
                failed[:] = [e]
                return False

        wait_until(answered, 'the Modbus TCP slave answers', every=0.2,
                   detail=lambda: str(failed[0]))

    def test_test_gas_calculation_gives_the_calorific_value_and_resets_the_command(self):
        write_value(SET_SIM, 2)
        self.assertEqual(read_value(SET_SIM, '4'), 2)
        write_value(CALC_SIM, 1)
        self.assertEqual(read_value(CALC_SIM, '4'), 0)
        self.assertAlmostEqual(read_value(HO_SIM, '4:float'), HO_GPA_ISO6976, delta=1e-4)

    def test_alarm_quit_acknowledges_every_code_and_reads_zero(self):
        # The device starts with codes of its own: the first save of the missing file, and the
        # reboot pulse of the analysis controller's first cycle on its own thread, which may come
        # well after start-up on a busy machine.
        wait_until(lambda: REBOOT in active_codes(), 'the reboot code of the first cycle')
        write_value(ALARM_QUIT, 1)
        self.assertEqual(read_value(ALARM_QUIT, '4'), 0)
        self.assertEqual(active_codes(), [])
        self.assertEqual(set(read_values(ERROR_TAB, 15, '4').values()), {0})
        self.assertEqual(set(read_values(ERROR_TAB_15, 6, '4').values()), {0})


if __name__ == '__main__':
    unittest.main()
