"""Where callback objects are enabled: the device a camera object reaches,
and callbacks replaced at a place.

The module follows the device of a camera object from what it sees (its
constructors, connects and disconnects) and never asks the library for it
around an enable or disable; a disable of its own asks the object noted
where it reaches now, as the camera's identifier may have changed since the
enable. A callback replaced at a
place and dropped is kept only as a library object until a disable of that
place, and what a place keeps is bounded by the callbacks replaced there.
Each scenario runs in an interpreter of its own (lifetime.py), with the
setup of test_lifetime_callbacks.
"""
import unittest

from lifetime import LifetimeCase
from test_lifetime_callbacks import script

# Camera objects of one device (cam1, and cam2 a copy or a second
# connection, or cam1 itself), connected before a GetInfo failure is armed
# (once), with callback objects A (enabled through cam1) and B (through cam2,
# replacing A) of each kind of a device's place. No enable or disable
# wrapper asks the library for the device. A step that drops A or cam1 makes
# no library call. A step that drops B or cam2 makes a disable of the
# module's own at each of B's places, which asks cam2 (the object noted)
# where it reaches, once each: one question meets the armed failure (the
# library journals no call then) and that disable is not made, the others
# are followed by their disable. Nothing is lost: while B lives, the
# library keeps it where it was not disabled, and B receives there; when B
# goes, the library's destructor takes it out. The failure is used up by
# that question alone: it is still armed at the end when no step asked.
DEVICE_FAULT = """
GEV = sim.GEV_ID
NAME = "FrameStart"
KINDS = {
    "image": ("PelkImageCallback", "_ImageCallback", lambda cam, cb: pk.CamBase_EnableImageCallback(cam, cb),
              "CamBase::DisableImageCallback()", lambda: Acq.produce(2)),
    "event": ("PelkEventCallback", "EventCallback", lambda cam, cb: pk.CamBase_EnableEventCallback(cam, cb, NAME),
              "CamBase::DisableEventCallback(%s)" % NAME,
              lambda: (test_events.raise_event(NAME), test_events.flush())),
    "camera_pnp": ("PelkEventCallback", "EventCallback", pk.CamBase_EnablePnPEventCallback,
                   "CamBase::DisablePnPEventCallback()",
                   lambda: (sim.plug(GEV, False), sim.plug(GEV, True), test_events.flush())),
}
ORDER = ("image", "event", "camera_pnp")  # unplugging ends the stream
QUESTION = ["CamBase::GetInfo()", "CamInfo::GetId()"]

def make(cls, method):
    def __init__(self):
        self.this = getattr(pk, "new_" + cls)(self)
        self.calls = 0
    def call(self, value):
        self.calls += 1
    return type("Callback", (classes[cls],), {"__init__": __init__, method: call})

def library_calls():
    # The journal's entries of interest: callback changes and questions for the device.
    return [e for e in sim.journal() if "Callback(" in e and "::Enable" in e or "::Disable" in e and "Callback(" in e
            or e in QUESTION]

def alive():
    return sim.alive("PelkImageCallback") + sim.alive("PelkEventCallback")

objects = {"cam1": streaming_camera("Mono8", 16, 8)}
if SECOND == "same":
    objects["cam2"] = objects["cam1"]
elif SECOND == "copy":
    objects["cam2"] = new("CamBase", objects["cam1"])
else:
    objects["cam2"] = new("CamBase")
    pk.CamBase_Connect(objects["cam2"], GEV)
spare = new("CamBase")  # asked at the end
pk.CamBase_Connect(spare, GEV)
pk.CamBase_EnableEvent(objects["cam1"], NAME, 0)
objects["A"] = {kind: make(*KINDS[kind][:2])() for kind in ORDER}
objects["B"] = {kind: make(*KINDS[kind][:2])() for kind in ORDER}
calls_of_b = lambda kind: objects["B"][kind].calls
for kind in ORDER:
    KINDS[kind][2](objects["cam1"], objects["A"][kind])
sim.journal()
sim.fail("CamBase::GetInfo", Sim.NotConnectedException, "armed by the caller", 1)
for kind in ORDER:
    KINDS[kind][2](objects["cam2"], objects["B"][kind])
calls = library_calls()
assert calls == ["CamBase::EnableImageCallback()", "CamBase::EnableEventCallback(%s)" % NAME,
                 "CamBase::EnablePnPEventCallback()"], calls

receiving = set(ORDER)  # the kinds at which the library holds B
asked = False
for what, asks in zip(STEPS.split(), ASKS):
    victim = objects.pop(what[1:])
    before = alive()
    if what[1:].startswith("cam"):
        getattr(pk, "delete_" + type(victim).__name__)(victim)
    del victim
    gc.collect()
    calls = library_calls()
    if not asks:
        assert calls == [], (what, calls)
        continue
    asked = True
    made = calls[2::3]
    assert calls == [e for disable in made for e in QUESTION + [disable]], (what, calls)
    failed = [kind for kind in ORDER if KINDS[kind][3] not in made]
    assert len(made) == len(ORDER) - 1 and len(failed) == 1, (what, calls)
    receiving = set(failed) if what == "-cam2" else set()
    if what == "-B":
        # Every B goes, the one that the library still held included; then
        # traffic there reaches none of them.
        assert wait_until(lambda: alive() == before - len(ORDER), 20), (alive(), before)
        KINDS[failed[0]][4]()
        reached = [e for e in sim.journal()
                   if e in ("PelkImageCallback::ImageCallback", "PelkEventCallback::EventCallback")]
        assert not reached, (what, reached)

for kind in ORDER:
    if kind in receiving:
        before = calls_of_b(kind)
        KINDS[kind][4]()
        assert wait_until(lambda: calls_of_b(kind) > before, 20), "B receives no %s callbacks" % kind
try:
    pk.CamBase_GetInfo(spare)
except classes["NotConnectedException"] as e:
    assert not asked, "a question of the module's own did not use up the armed failure"
    assert pk.PelkException_GetDescription(e) == "armed by the caller"
else:
    assert asked, "the GetInfo failure armed by the caller was used up"
base = [e for e in sim.journal() if e in ("PelkImageCallback::ImageCallback", "PelkEventCallback::EventCallback")]
assert not base, base
print("done")
"""


