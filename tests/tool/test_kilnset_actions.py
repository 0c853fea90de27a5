"""kilnset end to end: actions on one camera and on all cameras."""

import unittest

import kilnset_e2e as e2e
from kilnset_e2e import REG_IF_CONFIG, REG_PERSISTENT_IP, REG_PERSISTENT_MASK, IF_PERSISTENT, IF_DHCP

IN_MAC, OUT_MAC = "02:00:00:00:02:01", "02:00:00:00:02:02"
T = ["-t", e2e.DEFAULT_TIMEOUT]


def in_host_network(ip_text):
    return ip_text.startswith("192.168.50.") and ip_text not in ("192.168.50.0", "192.168.50.1",
                                                                 "192.168.50.255")


@e2e.skip_unless_usable
class ActionTest(unittest.TestCase):
    def setUp(self):
        self.world = e2e.World()
        self.addCleanup(self.world.close)

    def inside(self, **kw):
        return self.world.camera(IN_MAC, "192.168.50.20/24", "SIMIN01", **kw)

    def outside(self, **kw):
        return self.world.camera(OUT_MAC, "10.1.1.5/24", "SIMOUT01", **kw)

    def state_ip(self, cam):
        return cam.request(op="state")["ip"]

    def test_persistent_ip_from_current_address(self):
        cam = self.inside()
        result = self.world.run(["SIMIN01", "--persistent"] + T)
        self.assertEqual((result.code, result.stdout), (0, ""), result)
        self.assertEqual(cam.get(REG_PERSISTENT_IP), e2e.ip_to_int("192.168.50.20"))
        self.assertEqual(cam.get(REG_PERSISTENT_MASK), e2e.ip_to_int("255.255.255.0"))
        self.assertTrue(cam.get(REG_IF_CONFIG) & IF_PERSISTENT)
        # Camera inside the network: no FORCEIP was sent.
        self.assertNotIn("FORCEIP", [entry["cmd"] for entry in cam.log()])

    def test_persistent_ip_given_with_prefix(self):
        cam = self.inside()
        result = self.world.run(["-c", "SIMIN01", "-i", "192.168.50.30/16", "-p"] + T)
        self.assertEqual((result.code, result.stdout), (0, ""), result)
        self.assertEqual(cam.get(REG_PERSISTENT_IP), e2e.ip_to_int("192.168.50.30"))
        self.assertEqual(cam.get(REG_PERSISTENT_MASK), e2e.ip_to_int("255.255.0.0"))
        self.assertTrue(cam.get(REG_IF_CONFIG) & IF_PERSISTENT)
        self.assertEqual(self.state_ip(cam), "192.168.50.20")

    def test_no_persistent_and_dhcp_switches(self):
        cam = self.inside(extra=["--if-config", "0x5"])  # persistent on, DHCP off
        result = self.world.run(["-c", "02-00-00-00-02-01", "--no-persistent", "--dhcp"] + T)
        self.assertEqual((result.code, result.stdout), (0, ""), result)
        config = cam.get(REG_IF_CONFIG)
        self.assertFalse(config & IF_PERSISTENT)
        self.assertTrue(config & IF_DHCP)
        result = self.world.run(["-c", "02_00_00_00_02_01", "--no-dhcp"] + T)
        self.assertEqual(result.code, 0, result)
        self.assertFalse(cam.get(REG_IF_CONFIG) & IF_DHCP)

    def test_forceip_of_camera_outside_the_subnet(self):
        cam = self.outside()
        result = self.world.run(["-c", OUT_MAC] + T)
        self.assertEqual((result.code, result.stdout), (0, ""), result)
        new_ip = self.state_ip(cam)
        self.assertTrue(in_host_network(new_ip), new_ip)
        # The camera is now found inside the network.
        report = self.world.run(T)
        self.assertIn("    IPv4 Address: " + new_ip, report.lines)
        self.assertIn("    Subnet Check: OK", report.lines)

    def test_forceip_to_given_address_then_persistent(self):
        cam = self.outside()
        result = self.world.run(["SIMOUT01", "192.168.50.40", "--persistent"] + T)
        self.assertEqual((result.code, result.stdout), (0, ""), result)
        self.assertEqual(self.state_ip(cam), "192.168.50.40")
        # The classful mask of 192.168.50.40 went with it.
        self.assertEqual(cam.get(REG_PERSISTENT_IP), e2e.ip_to_int("192.168.50.40"))
        self.assertEqual(cam.get(REG_PERSISTENT_MASK), e2e.ip_to_int("255.255.255.0"))

    def test_free_address_becomes_persistent(self):
        cam = self.outside()
        result = self.world.run(["SIMOUT01", "-p"] + T)
        self.assertEqual(result.code, 0, result)
        new_ip = self.state_ip(cam)
        self.assertTrue(in_host_network(new_ip), new_ip)
        self.assertEqual(cam.get(REG_PERSISTENT_IP), e2e.ip_to_int(new_ip))

    def test_all_without_persistent_switches_persistent_off_inside(self):
        inside = self.inside(extra=["--if-config", "0x5", "--persistent-ip", "192.168.50.20",
                                    "--persistent-mask", "255.255.255.0"])
        outside = self.outside(extra=["--persistent-ip", "10.1.1.5", "--persistent-mask", "255.255.255.0"])
        result = self.world.run(["--all"] + T)
        self.assertEqual((result.code, result.stdout), (0, ""), result)
        self.assertFalse(inside.get(REG_IF_CONFIG) & IF_PERSISTENT)
        self.assertTrue(in_host_network(self.state_ip(outside)))
        # The camera that got a new address keeps its persistent settings.
        self.assertEqual(outside.get(REG_PERSISTENT_IP), e2e.ip_to_int("10.1.1.5"))

    def test_all_with_persistent(self):
        inside = self.inside()
        outside = self.outside()
        # Options that --all ignores: not even converted.
        result = self.world.run(["--all", "--persistent", "--ip", "nonsense", "--no-rp-filter"] + T)
        self.assertEqual((result.code, result.stdout), (0, ""), result)
        self.assertTrue(inside.get(REG_IF_CONFIG) & IF_PERSISTENT)
        self.assertEqual(inside.get(REG_PERSISTENT_IP), e2e.ip_to_int("192.168.50.20"))
        self.assertTrue(in_host_network(self.state_ip(outside)))
        self.assertFalse(outside.get(REG_IF_CONFIG) & IF_PERSISTENT)

    def test_selection_by_mac_compares_text(self):
        # The camera's MAC text is lower-case: a MAC given in capitals does not match.
        cam2 = self.world.camera("02:00:00:00:0a:0b", "192.168.50.21/24", "SIMIN02")
        result = self.world.run(["-c", "02:00:00:00:0A:0B", "-p"] + T)
        self.assertEqual(result.code, 4, result)
        self.assertEqual(result.lines[-1], "No device '02:00:00:00:0A:0B' detected! "
                                           "Please check your connection and power supply.")
        self.assertFalse(cam2.get(REG_IF_CONFIG) & IF_PERSISTENT)

    def test_camera_with_zero_mac_is_not_selected_by_serial_number(self):
        # A camera that reports MAC 00:00:00:00:00:00 answers first; a selection
        # text that is no MAC text must not reach it.
        zero = self.world.camera("02:00:00:00:02:10", "192.168.50.22/24", "SIMZERO",
                                 gvcp_mac="00:00:00:00:00:00")
        target = self.world.camera("02:00:00:00:02:11", "192.168.50.23/24", "SIMIN02",
                                   rules=[{"cmd": "DISCOVERY", "delay": 600}])

        def writes(cam):
            return [e["text"] for e in cam.log() if e["cmd"] == "WRITEREG"]

        result = self.world.run(["-c", "SIMIN02", "--persistent", "-t", "2500"])
        self.assertEqual((result.code, result.stdout), (0, ""), result)
        self.assertTrue(target.get(REG_IF_CONFIG) & IF_PERSISTENT)
        self.assertEqual(target.get(REG_PERSISTENT_IP), e2e.ip_to_int("192.168.50.23"))
        self.assertEqual(writes(zero), [])

        result = self.world.run(["-c", "SIMNONE", "--persistent"] + T)
        self.assertEqual(result.code, 4, result)
        self.assertEqual(result.lines, ["No device 'SIMNONE' detected! "
                                        "Please check your connection and power supply."])
        self.assertEqual(writes(zero), [])
        self.assertFalse(zero.get(REG_IF_CONFIG) & IF_PERSISTENT)

        # Its MAC written out still selects it.
        result = self.world.run(["-c", "00-00-00-00-00-00", "--persistent"] + T)
        self.assertEqual((result.code, result.stdout), (0, ""), result)
        self.assertTrue(zero.get(REG_IF_CONFIG) & IF_PERSISTENT)

    def test_first_camera_of_a_shared_serial_only(self):
        first = self.inside()
        second = self.world.camera("02:00:00:00:02:03", "192.168.50.21/24", "SIMIN01",
                                   rules=[{"cmd": "DISCOVERY", "delay": 600}])
        result = self.world.run(["SIMIN01", "-p", "-t", "2500"])
        self.assertEqual(result.code, 0, result)
        self.assertTrue(first.get(REG_IF_CONFIG) & IF_PERSISTENT)
        self.assertFalse(second.get(REG_IF_CONFIG) & IF_PERSISTENT)

    def test_options_without_camera_only_list(self):
        cam = self.inside()
        result = self.world.run(["--ip", "192.168.50.77", "--dhcp", "--persistent"] + T)
        self.assertEqual(result.code, 0, result)
        self.assertIn("    Subnet Check: OK", result.lines)
        self.assertEqual([e["cmd"] for e in cam.log() if e["cmd"] not in ("DISCOVERY", "READREG")], [])


if __name__ == "__main__":
    unittest.main()
