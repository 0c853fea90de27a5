"""The named feature set FeatureAccess: its constructors, deletion,
registration and the 616 member getters FeatureAccess_<Member>_get."""
import ctypes
import os
import threading
import unittest

import support
from support import classes, connected_cam, pk, sim

MEMBERS_TXT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "module", "featureaccess",
                           "members.txt")


def read_members():
    with open(MEMBERS_TXT) as f:
        return [tuple(line.split()) for line in f if line.split()]


MEMBERS = read_members()
KINDS = ("IntegerFeature", "DoubleFeature", "StringFeature", "BoolFeature", "CommandFeature", "RegisterFeature")

# A function of each kind that takes the member as its only argument.
READER = {
    "IntegerFeature": "IntegerFeature_Get",
    "DoubleFeature": "DoubleFeature_Get",
    "StringFeature": "StringFeature_GetString",
    "BoolFeature": "BoolFeature_Get",
    "CommandFeature": "CommandFeature_IsDone",
    "RegisterFeature": "RegisterFeature_GetRegisterLength",
}
CONST_READER = {"RegisterFeature_GetRegisterLength", "CommandFeature_IsDone", "StringFeature_GetString"}
# A foreign typed family for each kind.
FOREIGN = {
    "IntegerFeature": "BoolFeature_Get",
    "DoubleFeature": "IntegerFeature_Get",
    "StringFeature": "DoubleFeature_Get",
    "BoolFeature": "IntegerFeature_Get",
    "CommandFeature": "BoolFeature_Get",
    "RegisterFeature": "StringFeature_GetString",
}


def reader(cls):
    return READER.get(cls, cls + "_Get")


def foreign(cls):
    if cls in FOREIGN:
        return FOREIGN[cls]
    return "CTriggerMode_Get" if cls != "CTriggerMode" else "CTriggerSource_Get"


def argument_type(function):
    cls = function.split("_")[0]
    const = " const" if function.endswith("_Get") or function in CONST_READER else ""
    return "Pelkar::%s%s *" % (cls, const)


def define_command(name, pending_polls):
    f = sim.lib.pelkarsim_feature_define_command
    f.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    f.restype = ctypes.c_int
    assert f(sim.GEV_ID.encode(), name.encode(), pending_polls) == 0


