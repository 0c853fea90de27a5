"""Callback classes and their directors: image, event and trace callbacks."""
import gc
import os
import subprocess
import sys
import threading
import time
import unittest
import weakref

from support import MODULE_DIR, TestCase, classes, define, new, pk, sim, wait_until
import test_events
from test_images import CAM, LONG, Acq, streaming_camera

HERE = os.path.dirname(os.path.abspath(__file__))

METHOD_ERROR = "SWIG director method error. Error detected when calling 'PelkImageCallback._ImageCallback'"


def director_class(name, method, body=None):
    """A Python class bound to `name` whose objects are directors."""

    def __init__(self, *args):
        self.calls = []
        self.threads = []
        self.this = getattr(pk, "new_" + name)(self)

    def callback(self, value):
        self.threads.append(threading.current_thread())
        self.calls.append(value)
        if body is not None:
            body(self, value)

    ns = {"__init__": __init__}
    if method is not None:
        ns[method] = callback
    return type("Py" + name, (classes[name],), ns)


class ConstructionTests(TestCase):
    CASES = [("PelkImageCallback", "_ImageCallback"), ("PelkEventCallback", "EventCallback"),
             ("PelkTraceCallback", "LogCallback")]

    def test_plain_objects_and_directors(self):
        for name, method in self.CASES:
            with self.subTest(name=name):
                plain = getattr(pk, "new_" + name)(None)
                self.assertEqual(type(plain).__name__, "SwigPyObject")
                self.assertTrue(plain.own())
                director = director_class(name, method)()
                self.assertTrue(director.this.own())
                before = sim.alive(name)
                del director
                gc.collect()
                self.assertEqual(sim.alive(name), before - 1)
                self.assertIsNone(getattr(pk, "delete_" + name)(None))

    def test_disown(self):
        for name, method in self.CASES:
            with self.subTest(name=name):
                disown = getattr(pk, "disown_" + name)
                obj = director_class(name, method)()
                count = sys.getrefcount(obj)
                self.assertIsNone(disown(obj))
                self.assertEqual(sys.getrefcount(obj), count + 1)
                disown(obj)  # only once
                self.assertEqual(sys.getrefcount(obj), count + 1)
                # Deleting the native object drops the counted reference.
                this = obj.this
                getattr(pk, "delete_" + name)(this)
                self.assertEqual(sys.getrefcount(obj), count)
                # Plain objects and None are left as they are.
                plain = getattr(pk, "new_" + name)(None)
                self.assertIsNone(disown(plain))
                self.assertIsNone(disown(None))
                with self.assertRaises(TypeError):
                    disown(5)


