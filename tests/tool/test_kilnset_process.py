"""kilnset end to end: what the process meets outside the network.

- Open descriptors: every listed camera holds a socket. The run raises its
  soft limit to the hard one. Cameras that get no socket are still
  reported, from their discovery answers, and the run says how many they
  are and why, with a failure exit code; a step that cannot open what it
  needs says why. The adapters are asked once, at the run's first scan,
  whose failure alone ends the run with an error, never with a silent
  blank report.
- Console text: C1 controls (in UTF-8 and as raw bytes) and the
  bidirectional formatting characters are replaced like the C0 controls;
  other UTF-8 text stays.
- A standard output whose reader has gone, or that is not open, does not
  stop the work on a camera: the change is made, control is given back,
  and the exit code and a line on standard error tell that the console
  output was lost.
- A logging library cut short, or a FIFO or a socket in its place, is
  refused before it is loaded (at once: a FIFO is not waited on). A library
  that needs another one beside it (RUNPATH $ORIGIN) loads.
- At hard descriptor limits from 4 upwards, a run that fails for want of
  descriptors says so, whichever step ran out, loading the logging library
  included.
- The free-port search gives a socket made after a closed one the port
  given back.

The programs run under tests/tool/sim/exec_with.py, which sets their
descriptor limits and standard output up before it execs them.
"""

import os
import re
import shutil
import socket
import sys
import unittest

import kilnset_e2e as e2e
from kilnset_e2e import REG_IF_CONFIG, REG_PERSISTENT_IP, IF_PERSISTENT

EXEC_WITH = [sys.executable, os.path.join(e2e.HERE, "sim", "exec_with.py")]
T = ["-t", e2e.DEFAULT_TIMEOUT]

CAMERA_LINE = b"  GEV Camera:"


def heading_count(result):
    start = CAMERA_LINE if isinstance(result.stdout, bytes) else CAMERA_LINE.decode()
    return sum(1 for line in result.lines if line.startswith(start))


UNOPENED = re.compile(r"^(\d+) of (\d+) GEV devices? could not be opened: Too many open files! "
                      r"Please raise the limit of open file descriptors\.$")


def unopened_count(test, line, listed):
    """The number of cameras that the closing line of a run out of
    descriptors tells could not be opened, of the listed ones."""
    match = UNOPENED.match(line)
    test.assertIsNotNone(match, line)
    test.assertEqual(int(match.group(2)), listed, line)
    count = int(match.group(1))
    test.assertGreaterEqual(count, 1)
    test.assertLessEqual(count, listed)
    return count


# UndefinedBehaviorSanitizer's dynamic type check probes memory through a
# pipe: in a process without a free descriptor it reports objects of the
# right type as wrong ones, and no suppression reaches that report. Runs
# that go on out of descriptors are left out of the sanitizer pass.
skip_out_of_descriptors = unittest.skipIf(e2e.kilnset_checks_dynamic_types(),
                                          "the sanitizers' dynamic type check needs free descriptors")


@e2e.skip_unless_usable
class DescriptorLimitTest(unittest.TestCase):
    """1,100 cameras, each holding a socket of the run, against a soft limit
    of 1,024 open files."""

    COUNT = 1100

    @classmethod
    def setUpClass(cls):
        cls.world = e2e.World(host_cidrs=("10.20.0.1/16",))
        try:
            cls.world.crowd(cls.COUNT, "10.20.1.1", "255.255.0.0")
        except BaseException:
            cls.world.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.world.close()

    def run_limited(self, nofile):
        return self.world.run(["-t", "1000"], wrapper=EXEC_WITH + ["--nofile", nofile, "--"], timeout=600)

    def test_soft_limit_is_raised_to_the_hard_one(self):
        result = self.run_limited("1024:8192")
        self.assertEqual(result.code, 0, result.stdout[-2000:])
        self.assertEqual(heading_count(result), self.COUNT)
        self.assertIn("  Link Speed:   10000 MBit/s", result.lines)
        self.assertNotIn("failed", result.stdout)

    @skip_out_of_descriptors
    def test_cameras_beyond_the_hard_limit_are_reported(self):
        # The hard limit itself is too low: the cameras beyond it have no
        # control channel. The report still lists every camera found, with
        # the adapter's link as the scan read it.
        result = self.run_limited("1024:1024")
        self.assertEqual(result.code, 1, result.stdout[-2000:])
        self.assertEqual(heading_count(result), self.COUNT)
        self.assertIn("  Link Speed:   10000 MBit/s", result.lines)
        unopened = unopened_count(self, result.lines[-1], self.COUNT)
        self.assertGreater(unopened, self.COUNT - 1024)
        self.assertLess(unopened, self.COUNT)
        self.assertNotIn("Exception", result.stdout)
        self.assertNotIn("No GEV device detected! Please check your connection and power supply.", result.lines)


