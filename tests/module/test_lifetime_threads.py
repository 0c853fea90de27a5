"""Threads, callbacks and the end of the interpreter in ordinary programs.

Each scenario runs in an interpreter of its own (lifetime.py) with a time
limit, repeated where the fault it looks for depends on timing:

- a program that ends while daemon threads are inside module calls, or while
  a library thread still runs a callback after the exit stopped waiting for
  it, exits normally;
- a director whose Python object died first is never called;
- a director being destroyed is never reached by the library (nor is the
  library class's own callback reached instead);
- a director made where another one was just destroyed receives its calls;
- a sub-interpreter that used the module first, and an embedding program
  that finalizes and initializes Python again, do not stop the callbacks of
  the interpreter that goes on;
- callbacks that disable or delete each other do not deadlock;
- threads that change one device's callbacks through several objects of it
  get the last enable, and deletions (inside callbacks too) neither lose a
  callback nor reach a deleted camera;
- deleting an owner from a thread that holds a pin of its own does not hang;
- a `this` chain that leads back to itself is refused.
"""
import os
import sys
import textwrap
import unittest

from lifetime import LifetimeCase

HERE = os.path.dirname(os.path.abspath(__file__))

# Helpers of every scenario.
COMMON = """
import copy
from test_images import Acq, streaming_camera, CAM
OTHER = sim.U3V_ID
"""


def script(body):
    return COMMON + textwrap.dedent(body)


class ExitWithThreadsInsideTest(LifetimeCase):
    """The script ends while other threads are inside the module."""

    def test_daemon_threads_inside_module_calls(self):
        # Each thread keeps giving the interpreter lock up and taking it
        # back; the finalizing interpreter must not end them in a way that
        # unwinds the module's frames.
        for call in ("pk.CamBase_GetImage(cam, 5)", "pk.CamBase_IsConnected(cam)",
                     "pk.IntegerFeature_Get(width)"):
            with self.subTest(call=call):
                self.run_scenario(script('''
                    cam = streaming_camera("Mono8", 32, 24)
                    width = pk.FeatureAccess_Width_get(pk.Cam__f(cam))
                    Acq.set_rate(400)
                    def poll():
                        while True:
                            try:
                                %s
                            except Exception:
                                pass
                    for _ in range(3):
                        threading.Thread(target=poll, daemon=True).start()
                    time.sleep(0.1)
                    print("done")
                ''' % call), expect_stdout="done", repeat=4)

    def test_callback_still_running_when_the_exit_stops_waiting(self):
        # The exit waits 10 s for callbacks that run; this one runs longer,
        # giving the lock up and taking it back (calling the module) while
        # the interpreter finalizes.
        self.run_scenario(script('''
            started = threading.Event()
            def long_call(self, image):
                if started.is_set():
                    return
                started.set()
                end = time.monotonic() + 12
                while time.monotonic() < end:
                    pk.CamBase_IsConnected(cam)
            Callback = callback_class("PelkImageCallback", "_ImageCallback", long_call)
            cam = streaming_camera("Mono8", 32, 24)
            cb = Callback()
            pk.Cam_EnableImageCallback(cam, cb)
            Acq.produce(1)
            assert started.wait(30)
            print("done")
        '''), expect_stdout="done", timeout=90)


