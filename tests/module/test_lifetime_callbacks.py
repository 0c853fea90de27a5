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


class ClearedExitFunctionsTest(LifetimeCase):
    """atexit._clear() takes the module's exit function away, which ends no
    interpreter: the callbacks enabled before and the ones made after are
    still called, and the script ends normally with the traffic flowing or
    a callback running."""

    BODY = """
    import atexit
    cam = streaming_camera("Mono8", 32, 24)
    cb = Callback()
    {enable}
    {traffic}
    need_traffic()
    atexit._clear()
    gc.collect()
    for _ in range(2):
        count = calls[0]
        if not wait_until(lambda: calls[0] >= count + 3):
            print("not called after atexit._clear()")
            sys.exit(3)
        # A callback object made after the clear replaces the first one.
        cb = Callback()
        {enable}
    print("done")
    """

    def test_every_kind(self):
        for kind in KINDS:
            with self.subTest(kind=kind):
                self.run_scenario(script(kind, self.BODY), expect_stdout="done", repeat=2)

    def test_exit_while_a_callback_runs(self):
        # No exit function waits for the callback, which goes on calling the
        # module while the interpreter finalizes.
        self.run_scenario(script("image", """
            import atexit
            started = threading.Event()
            def long_call(self, image):
                if started.is_set():
                    return
                started.set()
                while True:
                    pk.CamBase_IsConnected(cam)
            cam = streaming_camera("Mono8", 32, 24)
            cb = callback_class("PelkImageCallback", "_ImageCallback", long_call)()
            pk.Cam_EnableImageCallback(cam, cb)
            atexit._clear()
            Acq.produce(1)
            assert started.wait(30)
            print("done")
        """), expect_stdout="done", repeat=3)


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


