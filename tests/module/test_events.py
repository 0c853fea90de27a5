"""Chunks and camera events (CamBase_/Cam_ chunk and event functions,
CamBase_GetEvent), event callbacks and plug-and-play events of cameras and of
the camera list.

Callbacks arrive on the library's own callback thread; a disable call returns
only after every event raised while the callback was enabled has been
delivered and no call of the callback is running any more."""
import ctypes
import gc
import sys
import threading

from support import pk, sim, classes, new, pointer_object, Recorder, TestCase

GEV = sim.GEV_ID
WAIT = 60.0  # generous: the machine may be loaded

_c = ctypes
sim.lib.pelkarsim_event_raise.argtypes = [_c.c_char_p, _c.c_char_p, _c.c_uint64]
sim.lib.pelkarsim_event_raise.restype = _c.c_int
sim.lib.pelkarsim_event_frame.argtypes = [_c.c_char_p, _c.c_uint64]
sim.lib.pelkarsim_event_frame.restype = _c.c_int
sim.lib.pelkarsim_chunks_enabled.argtypes = [_c.c_char_p, _c.c_char_p, _c.c_size_t]
sim.lib.pelkarsim_chunks_enabled.restype = _c.c_long
sim.lib.pelkarsim_callbacks_flush.argtypes = []
sim.lib.pelkarsim_callbacks_flush.restype = None

EVENTS = ("AcquisitionStart", "AcquisitionEnd", "FrameStart", "FrameEnd", "ExposureStart", "ExposureEnd",
          "Line0RisingEdge", "Line0FallingEdge", "Test")
CHUNKS = ("Timestamp", "FrameID", "Width", "Height", "OffsetX", "OffsetY", "PixelFormat", "ExposureTime", "Gain",
          "LineStatusAll")


journal = sim.journal


def raise_event(name, id=0, camera=GEV):
    assert sim.lib.pelkarsim_event_raise(camera.encode(), name.encode(), id) == 0


def enabled_chunks(camera=GEV):
    buf = ctypes.create_string_buffer(4096)
    n = sim.lib.pelkarsim_chunks_enabled(camera.encode(), buf, 4096)
    return tuple(c for c in buf.raw[:n].decode().split("\n") if c)


def flush():
    sim.lib.pelkarsim_callbacks_flush()


def event_fields(event):
    return (pk.PelkEvent_GetName(event), pk.PelkEvent_GetId(event), pk.PelkEvent_GetCameraId(event))


class Receiver(Recorder):
    """Mixin of an event-callback director that records the events' fields."""

    def setup_receiver(self):
        self.this = pk.new_PelkEventCallback(self)
        self.setup_recorder()

    def EventCallback(self, event):
        self.record(event_fields(event))


def receiver_class():
    base = classes["PelkEventCallback"]

    class EventReceiver(Receiver, base):
        def __init__(self):
            self.setup_receiver()

    return EventReceiver


class EventTestCase(TestCase):
    def setUp(self):
        TestCase.setUp(self)
        self.connect_cameras(GEV)
        self.Receiver = receiver_class()
        journal()

    def enable_with_cleanup(self, enable, disable, *args):
        enable(*args)
        self.addCleanup(disable, args[0])


