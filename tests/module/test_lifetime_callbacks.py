"""Lifetime of callback objects handed to the library.

Every callback object (image, event, plug-and-play of a camera or of the
camera list, trace) detaches itself from the library when it is destroyed,
waiting for a call of it that runs on another thread; interpreter shutdown
with callbacks enabled and the library delivering ends normally; objects of
one device keep what the device holds now. Each
scenario runs in an interpreter of its own (lifetime.py), repeated where the
fault it looks for depends on timing.
"""
import os
import re
import textwrap
import unittest

from lifetime import LifetimeCase

HERE = os.path.dirname(os.path.abspath(__file__))

# What every scenario starts with: the callback class of one kind (Callback),
# counters of its calls, and helpers.
SETUP = """
import ctypes
import test_events
from test_images import Acq, streaming_camera
GEV = sim.GEV_ID
CLASS, METHOD = %(cls)r, %(method)r
calls = [0]
running = [0]
entered = threading.Event()
deleted = threading.Event()
inside = []  # optional work done by the callback, a function of the callback

def _init(self, sleep=0.0):
    self.sleep = sleep
    self.this = getattr(pk, "new_" + self.CLASS)(self)

def _callback(self, value):
    running[0] += 1
    calls[0] += 1
    entered.set()
    for work in inside:
        work(self)
    if self.sleep:
        time.sleep(self.sleep)
    running[0] -= 1

if CLASS:
    Callback = type("Callback", (classes[CLASS],), {"CLASS": CLASS, "__init__": _init, METHOD: _callback})

sim.lib.pelkarsim_traffic.argtypes = [ctypes.c_char_p, ctypes.c_uint32]
sim.lib.pelkarsim_traffic.restype = None

def start_library_traffic():
    # Plug-and-play events and trace lines from a library thread, until the
    # process ends.
    sim.lib.pelkarsim_traffic(GEV.encode(), 500)

def hold_lock(seconds):
    # Runs Python code only, keeping the interpreter lock (with a long
    # switch interval).
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pass

def need_traffic(count=3):
    if not wait_until(lambda: calls[0] >= count):
        print("the library delivered nothing")
        sys.exit(3)
"""

# Per kind: the class, its method, how a callback `cb` is enabled (with
# `cam` a streaming camera), how traffic starts flowing and keeps flowing,
# a bounded burst of more traffic that is delivered when it returns, and how
# the callback is disabled.
KINDS = {
    "image": dict(
        cls="PelkImageCallback", method="_ImageCallback",
        enable="pk.Cam_EnableImageCallback(cam, cb)",
        traffic="Acq.set_rate(400)",
        more="Acq.produce(5)\ntime.sleep(0.02)",
        disable="pk.Cam_DisableImageCallback(cam)",
        delete="pk.delete_PelkImageCallback"),
    "event": dict(
        cls="PelkEventCallback", method="EventCallback",
        # Stopping the stream (at the latest when the camera goes) raises
        # AcquisitionEnd.
        enable='pk.Cam_EnableEvent(cam, "FrameStart", 0)\npk.Cam_EnableEvent(cam, "AcquisitionEnd", 0)\n'
               'pk.Cam_EnableEventCallback(cam, cb)',
        traffic="Acq.set_rate(400)",
        more='for _ in range(5): test_events.raise_event("FrameStart")\ntest_events.flush()',
        disable="pk.Cam_DisableEventCallback(cam)",
        delete="pk.delete_PelkEventCallback"),
    "camera_pnp": dict(
        cls="PelkEventCallback", method="EventCallback",
        enable="pk.Cam_EnablePnPEventCallback(cam, cb)",
        traffic="start_library_traffic()",
        more="for _ in range(3): sim.plug(GEV, False); sim.plug(GEV, True)\ntest_events.flush()",
        disable="pk.Cam_DisablePnPEventCallback(cam)",
        delete="pk.delete_PelkEventCallback"),
    "list_pnp": dict(
        cls="PelkEventCallback", method="EventCallback",
        enable="pk.CamInfoList_EnablePnPEventCallback(pk.CamInfoList_Get(), cb)",
        traffic="start_library_traffic()",
        more="for _ in range(3): sim.plug(GEV, False); sim.plug(GEV, True)\ntest_events.flush()",
        disable="pk.CamInfoList_DisablePnPEventCallback(pk.CamInfoList_Get())",
        delete="pk.delete_PelkEventCallback"),
    "trace": dict(
        cls="PelkTraceCallback", method="LogCallback",
        # A full event queue makes the acquisition thread write warnings.
        enable='trace = new("PelkTrace")\npk.PelkTrace_EnableLogCallback(trace, cb)',
        traffic='pk.Cam_EnableEvent(cam, "FrameStart", 1)\nAcq.set_rate(400)\nstart_library_traffic()',
        more='for _ in range(5): pk.PelkTrace_Warning(new("PelkTrace"), "more")\ntest_events.flush()',
        disable="pk.PelkTrace_DisableLogCallback(trace)",
        delete="pk.delete_PelkTraceCallback"),
}