class SubInterpreterTest(LifetimeCase):
    """The module started in a sub-interpreter: a library thread does not
    keep a thread state (PyGILState_Ensure would give it one of the main
    interpreter); it takes one per call, and delivery works."""

    # What the sub-interpreter does once its callbacks are enabled: nothing,
    # take the exit functions away, or delete the attribute of `sys` that
    # keeps the module's mark of the interpreter (neither ends it); the
    # tests' peer module (not built in the thread sanitizer tree), made from
    # the same frame files, keeps a mark of its own.
    AFTER_ENABLE = [("nothing", ""), ("atexit._clear()", "import atexit; atexit._clear()"),
                    ("the mark deleted", "del sys._pelkar_interpreter_mark"),
                    ("both, and the peer module imported",
                     "try:\n    import _pelkar_peer\nexcept ImportError:\n    pass\n"
                     "import atexit; atexit._clear(); del sys._pelkar_interpreter_mark")]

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
            %%s
            for i in range(3):
                sim.lib.pelkarsim_trace_from_thread(3, b"line %%%%d" %%%% i)
            pk.PelkTrace_DisableLogCallback(trace)
            assert got == [("Error: line %%%%d" %%%% i, 1) for i in range(3)], got
            """) % HERE
        for after, statement in self.AFTER_ENABLE:
            with self.subTest(after_enable=after):
                # run_in_subinterp gives -1 when the code fails (its traceback is printed).
                outer = "import _testcapi\nassert _testcapi.run_in_subinterp(%r) == 0\nprint('done')\n" % (
                    inner % statement)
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
            %%s
            sim.lib.pelkarsim_trace_from_thread(3, b"inside")
            sim.plug(sim.GEV_ID, False)
            sim.plug(sim.GEV_ID, True)
            test_events.flush()
            """) % HERE
        for after_enable, statement in self.AFTER_ENABLE:
            with self.subTest(after_enable=after_enable):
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
                ''' % (inner % statement), expect_stdout="done")
                before, _, after = result.stdout.partition("ended\n")
                self.assertIn("called: log", before)
                self.assertIn("called: list", before)
                self.assertNotIn("called", after)

    # A sub-interpreter connects a camera object of its own to the camera
    # that the main interpreter streams from (and never destroys it: its end
    # disables nothing), enables a callback of the kind through it, and ends
    # while the library still delivers. The callback objects are of that
    # interpreter, also those that its callbacks made on the library's thread.
    # Once it has ended none of them is called, and after the main
    # interpreter's disable of the place none is left alive.
    ENDED_INNER = """
        import os, sys
        sys.path.insert(0, %(here)r)
        from support import pk, classes, new, sim, wait_until
        KIND, HOW = %(kind)r, %(how)r
        NAME = "FrameStart"
        cam = new("CamBase")
        pk.CamBase_Connect(cam, sim.GEV_ID)
        cam.disown()
        if KIND == "image":
            cls, method = "PelkImageCallback", "_ImageCallback"
            enable = lambda cb: pk.CamBase_EnableImageCallback(cam, cb)
            disable = lambda: pk.CamBase_DisableImageCallback(cam)
        else:
            cls, method = "PelkEventCallback", "EventCallback"
            enable = lambda cb: pk.CamBase_EnableEventCallback(cam, cb, NAME)
            disable = lambda: pk.CamBase_DisableEventCallback(cam, NAME)
        calls = [0]
        held = [None]

        def init(self):
            self.this = getattr(pk, "new_" + cls)(self)

        def call(self, value, write=os.write):
            write(1, b"called\\n")
            calls[0] += 1
            if HOW.startswith("replacing") and held[0] is self:
                # Each call enables a fresh object for the next one and
                # drops itself.
                held[0] = Callback()
                enable(held[0])

        Callback = type("Callback", (classes[cls],), {"__init__": init, method: call})
        held[0] = Callback()
        enable(held[0])
        if HOW == "disowned":
            # The library keeps it; its Python object lives as long.
            getattr(pk, "disown_" + cls)(held[0])
            held[0] = None
        assert wait_until(lambda: calls[0] >= 20, 60), calls[0]
        if HOW == "replacing, disabled there":
            disable()
        """

    ENDED_OUTER = """
        import _testcapi
        import test_events
        from test_images import Acq, streaming_camera
        CLASS = %(cls)r
        cam = streaming_camera("Mono8", 16, 8)
        pk.CamBase_EnableEvent(cam, "FrameStart", 0)
        Acq.set_rate(500)
        assert _testcapi.run_in_subinterp(%(inner)r) == 0

        def frames(count):
            # `count` more frames: the calls of the frames before have
            # returned (one thread delivers them in order), and so have the
            # calls of the events that they raised.
            start = Acq.stats()["produced"]
            assert wait_until(lambda: Acq.stats()["produced"] >= start + count, 60), "no frames"
            test_events.flush()

        frames(2)  # a call that ran at the end has returned
        os.write(1, b"settled\\n")
        frames(20)
        os.write(1, b"disabling\\n")
        if CLASS == "PelkImageCallback":
            pk.CamBase_DisableImageCallback(cam)
        else:
            pk.CamBase_DisableEventCallback(cam, "FrameStart")
        alive = lambda: sim.alive(CLASS)
        assert wait_until(lambda: alive() == 0, 60), "%%d callback objects left" %% alive()
        print("done")
        """

    # (kind, how the sub-interpreter leaves its callback)
    ENDED_ROWS = [
        ("image", "replacing"),
        ("image", "left enabled"),
        ("image", "disowned"),
        ("image", "replacing, disabled there"),
        ("event", "replacing"),
        ("event", "left enabled"),
    ]

    def test_callback_objects_of_an_ended_sub_interpreter_are_freed_after_a_disable(self):
        try:
            import _testcapi  # noqa: F401
        except ImportError:
            self.skipTest("this interpreter has no _testcapi.run_in_subinterp")
        for kind, how in self.ENDED_ROWS:
            with self.subTest(kind=kind, how=how):
                inner = textwrap.dedent(self.ENDED_INNER % dict(here=HERE, kind=kind, how=how))
                cls = "PelkImageCallback" if kind == "image" else "PelkEventCallback"
                result = self.run_scenario(self.ENDED_OUTER % dict(cls=cls, inner=inner), expect_stdout="done",
                                           timeout=240)
                after_end = result.stdout.partition("settled\n")[2]
                self.assertIn("disabling\n", after_end)
                self.assertNotIn("called", after_end)


if __name__ == "__main__":
    unittest.main()
