"""Shared set-up of the kilnset end-to-end tests.

A ``World`` is a switch namespace with a bridge, a host namespace whose
adapter ``eth0`` is plugged into it, and any number of simulated cameras,
each in a namespace of its own on the same switch.  kilnset runs inside the
host namespace.  Everything is removed again when the world closes (also
when a test fails).

Reverse-path filtering is switched in the host namespace, whose
/proc/sys/net belongs to it; the backup directory /etc/kilnset is kept off
the machine's own /etc by an overlay mounted in a private mount namespace
(``etc_overlay``).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "sim"))

import camera_crowd  # noqa: E402
import gvcp_camera  # noqa: E402
import hostile_peer  # noqa: E402
import netns  # noqa: E402

KILNSET = os.environ.get("KILNSET") or os.path.join(
    os.environ.get("KILNSET_BUILD_DIR", os.path.join(HERE, "..", "..", "build")), "bin", "kilnset")

HOST_MAC = "02:aa:00:00:00:01"
HOST_MAC_TEXT = "02:AA:00:00:00:01"
HOST_CIDR = "192.168.50.1/24"

REG_IF_CAPABILITY = 0x0010
REG_IF_CONFIG = 0x0014
REG_PERSISTENT_IP = 0x064C
REG_PERSISTENT_MASK = 0x065C
IF_PERSISTENT = 0x1
IF_DHCP = 0x2

DEFAULT_TIMEOUT = "1000"  # discovery time-out handed to kilnset (ms)


def ip_to_int(text):
    a, b, c, d = (int(x) for x in text.split("."))
    return (a << 24) | (b << 16) | (c << 8) | d


def int_to_ip(value):
    return "%d.%d.%d.%d" % ((value >> 24) & 255, (value >> 16) & 255, (value >> 8) & 255, value & 255)


def usable():
    """Why the end-to-end tests cannot run here, or None."""
    if not os.path.exists(KILNSET):
        return "kilnset not built at %s" % KILNSET
    if os.geteuid() != 0:
        return "needs root for network namespaces"
    if not netns.available():
        return "network namespaces not available"
    return None


def kilnset_checks_dynamic_types():
    """Whether kilnset was built with UndefinedBehaviorSanitizer's dynamic
    type check (the sanitizer build)."""
    try:
        with open(KILNSET, "rb") as f:
            return b"__ubsan_handle_dynamic_type_cache_miss" in f.read()
    except OSError:
        return False


def serials(lines):
    """The serial numbers of the report's camera headings, in order."""
    out = []
    for line in lines:
        if line.startswith("  GEV Camera:") and "(SN: " in line:
            out.append(line.split("(SN: ", 1)[1].rsplit(")", 1)[0])
    return out


def skip_unless_usable(cls):
    reason = usable()
    return unittest.skipIf(reason is not None, reason or "")(cls)


class Result(object):
    def __init__(self, proc, log_lines):
        self.code = proc.returncode
        self.stdout = proc.stdout
        # Text, or bytes for a run with binary=True.
        self.lines = proc.stdout.split(b"\n" if isinstance(proc.stdout, bytes) else "\n")
        if self.lines and not self.lines[-1]:
            self.lines.pop()
        self.stderr = proc.stderr
        self.log = log_lines  # every line the logging library received

    def __repr__(self):
        return "Result(code=%r, stdout=%r, stderr=%r)" % (self.code, self.stdout, self.stderr)