class ChunkTest(EventTestCase):
    def test_available_chunks(self):
        self.assertEqual(pk.CamBase_GetAvailableChunks(self.cam), CHUNKS)
        self.assertRaisesMessage(TypeError, "in method 'CamBase_GetAvailableChunks', argument 1 of type "
                                 "'Pelkar::CamBase *'", pk.CamBase_GetAvailableChunks, None)

    def test_enable_and_disable_by_name_and_all(self):
        for enable, disable, cam in ((pk.CamBase_EnableChunk, pk.CamBase_DisableChunk, self.base),
                                     (pk.Cam_EnableChunk, pk.Cam_DisableChunk, self.cam)):
            with self.subTest(fn=enable.__name__):
                self.assertIs(enable(cam, "Width"), cam)
                self.assertIs(enable(cam, "Gain"), cam)
                self.assertEqual(enabled_chunks(), ("Width", "Gain"))
                self.assertIs(disable(cam, "Width"), cam)
                self.assertEqual(enabled_chunks(), ("Gain",))
                self.assertIs(enable(cam), cam)  # the empty name: every chunk
                self.assertEqual(enabled_chunks(), CHUNKS)
                self.assertIs(disable(cam), cam)
                self.assertEqual(enabled_chunks(), ())
                entries = [e for e in journal() if e.startswith("CamBase::")]
                self.assertEqual(entries[-2:], ["CamBase::EnableChunk()", "CamBase::DisableChunk()"])

    def test_errors(self):
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.CamBase_EnableChunk(self.cam, "NoSuchChunk")
        self.assertRaisesMessage(ValueError, "Expected a string", pk.CamBase_EnableChunk, self.cam, None)
        for name, cls in (("CamBase_EnableChunk", "CamBase"), ("Cam_EnableChunk", "Cam"),
                          ("CamBase_DisableChunk", "CamBase"), ("Cam_DisableChunk", "Cam")):
            op = name.split("_")[1]
            protos = ["Pelkar::%s::%s(Pelkar::PelkString const &)" % (cls, op), "Pelkar::%s::%s()" % (cls, op)]
            with self.subTest(fn=name):
                fn = getattr(pk, name)
                self.assertOverloadError(name, protos, fn, self.cam, b"Width")
                self.assertOverloadError(name, protos, fn, self.cam, "Width", "Gain")
                self.assertOverloadError(name, protos, fn, 5)
        self.assertOverloadError("Cam_EnableChunk", ["Pelkar::Cam::EnableChunk(Pelkar::PelkString const &)",
                                                 "Pelkar::Cam::EnableChunk()"], pk.Cam_EnableChunk, self.base)

    def test_not_connected(self):
        with self.assertRaises(classes["NotConnectedException"]):
            pk.CamBase_GetAvailableChunks(new("CamBase"))


GET_EVENT_PROTOTYPES = ["Pelkar::CamBase::GetEvent(Pelkar::PelkString const &,uint32_t)",
                        "Pelkar::CamBase::GetEvent(Pelkar::PelkString const &)",
                        "Pelkar::CamBase::GetEvent()"]