class DeadPythonObjectTest(LifetimeCase):
    """The director's native object outlives its Python object: the library
    keeps calling the director, which must drop the calls."""

    # (kind, how the director outlives its object, how the library calls)
    CASES = {
        "copied proxy": ('''
            Callback = callback_class("PelkImageCallback", "_ImageCallback", counting)
            cb = Callback()
            pk.Cam_EnableImageCallback(cam, cb)
            Acq.set_rate(400)
            assert wait_until(lambda: cb.calls >= 3)
            keep = copy.copy(cb)  # shares the pointer object that owns the director
            del cb
            gc.collect()
        ''', "PelkImageCallback"),
        "pointer object kept": ('''
            Callback = callback_class("PelkTraceCallback", "LogCallback", counting)
            cb = Callback()
            trace = new("PelkTrace")
            pk.PelkTrace_EnableLogCallback(trace, cb)
            pk.Cam_EnableEvent(cam, "FrameStart", 1)  # a full queue writes warnings
            Acq.set_rate(400)
            assert wait_until(lambda: cb.calls >= 3)
            keep = cb.this
            del cb
            gc.collect()
        ''', "PelkTraceCallback"),
        "temporary object": ('''
            class Handler(object):
                def _ImageCallback(self, image):
                    calls.append(image)
            calls = []
            keep = pk.new_PelkImageCallback(Handler())
            pk.Cam_EnableImageCallback(cam, keep)
            Acq.set_rate(400)
        ''', "PelkImageCallback"),
    }

    def test_calls_are_dropped_and_deletion_works(self):
        for name, (setup, cls) in sorted(self.CASES.items()):
            with self.subTest(case=name):
                self.run_scenario(script('''
                    cam = streaming_camera("Mono8", 32, 24)
                    before = sim.alive("%(cls)s")
                    %(setup)s
                    # Frames (or log lines) keep coming; the allocator reuses
                    # the freed object's memory meanwhile.
                    junk = [object() for _ in range(20000)]
                    start = Acq.stats()["produced"]
                    assert wait_until(lambda: Acq.stats()["produced"] >= start + 20)
                    getattr(pk, "disown_%(cls)s")(keep)  # nothing to hold any more: does nothing
                    getattr(pk, "delete_%(cls)s")(keep)
                    assert sim.alive("%(cls)s") == before, sim.alive("%(cls)s")
                    if "calls" in globals():
                        assert not calls, len(calls)
                    print("done")
                ''' % dict(setup=textwrap.indent(textwrap.dedent(setup), " " * 20).strip(), cls=cls)),
                    expect_stdout="done", repeat=3)


class DestroyedWhileDeliveringTest(LifetimeCase):
    """A director enabled on two fast cameras is destroyed again and again:
    the library never reaches it (nor the library class's own callback)
    once its destruction has begun."""

    KINDS = {
        "image": ("PelkImageCallback", "_ImageCallback",
                  "pk.Cam_EnableImageCallback(cam, cb)\npk.Cam_EnableImageCallback(other, cb)",
                  "PelkImageCallback::ImageCallback"),
        "event": ("PelkEventCallback", "EventCallback",
                  "pk.Cam_EnableEventCallback(cam, cb, 'FrameStart')\n"
                  "pk.Cam_EnableEventCallback(other, cb, 'FrameStart')",
                  "PelkEventCallback::EventCallback"),
    }

    def test_no_call_reaches_a_director_being_destroyed(self):
        for kind, (cls, method, enable, base_call) in sorted(self.KINDS.items()):
            with self.subTest(kind=kind):
                self.run_scenario(script('''
                    Callback = callback_class(%(cls)r, %(method)r, counting)
                    Acq.configure("Mono8", 16, 8, camera=CAM)
                    Acq.configure("Mono8", 16, 8, camera=OTHER)
                    cam, other = new("Cam"), new("Cam")
                    for c, name in ((cam, CAM), (other, OTHER)):
                        pk.Cam_Connect(c, name)
                        pk.Cam_EnableEvent(c, "FrameStart", 0)
                        pk.Cam_StartStreaming(c)
                        Acq.set_rate(2000, camera=name)
                    base = 0
                    for i in range(200):
                        cb = Callback()
                        %(enable)s
                        time.sleep(0.001)
                        if i %% 2:
                            del cb
                        else:
                            getattr(pk, "delete_" + %(cls)r)(cb)
                        if i %% 20 == 19:
                            base += sum(1 for e in sim.journal() if e == %(base_call)r)
                            sim.clear_journal()
                    print("base-class calls", base)
                ''' % dict(cls=cls, method=method, enable=textwrap.indent(enable, " " * 24).strip(),
                           base_call=base_call)), expect_stdout="base-class calls 0")


class ReusedAddressTest(LifetimeCase):
    """Threads make and destroy directors while two cameras deliver to
    others; a new director may take the address of one whose destruction
    has not ended yet and must still receive its calls. The allocator hands
    freed memory to any thread at once (no per-thread caches, one arena)."""

    def test_new_director_at_a_reused_address_is_called(self):
        self.run_scenario(script('''
            Callback = callback_class("PelkImageCallback", "_ImageCallback", counting)
            cams, busy = [], []
            for name in (CAM, OTHER):
                Acq.configure("Mono8", 8, 4, camera=name)
                c = new("Cam")
                pk.Cam_Connect(c, name)
                pk.Cam_StartStreaming(c)
                b = Callback()
                pk.Cam_EnableImageCallback(c, b)
                Acq.set_rate(5000, camera=name)
                cams.append(c)
                busy.append(b)
            image = new("Image")
            lost = []
            def work():
                for i in range(2000):
                    cb = Callback()
                    # Through the pointer object, not the bound object: the
                    # call goes through the director to cb._ImageCallback.
                    pk.PelkImageCallback__ImageCallback(cb.this, image)
                    if cb.calls != 1:
                        lost.append(i)
                    pk.delete_PelkImageCallback(cb)
            threads = [threading.Thread(target=work) for _ in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for c in cams:
                pk.Cam_DisableImageCallback(c)
            print("lost", len(lost))
        '''), expect_stdout="lost 0", repeat=3,
            env={"GLIBC_TUNABLES": "glibc.malloc.tcache_count=0:glibc.malloc.arena_max=1"})


