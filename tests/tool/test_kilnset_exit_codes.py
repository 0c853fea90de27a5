"""kilnset end to end: every exit code with its message."""

import os
import shutil
import unittest

import kilnset_e2e as e2e

IN_MAC, OUT_MAC = "02:00:00:00:03:01", "02:00:00:00:03:02"
T = ["-t", e2e.DEFAULT_TIMEOUT]
QUILLON = os.path.join(os.path.dirname(os.path.dirname(e2e.KILNSET)), "lib", "libquillon.so")
DEVICE_ERROR = 0x8006
# Without CAP_NET_ADMIN the neighbour table can be read but not changed.
NO_NET_ADMIN = ["setpriv", "--bounding-set=-net_admin", "--inh-caps=-net_admin"]


@e2e.skip_unless_usable
class ExitCodeTest(unittest.TestCase):
    """Each case: the cameras it needs, the command line, the code, the last console line."""

    CASES = [
        # name, cameras [(which, rules)], args, code, last line[, wrapper]
        ("success", [("in", [])], [], 0, ""),
        ("bad address text", [], ["-c", "SIMIN01", "-i", "192.168.1.300"], 1,
         "Exception: Invalid IP format."),
        ("bad prefix", [], ["-c", "SIMIN01", "-i", "10.0.0.1/x"], 1, "Exception: invalid stoul argument"),
        ("bad MAC text", [("in", [])], ["-c", "camera-number-one"], 1, "Exception: invalid stoi argument"),
        ("no camera", [], [], 3, "No GEV device detected! Please check your connection and power supply."),
        ("no such camera", [("in", [])], ["-c", "NOSUCH"], 4,
         "No device 'NOSUCH' detected! Please check your connection and power supply."),
        ("no camera at all and one selected", [], ["-c", "NOSUCH"], 4,
         "No device 'NOSUCH' detected! Please check your connection and power supply."),
        ("forceip fails", [("out", [{"cmd": "FORCEIP", "silent": True}])], ["-c", "SIMOUT01"], 5,
         "Force IP was not possible."),
        ("forceip fails under --all, without message", [("out", [{"cmd": "FORCEIP", "silent": True}])],
         ["--all"], 5, None),
        ("dhcp fails", [("in", [{"cmd": "WRITEREG", "addr": e2e.REG_IF_CONFIG, "status": DEVICE_ERROR}])],
         ["-c", "SIMIN01", "--dhcp"], 7, "Set DHCP was not possible."),
        ("persistent fails", [("in", [{"cmd": "WRITEREG", "addr": e2e.REG_PERSISTENT_IP,
                                       "status": DEVICE_ERROR}])],
         ["-c", "SIMIN01", "-p"], 8, "Set Persistent IP was not possible."),
        ("persistent fails under --all", [("in", [{"cmd": "WRITEREG", "addr": e2e.REG_IF_CONFIG,
                                                   "status": DEVICE_ERROR}])],
         ["--all"], 8, "Set Persistent IP was not possible."),
        ("last failure wins", [("in", [{"cmd": "WRITEREG", "addr": e2e.REG_IF_CONFIG,
                                        "status": DEVICE_ERROR}])],
         ["-c", "SIMIN01", "--dhcp", "--persistent"], 8, "Set Persistent IP was not possible."),
        ("arp entry fails", [("in", [])], ["-c", "SIMIN01", "--arp"], 9, "Set ARP Entry was not possible.",
         NO_NET_ADMIN),
    ]

    def start(self, world, which, rules):
        if which == "in":
            return world.camera(IN_MAC, "192.168.50.20/24", "SIMIN01", rules=rules)
        return world.camera(OUT_MAC, "10.1.1.5/24", "SIMOUT01", rules=rules)

    def test_table(self):
        for case in self.CASES:
            name, cameras, args, code, last = case[:5]
            wrapper = case[5] if len(case) > 5 else ()
            with self.subTest(name):
                with e2e.World() as world:
                    for which, rules in cameras:
                        self.start(world, which, rules)
                    result = world.run(args + T, wrapper=wrapper)
                    self.assertEqual(result.code, code, result)
                    if last is not None:
                        self.assertEqual(result.lines[-1] if result.lines else "", last, result)
                    if last == "":
                        continue
                    # Failures are severity-4 lines of the run function.
                    if last and not last.startswith("Exception: "):
                        self.assertIn(("kilnset", "kilnset", last, "ERROR"),
                                      [e2e.message_of(line) for line in result.log])
                    if last is None:
                        self.assertEqual(result.stdout, "", result)
                    self.assertEqual(e2e.message_of(result.log[-1])[2], "return %d" % code)

    def test_no_network_interface(self):
        with e2e.World(with_adapter=False) as world:
            result = world.run([])
            self.assertEqual(result.code, 2, result)
            self.assertEqual(result.lines, [
                "No network interface found! Please check your hardware and driver setup."])
            result = world.run(["-c", "NOSUCH"])
            self.assertEqual(result.code, 4, result)
            self.assertEqual(result.lines, [
                "No network interface found! Please check your hardware and driver setup.",
                "No device 'NOSUCH' detected! Please check your connection and power supply."])

    def test_zero_timeout_makes_no_discovery(self):
        with e2e.World() as world:
            cam = self.start(world, "in", [])
            result = world.run(["-t", "0"])
            self.assertEqual(result.code, 3, result)
            self.assertEqual([e for e in cam.log() if e["cmd"] == "DISCOVERY"], [])

    def test_missing_logging_library(self):
        with e2e.World() as world:
            bin_dir = os.path.join(world.tmp, "bin")
            os.makedirs(bin_dir)
            program = os.path.join(bin_dir, "kilnset")
            shutil.copy2(e2e.KILNSET, program)
            # A library in the current directory is never loaded (the tool runs as root).
            shutil.copy2(QUILLON, os.path.join(world.tmp, "libquillon.so"))
            result = world.run(["--help"], program=program)
            self.assertEqual((result.code, result.stdout), (1, "Could not load quillon!\n"), result)
            # Beside the program it is found.
            shutil.copy2(QUILLON, os.path.join(bin_dir, "libquillon.so"))
            result = world.run(["--version"], program=program)
            self.assertEqual((result.code, result.stdout), (0, "Version: v1.0.1\n"), result)


if __name__ == "__main__":
    unittest.main()
