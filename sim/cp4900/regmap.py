"""The analyser's register map: the same file the controller reads, parsed on the analyser's side.

A line is "name;address;count;type;access[;unit]"; '#' starts a comment line and empty lines are
skipped. The count must be the type's own. Values are encoded into 16-bit words in the order they
go into consecutive registers.
"""
import struct

TYPE_COUNTS = {'Float': 2, 'Double': 4, 'UInt16': 1, 'Int16': 1, 'Int32': 2, 'Text': 20}
REGISTER_COUNT = 65536


class MapError(Exception):
    """A line of the map that cannot be taken; the text names file and line."""


class Register:
    def __init__(self, name, address, count, kind, access, unit=''):
        self.name = name
        self.address = address
        self.count = count
        self.kind = kind
        self.access = access
        self.unit = unit

    def encode(self, value):
        """The words that hold value, first register first."""
        if self.kind == 'Float':
            return list(struct.unpack('<2H', struct.pack('<f', float(value))))
        if self.kind == 'Double':
            return list(struct.unpack('<4H', struct.pack('<d', float(value))))
        if self.kind in ('UInt16', 'Int16'):
            return [int(value) & 0xFFFF]
        if self.kind == 'Int32':
            v = int(value) & 0xFFFFFFFF
            return [v >> 16, v & 0xFFFF]
        text = str(value).encode('ascii', 'replace')[:self.count]
        return list(text) + [0] * (self.count - len(text))

    def decode(self, words):
        """The value held by words (as many as the register's count)."""
        if self.kind == 'Float':
            return struct.unpack('<f', struct.pack('<2H', *words))[0]
        if self.kind == 'Double':
            return struct.unpack('<d', struct.pack('<4H', *words))[0]
        if self.kind == 'UInt16':
            return words[0]
        if self.kind == 'Int16':
            return words[0] - 0x10000 if words[0] & 0x8000 else words[0]
        if self.kind == 'Int32':
            v = words[0] << 16 | words[1]
            return v - 0x100000000 if v & 0x80000000 else v
        chars = []
        for w in words:
            if w & 0xFF == 0:
                break
            chars.append(chr(w & 0xFF))
        return ''.join(chars)


def parse_line(line):
    """The register of one map line; ValueError with the cause when the line is not one."""
    fields = [f.strip() for f in line.split(';')]
    if len(fields) not in (5, 6):
        raise ValueError(f'{len(fields)} fields, 5 or 6 expected')
    name, address, count, kind, access = fields[:5]
    if not name:
        raise ValueError('empty name')
    if kind not in TYPE_COUNTS:
        raise ValueError(f'unknown type "{kind}"')
    if access not in ('R', 'W'):
        raise ValueError(f'unknown access "{access}"')
    address, count = int(address), int(count)
    if count != TYPE_COUNTS[kind]:
        raise ValueError(f'count {count} for a {kind}')
    if address < 0 or address + count > REGISTER_COUNT:
        raise ValueError(f'address {address} out of range')
    return Register(name, address, count, kind, access, fields[5] if len(fields) > 5 else '')


class RegisterMap:
    def __init__(self, registers=()):
        self.registers = {}
        for r in registers:
            self.registers.setdefault(r.name, r)

    @classmethod
    def load(cls, path):
        registers = []
        with open(path, encoding='ascii') as f:
            for number, raw in enumerate(f, 1):
                line = raw.strip()
                if not line or line.startswith('#'):
                    continue
                try:
                    registers.append(parse_line(line))
                except ValueError as e:
                    raise MapError(f'{path}:{number}: {e}') from None
        return cls(registers)

    def find(self, name):
        return self.registers.get(name)

    def __len__(self):
        return len(self.registers)
