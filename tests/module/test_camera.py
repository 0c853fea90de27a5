"""Camera object, connection and streaming; camera discovery; event values."""
import ctypes
import threading
import unittest

from support import pk, sim, classes, new, pointer_object, journal_has, overload_message, TestCase, Sim


CAM_FUNCTIONS = [
    "Cam_Connect", "Cam_Disconnect", "Cam_StartStreaming", "Cam_StopStreaming", "Cam_SetFeature", "Cam_Execute",
    "Cam_WriteFeatureStack", "Cam_ClearImages", "Cam_EnableImageCallback", "Cam_DisableImageCallback",
    "Cam_SetUserBufferMode", "Cam_AddUserBuffer", "Cam_RevokeUserBuffer", "Cam_SetImageBufferCount",
    "Cam_SetImageBufferCycleCount", "Cam_SetSynchronFeatureMode", "Cam_SetAdjustFeatureValueMode", "Cam_EnableChunk",
    "Cam_DisableChunk", "Cam_EnableEvent", "Cam_DisableEvent", "Cam_ClearEvents", "Cam_EnableEventCallback",
    "Cam_DisableEventCallback", "Cam_ClearPnPEvents", "Cam_EnablePnPEventCallback", "Cam_DisablePnPEventCallback",
]


class CameraObjectTest(TestCase):
    def test_connect_forms_reach_the_library_identically(self):
        cam = new("Cam")
        for args in [(), ("",)]:
            with self.subTest(args=args):
                sim.journal()
                self.assertIs(pk.CamBase_Connect(cam, *args), cam)
                self.assertIn("CamBase::Connect()", sim.journal())
                self.assertIs(pk.Cam_Connect(cam, *args), cam)
                self.assertEqual(sim.journal()[:2], ["Cam::Connect", "CamBase::Connect()"])
        self.assertIs(pk.CamBase_IsConnected(cam), True)
        self.assertEqual(sim.connections(Sim.GEV_ID), 1)

    def test_connect_by_name_and_library_refusals(self):
        cam = new("CamBase")
        pk.CamBase_Connect(cam, "21000002")
        self.assertEqual(pk.CamInfo_GetId(pk.CamBase_GetInfo(cam)), Sim.U3V_ID)
        with self.assertRaises(classes["NoAccessException"]):
            pk.CamBase_Connect(cam, Sim.BUSY_ID)
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.CamBase_Connect(cam, "no such camera")

    def test_connect_argument_errors(self):
        cam = new("Cam")
        connect = overload_message("CamBase_Connect", "Pelkar::CamBase::Connect(Pelkar::PelkString const &)",
                                   "Pelkar::CamBase::Connect()")
        self.assertRaisesMessage(ValueError, "Expected a string", pk.CamBase_Connect, cam, None)
        self.assertRaisesMessage(NotImplementedError, connect, pk.CamBase_Connect, cam, 5)
        self.assertRaisesMessage(NotImplementedError, connect, pk.CamBase_Connect, cam, "a", "b")
        self.assertRaisesMessage(NotImplementedError, overload_message(
            "Cam_Connect", "Pelkar::Cam::Connect(Pelkar::PelkString const &)", "Pelkar::Cam::Connect()"),
            pk.Cam_Connect, new("CamBase"))

    def test_same_object_results_chain(self):
        for cls in ("Cam", "CamBase"):
            cam = new(cls)
            with self.subTest(cls=cls):
                r = pk.CamBase_StartStreaming(pk.CamBase_Connect(cam))
                self.assertIs(r, cam)
                self.assertIs(pk.CamBase_IsStreaming(cam), True)
                self.assertEqual(sim.streaming(Sim.GEV_ID), 1)
                self.assertIs(pk.CamBase_Disconnect(pk.CamBase_StopStreaming(cam)), cam)
                self.assertIs(pk.CamBase_IsStreaming(cam), False)
                self.assertIs(pk.CamBase_IsConnected(cam), False)

    def test_cambase_function_runs_the_cam_override(self):
        cam = new("Cam")
        pk.CamBase_Connect(cam)
        sim.journal()
        self.assertIs(pk.CamBase_Disconnect(cam), cam)
        self.assertEqual(sim.journal(), ["Cam::Disconnect", "CamBase::Disconnect()"])
        self.assertRaisesMessage(TypeError, "in method 'Cam_Disconnect', argument 1 of type 'Pelkar::Cam *'",
                                 pk.Cam_Disconnect, new("CamBase"))

    def test_argument_one_types_in_messages(self):
        event = pk.new_PelkEvent()
        cases = [("CamBase_Disconnect", "Pelkar::CamBase *"), ("CamBase_StartStreaming", "Pelkar::CamBase *"),
                 ("CamBase_StopStreaming", "Pelkar::CamBase *"), ("CamBase_IsConnected", "Pelkar::CamBase const *"),
                 ("CamBase_IsStreaming", "Pelkar::CamBase const *"), ("CamBase_IsOnline", "Pelkar::CamBase const *"),
                 ("CamBase_GetOfflineCount", "Pelkar::CamBase const *"), ("CamBase_GetInfo", "Pelkar::CamBase const *"),
                 ("Cam_Disconnect", "Pelkar::Cam *"), ("Cam_StartStreaming", "Pelkar::Cam *"),
                 ("Cam_StopStreaming", "Pelkar::Cam *"), ("Cam__f", "Pelkar::Cam const *"),
                 ("delete_CamBase", "Pelkar::CamBase *"), ("delete_Cam", "Pelkar::Cam *")]
        for name, type_name in cases:
            with self.subTest(name=name):
                self.assertRaisesMessage(TypeError, "in method '%s', argument 1 of type '%s'" % (name, type_name),
                                         getattr(pk, name), event)

    def test_state_queries(self):
        cam = new("Cam")
        self.assertEqual((pk.CamBase_IsOnline(cam), pk.CamBase_GetOfflineCount(cam)), (False, 0))
        pk.CamBase_Connect(cam)
        self.assertIs(pk.CamBase_IsOnline(cam), True)
        for count in (1, 2**31, 2**63, 2**64 - 1):
            with self.subTest(count=count):
                sim.set_offline_count(Sim.GEV_ID, count)
                self.assertEqual(pk.CamBase_GetOfflineCount(cam), count)
        sim.plug(Sim.GEV_ID, False)
        self.assertIs(pk.CamBase_IsOnline(cam), False)
        with self.assertRaises(classes["NotConnectedException"]):
            pk.CamBase_StartStreaming(cam)

    def test_info_copies_are_independent(self):
        cam = new("Cam")
        pk.CamBase_Connect(cam)
        before = sim.alive("CamInfo")
        a, b = pk.CamBase_GetInfo(cam), pk.CamBase_GetInfo(cam)
        self.assertIsNot(a, b)
        self.assertTrue(pointer_object(a).own())
        self.assertEqual(sim.alive("CamInfo"), before + 2)
        pk.delete_CamInfo(a)
        self.assertEqual(pk.CamInfo_GetSerialNumber(b), "21000001")
        del a, b
        self.assertEqual(sim.alive("CamInfo"), before)

    def test_named_feature_set_gives_borrowed_proxies(self):
        cam = new("Cam")
        a, b = pk.Cam__f(cam), pk.Cam__f(cam)
        self.assertIsNot(a, b)
        self.assertFalse(pointer_object(a).own())
        self.assertFalse(pointer_object(b).own())
        self.assertRaisesMessage(TypeError, "in method 'Cam__f', argument 1 of type 'Pelkar::Cam const *'",
                                 pk.Cam__f, new("CamBase"))

    def test_library_version(self):
        self.assertIsInstance(pk.CamBase_GetLibraryVersion(), str)
        cam = new("Cam")
        sim.journal()
        with self.assertRaises(TypeError):
            pk.CamBase_GetLibraryVersion(cam)
        self.assertEqual(sim.journal(), [])

    def test_constructors(self):
        cam = new("Cam")
        pk.CamBase_Connect(cam)
        copy = pk.new_CamBase(cam)
        self.assertIn("Pelkar::CamBase *", repr(copy))
        self.assertIs(pk.CamBase_IsConnected(copy), True)  # the copy shares the device
        with self.assertRaises(TypeError):
            pk.Cam_Disconnect(copy)
        self.assertRaisesMessage(NotImplementedError, overload_message(
            "new_Cam", "Pelkar::Cam::Cam()", "Pelkar::Cam::Cam(Pelkar::Cam const &)"), pk.new_Cam, new("CamBase"))
        self.assertRaisesMessage(ValueError, "invalid null reference in method 'new_CamBase', argument 1 of type "
                                 "'Pelkar::CamBase const &'", pk.new_CamBase, None)
        self.assertIsNone(pk.delete_CamBase(None))

    def test_function_sets(self):
        cam_functions = [n for n in vars(pk) if n.startswith("Cam_") and callable(getattr(pk, n))]
        self.assertEqual(sorted(set(cam_functions) - {"Cam_swigregister"}), sorted(CAM_FUNCTIONS + ["Cam__f"]))
        # CamBase: one function per operation name (Cam's 27 and the 22 it inherits) and the version query.
        inherited = ["IsConnected", "IsStreaming", "GetFeature", "HasFeature", "IsReadable", "IsWritable",
                     "GetFeatureList", "GetRuntimeInfoList", "GetImage", "GetUserBufferMode", "GetImageBufferCount",
                     "GetImageBufferCycleCount", "GetSynchronFeatureMode", "GetAdjustFeatureValueMode",
                     "GetAvailableChunks", "GetAvailableEvents", "GetEnabledEvents", "GetEvent", "IsOnline",
                     "GetOfflineCount", "GetPnPEvent", "GetInfo"]
        expected = ["CamBase_" + n[4:] for n in CAM_FUNCTIONS] + ["CamBase_" + n for n in inherited]
        cambase = [n for n in vars(pk) if n.startswith("CamBase_") and callable(getattr(pk, n))]
        self.assertEqual(len(expected), 49)
        self.assertEqual(sorted(set(cambase) - {"CamBase_swigregister"}),
                         sorted(expected + ["CamBase_GetLibraryVersion"]))
        self.assertFalse(hasattr(pk, "Cam_IsConnected") or hasattr(pk, "Cam_GetLibraryVersion"))

    def test_library_exceptions_of_each_operation(self):
        cam = new("Cam")
        pk.CamBase_Connect(cam)
        cases = [("CamBase::Disconnect", pk.CamBase_Disconnect), ("CamBase::IsConnected", pk.CamBase_IsConnected),
                 ("CamBase::StartStreaming", pk.Cam_StartStreaming), ("CamBase::StopStreaming", pk.CamBase_StopStreaming),
                 ("CamBase::IsStreaming", pk.CamBase_IsStreaming), ("CamBase::IsOnline", pk.CamBase_IsOnline),
                 ("CamBase::GetOfflineCount", pk.CamBase_GetOfflineCount), ("CamBase::GetInfo", pk.CamBase_GetInfo)]
        for op, fn in cases:
            with self.subTest(op=op):
                sim.fail(op, Sim.NotConnectedException, op)
                with self.assertRaises(classes["NotConnectedException"]) as cm:
                    fn(cam)
                self.assertEqual(pk.PelkException_GetDescription(cm.exception), op)

    def test_interpreter_lock_is_released_during_library_calls(self):
        cam = new("Cam")
        pk.CamBase_Connect(cam)
        done = []
        sim.hold("CamBase::IsConnected")
        t = threading.Thread(target=lambda: done.append(pk.CamBase_IsConnected(cam)))
        t.start()
        try:
            self.assertTrue(sim.wait_held())
            # This thread runs Python and library calls while the other waits in the library.
            self.assertIsInstance(pk.CamBase_GetLibraryVersion(), str)
            self.assertEqual(done, [])
        finally:
            sim.release()
            t.join()
        self.assertEqual(done, [True])

    def test_threads_use_cameras_at_once(self):
        errors = []

        def work():
            try:
                for _ in range(50):
                    cam = new("Cam")
                    pk.CamBase_StartStreaming(pk.CamBase_Connect(cam))
                    pk.CamBase_GetInfo(cam)
                    lst = pk.CamInfoList_Get()
                    pk.CamInfoList_Refresh(lst)
                    pk.CamInfoList_size(lst)
                    pk.CamBase_Disconnect(cam)
            except Exception as e:  # reported below
                errors.append(e)
        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(sim.connections(Sim.GEV_ID), 0)

    def test_the_last_connection_ending_stops_streaming(self):
        """However the last camera object lets go of a streaming device, its
        image callbacks have ended when the call returns."""
        lib = sim.lib
        lib.pelkarsim_images_configure.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64]
        lib.pelkarsim_images_set_rate.argtypes = [ctypes.c_char_p, ctypes.c_double]
        lib.pelkarsim_images_running.argtypes = [ctypes.c_char_p]
        gev = Sim.GEV_ID.encode()

        class Counter(classes["PelkImageCallback"]):
            def __init__(self):
                self.this = pk.new_PelkImageCallback(self)
                self.lock = threading.Lock()
                self.count = 0
                self.late = 0  # calls after the camera let go
                self.closed = False
                self.arrived = threading.Event()

            def _ImageCallback(self, image):
                with self.lock:
                    self.count += 1
                    self.late += self.closed
                if self.count >= 3:
                    self.arrived.set()

        ends = [
            ("delete_Cam", lambda cam: pk.delete_Cam(cam)),
            ("delete_CamBase", lambda cam: pk.delete_CamBase(cam)),
            ("Connect to another camera", lambda cam: pk.CamBase_Connect(cam, Sim.U3V_ID)),
            ("Disconnect", lambda cam: pk.CamBase_Disconnect(cam)),
        ]
        for name, end in ends:
            with self.subTest(end=name):
                sim.reset()
                self.assertEqual(lib.pelkarsim_images_configure(gev, b"Mono8", 4, 2), 0)
                self.assertEqual(lib.pelkarsim_images_set_rate(gev, 1000.0), 0)
                cams = [new("CamBase" if name == "delete_CamBase" else "Cam") for _ in range(2)]
                for cam in cams:
                    pk.CamBase_Connect(cam, Sim.GEV_ID)
                cb = Counter()
                pk.CamBase_EnableImageCallback(cams[0], cb)
                pk.CamBase_StartStreaming(cams[0])
                self.assertTrue(cb.arrived.wait(60))
                # Another camera still bound keeps the device streaming.
                end(cams[0])
                self.assertEqual(sim.streaming(Sim.GEV_ID), 1)
                self.assertEqual(lib.pelkarsim_images_running(gev), 1)
                # The last one stops it before returning.
                end(cams[1])
                with cb.lock:
                    cb.closed = True
                self.assertEqual((sim.connections(Sim.GEV_ID), sim.streaming(Sim.GEV_ID)), (0, 0))
                self.assertEqual(lib.pelkarsim_images_running(gev), 0)
                count = cb.count
                cb.arrived.clear()
                self.assertFalse(cb.arrived.wait(0.2))  # 200 frame times at the set rate
                self.assertEqual((cb.count, cb.late), (count, 0))