def script(kind, body, **values):
    """The script of a scenario for callback kind `kind`: SETUP, then `body`
    (dedented). A line of `body` that is only "{name}" becomes the fragment
    `name` (of the kind, or of `values`), indented like that line; other
    "{name}" are replaced inline."""
    fragments = dict(KINDS.get(kind, {}), **values)
    out = []
    for line in textwrap.dedent(body).split("\n"):
        m = re.match(r"^(\s*)\{(\w+)\}$", line)
        if m:
            out += [m.group(1) + part for part in str(fragments[m.group(2)]).split("\n")]
        else:
            out.append(re.sub(r"\{(\w+)\}", lambda n: str(fragments[n.group(1)]), line))
    setup = SETUP % dict(cls=fragments.get("cls", ""), method=fragments.get("method", ""))
    return setup + "\n".join(out)


class ShutdownTest(LifetimeCase):
    """The script ends with its callbacks still enabled."""

    BODY = """
    if {before}:
        cb = Callback()
    cam = streaming_camera("Mono8", 32, 24)
    if not {before}:
        cb = Callback()
    {enable}
    if {flowing}:
        {traffic}
        need_traffic()
    print("done")
    """

    def check_kind(self, kind):
        for before in (True, False):
            for flowing in (False, True):
                with self.subTest(created_before_camera=before, traffic=flowing):
                    self.run_scenario(script(kind, self.BODY, before=before, flowing=flowing),
                                      expect_stdout="done", repeat=4 if flowing else 1)

    def test_image_callback(self):
        self.check_kind("image")

    def test_event_callback(self):
        self.check_kind("event")

    def test_camera_pnp_callback(self):
        self.check_kind("camera_pnp")

    def test_list_pnp_callback(self):
        self.check_kind("list_pnp")

    def test_trace_callback(self):
        self.check_kind("trace")

    def test_every_kind_at_once(self):
        body = """
        def kind(cls, method):
            return type(cls, (classes[cls],), {"CLASS": cls, "__init__": _init, method: _callback})
        Image, Event, Trace = (kind("PelkImageCallback", "_ImageCallback"),
                               kind("PelkEventCallback", "EventCallback"),
                               kind("PelkTraceCallback", "LogCallback"))
        first = Event()
        cam = streaming_camera("Mono8", 32, 24)
        image, camera_pnp, list_pnp, log = Image(), Event(), Event(), Trace()
        # This one is disowned: only the library's reference keeps it.
        disowned = Event()
        pk.disown_PelkEventCallback(disowned)
        pk.Cam_EnableImageCallback(cam, image)
        pk.Cam_EnableEvent(cam, "FrameStart", 1)
        pk.Cam_EnableEventCallback(cam, first, "FrameStart")
        pk.Cam_EnableEventCallback(cam, disowned, "")
        pk.Cam_EnablePnPEventCallback(cam, camera_pnp)
        pk.CamInfoList_EnablePnPEventCallback(pk.CamInfoList_Get(), list_pnp)
        pk.PelkTrace_EnableLogCallback(new("PelkTrace"), log)
        del disowned
        Acq.set_rate(400)
        start_library_traffic()
        need_traffic(20)
        print("done")
        """
        self.run_scenario(script("mixed", body), expect_stdout="done", repeat=4)


