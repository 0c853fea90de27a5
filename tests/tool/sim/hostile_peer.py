#!/usr/bin/env python3
"""A host on the cameras' link that answers what it overhears, on purpose wrongly.

It listens for the GVCP broadcasts that kilnset sends (UDP port 3956, on one
interface of a network namespace, like the simulated cameras) and tells them
apart by the order in which they come:

* the first DISCOVERY comes from kilnset's discovery socket (its port is
  also the one of the unicast discovery after a FORCEIP, whose request id is
  the next one of the same socket);
* FORCEIP comes from the socket of the FORCEIP exchange;
* every DISCOVERY after the first FORCEIP is one of the exchange's checks,
  from another socket; they are counted.

What it sends is given as actions (--act JSON, repeatable):

  {"on": "discovery" | "forceip" | "check",   what starts the action
   "after_checks": N,     only once N checks have been seen (default 0)
   "once": true,          only the first time (default: every time)
   "to": "discovery" | "forceip" | "sender",  the port it goes to
                          (default "sender": the port the trigger came from)
   "send": KIND, "count": N, "gap": ms, "delay": ms,
   ...fields of the kind}

Kinds of datagram:

  "junk"          bytes of "hex" (default "size" bytes 0x5a)
  "forceip_ack"   a FORCEIP acknowledge of the FORCEIP's request id, with
                  "status" (default 0)
  "discovery_ack" a discovery acknowledge: "mac" (default: a new invented MAC
                  for every datagram), "ip" (default: the peer's own address),
                  "mask" (default: the peer's), "serial"; its request id is
                  that of the trigger, or with "to": "discovery" after a
                  FORCEIP the id of the unicast discovery that follows it.

A stream (--stream IP:PORT, --stream-senders N): from its start the peer
also has N processes send 8-byte datagrams to IP:PORT, each without pause,
until it ends; kilnset's discovery socket has the same port in every run.

Control channel (--control PATH, as the simulated camera's): {"op": "state"}
-> {"queued": datagrams still to send, "sent": sent so far, "checks": N,
"forceips": N, "ports": {...}, "streamed": datagrams of the stream so far,
"streaming": whether every sender of the stream still runs}; {"op": "quit"}.
"""

import argparse
import ctypes
import heapq
import itertools
import json
import mmap
import os
import signal
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import gvcp_camera  # noqa: E402
from gvcp_camera import (ACK_DISCOVERY, ACK_FORCEIP, CMD_DISCOVERY, CMD_FORCEIP, GVCP_PORT,  # noqa: E402
                         interface_address, ip_to_int)


class Peer(object):
    def __init__(self, args):
        self.args = args
        self.actions = [json.loads(text) for text in args.act or []]
        self.ip, mask = interface_address(args.interface)
        self.mask = mask or "255.255.255.0"
        self.ports = {}  # "discovery", "forceip", "check" -> kilnset's port
        self.discovery_id = 0
        self.forceip_id = 0
        self.checks = 0
        self.forceips = 0
        self.queue = []
        self.order = itertools.count()
        self.sent = 0
        self.invented = itertools.count(1)
        self.fired = set()
        self.quit = False
        self.stream = None
        self.sock = gvcp_camera.open_socket(args)

    def handle(self, data, src):
        if len(data) < 8 or data[0] != 0x42:
            return
        _, _, cmd, _, req_id = struct.unpack("!BBHHH", data[:8])
        if cmd == CMD_DISCOVERY:
            if "discovery" not in self.ports:
                self.ports["discovery"] = src[1]
                self.discovery_id = req_id
                trigger = "discovery"
            elif "forceip" in self.ports:
                self.ports["check"] = src[1]
                self.checks += 1
                trigger = "check"
            else:
                return
        elif cmd == CMD_FORCEIP:
            self.ports["forceip"] = src[1]
            self.forceip_id = req_id
            self.forceips += 1
            trigger = "forceip"
        else:
            return
        for n, action in enumerate(self.actions):
            if action.get("on") != trigger or self.checks < action.get("after_checks", 0):
                continue
            if action.get("once") and n in self.fired:
                continue
            self.fired.add(n)
            self.schedule(action, src, req_id)

    def datagram(self, action, req_id):
        kind = action.get("send", "junk")
        if kind == "junk":
            return bytes.fromhex(action["hex"]) if "hex" in action else b"\x5a" * action.get("size", 8)
        if kind == "forceip_ack":
            return struct.pack("!HHHH", action.get("status", 0), ACK_FORCEIP, 0, self.forceip_id)
        if kind == "discovery_ack":
            if action.get("to") == "discovery" and "forceip" in self.ports:
                req_id = (self.discovery_id + 1) & 0xFFFF or 1
            block = bytearray(248)
            struct.pack_into("!HHI", block, 0, 2, 0, 0x80000001)
            if "mac" in action:
                block[10:16] = gvcp_camera.mac_from_text(action["mac"])
            else:
                block[10:16] = b"\x02\xee" + struct.pack("!I", next(self.invented))
            struct.pack_into("!II", block, 16, 0x7, 0x6)
            struct.pack_into("!I", block, 36, ip_to_int(action.get("ip", self.ip)))
            struct.pack_into("!I", block, 52, ip_to_int(action.get("mask", self.mask)))
            block[72:72 + 12] = b"Peer Systems"
            block[104:104 + 8] = b"Phantom1"
            serial = action.get("serial", "PHANTOM").encode()[:16]
            block[216:216 + len(serial)] = serial
            return struct.pack("!HHHH", 0, ACK_DISCOVERY, len(block), req_id) + bytes(block)
        raise ValueError("unknown kind %r" % kind)

    def schedule(self, action, src, req_id):
        to = action.get("to", "sender")
        dest = src if to == "sender" else (src[0], self.ports.get(to, 0))
        if not dest[1]:
            return
        start = time.monotonic() + action.get("delay", 0) / 1000.0
        for n in range(action.get("count", 1)):
            entry = (start + n * action.get("gap", 0) / 1000.0, next(self.order), action, req_id, dest)
            heapq.heappush(self.queue, entry)

    def flush_due(self):
        now = time.monotonic()
        while self.queue and self.queue[0][0] <= now:
            _, _, action, req_id, dest = heapq.heappop(self.queue)
            try:
                self.sock.sendto(self.datagram(action, req_id), dest)
                self.sent += 1
            except OSError as exc:
                sys.stderr.write("hostile_peer: send to %s failed: %s\n" % (dest, exc))

    def control(self, request):
        op = request.get("op")
        if op == "state":
            return {"ok": True, "queued": len(self.queue), "sent": self.sent, "checks": self.checks,
                    "forceips": self.forceips, "ports": self.ports,
                    "streamed": self.stream.count() if self.stream else 0,
                    "streaming": self.stream.running() if self.stream else False}
        if op == "quit":
            self.quit = True
            return {"ok": True}
        return {"ok": False, "error": "unknown op %r" % op}


