import os
import struct
import subprocess
import unittest

from gcrun import BIN, DeviceFolder, Gc, read_bytes, read_map, start_and_stop, write_bytes

# B holds the 42 bytes of CpFtpPassword on top of the catalogue's 2352.
SIZES = {'B': 2394, 'E': 2472, 'N': 1632, 'P': 3088, 'Z': 1}


def config(root, name):
    return os.path.join(root, 'SDCARD', 'config', name)


def gc_vars(root):
    out = subprocess.run([os.path.join(BIN, 'gc-vars'), '--root', root], check=True,
                         capture_output=True, text=True)
    values = {}
    for line in out.stdout.splitlines():
        number, name, cls, typ, value = line.split(';', 4)
        values[name] = value
    return values, out.stderr


class VarFilesTest(unittest.TestCase):
    def test_fresh_folder_gets_the_files_and_a_changed_setting_survives_a_restart(self):
        with DeviceFolder(fresh=True) as root:
            start_and_stop(root)
            for cls, size in SIZES.items():
                with self.subTest(cls=cls):
                    data = read_bytes(config(root, f'{cls}Vars.bin'))
                    self.assertEqual(len(data), 6 + size)
                    self.assertEqual(struct.unpack_from('<HH', data, 2), (60, size))
                    mac = read_bytes(config(root, f'{cls}Vars.mac'))
                    self.assertEqual(mac[:6], data[:6])
            self.assertEqual(os.path.getsize(config(root, 'ZVars.mac')), 6)

            # Change a setting in the file as it stands, by its place in the .mac.
            _, entries = read_map(config(root, 'NVars.mac'))
            size, offset = entries['ModbusID_0']
            self.assertEqual(size, 2)
            path = config(root, 'NVars.bin')
            data = bytearray(read_bytes(path))
            struct.pack_into('<H', data, 6 + offset, 123)
            write_bytes(path, data)
            # A DSfG password is stored as the format defines, but never shown.
            _, bentries = read_map(config(root, 'BVars.mac'))
            bpath = config(root, 'BVars.bin')
            bdata = bytearray(read_bytes(bpath))
            psize, poffset = bentries['DSfG1Password']
            bdata[6 + poffset:6 + poffset + psize] = 'geheim'.encode('utf-16-le').ljust(psize, b'\0')
            write_bytes(bpath, bdata)
            before, err = gc_vars(root)
            self.assertEqual(err, '')
            self.assertEqual(before['ModbusID_0'].strip(), '123')
            self.assertEqual(before['DSfG1Password'], '********')

            start_and_stop(root)
            after, err = gc_vars(root)
            self.assertEqual(err, '')
            self.assertEqual(after['ModbusID_0'], before['ModbusID_0'])
            self.assertEqual(read_bytes(path)[6 + offset:8 + offset], struct.pack('<H', 123))

    def test_a_foreign_layout_is_carried_over_and_rewritten(self):
        with DeviceFolder() as root:
            start_and_stop(root)
            header, _ = read_map(config(root, 'NVars.mac'))
            foreign_id, block_size = 4242, 16
            fheader = struct.pack('<HHH', foreign_id, 60, block_size)
            block = struct.pack('<H', 321) + struct.pack('<f', 4.5) + bytes(10)
            mac = fheader
            for name, size, offset in (('ModbusID_0', 2, 0), ('Concentration_SIM_0', 4, 2),
                                       ('GoneSinceLastYear', 2, 6)):
                mac += bytes([len(name)]) + name.encode('utf-16-le') + struct.pack('<BI', size, offset)
            write_bytes(config(root, 'NVars.bin'), fheader + block)
            write_bytes(config(root, 'NVars.mac'), mac)

            start_and_stop(root)
            values, err = gc_vars(root)
            self.assertEqual(err, '')
            self.assertEqual(values['ModbusID_0'].strip(), '321')
            self.assertIn('4.5', values['Concentration_SIM_0'])
            data = read_bytes(config(root, 'NVars.bin'))
            self.assertEqual(data[:6], header)
            self.assertEqual(len(data), 6 + SIZES['N'])

    def test_a_damaged_file_is_kept_as_bak_and_a_leftover_temporary_file_removed(self):
        with DeviceFolder() as root:
            start_and_stop(root)
            path = config(root, 'NVars.bin')
            damaged = read_bytes(path) + b'\0'
            write_bytes(path, damaged)
            leftover = config(root, '.BVars.bin.tmpXyZ123')
            write_bytes(leftover, b'half a save')

            gc = Gc(root)
            try:
                line = gc.wait_for('kept as NVars.bin.bak')
                gc.wait_for('GC started')
                self.assertEqual(gc.stop(), 0)
            finally:
                gc.kill()
            self.assertIn('NVars.bin', line)
            self.assertIn(f'length {len(damaged)}', line)
            self.assertEqual(read_bytes(path + '.bak'), damaged)
            self.assertEqual(len(read_bytes(path)), 6 + SIZES['N'])
            self.assertFalse(os.path.exists(leftover))


if __name__ == '__main__':
    unittest.main()