@e2e.skip_unless_usable
@skip_out_of_descriptors
class FewDescriptorsTest(unittest.TestCase):
    """12 cameras, and with some cases one more outside the host's network,
    against hard limits of 14 to 20 open files: the cameras found take the
    descriptors that the run may open."""

    LIMITS = range(14, 21)
    COUNT = 12
    OUT = ("02:00:00:00:05:21", "10.1.1.5/24", "SIMOUT21")

    def world(self, outside):
        world = e2e.World(host_cidrs=("10.20.0.1/16",))
        self.addCleanup(world.close)
        crowd = world.crowd(self.COUNT, "10.20.1.1", "255.255.0.0")
        cam = world.camera(*self.OUT) if outside else None
        return world, crowd, cam

    def run_limited(self, world, limit, args):
        return world.run(args + T, wrapper=EXEC_WITH + ["--nofile", "%d:%d" % (limit, limit), "--"])

    def test_report_lists_every_camera_found(self):
        world, crowd, _ = self.world(outside=False)
        expected = ["CROWD%05d" % n for n in range(self.COUNT)]
        for limit in self.LIMITS:
            with self.subTest(limit=limit):
                crowd.request(op="clear")
                result = self.run_limited(world, limit, ["-v"])
                self.assertEqual(result.code, 1, result)
                self.assertEqual(sorted(e2e.serials(result.lines)), expected)
                self.assertIn("  Link Speed:   10000 MBit/s", result.lines)
                # A camera that got its socket was asked for its registers
                # when it was found; the others were not.
                opened = sum(1 for log in crowd.logs().values() if any(e["cmd"] == "READREG" for e in log))
                self.assertEqual(unopened_count(self, result.lines[-1], self.COUNT), self.COUNT - opened)
                self.assertEqual(result.lines.count("    Linkspeed:    1000 MBit/s"), opened)
                self.assertNotIn("Exception", result.stdout)

    def test_steps_that_cannot_open_a_socket_say_why(self):
        world, _, cam = self.world(outside=True)
        why = "Too many open files"
        cases = [
            # A free address of the host's network for the camera outside:
            # the first candidate's probe tells why, and no other is tried.
            (["-c", "SIMOUT21"], 5, ["Probing the address 10.20.0.2 failed: " + why, "Force IP was not possible."]),
            (["-c", "SIMOUT21", "-i", "10.20.0.50"], 5,
             ["Probing the address 10.20.0.50 failed: " + why, "Force IP was not possible."]),
            # The neighbour table cannot be read: that ends the run.
            (["-c", "CROWD00000", "--arp"], 1, ["Exception: Reading the neighbour table failed: " + why]),
        ]
        for limit in self.LIMITS:
            for args, code, lines in cases:
                with self.subTest(limit=limit, args=args):
                    result = self.run_limited(world, limit, args)
                    self.assertEqual(result.code, code, result)
                    if code == 1:
                        self.assertEqual(result.lines, lines)
                        continue
                    self.assertEqual(result.lines[:-1], lines)
                    unopened_count(self, result.lines[-1], self.COUNT + 1)
        self.assertEqual(cam.request(op="state")["ip"], "10.1.1.5")
        self.assertNotIn("FORCEIP", [entry["cmd"] for entry in cam.log()])


