#!/usr/bin/env python3
"""Screenshots of every page in German and English for review.

Fills a fresh device folder with gc-demo, sets the language with gc-vars, then runs gc with the
screen probe through every tab, sub-page and menu, the fault tab's colours and the reset. The PNGs
and dumps land in the output folder, one set per language (de-..., en-...).

usage: shots.py --bin BUILD/bin --out DIR
"""
import argparse
import os
import subprocess
import sys
import tempfile

LANGUAGES = (('de', '0'), ('en', '1'))
# The demo's run of stream 1 (gc-demo stores one every 300 s up to END_TIME).
RUN_PATH = '\\SDCard\\Data\\Chrom\\20261215\\00_261215093000.dat'
# (name, probe lines) in order; every entry ends with a shot and a dump of that name.
STEPS = [
    ('00-main', ['wait 1500']),
    # A stream in fault, a sample-gas pressure fault, an active and a fixed valve.
    ('00-main-valves', ['set StreamStatus_S1 1', 'set MeasGasError_1 1', 'set SelectedValve 2',
                        'set FixedValve 4', 'wait 1100']),
    ('01-daten', ['tab 1', 'wait 300']),
    ('02-grafik-chroms', ['tab 2 0', 'wait 300']),
    ('02-grafik-run', [f'post newchrom 0 {RUN_PATH}', 'wait 300']),
    ('02-grafik-peak', ['click 1033', 'click 1034', 'tap 217 120', 'wait 300']),
    ('02-grafik-zoom', ['drag 130 40 330 200', 'wait 300']),
    ('02-grafik-trends', ['tab 2 1', 'wait 300']),
    # Stream-1's Ho, and the popup of its newest point.
    ('02-grafik-trend-ho', ['choose 1189 0', 'choose 1190 0', 'wait 200', 'tap 35 140',
                            'wait 300']),
    ('03-status-menu', ['tab 3', 'wait 300']),
    ('03-status-messwerk', ['choose menu 0', 'wait 300']),
    ('03-status-offline', ['status 50 on', 'wait 1100']),
    ('03-status-dio', ['status 50 off', 'tab 3 1', 'wait 300']),
    # Input 7 in its warning state, outputs 1 and 3 on.
    ('03-status-dio-warnung', ['set DiMode_6 1', 'set DiWarnPolarity_6 1', 'set DigitalInput_6 1',
                               'set DigitalOutputs 5', 'wait 1100']),
    ('04-service', ['tab 4', 'wait 300']),
    ('04-service-warnung', ['choose 1101 1', 'wait 300']),
    ('04-service-diagnose', ['choose 1101 0', 'click 1023', 'wait 1300']),
    ('04-service-ausheizen', ['key Escape', 'wait 300', 'open bakeout', 'wait 1300']),
    ('05-benutzer', ['key Escape', 'wait 300', 'tab 5', 'wait 300']),
    ('06-detail', ['tab 6', 'wait 300']),
    ('07-archive', ['tab 7', 'wait 300']),
    ('07-archive-oldest-s1', ['choose 1136 1', 'click 1148', 'wait 300']),
    ('08-log', ['tab 8', 'wait 300']),
    ('08-log-oben', ['click 1144', 'wait 200']),
    ('08-log-ereignisse', ['choose 1142 1', 'wait 300']),
    ('09-dsfg-archive', ['tab 9 0', 'wait 300']),
    # The event numbers (AG23) and the group of 5000 records (AG15) of Stream-1.
    ('09-dsfg-ereignisse', ['choose 1165 11', 'wait 300']),
    ('09-dsfg-ag15', ['choose 1165 7', 'wait 300']),
    ('09-dsfg-loeschen', ['tab 9 1', 'wait 300']),
    # The fault page fills its list at its next refresh, once a second.
    ('10-fehler', ['tab 10', 'wait 1300']),
    # An active error, a gone warning after it and an active hint; then all deleted.
    ('10-fehler-codes', ['status 4 on', 'wait 1100', 'status 332 on', 'status 332 off',
                         'status 240 on', 'wait 1300']),
    ('10-fehler-geloescht', ['click 1103', 'wait 1300']),
    ('11-reset', ['post resetui', 'wait 300']),
    ('12-fault-active', ['status 4 on', 'wait 1300']),
    ('13-fault-gone', ['status 4 off', 'wait 1300']),
    # The user page with chosen rows, the editor of a class-E setting (StartOfDay) with the
    # calibration lock closed and open, and the text entry's keyboard in states 0, Shift, AltGr.
    ('14-benutzer-rows', ['set UserScreen_0 1687', 'set UserScreen_1 10510', 'set UserScreen_2 0',
                          'set UserScreen_3 1402', 'set FrontkeyStatus 0', 'tab 5', 'wait 1100']),
    ('15-editor-lock-closed', ['dclick 1005 3', 'wait 300']),
    ('16-editor-lock-open', ['set FrontkeyStatus 1', 'wait 1100']),
    ('17-entry', ['click 1011', 'wait 600']),
    ('18-entry-shift', ['tap 72 157', 'wait 100']),
    ('19-entry-altgr', ['tap 72 157', 'tap 411 187', 'wait 100']),
    # The keyboard's other layouts: Polish, Czech, Russian, Cangjie, Portuguese, Spanish, Turkish.
    *[(f'19-entry-layout-{n}', [f'keyboard {n}', 'wait 100']) for n in range(2, 9)],
    ('20-benutzer-back', ['click 2', 'wait 200', 'click 1008', 'wait 300']),
]
END_TIME = '15.12.2026 10:00:00'


