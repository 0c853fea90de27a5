"""Throw-away network namespaces for the kilnset tests.

Every namespace made here is named ``kst<pid>-<tag><n>`` (the pid of the
process that made it), so parallel test runs never collide and a later run
can tell leftovers of a dead run apart from namespaces in use.

    with netns.Lab() as lab:
        host = lab.namespace("host")
        cam = lab.namespace("cam")
        lab.veth(host, "eth0", cam, "eth0")
        lab.address(host, "eth0", "192.168.5.1/24")
        lab.address(cam, "eth0", "192.168.5.20/24")
        proc = lab.spawn(cam, ["python3", "gvcp_camera.py", ...])
        out = host.run(["ip", "-4", "addr"]).stdout

Clean-up is guaranteed for the normal ways out: the ``with`` block, an
exception inside it, interpreter exit (atexit) and SIGTERM/SIGINT/SIGHUP.
A run that is killed outright (SIGKILL) leaves its namespaces behind; the
next ``Lab`` (or ``python3 netns.py sweep``) removes every namespace of this
naming scheme whose pid is no longer alive, after killing what runs inside.

Only ``ip`` is used, always through an argument vector (no shell).
"""

import atexit
import os
import re
import signal
import subprocess
import sys
import threading

PREFIX = "kst"
_NAME_RE = re.compile(r"^%s(\d+)-" % PREFIX)
_IP = "ip"

_live_labs = []
_live_lock = threading.Lock()
_handlers_installed = False


def _ip(args, check=True, ns=None, capture=True, timeout=30):
    argv = [_IP]
    if ns is not None:
        argv += ["-n", ns]
    argv += list(args)
    proc = subprocess.run(argv, stdout=subprocess.PIPE if capture else None,
                          stderr=subprocess.PIPE if capture else None,
                          universal_newlines=True, timeout=timeout)
    if check and proc.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(argv), proc.returncode,
                                                   (proc.stderr or "").strip()))
    return proc


def available():
    """True when this process may create network namespaces (root and ip present)."""
    if os.geteuid() != 0:
        return False
    try:
        probe = "%s%d-probe" % (PREFIX, os.getpid())
        if _ip(["netns", "add", probe], check=False).returncode != 0:
            return False
        _ip(["netns", "del", probe], check=False)
        return True
    except (OSError, subprocess.SubprocessError):
        return False


def list_namespaces():
    proc = _ip(["netns", "list"], check=False)
    names = []
    for line in (proc.stdout or "").splitlines():
        if line.strip():
            names.append(line.split()[0])
    return names


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _kill_inside(name):
    proc = _ip(["netns", "pids", name], check=False)
    for word in (proc.stdout or "").split():
        try:
            os.kill(int(word), signal.SIGKILL)
        except (ValueError, ProcessLookupError, PermissionError):
            pass


def delete_namespace(name):
    _kill_inside(name)
    _ip(["netns", "del", name], check=False)


def sweep():
    """Removes namespaces of this naming scheme whose creating process is gone."""
    removed = []
    for name in list_namespaces():
        m = _NAME_RE.match(name)
        if m and not _pid_alive(int(m.group(1))):
            delete_namespace(name)
            removed.append(name)
    return removed


def _cleanup_all():
    with _live_lock:
        labs = list(_live_labs)
    for lab in labs:
        lab.close()


def _on_signal(signum, frame):
    _cleanup_all()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _install_handlers():
    global _handlers_installed
    if _handlers_installed:
        return
    _handlers_installed = True
    atexit.register(_cleanup_all)
    if threading.current_thread() is threading.main_thread():
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            try:
                if signal.getsignal(sig) in (signal.SIG_DFL, signal.default_int_handler):
                    signal.signal(sig, _on_signal)
            except (ValueError, OSError):
                pass


class Namespace(object):
    """One network namespace of a Lab."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return "Namespace(%r)" % self.name

    def argv(self, args):
        """The argument vector that runs args inside this namespace."""
        return [_IP, "netns", "exec", self.name] + list(args)

    def run(self, args, check=False, timeout=60, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        kwargs.setdefault("universal_newlines", True)
        proc = subprocess.run(self.argv(args), timeout=timeout, **kwargs)
        if check and proc.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(args), proc.returncode,
                                                       (proc.stderr or "").strip()))
        return proc

    def ip(self, *args, check=True):
        """Runs ``ip -n <ns> args...`` and returns the completed process."""
        return _ip(args, check=check, ns=self.name)

    def link_index(self, ifname):
        with open_netns_file(self.name, "/sys/class/net/%s/ifindex" % ifname) as f:
            return int(f.read())

    def neighbours(self, ifname=None):
        """The IPv4 neighbour table as a list of (ip, mac or None, state words)."""
        args = ["-4", "neigh", "show"]
        if ifname:
            args += ["dev", ifname]
        rows = []
        for line in self.ip(*args).stdout.splitlines():
            words = line.split()
            if not words:
                continue
            mac = None
            if "lladdr" in words:
                mac = words[words.index("lladdr") + 1]
            rows.append((words[0], mac, [w for w in words[1:] if w.isupper()]))
        return rows

    def addresses(self, ifname):
        """IPv4 addresses of ifname as 'a.b.c.d/len' in the kernel's order."""
        out = self.ip("-4", "-o", "addr", "show", "dev", ifname).stdout
        return [line.split()[3] for line in out.splitlines() if " inet " in line]