class Members(support.TestCase):
    def setUp(self):
        super(Members, self).setUp()
        self.cam = connected_cam()
        self.fa = pk.Cam__f(self.cam)

    def test_member_list(self):
        self.assertEqual(len(MEMBERS), 616)
        names = [m[0] for m in MEMBERS]
        self.assertEqual(names, sorted(names))
        counts = {}
        for _, cls in MEMBERS:
            key = cls if cls in KINDS else "enumeration"
            counts[key] = counts.get(key, 0) + 1
        self.assertEqual(counts, {"IntegerFeature": 270, "enumeration": 155, "BoolFeature": 68, "DoubleFeature": 57,
                                  "CommandFeature": 36, "StringFeature": 24, "RegisterFeature": 6})
        for name, cls in MEMBERS:
            if cls not in KINDS:
                self.assertEqual(cls, "C" + name)

    def test_every_getter_gives_a_borrowed_proxy_of_its_class(self):
        self.assertIsInstance(self.fa, classes["FeatureAccess"])
        for name, cls in MEMBERS:
            with self.subTest(member=name):
                getter = getattr(pk, "FeatureAccess_%s_get" % name)
                p = getter(self.fa)
                self.assertIs(type(p), classes[cls])
                self.assertFalse(p.thisown)
                # Each call makes a new proxy of the same member.
                q = getter(self.fa)
                self.assertIsNot(p, q)
                self.assertEqual(int(support.pointer_object(p)), int(support.pointer_object(q)))
                # Its own family and BaseFeature accept it.
                self.assertEqual(pk.BaseFeature_GetName(p), name)
                getattr(pk, reader(cls))(p)
                # A foreign typed family and the untyped Feature refuse it.
                f = foreign(cls)
                self.assertRaisesMessage(TypeError, "in method '%s', argument 1 of type '%s'" % (f, argument_type(f)),
                                         getattr(pk, f), p)
                self.assertRaises(TypeError, pk.Feature_GetName, p)
                if cls not in KINDS:
                    pk.EnumerationFeature_GetString(p)

    def test_getter_errors(self):
        for name, _ in MEMBERS:
            getter = getattr(pk, "FeatureAccess_%s_get" % name)
            message = "in method 'FeatureAccess_%s_get', argument 1 of type 'Pelkar::FeatureAccess *'" % name
            for bad in (None, 5, self.cam):
                self.assertRaisesMessage(TypeError, message, getter, bad)
        self.assertRaises(TypeError, pk.FeatureAccess_Width_get)
        self.assertRaises(TypeError, pk.FeatureAccess_Width_get, self.fa, self.fa)
        member = pk.FeatureAccess_PixelFormat_get(self.fa)
        self.assertRaises(TypeError, pk.FeatureAccess_Width_get, member)

    def test_getters_make_no_library_call(self):
        sim.clear_journal()
        for name, _ in MEMBERS:
            getattr(pk, "FeatureAccess_%s_get" % name)(self.fa)
        self.assertEqual(sim.journal(), [])

    def test_look_alike_members_are_distinct(self):
        pairs = [("SharpeningSensitivityThreshold", "SharpeningSensitvityThreshold"),
                 ("LineDebouncerHighTime", "LineDebouncerHighTimeAbs"),
                 ("LineDebouncerLowTime", "LineDebouncerLowTimeAbs"),
                 ("HighConversionGain", "HighConversionGainEnable"),
                 ("CalibrationMatrixValue", "zqCalibrationMatrixValue"),
                 ("ImageData", "ImageDataEnable"),
                 ("zqSerialASCIIReadBuffer", "zqSerialBinaryReadBuffer")]
        for a, b in pairs:
            pa = getattr(pk, "FeatureAccess_%s_get" % a)(self.fa)
            pb = getattr(pk, "FeatureAccess_%s_get" % b)(self.fa)
            self.assertNotEqual(int(support.pointer_object(pa)), int(support.pointer_object(pb)))
            self.assertEqual(pk.BaseFeature_GetName(pa), a)
            self.assertEqual(pk.BaseFeature_GetName(pb), b)
        first = pk.FeatureAccess_SharpeningSensitivityThreshold_get(self.fa)
        second = pk.FeatureAccess_SharpeningSensitvityThreshold_get(self.fa)
        pk.IntegerFeature_Set(first, 3)
        pk.IntegerFeature_Set(second, 4)
        self.assertEqual(pk.IntegerFeature_Get(first), 3)
        self.assertEqual(pk.IntegerFeature_Get(second), 4)
        self.assertIs(type(pk.FeatureAccess_HighConversionGain_get(self.fa)), classes["DoubleFeature"])
        self.assertIs(type(pk.FeatureAccess_HighConversionGainEnable_get(self.fa)), classes["BoolFeature"])
        self.assertIs(type(pk.FeatureAccess_ZQPFShift_get(self.fa)), classes["CZQPFShift"])
        self.assertIs(type(pk.FeatureAccess_zqSerialMode_get(self.fa)), classes["CzqSerialMode"])


    def test_members_whose_names_read_like_another_kind(self):
        cases = {
            "BoolFeature": ["AcquisitionStatus", "LineStatus", "TransferStatus", "UserOutputValue", "BitShift",
                            "GevSupportedOption", "ImageDataEnable"],
            "StringFeature": ["ColorTransformationOutputColorSpace"],
            "CommandFeature": ["WhiteBalance", "CounterReset"],
            "RegisterFeature": ["ImageData"],
            "IntegerFeature": ["ConcatenationEnable", "ZqSequencerSetActive", "DeviceTemperatureStatusTransition",
                               "ActionSelector", "CustomDataSelector", "DeviceStreamChannelSelector",
                               "GevInterfaceSelector", "ZqSequencerSetSelector", "TLParamsLocked", "zqSerialStatus"],
        }
        for cls, names in cases.items():
            for name in names:
                with self.subTest(member=name):
                    self.assertIs(type(getattr(pk, "FeatureAccess_%s_get" % name)(self.fa)), classes[cls])
        for f in ("BoolFeature_Get", "DoubleFeature_Get", "Feature_GetName"):
            self.assertRaises(TypeError, getattr(pk, f), pk.FeatureAccess_WhiteBalance_get(self.fa))

    def test_enumeration_member_through_its_bases(self):
        member = pk.FeatureAccess_TriggerMode_get(self.fa)
        # SetInt of the base gives a proxy typed by the base, which the class's
        # own functions refuse; the class's Set gives one of the class again.
        base = pk.EnumerationFeature_SetInt(member, pk.TriggerMode_On)
        self.assertIs(type(base), classes["EnumerationFeature"])
        self.assertRaisesMessage(TypeError, "in method 'CTriggerMode_Get', argument 1 of type "
                                 "'Pelkar::CTriggerMode const *'", pk.CTriggerMode_Get, base)
        self.assertEqual(pk.CTriggerMode_Get(member), pk.TriggerMode_On)
        self.assertIs(type(pk.CTriggerMode_Set(member, pk.TriggerMode_Off)), classes["CTriggerMode"])
        self.assertEqual(pk.EnumerationFeature_GetString(member), "Off")