class UpCallTests(TestCase):
    def image(self):
        return new("Image")

    def test_image_up_call(self):
        cb = director_class("PelkImageCallback", "_ImageCallback")()
        img = self.image()
        sim.clear_journal()
        # With the bound object itself: the library's own implementation.
        self.assertIsNone(pk.PelkImageCallback__ImageCallback(cb, img))
        self.assertEqual(cb.calls, [])
        self.assertIn("PelkImageCallback::ImageCallback", sim.journal())
        # With another object for the same native object: forwarded, with an owned copy.
        pk.PelkImageCallback__ImageCallback(cb.this, img)
        self.assertEqual(len(cb.calls), 1)
        got = cb.calls[0]
        self.assertIsInstance(got, classes["Image"])
        self.assertTrue(got.this.own())
        self.assertIsNot(got, img)
        self.assertEqual(sim.journal(), [])
        # A plain callback object runs the library's implementation.
        plain = pk.new_PelkImageCallback(None)
        pk.PelkImageCallback__ImageCallback(plain, img)
        self.assertIn("PelkImageCallback::ImageCallback", sim.journal())

    def test_event_and_trace_up_calls(self):
        ev = director_class("PelkEventCallback", "EventCallback")()
        event = new("PelkEvent")
        pk.PelkEventCallback_EventCallback(ev.this, event)
        self.assertEqual(len(ev.calls), 1)
        self.assertIsInstance(ev.calls[0], classes["PelkEvent"])
        self.assertTrue(ev.calls[0].this.own())
        tr = director_class("PelkTraceCallback", "LogCallback")()
        for message, expected in [("hello", "hello"), (b"bytes \xc3\xa9", "bytes \u00e9"), ("a\x00b", "a")]:
            pk.PelkTraceCallback_LogCallback(tr.this, message)
            self.assertEqual(tr.calls[-1], expected)
        sim.clear_journal()
        pk.PelkTraceCallback_LogCallback(tr, "to the library")
        self.assertIn("PelkTraceCallback::LogCallback(to the library)", sim.journal())
        self.assertEqual(len(tr.calls), 3)

    def test_up_call_argument_errors(self):
        cb = director_class("PelkImageCallback", "_ImageCallback")()
        ev = director_class("PelkEventCallback", "EventCallback")()
        tr = director_class("PelkTraceCallback", "LogCallback")()
        cases = [
            (ValueError, "invalid null reference in method 'PelkImageCallback__ImageCallback', argument 2 of type "
                         "'Pelkar::Image const &'", pk.PelkImageCallback__ImageCallback, (cb, None)),
            (TypeError, "in method 'PelkImageCallback__ImageCallback', argument 2 of type 'Pelkar::Image const &'",
             pk.PelkImageCallback__ImageCallback, (cb, ev)),
            (TypeError, "in method 'PelkImageCallback__ImageCallback', argument 1 of type "
                        "'Pelkar::PelkImageCallback *'", pk.PelkImageCallback__ImageCallback, (None, self.image())),
            (ValueError, "invalid null reference in method 'PelkEventCallback_EventCallback', argument 2 of type "
                         "'Pelkar::PelkEvent const &'", pk.PelkEventCallback_EventCallback, (ev, None)),
            (TypeError, "in method 'PelkEventCallback_EventCallback', argument 2 of type 'Pelkar::PelkEvent const &'",
             pk.PelkEventCallback_EventCallback, (ev, self.image())),
            (ValueError, "Expected a string", pk.PelkTraceCallback_LogCallback, (tr, 5)),
        ]
        for exc, message, fn, args in cases:
            with self.subTest(message=message):
                self.assertRaisesMessage(exc, message, fn, *args)
        self.assertEqual((cb.calls, ev.calls, tr.calls), ([], [], []))

    def test_method_errors_come_back_through_the_up_call(self):
        def raise_error(self, value):
            raise KeyError("from the callback")

        cases = [
            (director_class("PelkImageCallback", None)(), pk.PelkImageCallback__ImageCallback, self.image(),
             AttributeError),
            (director_class("PelkImageCallback", "_ImageCallback", raise_error)(),
             pk.PelkImageCallback__ImageCallback, self.image(), KeyError),
            (director_class("PelkEventCallback", "EventCallback", raise_error)(),
             pk.PelkEventCallback_EventCallback, new("PelkEvent"), KeyError),
            (director_class("PelkTraceCallback", "LogCallback", raise_error)(),
             pk.PelkTraceCallback_LogCallback, "line", KeyError),
            # A log line that is not UTF-8 never reaches the method.
            (director_class("PelkTraceCallback", "LogCallback")(), pk.PelkTraceCallback_LogCallback, b"\xff\xfe",
             UnicodeDecodeError),
        ]
        for obj, fn, arg, exc in cases:
            with self.subTest(fn=fn.__name__, exc=exc.__name__), self.assertRaises(exc):
                fn(obj.this, arg)
        self.assertEqual(cases[-1][0].calls, [])

    def test_a_kept_image_copy_stays_valid(self):
        kept = []
        cb = director_class("PelkImageCallback", "_ImageCallback", lambda self, img: kept.append(img))()
        cam = streaming_camera("Mono8", 4, 2)
        pk.Cam_EnableImageCallback(cam, cb)
        Acq.produce(2)
        pk.Cam_DisableImageCallback(cam)
        self.assertEqual(len(kept), 2)
        for img in kept:
            self.assertEqual(bytes(pk.Image_GetImageData(img))[:1], bytes([pk.Image_GetImageID(img) & 0xFF]))
        alive = sim.alive("Image")
        del kept[:], cb.calls[:], img
        gc.collect()
        self.assertEqual(sim.alive("Image"), alive - 2)


