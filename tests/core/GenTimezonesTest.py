#!/usr/bin/env python3
"""The zone-table generator writes yearly rules only for a zone whose changes they give, and a
fixed offset (the one outside its irregular periods) for any other; zones made up here, so the
result does not hang on the installed tzdata."""
import calendar
import datetime
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / 'tools'))
sys.dont_write_bytecode = True
import gen_timezones as gen  # noqa: E402

DAY = 86400


def last_sunday(year, month):
    day = calendar.monthrange(year, month)[1]
    while calendar.weekday(year, month, day) != calendar.SUNDAY:
        day -= 1
    return gen.utc_seconds(year, month, day)


def moldova(t):
    """UTC+2, summer time from 02:00 of the last Sunday of March to 03:00 of the last Sunday of
    October (local time), both 00:00 UTC."""
    year = datetime.datetime.fromtimestamp(t, datetime.timezone.utc).year
    return 10800 if last_sunday(year, 3) <= t < last_sunday(year, 10) else 7200


def lunar(t):
    """UTC+1 but for 35 days a year that start 11 days earlier each year: two changes a year,
    which no yearly rule gives."""
    year = datetime.datetime.fromtimestamp(t, datetime.timezone.utc).year
    start = gen.utc_seconds(2025, 10, 20) + (year - 2025) * 354 * DAY + 2 * 3600
    return 0 if start <= t < start + 35 * DAY else 3600


def moved(t):
    """UTC+3 until the middle of 2027, then UTC+2 for good."""
    return 10800 if t < gen.utc_seconds(2027, 7, 1) else 7200


class DeriveTest(unittest.TestCase):
    def setUp(self):
        self.years = gen.FIRST_YEAR, gen.LAST_YEAR
        gen.FIRST_YEAR, gen.LAST_YEAR = 2025, 2034

    def tearDown(self):
        gen.FIRST_YEAR, gen.LAST_YEAR = self.years

    def test_zones(self):
        cases = [
            ('yearly rules in local time', moldova,
             (-120, 0, -60, (10, 0, 5, 3, 0, 0, 0), (3, 0, 5, 2, 0, 0, 0))),
            ('lunar periods keep the usual offset', lunar, (-60, 0, 0, None, None)),
            ('a lasting change keeps the longer offset', moved, (-120, 0, 0, None, None)),
        ]
        for name, offset, expected in cases:
            with self.subTest(name):
                self.assertEqual(gen.derive(name, offset), expected)


class ReferenceTest(unittest.TestCase):
    def test_rows(self):
        """The offset at the start, then each change to its second, as "index second offset"."""
        start = gen.utc_seconds(gen.CHECK_FIRST_YEAR)
        expected = [f'7\t{start}\t7200']
        for year in range(gen.CHECK_FIRST_YEAR, gen.CHECK_LAST_YEAR + 1):
            expected += [f'7\t{last_sunday(year, 3)}\t10800',
                         f'7\t{last_sunday(year, 10)}\t7200']
        self.assertEqual(gen.reference_rows(7, moldova), expected)
        self.assertEqual(gen.reference_rows(3, moved),
                         [f'3\t{start}\t10800', f'3\t{gen.utc_seconds(2027, 7, 1)}\t7200'])


if __name__ == '__main__':
    unittest.main()