class World(object):
    def __init__(self, host_cidrs=(HOST_CIDR,), with_adapter=True):
        self.lab = netns.Lab()
        self.cameras = []
        self.tmp = tempfile.mkdtemp(prefix="kilnset-e2e-")
        try:
            self.switch = self.lab.switch("sw")
            self.host = self.lab.namespace("host")
            if with_adapter:
                self.lab.plug(self.switch, self.host, "eth0", mac=HOST_MAC)
                for cidr in host_cidrs:
                    self.lab.address(self.host, "eth0", cidr)
                # Answers from cameras outside the adapter's network come back
                # over the same link.
                self.host.ip("route", "add", "default", "dev", "eth0")
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        for cam in reversed(self.cameras):
            try:
                cam.close()
            except Exception:  # noqa: BLE001 - the lab removes what is left
                pass
        self.cameras = []
        self.lab.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def camera(self, mac, cidr, serial, extra=(), rules=(), gvcp_mac=None):
        """A simulated camera on its own namespace; returns the SimulatedCamera.

        mac is the camera interface's MAC; the camera reports gvcp_mac in its
        discovery answer when given (a MAC no interface could carry), else mac.
        """
        ns = self.lab.namespace("cam")
        self.lab.plug(self.switch, ns, "cam0", mac=mac)
        self.lab.address(ns, "cam0", cidr)
        ns.ip("route", "add", "default", "dev", "cam0")
        cam = gvcp_camera.SimulatedCamera(
            ["--interface", "cam0", "--mac", gvcp_mac or mac, "--serial", serial] + list(extra),
            prefix=ns.argv([]), loopback=False, workdir=self.tmp)
        cam.namespace = ns
        self.cameras.append(cam)
        for rule in rules:
            cam.add_rule(**rule)
        return cam

    def peer(self, mac, cidr, actions, extra=()):
        """A host on the link that answers kilnset's broadcasts wrongly on
        purpose (hostile_peer.py), in a namespace of its own; actions are
        its --act objects, extra further arguments. Returns the
        hostile_peer.HostilePeer."""
        ns = self.lab.namespace("peer")
        self.lab.plug(self.switch, ns, "peer0", mac=mac)
        self.lab.address(ns, "peer0", cidr)
        ns.ip("route", "add", "default", "dev", "peer0")
        args = ["--interface", "peer0"] + list(extra)
        for action in actions:
            args += ["--act", json.dumps(action)]
        peer = hostile_peer.HostilePeer(args, prefix=ns.argv([]), loopback=False, workdir=self.tmp)
        peer.namespace = ns
        self.cameras.append(peer)
        return peer

    def crowd(self, count, first_ip, mask, mac="02:c0:ff:00:00:01", extra=()):
        """count simulated cameras served by one process in a namespace of
        their own (camera_crowd.py), at consecutive addresses from first_ip;
        returns the camera_crowd.Crowd.

        The host knows their MAC without asking (permanent neighbour
        entries): the kernel's neighbour table, shared by all namespaces,
        holds only about a thousand learnt entries.
        """
        ns = self.lab.namespace("crowd")
        self.lab.plug(self.switch, ns, "cam0", mac=mac)
        ns.ip("route", "add", "default", "dev", "cam0")
        first = ip_to_int(first_ip)
        batch = "".join("neigh replace %s lladdr %s dev eth0 nud permanent\n" % (int_to_ip(first + n), mac)
                        for n in range(count))
        subprocess.run(self.host.argv(["ip", "-batch", "-"]), input=batch, universal_newlines=True,
                       check=True, timeout=120)
        crowd = camera_crowd.Crowd(["--interface", "cam0", "--count", str(count), "--first-ip", first_ip,
                                    "--mask", mask, "--"] + list(extra), prefix=ns.argv([]), workdir=self.tmp)
        crowd.namespace = ns
        self.cameras.append(crowd)
        return crowd

    def sysctl_read(self, key):
        return self.host.run(["sysctl", "-n", key], check=True).stdout.strip()

    def run(self, args, program=KILNSET, etc_upper=None, timeout=300, wrapper=(), binary=False):
        """Runs kilnset with args in the host namespace.

        wrapper: a command line that kilnset runs under (it execs kilnset).

        binary: standard output, standard error and the log lines as bytes,
        exactly as written (no decoding, no translation of line ends).

        etc_upper: a directory that becomes the writable layer of an overlay
        over /etc for this run only (created when missing).
        """
        log_path = os.path.join(self.tmp, "quillon-%d.log" % len(os.listdir(self.tmp)))
        env = dict(os.environ)
        env["QUILLON_LOGFILE"] = log_path
        argv = list(wrapper) + [program] + list(args)
        if etc_upper is not None:
            work = etc_upper.rstrip("/") + ".work"
            os.makedirs(etc_upper, exist_ok=True)
            os.makedirs(work, exist_ok=True)
            script = ('mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1,workdir=$2" /etc'
                      ' && shift 2 && exec "$@"')
            argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                    etc_upper, work] + argv
        proc = subprocess.run(self.host.argv(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=not binary, timeout=timeout, env=env, cwd=self.tmp)
        stderr = proc.stderr.decode("utf-8", "replace") if binary else proc.stderr
        for marker in ("runtime error:", "AddressSanitizer", "LeakSanitizer"):
            if marker in stderr:
                raise AssertionError("kilnset %r: sanitizer report:\n%s" % (args, stderr))
        log_lines = []
        if os.path.exists(log_path):
            if binary:
                with open(log_path, "rb") as f:
                    log_lines = f.read().split(b"\n")
                if log_lines and not log_lines[-1]:
                    log_lines.pop()
            else:
                with open(log_path) as f:
                    log_lines = f.read().splitlines()
        return Result(proc, log_lines)


def message_of(log_line):
    """module, function and text of a line as the logging library wrote it."""
    fields = log_line.split(";", 4)
    rest = fields[4] if len(fields) == 5 else ""
    parts = rest.split("; ", 3)
    while len(parts) < 4:
        parts.append("")
    return parts[0], parts[2], parts[3], fields[3] if len(fields) > 3 else ""
