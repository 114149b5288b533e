#!/usr/bin/python3
"""Writes the byte images that the layout tests compare the program's writers and readers with.

Every field is placed with struct.pack_into at the offset the file format gives it, without any of
the program's code; every field holds a value that no other field holds, so that two fields
swapped in both the writer and the reader still show. The tests build the same values on their
side. Run it in this folder after a deliberate change of a format:

    /usr/bin/python3 make_layouts.py
"""
import struct


def image(size, fields):
    """fields: (offset, struct format, value) triples; the image must be covered exactly once."""
    data = bytearray(size)
    covered = [0] * size
    for offset, fmt, value in fields:
        struct.pack_into(fmt, data, offset, value)
        for i in range(offset, offset + struct.calcsize(fmt)):
            covered[i] += 1
    assert covered == [1] * size, 'fields leave gaps or overlap'
    return bytes(data)


def array(offset, fmt, values):
    step = struct.calcsize(fmt)
    return [(offset + i * step, fmt, v) for i, v in enumerate(values)]


def utf16(offset, units, text):
    """A text of UTF-16LE units, ended by a 0 unit and padded with 0 units to its field."""
    raw = text.encode('utf-16-le')
    assert len(raw) // 2 < units
    raw += b'\0' * (units * 2 - len(raw))
    return [(offset + i, '<B', b) for i, b in enumerate(raw)]


MAIN_VALUES = 9  # Ho, Wo, Rhon, DV, Hu, Wu, Zn, Mz, UnNormSum

# Ring-archive header: empty, maxentries, oldest, newest, entrysize (a wrapped hour archive).
ARCHIVE_HEADER = image(20, [
    (0, '<I', 0), (4, '<I', 8760), (8, '<I', 5), (12, '<I', 4), (16, '<I', 336),
])

# One analysis.
ARCHIVE_RECORD = image(336, [
    (0, '<q', 0x1122334455667788),
    (8, '<I', 0x0A0B0C0D),
    (12, '<I', 0x1A1B1C1D),
    (16, '<I', 7),
    *array(20, '<f', [1.5 + k for k in range(MAIN_VALUES)]),
    *array(56, '<f', [100.25 + i for i in range(20)]),    # Conc
    *array(136, '<f', [200.75 + i for i in range(20)]),   # User
    *array(216, '<H', [0x0300 + i for i in range(20)]),   # UserReg
    *array(256, '<I', [0x40000 + i for i in range(20)]),  # UserCount
])

# One calibration run.
CAL_RECORD = image(692, [
    (0, '<q', 0x2122232425262728),
    *array(8, '<f', [11.5 + k for k in range(MAIN_VALUES)]),
    *array(44, '<f', [100.25 + i for i in range(20)]),      # Conc
    *array(124, '<f', [1000.5 + i for i in range(20)]),     # Area
    *array(204, '<f', [20.125 + i for i in range(20)]),     # RT
    *array(284, '<f', [30.375 + i for i in range(20)]),     # RTZ
    *array(364, '<f', [0.5 + i / 16 for i in range(20)]),   # RF
    *array(444, '<f', [2.0 + i / 16 for i in range(20)]),   # RFZ
    *array(524, '<f', [40.25 + i for i in range(20)]),      # StartTime
    *array(604, '<f', [60.75 + i for i in range(20)]),      # EndTime
    (684, '<i', -123456789),                                # CalSumArea
    (688, '<f', -2.25),                                     # CalSumDeviation
])

# Event log: empty, maxentries, oldest, newest, entrysize (wrapped after 1006 entries).
EVENT_LOG_HEADER = image(10, [
    (0, '<H', 0), (2, '<H', 1000), (4, '<H', 6), (6, '<H', 5), (8, '<H', 92),
])
EVENT_LOG_TEXT = 'Pinned: \u00e4\u00f6\u00fc \u20ac \U0001d11e end'
EVENT_LOG_ENTRY = image(92, [(0, '<q', 1700000123), *utf16(8, 42, EVENT_LOG_TEXT)])

# Parameter log: maxentries, anzentries, entrysize.
PARAM_LOG_HEADER = image(6, [(0, '<H', 1000), (2, '<H', 3), (4, '<H', 94)])
PARAM_LOG_ENTRY = image(94, [
    (0, '<q', 1700000456),
    (8, '<H', 0x4321),
    *utf16(10, 21, 'alt: 12,5 \u00b0C'),
    *utf16(52, 21, 'neu: 13.75 \u03a9'),
])

if __name__ == '__main__':
    for name, data in [
        ('archive-header', ARCHIVE_HEADER),
        ('archive-record', ARCHIVE_RECORD),
        ('cal-record', CAL_RECORD),
        ('evtlog-header', EVENT_LOG_HEADER),
        ('evtlog-entry', EVENT_LOG_ENTRY),
        ('parlog-header', PARAM_LOG_HEADER),
        ('parlog-entry', PARAM_LOG_ENTRY),
    ]:
        with open(name + '.bin', 'wb') as f:
            f.write(data)