class DropWhileEnabledTest(LifetimeCase):
    """The callback object goes while it is enabled and the library
    delivers; once it is destroyed the library never calls it again, and
    the script ends with the traffic still flowing."""

    BODY = """
    cam = streaming_camera("Mono8", 32, 24)
    cb = Callback({sleep})
    {enable}
    {traffic}
    need_traffic()
    {drop}
    gc.collect()
    # A call that the library began before the object went holds it until
    # the call returns; the object is destroyed after the last such call.
    # Calls counted from then on reached a destroyed object.
    if not wait_until(lambda: sim.alive(CLASS) == 0):
        print("the callback object was never destroyed")
        sys.exit(4)
    assert running[0] == 0, "a call was still running"
    count = calls[0]
    {more}
    {disable}  # after the deletion: nothing left to disable
    {more}
    print("calls after the deletion: %d" % (calls[0] - count))
    if calls[0] == count:
        print("done")
    """

    WAYS = [
        # The last reference goes. This thread keeps the interpreter lock
        # for a while first, so that the library's next call is waiting for
        # it when the object starts to go.
        ("dropped", "sys.setswitchinterval(100)\nhold_lock(0.05)\nbefore = calls[0]\ndel cb\n"
                    "assert calls[0] == before, 'called while being destroyed'\nsys.setswitchinterval(0.005)",
         0.0, 3),
        # During a call: the running call holds the object, which is then
        # destroyed on the library's thread when the call ends.
        ("dropped during a call", "entered.clear()\nentered.wait(30)\ndel cb\n"
                                  "wait_until(lambda: running[0] == 0)", 0.02, 3),
        # Deleted on this thread while a call runs on the library's: the
        # deletion waits for the call.
        ("deleted during a call", "entered.clear()\nentered.wait(30)\n{delete}(cb.this)", 0.05, 3),
        # Deleted from inside its own call: no wait.
        ("deleted inside its call", "inside.append(lambda self: ({delete}(self.this), deleted.set()))\n"
                                    "deleted.wait(30)\nwait_until(lambda: running[0] == 0)", 0.0, 2),
    ]

    def check_kind(self, kind):
        for how, drop, sleep, repeat in self.WAYS:
            with self.subTest(how=how):
                drop = drop.replace("{delete}", KINDS[kind]["delete"])
                self.run_scenario(script(kind, self.BODY, drop=drop, sleep=sleep), expect_stdout="done",
                                  repeat=repeat)

    def test_image_callback(self):
        self.check_kind("image")

    def test_event_callback(self):
        self.check_kind("event")

    def test_camera_pnp_callback(self):
        self.check_kind("camera_pnp")

    def test_list_pnp_callback(self):
        self.check_kind("list_pnp")

    def test_trace_callback(self):
        self.check_kind("trace")


# Two camera objects of one device (cam1 and cam2, a copy or a second
# connection) with callback objects A and B of each kind (image, event,
# camera plug-and-play). Steps: "A1" enables every A through cam1 (likewise
# "B2", "B1"), "off2" disables through cam2, "-X" drops object X on this
# thread, "lib-X" deletes it inside B's image callback (a library thread).
SHARED_DEVICE = """
GEV = sim.GEV_ID
NAME = "FrameStart"
jobs = []  # run on the acquisition thread by B's image callback

def make(cls, method):
    def __init__(self, name):
        self.this = getattr(pk, "new_" + cls)(self)
        self.name, self.calls = name, 0
    def call(self, value):
        self.calls += 1
        while self.name == "B" and cls == "PelkImageCallback" and jobs:
            jobs.pop(0)()
    return type("Callback", (classes[cls],), {"__init__": __init__, method: call})

KINDS = {
    "image": (make("PelkImageCallback", "_ImageCallback"),
              lambda cam, cb: pk.CamBase_EnableImageCallback(cam, cb), pk.CamBase_DisableImageCallback,
              lambda: Acq.produce(2)),
    "event": (make("PelkEventCallback", "EventCallback"),
              lambda cam, cb: pk.CamBase_EnableEventCallback(cam, cb, NAME),
              lambda cam: pk.CamBase_DisableEventCallback(cam, NAME),
              lambda: (test_events.raise_event(NAME), test_events.flush())),
    "camera_pnp": (make("PelkEventCallback", "EventCallback"), pk.CamBase_EnablePnPEventCallback,
                   pk.CamBase_DisablePnPEventCallback,
                   lambda: (sim.plug(GEV, False), sim.plug(GEV, True), test_events.flush())),
}
objects = {"cam1": streaming_camera("Mono8", 16, 8)}
if SECOND == "copy":
    objects["cam2"] = new("CamBase", objects["cam1"])
else:
    objects["cam2"] = new("CamBase")
    pk.CamBase_Connect(objects["cam2"], GEV)
pk.CamBase_EnableEvent(objects["cam1"], NAME, 0)
for who in "AB":
    objects[who] = {kind: parts[0](who) for kind, parts in KINDS.items()}
B = objects["B"]
DELETE = {"cam1": pk.delete_Cam, "cam2": pk.delete_CamBase}

def step(what):
    if what[0] in "AB":
        for kind, (_, enable, _, _) in sorted(KINDS.items()):
            enable(objects["cam" + what[1]], objects[what[0]][kind])
    elif what.startswith("off"):
        for kind, (_, _, disable, _) in sorted(KINDS.items()):
            disable(objects["cam" + what[3]])
    elif what.startswith("-"):
        del objects[what[1:]]
        gc.collect()
    else:
        done = threading.Event()
        victim = objects.pop(what[4:])
        def job():
            if isinstance(victim, dict):
                for cb in victim.values():
                    getattr(pk, "delete_" + type(cb).__mro__[1].__name__)(cb)
            else:
                DELETE[what[4:]](victim)
            done.set()
        jobs.append(job)
        Acq.produce(1)
        assert done.wait(30), "the library thread did not run the step"

for what in STEPS.split():
    step(what)
if EXPECT_B:
    for kind in ("image", "event", "camera_pnp"):  # unplugging ends the stream
        before = B[kind].calls
        KINDS[kind][3]()
        assert wait_until(lambda: B[kind].calls > before, 20), "B receives no %s callbacks" % kind
base = [e for e in sim.journal() if e in ("PelkImageCallback::ImageCallback", "PelkEventCallback::EventCallback")]
assert not base, base
print("done")
"""


