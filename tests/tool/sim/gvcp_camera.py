#!/usr/bin/env python3
"""Simulated GigE Vision camera for the kilnset tests.

The camera answers the GVCP commands DISCOVERY, FORCEIP, READREG and
WRITEREG over UDP, keeps the bootstrap registers that the tool reads and
writes, enforces control access through the CCP register, and records every
command it receives so that tests can check the exact register traffic.

Two ways to run it:

* loopback (unit tests):   --bind 127.0.0.1 --port 0
  The camera binds that address and a free port and reports the port (on
  stdout as "READY <port>" and in --ready-file when given).
* network namespace (end-to-end tests):  --interface veth-cam0 --ip 10.9.0.2
  The camera binds 0.0.0.0:3956 on that interface only (SO_BINDTODEVICE),
  receives broadcasts, and answers from the interface's address.  A FORCEIP
  for its MAC really moves the interface to the new address (``ip addr``);
  this is refused in the machine's own network namespace.  Several cameras in
  one namespace: start one process per camera, each on its own interface.

Faults are given as rules: a rule matches commands (by command name and
optionally by register address) and says what to do instead of or before
the normal answer.  Rules come from --rule (JSON), from the short options
--silent, --error-status, --pending-ack, --delay and --garbage, and at run
time from the control channel.

Control channel (--control PATH): a Unix stream socket; each request is one
JSON object on one line, each answer one JSON object on one line:

  {"op": "log"}                 -> {"ok": true, "log": [entry, ...]}
  {"op": "clear"}               -> forgets the log (and truncates --record)
  {"op": "rule", "rule": {...}} -> adds a rule (first added is tried first)
  {"op": "clear_rules"}         -> removes all rules
  {"op": "get", "addr": N}      -> {"ok": true, "value": N}  (host order)
  {"op": "set", "addr": N, "value": N}
  {"op": "hold", "owner": "IP:PORT"}  another host holds control (CCP 2)
  {"op": "release"}             -> nobody holds control
  {"op": "state"}               -> current ip/mask/gateway/controller, and
                                   "queued": datagrams still to be sent
  {"op": "quit"}                -> the camera ends

Log entries (also written as JSON lines to --record):
  {"seq": n, "src": "ip:port", "cmd": "READREG", "id": req_id,
   "flags": f, "regs": [{"addr": a}, ...] or [{"addr": a, "value": v}],
   "text": ["R 0x0954", "W 0x0A00=0x00000002"], "reply": "ack" | "silent"
   | "garbage" | "status", "status": s}
Register values in the log are host order.

Rule object:
  {"cmd": "READREG"|"WRITEREG"|"DISCOVERY"|"FORCEIP"|"*",
   "addr": N (optional; matches when the command carries this address),
   "value": N (optional; matches a WRITEREG of this value, at "addr" if given),
   "to": "broadcast" | "unicast" (optional; matches commands sent to a
         broadcast address, or to any other address),
   "times": N (optional; the rule is used up after N matches),
   "silent": true            no answer at all
   "status": N               answer with this device status (no effect)
   "garbage": true | "hex"   send a malformed answer instead ("true": an
                             acknowledge with the right id but a wrong
                             answer code and length; hex: these bytes, where
                             the text IIII is replaced by the request id)
   "pending": [t, ...]       first send PENDING_ACKs with these times (ms)
   "pending_gap": ms         wait between them and before the answer
                             (default: half of each time)
   "foreign": N              first send N acknowledges of another request id
   "foreign_pending": t      first send a PENDING_ACK of another request id
   "short_pending": true     send a PENDING_ACK cut short before its time field
   "raw": ["hex", ...]       first send these datagrams (IIII -> request id)
   "flood": {"count": N, "gap": ms, "hex": "..."}
                             besides, send N datagrams gap ms apart (default:
                             acknowledges of another request id)
   "repeat": {"count": N, "gap": ms}
                             send the normal answer N more times, gap ms
                             apart (a camera that repeats its acknowledge)
   "delay": ms               answer that much later}
"""

import argparse
import ctypes
import heapq
import json
import os
import random
import select
import signal
import socket
import struct
import subprocess
import sys
import time

GVCP_PORT = 3956

CMD_DISCOVERY = 0x0002
CMD_FORCEIP = 0x0004
CMD_PACKETRESEND = 0x0040
CMD_READREG = 0x0080
CMD_WRITEREG = 0x0082
ACK_DISCOVERY = 0x0003
ACK_FORCEIP = 0x0005
ACK_READREG = 0x0081
ACK_WRITEREG = 0x0083
ACK_PENDING = 0x0089

CMD_NAMES = {
    CMD_DISCOVERY: "DISCOVERY",
    CMD_FORCEIP: "FORCEIP",
    CMD_PACKETRESEND: "PACKETRESEND",
    CMD_READREG: "READREG",
    CMD_WRITEREG: "WRITEREG",
}
ACK_OF = {
    CMD_DISCOVERY: ACK_DISCOVERY,
    CMD_FORCEIP: ACK_FORCEIP,
    CMD_READREG: ACK_READREG,
    CMD_WRITEREG: ACK_WRITEREG,
}

ST_SUCCESS = 0x0000
ST_NOT_IMPLEMENTED = 0x8001
ST_INVALID_PARAMETER = 0x8002
ST_INVALID_ADDRESS = 0x8003
ST_WRITE_PROTECT = 0x8004
ST_BAD_ALIGNMENT = 0x8005
ST_ACCESS_DENIED = 0x8006

