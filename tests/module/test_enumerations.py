"""The 155 enumeration-feature classes C<Name>: new_C<Name> (name and copy
forms), delete_C<Name>, C<Name>_Set, C<Name>_Get, C<Name>_swigregister, and
their enumeration constants."""
import ctypes
import os
import threading
import unittest

import support
from support import classes, connected_cam, pk, sim

ENUMS_TXT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "module", "enumerations", "enums.txt")


def read_enums():
    enums = []
    with open(ENUMS_TXT) as f:
        for line in f:
            words = line.split()
            if words:
                enums.append((words[0], words[1:]))
    return enums


ENUMS = read_enums()
INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1


def fn(name):
    return getattr(pk, name)


def set_offered(cls, obj, values, start):
    """Sets the highest enumerator from `start` down that the camera offers
    (features defined elsewhere in the library may offer fewer entries);
    returns (value, result of the Set)."""
    for value in range(start, -1, -1):
        try:
            return value, fn(cls + "_Set")(obj, value)
        except classes["InvalidArgumentException"]:
            continue
    raise AssertionError("%s: the camera offers no enumerator" % cls)


def define_enum(name, entries):
    """Gives the camera's feature `name` the entries "Name=value;..."."""
    f = sim.lib.pelkarsim_feature_define_enum
    f.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    f.restype = ctypes.c_int
    assert f(sim.GEV_ID.encode(), name.encode(), entries.encode()) == 0


class EnumerationData(unittest.TestCase):
    def test_enumerations_and_constants(self):
        self.assertEqual(len(ENUMS), 155)
        self.assertEqual(sum(len(v) for _, v in ENUMS), 1561)
        self.assertEqual(len(set(n for n, _ in ENUMS)), 155)
        for name, values in ENUMS:
            for value, enumerator in enumerate(values):
                constant = getattr(pk, "%s_%s" % (name, enumerator))
                self.assertIs(type(constant), int)
                self.assertEqual(constant, value, "%s_%s" % (name, enumerator))

    def test_telling_values(self):
        for constant, value in [("TriggerSource_Software", 28), ("TriggerSource_Off", 27), ("TriggerMode_Off", 0),
                                ("PixelFormat_Mono8", 136), ("PixelFormat_YUV8_UYV", 268),
                                ("PixelFormat_Coord3D_ABC16_Planar", 84), ("ChunkSelector_ZqSequencerEnable", 4),
                                ("ChunkSelector_Width", 55), ("UserSetFeatureSelector_ZQPFShift", 13),
                                ("EventSelector_TriggerSkipped", 88), ("DeviceTapGeometry_Geometry_8X_1Y", 46),
                                ("GevIPConfigurationStatus_none", 3), ("SharpeningMode_Off", 3),
                                ("ClTimeSlotsCount_Two", 2)]:
            self.assertEqual(getattr(pk, constant), value, constant)

    def test_five_functions_per_class(self):
        names = set(vars(pk))
        for name, _ in ENUMS:
            for f in ("new_C%s", "delete_C%s", "C%s_Set", "C%s_Get", "C%s_swigregister"):
                self.assertIn(f % name, names)
            self.assertNotIn("C%s_swiginit" % name, names)