class InterpreterMarkTest(LifetimeCase):
    """The end of one interpreter does not stop the callbacks of another."""

    RECEIVE = '''
        Callback = callback_class("PelkImageCallback", "_ImageCallback", counting)
        cam = streaming_camera("Mono8", 16, 8)
        cb = Callback()
        pk.Cam_EnableImageCallback(cam, cb)
        Acq.set_rate(400)
        assert wait_until(lambda: cb.calls >= 3, 20), "no image callback"
        pk.Cam_DisableImageCallback(cam)
    '''

    def test_module_first_used_in_a_sub_interpreter_that_ended(self):
        try:
            import _testcapi  # noqa: F401
        except ImportError:
            self.skipTest("this interpreter has no _testcapi.run_in_subinterp")
        inner = "import sys\nsys.path.insert(0, %r)\nimport support\n" % HERE
        body = ("import sys, os, gc, time, threading\nsys.path.insert(0, %r)\n" % HERE
                + "import _testcapi\nassert _testcapi.run_in_subinterp(%r) == 0\n" % inner
                + "from support import *\n" + script(self.RECEIVE) + "\nprint('done')\n")
        self.run_scenario(body, expect_stdout="done", prelude=False)

    # Without support.py: ctypes does not survive a second life of the
    # interpreter on every version. The library's own thread delivers the
    # log lines.
    EMBEDDED = """
import os, sys, time
sys.path.insert(0, os.environ["PELKAR_MODULE_DIR"])
import _pelkar as pk

class Trace(object):
    def __init__(self):
        self.this = pk.new_PelkTrace()

class Lines(object):
    def __init__(self):
        self.this = pk.new_PelkTraceCallback(self)
        self.lines = []

    def LogCallback(self, line):
        self.lines.append(line)

pk.PelkTrace_swigregister(Trace)
pk.PelkTraceCallback_swigregister(Lines)
trace, cb = Trace(), Lines()
pk.PelkTrace_EnableLogCallback(trace, cb)
for i in range(5):
    pk.PelkTrace_Warning(trace, "line %d" % i)
deadline = time.monotonic() + 20
while len(cb.lines) < 5 and time.monotonic() < deadline:
    time.sleep(0.01)
assert cb.lines == ["Warning: line %d" % i for i in range(5)], cb.lines
pk.PelkTrace_DisableLogCallback(trace)
print("round done")
"""

    def test_python_finalized_and_initialized_again(self):
        program = os.environ.get("PELKAR_EMBED_PROGRAM")
        if not program or not os.path.exists(program):
            self.skipTest("no embedding program for this interpreter (PELKAR_EMBED_PROGRAM)")
        import subprocess
        env = dict(os.environ, PYTHONHOME=sys.prefix)
        for _ in range(2):
            proc = subprocess.run([program, self.EMBEDDED, "3"], cwd=HERE, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=120)
            out = proc.stdout.decode("utf-8", "replace")
            self.assertEqual(proc.returncode, 0, out + proc.stderr.decode("utf-8", "replace")[-3000:])
            self.assertEqual(out.split(), ["round", "done"] * 3 + ["done"])


