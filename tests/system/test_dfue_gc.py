"""The controller's DFÜ port with the central-station simulator as client and the bus simulator
as partner B on DSfG bus 1; gc runs in a network namespace of its own, LAN-2 being 127.0.0.2."""
import datetime
import json
import os
import subprocess
import sys
import threading
import time
import unittest

from gcrun import DeviceFolder, Gc, Proc, gc_vars, wait_for_own_netns, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
BUS_SIM = os.path.join(HERE, '..', '..', 'sim', 'dsfg', 'dsfg_bus.py')
STATION = os.path.join(HERE, '..', '..', 'sim', 'dsfg', 'dfue_station.py')
GUESSER = os.path.join(HERE, 'dfue_guess_client.py')
PASSWORD = '0123456789abcdef'
NETNS = ['unshare', '-n', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh']


class Station:
    """The station simulator inside gc's network namespace, fed step by step."""

    def __init__(self, pid, *args):
        self.proc = subprocess.Popen(['nsenter', '-t', str(pid), '-n', sys.executable, STATION,
                                      '--host', '127.0.0.2', *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith('{'):
                self.lines.append(json.loads(line))

    def step(self, *steps):
        for s in steps:
            self.proc.stdin.write(json.dumps(s) + '\n')
        self.proc.stdin.flush()

    def of(self, kind):
        return [x for x in list(self.lines) if x['type'] == kind]

    def wait(self, kind, count, what, timeout=30):
        wait_until(lambda: len(self.of(kind)) >= count, what, timeout,
                   detail=lambda: f'the station saw {self.lines[-12:]!r}')
        return self.of(kind)

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(5)
        self.proc.stdout.close()


class DfueRig:
    """gc with the DSfG trace and partner B on bus 1, and stations on its DFÜ port; mixed into
    the test cases of the DFÜ port."""

    def setUp(self):
        folder = DeviceFolder()
        self.root = folder.__enter__()
        self.addCleanup(folder.__exit__, None, None, None)
        self.hub = os.path.join(self.root, 'run', 'canbus')
        self.running = []
        self.addCleanup(self.end_all)
        sets = ('ComMode_2=1', 'DSfG1GCInstanz=1', 'DSfG1AdrG_0=1', 'DSfG1AdrR_0=3',
                'DSfG1AdrD=4', 'DSfGLoginname=ZENTRALE0001', f'DSfG1Password={PASSWORD}',
                'DSfG1ExtAdrs=B')
        done = gc_vars(self.root, *sets)
        self.assertEqual(done.returncode, 0, done.stderr)

    def end_all(self):
        for p in reversed(self.running):
            p.proc.kill()
            if isinstance(p, Station):
                p.close()
            else:
                p.stop()

    def start(self, seconds=150, sends=()):
        """gc and partner B, which sends the telegrams of sends (their 'at' after it is ready)."""
        # The DSfG trace goes to stderr, where a failure's detail can show it.
        gc = Gc(self.root, '--dsfg-trace', wrapper=NETNS)
        self.running.append(gc)
        # The simulator's socket has an abstract name, which is only seen in the same namespace.
        wait_for_own_netns(gc.proc.pid)
        sim = Proc('nsenter', '-t', str(gc.proc.pid), '-n', '/usr/bin/python3', BUS_SIM,
                   '--can-hub', self.hub, '--bus', '1', '--me', 'B', '--for', str(seconds),
                   '--seed', '3', *[a for s in sends for a in ('--send', json.dumps(s))])
        self.running.append(sim)
        sim.wait_for('{"type": "ready"', timeout=30)
        return sim, gc

    def station(self, gc, *args):
        station = Station(gc.proc.pid, *args)
        self.running.append(station)
        station.wait('connected', 1, 'the connection to the DFÜ port')
        return station

    def ready_station(self, gc, *args):
        """A station that has identified itself; the port listens before the buses exist, so
        an early login may be refused: the station then tries again."""
        deadline = time.monotonic() + 60
        while True:
            station = self.station(gc, *args)
            station.step({'cmd': 'K'}, {'cmd': 'I' + PASSWORD})
            answers = station.wait('answer', 2, 'the answers to K and I')
            if answers[1]['text'] != '?' or time.monotonic() > deadline:
                break
            station.step({'cmd': 'K'})
            station.wait('closed', 1, 'the close after the refused login')
            self.running.remove(station)
            station.close()
        self.assertEqual([a['text'] for a in answers], ['KZENTRALE00010', 'IDW1'])
        return station


class DfueLink(DfueRig, unittest.TestCase):
    def login(self, gc, *args):
        """A station in telegram mode once partner B is reachable through the device."""
        station = self.ready_station(gc, *args)
        # B counts as active once the controller has reported it to the device's bus.
        def b_listed():
            count = len(station.of('answer'))
            station.step({'cmd': 'YWT'})
            answers = station.wait('answer', count + 1, 'the address list')
            return 'B' in answers[count]['text']
        wait_until(b_listed, 'B in the address list', 30)
        count = len(station.of('answer'))
        station.step({'cmd': '?'}, {'cmd': 'T'})
        answers = station.wait('answer', count + 2, 'the answers to ? and T')
        self.assertEqual([a['text'] for a in answers[count:]], ['?DEIKTUVY', 'T'])
        return station

    def bus_telegrams(self, sim, **keys):
        events = [json.loads(line) for line in list(sim.lines) if line.startswith('{')]
        return [e for e in events if e.get('type') == 'telegram' and
                all(e.get(k) == v for k, v in keys.items())]

    def test_commands_then_telegrams_to_the_device_the_partner_and_nobody(self):
        sim, gc = self.start()
        station = self.login(gc)
        query = {'to': 'A', 'from': 'D', 'nty': 'A', 'dfo': 'J', 'tno': 41,
                 'elements': [['aaa'], ['aab']]}
        station.step({'telegram': query})
        station.wait('telegram', 1, 'the answer of A')
        answer = station.of('telegram')[0]
        self.assertEqual(station.of('control')[0]['byte'], 'ACK')
        self.assertEqual((answer['from'], answer['nty'], answer['tno'], answer['check_ok']),
                         ('A', 'R', 41, True))
        self.assertEqual(answer['elements'], [['aaa', 'Q1'], ['aab', 'A']])

        to_b = {'to': 'B', 'from': 'D', 'nty': 'A', 'dfo': 'J', 'tno': 42,
                'elements': [['aaa']]}
        station.step({'telegram': to_b})
        # A block the device sent before the bus controller joined is repeated only when its
        # 30-s guard ends, and the query waits behind it.
        wait_until(lambda: self.bus_telegrams(sim, tno=42, to='B'), 'the query at B', 70,
                   detail=lambda: (sim.lines[-12:], station.lines[-6:], gc.lines[-40:]))
        self.assertEqual(self.bus_telegrams(sim, tno=42, to='B')[0]['from'], 'D')
        wait_until(lambda: [t for t in station.of('telegram') if t['tno'] == 42],
                   "B's answer at the station", 30, detail=lambda: station.lines[-8:])
        from_b = [t for t in station.of('telegram') if t['tno'] == 42][0]
        self.assertEqual((from_b['from'], from_b['check_ok']), ('B', True))

        station.step({'telegram': {'to': 'E', 'elements': [['aaa']]}},
                     {'telegram': {'to': 'A', 'elements': [['aaa']]}, 'check': 'range'})
        controls = station.wait('control', 4, 'the answers to E and to the faulty frame')
        self.assertEqual([c['byte'] for c in controls], ['ACK', 'ACK', 'CAN', 'ENQ'])

    def test_a_burst_of_frames_in_one_write_is_answered_in_order(self):
        sim, gc = self.start()
        station = self.login(gc)
        # 40 frames of over 100 bytes: over 4 KB in one write.
        query = {'to': 'A', 'from': 'D', 'nty': 'A', 'dfo': 'J', 'tno': 7,
                 'elements': [['aaa']] * 20}
        station.step({'telegram': query, 'repeat': 40, 'count_up': True})
        controls = station.wait('control', 40, 'forty acknowledgements', timeout=60)
        self.assertEqual({c['byte'] for c in controls}, {'ACK'})
        answers = station.wait('telegram', 40, 'forty answers', timeout=120)
        self.assertEqual([a['tno'] for a in answers], list(range(7, 47)))

    def test_wrong_password_long_frame_and_a_stop_while_connected(self):
        sim, gc = self.start()
        station = self.ready_station(gc)
        station.step({'cmd': 'x' * 1100})
        self.assertEqual(station.wait('answer', 3, 'the long frame')[2]['text'], '!')
        station.close()
        self.running.remove(station)

        station = self.station(gc)
        station.step({'cmd': 'K'}, {'cmd': 'I' + 'f' * 16})
        answers = station.wait('answer', 2, 'the refused login')
        self.assertEqual([a['text'] for a in answers], ['KZENTRALE00010', '?'])
        station.step({'cmd': 'K'})
        station.wait('closed', 1, 'the close after the refused login')
        self.assertEqual(len(station.of('answer')), 2)

    def test_a_guesser_is_paused_after_each_wrong_password_and_keeps_nobody_out(self):
        """Rounds of the right password and then a wrong one from 127.0.0.3, each call closed
        as soon as its login was handled: the right one opens at most once per two seconds of
        the rounds' time, however fast they came, while the operator on 127.0.0.1 always logs
        in; the wrong logins are logged once, without the password tried."""
        sim, gc = self.start()
        guesser = Proc('nsenter', '-t', str(gc.proc.pid), '-n', '/usr/bin/python3', GUESSER,
                       '--password', PASSWORD, '--seconds', '5')
        self.running.append(guesser)
        at = guesser.wait_for('{"type": "result"', timeout=300)
        result = json.loads(guesser.lines[at])
        print(f"DFÜ: {result['rounds']} rounds from one address in {result['elapsed_ms']} ms, "
              f"the right password opened {result['opened']} times; the operator's "
              f"{result['operator_tries']} logins from another: {result['operator_opened']} "
              f"opened", file=sys.stderr)
        self.assertGreater(result['rounds'], 1)
        self.assertGreaterEqual(result['opened'], 1)
        self.assertLessEqual(result['opened'], 1 + result['elapsed_ms'] // 2000)
        self.assertEqual(result['operator_opened'], result['operator_tries'])
        # Logins refused before the buses existed count as wrong ones too.
        lines = [line for line in list(gc.lines) if '[DsfgDfue] wrong password' in line]
        self.assertTrue(lines)
        stamps = [datetime.datetime.strptime(line[:26], '%Y-%m-%d %H:%M:%S %z') for line in lines]
        self.assertTrue(all((b - a).total_seconds() >= 59 for a, b in zip(stamps, stamps[1:])),
                        lines)
        self.assertFalse([line for line in list(gc.lines) if 'x' * len(PASSWORD) in line])


    def probe(self, script):
        """Runs gc with a screen-probe script to its end; the probe's output folder."""
        out = os.path.join(self.root, 'probe-out')
        os.makedirs(out, exist_ok=True)
        path = os.path.join(self.root, 'probe.txt')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(script)
        gc = Gc(self.root, '--ui-script', path, '--ui-out', out, wrapper=NETNS)
        self.running.append(gc)
        self.assertEqual(gc.proc.wait(120), 0)
        self.running.remove(gc)
        gc.stop()
        return out

    def signed_answer(self):
        """The answer of A to a query, as the verifying station saw it."""
        sim, gc = self.start()
        station = self.login(gc, '--verify')
        station.wait('key', 1, 'the public key from D')
        station.step({'telegram': {'to': 'A', 'from': 'D', 'nty': 'A', 'dfo': 'J', 'tno': 51,
                                   'elements': [['aaa'], ['aab']]}})
        wait_until(lambda: [t for t in station.of('telegram') if t.get('tno') == 51],
                   'the answer of A', 30, detail=lambda: station.lines[-6:])
        answer = [t for t in station.of('telegram') if t.get('tno') == 51][0]
        for p in reversed(self.running):
            p.proc.kill()
            p.close() if isinstance(p, Station) else p.stop()
        self.running.clear()
        return answer

    def test_signed_telegrams_verify_until_the_device_identity_changes(self):
        done = gc_vars(self.root, 'SignMethodik=2', 'UserScreen_0=1942')
        self.assertEqual(done.returncode, 0, done.stderr)
        # The operator opens the key switch and asks for a new key in the editor.
        self.probe('set FrontkeyStatus 1\ntab 5\nwait 1100\ndclick 1005 0\nwait 300\n'
                   'choose 1021 1\nclick 1009\nwait 1500\nquit\n')
        keys = os.path.join(self.root, 'SDCARD', 'Signatur')
        self.assertEqual(sorted(os.listdir(keys)), ['debug.cfg', 'license.kvq'])
        self.assertEqual(os.stat(os.path.join(keys, 'license.kvq')).st_mode & 0o777, 0o600)

        answer = self.signed_answer()
        self.assertTrue(answer['ptb'].startswith('1;'), answer)
        self.assertEqual((answer['digest'], answer['verified']), ('sha256', True))

        self.assertEqual(gc_vars(self.root, 'SignMethodik=1').returncode, 0)
        answer = self.signed_answer()
        self.assertTrue(answer['ptb'].startswith('0;'), answer)
        self.assertEqual((answer['digest'], answer['verified']), ('ripemd160', True))

        # Another adapter (another identity): at the next start the keys made under the old
        # one are refused, and status 35 says so.
        with open(os.path.join(self.root, 'device.ini'), 'a', encoding='utf-8') as f:
            f.write('\n[net]\nlan1_mac = 00:11:22:33:44:55\n')
        out = self.probe('var MacAddress1\ntab 10\nwait 1300\ndump faults\nquit\n')
        with open(os.path.join(out, 'vars.txt'), encoding='utf-8') as f:
            self.assertIn('00-11-22-33-44-55', f.read())
        with open(os.path.join(out, 'faults.txt'), encoding='utf-8') as f:
            self.assertRegex(f.read(), 'Laden Signaturschlüssel|Load signature key')


if __name__ == '__main__':
    unittest.main()