class LibraryThreadTests(TestCase):
    def test_images_arrive_on_a_library_thread_while_python_threads_run(self):
        cam = streaming_camera("Mono8", 16, 8)
        pk.CamBase_SetImageBufferCount(cam, 30)  # the callback keeps every image
        cb = director_class("PelkImageCallback", "_ImageCallback")()
        self.assertIs(pk.CamBase_EnableImageCallback(cam, cb), cam)
        stop = threading.Event()
        spins = [0]

        def busy():
            while not stop.is_set():
                spins[0] += 1

        worker = threading.Thread(target=busy)
        worker.start()
        try:
            # The Python thread runs before the images come, and competes
            # for the interpreter lock while they are delivered.
            self.assertTrue(wait_until(lambda: spins[0] > 0), "the Python thread never ran")
            Acq.produce(20)
            self.assertTrue(worker.is_alive())
        finally:
            pk.Cam_DisableImageCallback(cam)
            stop.set()
            worker.join()
        self.assertEqual(len(cb.calls), 20)
        ids = [pk.Image_GetImageID(i) for i in cb.calls]
        self.assertEqual(ids, sorted(ids))
        threads = set(cb.threads)
        self.assertEqual(len(threads), 1)
        self.assertNotIn(threading.main_thread(), threads)
        self.assertNotIn(worker, threads)
        # Delivered to the callback, not queued for GetImage.
        self.assertTrue(pk.Image_IsEmpty(pk.CamBase_GetImage(cam, 0)))

    def test_a_failing_callback_does_not_stop_delivery(self):
        def fail_on_first(self, img):
            if len(self.calls) == 1:
                raise RuntimeError("first image refused")

        for cls, error in [(director_class("PelkImageCallback", "_ImageCallback", fail_on_first), "RuntimeError"),
                           (director_class("PelkImageCallback", None), "AttributeError")]:
            with self.subTest(error=error):
                sim.reset()
                cam = streaming_camera()
                cb = cls()
                pk.CamBase_EnableImageCallback(cam, cb)
                Acq.produce(3)
                pk.CamBase_DisableImageCallback(cam)
                stats = Acq.stats()
                self.assertEqual(stats["delivered"], 3)
                self.assertEqual(stats["callback_errors"], 3 if error == "AttributeError" else 1)
                self.assertEqual(Acq.last_callback_error(), METHOD_ERROR)
                if error == "RuntimeError":
                    self.assertEqual(len(cb.calls), 3)
                pk.CamBase_StopStreaming(cam)

    def test_disable_and_stop_from_inside_the_callback(self):
        cam = streaming_camera()

        def inside(self, img):
            pk.Cam_DisableImageCallback(cam)
            pk.Cam_StopStreaming(cam)

        cb = director_class("PelkImageCallback", "_ImageCallback", inside)()
        pk.Cam_EnableImageCallback(cam, cb)
        Acq.trigger(1)
        self.assertTrue(Acq.wait_stopped())
        self.assertEqual(len(cb.calls), 1)
        self.assertFalse(pk.CamBase_IsStreaming(cam))

    def test_disable_waits_for_a_running_callback(self):
        cam = streaming_camera()
        entered = threading.Event()
        finished = []

        def slow(self, img):
            entered.set()
            time.sleep(0.2)
            finished.append(True)

        cb = director_class("PelkImageCallback", "_ImageCallback", slow)()
        pk.Cam_EnableImageCallback(cam, cb)
        Acq.trigger(1)
        self.assertTrue(entered.wait(LONG / 1000.0))
        pk.Cam_DisableImageCallback(cam)
        self.assertEqual(finished, [True])
        del cb  # safe now: the library no longer uses it
        gc.collect()
        Acq.produce(1)
        self.assertFalse(pk.Image_IsEmpty(pk.CamBase_GetImage(cam, LONG)))

    def test_deleting_the_callback_object_detaches_it(self):
        cam = streaming_camera()
        cb = director_class("PelkImageCallback", "_ImageCallback")()
        pk.Cam_EnableImageCallback(cam, cb)
        Acq.produce(1)
        # Counting a frame as produced comes before its delivery: let the
        # delivery end before the object goes.
        deadline = time.monotonic() + 60
        while not cb.calls and time.monotonic() < deadline:
            time.sleep(0.01)
        pk.delete_PelkImageCallback(cb.this)
        Acq.produce(1)  # not delivered to the deleted object
        self.assertEqual(len(cb.calls), 1)
        self.assertFalse(pk.Image_IsEmpty(pk.CamBase_GetImage(cam, LONG)))

    def test_camera_destroyed_while_streaming(self):
        for inside_callback in (False, True):
            with self.subTest(inside_callback=inside_callback):
                sim.reset()
                cam = streaming_camera()
                Acq.set_rate(200)
                holder = [cam]

                def drop(self, img):
                    if holder:
                        pk.delete_Cam(holder.pop())

                cb = director_class("PelkImageCallback", "_ImageCallback", drop if inside_callback else None)()
                pk.Cam_EnableImageCallback(cam, cb)
                del cam
                if not inside_callback:
                    pk.delete_Cam(holder.pop())
                self.assertTrue(Acq.wait_stopped())
                self.assertEqual(sim.connections(CAM), 0)

    def test_a_camera_deletion_that_destroys_nothing_disables_nothing(self):
        # The log callback and the camera list's plug-and-play callback are
        # settings of the whole library; a deletion that destroys no camera
        # leaves them, like everything else, alone.
        log = director_class("PelkTraceCallback", "LogCallback")()
        plugs = director_class("PelkEventCallback", "EventCallback")()
        trace = new("PelkTrace")
        pk.PelkTrace_EnableLogCallback(trace, log)
        pk.CamInfoList_EnablePnPEventCallback(pk.CamInfoList_Get(), plugs)
        deleted = new("Cam")
        pk.delete_Cam(deleted)
        for delete in (pk.delete_Cam, pk.delete_CamBase):
            for nothing in (None, deleted):
                with self.subTest(delete=delete.__name__, camera=repr(nothing)):
                    sim.journal()
                    self.assertIsNone(delete(nothing))
                    self.assertEqual(sim.journal(), [])
        pk.PelkTrace_Warning(trace, "still there")
        sim.plug(sim.GEV_ID, False)
        test_events.flush()
        self.assertTrue(wait_until(lambda: log.calls and plugs.calls))
        self.assertEqual(log.calls, ["Warning: still there"])
        pk.PelkTrace_DisableLogCallback(trace)
        pk.CamInfoList_DisablePnPEventCallback(pk.CamInfoList_Get())

    def test_interpreter_shutdown_with_callbacks_enabled(self):
        script = r"""
import sys, time
sys.path.insert(0, %r)
from support import pk, sim, classes, new
import test_images
from test_images import Acq, streaming_camera

class CB(classes["PelkImageCallback"]):
    def __init__(self):
        self.this = pk.new_PelkImageCallback(self)
        self.count = 0
    def _ImageCallback(self, img):
        self.count += 1
        time.sleep(%s)

cam = streaming_camera("Mono8", 64, 64)
cb = CB()
pk.Cam_EnableImageCallback(cam, cb)
Acq.set_rate(2000)
while cb.count < 3:
    time.sleep(0.01)
%s
print("exiting")
"""
        variants = [("0", ""), ("0.05", ""), ("0", "pk.disown_PelkImageCallback(cb); del cb"),
                    ("0", "del cam")]
        for sleep, extra in variants:
            with self.subTest(sleep=sleep, extra=extra):
                proc = subprocess.run([sys.executable, "-c", script % (HERE, sleep, extra)], cwd=HERE,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                                      env=dict(os.environ, PELKAR_MODULE_DIR=MODULE_DIR))
                self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace"))
                self.assertIn(b"exiting", proc.stdout)



