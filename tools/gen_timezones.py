#!/usr/bin/python3
"""Writes data/TimeZones.tsv: the 93 zones of the TimeZone choice list with their 44-byte TZI
record (Bias, StandardBias, DaylightBias in minutes, then StandardDate and DaylightDate as 16-byte
SYSTEMTIME records, little-endian), and their "Std" and "Dlt" names; and beside it
data/TimeZoneReference.tsv: the UTC offset of each row's reference zone from CHECK_FIRST_YEAR to
CHECK_LAST_YEAR as the same tzdata release has it (its offset at the start, then every change to
the second), which the zone test compares the table's rules with, whatever tzdata the host has.

Run once by a developer after a tzdata update (Debian's tzdata through Python's zoneinfo); the
output is checked in and the build embeds the table. The rules are those in force in the years
FIRST_YEAR..LAST_YEAR; a zone whose changes cannot be written as "n-th weekday of a month" rules
(a calendar other than the Gregorian one, or no two changes a year) gets the offset that holds
most of that time (the one outside its irregular periods) and no daylight time.

    /usr/bin/python3 tools/gen_timezones.py [--zoneinfo DIR] [output]

--zoneinfo takes the compiled zones from DIR instead of /usr/share/zoneinfo: the zoneinfo folder
of a tzdata package unpacked anywhere (dpkg-deb -x), so that a release can be used without
installing it. The reference is written beside output as TimeZoneReference.tsv.
"""
import argparse
import calendar
import datetime
import pathlib
import struct
import sys
import zoneinfo

FIRST_YEAR = 2025
LAST_YEAR = 2034

# The years the reference of the zone test covers.
CHECK_FIRST_YEAR = 2025
CHECK_LAST_YEAR = 2030

REFERENCE_NAME = 'TimeZoneReference.tsv'