class AllClasses(support.TestCase):
    """One pass over every class with the camera's own features."""

    def test_construct_set_get_copy_delete(self):
        cam = connected_cam()
        for name, values in ENUMS:
            cls = "C" + name
            with self.subTest(cls=cls):
                obj = fn("new_" + cls)(cam, name)
                self.assertEqual(type(obj).__name__, "SwigPyObject")
                self.assertTrue(obj.own())
                proxy = support.proxy(cls, obj)
                last, result = set_offered(cls, proxy, values, len(values) - 1)
                self.assertIsInstance(result, classes[cls])
                self.assertIsNot(result, proxy)
                self.assertFalse(support.pointer_object(result).own())
                self.assertEqual(int(support.pointer_object(result)), int(obj))
                got = fn(cls + "_Get")(proxy)
                self.assertIs(type(got), int)
                self.assertEqual(got, last)
                # The camera sees the entry of that name.
                feature = pk.CamBase_GetFeature(cam, name)
                self.assertEqual(pk.Feature_GetString(feature), values[last])
                # A copy acts on the same feature.
                copy = support.proxy(cls, fn("new_" + cls)(result))
                self.assertTrue(copy.thisown)
                first, _ = set_offered(cls, copy, values, last - 1 if last else 0)
                self.assertEqual(fn(cls + "_Get")(proxy), first)
                self.assertIsNone(fn("delete_" + cls)(copy))
                self.assertFalse(copy.thisown)
                self.assertIsNone(fn("delete_" + cls)(proxy))
        self.assertEqual(sim.alive("CAcquisitionMode"), 0)

    def test_argument_errors_name_every_class(self):
        cam = connected_cam()
        for name, values in ENUMS:
            cls = "C" + name
            with self.subTest(cls=cls):
                obj = support.new(cls, cam, name)
                self.assertRaisesMessage(TypeError, "in method '%s_Set', argument 1 of type 'Pelkar::%s *'" % (cls, cls),
                                         fn(cls + "_Set"), None, 0)
                self.assertRaisesMessage(TypeError, "in method '%s_Set', argument 2 of type 'Pelkar::%s'" % (cls, name),
                                         fn(cls + "_Set"), obj, 1.0)
                self.assertRaisesMessage(OverflowError, "in method '%s_Set', argument 2 of type 'Pelkar::%s'" % (cls, name),
                                         fn(cls + "_Set"), obj, INT32_MAX + 1)
                self.assertRaisesMessage(TypeError, "in method '%s_Get', argument 1 of type 'Pelkar::%s const *'" % (cls, cls),
                                         fn(cls + "_Get"), None)
                self.assertRaisesMessage(ValueError, "invalid null reference in method 'new_%s', argument 1 of type "
                                         "'Pelkar::%s const &'" % (cls, cls), fn("new_" + cls), None)
                self.assertRaisesMessage(TypeError, "in method 'delete_%s', argument 1 of type 'Pelkar::%s *'" % (cls, cls),
                                         fn("delete_" + cls), 5)
                with self.assertRaises(NotImplementedError) as cm:
                    fn("new_" + cls)(cam, name.encode())
                text = str(cm.exception)
                self.assertTrue(text.startswith(
                    "Wrong number or type of arguments for overloaded function 'new_%s'.\n  " % cls), text)
                self.assertTrue(text.endswith(
                    "\n    Pelkar::%s::%s(Pelkar::CamBase *,Pelkar::PelkString const &)\n"
                    "    Pelkar::%s::%s(Pelkar::%s const &)\n" % (cls, cls, cls, cls, cls)), text)


