"""The analyser behind its registers: states, runs, clock, method values and the chromatogram file.

States (InstrumentState): 0 INITIALIZING, 1 FLUSHING, 2 RUNNING, 4 READY. After power-up and
ResetGC it initialises for a second, flushes for two (a chromatogram lies on the FTP server from
the start of flushing) and is then READY with DataAvailable 0. StartGC in READY injects at once:
RUNNING, the injection time set, DataAvailable 0; CurrentRunningTime stays 0 for the first two
seconds, then counts the seconds since injection. After the run time the chromatogram file is
written (under a temporary name, then renamed), the peak registers are filled, NoOfRuns grows by
one and DataAvailable becomes 1 with the state READY. StopGC aborts a run and leaves READY with
DataAvailable 0. Commands are taken on any write to their register, whatever the value.
"""
import datetime
import os
import threading
import time

import gas as gasmod

INITIALIZING, FLUSHING, RUNNING, READY = 0, 1, 2, 4
STATE_NAMES = {'INITIALIZING': INITIALIZING, 'FLUSHING': FLUSHING, 'RUNNING': RUNNING,
               'READY': READY}
INIT_SECONDS = 1.0
FLUSH_SECONDS = 2.0
ZERO_RUNNING_SECONDS = 2.0
CLOCK_BLOCK = 1050  # six Int32 values, high word first: year, month, day, hour, minute, second
CLOCK_WORDS = 12
CHROM_NAME = 'CHROM.DAT'

# Valve outputs of the I/O board (digital output bits) and the gas each one feeds.
VALVE_GASES = ((0x10, 'cal'), (0x20, 'ref'), (0x01, 'stream1'), (0x02, 'stream2'),
               (0x04, 'stream3'), (0x08, 'stream4'))


