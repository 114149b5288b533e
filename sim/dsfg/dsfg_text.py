"""The text of DSfG telegrams as the simulators read and write it: header fields by mask bit,
data elements separated by GS and ended by FS. Written from the bus's rules, shared by the
simulators only."""
import json
import sys

STX, ETX, ETB, FS, GS, US = 0x02, 0x03, 0x17, 0x1C, 0x1D, 0x1F
START, END = 0xAE, 0xAF

# Header fields by mask bit: (bit, key, kind); kind 'n' decimal, 'c' one character, 't' text.
HEADER_FIELDS = [
    (1, 'tno', 'n'), (2, 'blocks', 'n'), (4, 'block', 'n'), (8, 'dno', 'c'), (16, 'nty', 'c'),
    (32, 'dfo', 'c'), (64, 'deb', 'c'), (128, 'count', 'n'), (256, 'pas', 't'),
    (512, 'kind', 't'), (1024, 'abs', 't'), (2048, 'emf', 't'), (4096, 'date', 't'),
    (8192, 'time', 't'), (16384, 'ptb', 't'),
]
SEPARATORS = (US, FS, GS)


def emit(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + '\n')
    sys.stdout.flush()


def xor_of(data):
    check = 0
    for b in data:
        check ^= b
    return check


class HeaderError(ValueError):
    pass


def parse_block(text):
    """Splits one block text (header, separator, data) into a header dict and the data bytes."""
    if not text:
        raise HeaderError('empty block')
    sep = text[0]
    accepted = set(SEPARATORS) | {sep}
    pos = 1

    def field():
        nonlocal pos
        start = pos
        while pos < len(text) and text[pos] not in accepted:
            pos += 1
        if pos >= len(text):
            raise HeaderError('field without separator')
        value = text[start:pos]
        return value

    mask_text = field()
    if not mask_text.isdigit() or len(mask_text) > 6 or int(mask_text) > 32767:
        raise HeaderError(f'bad mask {mask_text!r}')
    header = {'mask': int(mask_text)}
    for bit, key, kind in HEADER_FIELDS:
        if not header['mask'] & bit:
            continue
        pos += 1  # the separator before the field
        value = field()
        # Text fields may be empty (a device without a sender identification signs with an
        # empty ABS); numbers and characters may not.
        if not value and kind != 't':
            raise HeaderError(f'empty field {key}')
        raw = value.decode('latin-1')
        if kind == 'n':
            if not raw.isdigit():
                raise HeaderError(f'field {key} not a number: {raw!r}')
            header[key] = int(raw)
        else:
            header[key] = raw
    # The separator between header and data: US followed by data, or FS alone.
    data = text[pos + 1:] if text[pos] != FS else b''
    header['empty'] = text[pos] == FS
    return header, data


def parse_elements(data):
    """The data text as [address, value] pairs (value absent for a bare address) and its end."""
    end = ''
    if data.endswith(bytes([FS])):
        end = 'FS'
        data = data[:-1]
    elements = []
    if data:
        for part in data.split(bytes([GS])):
            if bytes([US]) in part:
                address, value = part.split(bytes([US]), 1)
                elements.append([address.decode('latin-1'), value.decode('latin-1')])
            else:
                elements.append([part.decode('latin-1')])
    return elements, end


def header_text(fields):
    """US, the mask and every field of the mask in bit order, each after US."""
    out = bytearray([US]) + str(fields['mask']).encode()
    for bit, key, kind in HEADER_FIELDS:
        if fields['mask'] & bit:
            value = fields.get(key)
            if value is None:
                value = {'pas': 'PAS', 'kind': 'X', 'abs': 'ABS', 'emf': 'EMF',
                         'ptb': 'PTB'}.get(key, '0')
            out += bytes([US]) + str(value).encode('latin-1')
    return bytes(out)


def data_text(wanted):
    if 'data' in wanted:
        return wanted['data'].encode('latin-1')
    elements = wanted.get('elements', [])
    parts = []
    for element in elements:
        if len(element) > 1:
            parts.append(element[0].encode('latin-1') + bytes([US]) +
                         str(element[1]).encode('latin-1'))
        else:
            parts.append(element[0].encode('latin-1'))
    if not parts:
        return b''
    return bytes([GS]).join(parts) + bytes([FS])