class CallbacksStopEachOtherTest(LifetimeCase):
    """An image callback and an event callback, running at the same time on
    two library threads, disable or delete each other."""

    BODY = '''
        meet = threading.Barrier(2)
        holder = {}
        done = []
        def meeting(name, does):
            # Once: both callbacks meet, then each does its part.
            def on_call(self, value):
                self.calls += 1
                if name in done:
                    return
                try:
                    meet.wait(10)
                except threading.BrokenBarrierError:
                    return
                does()
                done.append(name)
            return on_call
        on_image = meeting("image", lambda: %(image_does)s)
        on_event = meeting("event", lambda: %(event_does)s)
        Image = callback_class("PelkImageCallback", "_ImageCallback", on_image)
        Event = callback_class("PelkEventCallback", "EventCallback", on_event)
        images, events = sim.alive("PelkImageCallback"), sim.alive("PelkEventCallback")
        cam = streaming_camera("Mono8", 16, 8)
        holder["image"], holder["event"] = Image(), Event()
        pk.Cam_EnableEvent(cam, "FrameStart", 0)
        pk.Cam_EnableEventCallback(cam, holder["event"], "FrameStart")
        pk.Cam_EnableImageCallback(cam, holder["image"])
        Acq.set_rate(200)
        assert wait_until(lambda: len(done) == 2, 30), done
        %(after)s
        print("done")
    '''

    CASES = {
        "disable": dict(image_does="pk.Cam_DisableEventCallback(cam, 'FrameStart')",
                        event_does="pk.Cam_DisableImageCallback(cam)",
                        after="del holder['image'], holder['event']"),
        "delete": dict(image_does="pk.delete_PelkEventCallback(holder['event'])",
                       event_does="pk.delete_PelkImageCallback(holder['image'])",
                       after="assert wait_until(lambda: sim.alive('PelkImageCallback') == images and "
                             "sim.alive('PelkEventCallback') == events, 20)"),
    }

    def test_no_deadlock(self):
        for name, parts in sorted(self.CASES.items()):
            with self.subTest(case=name):
                self.run_scenario(script(self.BODY % parts), expect_stdout="done", repeat=3, timeout=60)


class SharedPlacesTest(LifetimeCase):
    """Threads change the places of one device through several objects of
    it (the camera, a copy, a second connection) and delete callback
    objects and cameras, inside callbacks too: the last enable wins, no
    callback is lost to the deletion of another, and the library never
    reaches a callback object (nor the library class's own callback) whose
    destruction has begun, nor a deleted camera."""

    VIEWS = """
    cam = streaming_camera("Mono8", 16, 8)
    second = new("CamBase")
    pk.CamBase_Connect(second, CAM)
    views = [cam, new("CamBase", cam), second]
    Image = callback_class("PelkImageCallback", "_ImageCallback", counting)
    """

    def test_racing_enables_then_the_losers_go(self):
        self.run_scenario(script(textwrap.dedent(self.VIEWS) + textwrap.dedent('''
            for round in range(100):
                cbs = [Image() for _ in views]
                meet = threading.Barrier(len(views))
                def enable(view, cb):
                    meet.wait(10)
                    pk.CamBase_EnableImageCallback(view, cb)
                threads = [threading.Thread(target=enable, args=pair) for pair in zip(views, cbs)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                Acq.produce(1)
                assert wait_until(lambda: any(cb.calls for cb in cbs), 20)
                winner = [cb for cb in cbs if cb.calls]
                assert len(winner) == 1, [cb.calls for cb in cbs]
                winner = winner[0]
                cbs = None  # the losers go
                before = winner.calls
                Acq.produce(1)
                assert wait_until(lambda: winner.calls > before, 20), "round %d: the last enable lost" % round
                del winner
            print("done")
        ''')), expect_stdout="done", repeat=2)

    def test_six_threads_and_deletions_inside_callbacks(self):
        self.run_scenario(script(textwrap.dedent(self.VIEWS) + textwrap.dedent('''
            import random
            pk.Cam_EnableEvent(cam, "FrameStart", 0)
            def once_deleting(self, value):
                self.calls += 1
                if self.calls == 2:
                    getattr(pk, "delete_" + type(self).__mro__[1].__name__)(self.this)
            KINDS = [("PelkImageCallback", "_ImageCallback", pk.CamBase_EnableImageCallback,
                      pk.CamBase_DisableImageCallback),
                     ("PelkEventCallback", "EventCallback",
                      lambda view, cb: pk.CamBase_EnableEventCallback(view, cb, "FrameStart"),
                      lambda view: pk.CamBase_DisableEventCallback(view, "FrameStart"))]
            classes_of = {(cls, deleting): callback_class(cls, method, once_deleting if deleting else counting)
                          for cls, method, _, _ in KINDS for deleting in (False, True)}
            Acq.set_rate(1000)
            end = time.monotonic() + 1.5
            def work(seed):
                rnd = random.Random(seed)
                kept = []
                while time.monotonic() < end:
                    cls, _, enable, disable = rnd.choice(KINDS)
                    view, what = rnd.choice(views), rnd.random()
                    if what < 0.5:
                        cb = classes_of[cls, rnd.random() < 0.3]()
                        enable(view, cb)
                        kept.append(cb)
                    elif what < 0.75:
                        disable(view)
                    elif kept:
                        del kept[rnd.randrange(len(kept))]
                    if len(kept) > 4:
                        del kept[0]
            threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            base = [e for e in sim.journal() if e in ("PelkImageCallback::ImageCallback",
                                                      "PelkEventCallback::EventCallback")]
            assert not base, base[:3]
            last = Image()
            pk.CamBase_EnableImageCallback(views[2], last)
            del views[:2]
            gc.collect()
            before = last.calls
            assert wait_until(lambda: last.calls > before + 2, 20), "the last enable lost"
            print("done")
        ''')), expect_stdout="done", repeat=2)

    def test_camera_deleted_on_its_thread_while_a_callback_goes(self):
        # The callback object is enabled on the camera and on six others;
        # the camera deletes itself in its own image callback while this
        # thread drops the callback object.
        self.run_scenario(script('''
            NAMES = ["FrameStart", "FrameEnd", "ExposureStart", "ExposureEnd", "AcquisitionStart", "Test"]
            Event = callback_class("PelkEventCallback", "EventCallback", counting)
            others = [new("Cam") for _ in NAMES]
            for c in others:
                pk.Cam_Connect(c, CAM)
            Acq.configure("Mono8", 16, 8, camera=OTHER)
            go, gone = threading.Event(), threading.Event()
            def on_image(self, image):
                self.calls += 1
                if go.is_set() and not gone.is_set():
                    pk.delete_Cam(holder.pop())
                    gone.set()
            Image = callback_class("PelkImageCallback", "_ImageCallback", on_image)
            for round in range(20):
                go.clear()
                gone.clear()
                holder = [new("Cam")]
                pk.Cam_Connect(holder[0], OTHER)
                pk.Cam_StartStreaming(holder[0])
                x, image = Event(), Image()
                pk.Cam_EnableEventCallback(holder[0], x, "FrameStart")
                for c, name in zip(others, NAMES):
                    pk.Cam_EnableEventCallback(c, x, name)
                pk.Cam_EnableImageCallback(holder[0], image)
                Acq.set_rate(2000, camera=OTHER)
                assert wait_until(lambda: image.calls > 0, 20)
                go.set()
                del x
                assert gone.wait(30)
                Acq.set_rate(0, camera=OTHER)
                del image
            print("done")
        '''), expect_stdout="done", repeat=3)