class DeviceFaultTest(LifetimeCase):
    """A GetInfo failure armed after the cameras connected is used up by no
    enable or disable wrapper, and no bookkeeping of the module depends on
    it: dropping the replaced callback, or the camera it was enabled
    through, makes no library call; deleting the camera or dropping the
    callback last enabled makes a disable of the module's own at each of
    the device's places, each asking the camera object noted once, and
    the one whose question meets the failure disables nothing and loses
    nothing, for every kind of a device's place."""

    # (steps, whether each step asks and disables)
    ROWS = [
        ("-A", [False]),  # the replaced callback
        ("-cam1", [False]),  # the camera it was enabled through
        ("-cam2 -A", [True, False]),  # the camera that enabled the callback held now
        ("-B -A", [True, False]),  # the callback held now
    ]

    def test_armed_get_info_failure(self):
        for second in ("copy", "connection", "same"):
            for steps, asks in self.ROWS:
                if second == "same" and steps == "-cam1":
                    continue  # cam1 is the camera that enabled B
                with self.subTest(second=second, steps=steps):
                    body = "SECOND, STEPS, ASKS = %r, %r, %r\n" % (second, steps, asks) + DEVICE_FAULT
                    self.run_scenario(script("shared", body), expect_stdout="done")

    def test_device_not_learned_after_a_connect(self):
        # The question after a connect fails (count 1), or that and the one of
        # the first enable through the object (count 2): an enable then asks
        # again, or raises and enables nothing, so that the callback the
        # device holds is the one noted.
        for count in (1, 2):
            with self.subTest(count=count):
                self.run_scenario(script("image", """
                    cam1 = streaming_camera("Mono8", 16, 8)
                    a, b = Callback(), Callback()
                    pk.CamBase_EnableImageCallback(cam1, a)
                    cam2 = new("CamBase")
                    sim.journal()
                    sim.fail("CamBase::GetInfo", Sim.NotConnectedException, "armed", %d)
                    pk.CamBase_Connect(cam2, GEV)
                    try:
                        pk.CamBase_EnableImageCallback(cam2, b)
                        enabled = True
                    except classes["NotConnectedException"]:
                        enabled = False
                    assert enabled == (%d == 1), enabled
                    seen = [e for e in sim.journal() if "ImageCallback()" in e]
                    assert seen == ["CamBase::EnableImageCallback()"] * enabled, seen
                    if enabled:
                        del a  # replaced
                    else:
                        del b  # never enabled
                    gc.collect()
                    seen = [e for e in sim.journal() if "ImageCallback()" in e]
                    assert seen == [], seen
                    Acq.set_rate(400)
                    before = calls[0]
                    assert wait_until(lambda: calls[0] > before + 2, 20), "no more images"
                    print("done")
                    """ % (count, count)), expect_stdout="done")


    def test_connect_and_enable_through_one_object(self):
        # A connect through `moving` is held in the library: an enable
        # through it on a Python thread is made only after the connect (so it
        # is noted at the camera connected to), and one inside a callback
        # raises rather than wait for it.
        self.run_scenario(script("image", """
            cam = streaming_camera("Mono8", 16, 8)
            moving = new("CamBase")
            pk.CamBase_Connect(moving, GEV)
            inside = []
            class Enabler(classes["PelkImageCallback"]):
                def __init__(self):
                    self.this = pk.new_PelkImageCallback(self)
                def _ImageCallback(self, image):
                    if not inside:
                        try:
                            pk.CamBase_EnableImageCallback(moving, Callback())
                            inside.append("enabled")
                        except RuntimeError as e:
                            inside.append(str(e))
            enabler, later = Enabler(), Callback()
            pk.CamBase_EnableImageCallback(cam, enabler)
            sim.hold("CamBase::Connect")
            connect = threading.Thread(target=pk.CamBase_Connect, args=(moving, Sim.U3V_ID))
            connect.start()
            assert sim.wait_held()
            sim.journal()
            Acq.produce(1)
            assert wait_until(lambda: inside, 20), "the callback did not run"
            assert inside == ["The camera object is being connected or disconnected, or its callbacks "
                              "changed, on another thread"], inside
            enable = threading.Thread(target=pk.CamBase_EnableImageCallback, args=(moving, later))
            enable.start()
            time.sleep(0.2)
            sim.release()
            connect.join()
            enable.join()
            seen = [e for e in sim.journal() if e.startswith("CamBase::Connect") or "ImageCallback()" in e]
            assert seen == ["CamBase::Connect(%s)" % Sim.U3V_ID, "CamBase::EnableImageCallback()"], seen
            del later
            gc.collect()
            seen = [e for e in sim.journal() if "ImageCallback()" in e]
            assert seen == ["CamBase::DisableImageCallback()"], seen
            print("done")
            """), expect_stdout="done")