class open_netns_file(object):
    """Reads a sysfs file as seen from inside a namespace (via ip netns exec cat)."""

    def __init__(self, ns, path):
        proc = subprocess.run([_IP, "netns", "exec", ns, "cat", path],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=30)
        if proc.returncode != 0:
            raise OSError(proc.stderr.strip())
        self.text = proc.stdout

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def read(self):
        return self.text


class Lab(object):
    """A set of namespaces, links and processes removed together."""

    _counter = 0

    def __init__(self, sweep_stale=True):
        if sweep_stale:
            sweep()
        self.namespaces = []
        self.processes = []
        self.closed = False
        _install_handlers()
        with _live_lock:
            _live_labs.append(self)

    # -- lifetime --------------------------------------------------------
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self.closed:
            return
        self.closed = True
        for proc in reversed(self.processes):
            stop_process(proc)
        for ns in reversed(self.namespaces):
            delete_namespace(ns.name)
        with _live_lock:
            if self in _live_labs:
                _live_labs.remove(self)

    # -- building --------------------------------------------------------
    def namespace(self, tag="ns"):
        """Creates a namespace with loopback up."""
        tag = re.sub(r"[^A-Za-z0-9]", "", tag)[:12] or "ns"
        Lab._counter += 1
        name = "%s%d-%s%d" % (PREFIX, os.getpid(), tag, Lab._counter)
        _ip(["netns", "add", name])
        ns = Namespace(name)
        self.namespaces.append(ns)
        ns.ip("link", "set", "dev", "lo", "up")
        return ns

    def veth(self, ns_a, name_a, ns_b, name_b, up=True, mac_a=None, mac_b=None):
        """A veth pair: name_a inside ns_a, name_b inside ns_b (both may be one namespace)."""
        args = ["link", "add", name_a]
        if mac_a:
            args += ["address", mac_a]
        args += ["type", "veth", "peer", "name", name_b]
        if mac_b:
            args += ["address", mac_b]
        args += ["netns", ns_b.name]
        ns_a.ip(*args)
        if up:
            ns_a.ip("link", "set", "dev", name_a, "up")
            ns_b.ip("link", "set", "dev", name_b, "up")

    def bridge(self, ns, name, ports=()):
        """A bridge inside ns with the given interfaces of ns as its ports."""
        ns.ip("link", "add", name, "type", "bridge")
        ns.ip("link", "set", "dev", name, "type", "bridge", "forward_delay", "0")
        ns.ip("link", "set", "dev", name, "up")
        for port in ports:
            self.attach(ns, name, port)

    def attach(self, ns, bridge, port):
        ns.ip("link", "set", "dev", port, "master", bridge)
        ns.ip("link", "set", "dev", port, "up")

    def address(self, ns, ifname, cidr):
        """Adds an IPv4 address ('a.b.c.d/len'); the kernel keeps the order of adding."""
        ns.ip("addr", "add", cidr, "dev", ifname)

    def up(self, ns, ifname):
        ns.ip("link", "set", "dev", ifname, "up")

    def down(self, ns, ifname):
        ns.ip("link", "set", "dev", ifname, "down")

    def alias(self, ns, ifname, text):
        ns.ip("link", "set", "dev", ifname, "alias", text)

    def sysctl(self, ns, key, value):
        ns.run(["sysctl", "-q", "-w", "%s=%s" % (key, value)], check=True)

    def switch(self, tag="sw"):
        """A namespace holding a bridge 'br0' to which hosts are plugged with plug()."""
        ns = self.namespace(tag)
        self.bridge(ns, "br0")
        ns.ports = 0
        return ns

    def plug(self, switch, ns, ifname, mac=None):
        """Connects ifname (made in ns) to the switch's bridge through a veth pair."""
        switch.ports += 1
        port = "p%d" % switch.ports
        self.veth(switch, port, ns, ifname, mac_b=mac)
        self.attach(switch, "br0", port)

    # -- processes -------------------------------------------------------
    def spawn(self, ns, args, **kwargs):
        """Starts args inside ns; the process is stopped when the lab closes."""
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(ns.argv(args), **kwargs)
        self.processes.append(proc)
        return proc


def stop_process(proc, grace=3.0):
    if proc.poll() is None:
        try:
            proc.terminate()
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            try:
                proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                pass
        except OSError:
            pass
    for stream in (proc.stdout, proc.stderr):
        if stream is not None:
            try:
                stream.close()
            except OSError:
                pass


def main(argv):
    if len(argv) >= 2 and argv[1] == "sweep":
        for name in sweep():
            print("removed", name)
        return 0
    if len(argv) >= 2 and argv[1] == "available":
        return 0 if available() else 1
    sys.stderr.write("usage: netns.py sweep|available\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