class SharedDeviceTest(LifetimeCase):
    """Objects of one device, a copy or a second connection: a callback that
    another object replaced or disabled is not noted where it was, so the
    deletion of the first object or of the first callback leaves the
    callback that the device holds now alone; a camera object still
    disables what was last enabled through it when it goes."""

    # (steps, whether B still receives at the end)
    ORDERS = [
        ("A1 B2 -cam1", True),
        ("A1 B2 -A", True),
        ("A1 B2 -A -cam1", True),
        ("A1 B2 -cam1 -A", True),
        ("A1 off2 B2 -A -cam1", True),
        ("B2 A1 B1 -A -cam2", True),
        ("A1 B2 lib-cam1 lib-A", True),
        ("A1 B2 lib-A -cam1", True),
        ("A1 B2 -cam2 -A -cam1", False),
        ("A1 B2 lib-B -cam1 -A", False),
    ]

    def test_orders(self):
        for second in ("copy", "connection"):
            for steps, expect_b in self.ORDERS:
                with self.subTest(second=second, steps=steps):
                    body = "SECOND, STEPS, EXPECT_B = %r, %r, %r\n" % (second, steps, expect_b) + SHARED_DEVICE
                    self.run_scenario(script("shared", body), expect_stdout="done")


# Two camera objects of one device (cam1, and cam2 a copy or a second
# connection), connected before a GetInfo failure is armed, with callback
# objects A (enabled through cam1) and B (through cam2, replacing A) of each
# kind of a device's place. No wrapper may ask the library for the device,
# so the armed failure stays for the caller; each step makes exactly the
# disables of the table, and at the end B still receives, or not.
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
            or e in ("CamBase::GetInfo()", "CamInfo::GetId()")]

objects = {"cam1": streaming_camera("Mono8", 16, 8)}
if SECOND == "copy":
    objects["cam2"] = new("CamBase", objects["cam1"])
else:
    objects["cam2"] = new("CamBase")
    pk.CamBase_Connect(objects["cam2"], GEV)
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

DELETE = {"cam1": pk.delete_Cam, "cam2": pk.delete_CamBase}
for what, disables in zip(STEPS.split(), DISABLES):
    victim = objects.pop(what[1:])
    if what[1:] in DELETE:
        DELETE[what[1:]](victim)
    del victim
    gc.collect()
    calls = library_calls()
    expected = sorted(KINDS[kind][3] for kind in ORDER) if disables else []
    assert sorted(calls) == expected, (what, calls)

if EXPECT_B:
    for kind in ORDER:
        before = calls_of_b(kind)
        KINDS[kind][4]()
        assert wait_until(lambda: calls_of_b(kind) > before, 20), "B receives no %s callbacks" % kind
try:
    pk.CamBase_GetInfo(objects.get("cam1") or objects["cam2"])
except classes["NotConnectedException"] as e:
    assert pk.PelkException_GetDescription(e) == "armed by the caller"
else:
    raise AssertionError("the GetInfo failure armed by the caller was used up")
