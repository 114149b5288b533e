"""What the analyser finds in a gas: its peak tables and its chromatogram file.

Components are indexed as the controller indexes them: 0 nitrogen, 1 methane, 2 carbon dioxide,
3 ethane, 4 propane, 5 iso-butane, 6 n-butane, 7 neo-pentane, 8 iso-pentane, 9 n-pentane, 10 C6+,
11..14 n-hexane .. n-nonane, 15 oxygen, 16 helium, 17 hydrogen, 18 argon, 19 reserve.
The column layout is the natural-gas one: channel 1 (the 5CB column) carries propane .. n-pentane
and C6+, channel 2 nitrogen, methane, carbon dioxide and ethane, channel 3 is unused. Areas are
the mol% divided by the controller's default linear coefficient B of the component, so that the
controller's default calibration gives back the composition.
"""
import array
import math
import struct
import sys


def composition(**parts):
    order = ('n2', 'ch4', 'co2', 'c2', 'c3', 'ic4', 'nc4', 'neoc5', 'ic5', 'nc5', 'c6p', 'nc6',
             'nc7', 'nc8', 'nc9', 'o2', 'he', 'h2', 'ar', 'reserve')
    unknown = set(parts) - set(order)
    if unknown:
        raise ValueError(f'unknown components {sorted(unknown)}')
    return tuple(float(parts.get(name, 0.0)) for name in order)


# One composition per gas the valves can select (mol%).
GASES = {
    # The operator's test gas 1.
    'stream1': composition(n2=1.75, ch4=92.47, co2=0.68, c2=3.5, c3=0.98, ic4=0.34, nc4=0.22,
                           ic5=0.06),
    # The operator's test gas 2, the rich one.
    'stream2': composition(n2=0.32, ch4=83.02, co2=2.02, c2=7.45, c3=4.39, ic4=0.83, nc4=1.08,
                           ic5=0.31, nc5=0.25, nc6=0.3, he=0.03),
    # The operator's test gas 3, high in nitrogen.
    'stream3': composition(n2=15.974, ch4=72.5315, co2=6.3913, c2=3.4336, c3=1.0063, ic4=0.2055,
                           nc4=0.2329, ic5=0.0887, nc5=0.0489, nc6=0.0873),
    # A lean gas.
    'stream4': composition(n2=0.8, ch4=96.5, co2=0.5, c2=1.8, c3=0.3, ic4=0.04, nc4=0.04,
                           ic5=0.01, nc5=0.01),
    'ref': composition(n2=2.0, ch4=90.0, co2=1.0, c2=5.0, c3=1.5, ic4=0.2, nc4=0.2, neoc5=0.02,
                       ic5=0.04, nc5=0.04),
    # The calibration gas whose certified properties are the controller's defaults.
    'cal': composition(n2=3.9953, ch4=88.9028, co2=1.4972, c2=4.0047, c3=1.0, ic4=0.2, nc4=0.2,
                       neoc5=0.05, ic5=0.05, nc5=0.05, c6p=0.05),
}

# The controller's default linear coefficients B (area -> mol%); 0 for the components it does
# not calibrate.
B_DEFAULTS = (0.0001145, 0.0001345, 9.59e-05, 6.99e-05, 4.37e-05, 3.81e-05, 3.62e-05, 3.82e-05,
              3.21e-05, 3.21e-05, 2.79e-05) + (0.0,) * 9

# Per channel: (component, name, retention time in minutes) of its name-table slots 1.., in
# retention order.
CHANNEL_SLOTS = (
    ((4, 'Propane', 0.45), (5, 'i-Butane', 0.62), (6, 'n-Butane', 0.72),
     (7, 'neo-Pentane', 0.85), (8, 'i-Pentane', 1.05), (9, 'n-Pentane', 1.20), (10, 'C6+', 1.55)),
    ((0, 'Nitrogen', 0.35), (1, 'Methane', 0.42), (2, 'Carbon dioxide', 0.60),
     (3, 'Ethane', 0.85)),
    (),
)
C6_CHANNEL = 0
N_PENTANE = 9
C6_PLUS = 10
HEAVIER = range(11, 15)  # n-hexane .. n-nonane: counted as C6+