# The camera's identifier changes in the library while objects are
# connected: cam1 (connected before, by the old identifier) and cam2
# (connected after, by the new one) reach the same camera, which holds one
# callback per kind. cam3 is connected to another camera. Steps: "A1"
# enables every A through cam1 (likewise "B2", "C3"), "rename" changes the
# identifier and connects cam2 by the new one, "-X" drops object X. Each
# drop makes the disables of its entry in the table (one per kind, or
# none); at the end B still receives, or not, and once the places left are
# disabled every callback object dropped is freed.
RENAMED = """
OLD, NEW = sim.GEV_ID, "GEV:02:00:00:21:00:09"
NAME = "FrameStart"
ORDER = ("image", "event", "camera_pnp")  # unplugging ends the stream
DISABLES = {"image": "CamBase::DisableImageCallback()", "event": "CamBase::DisableEventCallback(%s)" % NAME,
            "camera_pnp": "CamBase::DisablePnPEventCallback()"}
ENABLE = {
    "image": lambda cam, cb: pk.CamBase_EnableImageCallback(cam, cb),
    "event": lambda cam, cb: pk.CamBase_EnableEventCallback(cam, cb, NAME),
    "camera_pnp": lambda cam, cb: pk.CamBase_EnablePnPEventCallback(cam, cb),
}
DISABLE = {
    "image": pk.CamBase_DisableImageCallback,
    "event": lambda cam: pk.CamBase_DisableEventCallback(cam, NAME),
    "camera_pnp": pk.CamBase_DisablePnPEventCallback,
}
TRAFFIC = {
    "image": lambda: Acq.produce(2, camera=NEW),
    "event": lambda: (test_events.raise_event(NAME, camera=NEW), test_events.flush()),
    "camera_pnp": lambda: (sim.plug(NEW, False), sim.plug(NEW, True), test_events.flush()),
}
CLASSES = {"image": ("PelkImageCallback", "_ImageCallback"), "event": ("PelkEventCallback", "EventCallback"),
           "camera_pnp": ("PelkEventCallback", "EventCallback")}

def alive():
    return sim.alive("PelkImageCallback") + sim.alive("PelkEventCallback")

base_alive = alive()
objects = {"cam1": streaming_camera("Mono8", 16, 8), "cam3": new("CamBase")}
pk.CamBase_Connect(objects["cam3"], Sim.U3V_ID)
pk.CamBase_EnableEvent(objects["cam1"], NAME, 0)
for who in "ABC":
    objects[who] = {kind: callback_class(*CLASSES[kind], body=counting)() for kind in ORDER}
drops = iter(DROP_DISABLES)

for what in STEPS.split():
    if what == "rename":
        sim.set_text(OLD, "Id", NEW)
        objects["cam2"] = new("CamBase")
        pk.CamBase_Connect(objects["cam2"], NEW)
    elif what[0] in "ABC":
        for kind in ORDER:
            ENABLE[kind](objects["cam" + what[1]], objects[what[0]][kind])
    else:
        sim.journal()
        victim = objects.pop(what[1:])
        if what[1:].startswith("cam"):
            getattr(pk, "delete_" + type(victim).__name__)(victim)
        del victim
        gc.collect()
        made = [e for e in sim.journal() if "::Disable" in e and "Callback(" in e]
        expected = sorted(DISABLES.values()) if next(drops) else []
        assert sorted(made) == expected, (what, made)

if EXPECT_B:
    for kind in ORDER:
        b = objects["B"][kind]
        before = b.calls
        TRAFFIC[kind]()
        assert wait_until(lambda: b.calls > before, 20), "B receives no %s callbacks" % kind
    del b
# The places left disabled, the library objects of the callbacks dropped go.
for cam in ("cam2", "cam3"):
    for kind in ORDER:
        DISABLE[kind](objects[cam])
left = sum(len(objects[who]) for who in "ABC" if who in objects)
assert wait_until(lambda: alive() == base_alive + left, 20), (alive(), base_alive, left)
base = [e for e in sim.journal() if e in ("PelkImageCallback::ImageCallback", "PelkEventCallback::EventCallback")]
assert not base, base
print("done")
"""