class DiscoveryTest(TestCase):
    def entries(self, it):
        ids = []
        while True:
            try:
                ids.append(pk.CamInfo_GetId(pk.CamInfoIterator___next__(it)))
            except StopIteration as e:
                self.assertEqual(str(e), "End of iterator")
                return ids

    def test_list_and_entries(self):
        lst = pk.CamInfoList_Get()
        self.assertIsNot(lst, pk.CamInfoList_Get())
        self.assertFalse(pointer_object(lst).own())
        self.assertEqual(pk.CamInfoList_size(lst), 3)
        self.assertIs(pk.CamInfoList_Refresh(lst), True)
        gev, u3v, busy = (pk.CamInfoList___getitem__(lst, i) for i in range(3))
        self.assertEqual([pk.CamInfo_GetTLType(x) for x in (gev, u3v)], ["GigEVision", "USB3Vision"])
        self.assertEqual([pk.CamInfo_IsConnectable(x) for x in (gev, u3v, busy)], [True, True, False])
        self.assertEqual(pk.CamInfo_GetGevIpAddress(gev), "192.168.10.11")
        self.assertEqual(pk.CamInfo_GetUSBPortID(u3v), "2-1.4")
        for getter in Sim.TEXT_FIELDS:
            self.assertIsInstance(getattr(pk, "CamInfo_Get" + getter)(gev), str)
        self.assertEqual(pk.CamInfo_GetId(pk.CamInfoList___getitem__(lst, True)), Sim.U3V_ID)

    def test_simulated_identities_are_plainly_simulated(self):
        # Locally administered MACs (first byte 0x02) and made-up model names,
        # so no simulated camera passes for a real product in a list or log.
        lst = pk.CamInfoList_Get()
        for i in range(pk.CamInfoList_size(lst)):
            info = pk.CamInfoList___getitem__(lst, i)
            with self.subTest(id=pk.CamInfo_GetId(info)):
                self.assertTrue(pk.CamInfo_GetModelName(info).startswith("SimCam "))
                mac = pk.CamInfo_GetGevMACAddress(info)
                if pk.CamInfo_GetTLType(info) == "GigEVision":
                    self.assertEqual(int(mac.split(":")[0], 16) & 0x03, 0x02, mac)
                    self.assertEqual(pk.CamInfo_GetId(info), "GEV:" + mac)

    def test_index_errors(self):
        lst = pk.CamInfoList_Get()
        message = "in method 'CamInfoList___getitem__', argument 2 of type 'size_t'"
        self.assertRaisesMessage(OverflowError, message, pk.CamInfoList___getitem__, lst, -1)
        self.assertRaisesMessage(TypeError, message, pk.CamInfoList___getitem__, lst, 1.0)
        for index in (3, 2**64 - 1):
            with self.assertRaises(IndexError):
                pk.CamInfoList___getitem__(lst, index)
        self.assertRaisesMessage(TypeError, "in method 'CamInfoList_Refresh', argument 1 of type 'Pelkar::CamInfoList *'",
                                 pk.CamInfoList_Refresh, new("Cam"))

    def test_refresh_follows_the_bus(self):
        lst = pk.CamInfoList_Get()
        sim.add_camera("U3V:99", serial="99", tl_type="USB3Vision")
        self.assertEqual(pk.CamInfoList_size(lst), 3)
        pk.CamInfoList_Refresh(lst)
        self.assertEqual(pk.CamInfoList_size(lst), 4)
        kept = pk.CamInfoList___getitem__(lst, 0)
        sim.remove_camera(Sim.GEV_ID)
        pk.CamInfoList_Refresh(lst)
        self.assertEqual(self.entries(pk.CamInfoList___iter__(lst)), [Sim.U3V_ID, Sim.BUSY_ID, "U3V:99"])
        self.assertEqual(pk.CamInfo_GetId(kept), Sim.GEV_ID)  # entries handed out stay valid

    def test_iteration(self):
        lst = pk.CamInfoList_Get()
        it = pk.CamInfoList___iter__(lst)
        self.assertTrue(pointer_object(it).own())
        again = pk.CamInfoIterator___iter__(it)
        self.assertIsNot(again, it)
        self.assertFalse(pointer_object(again).own())
        self.assertEqual(pk.CamInfo_GetId(pk.CamInfoIterator___next__(again)), Sim.GEV_ID)
        self.assertEqual(self.entries(it), [Sim.U3V_ID, Sim.BUSY_ID])  # shared cursor
        sim.journal()
        for _ in range(2):
            with self.assertRaises(StopIteration):
                pk.CamInfoIterator___next__(it)

    def test_empty_list(self):
        lst = pk.CamInfoList_Get()
        for id in (Sim.GEV_ID, Sim.U3V_ID, Sim.BUSY_ID):
            sim.remove_camera(id)
        pk.CamInfoList_Refresh(lst)
        self.assertEqual(pk.CamInfoList_size(lst), 0)
        it = pk.CamInfoList___iter__(lst)
        self.assertEqual(self.entries(it), [])
        self.assertEqual(self.entries(it), [])

    def test_positions(self):
        lst = pk.CamInfoList_Get()
        it = pk.CamInfoList___iter__(lst)
        cur, end = pk.CamInfoIterator_cur_get(it), pk.CamInfoIterator_end_get(it)
        self.assertFalse(pointer_object(cur).own())
        self.assertIs(pk.CamInfoListIterator___ne__(cur, end), True)
        self.assertEqual(pk.CamInfo_GetId(pk.CamInfoListIterator___ref__(cur)), Sim.GEV_ID)
        self.assertIsNone(pk.CamInfoIterator_cur_set(it, end))
        self.assertIs(pk.CamInfoListIterator___eq__(pk.CamInfoIterator_cur_get(it), end), True)
        self.assertEqual(self.entries(it), [])
        fresh = pk.CamInfoList___iter__(lst)  # owns the position its cur_get proxy points at
        start = pk.new_CamInfoListIterator(pk.CamInfoIterator_cur_get(fresh))
        pk.CamInfoIterator_cur_set(it, start)
        self.assertEqual(len(self.entries(it)), 3)
        for setter in ("CamInfoIterator_cur_set", "CamInfoIterator_end_set"):
            for value in (None, 5, new("Cam")):
                with self.subTest(setter=setter, value=value):
                    self.assertRaisesMessage(TypeError, "in method '%s', argument 2 of type "
                                             "'Pelkar::CamInfoList::iterator *'" % setter, getattr(pk, setter), it, value)
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.CamInfoListIterator___ref__(pk.new_CamInfoListIterator())

    def test_module_iterator_construction(self):
        lst = pk.CamInfoList_Get()
        owner = pk.CamInfoList___iter__(lst)
        first, last = pk.CamInfoIterator_cur_get(owner), pk.CamInfoIterator_end_get(owner)
        it = pk.new_CamInfoIterator(first, last)
        self.assertEqual(len(self.entries(it)), 3)
        for args in [(first,), (first, last, last)]:
            with self.assertRaises(TypeError):
                pk.new_CamInfoIterator(*args)
        self.assertRaisesMessage(ValueError, "invalid null reference in method 'new_CamInfoIterator', argument 2 of type "
                                 "'Pelkar::CamInfoList::iterator'", pk.new_CamInfoIterator, first, None)
        self.assertRaisesMessage(TypeError, "in method 'new_CamInfoIterator', argument 1 of type "
                                 "'Pelkar::CamInfoList::iterator'", pk.new_CamInfoIterator, 1, last)
        stop = pk.new_CamInfoStopIterator()
        self.assertTrue(stop.own())
        self.assertIsNone(pk.delete_CamInfoStopIterator(stop))
        self.assertRaisesMessage(TypeError, "new_CamInfoStopIterator() takes exactly 0 arguments (1 given)",
                                 pk.new_CamInfoStopIterator, 1)

    def test_stepping_translates_library_exceptions(self):
        it = pk.CamInfoList___iter__(pk.CamInfoList_Get())
        for op in ("CamInfoListIterator::operator!=", "CamInfoListIterator::operator*"):
            with self.subTest(op=op):
                sim.fail(op, Sim.FeatureAccessException, op)
                with self.assertRaises(classes["FeatureAccessException"]):
                    pk.CamInfoIterator___next__(it)
        sim.fail("CamInfoListIterator::operator=", Sim.InvalidArgumentException, "assign")
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.CamInfoIterator_end_set(it, pk.CamInfoIterator_cur_get(it))

    def test_constructor_dispatch(self):
        for name in ("CamInfo", "CamInfoListIterator"):
            with self.subTest(name=name):
                self.assertRaisesMessage(NotImplementedError, overload_message(
                    "new_" + name, "Pelkar::%s::%s()" % (name, name),
                    "Pelkar::%s::%s(Pelkar::%s const &)" % (name, name, name)), getattr(pk, "new_" + name), 1)
        copy = pk.new_CamInfo(pk.CamInfoList___getitem__(pk.CamInfoList_Get(), 1))
        self.assertEqual(pk.CamInfo_GetId(copy), Sim.U3V_ID)
        self.assertEqual(pk.CamInfo_GetId(pk.new_CamInfo()), "")


