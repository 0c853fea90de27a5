"""kilnset --arp: the camera's static neighbour entry, in namespaces of its own."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "sim"))

import netns  # noqa: E402

KILNSET = os.environ.get("KILNSET") or os.path.join(
    os.environ.get("KILNSET_BUILD_DIR", os.path.join(HERE, "..", "..", "build")), "bin", "kilnset")
CAMERA_MAC = "02:1a:2b:3c:4d:5e"


def _reason():
    if not os.path.exists(KILNSET):
        return "kilnset not built at %s" % KILNSET
    if os.geteuid() != 0 or not netns.available():
        return "needs root and network namespaces"
    return None


@unittest.skipIf(_reason() is not None, _reason() or "")
class ArpEntryTest(unittest.TestCase):
    def setUp(self):
        self.lab = netns.Lab()
        self.addCleanup(self.lab.close)
        lab = self.lab
        self.switch = lab.switch()
        self.host = lab.namespace("host")
        lab.plug(self.switch, self.host, "eth0")
        lab.address(self.host, "eth0", "192.168.50.1/24")
        cam = lab.namespace("cam")
        lab.plug(self.switch, cam, "eth0")
        self.camera = lab.spawn(cam, [sys.executable, os.path.join(HERE, "sim", "gvcp_camera.py"),
                                      "--interface", "eth0", "--ip", "192.168.50.20",
                                      "--mac", CAMERA_MAC, "--serial", "ARP0001"],
                                stdout=subprocess.PIPE, universal_newlines=True)
        self.assertTrue(self.camera.stdout.readline().startswith("READY"))

    def neighbours(self):
        return sorted((ip, mac, state) for ip, mac, state in self.host.neighbours("eth0"))

    def kilnset(self, *args):
        return self.host.run([KILNSET, "-t", "1000"] + list(args), timeout=120)

    def test_old_entries_of_the_mac_give_way_to_one_permanent_entry(self):
        add = lambda ip, mac, nud: self.host.ip("neigh", "add", ip, "lladdr", mac, "dev", "eth0", "nud", nud)
        add("192.168.50.30", CAMERA_MAC, "permanent")   # an old static entry
        add("192.168.50.31", CAMERA_MAC, "stale")       # an old dynamic entry
        add("192.168.50.40", "02:1a:2b:3c:4d:5f", "permanent")  # another station
        result = self.kilnset("--camera", "ARP0001", "--arp")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.neighbours(), [
            ("192.168.50.20", CAMERA_MAC, ["PERMANENT"]),
            ("192.168.50.40", "02:1a:2b:3c:4d:5f", ["PERMANENT"]),
        ])
        # Running it again keeps exactly one entry for the camera.
        result = self.kilnset("--camera", CAMERA_MAC.replace(":", "-"), "--arp")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual([row for row in self.neighbours() if row[1] == CAMERA_MAC],
                         [("192.168.50.20", CAMERA_MAC, ["PERMANENT"])])


if __name__ == "__main__":
    unittest.main()