# The zones in the order of the TimeZone choice list: the registry key names sorted without
# regard to letter case, each with the tz database zone that stands for it.
ZONES = {
    'Afghanistan Standard Time': 'Asia/Kabul',
    'Alaskan Standard Time': 'America/Anchorage',
    'Arab Standard Time': 'Asia/Riyadh',
    'Arabian Standard Time': 'Asia/Dubai',
    'Arabic Standard Time': 'Asia/Baghdad',
    'Argentina Standard Time': 'America/Argentina/Buenos_Aires',
    'Armenian Standard Time': 'Asia/Yerevan',
    'Atlantic Standard Time': 'America/Halifax',
    'AUS Central Standard Time': 'Australia/Darwin',
    'AUS Eastern Standard Time': 'Australia/Sydney',
    'Azerbaijan Standard Time': 'Asia/Baku',
    'Azores Standard Time': 'Atlantic/Azores',
    'Canada Central Standard Time': 'America/Regina',
    'Cape Verde Standard Time': 'Atlantic/Cape_Verde',
    'Caucasus Standard Time': 'Asia/Yerevan',
    'Cen. Australia Standard Time': 'Australia/Adelaide',
    'Central America Standard Time': 'America/Guatemala',
    'Central Asia Standard Time': 'Asia/Bishkek',
    'Central Brazilian Standard Time': 'America/Cuiaba',
    'Central Europe Standard Time': 'Europe/Budapest',
    'Central European Standard Time': 'Europe/Warsaw',
    'Central Pacific Standard Time': 'Pacific/Guadalcanal',
    'Central Standard Time': 'America/Chicago',
    'Central Standard Time (Mexico)': 'America/Mexico_City',
    'China Standard Time': 'Asia/Shanghai',
    'Dateline Standard Time': 'Etc/GMT+12',
    'E. Africa Standard Time': 'Africa/Nairobi',
    'E. Australia Standard Time': 'Australia/Brisbane',
    'E. Europe Standard Time': 'Europe/Chisinau',
    'E. South America Standard Time': 'America/Sao_Paulo',
    'Eastern Standard Time': 'America/New_York',
    'Egypt Standard Time': 'Africa/Cairo',
    'Ekaterinburg Standard Time': 'Asia/Yekaterinburg',
    'Fiji Standard Time': 'Pacific/Fiji',
    'FLE Standard Time': 'Europe/Kyiv',
    'Georgian Standard Time': 'Asia/Tbilisi',
    'GMT Standard Time': 'Europe/London',
    'Greenland Standard Time': 'America/Nuuk',
    'Greenwich Standard Time': 'Atlantic/Reykjavik',
    'GTB Standard Time': 'Europe/Bucharest',
    'Hawaiian Standard Time': 'Pacific/Honolulu',
    'India Standard Time': 'Asia/Kolkata',
    'Iran Standard Time': 'Asia/Tehran',
    'Israel Standard Time': 'Asia/Jerusalem',
    'Jordan Standard Time': 'Asia/Amman',
    'Kamchatka Standard Time': 'Asia/Kamchatka',
    'Korea Standard Time': 'Asia/Seoul',
    'Mauritius Standard Time': 'Indian/Mauritius',
    'Mexico Standard Time': 'America/Mexico_City',
    'Mexico Standard Time 2': 'America/Mazatlan',
    'Mid-Atlantic Standard Time': 'Atlantic/South_Georgia',
    'Middle East Standard Time': 'Asia/Beirut',
    'Montevideo Standard Time': 'America/Montevideo',
    'Morocco Standard Time': 'Africa/Casablanca',
    'Mountain Standard Time': 'America/Denver',
    'Mountain Standard Time (Mexico)': 'America/Mazatlan',
    'Myanmar Standard Time': 'Asia/Yangon',
    'N. Central Asia Standard Time': 'Asia/Novosibirsk',
    'Namibia Standard Time': 'Africa/Windhoek',
    'Nepal Standard Time': 'Asia/Kathmandu',
    'New Zealand Standard Time': 'Pacific/Auckland',
    'Newfoundland Standard Time': 'America/St_Johns',
    'North Asia East Standard Time': 'Asia/Irkutsk',
    'North Asia Standard Time': 'Asia/Krasnoyarsk',
    'Pacific SA Standard Time': 'America/Santiago',
    'Pacific Standard Time': 'America/Los_Angeles',
    'Pacific Standard Time (Mexico)': 'America/Tijuana',
    'Pakistan Standard Time': 'Asia/Karachi',
    'Paraguay Standard Time': 'America/Asuncion',
    'Romance Standard Time': 'Europe/Paris',
    'Russian Standard Time': 'Europe/Moscow',
    'SA Eastern Standard Time': 'America/Cayenne',
    'SA Pacific Standard Time': 'America/Bogota',
    'SA Western Standard Time': 'America/La_Paz',
    'Samoa Standard Time': 'Pacific/Apia',
    'SE Asia Standard Time': 'Asia/Bangkok',
    'Singapore Standard Time': 'Asia/Singapore',
    'South Africa Standard Time': 'Africa/Johannesburg',
    'Sri Lanka Standard Time': 'Asia/Colombo',
    'Taipei Standard Time': 'Asia/Taipei',
    'Tasmania Standard Time': 'Australia/Hobart',
    'Tokyo Standard Time': 'Asia/Tokyo',
    'Tonga Standard Time': 'Pacific/Tongatapu',
    'US Eastern Standard Time': 'America/Indiana/Indianapolis',
    'US Mountain Standard Time': 'America/Phoenix',
    'Venezuela Standard Time': 'America/Caracas',
    'Vladivostok Standard Time': 'Asia/Vladivostok',
    'W. Australia Standard Time': 'Australia/Perth',
    'W. Central Africa Standard Time': 'Africa/Lagos',
    'W. Europe Standard Time': 'Europe/Berlin',
    'West Asia Standard Time': 'Asia/Tashkent',
    'West Pacific Standard Time': 'Pacific/Port_Moresby',
    'Yakutsk Standard Time': 'Asia/Yakutsk',
}

FIXED_POINTS = {0: 'Afghanistan Standard Time', 89: 'W. Europe Standard Time',
                92: 'Yakutsk Standard Time'}


def offset_at(tz, t):
    """UTC offset in seconds of the zone at UTC second t."""
    return int(datetime.datetime.fromtimestamp(t, tz).utcoffset().total_seconds())


def utc_seconds(year, month=1, day=1):
    return calendar.timegm((year, month, day, 0, 0, 0))