class EventValueTest(TestCase):
    def test_default_and_copies(self):
        e = pk.new_PelkEvent()
        self.assertTrue(e.own())
        self.assertIs(pk.PelkEvent_IsEmpty(e), True)
        self.assertEqual((pk.PelkEvent_GetName(e), pk.PelkEvent_GetCameraId(e)), ("", ""))
        self.assertEqual((pk.PelkEvent_GetTimestamp(e), pk.PelkEvent_GetId(e)), (0, 0))
        before = sim.alive("PelkEvent")
        copy = pk.new_PelkEvent(e)
        pk.delete_PelkEvent(e)
        self.assertIs(pk.PelkEvent_IsEmpty(copy), True)
        self.assertEqual(sim.alive("PelkEvent"), before)
        self.assertIsNone(pk.delete_PelkEvent(None))

    def test_errors(self):
        self.assertRaisesMessage(ValueError, "invalid null reference in method 'new_PelkEvent', argument 1 of type "
                                 "'Pelkar::PelkEvent const &'", pk.new_PelkEvent, None)
        message = overload_message("new_PelkEvent", "Pelkar::PelkEvent::PelkEvent()",
                                   "Pelkar::PelkEvent::PelkEvent(Pelkar::PelkEvent const &)")
        for args in [(1,), (pk.new_PelkEvent(), pk.new_PelkEvent())]:
            self.assertRaisesMessage(NotImplementedError, message, pk.new_PelkEvent, *args)
        for name in ("IsEmpty", "GetName", "GetTimestamp", "GetId", "GetCameraId"):
            self.assertRaisesMessage(TypeError, "in method 'PelkEvent_%s', argument 1 of type 'Pelkar::PelkEvent const *'"
                                     % name, getattr(pk, "PelkEvent_" + name), new("Cam"))
        self.assertRaisesMessage(TypeError, "in method 'delete_PelkEvent', argument 1 of type 'Pelkar::PelkEvent *'",
                                 pk.delete_PelkEvent, new("Cam"))
        sim.fail("PelkEvent::GetName", Sim.PelkException, "name")
        with self.assertRaises(classes["PelkException"]):
            pk.PelkEvent_GetName(pk.new_PelkEvent())


if __name__ == "__main__":
    unittest.main()