class RoundTrip(support.TestCase):
    """A value set through a member is the camera's value, and the other way
    round, for every writable member of each kind."""

    def setUp(self):
        super(RoundTrip, self).setUp()
        self.cam = connected_cam()
        self.fa = pk.Cam__f(self.cam)

    def member(self, name):
        return getattr(pk, "FeatureAccess_%s_get" % name)(self.fa)

    def feature(self, name):
        return pk.CamBase_GetFeature(self.cam, name)

    def writable(self, name):
        m = self.member(name)
        return pk.BaseFeature_IsWritable(m) and pk.BaseFeature_IsReadable(m)

    def test_integer_members(self):
        tested = 0
        for name, cls in MEMBERS:
            if cls != "IntegerFeature" or not self.writable(name):
                continue
            with self.subTest(member=name):
                m = self.member(name)
                lo, inc = pk.IntegerFeature_GetMin(m), pk.IntegerFeature_GetInc(m)
                value = lo + inc if pk.IntegerFeature_Get(m) == lo else lo
                pk.IntegerFeature_Set(m, value)
                self.assertEqual(pk.Feature_GetInt(self.feature(name)), value)
                pk.CamBase_SetFeature(self.cam, name, lo + 2 * inc)
                self.assertEqual(pk.IntegerFeature_Get(m), lo + 2 * inc)
                tested += 1
        self.assertGreater(tested, 200)

    def test_double_members(self):
        tested = 0
        for name, cls in MEMBERS:
            if cls != "DoubleFeature" or not self.writable(name):
                continue
            with self.subTest(member=name):
                m = self.member(name)
                lo, hi = pk.DoubleFeature_GetMin(m), pk.DoubleFeature_GetMax(m)
                value = lo if pk.DoubleFeature_Get(m) != lo else hi
                pk.DoubleFeature_Set(m, value)
                self.assertEqual(pk.Feature_GetDouble(self.feature(name)), value)
                pk.Feature_SetDouble(self.feature(name), hi)
                self.assertEqual(pk.DoubleFeature_Get(m), hi)
                tested += 1
        self.assertGreater(tested, 40)

    def test_string_members(self):
        tested = 0
        for name, cls in MEMBERS:
            if cls != "StringFeature" or not self.writable(name):
                continue
            with self.subTest(member=name):
                m = self.member(name)
                pk.StringFeature_SetString(m, "zq-" + name[:8])
                self.assertEqual(pk.Feature_GetString(self.feature(name)), "zq-" + name[:8])
                pk.CamBase_SetFeature(self.cam, name, "back")
                self.assertEqual(pk.StringFeature_GetString(m), "back")
                tested += 1
        self.assertGreater(tested, 10)

    def test_bool_members(self):
        tested = 0
        for name, cls in MEMBERS:
            if cls != "BoolFeature" or not self.writable(name):
                continue
            with self.subTest(member=name):
                m = self.member(name)
                value = not pk.BoolFeature_Get(m)
                pk.BoolFeature_Set(m, value)
                self.assertIs(pk.Feature_GetBool(self.feature(name)), value)
                pk.CamBase_SetFeature(self.cam, name, not value)
                self.assertIs(pk.BoolFeature_Get(m), not value)
                tested += 1
        self.assertGreater(tested, 50)

    def test_command_and_register_members(self):
        for name, cls in MEMBERS:
            if cls == "CommandFeature":
                with self.subTest(member=name):
                    # The camera's command stays busy for one poll after it ran.
                    define_command(name, 1)
                    m = self.member(name)
                    self.assertTrue(pk.CommandFeature_IsDone(m))
                    result = pk.CommandFeature_Execute(m)
                    self.assertEqual(int(support.pointer_object(result)), int(support.pointer_object(m)))
                    self.assertFalse(pk.Feature_IsDone(self.feature(name)))
                    self.assertTrue(pk.CommandFeature_IsDone(m))
            elif cls == "RegisterFeature":
                with self.subTest(member=name):
                    m = self.member(name)
                    self.assertEqual(pk.RegisterFeature_GetRegisterLength(m),
                                     pk.Feature_GetRegisterLength(self.feature(name)))
                    self.assertEqual(pk.RegisterFeature_GetRegisterAddress(m),
                                     pk.Feature_GetRegisterAddress(self.feature(name)))

    def test_enumeration_members(self):
        tested = 0
        for name, cls in MEMBERS:
            if cls in KINDS or not self.writable(name):
                continue
            with self.subTest(member=name):
                m = self.member(name)
                entry = pk.EnumerationFeature_GetString(m)
                try:
                    pk.CamBase_SetFeature(self.cam, name, entry)
                except classes["PelkException"]:
                    self.fail("the camera refuses its own entry %r" % entry)
                value = pk.__dict__[cls + "_Get"](m)
                self.assertEqual(getattr(pk, "%s_%s" % (name, entry), value), value)
                result = pk.__dict__[cls + "_Set"](m, value)
                self.assertIs(type(result), classes[cls])
                self.assertEqual(pk.Feature_GetString(self.feature(name)), entry)
                tested += 1
        self.assertGreater(tested, 100)