class EventQueueTest(EventTestCase):
    def test_available_enabled_enable_disable(self):
        self.assertEqual(pk.CamBase_GetAvailableEvents(self.cam), EVENTS)
        self.assertEqual(pk.CamBase_GetEnabledEvents(self.cam), ())
        self.assertIs(pk.CamBase_EnableEvent(self.base, "FrameStart"), self.base)
        self.assertIs(pk.Cam_EnableEvent(self.cam, "Test", 0), self.cam)
        self.assertIs(pk.CamBase_EnableEvent(self.cam, "ExposureEnd", 4294967295), self.cam)
        self.assertEqual(pk.CamBase_GetEnabledEvents(self.cam), ("FrameStart", "ExposureEnd", "Test"))
        self.assertIs(pk.Cam_DisableEvent(self.cam, "Test"), self.cam)
        self.assertIs(pk.CamBase_DisableEvent(self.base, b"FrameStart"), self.base)
        self.assertEqual(pk.CamBase_GetEnabledEvents(self.cam), ("ExposureEnd",))
        self.assertEqual([e for e in journal() if "Event(" in e], [
            "CamBase::EnableEvent(FrameStart,1000)", "CamBase::EnableEvent(Test,0)",
            "CamBase::EnableEvent(ExposureEnd,4294967295)", "CamBase::DisableEvent(Test)",
            "CamBase::DisableEvent(FrameStart)"])

    def test_enable_event_errors(self):
        for name, cls in (("CamBase_EnableEvent", "CamBase"), ("Cam_EnableEvent", "Cam")):
            protos = ["Pelkar::%s::EnableEvent(Pelkar::PelkString const &,uint32_t)" % cls,
                      "Pelkar::%s::EnableEvent(Pelkar::PelkString const &)" % cls]
            fn = getattr(pk, name)
            for args in ((self.cam,), (self.cam, "Test", -1), (self.cam, "Test", 4294967296),
                         (self.cam, "Test", 1.5), (self.cam, b"Test")):
                with self.subTest(fn=name, args=args[1:]):
                    self.assertOverloadError(name, protos, fn, *args)
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.CamBase_EnableEvent(self.cam, "NoSuchEvent")
        self.assertRaises(TypeError, pk.CamBase_DisableEvent, self.cam)  # no shorter form
        self.assertRaisesMessage(TypeError, "in method 'Cam_DisableEvent', argument 1 of type 'Pelkar::Cam *'",
                                 pk.Cam_DisableEvent, self.base, "Test")
        self.assertRaisesMessage(ValueError, "Expected a string", pk.CamBase_DisableEvent, self.cam, None)

    def test_get_event_forms_pass_their_defaults(self):
        pk.CamBase_EnableEvent(self.cam, "Test")
        for args, logged in (((), "CamBase::GetEvent(,400)"), (("Test",), "CamBase::GetEvent(Test,400)"),
                             (("Test", 0), "CamBase::GetEvent(Test,0)"),
                             (("Test", 4294967295), "CamBase::GetEvent(Test,4294967295)")):
            with self.subTest(args=args):
                raise_event("Test", 77)
                journal()
                event = pk.CamBase_GetEvent(self.cam, *args)
                self.assertEqual(journal(), [logged])
                self.assertEqual(event_fields(event), ("Test", 77, GEV))

    def test_get_event_dispatch_errors(self):
        for args in ((self.cam, "Test", -1), (self.cam, "Test", 4294967296), (self.cam, "Test", 1.5),
                     (self.cam, b"Test"), (self.cam, "Test", 1, 2), (5,)):
            with self.subTest(args=args[1:]):
                self.assertOverloadError("CamBase_GetEvent", GET_EVENT_PROTOTYPES, pk.CamBase_GetEvent, *args)
        self.assertRaisesMessage(ValueError, "Expected a string", pk.CamBase_GetEvent, self.cam, None)
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.CamBase_GetEvent(self.cam, "NoSuchEvent", 0)

    def test_events_are_owned_copies_in_arrival_order(self):
        pk.CamBase_EnableEvent(self.cam, "FrameStart")
        pk.CamBase_EnableEvent(self.cam, "FrameEnd")
        raise_event("FrameStart", 1)
        raise_event("FrameEnd", 2)
        raise_event("FrameStart", 3)
        self.assertEqual(pk.PelkEvent_GetId(pk.CamBase_GetEvent(self.cam, "FrameStart", 0)), 1)
        a = pk.CamBase_GetEvent(self.cam, "", 0)
        b = pk.CamBase_GetEvent(self.cam)
        self.assertIsNot(a, b)
        self.assertTrue(pointer_object(a).own())
        self.assertEqual([event_fields(a)[:2], event_fields(b)[:2]], [("FrameEnd", 2), ("FrameStart", 3)])
        pk.delete_PelkEvent(a)
        self.assertEqual(pk.PelkEvent_GetName(b), "FrameStart")
        self.assertTrue(pk.PelkEvent_IsEmpty(pk.CamBase_GetEvent(self.cam, "FrameStart", 0)))

    def test_events_not_enabled_are_not_queued_and_time_out_empty(self):
        raise_event("Test")
        pk.CamBase_EnableEvent(self.cam, "Test")
        empty = pk.CamBase_GetEvent(self.cam, "Test", 1)
        self.assertTrue(pk.PelkEvent_IsEmpty(empty))

    def test_queue_capacity_keeps_the_newest(self):
        pk.CamBase_EnableEvent(self.cam, "Test", 2)
        for i in (1, 2, 3):
            raise_event("Test", i)
        got = [pk.PelkEvent_GetId(pk.CamBase_GetEvent(self.cam, "Test", 0)) for _ in range(3)]
        self.assertEqual(got, [2, 3, 0])

    def test_clear_events(self):
        pk.CamBase_EnableEvent(self.cam, "Test")
        pk.CamBase_EnableEvent(self.cam, "FrameStart")
        for fn, cam, args, left in ((pk.CamBase_ClearEvents, self.base, ("Test",), ("FrameStart",)),
                                    (pk.Cam_ClearEvents, self.cam, (), ())):
            with self.subTest(fn=fn.__name__, args=args):
                raise_event("Test")
                raise_event("FrameStart")
                self.assertIs(fn(cam, *args), cam)
                names = []
                while True:
                    e = pk.CamBase_GetEvent(self.cam, "", 0)
                    if pk.PelkEvent_IsEmpty(e):
                        break
                    names.append(pk.PelkEvent_GetName(e))
                self.assertEqual(tuple(names), left)
        self.assertIn("CamBase::ClearEvents()", journal())
        self.assertOverloadError("Cam_ClearEvents", ["Pelkar::Cam::ClearEvents(Pelkar::PelkString const &)",
                                                 "Pelkar::Cam::ClearEvents()"], pk.Cam_ClearEvents, self.base)

    def test_get_event_waits_with_the_interpreter_lock_released(self):
        pk.CamBase_EnableEvent(self.cam, "Test")
        result = []
        waiter = threading.Thread(target=lambda: result.append(pk.CamBase_GetEvent(self.cam, "Test", 600000)))
        waiter.start()
        # The main thread runs Python code meanwhile; the event ends the wait.
        raise_event("Test", 42)
        waiter.join(WAIT)
        self.assertFalse(waiter.is_alive())
        self.assertEqual(pk.PelkEvent_GetId(result[0]), 42)

    def test_acquisition_raises_frame_events(self):
        for name in ("FrameStart", "ExposureEnd"):
            pk.CamBase_EnableEvent(self.cam, name)
        self.assertEqual(sim.lib.pelkarsim_event_frame(GEV.encode(), 9), 0)
        got = [event_fields(pk.CamBase_GetEvent(self.cam, "", 0))[:2] for _ in range(2)]
        self.assertEqual(got, [("FrameStart", 9), ("ExposureEnd", 9)])

    def test_streaming_raises_acquisition_start_and_end(self):
        pk.CamBase_EnableEvent(self.cam, "AcquisitionStart")
        pk.CamBase_EnableEvent(self.cam, "AcquisitionEnd")
        try:
            pk.CamBase_StartStreaming(self.cam)
            pk.CamBase_StopStreaming(self.cam)
        except classes["PelkException"]:
            self.skipTest("streaming is not available")
        names = [pk.PelkEvent_GetName(pk.CamBase_GetEvent(self.cam, "", 0)) for _ in range(2)]
        self.assertEqual(names, ["AcquisitionStart", "AcquisitionEnd"])

    def test_acquisition_thread_raises_frame_events_to_the_callback(self):
        receiver = self.Receiver()
        pk.CamBase_EnableEvent(self.cam, "FrameStart", 0)
        pk.CamBase_EnableEventCallback(self.cam, receiver, "FrameStart")
        self.addCleanup(pk.CamBase_DisableEventCallback, self.cam, "FrameStart")
        try:
            pk.CamBase_StartStreaming(self.cam)
        except classes["PelkException"]:
            self.skipTest("streaming is not available")
        try:
            got = receiver.wait_for(1)
        finally:
            pk.CamBase_StopStreaming(self.cam)
        self.assertEqual(got[0][0], "FrameStart")
        self.assertEqual(got[0][2], GEV)
        self.assertGreaterEqual(got[0][1], 1)

    def test_library_exception(self):
        sim.fail("CamBase::GetEvent", sim.NoAccessException, "busy")
        with self.assertRaises(classes["NoAccessException"]):
            pk.CamBase_GetEvent(self.cam, "Test", 0)
        with self.assertRaises(classes["NotConnectedException"]):
            pk.CamBase_GetEvent(new("Cam"))