SIGMA_SECONDS = 1.2  # peak width (standard deviation)
EDGE_SIGMAS = 3.0  # start and end lie this many widths from the top
# Small unnamed peaks before the n-pentane end: (retention in minutes, area); they must not count.
EARLY_UNNAMED = ((0.55, 40.0), (0.95, 25.0))
# The share of C6+ in the named C6+ peak and in the unnamed peaks after n-pentane.
C6_SPLIT = ((1.55, 0.6, True), (1.75, 0.25, False), (2.0, 0.15, False))

SAMPLES_PER_SECOND = 100
CHROMATOGRAM_SECONDS = 150
BASELINE = 5000
COUNTS_PER_AREA = 50.0
FILE_ID = 0x7FFF0008


class Peak:
    def __init__(self, rt_min, area, named, name='', slot=0):
        self.rt_min = rt_min
        self.area = area
        self.named = named
        self.name = name
        self.slot = slot  # name-table slot (1..) of a named peak

    @property
    def start(self):
        return self.rt_min * 60 - EDGE_SIGMAS * SIGMA_SECONDS

    @property
    def end(self):
        return self.rt_min * 60 + EDGE_SIGMAS * SIGMA_SECONDS


class Channel:
    """One channel's result: its peaks in retention order and its name-table slots."""

    def __init__(self, peaks, slots):
        self.peaks = sorted(peaks, key=lambda p: p.rt_min)
        self.slots = slots  # [(start s, end s, name)], start 0.0 for a gap

    @property
    def named_count(self):
        return sum(1 for p in self.peaks if p.named)


def area_of(x, component):
    b = B_DEFAULTS[component]
    return x / b if b > 0 and x > 0 else 0.0


def analyse(gas, extra_peaks=0):
    """The three channels' results for a composition (20 mol% values)."""
    c6_total = gas[C6_PLUS] + sum(gas[k] for k in HEAVIER)
    channels = []
    for number, slots in enumerate(CHANNEL_SLOTS):
        peaks, table = [], []
        for slot, (component, name, rt) in enumerate(slots, 1):
            x = c6_total * C6_SPLIT[0][1] if component == C6_PLUS else gas[component]
            if x <= 0:
                table.append((0.0, 0.0, ''))  # a gap: nothing found where the name stands
                continue
            peak = Peak(rt, area_of(x, component), True, name, slot)
            peaks.append(peak)
            table.append((peak.start, peak.end, name))
        if number == C6_CHANNEL:
            peaks += [Peak(rt, area, False) for rt, area in EARLY_UNNAMED]
            if c6_total > 0:
                peaks += [Peak(rt, area_of(c6_total * share, C6_PLUS), False)
                          for rt, share, named in C6_SPLIT if not named]
            peaks += [Peak(2.2 + 0.05 * i, 5.0, False) for i in range(extra_peaks)]
        channels.append(Channel(peaks, table))
    return channels


def chromatogram(channels, run_number=0, label=''):
    """The chromatogram file: header, two parameter blocks, then each channel's samples."""
    count = CHROMATOGRAM_SECONDS * SAMPLES_PER_SECOND
    counts = [count if slots else 0 for slots in CHANNEL_SLOTS]
    body = b''
    for channel, n in zip(channels, counts):
        samples = array.array('i', (BASELINE + (i * 7) % 13 for i in range(n)))
        for peak in channel.peaks:
            height = peak.area * COUNTS_PER_AREA / (SIGMA_SECONDS * math.sqrt(2 * math.pi))
            top = peak.rt_min * 60 * SAMPLES_PER_SECOND
            reach = int(5 * SIGMA_SECONDS * SAMPLES_PER_SECOND)
            for i in range(max(0, int(top) - reach), min(n, int(top) + reach + 1)):
                t = (i - top) / SAMPLES_PER_SECOND / SIGMA_SECONDS
                samples[i] = min(0x7FFFFFFF, samples[i] + int(height * math.exp(-0.5 * t * t)))
        if sys.byteorder == 'big':
            samples.byteswap()
        body += samples.tobytes()
    header = struct.pack('<II', FILE_ID, run_number & 0xFFFFFFFF)
    block1 = label.encode('ascii', 'replace')[:264].ljust(264, b'\0')
    block2 = struct.pack('<3i', *counts).ljust(160, b'\0')
    return header + block1 + block2 + body
