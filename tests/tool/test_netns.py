"""The namespace helper of the tool tests: naming, wiring, clean-up."""

import os
import subprocess
import sys
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "sim"))

import netns  # noqa: E402


@unittest.skipUnless(os.geteuid() == 0 and netns.available(), "needs root and network namespaces")
class NetnsTest(unittest.TestCase):
    def test_names_wiring_and_removal(self):
        with netns.Lab() as lab:
            a = lab.namespace("a")
            b = lab.namespace("b")
            self.assertTrue(a.name.startswith("kst%d-a" % os.getpid()))
            self.assertNotEqual(a.name, b.name)
            lab.veth(a, "eth0", b, "eth0", mac_a="02:00:00:00:00:0a")
            lab.address(a, "eth0", "10.1.0.1/24")
            lab.address(a, "eth0", "10.2.0.1/16")
            lab.address(b, "eth0", "10.1.0.2/24")
            self.assertEqual(a.addresses("eth0"), ["10.1.0.1/24", "10.2.0.1/16"])
            self.assertIn("02:00:00:00:00:0a", a.ip("link", "show", "dev", "eth0").stdout)
            # Traffic flows between the two ends (UDP echo through python).
            echo = lab.spawn(b, [sys.executable, "-c", textwrap.dedent("""
                import socket, sys
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind(("10.1.0.2", 5555))
                print("up", flush=True)
                data, src = s.recvfrom(100)
                s.sendto(data, src)
                """)], stdout=subprocess.PIPE, universal_newlines=True)
            self.assertEqual(echo.stdout.readline().strip(), "up")
            out = a.run([sys.executable, "-c", textwrap.dedent("""
                import socket
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.settimeout(20)
                s.sendto(b"ping", ("10.1.0.2", 5555))
                print(s.recvfrom(100)[0].decode())
                """)], check=True).stdout
            self.assertEqual(out.strip(), "ping")
            names = [a.name, b.name]
            self.assertTrue(set(names) <= set(netns.list_namespaces()))
        self.assertFalse(set(names) & set(netns.list_namespaces()))
        self.assertIsNotNone(echo.poll())

    def test_switch_and_neighbours(self):
        with netns.Lab() as lab:
            sw = lab.switch()
            hosts = []
            for i in (1, 2):
                ns = lab.namespace("h")
                lab.plug(sw, ns, "eth0", mac="02:00:00:00:00:%02x" % i)
                lab.address(ns, "eth0", "10.3.0.%d/24" % i)
                hosts.append(ns)
            hosts[0].ip("neigh", "add", "10.3.0.9", "lladdr", "02:00:00:00:00:99", "dev", "eth0",
                        "nud", "permanent")
            self.assertIn(("10.3.0.9", "02:00:00:00:00:99", ["PERMANENT"]), hosts[0].neighbours("eth0"))
            lab.alias(hosts[1], "eth0", "second host")
            self.assertIn("alias second host", hosts[1].ip("link", "show", "dev", "eth0").stdout)

    def test_clean_up_after_an_exception(self):
        names = []
        with self.assertRaises(RuntimeError):
            with netns.Lab() as lab:
                names.append(lab.namespace("x").name)
                raise RuntimeError("test failure")
        self.assertNotIn(names[0], netns.list_namespaces())

    def test_sweep_removes_namespaces_of_dead_runs(self):
        # A child process makes a namespace and dies without cleaning up.
        code = textwrap.dedent("""
            import os, sys
            sys.path.insert(0, %r)
            import netns
            lab = netns.Lab()
            print(lab.namespace("left").name, flush=True)
            os._exit(0)
            """ % os.path.join(HERE, "sim"))
        name = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE,
                              universal_newlines=True, check=True).stdout.strip()
        try:
            self.assertIn(name, netns.list_namespaces())
            self.assertIn(name, netns.sweep())
            self.assertNotIn(name, netns.list_namespaces())
        finally:
            netns.delete_namespace(name)


if __name__ == "__main__":
    unittest.main()