# Bootstrap register addresses.
REG_VERSION = 0x0000
REG_DEVICE_MODE = 0x0004
REG_MAC_HIGH = 0x0008
REG_MAC_LOW = 0x000C
REG_IF_CAPABILITY = 0x0010
REG_IF_CONFIG = 0x0014
REG_CURRENT_IP = 0x0024
REG_CURRENT_MASK = 0x0034
REG_CURRENT_GATEWAY = 0x0044
REG_MANUFACTURER = 0x0048  # 32 bytes
REG_MODEL = 0x0068  # 32 bytes
REG_DEVICE_VERSION = 0x0088  # 32 bytes
REG_MANUFACTURER_INFO = 0x00A8  # 48 bytes
REG_SERIAL = 0x00D8  # 16 bytes
REG_USER_NAME = 0x00E8  # 16 bytes
TEXT_FIELDS = {
    "manufacturer": REG_MANUFACTURER, "model": REG_MODEL, "device-version": REG_DEVICE_VERSION,
    "manufacturer-info": REG_MANUFACTURER_INFO, "serial": REG_SERIAL, "user-name": REG_USER_NAME,
}
REG_NUM_INTERFACES = 0x0600
REG_PERSISTENT_IP = 0x064C
REG_PERSISTENT_MASK = 0x065C
REG_PERSISTENT_GATEWAY = 0x066C
REG_LINK_SPEED = 0x0670
REG_NUM_MESSAGE_CHANNELS = 0x0900
REG_NUM_STREAM_CHANNELS = 0x0904
REG_GVSP_CAPABILITY = 0x092C
REG_MESSAGE_CAPABILITY = 0x0930
REG_GVCP_CAPABILITY = 0x0934
REG_HEARTBEAT_TIMEOUT = 0x0938
REG_GVCP_CONFIG = 0x0954
REG_CCP = 0x0A00
REG_PRIMARY_PORT = 0x0A04
REG_PRIMARY_IP = 0x0A14
REG_MCP = 0x0B00
REG_SCP0 = 0x0D00

# Bits, host order.
IF_PERSISTENT = 0x1
IF_DHCP = 0x2
IF_LLA = 0x4
GVCP_CAP_PENDING_ACK = 0x20
GVCP_CAP_LINK_SPEED = 0x10000000
GVCP_CAP_CCP_PORT = 0x08000000
CCP_EXCLUSIVE = 0x1
CCP_CONTROL = 0x2

WRITABLE = {
    REG_IF_CONFIG, REG_PERSISTENT_IP, REG_PERSISTENT_MASK,
    REG_PERSISTENT_GATEWAY, REG_HEARTBEAT_TIMEOUT, REG_GVCP_CONFIG, REG_CCP,
    REG_PRIMARY_PORT, REG_PRIMARY_IP, REG_MCP,
    REG_USER_NAME, REG_USER_NAME + 4, REG_USER_NAME + 8, REG_USER_NAME + 12,
}
for _n in range(4):
    WRITABLE.add(REG_SCP0 + 0x40 * _n)
    WRITABLE.add(REG_SCP0 + 0x40 * _n + 4)


def ip_to_int(text):
    return struct.unpack("!I", socket.inet_aton(text))[0]


def int_to_ip(value):
    return socket.inet_ntoa(struct.pack("!I", value & 0xFFFFFFFF))


def mask_to_prefix(mask):
    return bin(mask & 0xFFFFFFFF).count("1")


def parse_int(text):
    return int(text, 0)


def mac_from_text(text):
    if len(text) == 12 and all(c in "0123456789abcdefABCDEF" for c in text):
        return bytes.fromhex(text)
    parts = text.replace("-", ":").replace("_", ":").split(":")
    if len(parts) != 6:
        raise ValueError("bad MAC address: %r" % text)
    return bytes(int(p, 16) for p in parts)


def in_initial_netns():
    """True unless this process runs in a separate network namespace.

    A namespace counts as separate when it is one of the named namespaces of
    ``ip netns`` or differs from the one of process 1; when neither can be
    told, the answer is True, so that no address of the machine is touched.
    """
    try:
        own = os.stat("/proc/self/ns/net")
    except OSError:
        return True
    for folder in ("/run/netns", "/var/run/netns"):
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            try:
                st = os.stat(os.path.join(folder, name))
            except OSError:
                continue
            if (st.st_dev, st.st_ino) == (own.st_dev, own.st_ino):
                return False
    try:
        first = os.stat("/proc/1/ns/net")
    except OSError:
        return True
    return (first.st_dev, first.st_ino) == (own.st_dev, own.st_ino)


