"""kilnset end to end against a host on the link that answers its broadcasts
wrongly on purpose (sim/hostile_peer.py), each in namespaces of its own.

- FORCEIP: only the camera's own confirmation decides the result. Datagrams
  to the exchange's socket that are not its acknowledge are ignored, of
  whatever size and in whichever cycle; a forged acknowledge does not make a
  success, nor a stray one a failure.
- The unicast discovery after a FORCEIP takes only the camera's own answer
  from its new address; the later steps (persistent IP, neighbour entry) use
  that address.
- A peer that invents camera after camera does not hold the discovery open:
  it ends at its limit after the time-out, says so, and lists what it found.
- A peer that answers every check of the FORCEIP with new identities does
  not hold the checks open.
- FORCEIP against a slow camera and against a host that answers with the
  camera's MAC: a check takes the camera's answer to any check of the
  exchange, ends only at its confirmation or its window's end, and the
  camera being changed gets the control channel of its new address.
- A stream of datagrams to the discovery socket's port neither holds the
  discovery beyond its bound nor keeps answers by broadcast from being read.
"""

import time
import unittest

import kilnset_e2e as e2e
from kilnset_e2e import REG_IF_CONFIG, REG_PERSISTENT_IP, IF_PERSISTENT, serials

CAMERA = ("02:00:00:00:27:01", "10.1.1.5/24", "SIMOUT27")
INSIDE = ("02:00:00:00:27:02", "192.168.50.20/24", "SIMIN27")
PEER_MAC = "02:00:00:00:27:99"
PEER_IN = "192.168.50.250/24"   # inside the host's network
PEER_OUT = "10.77.0.9/24"       # outside it
NEW_IP = "192.168.50.40"
FORCE_FAILED = "Force IP was not possible."
LIMIT_TEXT = "Discovery on eth0 ended after its limit of 20000 ms beyond the time-out; %d cameras found until then."
ERROR_STATUS = 0x8006
CYCLES = 30


def forceips(cam):
    return [e for e in cam.log() if e["cmd"] == "FORCEIP"]


@e2e.skip_unless_usable
class ForceIPResultTest(unittest.TestCase):
    """The camera at 10.1.1.5 is given an address of the host's network."""

    # Checks seen when the last cycle starts: the first cycle ends with the
    # camera's acknowledge, each later one with a check. A camera that
    # ignores FORCEIP is sent one in every cycle, after the check before.
    LAST = CYCLES - 2
    LAST_FORCEIP = CYCLES - 1
    CASES = [
        # name, camera rules, peer actions, arguments, exit code, camera's address at the end
        ("600 bytes to the FORCEIP socket in the last cycle", [],
         [{"on": "check", "after_checks": LAST, "once": True, "to": "forceip", "send": "junk",
           "size": 600, "count": 3, "gap": 50, "delay": 20}],
         ["-i", NEW_IP], 0, NEW_IP),
        ("a forged error acknowledge in the last cycle, after the camera confirmed", [],
         [{"on": "check", "after_checks": LAST, "once": True, "to": "forceip", "send": "forceip_ack",
           "status": ERROR_STATUS, "delay": 20}],
         ["-i", NEW_IP], 0, NEW_IP),
        ("600 bytes every 100 ms during a free-address search", [],
         [{"on": "forceip", "once": True, "send": "junk", "size": 600, "count": 200, "gap": 100}],
         [], 0, "192.168.50.2"),
        ("short junk every 100 ms", [],
         [{"on": "forceip", "once": True, "send": "junk", "size": 8, "count": 200, "gap": 100}],
         ["-i", NEW_IP], 0, NEW_IP),
        ("a forged acknowledge in the last cycle, the camera ignores FORCEIP",
         [{"cmd": "FORCEIP", "silent": True}],
         [{"on": "forceip", "after_checks": LAST_FORCEIP, "send": "forceip_ack"}],
         ["-i", NEW_IP], 5, "10.1.1.5"),
        ("a forged acknowledge of every FORCEIP, the camera ignores it",
         [{"cmd": "FORCEIP", "silent": True}],
         [{"on": "forceip", "send": "forceip_ack"}],
         ["-i", NEW_IP], 5, "10.1.1.5"),
    ]

    def test_table(self):
        for name, rules, actions, args, code, address in self.CASES:
            with self.subTest(name):
                with e2e.World() as world:
                    cam = world.camera(*CAMERA, rules=rules)
                    peer = world.peer(PEER_MAC, PEER_IN, actions)
                    result = world.run(["-c", CAMERA[2]] + args + ["-t", e2e.DEFAULT_TIMEOUT])
                    self.assertGreater(peer.state()["sent"], 0, "the peer was not heard")
                    self.assertEqual(result.code, code, result)
                    self.assertEqual(result.stdout, FORCE_FAILED + "\n" if code else "", result)
                    self.assertEqual(cam.request(op="state")["ip"], address)
                    if code == 0:
                        # Moved by one FORCEIP packet, as without the peer.
                        self.assertEqual(len(forceips(cam)), 1, result)