def transitions(offset, year):
    """(utc second, offset before, offset after) of each change in the year; offset gives the
    UTC offset in seconds at a UTC second."""
    found = []
    t = utc_seconds(year)
    end = utc_seconds(year + 1)
    before = offset(t)
    step = 3600
    while t < end:
        after = offset(t + step)
        if after != before:
            lo, hi = t, t + step  # offset at lo is before, at hi after
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if offset(mid) == before:
                    lo = mid
                else:
                    hi = mid
            found.append((hi, before, after))
            before = after
        t += step
    return found


# A rule is (month, day of week 0 = Sunday, week 1..5 with 5 = last, hour, minute, second, ms).

def rule_date(rule, year):
    """The day of the month a rule names in a year."""
    month, dow, week = rule[0], rule[1], rule[2]
    first_dow = (calendar.weekday(year, month, 1) + 1) % 7  # 0 = Sunday
    day = 1 + (dow - first_dow) % 7 + (week - 1) * 7
    while day > calendar.monthrange(year, month)[1]:
        day -= 7
    return day


def rule_wall_seconds(rule, year):
    """Wall-clock seconds (counted as if UTC) of the change in a year; milliseconds round up."""
    month, _, _, hour, minute, second, ms = rule
    return (utc_seconds(year, month, rule_date(rule, year)) + hour * 3600 + minute * 60 + second +
            (1 if ms else 0))


def candidate_rules(wall):
    """Rules that name the wall-clock time wall (a datetime) of one year's change."""
    mdays = calendar.monthrange(wall.year, wall.month)[1]
    dow = (wall.weekday() + 1) % 7
    week = 5 if wall.day + 7 > mdays else (wall.day - 1) // 7 + 1
    rules = {(wall.month, dow, week, wall.hour, wall.minute, wall.second, 0)}
    if week == 4:
        rules.add((wall.month, dow, 4, wall.hour, wall.minute, wall.second, 0))
    if wall.day + 7 > mdays:
        rules.add((wall.month, dow, (wall.day - 1) // 7 + 1, wall.hour, wall.minute, wall.second,
                   0))
    if (wall.hour, wall.minute, wall.second) == (0, 0, 0):
        prev = wall - datetime.timedelta(days=1)
        pdays = calendar.monthrange(prev.year, prev.month)[1]
        pdow = (prev.weekday() + 1) % 7
        pweek = 5 if prev.day + 7 > pdays else (prev.day - 1) // 7 + 1
        rules.add((prev.month, pdow, pweek, 23, 59, 59, 999))
    return rules


def usual_offset(offset, per_year):
    """The offset in force the longest over the years: the one a zone has outside its irregular
    periods."""
    seconds = {}
    t = utc_seconds(FIRST_YEAR)
    current = offset(t)
    for year in sorted(per_year):
        for change, _, after in per_year[year]:
            seconds[current] = seconds.get(current, 0) + change - t
            t, current = change, after
    seconds[current] = seconds.get(current, 0) + utc_seconds(LAST_YEAR + 1) - t
    return max(sorted(seconds), key=seconds.get)


def yearly_rules(iana, per_year, offsets):
    """(bias, standard bias, daylight bias, standard rule, daylight rule) of a zone that changes
    twice a year between two offsets, or None when no pair of yearly rules gives nine in ten of
    its changes (changes that follow another calendar, such as Morocco's around Ramadan)."""
    std, dst = min(offsets), max(offsets)
    up_rules, down_rules = set(), set()
    for v in per_year.values():
        for t, before, after in v:
            wall = datetime.datetime.fromtimestamp(t + before, datetime.timezone.utc)
            (up_rules if after > before else down_rules).update(candidate_rules(wall))
    bias = -std // 60
    daylight_bias = -(dst - std) // 60

    def score(up, down):
        hits = 0
        for y, v in per_year.items():
            for t, before, after in v:
                rule = up if after > before else down
                if rule_wall_seconds(rule, y) - before == t:
                    hits += 1
        return hits

    best = max(((score(u, d), u, d) for u in up_rules for d in down_rules),
               key=lambda x: (x[0], -x[1][2], -x[2][2]))
    hits, up, down = best
    total = sum(len(v) for v in per_year.values())
    if total - hits > total // 10:
        print(f'note: {iana}: yearly rules give only {hits} of {total} changes; fixed offset',
              file=sys.stderr)
        return None
    if hits != total:
        print(f'note: {iana}: the rules give {hits} of {total} changes', file=sys.stderr)
    return bias, 0, daylight_bias, down, up