class _IoVec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("length", ctypes.c_size_t)]


class _MsgHdr(ctypes.Structure):
    _fields_ = [("name", ctypes.c_void_p), ("namelen", ctypes.c_uint32),
                ("iov", ctypes.POINTER(_IoVec)), ("iovlen", ctypes.c_size_t),
                ("control", ctypes.c_void_p), ("controllen", ctypes.c_size_t),
                ("flags", ctypes.c_int)]


class _MMsgHdr(ctypes.Structure):
    _fields_ = [("hdr", _MsgHdr), ("len", ctypes.c_uint)]


class Stream(object):
    """Processes that send 8-byte datagrams to one address without pause
    (sendmmsg, COUNT_EVERY at a time); each counts what it sent in a shared
    page."""

    COUNT_EVERY = 256

    def __init__(self, dest, senders, interface):
        self.senders = senders
        self.page = mmap.mmap(-1, 8 * senders)
        self.pids = []
        for slot in range(senders):
            pid = os.fork()
            if pid == 0:
                try:
                    self._send(dest, slot, interface)
                finally:
                    os._exit(0)
            self.pids.append(pid)

    def _send(self, dest, slot, interface):
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        gvcp_camera.end_with_parent()
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, 25, interface.encode() + b"\0")  # SO_BINDTODEVICE
        data = ctypes.create_string_buffer(b"\x5a" * 8, 8)
        address = ctypes.create_string_buffer(
            struct.pack("=H", socket.AF_INET) + struct.pack("!H", dest[1]) + socket.inet_aton(dest[0]) + b"\0" * 8,
            16)
        vec = _IoVec(ctypes.cast(data, ctypes.c_void_p), 8)
        batch = (_MMsgHdr * self.COUNT_EVERY)()
        for message in batch:
            message.hdr.name = ctypes.cast(address, ctypes.c_void_p)
            message.hdr.namelen = 16
            message.hdr.iov = ctypes.pointer(vec)
            message.hdr.iovlen = 1
        libc = ctypes.CDLL(None, use_errno=True)
        sent = 0
        while True:
            # Errors (an ICMP error before kilnset listens, a full queue)
            # only cost the rest of the batch.
            done = libc.sendmmsg(sock.fileno(), batch, self.COUNT_EVERY, 0)
            if done > 0:
                sent += done
                struct.pack_into("Q", self.page, 8 * slot, sent)

    def count(self):
        return sum(struct.unpack_from("Q", self.page, 8 * n)[0] for n in range(self.senders))

    def running(self):
        if len(self.pids) < self.senders:
            return False
        for pid in self.pids:
            try:
                if os.waitpid(pid, os.WNOHANG) != (0, 0):
                    return False
            except ChildProcessError:
                return False
        return True

    def stop(self):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except OSError:
                pass
        self.pids = []


def main(argv=None):
    gvcp_camera.end_with_parent()
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--interface", required=True)
    p.add_argument("--control", required=True)
    p.add_argument("--act", action="append", metavar="JSON")
    p.add_argument("--stream", metavar="IP:PORT")
    p.add_argument("--stream-senders", type=int, default=2)
    args = p.parse_args(argv)
    if gvcp_camera.in_initial_netns():
        sys.stderr.write("hostile_peer: runs only in a network namespace of its own\n")
        return 2
    args.bind, args.port = "0.0.0.0", GVCP_PORT
    peer = Peer(args)
    if args.stream:
        ip, _, port = args.stream.rpartition(":")
        peer.stream = Stream((ip, int(port)), args.stream_senders, args.interface)
    try:
        listener = gvcp_camera.open_control(args.control)
        sys.stdout.write("READY %d\n" % GVCP_PORT)
        sys.stdout.flush()
        return gvcp_camera.serve(peer, listener, args.control)
    finally:
        if peer.stream:
            peer.stream.stop()


class HostilePeer(gvcp_camera.SimulatedCamera):
    """Runs the peer as a child process (see SimulatedCamera)."""

    SCRIPT = os.path.abspath(__file__)

    def state(self):
        return self.request(op="state")


if __name__ == "__main__":
    sys.exit(main())