class EventCallbackTest(EventTestCase):
    def test_events_reach_the_callback_on_a_library_thread(self):
        for enable, disable, cam in ((pk.CamBase_EnableEventCallback, pk.CamBase_DisableEventCallback, self.base),
                                     (pk.Cam_EnableEventCallback, pk.Cam_DisableEventCallback, self.cam)):
            with self.subTest(fn=enable.__name__):
                receiver = self.Receiver()
                pk.CamBase_EnableEvent(self.cam, "Test", 0)
                pk.CamBase_EnableEvent(self.cam, "FrameStart", 0)
                self.assertIs(enable(cam, receiver, "Test"), cam)
                for i in range(1, 21):
                    raise_event("Test", i)
                raise_event("FrameStart", 99)  # no callback for this name
                self.assertIs(disable(cam, "Test"), cam)
                # Everything raised while enabled has arrived when disable returns.
                self.assertEqual(receiver.received, [("Test", i, GEV) for i in range(1, 21)])
                self.assertNotIn(threading.current_thread().ident, receiver.threads)
                raise_event("Test", 100)
                flush()
                self.assertEqual(len(receiver.received), 20)

    def test_empty_name_is_every_event(self):
        receiver = self.Receiver()
        pk.CamBase_EnableEvent(self.cam, "Test", 0)
        pk.CamBase_EnableEvent(self.cam, "FrameStart", 0)
        pk.CamBase_EnableEventCallback(self.cam, receiver)
        self.addCleanup(pk.CamBase_DisableEventCallback, self.cam)
        raise_event("Test", 1)
        raise_event("FrameStart", 2)
        self.assertEqual([r[:2] for r in receiver.wait_for(2)], [("Test", 1), ("FrameStart", 2)])
        pk.CamBase_DisableEventCallback(self.cam)
        self.assertEqual([e for e in journal() if e.startswith("CamBase::") and "EventCallback" in e],
                         ["CamBase::EnableEventCallback()", "CamBase::DisableEventCallback()"])

    def test_enable_takes_no_reference(self):
        receiver = self.Receiver()
        pk.CamBase_EnableEvent(self.cam, "Test", 0)
        camera_list = pk.CamInfoList_Get()
        for enable, disable, args in (
                (pk.CamBase_EnableEventCallback, pk.CamBase_DisableEventCallback, (self.cam, receiver, "Test")),
                (pk.Cam_EnableEventCallback, pk.Cam_DisableEventCallback, (self.cam, receiver)),
                (pk.CamBase_EnablePnPEventCallback, pk.CamBase_DisablePnPEventCallback, (self.base, receiver)),
                (pk.Cam_EnablePnPEventCallback, pk.Cam_DisablePnPEventCallback, (self.cam, receiver)),
                (pk.CamInfoList_EnablePnPEventCallback, pk.CamInfoList_DisablePnPEventCallback,
                 (camera_list, receiver))):
            with self.subTest(fn=enable.__name__):
                before = sys.getrefcount(receiver)
                enable(*args)
                self.addCleanup(disable, *(args[:1] + args[2:]))
                self.assertEqual(sys.getrefcount(receiver), before)

    def test_plain_library_callback_object(self):
        plain = pk.new_PelkEventCallback(None)
        pk.CamBase_EnableEvent(self.cam, "Test", 0)
        pk.CamBase_EnableEventCallback(self.cam, plain, "Test")
        raise_event("Test")
        pk.CamBase_DisableEventCallback(self.cam, "Test")

    def test_failing_python_callback_does_not_stop_delivery(self):
        base = classes["PelkEventCallback"]

        class Failing(Receiver, base):
            def __init__(self):
                self.setup_receiver()

            def EventCallback(self, event):
                Receiver.EventCallback(self, event)
                raise RuntimeError("callback failed")

        receiver = Failing()
        pk.CamBase_EnableEvent(self.cam, "Test", 0)
        pk.CamBase_EnableEventCallback(self.cam, receiver, "Test")
        raise_event("Test", 1)
        raise_event("Test", 2)
        pk.CamBase_DisableEventCallback(self.cam, "Test")
        self.assertEqual([r[1] for r in receiver.received], [1, 2])

    def test_disable_waits_for_a_running_callback(self):
        base = classes["PelkEventCallback"]
        entered, release = threading.Event(), threading.Event()

        class Blocking(base):
            def __init__(self):
                self.this = pk.new_PelkEventCallback(self)
                self.done = False

            def EventCallback(self, event):
                entered.set()
                release.wait(WAIT)
                self.done = True

        receiver = Blocking()
        pk.CamBase_EnableEvent(self.cam, "Test", 0)
        pk.CamBase_EnableEventCallback(self.cam, receiver, "Test")
        raise_event("Test")
        self.assertTrue(entered.wait(WAIT))
        disabler = threading.Thread(target=pk.CamBase_DisableEventCallback, args=(self.cam, "Test"))
        disabler.start()
        disabler.join(0.3)
        self.assertTrue(disabler.is_alive(), "disable returned while the callback was running")
        release.set()
        disabler.join(WAIT)
        self.assertFalse(disabler.is_alive())
        self.assertTrue(receiver.done)

    def test_callback_may_disable_itself(self):
        base = classes["PelkEventCallback"]
        cam = self.cam

        class SelfDisabling(Receiver, base):
            def __init__(self):
                self.setup_receiver()

            def EventCallback(self, event):
                Receiver.EventCallback(self, event)
                pk.CamBase_DisableEventCallback(cam, "Test")

        receiver = SelfDisabling()
        pk.CamBase_EnableEvent(self.cam, "Test", 0)
        pk.CamBase_EnableEventCallback(self.cam, receiver, "Test")
        raise_event("Test", 1)
        raise_event("Test", 2)
        receiver.wait_for(1)
        flush()
        self.assertEqual([r[1] for r in receiver.received], [1])

    def test_argument_errors(self):
        receiver = self.Receiver()
        for name, cls in (("CamBase_EnableEventCallback", "CamBase"), ("Cam_EnableEventCallback", "Cam")):
            fn = getattr(pk, name)
            with self.subTest(fn=name):
                self.assertRaisesMessage(ValueError, "invalid null reference in method '%s', argument 2 of type "
                                         "'Pelkar::PelkEventCallback const &'" % name, fn, self.cam, None)
                protos = ["Pelkar::%s::EnableEventCallback(Pelkar::PelkEventCallback const &,"
                          "Pelkar::PelkString const &)" % cls,
                          "Pelkar::%s::EnableEventCallback(Pelkar::PelkEventCallback const &)" % cls]
                self.assertOverloadError(name, protos, fn, self.cam, 5)
                self.assertOverloadError(name, protos, fn, self.cam, receiver, b"Test")
                self.assertOverloadError(name, protos, fn, self.cam)
                self.assertRaisesMessage(ValueError, "Expected a string", fn, self.cam, receiver, None)
        for name, cls in (("CamBase_DisableEventCallback", "CamBase"), ("Cam_DisableEventCallback", "Cam")):
            protos = ["Pelkar::%s::DisableEventCallback(Pelkar::PelkString const &)" % cls,
                      "Pelkar::%s::DisableEventCallback()" % cls]
            self.assertOverloadError(name, protos, getattr(pk, name), self.cam, 5)
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.CamBase_EnableEventCallback(self.cam, receiver, "NoSuchEvent")


