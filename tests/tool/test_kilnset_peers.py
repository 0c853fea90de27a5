"""kilnset end to end against peers that misbehave, and on a large network.

- A camera that repeats its discovery answer does not hold the discovery
  open: only an answer from a camera not yet listed starts the wait afresh.
- A datagram larger than the discovery receive buffer (576 bytes) is
  dropped and receiving goes on: the cameras that answer are listed.
- The operator's own text (the selection, the logged command line, a
  quoted argument) is shown with its control bytes replaced, like camera
  text; the selection itself is compared as given.
- The control sockets of many cameras take consecutive ports after the
  adapter's own sockets, the first of which is 0xC001.
"""

import unittest

import kilnset_e2e as e2e
from kilnset_e2e import REG_IF_CONFIG, IF_PERSISTENT, serials

REPEATER = ("02:00:00:00:05:01", "192.168.50.20/24", "SIMREP01")
NO_DEVICE = "No device '%s' detected! Please check your connection and power supply."


def control_bytes(data):
    return [b for b in data if b < 0x20 or b == 0x7F]


@e2e.skip_unless_usable
class RepeatedAnswerTest(unittest.TestCase):
    """A camera resends its acknowledge every 50 ms for 10 s; kilnset -t 600."""

    REPEAT = [{"cmd": "DISCOVERY", "repeat": {"count": 200, "gap": 50}}]
    CASES = [
        # name, further cameras (mac, cidr, serial, answer delay ms), listed serials
        ("one camera resending its answer", [], ["SIMREP01"]),
        # Each later answer comes within the wait started by the one before
        # it, but the last comes after the wait started by the first.
        ("new cameras still start the wait afresh",
         [("02:00:00:00:05:02", "192.168.50.21/24", "SIMLATE1", 350),
          ("02:00:00:00:05:03", "192.168.50.22/24", "SIMLATE2", 700)],
         ["SIMREP01", "SIMLATE1", "SIMLATE2"]),
    ]

    def test_table(self):
        for name, others, listed in self.CASES:
            with self.subTest(name):
                with e2e.World() as world:
                    repeater = world.camera(*REPEATER, rules=self.REPEAT)
                    for mac, cidr, serial, delay in others:
                        world.camera(mac, cidr, serial, rules=[{"cmd": "DISCOVERY", "delay": delay}])
                    result = world.run(["-t", "600"])
                    self.assertEqual(result.code, 0, result)
                    self.assertEqual(serials(result.lines), listed, result)
                    # kilnset is done while the camera still resends.
                    self.assertGreater(repeater.request(op="state")["queued"], 0)
                    self.assertEqual([e["cmd"] for e in repeater.log()].count("DISCOVERY"), 1)


@e2e.skip_unless_usable
class OversizedDatagramTest(unittest.TestCase):
    """Datagrams over 576 bytes reach the discovery socket before the answers."""

    CAMERA = ("02:00:00:00:06:01", "192.168.50.20/24", "SIMBIG01")
    NOISY = ("02:00:00:00:06:02", "192.168.50.30/24", "NOISY")
    CASES = [
        # name, rules of another host on the link, rules of the camera
        ("577 bytes from another host",
         [{"cmd": "DISCOVERY", "silent": True, "raw": ["5a" * 577]}],
         [{"cmd": "DISCOVERY", "delay": 300}]),
        ("9000 bytes (fragmented) from another host",
         [{"cmd": "DISCOVERY", "silent": True, "raw": ["5a" * 9000]}],
         [{"cmd": "DISCOVERY", "delay": 300}]),
        ("1400 bytes from the camera itself, just before its answer",
         None,
         [{"cmd": "DISCOVERY", "raw": ["a5" * 1400]}]),
        ("a stream of them around the answer",
         [{"cmd": "DISCOVERY", "silent": True, "flood": {"count": 10, "gap": 60, "hex": "5a" * 1000}}],
         [{"cmd": "DISCOVERY", "delay": 300}]),
    ]

    def test_table(self):
        for name, noisy_rules, camera_rules in self.CASES:
            with self.subTest(name):
                with e2e.World() as world:
                    if noisy_rules is not None:
                        world.camera(*self.NOISY, rules=noisy_rules)
                    world.camera(*self.CAMERA, rules=camera_rules)
                    result = world.run(["-t", e2e.DEFAULT_TIMEOUT])
                    self.assertEqual(result.code, 0, result)
                    self.assertEqual(serials(result.lines), ["SIMBIG01"], result)