class OwnPinTest(LifetimeCase):
    """The camera is destroyed from Python code that a pinned call runs
    (here: making its result), while another thread's call is pinned in the
    same feature set; the destruction waits for that call only."""

    def test_delete_with_an_own_pin_ends_when_the_other_call_ends(self):
        self.run_scenario(script('''
            victim = []
            def __new__(cls, *args):
                if victim:
                    threading.Timer(0.3, sim.release).start()
                    pk.delete_Cam(victim.pop())
                return object.__new__(cls)
            define("CTriggerMode", namespace={"__new__": __new__})
            cam = connected_cam()
            fa = pk.Cam__f(cam)
            member = pk.FeatureAccess_TriggerMode_get(fa)
            width = pk.FeatureAccess_Width_get(fa)
            sim.hold("IntegerFeature::Get")
            other = threading.Thread(target=lambda: pk.IntegerFeature_Get(width))
            other.start()
            assert sim.wait_held()
            victim.append(cam)
            del cam
            result = pk.CTriggerMode_Set(member, 1)
            other.join()
            assert sim.alive("Cam") == 0
            print("done")
        '''), expect_stdout="done", timeout=60)


class ThisChainTest(LifetimeCase):
    def test_chain_back_to_itself_is_an_argument_error(self):
        self.run_scenario(script('''
            Cam = classes["Cam"]
            message = "in method 'CamBase_IsConnected', argument 1 of type 'Pelkar::CamBase const *'"
            c = Cam.__new__(Cam)
            c.this = c
            a, b = Cam.__new__(Cam), Cam.__new__(Cam)
            a.this, b.this = b, a
            for obj in (c, a):
                try:
                    pk.CamBase_IsConnected(obj)
                except TypeError as e:
                    assert str(e) == message, str(e)
                else:
                    raise AssertionError("accepted")
            # A chain of a few links still leads to the object.
            real = connected_cam()
            first = Cam.__new__(Cam)
            link = first
            for _ in range(5):
                nxt = Cam.__new__(Cam)
                link.this = nxt
                link = nxt
            link.this = real.this
            assert pk.CamBase_IsConnected(first) is True
            print("done")
        '''), expect_stdout="done", timeout=30)


if __name__ == "__main__":
    unittest.main()
