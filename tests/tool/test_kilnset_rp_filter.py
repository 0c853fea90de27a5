"""kilnset end to end: reverse-path filtering switched off and restored.

The filter files are the host namespace's own (/proc/sys/net belongs to the
network namespace); the backups go to /etc/kilnset inside an overlay over
/etc that exists only for the one kilnset process.
"""

import os
import unittest

import kilnset_e2e as e2e

T = ["-t", "500"]


@e2e.skip_unless_usable
class RpFilterTest(unittest.TestCase):
    def setUp(self):
        self.world = e2e.World()
        self.addCleanup(self.world.close)
        self.world.camera("02:00:00:00:04:01", "192.168.50.20/24", "SIMIN01")
        self.world.lab.sysctl(self.world.host, "net.ipv4.conf.all.rp_filter", "2")
        self.world.lab.sysctl(self.world.host, "net.ipv4.conf.eth0.rp_filter", "1")
        self.upper = os.path.join(self.world.tmp, "etc-upper")
        self.backups = os.path.join(self.upper, "kilnset")

    def values(self):
        return (self.world.sysctl_read("net.ipv4.conf.all.rp_filter"),
                self.world.sysctl_read("net.ipv4.conf.eth0.rp_filter"))

    def backup(self, name):
        path = os.path.join(self.backups, name + "_rp_filter")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def run_kilnset(self, args):
        return self.world.run(args + T, etc_upper=self.upper)

    def test_disable_then_restore(self):
        result = self.run_kilnset(["--no-rp-filter"])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.lines, [
            "Could not open '/etc/kilnset/all_rp_filter' for reading.",
            "Could not open '/etc/kilnset/eth0_rp_filter' for reading.",
        ])
        self.assertEqual(self.values(), ("0", "0"))
        self.assertEqual((self.backup("all"), self.backup("eth0")), ("2", "1"))

        # A second switch-off keeps the saved values and fails.
        result = self.run_kilnset(["--no-rp-filter"])
        self.assertEqual(result.code, 10, result)
        self.assertEqual(result.lines, [
            "Could not change rp filter for 'all'.",
            "Could not change rp filter for 'eth0'.",
        ])
        self.assertEqual((self.backup("all"), self.backup("eth0")), ("2", "1"))

        result = self.run_kilnset(["--rp-filter"])
        self.assertEqual((result.code, result.stdout), (0, ""), result)
        self.assertEqual(self.values(), ("2", "1"))
        self.assertEqual((self.backup("all"), self.backup("eth0")), (None, None))

    def test_restore_without_backup_leaves_the_filter_alone(self):
        result = self.run_kilnset(["--rp-filter"])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.lines, [
            "Could not open '/etc/kilnset/all_rp_filter' for reading.",
            "Could not open '/etc/kilnset/eth0_rp_filter' for reading.",
        ])
        self.assertEqual(self.values(), ("2", "1"))

    def test_unwritable_backup_keeps_the_filter_on(self):
        os.makedirs(self.upper)
        with open(os.path.join(self.upper, "kilnset"), "w") as f:
            f.write("not a directory")
        result = self.run_kilnset(["--no-rp-filter"])
        self.assertEqual(result.code, 10, result)
        self.assertEqual(result.lines, [
            "Could not open '/etc/kilnset/all_rp_filter' for reading.",
            "Could not open '/etc/kilnset/all_rp_filter' for writing.",
            "Could not change rp filter for 'all'.",
            "Could not open '/etc/kilnset/eth0_rp_filter' for reading.",
            "Could not open '/etc/kilnset/eth0_rp_filter' for writing.",
            "Could not change rp filter for 'eth0'.",
        ])
        self.assertEqual(self.values(), ("2", "1"))

    def test_empty_backup_counts_as_none(self):
        os.makedirs(self.backups)
        open(os.path.join(self.backups, "all_rp_filter"), "w").close()
        result = self.run_kilnset(["--no-rp-filter"])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.lines[0], "Could not read rp filter value.")
        self.assertEqual(self.backup("all"), "2")
        self.assertEqual(self.values(), ("0", "0"))

    def test_adapter_without_link_is_not_touched(self):
        self.world.lab.down(self.world.host, "eth0")
        result = self.run_kilnset(["--no-rp-filter"])
        self.assertEqual(result.code, 3, result)  # no camera seen: the closing code wins
        self.assertEqual(self.values(), ("0", "1"))
        self.assertEqual((self.backup("all"), self.backup("eth0")), ("2", None))


if __name__ == "__main__":
    unittest.main()