def derive(iana, offset):
    """(bias, standard bias, daylight bias, standard rule, daylight rule) in minutes and rules of
    the zone iana, whose UTC offset in seconds at a UTC second offset gives."""
    per_year = {y: transitions(offset, y) for y in range(FIRST_YEAR, LAST_YEAR + 1)}
    offsets = {o for v in per_year.values() for _, a, b in v for o in (a, b)}
    if all(len(v) == 2 for v in per_year.values()) and len(offsets) == 2:
        rules = yearly_rules(iana, per_year, offsets)
        if rules:
            return rules
    return -usual_offset(offset, per_year) // 60, 0, 0, None, None


def systemtime(rule):
    if rule is None:
        return struct.pack('<8H', *([0] * 8))
    month, dow, week, hour, minute, second, ms = rule
    return struct.pack('<8H', 0, month, dow, week, hour, minute, second, ms)


def daylight_name(name):
    return name.replace('Standard Time', 'Daylight Time') if 'Standard Time' in name else name


def tzdata_version(zoneinfo_dir):
    try:
        with open(pathlib.Path(zoneinfo_dir) / 'tzdata.zi', encoding='ascii') as f:
            return f.readline().split()[-1]
    except OSError:
        return 'unknown'


def reference_rows(index, offset):
    """The reference lines of one zone: "index second offset" for CHECK_FIRST_YEAR's first second
    and for each change up to the end of CHECK_LAST_YEAR, offset giving the UTC offset in seconds
    at a UTC second."""
    start = utc_seconds(CHECK_FIRST_YEAR)
    rows = [f'{index}\t{start}\t{offset(start)}']
    for year in range(CHECK_FIRST_YEAR, CHECK_LAST_YEAR + 1):
        rows += [f'{index}\t{t}\t{after}' for t, _, after in transitions(offset, year)]
    return rows


def main():
    parser = argparse.ArgumentParser(description='Writes the zone table and its reference.')
    parser.add_argument('--zoneinfo', default='/usr/share/zoneinfo',
                        help='the compiled zones of the tzdata release to write from')
    parser.add_argument('output', nargs='?', type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent / 'data' /
                        'TimeZones.tsv')
    args = parser.parse_args()
    if not (pathlib.Path(args.zoneinfo) / 'tzdata.zi').is_file():
        sys.exit(f'gen_timezones: {args.zoneinfo} holds no tzdata.zi: not a zoneinfo folder')
    zoneinfo.reset_tzpath([str(pathlib.Path(args.zoneinfo).resolve())])
    version = tzdata_version(args.zoneinfo)
    names = sorted(ZONES, key=str.casefold)
    assert len(names) == 93, len(names)
    for index, name in FIXED_POINTS.items():
        assert names[index] == name, (index, names[index])
    lines = [f'# The TimeZone choice list. Written by tools/gen_timezones.py from tzdata '
             f'{version}; do not edit.',
             '# Index\tName\tStd\tDlt\tTZI (44 bytes, hex)\tReference zone']
    reference = [f'# The UTC offset of each zone of TimeZones.tsv from {CHECK_FIRST_YEAR} to '
                 f'{CHECK_LAST_YEAR}. Written by tools/gen_timezones.py from tzdata {version}; '
                 f'do not edit.',
                 '# Index\tUTC second from which it holds\tOffset (seconds)']
    for index, name in enumerate(names):
        tz = zoneinfo.ZoneInfo(ZONES[name])
        offset = lambda t, tz=tz: offset_at(tz, t)  # noqa: E731
        bias, std_bias, dst_bias, std_rule, dst_rule = derive(ZONES[name], offset)
        tzi = struct.pack('<3i', bias, std_bias, dst_bias) + systemtime(std_rule) + systemtime(
            dst_rule)
        assert len(tzi) == 44
        lines.append(f'{index}\t{name}\t{name}\t{daylight_name(name)}\t{tzi.hex()}\t'
                     f'{ZONES[name]}')
        reference += reference_rows(index, offset)
    args.output.parent.mkdir(parents=True, exist_ok=True)
    args.output.write_text('\n'.join(lines) + '\n', encoding='utf-8')
    (args.output.parent / REFERENCE_NAME).write_text('\n'.join(reference) + '\n',
                                                     encoding='utf-8')


if __name__ == '__main__':
    main()