class Camera:
    """One simulated camera: registers, rules, control access, log."""

    def __init__(self, args):
        self.args = args
        self.mac = mac_from_text(args.mac)
        self.ip = ip_to_int(args.ip) if args.ip else 0
        self.mask = ip_to_int(args.mask)
        self.gateway = ip_to_int(args.gateway)
        self.interface = args.interface
        self.controller = None  # (ip text, port) that holds CCP
        self.rules = []
        self.log = []
        self.seq = 0
        self.record = None
        if args.record:
            self.record = open(args.record, "a", encoding="utf-8")
        self.regs = {}
        self.texts = {}
        self._init_registers()
        self.sock = None
        self.out = None  # socket answers leave from, when not self.sock
        # Broadcast answers only ever leave a separate network namespace.
        self.broadcast_off_subnet = args.broadcast_off_subnet and not in_initial_netns()
        self.queue = []  # (time, order, bytes, address)
        self.order = 0
        self.quit = False
        self.destination = None  # address the datagram being handled was sent to

    # -- registers ---------------------------------------------------------
    def _init_registers(self):
        a = self.args
        capability = IF_DHCP | IF_LLA
        if a.persistent_ip_supported:
            capability |= IF_PERSISTENT
        gvcp_cap = GVCP_CAP_LINK_SPEED
        if a.pending_ack_supported:
            gvcp_cap |= GVCP_CAP_PENDING_ACK
        if a.gvcp_capability is not None:
            gvcp_cap = a.gvcp_capability
        if a.if_capability is not None:
            capability = a.if_capability
        self.regs.update({
            REG_VERSION: 0x00020000,
            REG_DEVICE_MODE: 0x80000001,
            REG_MAC_HIGH: struct.unpack("!H", self.mac[:2])[0],
            REG_MAC_LOW: struct.unpack("!I", self.mac[2:])[0],
            REG_IF_CAPABILITY: capability,
            REG_IF_CONFIG: a.if_config,
            REG_NUM_INTERFACES: 1,
            REG_PERSISTENT_IP: ip_to_int(a.persistent_ip),
            REG_PERSISTENT_MASK: ip_to_int(a.persistent_mask),
            REG_PERSISTENT_GATEWAY: 0,
            REG_LINK_SPEED: a.link_speed,
            REG_NUM_MESSAGE_CHANNELS: 0,
            REG_NUM_STREAM_CHANNELS: 1,
            REG_GVSP_CAPABILITY: 0,
            REG_MESSAGE_CAPABILITY: 0,
            REG_GVCP_CAPABILITY: gvcp_cap,
            REG_HEARTBEAT_TIMEOUT: 3000,
            REG_GVCP_CONFIG: a.gvcp_config,
            REG_CCP: 0,
            REG_PRIMARY_PORT: 0,
            REG_PRIMARY_IP: 0,
            REG_MCP: 0,
        })
        for n in range(4):
            self.regs[REG_SCP0 + 0x40 * n] = 0
            self.regs[REG_SCP0 + 0x40 * n + 4] = 0
        for extra in a.reg or []:
            addr, _, value = extra.partition("=")
            self.regs[parse_int(addr)] = parse_int(value)
        # Each field as bytes: UTF-8 of its option, or exactly the bytes of
        # --field-hex (which may hold NULs and control bytes).
        self.texts = {
            REG_MANUFACTURER: (a.manufacturer.encode("utf-8"), 32),
            REG_MODEL: (a.model.encode("utf-8"), 32),
            REG_DEVICE_VERSION: (a.device_version.encode("utf-8"), 32),
            REG_MANUFACTURER_INFO: (b"", 48),
            REG_SERIAL: (a.serial.encode("utf-8"), 16),
            REG_USER_NAME: (a.user_name.encode("utf-8"), 16),
        }
        for extra in a.field_hex or []:
            name, _, data = extra.partition("=")
            base = TEXT_FIELDS[name]
            self.texts[base] = (bytes.fromhex(data), self.texts[base][1])

    def _text_block(self, base):
        data, size = self.texts[base]
        return data[:size].ljust(size, b"\0")

    def read_reg(self, addr):
        """Returns (status, host-order value)."""
        if addr % 4:
            return ST_BAD_ALIGNMENT, 0
        if addr == REG_CURRENT_IP:
            return ST_SUCCESS, self.ip
        if addr == REG_CURRENT_MASK:
            return ST_SUCCESS, self.mask
        if addr == REG_CURRENT_GATEWAY:
            return ST_SUCCESS, self.gateway
        for base, (_, size) in self.texts.items():
            if base <= addr < base + size:
                block = self._text_block(base)
                off = addr - base
                return ST_SUCCESS, struct.unpack("!I", block[off:off + 4])[0]
        if addr in self.regs:
            return ST_SUCCESS, self.regs[addr]
        return ST_INVALID_ADDRESS, 0

    def write_reg(self, addr, value, src):
        """Returns the status of writing a host-order value from src."""
        if addr % 4:
            return ST_BAD_ALIGNMENT
        known = addr in self.regs or any(
            base <= addr < base + size for base, (_, size) in self.texts.items()
        ) or addr in (REG_CURRENT_IP, REG_CURRENT_MASK, REG_CURRENT_GATEWAY)
        if not known:
            return ST_INVALID_ADDRESS
        if addr not in WRITABLE:
            return ST_WRITE_PROTECT
        if addr == REG_CCP:
            return self._write_ccp(value, src)
        if self.controller != src:
            return ST_ACCESS_DENIED
        if REG_USER_NAME <= addr < REG_USER_NAME + 16:
            block = bytearray(self._text_block(REG_USER_NAME))
            off = addr - REG_USER_NAME
            block[off:off + 4] = struct.pack("!I", value)
            self.texts[REG_USER_NAME] = (block.split(b"\0")[0], 16)
            return ST_SUCCESS
        self.regs[addr] = value & 0xFFFFFFFF
        return ST_SUCCESS

    def _write_ccp(self, value, src):
        wants = value & (CCP_EXCLUSIVE | CCP_CONTROL)
        if self.controller is not None and self.controller != src:
            return ST_ACCESS_DENIED
        if wants:
            self.controller = src
            self.regs[REG_CCP] = value
        else:
            self.controller = None
            self.regs[REG_CCP] = 0
        return ST_SUCCESS

    # -- rules ---------------------------------------------------------------
    def sent_to(self):
        """"broadcast" or "unicast": where the datagram being handled went."""
        if self.destination is None:
            return None
        to = ip_to_int(self.destination)
        return "broadcast" if to in (0xFFFFFFFF, self.ip | (~self.mask & 0xFFFFFFFF)) else "unicast"

    def match_rule(self, cmd, addrs, pairs=()):
        name = CMD_NAMES.get(cmd, "0x%04X" % cmd)
        for rule in self.rules:
            want = rule.get("cmd", "*")
            if want != "*" and want != name:
                continue
            if "to" in rule and rule["to"] != self.sent_to():
                continue
            if "addr" in rule and rule["addr"] not in addrs:
                continue
            if "value" in rule and not any(
                    v == rule["value"] and ("addr" not in rule or a == rule["addr"])
                    for a, v in pairs):
                continue
            if "times" in rule:
                if rule["times"] <= 0:
                    continue
                rule["times"] -= 1
            return rule
        return None

    # -- packets -------------------------------------------------------------
    def ack(self, status, answer, req_id, payload=b""):
        return struct.pack("!HHHH", status, answer, len(payload), req_id) + payload

    def pending_ack(self, req_id, ms):
        return self.ack(ST_SUCCESS, ACK_PENDING, req_id, struct.pack("!HH", 0, ms & 0xFFFF))

    def discovery_payload(self):
        block = bytearray(248)
        struct.pack_into("!HH", block, 0, 2, 0)
        struct.pack_into("!I", block, 4, self.regs[REG_DEVICE_MODE])
        block[10:16] = self.mac
        struct.pack_into("!I", block, 16, self.regs[REG_IF_CAPABILITY])
        struct.pack_into("!I", block, 20, self.regs[REG_IF_CONFIG])
        struct.pack_into("!I", block, 36, self.ip)
        struct.pack_into("!I", block, 52, self.mask)
        struct.pack_into("!I", block, 68, self.gateway)
        block[72:104] = self._text_block(REG_MANUFACTURER)
        block[104:136] = self._text_block(REG_MODEL)
        block[136:168] = self._text_block(REG_DEVICE_VERSION)
        block[168:216] = self._text_block(REG_MANUFACTURER_INFO)
        block[216:232] = self._text_block(REG_SERIAL)
        block[232:248] = self._text_block(REG_USER_NAME)
        return bytes(block)

    def handle(self, data, src):
        """Handles one datagram from src = (ip, port)."""
        if len(data) < 8 or data[0] != 0x42:
            self._log({"src": "%s:%d" % src, "cmd": "INVALID", "bytes": data.hex(),
                       "reply": "silent"})
            return
        _, flags, cmd, length, req_id = struct.unpack("!BBHHH", data[:8])
        payload = data[8:8 + length]
        entry = {"src": "%s:%d" % src, "cmd": CMD_NAMES.get(cmd, "0x%04X" % cmd),
                 "id": req_id, "flags": flags, "length": len(data)}
        addrs = []
        pairs = []
        if cmd == CMD_READREG:
            addrs = [struct.unpack_from("!I", payload, i)[0]
                     for i in range(0, len(payload) - len(payload) % 4, 4)]
            entry["regs"] = [{"addr": a} for a in addrs]
            entry["text"] = ["R 0x%04X" % a for a in addrs]
        elif cmd == CMD_WRITEREG:
            pairs = [struct.unpack_from("!II", payload, i)
                     for i in range(0, len(payload) - len(payload) % 8, 8)]
            addrs = [a for a, _ in pairs]
            entry["regs"] = [{"addr": a, "value": v} for a, v in pairs]
            entry["text"] = ["W 0x%04X=0x%08X" % (a, v) for a, v in pairs]
        elif cmd == CMD_FORCEIP and len(payload) >= 56:
            entry["mac"] = ":".join("%02x" % b for b in payload[2:8])
            entry["ip"] = int_to_ip(struct.unpack_from("!I", payload, 20)[0])
            entry["mask"] = int_to_ip(struct.unpack_from("!I", payload, 36)[0])
            entry["gateway"] = int_to_ip(struct.unpack_from("!I", payload, 52)[0])

        rule = self.match_rule(cmd, addrs, pairs)
        sends = []  # (delay seconds, bytes)
        at = 0.0
        if rule:
            flood = rule.get("flood")
            if flood:
                data_hex = flood.get("hex") or self.ack(
                    ST_SUCCESS, ACK_OF.get(cmd, ACK_READREG), (req_id + 0x2000) & 0xFFFF or 1,
                    b"\0\0\0\0").hex()
                for n in range(flood.get("count", 100)):
                    sends.append((n * flood.get("gap", 20) / 1000.0,
                                  bytes.fromhex(data_hex.replace("IIII", "%04x" % req_id))))
            for raw in rule.get("raw", []):
                sends.append((at, bytes.fromhex(raw.replace("IIII", "%04x" % req_id))))
            if rule.get("silent"):
                entry["reply"] = "silent"
                self._log(entry)
                self._schedule(sends, src)
                return
            for _ in range(rule.get("foreign", 0)):
                other = (req_id + 0x1000) & 0xFFFF or 1
                sends.append((at, self.ack(ST_SUCCESS, ACK_OF.get(cmd, ACK_READREG), other,
                                           b"\0\0\0\0")))
            if "foreign_pending" in rule:
                other = (req_id + 0x1000) & 0xFFFF or 1
                sends.append((at, self.pending_ack(other, rule["foreign_pending"])))
                at += rule.get("pending_gap", rule["foreign_pending"] / 2.0) / 1000.0
            if rule.get("short_pending"):
                short = struct.pack("!HHHH", ST_SUCCESS, ACK_PENDING, 4, req_id) + b"\0\0"
                sends.append((at, short))
                entry["reply"] = "short_pending"
                self._log(entry)
                self._schedule(sends, src)
                return
            times = rule.get("pending", [])
            for t in times:
                sends.append((at, self.pending_ack(req_id, t)))
                at += rule.get("pending_gap", t / 2.0) / 1000.0
            at += rule.get("delay", 0) / 1000.0
            if "garbage" in rule:
                g = rule["garbage"]
                if g is True:
                    bad = struct.pack("!HHHH", ST_SUCCESS, 0x7777, 6, req_id) + b"\xde\xad\xbe"
                else:
                    bad = bytes.fromhex(g.replace("IIII", "%04x" % req_id))
                sends.append((at, bad))
                entry["reply"] = "garbage"
                self._log(entry)
                self._schedule(sends, src)
                return
            if "status" in rule:
                status = rule["status"]
                answer = ACK_OF.get(cmd, ACK_READREG)
                pl = b"\0\0\0\0" if cmd == CMD_WRITEREG else b""
                sends.append((at, self.ack(status, answer, req_id, pl)))
                entry["reply"] = "status"
                entry["status"] = status
                self._log(entry)
                self._schedule(sends, src)
                return
        reply = self._apply(cmd, payload, src, req_id, entry)
        if reply is not None and (flags & 0x01 or cmd == CMD_DISCOVERY):
            sends.append((at, reply))
            repeat = rule.get("repeat") if rule else None
            if repeat:
                for n in range(1, repeat.get("count", 1) + 1):
                    sends.append((at + n * repeat.get("gap", 50) / 1000.0, reply))
        elif "reply" not in entry:
            entry["reply"] = "none"
        self._log(entry)
        self._schedule(sends, src)

    def _apply(self, cmd, payload, src, req_id, entry):
        """Carries out a command; returns the acknowledge or None."""
        if cmd == CMD_DISCOVERY:
            entry["reply"] = "ack"
            return self.ack(ST_SUCCESS, ACK_DISCOVERY, req_id, self.discovery_payload())
        if cmd == CMD_READREG:
            if len(payload) == 0 or len(payload) % 4 or len(payload) > 540:
                entry.update(reply="status", status=ST_INVALID_PARAMETER)
                return self.ack(ST_INVALID_PARAMETER, ACK_READREG, req_id)
            values = []
            status = ST_SUCCESS
            for reg in entry["regs"]:
                status, value = self.read_reg(reg["addr"])
                if status != ST_SUCCESS:
                    break
                reg["read"] = value
                values.append(value)
            entry.update(reply="ack" if status == ST_SUCCESS else "status", status=status)
            return self.ack(status, ACK_READREG, req_id,
                            b"".join(struct.pack("!I", v) for v in values))
        if cmd == CMD_WRITEREG:
            if len(payload) == 0 or len(payload) % 8 or len(payload) > 536:
                entry.update(reply="status", status=ST_INVALID_PARAMETER)
                return self.ack(ST_INVALID_PARAMETER, ACK_WRITEREG, req_id, b"\0\0\0\0")
            done = 0
            status = ST_SUCCESS
            for reg in entry["regs"]:
                status = self.write_reg(reg["addr"], reg["value"], src)
                if status != ST_SUCCESS:
                    break
                done += 1
            entry.update(reply="ack" if status == ST_SUCCESS else "status", status=status)
            return self.ack(status, ACK_WRITEREG, req_id, struct.pack("!HH", 0, done))
        if cmd == CMD_FORCEIP:
            if len(payload) < 56 or payload[2:8] != self.mac:
                entry["reply"] = "ignored"
                return None
            ip = struct.unpack_from("!I", payload, 20)[0]
            mask = struct.unpack_from("!I", payload, 36)[0]
            gateway = struct.unpack_from("!I", payload, 52)[0]
            if ip == 0:
                # Restart of the IP configuration: persistent IP when it is on.
                if self.regs[REG_IF_CONFIG] & IF_PERSISTENT and self.regs[REG_PERSISTENT_IP]:
                    ip = self.regs[REG_PERSISTENT_IP]
                    mask = self.regs[REG_PERSISTENT_MASK]
                    gateway = self.regs[REG_PERSISTENT_GATEWAY]
                else:
                    ip, mask, gateway = self.ip, self.mask, self.gateway
            self.move_to(ip, mask, gateway)
            entry["reply"] = "ack"
            return self.ack(ST_SUCCESS, ACK_FORCEIP, req_id)
        entry.update(reply="status", status=ST_NOT_IMPLEMENTED)
        return self.ack(ST_NOT_IMPLEMENTED, cmd + 1, req_id)

    def move_to(self, ip, mask, gateway):
        """Takes a new address; in a namespace the interface really moves."""
        old_ip, old_mask = self.ip, self.mask
        self.ip, self.mask, self.gateway = ip, mask, gateway
        if not self.interface or (old_ip == ip and old_mask == mask):
            return
        if in_initial_netns():
            sys.stderr.write("gvcp_camera: not changing addresses in the initial network namespace\n")
            return
        if old_ip:
            subprocess.call(["ip", "addr", "del", "%s/%d" % (int_to_ip(old_ip), mask_to_prefix(old_mask)),
                             "dev", self.interface], stderr=subprocess.DEVNULL)
        subprocess.call(["ip", "addr", "add", "%s/%d" % (int_to_ip(ip), mask_to_prefix(mask)),
                         "dev", self.interface])

    def _schedule(self, sends, dest):
        now = time.monotonic()
        for delay, data in sends:
            self.order += 1
            heapq.heappush(self.queue, (now + delay, self.order, data, dest))

    def flush_due(self):
        now = time.monotonic()
        while self.queue and self.queue[0][0] <= now:
            _, _, data, dest = heapq.heappop(self.queue)
            if self.broadcast_off_subnet and (ip_to_int(dest[0]) ^ self.ip) & self.mask:
                dest = ("255.255.255.255", dest[1])
            try:
                (self.out or self.sock).sendto(data, dest)
            except OSError as exc:
                sys.stderr.write("gvcp_camera: send to %s failed: %s\n" % (dest, exc))

    def _log(self, entry):
        self.seq += 1
        entry["seq"] = self.seq
        self.log.append(entry)
        if self.record:
            self.record.write(json.dumps(entry) + "\n")
            self.record.flush()

    # -- control channel -----------------------------------------------------
    def control(self, request):
        op = request.get("op")
        if op == "log":
            return {"ok": True, "log": self.log}
        if op == "clear":
            self.log = []
            if self.record:
                self.record.truncate(0)
                self.record.seek(0)
            return {"ok": True}
        if op == "rule":
            self.rules.append(dict(request["rule"]))
            return {"ok": True}
        if op == "clear_rules":
            self.rules = []
            return {"ok": True}
        if op == "get":
            status, value = self.read_reg(int(request["addr"]))
            return {"ok": status == ST_SUCCESS, "value": value, "status": status}
        if op == "set":
            addr = int(request["addr"])
            if addr in (REG_CURRENT_IP, REG_CURRENT_MASK, REG_CURRENT_GATEWAY) or addr % 4:
                return {"ok": False, "error": "not settable"}
            self.regs[addr] = int(request["value"]) & 0xFFFFFFFF
            return {"ok": True}
        if op == "hold":
            ip, _, port = request.get("owner", "192.0.2.1:50000").rpartition(":")
            self.controller = (ip, int(port))
            self.regs[REG_CCP] = CCP_CONTROL
            return {"ok": True}
        if op == "release":
            self.controller = None
            self.regs[REG_CCP] = 0
            return {"ok": True}
        if op == "state":
            return {"ok": True, "ip": int_to_ip(self.ip), "mask": int_to_ip(self.mask),
                    "gateway": int_to_ip(self.gateway),
                    "controller": "%s:%d" % self.controller if self.controller else None,
                    "queued": len(self.queue)}
        if op == "quit":
            self.quit = True
            return {"ok": True}
        return {"ok": False, "error": "unknown op %r" % op}