CAM_MAC = "02:00:00:00:05:01"
# U+202E (right-to-left override) in the manufacturer, U+009B (CSI) in
# UTF-8 and U+2028 (line separator) in the model, a raw 0x9B byte in the
# serial number, which ends inside a UTF-8 sequence.
MANUFACTURER = "ACME\u202eRIVE".encode()
MODEL = "Cam\u009b2J Kamera-S\u00fcd\u2028X".encode()
SERIAL = b"SN\x9b31m\xe2\x80"
# The other bidirectional formatting characters, and ordinary UTF-8.
ALIAS = "Kamera-S\u00fcd \u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069 \u00a0\u20ac"


@e2e.skip_unless_usable
class ConsoleTextTest(unittest.TestCase):
    def setUp(self):
        self.world = e2e.World()
        self.addCleanup(self.world.close)
        self.world.lab.alias(self.world.host, "eth0", ALIAS)
        self.world.camera(CAM_MAC, "192.168.50.20/24", "unused", extra=[
            "--field-hex", "manufacturer=" + MANUFACTURER.hex(),
            "--field-hex", "model=" + MODEL.hex(),
            "--field-hex", "serial=" + SERIAL.hex()])

    def test_report_replaces_c1_and_bidirectional_characters(self):
        result = self.world.run(T, binary=True)
        self.assertEqual(result.code, 0, result)
        self.assertIn("  Description:  Kamera-S\u00fcd ???????? \u00a0\u20ac".encode(), result.lines)
        self.assertIn("  GEV Camera:   ACME?RIVE - Cam?2J Kamera-S\u00fcd?X(SN: SN?31m?):".encode(), result.lines)
        result.stdout.decode("utf-8")  # whole characters only
        for data in [result.stdout] + result.log:
            self.assertNotIn(b"\xc2\x9b", data)
            self.assertNotIn(b"\x9b3", data)
            self.assertNotIn("\u202e".encode(), data)
            self.assertNotIn("\u2028".encode(), data)
            self.assertNotIn(b"\xe2\x80)", data)

    def test_selection_is_shown_with_its_controls_replaced(self):
        cases = [
            (b"\x9b2J", b"?2J"),
            ("\u009b2J".encode(), b"?2J"),
            ("\u202eX\u2066".encode(), b"?X?"),
            ("\u2029X\u2028".encode(), b"?X?"),
            (b"X\xe2\x80", b"X?"),
            ("S\u00fcd".encode(), "S\u00fcd".encode()),
        ]
        for selection, shown in cases:
            with self.subTest(selection=selection):
                result = self.world.run(["-c", selection] + T, binary=True)
                self.assertEqual(result.code, 4, result)
                self.assertEqual(result.lines, [
                    b"No device '" + shown + b"' detected! Please check your connection and power supply."])


IN_MAC, OUT_MAC = "02:00:00:00:05:11", "02:00:00:00:05:12"


# A line as the logging library writes it into the trace log.
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z;\d+;\d+;[A-Z]+;(kilnset|Orvkit); ; ")