class Construction(support.TestCase):
    def setUp(self):
        super(Construction, self).setUp()
        self.cam = connected_cam()

    def test_camera_form(self):
        for camera in (self.cam, support.new("CamBase"), None):
            obj = pk.new_FeatureAccess(camera)
            self.assertEqual(type(obj).__name__, "SwigPyObject")
            self.assertTrue(obj.own())
            self.assertIsNone(pk.delete_FeatureAccess(obj))
            self.assertFalse(obj.own())
        own = support.new("FeatureAccess", self.cam)
        pk.IntegerFeature_Set(pk.FeatureAccess_Width_get(own), 64)
        self.assertEqual(pk.Feature_GetInt(pk.CamBase_GetFeature(self.cam, "Width")), 64)

    def test_copy_form(self):
        borrowed = pk.Cam__f(self.cam)
        self.assertFalse(borrowed.thisown)
        copy = support.new("FeatureAccess", borrowed)
        self.assertTrue(copy.thisown)
        a = pk.FeatureAccess_TriggerMode_get(copy)
        b = pk.FeatureAccess_TriggerMode_get(borrowed)
        self.assertNotEqual(int(support.pointer_object(a)), int(support.pointer_object(b)))
        pk.CTriggerMode_Set(a, pk.TriggerMode_On)
        self.assertEqual(pk.CTriggerMode_Get(b), pk.TriggerMode_On)
        alive = sim.alive("FeatureAccess")
        del a, copy
        self.assertEqual(sim.alive("FeatureAccess"), alive - 1)
        self.assertEqual(pk.CTriggerMode_Get(b), pk.TriggerMode_On)

    def test_no_form_fits(self):
        for args in [(), (self.cam, self.cam), (5,), ("cam",), (pk.FeatureAccess_Width_get(pk.Cam__f(self.cam)),)]:
            with self.subTest(args=args):
                with self.assertRaises(NotImplementedError) as cm:
                    pk.new_FeatureAccess(*args)
                text = str(cm.exception)
                self.assertTrue(text.startswith(
                    "Wrong number or type of arguments for overloaded function 'new_FeatureAccess'.\n  "), text)
                self.assertTrue(text.endswith("\n    Pelkar::FeatureAccess::FeatureAccess(Pelkar::CamBase *)\n"
                                              "    Pelkar::FeatureAccess::FeatureAccess(Pelkar::FeatureAccess const &)\n"),
                                text)

    def test_delete(self):
        self.assertIsNone(pk.delete_FeatureAccess(None))
        self.assertRaisesMessage(TypeError, "in method 'delete_FeatureAccess', argument 1 of type "
                                 "'Pelkar::FeatureAccess *'", pk.delete_FeatureAccess, self.cam)
        # The camera's own set is not destroyed through a borrowed proxy.
        before = sim.destroyed("FeatureAccess")
        pk.delete_FeatureAccess(pk.Cam__f(self.cam))
        self.assertEqual(sim.destroyed("FeatureAccess"), before)
        pk.BaseFeature_GetName(pk.FeatureAccess_Gain_get(pk.Cam__f(self.cam)))

    def test_library_exceptions(self):
        borrowed = pk.Cam__f(self.cam)
        created = sim.created("FeatureAccess")
        for kind in support.Sim.LIBRARY_KINDS:
            for args in [(self.cam,), (borrowed,)]:
                with self.subTest(kind=kind, args=args):
                    sim.fail("FeatureAccess::FeatureAccess", getattr(sim, kind), "no set")
                    with self.assertRaises(classes[kind]) as cm:
                        pk.new_FeatureAccess(*args)
                    self.assertIs(type(cm.exception), classes[kind])
        self.assertEqual(sim.created("FeatureAccess"), created)

    def test_constructors_release_the_interpreter_lock(self):
        borrowed = pk.Cam__f(self.cam)
        for args in [(self.cam,), (borrowed,)]:
            with self.subTest(args=args):
                done = []
                sim.hold("FeatureAccess::FeatureAccess")
                t = threading.Thread(target=lambda: done.append(pk.new_FeatureAccess(*args)))
                t.start()
                try:
                    self.assertTrue(sim.wait_held())
                    # This thread runs Python while the other waits in the library.
                    self.assertIsNotNone(pk.FeatureAccess_Gain_get(borrowed))
                    self.assertEqual(done, [])
                finally:
                    sim.release()
                    t.join()
                self.assertEqual(len(done), 1)
                pk.delete_FeatureAccess(done[0])

    def test_registration(self):
        other = type("OtherFeatureAccess", (object,), {})
        try:
            pk.FeatureAccess_swigregister(other)
            self.assertIs(type(pk.Cam__f(self.cam)), other)
        finally:
            support.define("FeatureAccess")
        self.assertIs(type(pk.Cam__f(self.cam)), classes["FeatureAccess"])


