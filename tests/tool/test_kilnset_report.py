"""kilnset end to end: the adapter and camera report."""

import unittest

import kilnset_e2e as e2e

T = "2500"  # long enough for the outside camera's late answer on a loaded machine

IN_MAC, OUT_MAC = "02:00:00:00:01:01", "02:00:00:00:01:02"


def adapter_block():
    return [
        "Network Interface eth0:",
        "  Description:  eth0",
        "  Id:           eth0",
        "  MAC:          " + e2e.HOST_MAC_TEXT,
        "  Link Speed:   10000 MBit/s",
        "  IPv4 Address: 192.168.50.1",
        "  Subnet Mask:  255.255.255.0",
    ]


@e2e.skip_unless_usable
class ReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.world = e2e.World()
        try:
            cls.inside = cls.world.camera(IN_MAC, "192.168.50.20/24", "SIMIN01",
                                          extra=["--persistent-ip", "192.168.50.99",
                                                 "--persistent-mask", "255.255.0.0"])
            # The camera outside answers later, so that the order is fixed.
            cls.outside = cls.world.camera(OUT_MAC, "10.1.1.5/24", "SIMOUT01",
                                           rules=[{"cmd": "DISCOVERY", "delay": 600}])
        except BaseException:
            cls.world.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.world.close()

    def test_report(self):
        result = self.world.run(["-t", T])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.lines, adapter_block() + [
            "  GEV Camera:   Simulated Vision - SimCam GV-1(SN: SIMIN01):",
            "    MAC:          02:00:00:00:01:01",
            "    IPv4 Address: 192.168.50.20",
            "    Subnet Mask:  255.255.255.0",
            "    Subnet Check: OK",
            "  GEV Camera:   Simulated Vision - SimCam GV-1(SN: SIMOUT01):",
            "    MAC:          02:00:00:00:01:02",
            "    IPv4 Address: 10.1.1.5",
            "    Subnet Mask:  255.255.255.0",
            "    Subnet Check: Wrong subnet!",
            "",
        ])
        self.assertEqual(result.stderr, "")

    def test_verbose_report(self):
        result = self.world.run(["--verbose", "-t", T])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.lines, ["Version: v1.0.1"] + adapter_block() + [
            "  GEV Camera:   Simulated Vision - SimCam GV-1(SN: SIMIN01):",
            "    MAC:          02:00:00:00:01:01",
            "    Linkspeed:    1000 MBit/s",
            "    DHCP:         true",
            "    PersistentIP: false",
            "      IPv4 Address: 192.168.50.99",
            "      Subnet Mask:  255.255.0.0",
            "    IPv4 Address: 192.168.50.20",
            "    Subnet Mask:  255.255.255.0",
            "    Subnet Check: OK",
            "  GEV Camera:   Simulated Vision - SimCam GV-1(SN: SIMOUT01):",
            "    MAC:          02:00:00:00:01:02",
            "    Linkspeed:    unknown MBit/s",
            "    DHCP:         true",
            "    PersistentIP: false",
            "      IPv4 Address: unknown",
            "      Subnet Mask:  unknown",
            "    IPv4 Address: 10.1.1.5",
            "    Subnet Mask:  255.255.255.0",
            "    Subnet Check: Wrong subnet!",
            "",
        ])

    def test_silent_report_prints_nothing(self):
        result = self.world.run(["--silent", "-t", T])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.stdout, "")
        # The library still received the report and main's closing line.
        texts = [e2e.message_of(line)[2] for line in result.log]
        self.assertIn("    Subnet Check: OK", texts)
        self.assertEqual(e2e.message_of(result.log[-1])[:3], ("kilnset", "main", "return 0"))

    def test_main_logs_command_line_and_exit_code_to_the_library_only(self):
        result = self.world.run(["-t", T, "", "--silent"])
        # The empty argument is the positional camera: nothing matches it.
        first = e2e.message_of(result.log[0])
        self.assertEqual(first[:2], ("kilnset", "main"))
        self.assertEqual(first[2], e2e.KILNSET + " -t " + T + "  --silent")
        self.assertEqual(e2e.message_of(result.log[-1])[:3], ("kilnset", "main", "return %d" % result.code))


@e2e.skip_unless_usable
class VerboseAdapterWithoutCameraTest(unittest.TestCase):
    def test_adapter_without_camera(self):
        with e2e.World(host_cidrs=("192.168.50.1/24", "172.20.0.1/16")) as world:
            quiet = world.run(["-t", "300"])
            self.assertEqual(quiet.code, 3, quiet)
            self.assertEqual(quiet.lines, ["No GEV device detected! Please check your connection and power supply."])
            verbose = world.run(["-v", "-t", "300"])
            self.assertEqual(verbose.code, 3, verbose)
            self.assertEqual(verbose.lines, ["Version: v1.0.1"] + adapter_block() + [
                "  IPv4 Address: 172.20.0.1",
                "  Subnet Mask:  255.255.0.0",
                "",
                "No GEV device detected! Please check your connection and power supply.",
            ])


if __name__ == "__main__":
    unittest.main()
