"""kilnset end to end: help, version and bad command lines."""

import unittest

import kilnset_e2e as e2e

TABLE = """Allowed options:
  -h [ --help ]         Produce this message.
  --version             Show the version information.
  -v [ --verbose ]      Show additional information. (e.g. all network adapters
                        with the connected gev devices)
  --silent              Show only fatal errors (overrides verbose)
  -t [ --timeout ] arg  Timeout (in ms) to wait for cameras to answer discovery
                        broadcast message.
  -a [ --all ]          set an ip address matching the subnet of connected 
                        network interface for all detected GEV devices. 
                        Additional device specific options will be ignored.
  -c [ --camera ] arg   set an ip address matching to the subnet of the network
                        interface for the selected device (by serial number or 
                        MAC address)
  -i [ --ip ] arg       Set the target IP address (eg. 169.254.23.12). Works 
                        only in combination with camera option!
  -s [ --subnet ] arg   Set the target subnet (eg. 255.255.0.0). Works only in 
                        combination with ip option!
  -p [ --persistent ]   Configure persistent ip address. This option can be 
                        combined with 'all'.
  --no-persistent       Disable persistent ip address.
  --dhcp                Enable dhcp mode of device
  --no-dhcp             Disable dhcp mode of device
  --arp                 Add static ARP entry to avoid packet loss. (Windows 
                        only)
  --no-rp-filter        Disable reverse path filtering. (Linux only)
  --rp-filter           Restore reverse path filtering. (Linux only)

"""


@e2e.skip_unless_usable
class CommandLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.world = e2e.World()

    @classmethod
    def tearDownClass(cls):
        cls.world.close()

    def help_text(self):
        return "Version: v1.0.1\nUsage: %s [options] [camera] [ip] [subnet]\n%s" % (e2e.KILNSET, TABLE)

    def test_help(self):
        for args in (["--help"], ["-h"], ["--help", "--version"], ["--silent", "--help"],
                     ["--help", "-c", "X", "--no-rp-filter"]):
            with self.subTest(args=args):
                result = self.world.run(args)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.stdout, self.help_text())

    def test_version(self):
        for args in (["--version"], ["--version", "-v"]):
            with self.subTest(args=args):
                result = self.world.run(args)
                self.assertEqual((result.code, result.stdout), (0, "Version: v1.0.1\n"), result)

    def test_bad_command_lines(self):
        cases = [
            (["--bogus"], "Exception: unrecognised option '--bogus'"),
            (["-c", "A", "B"], "Exception: option '--camera' cannot be specified more than once"),
            (["A", "10.0.0.5", "255.0.0.0", "extra"],
             "Exception: too many positional options have been specified on the command line"),
            (["-t"], "Exception: the required argument for option '--timeout' is missing"),
            (["-t", "abc"], "Exception: the argument ('abc') for option '--timeout' is invalid"),
            # A negative time-out does not wrap around to some 49 days.
            (["-t", "-5"], "Exception: the argument ('-5') for option '--timeout' is invalid"),
            (["-t", "4294967296"], "Exception: the argument ('4294967296') for option '--timeout' is invalid"),
            (["--ip", "192.168.1.300"], "Exception: Invalid IP format."),
            (["-i", "10.0.0.1", "-s", "/024"], "Exception: Invalid bitmask."),
            (["-i", "10.0.0.1/4294967296"], "Exception: stoul argument out of range"),
        ]
        for args, last in cases:
            with self.subTest(args=args):
                result = self.world.run(args)
                self.assertEqual(result.code, 1, result)
                self.assertEqual(result.stdout, "Invalid cmd line option!\n" + TABLE + last + "\n")

    def test_silent_keeps_only_the_exception_line(self):
        result = self.world.run(["--silent", "--ip", "1.2.3"])
        self.assertEqual((result.code, result.stdout), (1, "Exception: Invalid IP format.\n"), result)

    def test_verbose_acts_before_silent(self):
        # The version line of --verbose is out before --silent removes the
        # console; the closing message of the run (no camera) is not shown.
        for args in (["-v", "--silent"], ["--silent", "-v"]):
            with self.subTest(args=args):
                result = self.world.run(args + ["-t", "100"])
                self.assertEqual((result.code, result.stdout), (3, "Version: v1.0.1\n"), result)

    def test_whole_unsigned_timeout_range_is_accepted(self):
        for value in ("0", "2147483647", "2147483648", "4294967295"):
            with self.subTest(value=value):
                result = self.world.run(["-t", value, "-c", "x", "--ip", "bad"])
                # Parsing got past the time-out and stopped at the address.
                self.assertEqual((result.code, result.lines[-1]), (1, "Exception: Invalid IP format."), result)

    def test_longest_timeout_runs_without_adapter(self):
        # No adapter, so no discovery waits: the run ends at once with its code.
        with e2e.World(with_adapter=False) as world:
            result = world.run(["-t", "4294967295"])
        self.assertEqual((result.code, result.lines),
                         (2, ["No network interface found! Please check your hardware and driver setup."]),
                         result)


if __name__ == "__main__":
    unittest.main()
