"""Starts the real controller on a temporary device folder and reads its mirrored log."""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

BIN = os.environ.get('GC_BIN', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'bin'))


class Gc:
    """One controller process with --log-mirror; its stderr lines are collected as they come."""

    def __init__(self, root, *args, wrapper=(), env=None):
        """wrapper: a command line that runs gc (setpriv, nsenter); env: variables to add."""
        env = {**os.environ, 'QT_QPA_PLATFORM': 'offscreen', **(env or {})}
        self.proc = subprocess.Popen([*wrapper, os.path.join(BIN, 'gc'), '--root', root,
                                      '--log-mirror', *args],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=env, text=True)
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stderr:
            with self._cond:
                self.lines.append(line.rstrip('\n'))
                self._cond.notify_all()

    def wait_for(self, text, timeout=10.0):
        """The first line containing text; raises after timeout."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    if text in line:
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self._reader.is_alive():
                    raise AssertionError(f'no line with {text!r}; got {self.lines!r}')
                self._cond.wait(min(left, 0.1))

    def stop(self, sig=signal.SIGTERM, timeout=10.0):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        code = self.proc.wait(timeout)
        self._reader.join(timeout)
        self.proc.stderr.close()
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            self._reader.join(10.0)
        self.proc.stderr.close()


class Proc:
    """A process whose stdout lines are collected as they come."""

    def __init__(self, *args):
        # stderr stays the test's: the simulator's notes show in the test output.
        self.proc = subprocess.Popen(list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     text=True)
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.rstrip('\n'))
                self._cond.notify_all()

    def wait_for(self, text, timeout=5.0, after=0):
        """The index of the first line from index after on that starts with text."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(after, len(self.lines)):
                    if self.lines[i].startswith(text):
                        return i
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f'no line {text!r}; got {self.lines[-20:]!r}')
                self._cond.wait(min(left, 0.1))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        finally:
            self._reader.join(5)
            self.proc.stdout.close()


def gc_vars(root, *sets):
    args = [os.path.join(BIN, 'gc-vars'), '--root', root]
    for s in sets:
        args += ['--set', s]
    return subprocess.run(args, capture_output=True, text=True, timeout=60)


def listing(root):
    out = gc_vars(root)
    assert out.returncode == 0, out.stderr
    return {line.split(';', 4)[1]: line.split(';', 4)[4] for line in out.stdout.splitlines()}


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def write_bytes(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def start_and_stop(root, **kwargs):
    """Runs the controller on root until it has started, stops it and returns its log lines."""
    gc = Gc(root, **kwargs)
    try:
        gc.wait_for('GC started')
        assert gc.stop() == 0
    finally:
        gc.kill()
    return gc.lines


class DeviceFolder:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix='gc-system-')
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