@e2e.skip_unless_usable
class GoneOutputTest(unittest.TestCase):
    """Standard output is a pipe whose reader has gone before the run, or
    no open descriptor at all."""

    OUTPUTS = [
        ("--gone-stdout", "Broken pipe"),
        ("--closed-stdout", "Bad file descriptor"),
    ]

    def run_without_output(self, world, option, args):
        return world.run(args, wrapper=EXEC_WITH + [option, "--"])

    def check_loss_told(self, result, reason, code):
        lost = "The console output could not be written: " + reason
        self.assertEqual(result.code, code, result)
        self.assertEqual(result.stderr.strip().splitlines()[-1], "kilnset: " + lost)
        # Console lines went nowhere else: the trace log holds log lines only.
        for line in result.log:
            self.assertRegex(line, LOG_LINE)
        texts = [e2e.message_of(line)[2] for line in result.log]
        self.assertIn(lost, texts)
        self.assertEqual(texts[-1], "return %d" % code)
        return texts

    def test_work_on_a_camera_ends_and_control_is_given_back(self):
        # A camera without pending acknowledge makes the run print a warning
        # while it holds the camera's control.
        cases = [
            ("change made", [], 1, True),
            ("change refused by the camera", [{"cmd": "WRITEREG", "addr": REG_PERSISTENT_IP, "status": 0x8006}],
             8, False),
        ]
        for option, reason in self.OUTPUTS:
            for name, rules, code, persistent in cases:
                with self.subTest(option=option, case=name), e2e.World() as world:
                    cam = world.camera(IN_MAC, "192.168.50.20/24", "SIMIN05", extra=["--no-pending-ack"],
                                       rules=rules)
                    result = self.run_without_output(world, option, ["-c", "SIMIN05", "--persistent"] + T)
                    texts = self.check_loss_told(result, reason, code)
                    self.assertEqual(bool(cam.get(REG_IF_CONFIG) & IF_PERSISTENT), persistent)
                    self.assertIsNone(cam.request(op="state")["controller"])
                    self.assertTrue(any(text.startswith("Device does not support pending ack") for text in texts),
                                    texts)
                    self.assertNotIn("INVALID", [entry["cmd"] for entry in cam.log()])

    def test_report_ends_with_the_loss_told(self):
        with e2e.World() as world:
            world.camera(IN_MAC, "192.168.50.20/24", "SIMIN05")
            for option, reason in self.OUTPUTS:
                with self.subTest(option=option):
                    result = self.run_without_output(world, option, T)
                    texts = self.check_loss_told(result, reason, 1)
                    self.assertIn("    Subnet Check: OK", texts)


# The logging library as vendors ship it, and the library that it needs
# beside it (found through its RUNPATH $ORIGIN); tests/tool/cmake/loglib.cmake.
VENDOR_LIBRARIES = os.path.join(os.environ.get("KILNSET_BUILD_DIR") or os.path.dirname(os.path.dirname(
    os.path.abspath(e2e.KILNSET))), "tests", "tool", "loglib")
NEEDING = os.path.join(VENDOR_LIBRARIES, "libquillonneeding.so")
SIBLING = os.path.join(VENDOR_LIBRARIES, "libquillonsibling.so")

VERSION = (0, "Version: v1.0.1\n")
NOT_LOADED = (1, "Could not load quillon!\n")


@e2e.skip_unless_usable
class LoggingLibraryTest(unittest.TestCase):
    """The logging library of an install tree: bin/kilnset and lib/."""

    def setUp(self):
        self.world = e2e.World()
        self.addCleanup(self.world.close)
        self.root = os.path.join(self.world.tmp, "install")
        os.makedirs(os.path.join(self.root, "bin"))
        os.makedirs(os.path.join(self.root, "lib"))
        self.program = os.path.join(self.root, "bin", "kilnset")
        shutil.copy2(e2e.KILNSET, self.program)
        library = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(e2e.KILNSET))), "lib",
                               "libquillon.so")
        with open(library, "rb") as f:
            self.library = f.read()
        self.sockets = []
        self.addCleanup(lambda: [s.close() for s in self.sockets])

    def put_library(self, data):
        with open(os.path.join(self.root, "lib", "libquillon.so"), "wb") as f:
            f.write(data)

    def version(self):
        # A run that waits is ended after 60 s and fails the test.
        result = self.world.run(["--version"], program=self.program, timeout=60)
        return result.code, result.stdout

    def test_cut_library_is_not_loaded(self):
        for size in (1, 64, 1024, 2048, 4096, 6144, 8192):
            with self.subTest(size=size):
                self.put_library(self.library[:size])
                self.assertEqual(self.version(), NOT_LOADED)
        self.put_library(self.library)
        self.assertEqual(self.version(), VERSION)

    def test_fifo_is_refused_at_once(self):
        # A FIFO without a writer, where an open for reading would wait for
        # good. At bin/quillon it is passed over for lib/libquillon.so.
        lib = os.path.join(self.root, "lib", "libquillon.so")
        fifo = os.path.join(self.root, "bin", "quillon")
        os.mkfifo(fifo)
        self.put_library(self.library)
        self.assertEqual(self.version(), VERSION)
        for path in (fifo, lib):
            if os.path.exists(path):
                os.remove(path)
            os.mkfifo(path)
        self.assertEqual(self.version(), NOT_LOADED)

    def make(self, kind, path):
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "socket":
            bound = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sockets.append(bound)
            bound.bind(path)
        else:
            with open(path, "wb") as f:
                f.write(self.library[:4096])

    def test_library_that_needs_a_library_beside_it_loads(self):
        # Found through the library's RUNPATH $ORIGIN, which must be lib/.
        lib = os.path.join(self.root, "lib")
        shutil.copy2(NEEDING, os.path.join(lib, "libquillon.so"))
        self.assertEqual(self.version(), NOT_LOADED)
        shutil.copy2(SIBLING, lib)
        self.assertEqual(self.version(), VERSION)
        # A FIFO, a socket or a cut file in its place is refused at once; in
        # the program's directory it is passed over for the one in lib/.
        for kind in ("fifo", "socket", "cut"):
            with self.subTest(kind=kind):
                first = os.path.join(self.root, "bin", "libquillon.so")
                self.make(kind, first)
                self.assertEqual(self.version(), VERSION)
                os.remove(first)
                os.rename(os.path.join(lib, "libquillon.so"), os.path.join(lib, "kept.so"))
                self.make(kind, os.path.join(lib, "libquillon.so"))
                self.assertEqual(self.version(), NOT_LOADED)
                os.remove(os.path.join(lib, "libquillon.so"))
                os.rename(os.path.join(lib, "kept.so"), os.path.join(lib, "libquillon.so"))