base = [e for e in sim.journal() if e in ("PelkImageCallback::ImageCallback", "PelkEventCallback::EventCallback")]
assert not base, base
print("done")
"""


class DeviceFaultTest(LifetimeCase):
    """A GetInfo failure armed after the cameras connected is used up by no
    wrapper, and no bookkeeping of the module depends on it: dropping the
    replaced callback disables nothing, deleting the camera or dropping the
    callback last enabled disables exactly the device's places, for every
    kind of a device's place."""

    # (steps, whether each step disables, whether B still receives at the end)
    ROWS = [
        ("-A", [False], True),  # the replaced callback
        ("-cam1", [False], True),  # the camera it was enabled through
        ("-cam2 -A", [True, False], False),  # the camera that enabled the callback held now
        ("-B -A", [True, False], False),  # the callback held now
    ]

    def test_armed_get_info_failure(self):
        for second in ("copy", "connection"):
            for steps, disables, expect_b in self.ROWS:
                with self.subTest(second=second, steps=steps):
                    body = "SECOND, STEPS, DISABLES, EXPECT_B = %r, %r, %r, %r\n" % (
                        second, steps, disables, expect_b) + DEVICE_FAULT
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


class SubInterpreterTest(LifetimeCase):
    """The module started in a sub-interpreter: a library thread does not
    keep a thread state (PyGILState_Ensure would give it one of the main
    interpreter); it takes one per call, and delivery works."""

    def test_log_lines_reach_a_callback_in_a_sub_interpreter(self):
        try:
            import _testcapi  # noqa: F401
        except ImportError:
            self.skipTest("this interpreter has no _testcapi.run_in_subinterp")
        inner = textwrap.dedent("""
            import sys, threading
            sys.path.insert(0, %r)
            from support import pk, sim, classes, new
            local = threading.local()
            got = []
            class Lines(classes["PelkTraceCallback"]):
                def __init__(self):
                    self.this = pk.new_PelkTraceCallback(self)
                def LogCallback(self, line):
                    local.calls = getattr(local, "calls", 0) + 1
                    got.append((line, local.calls))
            cb = Lines()
            trace = new("PelkTrace")
            pk.PelkTrace_EnableLogCallback(trace, cb)
            for i in range(3):
                sim.lib.pelkarsim_trace_from_thread(3, b"line %%d" %% i)
            pk.PelkTrace_DisableLogCallback(trace)
            assert got == [("Error: line %%d" %% i, 1) for i in range(3)], got
            """) % HERE
        # run_in_subinterp gives -1 when the code fails (its traceback is printed).
        outer = "import _testcapi\nassert _testcapi.run_in_subinterp(%r) == 0\nprint('done')\n" % inner
        self.run_scenario(outer, expect_stdout="done", prelude=False)

    def test_callbacks_of_an_ended_sub_interpreter_are_not_called(self):
        # Disowned callbacks (the library keeps them after their interpreter
        # ends): its log callback and a plug-and-play callback of the camera
        # list. Once the sub-interpreter has ended, the library's threads go
        # on delivering, and no call may reach code of that interpreter (the
        # callbacks write with a function they keep: the end of the
        # interpreter clears the globals of its modules).
        try:
            import _testcapi  # noqa: F401
        except ImportError:
            self.skipTest("this interpreter has no _testcapi.run_in_subinterp")
        inner = textwrap.dedent("""
            import os, sys
            sys.path.insert(0, %r)
            from support import pk, sim, classes, new
            import test_events
            class Lines(classes["PelkTraceCallback"]):
                def __init__(self):
                    self.this = pk.new_PelkTraceCallback(self)
                def LogCallback(self, line, write=os.write):
                    write(1, b"called: log\\n")
            class Plugs(classes["PelkEventCallback"]):
                def __init__(self):
                    self.this = pk.new_PelkEventCallback(self)
                def EventCallback(self, event, write=os.write):
                    write(1, b"called: list\\n")
            lines, plugs = Lines(), Plugs()
            pk.disown_PelkTraceCallback(lines)
            pk.disown_PelkEventCallback(plugs)
            pk.PelkTrace_EnableLogCallback(new("PelkTrace"), lines)
            pk.CamInfoList_EnablePnPEventCallback(pk.CamInfoList_Get(), plugs)
            sim.lib.pelkarsim_trace_from_thread(3, b"inside")
            sim.plug(sim.GEV_ID, False)
            sim.plug(sim.GEV_ID, True)
            test_events.flush()
            """) % HERE
        result = self.run_scenario('''
            import _testcapi
            import test_events
            assert _testcapi.run_in_subinterp(%r) == 0
            os.write(1, b"ended\\n")
            for i in range(20):
                sim.lib.pelkarsim_trace_from_thread(3, b"after")
                sim.plug(sim.GEV_ID, False)
                sim.plug(sim.GEV_ID, True)
            test_events.flush()
            print("done")
        ''' % inner, expect_stdout="done")
        before, _, after = result.stdout.partition("ended\n")
        self.assertIn("called: log", before)
        self.assertIn("called: list", before)
        self.assertNotIn("called", after)


if __name__ == "__main__":
    unittest.main()