PNP_PROTOTYPES = {
    "CamBase_GetPnPEvent": ["Pelkar::CamBase::GetPnPEvent(uint32_t)", "Pelkar::CamBase::GetPnPEvent()"],
    "CamInfoList_GetPnPEvent": ["Pelkar::CamInfoList::GetPnPEvent(uint32_t)",
                                "Pelkar::CamInfoList::GetPnPEvent()"],
}


class PlugAndPlayTest(EventTestCase):
    def setUp(self):
        EventTestCase.setUp(self)
        self.list = pk.CamInfoList_Get()
        pk.CamInfoList_ClearPnPEvents(self.list)
        journal()

    def unplug_and_replug(self):
        self.assertTrue(sim.plug(GEV, False))
        self.assertTrue(sim.plug(GEV, True))

    def test_camera_callback_sees_unplug_and_replug(self):
        for enable, disable, cam in ((pk.CamBase_EnablePnPEventCallback, pk.CamBase_DisablePnPEventCallback,
                                      self.base),
                                     (pk.Cam_EnablePnPEventCallback, pk.Cam_DisablePnPEventCallback, self.cam)):
            with self.subTest(fn=enable.__name__):
                receiver = self.Receiver()
                self.assertIs(enable(cam, receiver), cam)
                self.unplug_and_replug()
                self.assertIs(disable(cam), cam)
                self.assertEqual([r[0] for r in receiver.received], ["DeviceRemoved", "DeviceArrived"])
                self.assertEqual({r[2] for r in receiver.received}, {GEV})
                self.assertNotIn(threading.current_thread().ident, receiver.threads)

    def test_camera_queue(self):
        self.unplug_and_replug()
        first = pk.CamBase_GetPnPEvent(self.cam)
        self.assertEqual(journal()[-1], "CamBase::GetPnPEvent(400)")
        second = pk.CamBase_GetPnPEvent(self.base, 0)
        self.assertEqual([pk.PelkEvent_GetName(first), pk.PelkEvent_GetName(second)],
                         ["DeviceRemoved", "DeviceArrived"])
        self.assertTrue(pk.PelkEvent_IsEmpty(pk.CamBase_GetPnPEvent(self.cam, 0)))
        self.unplug_and_replug()
        self.assertIs(pk.Cam_ClearPnPEvents(self.cam), self.cam)
        self.assertIs(pk.CamBase_ClearPnPEvents(self.base), self.base)
        self.assertTrue(pk.PelkEvent_IsEmpty(pk.CamBase_GetPnPEvent(self.cam, 0)))
        self.assertFalse(hasattr(pk, "Cam_GetPnPEvent"))

    def test_list_callback_and_queue(self):
        receiver = self.Receiver()
        result = pk.CamInfoList_EnablePnPEventCallback(self.list, receiver)
        self.addCleanup(pk.CamInfoList_DisablePnPEventCallback, self.list)
        self.assertIsNot(result, self.list)
        self.assertFalse(pointer_object(result).own())
        self.unplug_and_replug()
        result = pk.CamInfoList_DisablePnPEventCallback(self.list)
        self.assertIsNot(result, self.list)
        self.assertEqual([(r[0], r[2]) for r in receiver.received],
                         [("DeviceRemoved", GEV), ("DeviceArrived", GEV)])
        a = pk.CamInfoList_GetPnPEvent(self.list)
        self.assertIn("CamInfoList::GetPnPEvent(400)", journal())
        b = pk.CamInfoList_GetPnPEvent(self.list, 0)
        self.assertIsNot(a, b)
        self.assertTrue(pointer_object(a).own() and pointer_object(b).own())
        self.assertEqual([pk.PelkEvent_GetName(a), pk.PelkEvent_GetName(b)], ["DeviceRemoved", "DeviceArrived"])
        pk.delete_PelkEvent(a)
        self.assertEqual(pk.PelkEvent_GetCameraId(b), GEV)
        self.unplug_and_replug()
        cleared = pk.CamInfoList_ClearPnPEvents(self.list)
        self.assertIsNot(cleared, self.list)
        del cleared
        gc.collect()
        self.assertTrue(pk.PelkEvent_IsEmpty(pk.CamInfoList_GetPnPEvent(self.list, 0)))
        self.assertGreaterEqual(pk.CamInfoList_size(self.list), 1)

    def test_get_pnp_event_waits_with_the_lock_released(self):
        result = []
        waiter = threading.Thread(target=lambda: result.append(pk.CamInfoList_GetPnPEvent(self.list, 600000)))
        waiter.start()
        self.assertTrue(sim.plug(GEV, False))
        waiter.join(WAIT)
        self.assertFalse(waiter.is_alive())
        self.assertEqual(pk.PelkEvent_GetName(result[0]), "DeviceRemoved")
        sim.plug(GEV, True)

    def test_argument_errors(self):
        for name, obj in (("CamBase_GetPnPEvent", self.cam), ("CamInfoList_GetPnPEvent", self.list)):
            fn = getattr(pk, name)
            for args in ((obj, -1), (obj, 4294967296), (obj, 1.5), (obj, 1, 2)):
                with self.subTest(fn=name, args=args[1:]):
                    self.assertOverloadError(name, PNP_PROTOTYPES[name], fn, *args)
        for name in ("CamBase_EnablePnPEventCallback", "Cam_EnablePnPEventCallback",
                     "CamInfoList_EnablePnPEventCallback"):
            obj = self.list if name.startswith("CamInfoList") else self.cam
            fn = getattr(pk, name)
            with self.subTest(fn=name):
                self.assertRaisesMessage(ValueError, "invalid null reference in method '%s', argument 2 of type "
                                         "'Pelkar::PelkEventCallback const &'" % name, fn, obj, None)
                self.assertRaisesMessage(TypeError, "in method '%s', argument 2 of type "
                                         "'Pelkar::PelkEventCallback const &'" % name, fn, obj, 5)
        self.assertRaisesMessage(TypeError, "in method 'CamBase_ClearPnPEvents', argument 1 of type "
                                 "'Pelkar::CamBase *'", pk.CamBase_ClearPnPEvents, self.list)
        self.assertRaisesMessage(TypeError, "in method 'Cam_DisablePnPEventCallback', argument 1 of type "
                                 "'Pelkar::Cam *'", pk.Cam_DisablePnPEventCallback, self.base)
        self.assertRaisesMessage(TypeError, "in method 'CamInfoList_ClearPnPEvents', argument 1 of type "
                                 "'Pelkar::CamInfoList *'", pk.CamInfoList_ClearPnPEvents, self.cam)
