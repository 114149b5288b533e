"""The carrier-gas watch of the running device: with a carrier-gas pressure that cannot reach its
band, the controller raises the input's code and never starts the analyser, not even in the
seconds before the code is up. (The same set-up with the input in band runs: test_printer_gc.)"""
import shutil
import time
import unittest

from analyser_rig import DevRun
from gcrun import wait_until
from test_commands_modbus import PORT, read_values

CURRENT_4_20_MA = 2


def active_codes():
    """The codes 100 .. 199 that are active: the slave's discrete inputs read 1 for them."""
    return [code for code, on in read_values(100, 100, '1').items() if on]


@unittest.skipUnless(shutil.which('mbpoll'), 'mbpoll is not installed')
class CarrierGasTest(unittest.TestCase):
    def test_pressure_outside_its_band_blocks_every_start(self):
        # The I/O board's current inputs rest at 4 mA; at most 20.5 mA reach the input, which on
        # 0..7 bar is 7.2 bar: a set value of 50 bar lies out of reach whatever the board sends.
        for n, source in ((0, 0), (1, 4)):
            with self.subTest(input=n):
                sets = [f'CarrierGasMode_{n}={CURRENT_4_20_MA}', f'CarrierGasSource_{n}={source}',
                        f'CarrierGasMin_{n}=0', f'CarrierGasMax_{n}=7',
                        f'CarrierGasSetVal_{n}=50', f'CarrierGasDev_{n}=10']
                with DevRun(run_seconds=2, sets=sets, ports={'modbus_tcp': PORT}) as run:
                    code = 131 + n
                    wait_until(lambda: code in readable(active_codes), f'code {code} active', 30)
                    # Several run lengths with the analyser ready: no start.
                    time.sleep(6)
                    self.assertIn('StopGC', run.commands())
                    self.assertNotIn('StartGC', run.commands())
                    self.assertIn(code, active_codes())


def readable(read):
    """read()'s result, or () while the slave does not answer yet."""
    try:
        return read()
    except AssertionError:
        return ()


if __name__ == '__main__':
    unittest.main()
