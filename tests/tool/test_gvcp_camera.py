"""Checks of the simulated GVCP camera that the tool's tests rely on."""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "sim"))
import gvcp_camera  # noqa: E402


def readreg(req_id, *addrs):
    return struct.pack("!BBHHH", 0x42, 1, 0x80, 4 * len(addrs), req_id) + b"".join(
        struct.pack("!I", a) for a in addrs)


def writereg(req_id, *pairs):
    return struct.pack("!BBHHH", 0x42, 1, 0x82, 8 * len(pairs), req_id) + b"".join(
        struct.pack("!II", a, v) for a, v in pairs)


def forceip(req_id, mac, ip, mask, gateway):
    payload = bytearray(56)
    payload[2:8] = mac
    struct.pack_into("!I", payload, 20, ip)
    struct.pack_into("!I", payload, 36, mask)
    struct.pack_into("!I", payload, 52, gateway)
    return struct.pack("!BBHHH", 0x42, 1, 4, 56, req_id) + bytes(payload)


class CameraTest(unittest.TestCase):
    ARGS = ["--mac", "02:1a:2b:3c:4d:5e", "--serial", "SN42", "--if-config", "0x5",
            "--persistent-ip", "10.1.2.3", "--persistent-mask", "255.255.0.0"]

    def setUp(self):
        self.cam = gvcp_camera.SimulatedCamera(self.ARGS)
        self.addCleanup(self.cam.close)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.sock.close)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(10)

    def exchange(self, packet, count=1):
        self.sock.sendto(packet, ("127.0.0.1", self.cam.port))
        return [self.sock.recvfrom(2048)[0] for _ in range(count)]

    def test_discovery_answer_layout(self):
        ack = self.exchange(struct.pack("!BBHHH", 0x42, 0x11, 2, 0, 0x1234))[0]
        self.assertEqual(len(ack), 256)
        self.assertEqual(struct.unpack("!HHHH", ack[:8]), (0, 3, 248, 0x1234))
        self.assertEqual(ack[18:24], bytes.fromhex("021a2b3c4d5e"))
        self.assertEqual(struct.unpack("!I", ack[28:32])[0], 5)
        self.assertEqual(socket.inet_ntoa(ack[44:48]), "127.0.0.1")
        self.assertEqual(socket.inet_ntoa(ack[60:64]), "255.255.255.0")
        self.assertEqual(ack[224:240].rstrip(b"\0"), b"SN42")
        self.assertEqual(ack[80:112].rstrip(b"\0"), b"Simulated Vision")

    def test_raw_text_fields(self):
        raw = "1b5b324a0a00" + "41" * 40  # longer than the model field
        cam = gvcp_camera.SimulatedCamera(["--field-hex", "model=" + raw,
                                           "--field-hex", "serial=53007f"])
        self.addCleanup(cam.close)
        self.sock.sendto(struct.pack("!BBHHH", 0x42, 0x11, 2, 0, 9), ("127.0.0.1", cam.port))
        ack = self.sock.recvfrom(2048)[0]
        self.assertEqual(ack[112:144], bytes.fromhex(raw)[:32])
        self.assertEqual(ack[224:240], b"S\0\x7f" + b"\0" * 13)
        self.assertEqual(ack[80:112].rstrip(b"\0"), b"Simulated Vision")

    def test_readreg_several_addresses(self):
        ack = self.exchange(readreg(7, 0x0014, 0x064C, 0x065C))[0]
        self.assertEqual(struct.unpack("!HHHH", ack[:8]), (0, 0x81, 12, 7))
        self.assertEqual(struct.unpack("!III", ack[8:]), (5, 0x0A010203, 0xFFFF0000))
        self.assertEqual(self.cam.register_texts(), ["R 0x0014", "R 0x064C", "R 0x065C"])

    def test_write_needs_control(self):
        cases = [  # (packet, expected status, expected index)
            (writereg(1, (0x0014, 7)), 0x8006, 0),
            (writereg(2, (0x0A00, 2)), 0, 1),
            (writereg(3, (0x0014, 7), (0x064C, 0x0A000001)), 0, 2),
            (writereg(4, (0x0014, 6), (0x0000, 1)), 0x8004, 1),
            (writereg(5, (0x0A00, 0)), 0, 1),
            (writereg(6, (0x0014, 7)), 0x8006, 0),
        ]
        for packet, status, index in cases:
            ack = self.exchange(packet)[0]
            self.assertEqual(len(ack), 12)
            self.assertEqual(struct.unpack("!HH", ack[:4]), (status, 0x83))
            self.assertEqual(struct.unpack("!H", ack[10:12])[0], index)
        self.assertEqual(self.cam.get(0x0014), 6)
        self.assertEqual(self.cam.get(0x064C), 0x0A000001)

    def test_access_denied_while_another_host_holds_control(self):
        self.cam.request(op="hold", owner="192.0.2.7:4000")
        for packet in (writereg(1, (0x0A00, 2)), writereg(2, (0x0954, 2))):
            ack = self.exchange(packet)[0]
            self.assertEqual(struct.unpack("!H", ack[:2])[0], 0x8006)
        ack = self.exchange(readreg(3, 0x0A00))[0]
        self.assertEqual(struct.unpack("!HI", ack[:2] + ack[8:12]), (0, 2))

    def test_rules(self):
        rules = [
            ({"cmd": "READREG", "status": 0x8003, "times": 1}, 1, [(0x8003, 0x81)]),
            ({"cmd": "READREG", "pending": [1000, 40], "pending_gap": 5, "times": 1}, 3,
             [(0, 0x89), (0, 0x89), (0, 0x81)]),
            ({"cmd": "READREG", "foreign": 1, "times": 1}, 2, [(0, 0x81), (0, 0x81)]),
            ({"cmd": "READREG", "garbage": True, "times": 1}, 1, [(0, 0x7777)]),
        ]
        for n, (rule, count, heads) in enumerate(rules, 1):
            self.cam.add_rule(**rule)
            acks = self.exchange(readreg(n, 0x0010), count)
            self.assertEqual([struct.unpack("!HH", a[:4]) for a in acks], heads, rule)
        pend = self.exchange(readreg(9, 0x0010), 1)
        self.assertEqual(struct.unpack("!H", pend[0][6:8])[0], 9)

    def test_pending_ack_carries_time(self):
        self.cam.add_rule(cmd="WRITEREG", pending=[1000], pending_gap=1, times=1)
        pend, ack = self.exchange(writereg(11, (0x0A00, 2)), 2)
        self.assertEqual(pend.hex(), "000000890004000b000003e8")
        self.assertEqual(struct.unpack("!HH", ack[:4]), (0, 0x83))

    def test_silent_then_answers(self):
        self.cam.add_rule(cmd="READREG", silent=True, times=2)
        self.sock.settimeout(0.3)
        for _ in range(2):
            self.sock.sendto(readreg(5, 0x0010), ("127.0.0.1", self.cam.port))
            with self.assertRaises(socket.timeout):
                self.sock.recvfrom(2048)
        self.sock.settimeout(10)
        self.assertEqual(len(self.exchange(readreg(5, 0x0010))), 1)
        self.assertEqual([e["reply"] for e in self.cam.log()], ["silent", "silent", "ack"])

    def test_forceip_only_for_own_mac(self):
        self.sock.sendto(forceip(1, bytes(6), 0x0A000005, 0xFF000000, 0),
                         ("127.0.0.1", self.cam.port))
        ack = self.exchange(forceip(2, bytes.fromhex("021a2b3c4d5e"), 0x0A000005, 0xFF000000, 0))
        self.assertEqual(struct.unpack("!HHHH", ack[0][:8]), (0, 5, 0, 2))
        state = self.cam.request(op="state")
        self.assertEqual((state["ip"], state["mask"]), ("10.0.0.5", "255.0.0.0"))
        self.assertEqual([e["reply"] for e in self.cam.log()], ["ignored", "ack"])

    def test_record_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "rec.jsonl")
            with gvcp_camera.SimulatedCamera(["--record", path, "--no-pending-ack"]) as cam:
                self.sock.sendto(readreg(3, 0x0934), ("127.0.0.1", cam.port))
                ack = self.sock.recvfrom(2048)[0]
                self.assertEqual(struct.unpack("!I", ack[8:12])[0] & 0x20, 0)
            with open(path) as f:
                entries = [json.loads(line) for line in f]
        self.assertEqual([e["text"] for e in entries], [["R 0x0934"]])