def script():
    lines = []
    for name, steps in STEPS:
        lines += steps
        lines += [f'shot {{lang}}-{name}', f'dump {{lang}}-{name}']
    lines.append('quit')
    return '\n'.join(lines) + '\n'


def run(cmd, **kwargs):
    result = subprocess.run(cmd, capture_output=True, text=True, timeout=120, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f'{" ".join(cmd)}: exit {result.returncode}\n{result.stderr}')
    return result


def take_shots(bin_dir, out_dir, console=None):
    """Writes the shots into out_dir; returns the PNG paths in order. The lines the program
    wrote to its console are appended to console (a list) when given."""
    os.makedirs(out_dir, exist_ok=True)
    env = {**os.environ, 'QT_QPA_PLATFORM': 'offscreen'}
    paths = []
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, 'device')
        run([os.path.join(bin_dir, 'gc-demo'), '--root', root, '--end', END_TIME])
        # gc-demo points the analyser at 127.0.0.1, where none answers: in STOP its silence is
        # a warning, as is the start's reboot note, so the fault tab reads the same however soon
        # the first shot is taken.
        run([os.path.join(bin_dir, 'gc-vars'), '--root', root, '--set', 'GCMode=1'])
        for lang, value in LANGUAGES:
            run([os.path.join(bin_dir, 'gc-vars'), '--root', root, '--set', f'Language={value}'])
            path = os.path.join(tmp, f'{lang}.txt')
            with open(path, 'w', encoding='utf-8') as f:
                f.write(script().replace('{lang}', lang))
            done = run([os.path.join(bin_dir, 'gc'), '--root', root, '--ui-script', path,
                        '--ui-out', out_dir], env=env)
            if console is not None:
                console += done.stderr.splitlines()
            paths += [os.path.join(out_dir, f'{lang}-{name}.png') for name, _ in STEPS]
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--bin', required=True)
    parser.add_argument('--out', required=True)
    args = parser.parse_args()
    console = []
    try:
        paths = take_shots(args.bin, args.out, console)
    except (RuntimeError, subprocess.TimeoutExpired) as e:
        print(f'shots: {e}', file=sys.stderr)
        return 1
    for line in console:
        print(f'gc: {line}', file=sys.stderr)
    missing = [p for p in paths if not os.path.exists(p)]
    for p in missing:
        print(f'shots: missing {p}', file=sys.stderr)
    print(f'shots: {len(paths) - len(missing)} pictures in {args.out}')
    return 1 if missing else 0


if __name__ == '__main__':
    sys.exit(main())