class OneClass(support.TestCase):
    """The family's behaviour in detail, on a few classes."""

    def setUp(self):
        super(OneClass, self).setUp()
        self.cam = connected_cam()
        self.mode = support.new("CTriggerMode", self.cam, "TriggerMode")
        self.source = support.new("CTriggerSource", self.cam, "TriggerSource")

    def test_values_pass_as_plain_integers(self):
        pk.CTriggerMode_Set(self.mode, True)
        self.assertEqual(pk.CTriggerMode_Get(self.mode), pk.TriggerMode_On)
        pk.CTriggerMode_Set(self.mode, False)
        self.assertEqual(pk.CTriggerMode_Get(self.mode), pk.TriggerMode_Off)
        # TriggerMode_Off given to the source selects its first entry.
        pk.CTriggerSource_Set(self.source, pk.TriggerMode_Off)
        self.assertEqual(pk.Feature_GetString(pk.CamBase_GetFeature(self.cam, "TriggerSource")), "Action0")
        pk.CTriggerSource_Set(self.source, pk.TriggerSource_Off)
        self.assertEqual(pk.CTriggerSource_Get(self.source), 27)
        for bad in ("1", 1.0, None, [1]):
            self.assertRaises(TypeError, pk.CTriggerMode_Set, self.mode, bad)
        self.assertRaises(OverflowError, pk.CTriggerMode_Set, self.mode, INT32_MIN - 1)

    def test_values_outside_the_enumeration_reach_the_library(self):
        # The module passes every 32-bit value on; the library refuses those
        # that are no enumerator, and the feature keeps its value.
        pk.CTriggerMode_Set(self.mode, pk.TriggerMode_On)
        sim.clear_journal()
        for value in (2, -1, INT32_MIN, INT32_MAX, 99):
            with self.assertRaises(classes["InvalidArgumentException"]):
                pk.CTriggerMode_Set(self.mode, value)
        self.assertTrue(support.journal_has(sim.journal(), "CTriggerMode::Set(-2147483648)"))
        self.assertEqual(pk.CTriggerMode_Get(self.mode), pk.TriggerMode_On)

    def test_entries_that_are_no_enumerators(self):
        # A camera may offer an entry that the enumeration does not list: Get
        # gives that entry's own value; a camera without an entry refuses it.
        define_enum("TriggerMode", "On=5;Pulse=7")
        pk.CamBase_SetFeature(self.cam, "TriggerMode", "Pulse")
        self.assertEqual(pk.CTriggerMode_Get(self.mode), 7)
        pk.CTriggerMode_Set(self.mode, pk.TriggerMode_On)
        self.assertEqual(pk.CTriggerMode_Get(self.mode), pk.TriggerMode_On)
        self.assertEqual(pk.Feature_GetInt(pk.CamBase_GetFeature(self.cam, "TriggerMode")), 5)
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.CTriggerMode_Set(self.mode, pk.TriggerMode_Off)

    def test_values_round_trip_through_the_camera(self):
        pk.CamBase_SetFeature(self.cam, "TriggerSource", "Software")
        self.assertEqual(pk.CTriggerSource_Get(self.source), pk.TriggerSource_Software)
        pk.CTriggerSource_Set(self.source, pk.TriggerSource_Line1)
        self.assertEqual(pk.Feature_GetString(pk.CamBase_GetFeature(self.cam, "TriggerSource")), "Line1")
        member = pk.FeatureAccess_TriggerSource_get(pk.Cam__f(self.cam))
        self.assertEqual(pk.CTriggerSource_Get(member), pk.TriggerSource_Line1)

    def test_other_classes_of_the_family_are_refused(self):
        self.assertRaisesMessage(TypeError, "in method 'CTriggerSource_Set', argument 1 of type 'Pelkar::CTriggerSource *'",
                                 pk.CTriggerSource_Set, self.mode, 0)
        self.assertRaisesMessage(TypeError, "in method 'CTriggerSource_Get', argument 1 of type "
                                 "'Pelkar::CTriggerSource const *'", pk.CTriggerSource_Get, self.mode)
        self.assertRaisesMessage(TypeError, "in method 'delete_CTriggerSource', argument 1 of type "
                                 "'Pelkar::CTriggerSource *'", pk.delete_CTriggerSource, self.mode)
        self.assertRaises(NotImplementedError, pk.new_CTriggerSource, self.mode)
        self.assertRaises(TypeError, pk.CTriggerMode_Get, pk.CamBase_GetFeature(self.cam, "TriggerMode"))
        self.assertRaises(TypeError, pk.CTriggerMode_Get, self.cam)
        # The bases accept every class of the family.
        self.assertEqual(pk.BaseFeature_GetName(self.mode), "TriggerMode")
        self.assertEqual(pk.BaseFeature_GetName(self.source), "TriggerSource")
        self.assertEqual(pk.EnumerationFeature_GetString(self.mode), "Off")
        self.assertEqual(pk.EnumerationFeature_GetString(self.source), "Action0")

    def test_constructor_dispatch(self):
        cls = "CAcquisitionMode"
        # Name form: a Cam or a CamBase camera, or None.
        for camera in (self.cam, support.new("CamBase"), None):
            obj = pk.new_CAcquisitionMode(camera, "AcquisitionMode")
            self.assertTrue(obj.own())
            pk.delete_CAcquisitionMode(obj)
        # Copy form: an owned or a borrowed object of the same class.
        member = pk.FeatureAccess_AcquisitionMode_get(pk.Cam__f(self.cam))
        copy = support.proxy(cls, pk.new_CAcquisitionMode(member))
        pk.CAcquisitionMode_Set(copy, pk.AcquisitionMode_SingleFrame)
        pk.delete_CAcquisitionMode(copy)
        self.assertEqual(pk.CAcquisitionMode_Get(member), pk.AcquisitionMode_SingleFrame)
        # No case fits.
        for args in [(), (self.cam,), (self.cam, "AcquisitionMode", 1), (self.cam, 5), (self.cam, b"AcquisitionMode"),
                     ("AcquisitionMode", self.cam), (self.mode,), ("AcquisitionMode",)]:
            with self.subTest(args=args):
                self.assertRaises(NotImplementedError, pk.new_CAcquisitionMode, *args)
        self.assertRaisesMessage(ValueError, "Expected a string", pk.new_CAcquisitionMode, self.cam, None)
        self.assertRaises(UnicodeEncodeError, pk.new_CAcquisitionMode, self.cam, "\udcff")

    def test_name_is_cut_at_nul(self):
        obj = support.new("CAcquisitionMode", self.cam, "AcquisitionMode\0tail")
        self.assertEqual(pk.BaseFeature_GetName(obj), "AcquisitionMode")

    def test_unknown_name_and_missing_camera_raise_library_exceptions(self):
        unknown = support.new("CTriggerMode", self.cam, "NoSuchFeature")
        self.assertRaises(classes["FeatureAccessException"], pk.CTriggerMode_Get, unknown)
        self.assertRaises(classes["FeatureAccessException"], pk.CTriggerMode_Set, unknown, 0)
        nocam = support.new("CTriggerMode", None, "TriggerMode")
        self.assertRaises(classes["PelkException"], pk.CTriggerMode_Get, nocam)
        unconnected = support.new("Cam")
        offline = support.new("CTriggerMode", unconnected, "TriggerMode")
        self.assertRaises(classes["NotConnectedException"], pk.CTriggerMode_Get, offline)

    def test_library_exceptions_are_translated(self):
        for op, call in [("CTriggerMode::Get", lambda: pk.CTriggerMode_Get(self.mode)),
                         ("CTriggerMode::Set", lambda: pk.CTriggerMode_Set(self.mode, 1)),
                         ("CTriggerMode::CTriggerMode", lambda: pk.new_CTriggerMode(self.cam, "TriggerMode")),
                         ("CTriggerMode::CTriggerMode", lambda: pk.new_CTriggerMode(self.mode))]:
            for kind in library_kinds():
                with self.subTest(op=op, kind=kind):
                    created = sim.created("CTriggerMode")
                    sim.fail(op, getattr(sim, kind), "failed %s" % kind)
                    with self.assertRaises(classes[kind]) as cm:
                        call()
                    self.assertIs(type(cm.exception), classes[kind])
                    self.assertEqual(pk.PelkException_GetDescription(cm.exception), "failed %s" % kind)
                    self.assertEqual(sim.created("CTriggerMode"), created)

    def test_library_calls_release_the_interpreter_lock(self):
        # Each library call waits in the library while this thread goes on
        # running Python code.
        cases = [("CTriggerMode::CTriggerMode", pk.new_CTriggerMode, (self.cam, "TriggerMode")),
                 ("CTriggerMode::CTriggerMode", pk.new_CTriggerMode, (self.mode,)),
                 ("CTriggerMode::Set", pk.CTriggerMode_Set, (self.mode, pk.TriggerMode_On)),
                 ("CTriggerMode::Get", pk.CTriggerMode_Get, (self.mode,))]
        for op, call, args in cases:
            with self.subTest(op=op, args=len(args)):
                done = []
                sim.hold(op)
                t = threading.Thread(target=lambda: done.append(call(*args)))
                t.start()
                try:
                    self.assertTrue(sim.wait_held())
                    self.assertEqual(pk.CTriggerSource_Get(self.source), 0)
                    self.assertEqual(done, [])
                finally:
                    sim.release()
                    t.join()
                self.assertEqual(len(done), 1)
                if call is pk.new_CTriggerMode:
                    pk.delete_CTriggerMode(done[0])

    def test_delete(self):
        before = sim.destroyed("CTriggerMode")
        self.assertIsNone(pk.delete_CTriggerMode(None))
        # A borrowed member is not destroyed through its proxy.
        member = pk.FeatureAccess_TriggerMode_get(pk.Cam__f(self.cam))
        pk.delete_CTriggerMode(member)
        self.assertEqual(sim.destroyed("CTriggerMode"), before)
        self.assertEqual(pk.CTriggerMode_Get(member), 0)
        # An owned object is destroyed once, also when its proxy dies later.
        obj = support.new("CTriggerMode", self.cam, "TriggerMode")
        pk.delete_CTriggerMode(obj)
        self.assertEqual(sim.destroyed("CTriggerMode"), before + 1)
        self.assertFalse(obj.thisown)
        del obj
        self.assertEqual(sim.destroyed("CTriggerMode"), before + 1)
        self.assertRaises(TypeError, pk.delete_CTriggerMode)
        self.assertRaises(TypeError, pk.delete_CTriggerMode, self.mode, self.mode)

    def test_objects_outlive_their_camera(self):
        # A C<Name> made for a camera holds it weakly; the camera's own
        # members go with the camera, and so do the proxies that borrow them.
        for how in ("delete", "drop"):
            cam = connected_cam()
            made = [support.new(cls, cam, cls[1:]) for cls in ("CTriggerMode", "CPixelFormat", "CAcquisitionMode")]
            copy = support.new("CTriggerMode", made[0])
            member = pk.FeatureAccess_TriggerSource_get(pk.Cam__f(cam))
            result = pk.CTriggerSource_Set(member, 0)
            if how == "delete":
                pk.delete_Cam(cam)
            del cam
            for obj in made + [copy]:
                cls = type(obj).__name__
                with self.subTest(how=how, cls=cls):
                    for call in (lambda: fn(cls + "_Get")(obj), lambda: fn(cls + "_Set")(obj, 0),
                                 lambda: pk.EnumerationFeature_GetString(obj)):
                        with self.assertRaises(classes["NotConnectedException"]) as cm:
                            call()
                        self.assertEqual(pk.PelkException_GetDescription(cm.exception),
                                         "The camera of this feature was destroyed")
            for proxy in (member, result):
                with self.subTest(how=how, proxy=proxy):
                    self.assertRaisesMessage(
                        TypeError, "in method 'CTriggerSource_Get', argument 1 of type 'Pelkar::CTriggerSource const *'",
                        pk.CTriggerSource_Get, proxy)
                    self.assertRaisesMessage(
                        TypeError, "in method 'BaseFeature_GetName', argument 1 of type 'Pelkar::BaseFeature const *'",
                        pk.BaseFeature_GetName, proxy)
            # Deleting the stale proxy destroys nothing.
            destroyed = sim.destroyed("CTriggerSource")
            self.assertIsNone(pk.delete_CTriggerSource(member))
            self.assertEqual(sim.destroyed("CTriggerSource"), destroyed)

    def test_registration(self):
        self.assertRaises(TypeError, pk.CTriggerMode_swigregister, classes["CTriggerMode"], 1)
        self.assertRaises(TypeError, pk.CTriggerMode_Get)
        other = type("OtherTriggerMode", (object,), {})
        try:
            self.assertIsNone(pk.CTriggerMode_swigregister(other))
            self.assertIs(type(pk.CTriggerMode_Set(self.mode, 1)), other)
            self.assertIs(type(pk.FeatureAccess_TriggerMode_get(pk.Cam__f(self.cam))), other)
        finally:
            support.define("CTriggerMode")
        self.assertIs(type(pk.CTriggerMode_Set(self.mode, 1)), classes["CTriggerMode"])


def library_kinds():
    return list(support.Sim.LIBRARY_KINDS)


if __name__ == "__main__":
    unittest.main()