# One member of each kind with a function that reads it.
SAMPLES = [("Width", "IntegerFeature_Get"), ("ExposureTime", "DoubleFeature_Get"),
           ("DeviceUserID", "StringFeature_GetString"), ("ReverseX", "BoolFeature_Get"),
           ("TriggerSoftware", "CommandFeature_IsDone"), ("UserSetData", "RegisterFeature_GetRegisterLength"),
           ("PixelFormat", "CPixelFormat_Get")]


def stale_message(function):
    return "in method '%s', argument 1 of type '%s'" % (function, argument_type(function))


class Lifetime(support.TestCase):
    """Proxies that borrow a set, or a member of it, once the set is gone."""

    def members(self, fa):
        return [(getattr(pk, "FeatureAccess_%s_get" % name)(fa), read) for name, read in SAMPLES]

    def assertCleared(self, fa, members):
        for name, _ in SAMPLES:
            getter = "FeatureAccess_%s_get" % name
            self.assertRaisesMessage(TypeError, "in method '%s', argument 1 of type 'Pelkar::FeatureAccess *'"
                                     % getter, getattr(pk, getter), fa)
        for member, read in members:
            self.assertRaisesMessage(TypeError, stale_message(read), getattr(pk, read), member)
            self.assertRaises(TypeError, pk.BaseFeature_GetName, member)

    def test_camera_set_goes_with_the_camera(self):
        ends = [("delete_Cam", lambda cam: pk.delete_Cam(cam)), ("delete_CamBase", lambda cam: pk.delete_CamBase(cam)),
                ("drop", lambda cam: None)]
        for how, end in ends:
            with self.subTest(how=how):
                cam = connected_cam()
                fa, again = pk.Cam__f(cam), pk.Cam__f(cam)
                members = self.members(fa) + self.members(again)
                results = [(pk.IntegerFeature_Set(members[0][0], 16), "IntegerFeature_Get"),
                           (pk.CPixelFormat_Set(members[6][0], 0), "CPixelFormat_Get"),
                           (pk.CommandFeature_Execute(members[4][0]), "CommandFeature_IsDone")]
                self.assertEqual(pk.IntegerFeature_Get(results[0][0]), 16)
                alive = sim.alive("FeatureAccess")
                end(cam)
                del cam
                self.assertEqual(sim.alive("FeatureAccess"), alive - 1)
                self.assertCleared(fa, members + results)
                self.assertCleared(again, [])
                # A stale proxy neither copies nor deletes anything.
                self.assertRaisesMessage(ValueError, "invalid null reference in method 'new_FeatureAccess', argument 1 "
                                         "of type 'Pelkar::FeatureAccess const &'", pk.new_FeatureAccess, fa)
                self.assertIsNone(pk.delete_FeatureAccess(fa))
                self.assertIsNone(pk.delete_IntegerFeature(members[0][0]))
                self.assertEqual(sim.alive("FeatureAccess"), alive - 1)

    def test_other_sets_stay(self):
        cam, other = connected_cam(), connected_cam()
        fa, other_fa = pk.Cam__f(cam), pk.Cam__f(other)
        own = support.new("FeatureAccess", cam)
        kept = self.members(other_fa) + self.members(own)
        copy = support.new("FeatureAccess", fa)
        pk.IntegerFeature_Set(pk.FeatureAccess_Width_get(other_fa), 24)
        pk.delete_Cam(cam)
        self.assertEqual(pk.IntegerFeature_Get(kept[0][0]), 24)
        self.assertEqual(pk.BaseFeature_GetName(pk.FeatureAccess_Gain_get(other_fa)), "Gain")
        # The sets made for the destroyed camera live on, detached from it.
        for member, read in self.members(own) + self.members(copy):
            with self.assertRaises(classes["NotConnectedException"]) as cm:
                getattr(pk, read)(member)
            self.assertEqual(pk.PelkException_GetDescription(cm.exception), "The camera of this feature was destroyed")
        for member, read in kept[:len(SAMPLES)]:
            getattr(pk, read)(member)

    def test_owned_set_takes_its_members_with_it(self):
        cam = connected_cam()
        for how in ("delete", "drop"):
            with self.subTest(how=how):
                own = support.new("FeatureAccess", cam)
                bare = pk.new_FeatureAccess(pk.Cam__f(cam))
                members = self.members(own) + self.members(bare)
                members.append((pk.IntegerFeature_Set(members[0][0], 8), "IntegerFeature_Get"))
                if how == "delete":
                    pk.delete_FeatureAccess(own)
                    pk.delete_FeatureAccess(bare)
                del own, bare
                for member, read in members:
                    self.assertRaisesMessage(TypeError, stale_message(read), getattr(pk, read), member)
        # The camera's own set is untouched.
        self.assertEqual(pk.IntegerFeature_Get(pk.FeatureAccess_Width_get(pk.Cam__f(cam))), 8)


if __name__ == "__main__":
    unittest.main()
