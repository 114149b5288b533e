"""A LAN for the DHCP server inside the test's own network namespace: the controller's end "lan2"
holding 192.168.20.2/24, a switch and hosts in network namespaces of their own, joined by veth
pairs. Needs root; every address stays inside these namespaces."""
import os
import subprocess

from gcrun import wait_for_own_netns

SERVER_ADDRESS = '192.168.20.2'


def run(*args, check=True):
    r = subprocess.run(list(args), capture_output=True, text=True, timeout=60)
    if check and r.returncode != 0:
        raise AssertionError(f'{" ".join(args)}: {r.stderr.strip()}')
    return r


def can_build():
    """True where this process may make links and namespaces (root)."""
    return os.geteuid() == 0


class Namespace:
    """A network namespace of its own, held by a sleeping process (it goes with that process)."""

    def __init__(self, name):
        self.name = name
        self.proc = subprocess.Popen(['unshare', '-n', 'sleep', 'infinity'])
        wait_for_own_netns(self.proc.pid)
        self.pid = str(self.proc.pid)
        self.run('ip', 'link', 'set', 'lo', 'up')

    def command(self, *args):
        return ['nsenter', '-t', self.pid, '-n', *args]

    def run(self, *args, check=True, timeout=60):
        r = subprocess.run(self.command(*args), capture_output=True, text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise AssertionError(f'{" ".join(args)} in {self.name}: {r.stdout}{r.stderr}')
        return r

    def close(self):
        self.proc.kill()
        self.proc.wait()


class Lan:
    """A switch (a bridge in a namespace of its own, so that it answers nobody) with the
    controller's end "lan2" in this namespace; hosts join with host() as "eth0" of their own
    namespace."""

    def __init__(self):
        self.hosts = []
        self.switch = Namespace('switch')
        self.switch.run('ip', 'link', 'add', 'br0', 'type', 'bridge')
        self.switch.run('ip', 'link', 'set', 'br0', 'up')
        run('ip', 'link', 'add', 'lan2', 'type', 'veth', 'peer', 'name', 'p-lan2', 'netns',
            self.switch.pid)
        self.switch.run('ip', 'link', 'set', 'p-lan2', 'master', 'br0', 'up')
        run('ip', 'addr', 'add', SERVER_ADDRESS + '/24', 'dev', 'lan2')
        run('ip', 'link', 'set', 'lan2', 'up')

    def host(self, name):
        h = Namespace(name)
        self.switch.run('ip', 'link', 'add', 'p-' + name, 'type', 'veth', 'peer', 'name', 'eth0',
                        'netns', h.pid)
        self.switch.run('ip', 'link', 'set', 'p-' + name, 'master', 'br0', 'up')
        h.run('ip', 'link', 'set', 'eth0', 'up')
        self.hosts.append(h)
        return h

    def close(self):
        for h in self.hosts:
            h.close()
        self.switch.close()
        run('ip', 'link', 'del', 'lan2', check=False)