@e2e.skip_unless_usable
class OperatorTextTest(unittest.TestCase):
    CASES = [
        # name, arguments, exit code, last console line
        ("selection not found", ["-c", "X\x1b[31mY\x07"], 4, NO_DEVICE % "X?[31mY?"),
        ("positional selection not found", ["X\x1b[31mY\x07", "-t", "300"], 4, NO_DEVICE % "X?[31mY?"),
        ("bad option value", ["-t", "\x1b[2J"], 1, "Exception: the argument ('?[2J') for option '--timeout' is invalid"),
        ("unknown option", ["--\x1b]0;x\x07"], 1, "Exception: unrecognised option '--?]0;x?'"),
    ]

    def test_table(self):
        with e2e.World() as world:
            world.camera("02:00:00:00:07:01", "192.168.50.20/24", "SIMIN01")
            for name, args, code, last in self.CASES:
                with self.subTest(name):
                    result = world.run(args, binary=True)
                    self.assertEqual(result.code, code, result)
                    self.assertEqual(result.lines[-1], last.encode(), result)
                    self.assertEqual(control_bytes(result.stdout.replace(b"\n", b"")), [], result)
                    # The trace log: the command line first, control bytes replaced.
                    first = e2e.message_of(result.log[0].decode())
                    shown = " ".join([e2e.KILNSET] + args).replace("\x1b", "?").replace("\x07", "?")
                    self.assertEqual(first[:3], ("kilnset", "main", shown))
                    for line in result.log:
                        self.assertEqual(control_bytes(line), [], line)

    def test_selection_is_compared_as_given(self):
        serial = b"SN\x1b[1m\x07"
        with e2e.World() as world:
            cam = world.camera("02:00:00:00:07:02", "192.168.50.20/24", "unused",
                               extra=["--field-hex", "serial=" + serial.hex()])
            result = world.run(["-c", serial.decode(), "--persistent", "-t", e2e.DEFAULT_TIMEOUT], binary=True)
            self.assertEqual((result.code, result.stdout), (0, b""), result)
            self.assertTrue(cam.get(REG_IF_CONFIG) & IF_PERSISTENT)
            first = e2e.message_of(result.log[0].decode())
            self.assertTrue(first[2].endswith(" -c SN?[1m? --persistent -t " + e2e.DEFAULT_TIMEOUT), first)


@e2e.skip_unless_usable
class ControlPortTest(unittest.TestCase):
    COUNT = 300

    def test_consecutive_ports_from_the_first(self):
        with e2e.World(host_cidrs=("10.20.0.1/16",)) as world:
            crowd = world.crowd(self.COUNT, "10.20.1.1", "255.255.0.0")
            result = world.run(["-t", "500"])
            self.assertEqual(result.code, 0, result)
            self.assertEqual(sorted(serials(result.lines)), ["CROWD%05d" % n for n in range(self.COUNT)])
            logs = crowd.logs()
            sources = {e["src"] for log in logs.values() for e in log if e["cmd"] == "DISCOVERY"}
            # The adapter's discovery socket is the first socket bound.
            self.assertEqual(sources, {"10.20.0.1:%d" % 0xC001})
            # Then its two other sockets, then one control socket per camera.
            ports = [{int(e["src"].rsplit(":", 1)[1]) for e in log if e["cmd"] == "READREG"}
                     for log in logs.values()]
            self.assertTrue(all(len(p) == 1 for p in ports), ports)
            self.assertEqual(sorted(p.pop() for p in ports), list(range(0xC004, 0xC004 + self.COUNT)))


if __name__ == "__main__":
    unittest.main()