PROBE = r"""
import socket, struct, sys, json
local, mac, new_ip = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind((local, 0))
def discover(req_id):
    s.settimeout(10)
    s.sendto(struct.pack("!BBHHH", 0x42, 0x11, 2, 0, req_id), ("255.255.255.255", 3956))
    ack, src = s.recvfrom(2048)
    answer = {"src": src[0], "ip": socket.inet_ntoa(ack[44:48]),
              "mask": socket.inet_ntoa(ack[60:64]), "mac": ack[18:24].hex()}
    s.settimeout(0.3)
    try:
        s.recvfrom(2048)
        answer["more"] = True
    except socket.timeout:
        pass
    return answer
out = {"before": discover(1)}
payload = bytearray(56)
payload[2:8] = mac
payload[20:24] = socket.inet_aton(new_ip)
payload[36:40] = socket.inet_aton("255.255.0.0")
s.settimeout(10)
s.sendto(struct.pack("!BBHHH", 0x42, 1, 4, 56, 2) + bytes(payload), ("255.255.255.255", 3956))
ack, src = s.recvfrom(2048)
out["forceip"] = {"src": src[0], "head": list(struct.unpack("!HHHH", ack[:8]))}
out["after"] = discover(3)
print(json.dumps(out))
"""


@unittest.skipUnless(os.geteuid() == 0 and os.path.exists("/proc/self/ns/net"),
                     "needs root for network namespaces")