class ChangedIdentifierTest(LifetimeCase):
    """The camera's identifier changes in the library between the enables
    through an object connected before and one connected after: a disable
    that the module makes on its own acts only on what the library holds at
    that camera then. A callback replaced there through the other object is
    kept as replaced (its library object freed after the next disable
    there), and the callback held stays enabled."""

    # (steps, whether each drop disables, whether B receives at the end)
    ROWS = [
        # A replaced through cam2 by B, then A or cam1 dropped: nothing disabled.
        ("A1 rename B2 -A", [False], True),
        ("A1 rename B2 -cam1", [False], True),
        ("A1 rename B2 -cam1 -A", [False, False], True),
        ("A1 rename B2 C3 -A", [False], True),
        # B, the callback held, dropped after A: disabled through cam2.
        ("A1 rename B2 -A -B", [False, True], False),
        # Nothing enabled through the new identifier: A is disabled through cam1.
        ("A1 rename -A", [True], False),
        ("A1 rename C3 -A", [True], False),
        # A replaced B through cam1 and is held: dropping A disables it
        # through cam1; asked after an enable elsewhere, the module learns
        # that B was replaced, which then goes without a disable.
        ("rename B2 A1 -A", [True], False),
        ("rename B2 A1 C3 -A -B", [True, False], False),
    ]

    def test_rows(self):
        for steps, disables, expect_b in self.ROWS:
            with self.subTest(steps=steps):
                body = "STEPS, DROP_DISABLES, EXPECT_B = %r, %r, %r\n" % (steps, disables, expect_b) + RENAMED
                self.run_scenario(script("shared", body), expect_stdout="done")

    def test_enable_through_the_new_identifier_meets_the_disable(self):
        # A enabled through cam1, then the identifier changes and cam2
        # connects by the new one. A is dropped on a thread, and its disable
        # held in the library; B is then enabled through cam2 on another
        # thread. The disable asked where cam1 reaches, so it changes the
        # place of the new identifier, and the enable there comes after it:
        # B is what the library holds and receives.
        for kind in ("image", "event"):
            with self.subTest(kind=kind):
                self.run_scenario(script("shared", "KIND = %r\n" % kind + RENAMED_TURNS), expect_stdout="done")


