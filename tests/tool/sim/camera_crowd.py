#!/usr/bin/env python3
"""Many simulated GigE Vision cameras served by one process.

Each camera is a ``gvcp_camera.Camera`` with an address, MAC and serial
number of its own: camera n (from 0) has the address ``--first-ip`` + n,
the MAC ``--first-mac`` + n and the serial number ``--serial-prefix``
followed by n in five digits. Every camera has a UDP socket bound to its
own address at port 3956 on ``--interface``, so that its answers leave from
that address; one more socket on the interface receives the discovery
broadcasts and hands each of them to every camera. The addresses are added
to the interface when it lacks them (never in the machine's own network
namespace). All other options after ``--`` are passed to every camera
(``gvcp_camera.py --help``).

Ready when "READY <count>" is printed. Control channel (--control PATH), one
JSON object per line as with gvcp_camera.py:

  {"op": "log"}   -> {"ok": true, "cameras": [{"ip": "a.b.c.d", "log": [entry, ...]}, ...]}
  {"op": "clear"} -> forgets every camera's log
  {"op": "quit"}  -> the process ends
"""

import argparse
import ipaddress
import os
import resource
import selectors
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import gvcp_camera  # noqa: E402

SO_BINDTODEVICE = 25


def mac_text(value):
    return ":".join("%02x" % ((value >> shift) & 0xFF) for shift in range(40, -8, -8))


def udp_socket(interface, address, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.setsockopt(socket.SOL_SOCKET, SO_BINDTODEVICE, interface.encode() + b"\0")
    sock.bind((address, port))
    sock.setblocking(False)
    return sock


def add_addresses(interface, addresses, prefix):
    """Adds the addresses that the interface lacks, in one ``ip -batch``."""
    if gvcp_camera.in_initial_netns():
        raise SystemExit("camera_crowd: refusing to add addresses in the machine's own namespace")
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", interface], stdout=subprocess.PIPE,
                         universal_newlines=True, check=True).stdout
    present = {line.split()[3].partition("/")[0] for line in out.splitlines() if " inet " in line}
    lines = ["addr add %s/%d dev %s\n" % (a, prefix, interface) for a in addresses if a not in present]
    if lines:
        subprocess.run(["ip", "-batch", "-"], input="".join(lines), universal_newlines=True, check=True)


def build_parser():
    p = argparse.ArgumentParser(prog="camera_crowd.py", description=__doc__.split("\n\n")[0])
    p.add_argument("--interface", required=True)
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--first-ip", required=True)
    p.add_argument("--mask", default="255.255.0.0")
    p.add_argument("--first-mac", default="02:c0:00:00:00:01")
    p.add_argument("--serial-prefix", default="CROWD")
    p.add_argument("--control", default=None, metavar="PATH")
    p.add_argument("camera_args", nargs=argparse.REMAINDER,
                   help="after --: options given to every camera")
    return p


def main(argv=None):
    gvcp_camera.end_with_parent()
    args = build_parser().parse_args(argv)
    extra = [a for a in args.camera_args if a != "--"]
    first = int(ipaddress.IPv4Address(args.first_ip))
    first_mac = int(gvcp_camera.mac_from_text(args.first_mac).hex(), 16)
    addresses = [str(ipaddress.IPv4Address(first + n)) for n in range(args.count)]
    prefix = gvcp_camera.mask_to_prefix(gvcp_camera.ip_to_int(args.mask))

    # One descriptor per camera, and a few more.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = args.count + 64
    if soft != resource.RLIM_INFINITY and soft < wanted:
        limit = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))

    add_addresses(args.interface, addresses, prefix)

    parser = gvcp_camera.build_parser()
    cameras = []
    selector = selectors.DefaultSelector()
    for n, address in enumerate(addresses):
        cam_args = parser.parse_args(["--ip", address, "--mask", args.mask, "--mac", mac_text(first_mac + n),
                                      "--serial", "%s%05d" % (args.serial_prefix, n)] + extra)
        cam = gvcp_camera.Camera(cam_args)
        cam.rules = gvcp_camera.make_rules(cam_args)
        cam.sock = udp_socket(args.interface, address, gvcp_camera.GVCP_PORT)
        selector.register(cam.sock, selectors.EVENT_READ, cam)
        cameras.append(cam)
    broadcast = udp_socket(args.interface, "255.255.255.255", gvcp_camera.GVCP_PORT)
    selector.register(broadcast, selectors.EVENT_READ, "broadcast")

    listener = None
    if args.control:
        listener = gvcp_camera.open_control(args.control)
        selector.register(listener, selectors.EVENT_READ, "listener")
    clients = {}

    sys.stdout.write("READY %d\n" % len(cameras))
    sys.stdout.flush()

    def on_term(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_term)
    waiting = set()  # cameras with answers still to send
    done = []

    def handled(cam, data, src):
        cam.handle(data, src)
        cam.flush_due()
        if cam.queue:
            waiting.add(cam)

    def control(request):
        op = request.get("op")
        if op == "log":
            return {"ok": True, "cameras": [{"ip": a, "log": c.log} for a, c in zip(addresses, cameras)]}
        if op == "clear":
            for cam in cameras:
                cam.control({"op": "clear"})
            return {"ok": True}
        if op == "quit":
            done.append(True)
            return {"ok": True}
        return {"ok": False, "error": "unknown op %r" % op}

    try:
        while not done:
            timeout = None
            if waiting:
                timeout = max(0.0, min(cam.queue[0][0] for cam in waiting) - time.monotonic())
            for key, _ in selector.select(timeout):
                what = key.data
                if isinstance(what, gvcp_camera.Camera) or what == "broadcast":
                    try:
                        data, src = key.fileobj.recvfrom(65535)
                    except OSError:
                        continue
                    for cam in (cameras if what == "broadcast" else [what]):
                        handled(cam, data, src)
                elif what == "listener":
                    conn, _ = listener.accept()
                    clients[conn] = b""
                    selector.register(conn, selectors.EVENT_READ, "client")
                else:
                    conn = key.fileobj
                    try:
                        chunk = conn.recv(65536)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        selector.unregister(conn)
                        del clients[conn]
                        conn.close()
                        continue
                    buf = gvcp_camera.answer_requests(conn, clients[conn] + chunk, control)
                    clients[conn] = b"" if buf is None else buf
            for cam in list(waiting):
                cam.flush_due()
                if not cam.queue:
                    waiting.discard(cam)
    except KeyboardInterrupt:
        pass
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        gvcp_camera.close_control(listener, args.control)
    return 0


class Crowd(gvcp_camera.SimulatedCamera):
    """Runs camera_crowd.py as a child process (``prefix``: for example
    ``["ip", "netns", "exec", name]``) and talks to its control channel."""

    SCRIPT = os.path.abspath(__file__)

    def __init__(self, crowd_args, prefix=(), workdir=None):
        gvcp_camera.SimulatedCamera.__init__(self, crowd_args, prefix, workdir, loopback=False)

    def _started(self, value):
        self.count = value

    def logs(self):
        """{camera address: its log entries}."""
        return {c["ip"]: c["log"] for c in self.request(op="log")["cameras"]}


if __name__ == "__main__":
    sys.exit(main())