@e2e.skip_unless_usable
@skip_out_of_descriptors
class DescriptorLimitsTest(unittest.TestCase):
    """Hard limits of open files from 4 (standard input, output and error,
    and the logging library's check) upwards: a run that fails for want of
    descriptors says so, whichever step ran out, from loading the logging
    library on."""

    LIMITS = range(4, 17)
    WHY = "Too many open files"

    def test_each_limit_is_named_or_the_run_succeeds(self):
        with e2e.World() as world:
            world.camera(IN_MAC, "192.168.50.20/24", "SIMIN05")
            world.camera(OUT_MAC, "10.1.1.5/24", "SIMOUT05")
            codes = []
            for limit in self.LIMITS:
                with self.subTest(limit=limit):
                    result = world.run(["-v"] + T, wrapper=EXEC_WITH + ["--nofile", "%d:%d" % (limit, limit), "--"])
                    codes.append(result.code)
                    if result.code == 0:
                        self.assertNotIn(self.WHY, result.stdout)
                        self.assertEqual(sorted(e2e.serials(result.lines)), ["SIMIN05", "SIMOUT05"])
                    else:
                        self.assertEqual(result.code, 1, result)
                        self.assertIn(self.WHY, result.stdout)
                    if limit == self.LIMITS[0]:
                        self.assertEqual(result.lines, [
                            "Loading quillon failed: Too many open files! Please raise the limit of open file "
                            "descriptors.", "Could not load quillon!"])
            # The lowest limit cannot load the logging library; the highest
            # is enough for the whole run; once a limit is, every higher one is.
            self.assertEqual(codes[0], 1)
            self.assertEqual(codes[-1], 0)
            first = codes.index(0)
            self.assertEqual(codes[first:], [0] * (len(codes) - first))


@e2e.skip_unless_usable
class PortSearchTest(unittest.TestCase):
    def test_socket_after_a_closed_one_gets_its_port(self):
        # Each FORCEIP exchange has a socket of its own, closed before the
        # next candidate's: every one of them gets the same, lowest free port.
        with e2e.World() as world:
            cam = world.camera(OUT_MAC, "10.1.1.5/24", "SIMOUT05", rules=[{"cmd": "FORCEIP", "silent": True}])
            result = world.run(["-c", "SIMOUT05"] + T)
            self.assertEqual(result.code, 5, result)
            ports = [int(entry["src"].rsplit(":", 1)[1]) for entry in cam.log() if entry["cmd"] == "FORCEIP"]
            self.assertGreater(len(ports), 1)
            self.assertEqual(len(set(ports)), 1, ports)
            self.assertGreater(ports[0], 0xC000)


if __name__ == "__main__":
    unittest.main()