RENAMED_TURNS = """
OLD, NEW = sim.GEV_ID, "GEV:02:00:00:21:00:09"
NAME = "FrameStart"
QUESTION = ["CamBase::GetInfo()", "CamInfo::GetId()"]
KINDS = {
    "image": ("PelkImageCallback", "_ImageCallback", lambda cam, cb: pk.CamBase_EnableImageCallback(cam, cb),
              "CamBase::DisableImageCallback", "CamBase::EnableImageCallback()",
              lambda: Acq.produce(2, camera=NEW)),
    "event": ("PelkEventCallback", "EventCallback", lambda cam, cb: pk.CamBase_EnableEventCallback(cam, cb, NAME),
              "CamBase::DisableEventCallback", "CamBase::EnableEventCallback(%s)" % NAME,
              lambda: (test_events.raise_event(NAME, camera=NEW), test_events.flush())),
}
cls, method, enable, disable_op, enable_entry, traffic = KINDS[KIND]
cam1 = streaming_camera("Mono8", 16, 8)
pk.CamBase_EnableEvent(cam1, NAME, 0)
Turn = callback_class(cls, method, counting)
dropped, b = [Turn()], Turn()
enable(cam1, dropped[0])
sim.set_text(OLD, "Id", NEW)
cam2 = new("CamBase")
pk.CamBase_Connect(cam2, NEW)
sim.journal()

def drop():
    del dropped[:]
    gc.collect()

sim.hold(disable_op)
dropping = threading.Thread(target=drop)
dropping.start()
assert sim.wait_held(), "the disable of A never came to the library"
enabling = threading.Thread(target=enable, args=(cam2, b))
enabling.start()
time.sleep(0.2)  # room for the enable to reach the library first, were it not to wait
sim.release()
dropping.join()
enabling.join()
seen = [e for e in sim.journal() if "Callback(" in e or e in QUESTION]
assert seen == QUESTION + [disable_op + ("(%s)" % NAME if KIND == "event" else "()"), enable_entry], seen
before = b.calls
traffic()
assert wait_until(lambda: b.calls > before, 20), "B receives no callbacks"
print("done")
"""


# A one-shot image callback that enables a fresh object for the next frame
# and drops itself, never disabling. The dropped objects' Python parts go at
# once; their library objects are kept (no call reaches them) until the next
# disable of the place, which frees them; calls never reach a dropped one.
REPLACING = """
KEEP = 300
gone = []
held = [None]
frames = [0]
wrong = []
class OneShot(classes["PelkImageCallback"]):
    def __init__(self):
        self.this = pk.new_PelkImageCallback(self)
        self.called = 0
    def _ImageCallback(self, image):
        self.called += 1
        if held[0] is not self:
            wrong.append(self.called)  # a replaced callback was called
            return
        frames[0] += 1
        if frames[0] < KEEP:
            held[0] = OneShot()
            gone.append(weakref.ref(self))
            pk.CamBase_EnableImageCallback(cam, held[0])

import weakref
alive = lambda: sim.alive("PelkImageCallback")
cam = streaming_camera("Mono8", 16, 8)
base_alive = alive()
held[0] = OneShot()
pk.CamBase_EnableImageCallback(cam, held[0])
Acq.set_rate(2000)
assert wait_until(lambda: frames[0] >= KEEP, 60), frames[0]
gc.collect()
assert all(r() is None for r in gone), "a dropped callback's Python object is kept"
assert alive() == base_alive + KEEP, (alive(), base_alive)  # kept until the place is disabled
pk.{disable}(cam)
assert wait_until(lambda: alive() == base_alive + 1, 30), (alive(), base_alive)
assert not wrong, wrong
base = [e for e in sim.journal() if e == "PelkImageCallback::ImageCallback"]
assert not base, base
print("done")
"""