@e2e.skip_unless_usable
class RediscoveryTest(unittest.TestCase):
    """After the FORCEIP, the unicast discovery of the new address must meet
    the camera's own answer; the peer floods the discovery socket meanwhile
    (the camera answers discovery 50 ms late, so the flood is there first)."""

    def flood(self, **datagram):
        action = {"on": "forceip", "once": True, "to": "discovery", "count": 2000, "gap": 10}
        action.update(datagram)
        return [action]

    def cases(self):
        return [
            ("8 bytes of junk", self.flood(send="junk", size=8)),
            ("another camera's answer", self.flood(send="discovery_ack")),
            ("the camera's MAC from another address", self.flood(send="discovery_ack", mac=CAMERA[0],
                                                                 ip=NEW_IP, mask="255.255.255.0")),
        ]

    def test_table(self):
        for name, actions in self.cases():
            with self.subTest(name):
                with e2e.World() as world:
                    cam = world.camera(*CAMERA, rules=[{"cmd": "DISCOVERY", "delay": 50}])
                    peer = world.peer(PEER_MAC, PEER_IN, actions)
                    result = world.run(["-c", CAMERA[2], "-i", NEW_IP, "-p", "--arp",
                                        "-t", e2e.DEFAULT_TIMEOUT])
                    self.assertGreater(peer.state()["sent"], 0, "the peer was not heard")
                    self.assertEqual((result.code, result.stdout), (0, ""), result)
                    self.assertEqual(cam.request(op="state")["ip"], NEW_IP)
                    self.assertTrue(cam.get(REG_IF_CONFIG) & IF_PERSISTENT)
                    self.assertEqual(cam.get(REG_PERSISTENT_IP), e2e.ip_to_int(NEW_IP))
                    permanent = [(ip, mac) for ip, mac, state in world.host.neighbours("eth0")
                                 if "PERMANENT" in state]
                    self.assertEqual(permanent, [(NEW_IP, CAMERA[0])])


@e2e.skip_unless_usable
class DiscoveryLimitTest(unittest.TestCase):
    """The peer answers the discovery with a new identity again and again,
    for longer than the discovery may last. The time-out (-t 3000) is far
    longer than the peer's gaps, so that a peer slowed down by a loaded
    machine still keeps the discovery going until its limit."""

    CASES = [
        # name, peer's address, its answers
        ("a new camera outside the network every 150 ms", PEER_OUT,
         {"on": "discovery", "send": "discovery_ack", "count": 600, "gap": 150}),
        ("a new camera inside the network every 2 s, its reads unanswered", PEER_IN,
         {"on": "discovery", "send": "discovery_ack", "count": 60, "gap": 2000}),
    ]

    def test_table(self):
        for name, cidr, action in self.CASES:
            with self.subTest(name):
                with e2e.World() as world:
                    world.camera(*INSIDE)
                    peer = world.peer(PEER_MAC, cidr, [action])
                    result = world.run(["-t", "3000"])
                    # kilnset is done while the peer still has answers to send.
                    self.assertGreater(peer.state()["queued"], 0, result)
                    self.assertEqual(result.code, 0, result)
                    listed = serials(result.lines)
                    self.assertIn(INSIDE[2], listed, result)
                    phantoms = [serial for serial in listed if serial != INSIDE[2]]
                    self.assertGreater(len(phantoms), 0, result)
                    self.assertEqual(set(phantoms), {"PHANTOM"}, result)
                    # Said before the report, with what was found.
                    self.assertEqual(result.lines[0], LIMIT_TEXT % len(listed), result)


@e2e.skip_unless_usable
class ForceIPCheckTest(unittest.TestCase):
    def test_new_identities_at_every_check(self):
        # Every check discovery gets a stream of new identities inside the
        # network, one every 500 ms, whose register reads go unanswered.
        action = {"on": "check", "send": "discovery_ack", "count": 120, "gap": 500}
        with e2e.World() as world:
            cam = world.camera(*CAMERA)
            peer = world.peer(PEER_MAC, PEER_IN, [action])
            result = world.run(["-c", CAMERA[2], "-i", NEW_IP, "-t", e2e.DEFAULT_TIMEOUT])
            state = peer.state()
            # The checks were answered, and kilnset is done while the
            # streams still go on.
            self.assertGreater(state["checks"], 0, result)
            self.assertGreater(state["queued"], 0, result)
            self.assertEqual((result.code, result.stdout), (0, ""), result)
            self.assertEqual(cam.request(op="state")["ip"], NEW_IP)
            self.assertEqual(len(forceips(cam)), 1)


def permanent_neighbours(world):
    return [(ip, mac) for ip, mac, state in world.host.neighbours("eth0") if "PERMANENT" in state]