class ThreadStateTests(TestCase):
    """A library thread keeps one Python thread state from its first call
    into Python until it ends."""

    def test_thread_local_data_lives_on_between_calls(self):
        local = threading.local()

        def count(self, value):
            local.count = getattr(local, "count", 0) + 1
            self.counts.append(local.count)

        cases = [("image", "PelkImageCallback", "_ImageCallback"), ("event", "PelkEventCallback", "EventCallback")]
        for kind, name, method in cases:
            with self.subTest(kind=kind):
                sim.reset()
                cam = streaming_camera()
                cb = director_class(name, method, count)()
                cb.counts = []
                if kind == "image":
                    pk.Cam_EnableImageCallback(cam, cb)
                    Acq.produce(6)
                    pk.Cam_DisableImageCallback(cam)
                else:
                    pk.Cam_EnableEvent(cam, "Test", 0)
                    pk.Cam_EnableEventCallback(cam, cb, "Test")
                    for _ in range(6):
                        test_events.raise_event("Test")
                    pk.Cam_DisableEventCallback(cam, "Test")  # delivers what was raised
                # The events' library thread lives as long as the process:
                # its count may have started in an earlier test.
                first = cb.counts[0]
                self.assertEqual(cb.counts, list(range(first, first + 6)))
                self.assertEqual(len(set(cb.threads)), 1)
                self.assertNotIn(threading.current_thread(), cb.threads)
                self.assertFalse(hasattr(local, "count"))  # nothing on this thread

    def test_the_state_of_an_ended_library_thread_is_released(self):
        class Marker(object):
            pass

        local = threading.local()
        refs = []

        def keep(self, img):
            if not hasattr(local, "marker"):
                local.marker = Marker()
                refs.append(weakref.ref(local.marker))

        for round in range(2):
            with self.subTest(round=round):
                # Each start of streaming runs a new acquisition thread.
                cam = streaming_camera()
                cb = director_class("PelkImageCallback", "_ImageCallback", keep)()
                pk.Cam_EnableImageCallback(cam, cb)
                Acq.produce(3)
                pk.Cam_DisableImageCallback(cam)
                self.assertEqual(len(refs), round + 1)
                self.assertIsNotNone(refs[-1]())  # kept by the thread between calls
                pk.Cam_StopStreaming(cam)  # the thread ends; its state goes
                self.assertIsNone(refs[-1]())
                pk.delete_Cam(cam)

    def test_an_error_of_one_call_is_not_seen_by_the_next(self):
        def fail_first(self, value):
            if len(self.calls) == 1:
                raise KeyError("first")

        for kind in ("image", "trace"):
            with self.subTest(kind=kind):
                sim.reset()
                if kind == "image":
                    cam = streaming_camera()
                    cb = director_class("PelkImageCallback", "_ImageCallback", fail_first)()
                    pk.Cam_EnableImageCallback(cam, cb)
                    Acq.produce(3)
                    pk.Cam_DisableImageCallback(cam)
                    self.assertEqual(Acq.stats()["callback_errors"], 1)
                    self.assertEqual([type(c) for c in cb.calls], [classes["Image"]] * 3)
                else:
                    trace = new("PelkTrace")
                    cb = director_class("PelkTraceCallback", "LogCallback", fail_first)()
                    pk.PelkTrace_EnableLogCallback(trace, cb)
                    for i in range(3):
                        pk.PelkTrace_Warning(trace, "line %d" % i)
                    pk.PelkTrace_DisableLogCallback(trace)  # delivers what was written
                    self.assertEqual(cb.calls, ["Warning: line %d" % i for i in range(3)])
                self.assertEqual(len(set(cb.threads)), 1)

if __name__ == "__main__":
    unittest.main()