class ReplacedCallbackTest(LifetimeCase):
    """Callbacks replaced at a place and dropped, never disabled in between:
    only their library objects are kept, until a disable of that place
    (through either camera class's wrapper) frees them; no call reaches
    them."""

    def test_self_replacing_callback(self):
        for disable in ("CamBase_DisableImageCallback", "Cam_DisableImageCallback"):
            with self.subTest(disable=disable):
                self.run_scenario(script("image", REPLACING, disable=disable), expect_stdout="done")


# Two live callback objects, A and B, enabled by turns at one place, never
# disabled (after X, enabled once first and replaced by A, when FIRST is
# set). What the place keeps for them stays the same however many turns
# came: the C heap in use grows by far less than a byte per enable between
# the 100,000th and the 200,000th (the stand-in's journal, which records
# every call, drained before each measure). Then A (replaced) goes without
# a disable, B is still held, and a disable frees what was kept.
ALTERNATING = """
KINDS = {
    "image": ("PelkImageCallback", "_ImageCallback", lambda cb: pk.CamBase_EnableImageCallback(cam, cb),
              lambda: pk.CamBase_DisableImageCallback(cam), "CamBase::DisableImageCallback()",
              lambda: Acq.produce(1)),
    "trace": ("PelkTraceCallback", "LogCallback", lambda cb: pk.PelkTrace_EnableLogCallback(trace, cb),
              lambda: pk.PelkTrace_DisableLogCallback(trace), "PelkTrace::DisableLogCallback()",
              lambda: pk.PelkTrace_Warning(trace, "more")),
}
cls, method, enable, disable, disable_entry, traffic = KINDS[KIND]
cam = streaming_camera("Mono8", 16, 8)
trace = new("PelkTrace")
Turn = callback_class(cls, method, counting)
base_alive = sim.alive(cls)
a, b = Turn(), Turn()
if FIRST:
    x = Turn()
    enable(x)

def turns(n):
    for i in range(n):
        enable(a if i % 2 == 0 else b)
        if i % 4096 == 4095:
            sim.clear_journal()
    sim.clear_journal()

turns(2000)
turns(100000)
middle = heap_in_use()
turns(100000)
growth = heap_in_use() - middle
assert growth < 64 * 1024, "%d bytes kept over 100,000 enables" % growth
del a  # replaced by B
gc.collect()
made = [e for e in sim.journal() if "Disable" in e]
assert made == [], made
before = b.calls
traffic()
assert wait_until(lambda: b.calls > before, 20), "B is not called"
disable()
keep = 2 if FIRST else 1
assert wait_until(lambda: sim.alive(cls) == base_alive + keep, 20), (sim.alive(cls), base_alive, keep)
print("done")
"""


class AlternatingTest(LifetimeCase):
    """Two callback objects enabled by turns at one place, without a
    disable: what the place keeps is bounded by the objects, not by the
    enables, at a camera's place and at one of the whole library."""

    TIMEOUT = 600

    def test_turns(self):
        for kind in ("image", "trace"):
            for first in (False, True):
                with self.subTest(kind=kind, first=first):
                    body = "KIND, FIRST = %r, %r\n" % (kind, first) + ALTERNATING
                    self.run_scenario(script("shared", body), expect_stdout="done")


if __name__ == "__main__":
    unittest.main()