@e2e.skip_unless_usable
class ForceIPDecisionTest(unittest.TestCase):
    """The camera at 10.1.1.5 is given NEW_IP with --arp, so that its
    neighbour entry shows which address the run ended with. A peer, when
    there is one, answers with the camera's MAC from its own address."""

    LATE = {"cmd": "DISCOVERY", "delay": 250}
    # 50 ms late: the peer's answer comes first.
    SLOW = {"cmd": "DISCOVERY", "delay": 50}
    MAC_ONLY = {"send": "discovery_ack", "mac": CAMERA[0], "serial": "PHANTOM"}

    def unicast_discovery_unanswered(self, cam):
        unanswered = [e for e in cam.log() if e["cmd"] == "DISCOVERY" and e["reply"] == "silent"]
        self.assertGreater(len(unanswered), 0)

    def cases(self):
        mac_only = dict(self.MAC_ONLY, on="check")
        return [
            # name, camera rules, peer actions (None: no peer), arguments,
            # exit code, camera's final address, its persistent address
            # (None: not asked), a further check
            ("the camera answers discovery 250 ms late", [self.LATE], None,
             ["--arp"], 0, NEW_IP, None, None),
            ("the camera's MAC from another host at every check", [self.SLOW], [mac_only],
             ["--arp"], 0, NEW_IP, None, None),
            ("the camera's MAC from another host at the last check only", [self.SLOW],
             [dict(mac_only, after_checks=CYCLES - 1)],
             ["--arp"], 0, NEW_IP, None, None),
            ("the camera's MAC from another host in the first discovery", [self.SLOW],
             [dict(self.MAC_ONLY, on="discovery")],
             ["--arp"], 0, NEW_IP, None, None),
            ("the camera's MAC from another host in the first discovery, persistent", [self.SLOW],
             [dict(self.MAC_ONLY, on="discovery")],
             ["-p", "--arp"], 0, NEW_IP, NEW_IP, None),
            ("the camera does not answer the unicast discovery after the FORCEIP",
             [{"cmd": "DISCOVERY", "to": "unicast", "silent": True}], None,
             ["-p", "--arp"], 0, NEW_IP, NEW_IP, self.unicast_discovery_unanswered),
        ]

    def test_table(self):
        for name, rules, actions, args, code, address, persistent, check in self.cases():
            with self.subTest(name):
                with e2e.World() as world:
                    cam = world.camera(*CAMERA, rules=rules)
                    peer = world.peer(PEER_MAC, PEER_IN, actions) if actions else None
                    result = world.run(["-c", CAMERA[2], "-i", NEW_IP] + args + ["-t", e2e.DEFAULT_TIMEOUT])
                    if peer:
                        self.assertGreater(peer.state()["sent"], 0, "the peer was not heard")
                    self.assertEqual((result.code, result.stdout), (code, ""), result)
                    self.assertEqual(cam.request(op="state")["ip"], address)
                    if persistent:
                        self.assertTrue(cam.get(REG_IF_CONFIG) & IF_PERSISTENT)
                        self.assertEqual(cam.get(REG_PERSISTENT_IP), e2e.ip_to_int(persistent))
                    self.assertEqual(permanent_neighbours(world), [(address, CAMERA[0])])
                    if check:
                        check(cam)


@e2e.skip_unless_usable
class DiscoveryStreamTest(unittest.TestCase):
    """A host sends 8-byte datagrams without pause to the port of kilnset's
    discovery socket (the same in every run) for the whole run; the camera
    outside the network answers by broadcast, which another socket
    receives."""

    DISCOVERY_PORT = 0xC001
    TIMEOUT_MS = 1000
    BOUND_S = TIMEOUT_MS / 1000.0 + 20  # the README's bound

    def test_the_run_ends_within_its_bound_and_reads_both_sockets(self):
        with e2e.World() as world:
            world.camera(*CAMERA, extra=["--broadcast-off-subnet"])
            peer = world.peer(PEER_MAC, PEER_IN, [], extra=[
                "--stream", "%s:%d" % (e2e.HOST_CIDR.split("/")[0], self.DISCOVERY_PORT), "--stream-senders", "4"])
            deadline = time.monotonic() + 30
            while peer.state()["streamed"] == 0:
                self.assertLess(time.monotonic(), deadline, "the stream did not start")
                time.sleep(0.05)
            started = time.monotonic()
            result = world.run(["-t", str(self.TIMEOUT_MS)], timeout=self.BOUND_S + 60)
            elapsed = time.monotonic() - started
            state = peer.state()
            self.assertTrue(state["streaming"], "the stream ended before the run")
            self.assertEqual(state["ports"].get("discovery"), self.DISCOVERY_PORT, state)
            self.assertLess(elapsed, self.BOUND_S, result)
            self.assertEqual(result.code, 0, result)
            self.assertIn(CAMERA[2], serials(result.lines), result)


if __name__ == "__main__":
    unittest.main()