class Refused(Exception):
    """A command the analyser refuses: its write gets an exception reply with code."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


SERVER_BUSY = 6


class Analyser:
    def __init__(self, image, regmap, ftp_root, run_seconds=8.0, serial=4711, firmware=2.349,
                 log=None):
        self.image = image
        self.map = regmap
        self.ftp_root = ftp_root
        self.run_seconds = run_seconds
        self.log = log or (lambda text: None)
        self.lock = threading.RLock()
        self.clock_offset = 0.0  # analyser clock = system time + offset
        self.state = INITIALIZING
        self.since = time.monotonic()
        self.held = False  # a state forced from outside, kept until released
        self.run_started = None
        self.run_gas = 'stream1'
        self.runs = 0
        self.valves = None  # the last valve outputs heard on the bus
        self.pinned = None
        self.start_mode = 'ok'  # 'ignore': StartGC is never taken; 'refuse': refused unless READY
        self.extra_peaks = 0
        self.serial = serial
        self.put('SerialNumber', serial)
        self.put('MPUFirmware', firmware)
        self.put('CabinetTemperatur', 42)
        self.put('AmbientPressure', 101.3)
        for c, (temp, pressure, injector) in enumerate(((80, 200000, 110), (70, 150000, 110),
                                                        (60, 100000, 110)), 1):
            self.put(f'SetColumn{c}Temp', temp)
            self.put(f'SetColumn{c}Pressure', pressure)
            self.put(f'SetInjector{c}Temp', injector)
            self.put(f'SetTCDPowerColumn{c}', 1)
            for kind in ('Temp', 'InjTemp', 'Pressure'):
                self.put(f'Ch{c}{kind}State', 1)  # 1: set value reached
        self.set_state(INITIALIZING)
        self.tick()

    # Register access by name; a name the map lacks is skipped.
    def put(self, name, value):
        reg = self.map.find(name)
        if reg is None:
            return False
        self.image.set(reg.address, reg.encode(value))
        return True

    def value(self, name):
        reg = self.map.find(name)
        if reg is None:
            raise ValueError(f'no register {name}')
        return reg.decode(self.image.get(reg.address, reg.count))

    def now(self):
        return datetime.datetime.fromtimestamp(time.time() + self.clock_offset,
                                               datetime.timezone.utc).replace(tzinfo=None)

    def set_clock(self, when):
        with self.lock:
            target = when.replace(tzinfo=datetime.timezone.utc).timestamp()
            self.clock_offset = target - time.time()
            self.log(f'clock {when:%Y-%m-%d %H:%M:%S}')
            self.tick()

    def set_state(self, state):
        self.state = state
        self.since = time.monotonic()
        self.put('InstrumentState', state)

    def gas(self):
        """The gas the sample valve feeds: a pinned one, else the open valve's, else stream 1."""
        if self.pinned:
            return self.pinned
        for bit, name in VALVE_GASES:
            if self.valves and self.valves & bit:
                return name
        return 'stream1'

    def hear_valves(self, mask):
        with self.lock:
            if mask != self.valves:
                self.log(f'valves 0x{mask:04x}')
            self.valves = mask

    # Commands, from the registers or from a script.
    def command(self, name):
        with self.lock:
            self.log(f'command {name} in state {self.state}')
            if name == 'ResetGC':
                self.held = False
                self.run_started = None
                self.put('DataAvailable', 0)
                self.set_state(INITIALIZING)
            elif name == 'StopGC':
                if self.state in (RUNNING, READY) or self.held:
                    self.held = False
                    self.run_started = None
                    self.put('DataAvailable', 0)
                    self.put('CurrentRunningTime', 0)
                    self.set_state(READY)
            elif name == 'StartGC':
                if self.state == READY and not self.held and self.start_mode != 'ignore':
                    self.inject()
                elif self.start_mode == 'refuse' and (self.state != READY or self.held):
                    raise Refused(SERVER_BUSY)
            else:
                raise ValueError(f'unknown command {name}')

    def written(self, address, count):
        """A Modbus write to count registers from address has been stored."""
        end = address + count
        with self.lock:
            for name in ('StartGC', 'StopGC', 'ResetGC'):
                reg = self.map.find(name)
                if reg and reg.address < end and address < reg.address + reg.count:
                    self.image.set(reg.address, [0] * reg.count)
                    self.command(name)
            if address < CLOCK_BLOCK + CLOCK_WORDS and CLOCK_BLOCK < end:
                words = self.image.get(CLOCK_BLOCK, CLOCK_WORDS)
                fields = [words[i] << 16 | words[i + 1] for i in range(0, CLOCK_WORDS, 2)]
                try:
                    self.set_clock(datetime.datetime(*fields))
                except (ValueError, OverflowError) as e:
                    self.log(f'clock refused: {fields} ({e})')

    def inject(self):
        self.run_started = time.monotonic()
        self.run_gas = self.gas()
        when = self.now()
        for field, value in (('Year', when.year), ('Mon', when.month), ('Day', when.day),
                             ('Hour', when.hour), ('Min', when.minute), ('Sec', when.second)):
            self.put('Injection' + field, value)
        self.put('DataAvailable', 0)
        self.put('CurrentRunningTime', 0)
        self.put('CurrentSequenceState', 1)
        self.set_state(RUNNING)
        self.log(f'run {self.runs + 1} of {self.run_gas}')

    def write_chromatogram(self, channels, label):
        data = gasmod.chromatogram(channels, self.runs, label)
        temp = os.path.join(self.ftp_root, '.' + CHROM_NAME + '.part')
        with open(temp, 'wb') as f:
            f.write(data)
        os.replace(temp, os.path.join(self.ftp_root, CHROM_NAME))

    def fill_peaks(self, channels):
        for c, channel in enumerate(channels, 1):
            peaks = channel.peaks
            self.put(f'NumberPeak{c}', len(peaks))
            self.put(f'NumberNamedPeak{c}', channel.named_count)
            self.put(f'NumberUnnamedPeak{c}', len(peaks) - channel.named_count)
            for n in range(1, 31):
                peak = peaks[n - 1] if n <= len(peaks) else None
                self.put(f'NamedPeak{c}_{n}', 1 if peak and peak.named else 0)
                self.put(f'PeakArea{c}_{n}', peak.area if peak else 0.0)
                self.put(f'PeakRT{c}_{n}', peak.rt_min if peak else 0.0)
            for s in range(1, 21):
                start, end, name = channel.slots[s - 1] if s <= len(channel.slots) else (0, 0, '')
                self.put(f'PeakStart{c}_{s}', start)
                self.put(f'PeakEnd{c}_{s}', end)
                self.put(f'PeakName{c}_{s}', name)

    def finish_run(self):
        channels = gasmod.analyse(gasmod.GASES[self.run_gas], self.extra_peaks)
        self.runs += 1
        self.write_chromatogram(channels, f'run {self.runs} {self.run_gas} serial {self.serial}')
        self.fill_peaks(channels)
        self.put('NoOfRuns', self.runs)
        self.put('DataAvailable', 1)
        self.put('CurrentSequenceState', 0)
        self.run_started = None
        self.set_state(READY)
        self.log(f'run {self.runs} done')

    def tick(self):
        with self.lock:
            elapsed = time.monotonic() - self.since
            if not self.held:
                if self.state == INITIALIZING and elapsed >= INIT_SECONDS:
                    channels = gasmod.analyse(gasmod.GASES[self.gas()])
                    self.write_chromatogram(channels, f'flush serial {self.serial}')
                    self.set_state(FLUSHING)
                elif self.state == FLUSHING and elapsed >= FLUSH_SECONDS:
                    self.put('DataAvailable', 0)
                    self.set_state(READY)
                elif self.state == RUNNING and elapsed >= self.run_seconds:
                    self.finish_run()
            if self.state == RUNNING and self.run_started is not None:
                running = time.monotonic() - self.run_started
                self.put('CurrentRunningTime',
                         int(running) if running >= ZERO_RUNNING_SECONDS else 0)
            now = self.now()
            for field, value in (('Year', now.year), ('Mon', now.month), ('Day', now.day),
                                 ('Hour', now.hour), ('Min', now.minute), ('Sec', now.second)):
                self.put('Clock' + field, value)
            # The columns reach their set values at once; states 1 = reached.
            for c in range(1, 4):
                for actual, wanted in (('Column{}Temp', 'SetColumn{}Temp'),
                                       ('Column{}Pressure', 'SetColumn{}Pressure'),
                                       ('Injector{}Temp', 'SetInjector{}Temp')):
                    reg = self.map.find(wanted.format(c))
                    if reg is not None:
                        self.put(actual.format(c), self.value(reg.name))

    def hold(self, state):
        """Forces a state (any number, also ones the sequence never takes) until released."""
        with self.lock:
            self.held = True
            self.run_started = None
            self.set_state(state)

    def release(self):
        with self.lock:
            if self.held:
                self.held = False
                self.set_state(READY)

    def status(self):
        with self.lock:
            return (f'state {self.state} runs {self.runs} gas {self.gas()} '
                    f'valves {-1 if self.valves is None else self.valves} '
                    f'clock {self.now():%Y-%m-%dT%H:%M:%S}')