def build_parser():
    p = argparse.ArgumentParser(
        prog="gvcp_camera.py",
        description=__doc__.split("Control channel", 1)[0].rstrip(),
        epilog=__doc__.split("Control channel", 1)[1].join(["Control channel", ""]),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    net = p.add_argument_group("network")
    net.add_argument("--bind", default=None,
                     help="address to bind (default 0.0.0.0 with --interface, else 127.0.0.1)")
    net.add_argument("--port", type=int, default=GVCP_PORT,
                     help="UDP port; 0 picks a free one (default %d)" % GVCP_PORT)
    net.add_argument("--interface", default=None,
                     help="network interface to serve (namespace use: binds to the device, "
                          "answers broadcasts, FORCEIP moves the interface's address)")
    net.add_argument("--broadcast-off-subnet", action="store_true",
                     help="send answers for a host outside the camera's subnet to "
                          "255.255.255.255 at the host's port (a camera that cannot "
                          "reach such a host by unicast)")
    net.add_argument("--answer-port", type=int, default=0, metavar="PORT",
                     help="send answers from this UDP port instead of the one the "
                          "camera listens on")
    net.add_argument("--ready-file", default=None,
                     help="write the bound port to this file once the camera listens")
    net.add_argument("--control", default=None, metavar="PATH",
                     help="Unix socket path of the control channel")
    net.add_argument("--record", default=None, metavar="FILE",
                     help="append every received command to FILE as a JSON line")
    ident = p.add_argument_group("identity and registers")
    ident.add_argument("--mac", default="02:11:22:33:44:55")
    ident.add_argument("--ip", default=None,
                       help="current IP announced (default: the bound or interface address)")
    ident.add_argument("--mask", default="255.255.255.0")
    ident.add_argument("--gateway", default="0.0.0.0")
    ident.add_argument("--manufacturer", default="Simulated Vision")
    ident.add_argument("--model", default="SimCam GV-1")
    ident.add_argument("--device-version", default="1.0")
    ident.add_argument("--serial", default="SIM0001")
    ident.add_argument("--user-name", default="")
    ident.add_argument("--field-hex", action="append", metavar="FIELD=HEX",
                       help="raw bytes of a text field of the discovery answer and the "
                            "registers (FIELD: %s); cut or NUL-padded to the field's size"
                            % ", ".join(sorted(TEXT_FIELDS)))
    ident.add_argument("--persistent-ip", default="0.0.0.0")
    ident.add_argument("--persistent-mask", default="0.0.0.0")
    ident.add_argument("--if-config", type=parse_int, default=IF_DHCP | IF_LLA,
                       help="network interface configuration 0x0014 (default 0x6: DHCP, LLA)")
    ident.add_argument("--if-capability", type=parse_int, default=None,
                       help="network interface capability 0x0010 (overrides the switches)")
    ident.add_argument("--no-persistent-ip", dest="persistent_ip_supported",
                       action="store_false", help="capability without persistent IP")
    ident.add_argument("--no-pending-ack", dest="pending_ack_supported",
                       action="store_false", help="GVCP capability without pending acknowledge")
    ident.add_argument("--gvcp-capability", type=parse_int, default=None,
                       help="GVCP capability 0x0934 (overrides --no-pending-ack)")
    ident.add_argument("--gvcp-config", type=parse_int, default=0,
                       help="GVCP configuration 0x0954 (default 0)")
    ident.add_argument("--link-speed", type=parse_int, default=1000)
    ident.add_argument("--reg", action="append", metavar="ADDR=VALUE",
                       help="set any register (host order), repeatable")
    faults = p.add_argument_group("faults (for READREG and WRITEREG)")
    faults.add_argument("--silent", action="store_true", help="never answer")
    faults.add_argument("--error-status", type=parse_int, default=None,
                        help="answer with this device status")
    faults.add_argument("--pending-ack", type=int, default=None, metavar="MS",
                        help="answer after a PENDING_ACK with this time to completion")
    faults.add_argument("--delay", type=int, default=None, metavar="MS",
                        help="answer this late (no PENDING_ACK)")
    faults.add_argument("--garbage", action="store_true",
                        help="answer with a malformed datagram")
    faults.add_argument("--rule", action="append", metavar="JSON",
                        help="fault rule as JSON (see below), repeatable")
    return p


def make_rules(args):
    rules = []
    for text in args.rule or []:
        rules.append(json.loads(text))
    for cmd in ("READREG", "WRITEREG"):
        if args.silent:
            rules.append({"cmd": cmd, "silent": True})
        if args.garbage:
            rules.append({"cmd": cmd, "garbage": True})
        if args.error_status is not None:
            rules.append({"cmd": cmd, "status": args.error_status})
        if args.pending_ack is not None:
            rules.append({"cmd": cmd, "pending": [args.pending_ack]})
        if args.delay is not None:
            rules.append({"cmd": cmd, "delay": args.delay})
    return rules


IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
PKTINFO_SIZE = 12  # struct in_pktinfo: interface index, local address, header destination


def open_socket(args, port=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    if args.interface:
        sock.setsockopt(socket.SOL_SOCKET, 25, args.interface.encode() + b"\0")  # SO_BINDTODEVICE
    sock.bind((args.bind, args.port if port is None else port))
    return sock


def interface_address(name):
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", name],
                         stdout=subprocess.PIPE, universal_newlines=True, check=False).stdout
    for line in out.splitlines():
        fields = line.split()
        if "inet" in fields:
            addr, _, prefix = fields[fields.index("inet") + 1].partition("/")
            mask = (0xFFFFFFFF << (32 - int(prefix))) & 0xFFFFFFFF if prefix else 0xFFFFFFFF
            return addr, int_to_ip(mask)
    return None, None


def open_control(path):
    """The listening socket of a control channel at `path` (a Unix socket;
    a stale one is replaced)."""
    try:
        os.unlink(path)
    except OSError:
        pass
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(4)
    return listener


def close_control(listener, path):
    if listener:
        listener.close()
        try:
            os.unlink(path)
        except OSError:
            pass


def answer_requests(conn, buf, control):
    """Answers every complete request line in `buf` (JSON, one a line) with
    control(request) on `conn`; returns what is left of `buf`, or None when
    the client went away."""
    while b"\n" in buf:
        line, buf = buf.split(b"\n", 1)
        if not line.strip():
            continue
        try:
            answer = control(json.loads(line.decode("utf-8")))
        except (ValueError, KeyError, TypeError) as exc:
            answer = {"ok": False, "error": str(exc)}
        try:
            conn.sendall(json.dumps(answer).encode("utf-8") + b"\n")
        except OSError:
            return None
    return buf


PR_SET_PDEATHSIG = 1


def end_with_parent():
    """Has the kernel send SIGTERM to this process when the one that started
    it ends. A test that dies (a crash, a sanitizer's report) thus leaves no
    camera behind, and none that keeps the test's inherited output open."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG) failed")
    # The parent ended before the request: the camera has been handed on.
    if os.getppid() == 1:
        sys.exit(1)


def main(argv=None):
    end_with_parent()
    args = build_parser().parse_args(argv)
    if args.bind is None:
        args.bind = "0.0.0.0" if args.interface else "127.0.0.1"
    if args.interface and not args.ip:
        addr, mask = interface_address(args.interface)
        if addr:
            args.ip = addr
            if args.mask == "255.255.255.0":
                args.mask = mask
    if not args.ip:
        args.ip = args.bind if args.bind != "0.0.0.0" else "0.0.0.0"
    cam = Camera(args)
    cam.rules = make_rules(args)
    if args.interface and args.ip and not in_initial_netns():
        addr, _ = interface_address(args.interface)
        if addr is None:
            subprocess.call(["ip", "addr", "add", "%s/%d" % (args.ip, mask_to_prefix(cam.mask)),
                             "dev", args.interface])
    cam.sock = open_socket(args)
    if args.answer_port:
        cam.out = open_socket(args, args.answer_port)
    port = cam.sock.getsockname()[1]

    listener = open_control(args.control) if args.control else None

    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.rename(tmp, args.ready_file)
    sys.stdout.write("READY %d\n" % port)
    sys.stdout.flush()

    return serve(cam, listener, args.control)


def destination_of(ancillary):
    """The destination address of a received datagram (IP_PKTINFO), or None."""
    for level, kind, data in ancillary:
        if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(data) >= PKTINFO_SIZE:
            return socket.inet_ntoa(data[8:12])
    return None


def serve(cam, listener, control):
    """Answers GVCP datagrams on ``cam.sock`` (``cam.handle``, then the
    datagrams ``cam.queue`` holds when due) and requests on the control
    channel ``listener`` until ``cam.quit`` or SIGTERM."""
    clients = {}

    def on_term(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_term)
    try:
        while not cam.quit:
            timeout = None
            if cam.queue:
                timeout = max(0.0, cam.queue[0][0] - time.monotonic())
            rlist = [cam.sock] + ([listener] if listener else []) + list(clients)
            ready, _, _ = select.select(rlist, [], [], timeout)
            cam.flush_due()
            for s in ready:
                if s is cam.sock:
                    try:
                        data, ancillary, _, src = cam.sock.recvmsg(65535, socket.CMSG_SPACE(PKTINFO_SIZE))
                    except OSError:
                        continue
                    cam.destination = destination_of(ancillary)
                    cam.handle(data, src)
                    cam.flush_due()
                elif s is listener:
                    conn, _ = listener.accept()
                    clients[conn] = b""
                else:
                    try:
                        chunk = s.recv(65536)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        del clients[s]
                        s.close()
                        continue
                    buf = answer_requests(s, clients[s] + chunk, cam.control)
                    clients[s] = b"" if buf is None else buf
    except KeyboardInterrupt:
        pass
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        close_control(listener, control)
    return 0


class SimulatedCamera:
    """Runs the simulator as a child process and talks to its control channel.

    ``SimulatedCamera(["--mac", "00:aa:bb:cc:dd:ee"])`` starts a loopback
    camera on a free port; ``prefix`` (for example ``["ip", "netns", "exec",
    name]``) runs it elsewhere.  Use as a context manager or call close().
    """

    SCRIPT = os.path.abspath(__file__)  # the simulator this class runs

    def __init__(self, extra_args=(), prefix=(), workdir=None, loopback=True):
        import tempfile
        self._tmp = tempfile.mkdtemp(prefix="gvcpcam", dir=workdir)
        self.control_path = os.path.join(self._tmp, "ctl.sock")
        cmd = list(prefix) + [sys.executable, self.SCRIPT, "--control", self.control_path]
        if loopback:
            cmd += ["--bind", "127.0.0.1", "--port", "0"]
        cmd += list(extra_args)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, universal_newlines=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY "):
            self.proc.kill()
            self.proc.wait()
            self.proc.stdout.close()
            import shutil
            shutil.rmtree(self._tmp, ignore_errors=True)
            raise RuntimeError("simulated camera did not start: %r" % line)
        self._conn = None
        self._started(int(line.split()[1]))

    def _started(self, value):
        """The number the simulator reported when it was ready."""
        self.port = value

    def request(self, **req):
        if self._conn is None:
            self._conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._conn.settimeout(30)
            self._conn.connect(self.control_path)
            self._reader = self._conn.makefile("r", encoding="utf-8")
        self._conn.sendall(json.dumps(req).encode("utf-8") + b"\n")
        answer = json.loads(self._reader.readline())
        if not answer.get("ok", False) and req.get("op") not in ("get", "set"):
            raise RuntimeError("camera control %r failed: %r" % (req, answer))
        return answer

    def log(self):
        return self.request(op="log")["log"]

    def register_texts(self):
        """The register operations seen, e.g. ["W 0x0A00=0x00000002", "R 0x0954"]."""
        out = []
        for entry in self.log():
            out.extend(entry.get("text", []))
        return out

    def clear(self):
        self.request(op="clear")

    def add_rule(self, **rule):
        self.request(op="rule", rule=rule)

    def get(self, addr):
        return self.request(op="get", addr=addr)["value"]

    def set(self, addr, value):
        self.request(op="set", addr=addr, value=value)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.request(op="quit")
            except (OSError, RuntimeError, ValueError):
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self._conn is not None:
            self._reader.close()
            self._conn.close()
            self._conn = None
        self.proc.stdout.close()
        import shutil
        shutil.rmtree(self._tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


if __name__ == "__main__":
    sys.exit(main())