class ParentTest(unittest.TestCase):
    """The camera ends with the process that started it."""

    # Starts a camera, says its process id and dies the way a test program
    # that aborts does; the camera shares its output.
    PARENT = (
        "import os, subprocess, sys\n"
        "cam = subprocess.Popen([sys.executable, %r, '--bind', '127.0.0.1', '--port', '0'],\n"
        "                       stdout=subprocess.PIPE)\n"
        "if not cam.stdout.readline().startswith(b'READY'):\n"
        "    sys.exit('the camera did not start')\n"
        "print(cam.pid, flush=True)\n"
        "os.abort()\n" % gvcp_camera.SimulatedCamera.SCRIPT)

    @staticmethod
    def ended(pid):
        # Gone, or a zombie that nobody reaps (the orphan's new parent).
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except OSError:
            return True

    def test_camera_ends_when_its_parent_dies(self):
        parent = subprocess.Popen([sys.executable, "-c", self.PARENT],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The camera inherited the parent's output: reading it to its end
        # waits for the camera too.
        out, err = parent.communicate(timeout=120)
        self.assertEqual(parent.returncode, -signal.SIGABRT, err)
        pid = int(out.split()[0])
        deadline = time.monotonic() + 60
        while not self.ended(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.ended(pid), "the camera outlived its parent")


class NamespaceCameraTest(unittest.TestCase):
    """Cameras in a namespace answer broadcasts on their own link and really
    move on FORCEIP; two cameras share one namespace."""

    def run_ip(self, *args):
        subprocess.check_call(("ip",) + args)

    def test_broadcast_discovery_and_forceip_move(self):
        tag = "%d" % os.getpid()
        host_ns, cam_ns = "gvsh" + tag, "gvsc" + tag
        for ns in (host_ns, cam_ns):
            self.run_ip("netns", "add", ns)
            self.addCleanup(subprocess.call, ["ip", "netns", "del", ns])
        links = [("a", "10.77.0.1/16", "10.77.0.2/24", "020000000007", "10.77.5.9"),
                 ("b", "10.78.0.1/16", "10.78.0.2/24", "020000000008", "10.78.6.6")]
        for side, host_addr, cam_addr, _, _ in links:
            host_dev, cam_dev = "gvh%s%s" % (tag, side), "gvc%s%s" % (tag, side)
            self.run_ip("link", "add", host_dev, "type", "veth", "peer", "name", cam_dev)
            self.run_ip("link", "set", host_dev, "netns", host_ns)
            self.run_ip("link", "set", cam_dev, "netns", cam_ns)
            for ns, dev, addr in ((host_ns, host_dev, host_addr), (cam_ns, cam_dev, cam_addr)):
                self.run_ip("-n", ns, "addr", "add", addr, "dev", dev)
                self.run_ip("-n", ns, "link", "set", dev, "up")
        for side, _, _, mac, _ in links:
            cam = gvcp_camera.SimulatedCamera(
                ["--interface", "gvc%s%s" % (tag, side), "--mac", mac],
                prefix=["ip", "netns", "exec", cam_ns], loopback=False)
            self.addCleanup(cam.close)
            self.assertEqual(cam.port, 3956)
        for side, host_addr, cam_addr, mac, new_ip in links:
            with self.subTest(side=side):
                out = json.loads(subprocess.check_output(
                    ["ip", "netns", "exec", host_ns, sys.executable, "-c", PROBE,
                     host_addr.split("/")[0], mac, new_ip], universal_newlines=True))
                old_ip = cam_addr.split("/")[0]
                self.assertEqual(out["before"], {"src": old_ip, "ip": old_ip,
                                                 "mask": "255.255.255.0", "mac": mac})
                self.assertEqual(out["forceip"], {"src": new_ip, "head": [0, 5, 0, 2]})
                self.assertEqual(out["after"], {"src": new_ip, "ip": new_ip,
                                                "mask": "255.255.0.0", "mac": mac})
                addrs = subprocess.check_output(
                    ["ip", "-n", cam_ns, "-4", "-o", "addr", "show", "dev",
                     "gvc%s%s" % (tag, side)], universal_newlines=True)
                self.assertIn(new_ip + "/16", addrs)
                self.assertNotIn(old_ip + "/", addrs)

if __name__ == "__main__":
    unittest.main()
