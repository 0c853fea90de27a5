"""Generic features: Feature, the typed accessors, feature lists, positions
and the module's walk over a list (Iterator, StopIterator)."""
import array
import ctypes
import threading
import unittest

from support import TestCase, classes, new, overload_message, pk, pointer_object, sim

c = ctypes
for _name, _res, _args in [
    ("pelkarsim_feature_define_int", c.c_int, [c.c_char_p, c.c_char_p, c.c_int64, c.c_int64, c.c_int64, c.c_int64]),
    ("pelkarsim_feature_define_double", c.c_int,
     [c.c_char_p, c.c_char_p, c.c_double, c.c_double, c.c_double, c.c_double, c.c_uint64, c.c_char_p]),
    ("pelkarsim_feature_define_string", c.c_int, [c.c_char_p, c.c_char_p, c.c_char_p, c.c_size_t, c.c_int64]),
    ("pelkarsim_feature_define_bool", c.c_int, [c.c_char_p, c.c_char_p, c.c_int]),
    ("pelkarsim_feature_define_command", c.c_int, [c.c_char_p, c.c_char_p, c.c_int]),
    ("pelkarsim_feature_define_enum", c.c_int, [c.c_char_p, c.c_char_p, c.c_char_p]),
    ("pelkarsim_feature_define_register", c.c_int, [c.c_char_p, c.c_char_p, c.c_uint64, c.c_char_p, c.c_size_t]),
    ("pelkarsim_feature_set_access", c.c_int, [c.c_char_p, c.c_char_p, c.c_int, c.c_int, c.c_int]),
    ("pelkarsim_feature_set_texts", c.c_int, [c.c_char_p] * 8),
    ("pelkarsim_feature_set_selects", c.c_int, [c.c_char_p, c.c_char_p, c.c_char_p]),
    ("pelkarsim_feature_raw", c.c_long, [c.c_char_p, c.c_char_p, c.c_char_p, c.c_size_t]),
    ("pelkarsim_feature_int", c.c_int64, [c.c_char_p, c.c_char_p]),
]:
    _f = getattr(sim.lib, _name)
    _f.restype, _f.argtypes = _res, _args

lib = sim.lib
CAM = sim.GEV_ID.encode()
ADDRESS = 2 ** 63 + 0x10


def raw(name):
    buf = c.create_string_buffer(256)
    n = lib.pelkarsim_feature_raw(CAM, name.encode(), buf, 256)
    return buf.raw[:n]


def stored_int(name):
    return lib.pelkarsim_feature_int(CAM, name.encode())


def owns(proxy):
    return pointer_object(proxy).own()


class FalseTruth(object):
    def __bool__(self):
        raise ZeroDivisionError("no truth")
    __nonzero__ = __bool__


class FeatureTestCase(TestCase):
    """A connected camera with one feature of each kind."""

    def setUp(self):
        TestCase.setUp(self)
        self.cam = new("Cam")
        pk.Cam_Connect(self.cam, sim.GEV_ID)
        d = lib
        self.assertEqual(0, d.pelkarsim_feature_define_int(CAM, b"TInt", -6, -999, 2 ** 40, 3))
        d.pelkarsim_feature_define_int(CAM, b"TBig", 2 ** 62, -2 ** 63, 2 ** 63 - 1, 1)
        d.pelkarsim_feature_define_double(CAM, b"TDouble", 1.5, -2.0, 100.0, 0.0, 3, b"ms")
        d.pelkarsim_feature_define_double(CAM, b"TPrecise", -0.0, -1.0, 1.0, 0.25, 2 ** 63 + 1, None)
        d.pelkarsim_feature_define_string(CAM, b"TString", b"abc", 3, 8)
        d.pelkarsim_feature_define_string(CAM, b"TBadText", b"ok\xff\xfe", 4, 8)
        d.pelkarsim_feature_define_bool(CAM, b"TBool", 1)
        d.pelkarsim_feature_define_command(CAM, b"TCommand", 2)
        d.pelkarsim_feature_define_enum(CAM, b"TSelector", b"Red=0;Green=1;Blue=-7;Far=8589934592")
        d.pelkarsim_feature_define_int(CAM, b"TGain", 10, 0, 100, 1)
        d.pelkarsim_feature_define_int(CAM, b"TIntSel", 0, 0, 3, 1)
        d.pelkarsim_feature_define_int(CAM, b"TOffset", 7, 0, 100, 1)
        d.pelkarsim_feature_define_enum(CAM, b"TEmptyEnum", b"")
        d.pelkarsim_feature_define_register(CAM, b"TReg", ADDRESS, b"\x01\x02\x03\x04", 4)
        d.pelkarsim_feature_define_int(CAM, b"TReadOnly", 5, 0, 9, 1)
        d.pelkarsim_feature_set_access(CAM, b"TReadOnly", 1, 0, 1)
        d.pelkarsim_feature_set_selects(CAM, b"TSelector", b"TGain;TInt")
        d.pelkarsim_feature_set_selects(CAM, b"TIntSel", b"TOffset")
        d.pelkarsim_feature_set_texts(CAM, b"TInt", b"Test integer", b"tip", b"An integer", b"Expert",
                                      b"HexNumber", b"px")

    def tearDown(self):
        pk.CamBase_Disconnect(self.cam)
        TestCase.tearDown(self)

    def feature(self, name):
        return pk.CamBase_GetFeature(self.cam, name)

    def typed(self, cls, name):
        return new(cls, self.cam, name)

    def assertLibraryError(self, kind, fn, *args):
        with self.assertRaises(classes[kind]) as cm:
            fn(*args)
        self.assertIs(type(cm.exception), classes[kind])
        return cm.exception


# ---------------------------------------------------------------------------
# Feature
# ---------------------------------------------------------------------------
# (function, const, further arguments)
FEATURE_FUNCTIONS = [
    ("GetInterface", True, ()), ("GetToolTip", True, ()), ("GetDescription", True, ()), ("GetName", True, ()),
    ("GetDisplayName", True, ()), ("GetVisibility", True, ()), ("IsReadable", True, ()), ("IsWritable", True, ()),
    ("GetRepresentation", True, ()), ("GetUnit", True, ()), ("IsAvailable", True, ()),
    ("GetEnumValueList", True, ()), ("GetInt", True, ()), ("SetInt", False, (1,)), ("GetIntMin", True, ()),
    ("GetIntMax", True, ()), ("GetIntInc", True, ()), ("GetDouble", True, ()), ("SetDouble", False, (1.0,)),
    ("GetDoubleMin", True, ()), ("GetDoubleMax", True, ()), ("GetDoubleInc", True, ()),
    ("GetDoublePrecision", True, ()), ("GetMaxStringLength", True, ()), ("GetString", True, ()),
    ("SetString", False, ("x",)), ("Execute", False, ()), ("IsDone", True, ()), ("GetBool", True, ()),
    ("SetBool", False, (True,)), ("IsSelector", True, ()), ("GetSelectedFeatureList", True, ()),
    ("GetRegisterLength", True, ()), ("GetRegisterAddress", True, ()),
    ("GetRegister", False, (bytearray(4), 4)), ("SetRegister", False, (bytearray(4), 4)),
]


class FeatureTest(FeatureTestCase):

    def test_method_table_order(self):
        names = [n for n in vars(pk) if n.startswith("Feature_") or n in ("new_Feature", "delete_Feature")]
        expected = ["new_Feature", "delete_Feature"] + ["Feature_" + f for f, _, _ in FEATURE_FUNCTIONS] + \
            ["Feature_swigregister"]
        self.assertEqual(names, expected)

    def test_reads(self):
        cases = [
            ("TInt", "GetInterface", "IInteger"), ("TInt", "GetName", "TInt"),
            ("TInt", "GetDisplayName", "Test integer"), ("TGain", "GetDisplayName", "TGain"),
            ("TInt", "GetToolTip", "tip"), ("TInt", "GetDescription", "An integer"),
            ("TInt", "GetVisibility", "Expert"), ("TInt", "GetRepresentation", "HexNumber"),
            ("TInt", "GetUnit", "px"), ("TInt", "IsReadable", True), ("TInt", "IsWritable", True),
            ("TReadOnly", "IsWritable", False), ("TInt", "IsAvailable", True),
            ("TInt", "GetInt", -6), ("TInt", "GetIntMin", -999), ("TInt", "GetIntMax", 2 ** 40),
            ("TInt", "GetIntInc", 3), ("TBig", "GetInt", 2 ** 62), ("TBig", "GetIntMin", -2 ** 63),
            ("TBig", "GetIntMax", 2 ** 63 - 1),
            ("TDouble", "GetInterface", "IFloat"), ("TDouble", "GetDouble", 1.5),
            ("TDouble", "GetDoubleMin", -2.0), ("TDouble", "GetDoubleMax", 100.0),
            ("TDouble", "GetDoubleInc", 0.0), ("TDouble", "GetDoublePrecision", 3),
            ("TDouble", "GetUnit", "ms"), ("TDouble", "GetString", "1.500"),
            ("TPrecise", "GetDoublePrecision", 2 ** 63 + 1), ("TPrecise", "GetDoubleInc", 0.25),
            ("TString", "GetMaxStringLength", 8), ("TString", "GetString", "abc"),
            ("TBool", "GetBool", True), ("TBool", "GetString", "true"), ("TCommand", "IsDone", True),
            ("TSelector", "GetInt", 0), ("TSelector", "GetString", "Red"), ("TSelector", "IsSelector", True),
            ("TInt", "IsSelector", False), ("TIntSel", "IsSelector", True),
            ("TReg", "GetRegisterLength", 4), ("TReg", "GetRegisterAddress", ADDRESS),
            ("TReg", "GetInterface", "IRegister"),
        ]
        for name, fn, expected in cases:
            with self.subTest(feature=name, fn=fn):
                result = getattr(pk, "Feature_" + fn)(self.feature(name))
                self.assertEqual(result, expected)
                self.assertIs(type(result), type(expected))

    def test_argument_one_messages(self):
        f_int = self.typed("IntegerFeature", "TInt")
        for fn, const, extra in FEATURE_FUNCTIONS:
            name = "Feature_" + fn
            message = "in method '%s', argument 1 of type 'Pelkar::Feature %s*'" % (name, "const " if const else "")
            for wrong in (None, f_int, 5, self.cam):
                with self.subTest(fn=fn, wrong=type(wrong).__name__):
                    self.assertRaisesMessage(TypeError, message, getattr(pk, name), wrong, *extra)

    def test_wrong_argument_count(self):
        self.assertRaises(TypeError, pk.Feature_GetInt)
        self.assertRaises(TypeError, pk.Feature_GetInt, self.feature("TInt"), 1)
        self.assertRaises(TypeError, pk.Feature_SetInt, self.feature("TInt"))

    def test_set_int(self):
        f = self.feature("TInt")
        result = pk.Feature_SetInt(f, 2 ** 39 + 1)
        self.assertEqual(pk.Feature_GetInt(f), 2 ** 39 + 1)
        self.assertIsNot(result, f)
        self.assertFalse(owns(result))
        self.assertEqual(pk.Feature_GetName(result), "TInt")
        pk.Feature_SetInt(f, -999)
        self.assertEqual(stored_int("TInt"), -999)
        msg = "in method 'Feature_SetInt', argument 2 of type 'int64_t'"
        self.assertRaisesMessage(OverflowError, msg, pk.Feature_SetInt, f, 2 ** 63)
        self.assertRaisesMessage(OverflowError, msg, pk.Feature_SetInt, f, -2 ** 63 - 1)
        self.assertRaisesMessage(TypeError, msg, pk.Feature_SetInt, f, 1.5)
        self.assertRaisesMessage(TypeError, msg, pk.Feature_SetInt, f, "1")
        self.assertEqual(stored_int("TInt"), -999)
        # The library's own checks: range and increment.
        self.assertLibraryError("InvalidArgumentException", pk.Feature_SetInt, f, -1002)
        self.assertLibraryError("InvalidArgumentException", pk.Feature_SetInt, f, -998)
        self.assertEqual(stored_int("TInt"), -999)
        pk.Feature_SetInt(self.feature("TSelector"), True)
        self.assertEqual(stored_int("TSelector"), 1)
        self.assertLibraryError("NoAccessException", pk.Feature_SetInt, self.feature("TReadOnly"), 1)
        self.assertLibraryError("FeatureAccessException", pk.Feature_SetInt, self.feature("TDouble"), 1)

    def test_set_double_bool_string(self):
        d = self.feature("TDouble")
        pk.Feature_SetDouble(d, 3)
        self.assertEqual(pk.Feature_GetDouble(d), 3.0)
        self.assertIs(type(pk.Feature_GetDouble(d)), float)
        pk.Feature_SetDouble(d, True)
        self.assertEqual(pk.Feature_GetDouble(d), 1.0)
        msg = "in method 'Feature_SetDouble', argument 2 of type 'double'"
        self.assertRaisesMessage(TypeError, msg, pk.Feature_SetDouble, d, 10 ** 400)
        self.assertRaisesMessage(TypeError, msg, pk.Feature_SetDouble, d, "2")
        self.assertLibraryError("InvalidArgumentException", pk.Feature_SetDouble, d, 100.5)

        b = self.feature("TBool")
        for value, expected in [([], False), ("x", True), (0, False), ([0], True)]:
            pk.Feature_SetBool(b, value)
            self.assertIs(pk.Feature_GetBool(b), expected)
        self.assertRaisesMessage(TypeError, "in method 'Feature_SetBool', argument 2 of type 'bool'",
                                 pk.Feature_SetBool, b, FalseTruth())

        s = self.feature("TString")
        pk.Feature_SetString(s, b"ab\0cd")
        self.assertEqual(raw("TString"), b"ab")
        pk.Feature_SetString(s, "\u00e9t\u00e9")
        self.assertEqual(pk.Feature_GetString(s), "\u00e9t\u00e9")
        for wrong in (None, 5, bytearray(b"x")):
            self.assertRaisesMessage(ValueError, "Expected a string", pk.Feature_SetString, s, wrong)
        self.assertRaises(UnicodeEncodeError, pk.Feature_SetString, s, "a\ud800")
        self.assertEqual(pk.Feature_GetString(s), "\u00e9t\u00e9")
        self.assertLibraryError("InvalidArgumentException", pk.Feature_SetString, s, "123456789")
        # An enumeration takes the entry's text.
        pk.Feature_SetString(self.feature("TSelector"), "Blue")
        self.assertEqual(stored_int("TSelector"), -7)

    def test_string_not_utf8(self):
        self.assertEqual(raw("TBadText"), b"ok\xff\xfe")
        self.assertRaises(UnicodeDecodeError, pk.Feature_GetString, self.feature("TBadText"))
        # Bytes go in as they are.
        pk.Feature_SetString(self.feature("TBadText"), b"\xc3(")
        self.assertEqual(raw("TBadText"), b"\xc3(")
        # A text with a NUL inside comes back whole.
        lib.pelkarsim_feature_define_string(CAM, b"TNul", b"a\0b", 3, 8)
        self.assertEqual(pk.Feature_GetString(self.feature("TNul")), "a\x00b")
        self.assertEqual(pk.StringFeature_GetString(self.typed("StringFeature", "TNul")), "a\x00b")

    def test_command(self):
        f = self.feature("TCommand")
        result = pk.Feature_Execute(f)
        self.assertIsNot(result, f)
        self.assertEqual([pk.Feature_IsDone(f) for _ in range(3)], [False, False, True])
        self.assertLibraryError("FeatureAccessException", pk.Feature_Execute, self.feature("TInt"))

    def test_registers(self):
        f = self.feature("TReg")
        self.assertEqual(pk.Feature_GetRegisterAddress(f), ADDRESS)
        out = bytearray(4)
        result = pk.Feature_GetRegister(f, out, 4)
        self.assertEqual(out, b"\x01\x02\x03\x04")
        self.assertFalse(owns(result))
        pk.Feature_SetRegister(f, bytes([9, 8, 7, 6]), 4)
        self.assertEqual(raw("TReg"), b"\x09\x08\x07\x06")
        pk.Feature_SetRegister(f, memoryview(bytearray([5, 5])), 2)
        mv = memoryview(bytearray(4))
        pk.Feature_GetRegister(f, mv, 4)
        self.assertEqual(mv.tobytes(), b"\x05\x05\x07\x06")
        arr = array.array("B", [0, 0, 0, 0])
        pk.Feature_GetRegister(f, arr, True)
        self.assertEqual(arr.tolist(), [5, 0, 0, 0])
        for fn, wrong in [("GetRegister", b"abcd"), ("GetRegister", None), ("GetRegister", 4),
                          ("GetRegister", memoryview(b"abcd")), ("SetRegister", None), ("SetRegister", "abcd"),
                          ("GetRegister", memoryview(bytearray(8))[::2])]:
            with self.subTest(fn=fn, wrong=wrong):
                self.assertRaisesMessage(
                    TypeError, "in method 'Feature_%s', argument 2 must support BufferInterface" % fn,
                    getattr(pk, "Feature_" + fn), f, wrong, 4)
        buf = bytearray(4)
        self.assertRaisesMessage(OverflowError, "in method 'Feature_GetRegister', argument 3 of type 'uint64_t'",
                                 pk.Feature_GetRegister, f, buf, -1)
        self.assertRaisesMessage(TypeError, "in method 'Feature_SetRegister', argument 3 of type 'uint64_t'",
                                 pk.Feature_SetRegister, f, buf, 4.0)
        buf.extend(b"more")  # the buffer was released
        self.assertEqual(len(buf), 8)

    def test_register_length_beyond_buffer_is_refused(self):
        f = self.feature("TReg")
        for fn in ("GetRegister", "SetRegister"):
            # Were the library reached, it would throw.
            sim.fail("Feature::" + fn, sim.PelkException, "reached", -1)
            short = bytearray(b"\xaa\xbb")
            with self.assertRaises(ValueError) as cm:
                getattr(pk, "Feature_" + fn)(f, short, 4)
            self.assertIn("Feature_%s" % fn, str(cm.exception))
            self.assertIn("argument 3", str(cm.exception))
            self.assertEqual(short, b"\xaa\xbb")
            short.append(0)  # released
        sim.clear_faults()
        self.assertEqual(raw("TReg"), b"\x01\x02\x03\x04")
        # Shorter than the register: only that many bytes.
        pk.Feature_SetRegister(f, b"\xee", 1)
        self.assertEqual(raw("TReg"), b"\xee\x02\x03\x04")
        self.assertLibraryError("InvalidArgumentException", pk.Feature_GetRegister, f, bytearray(8), 8)

    def test_lists_are_borrowed(self):
        entries = pk.Feature_GetEnumValueList(self.feature("TSelector"))
        self.assertIsInstance(entries, classes["FeatureList"])
        self.assertFalse(owns(entries))
        self.assertEqual(pk.FeatureList_GetSize(entries), 4)
        selected = pk.Feature_GetSelectedFeatureList(self.feature("TSelector"))
        self.assertIsInstance(selected, classes["FeatureList"])
        self.assertFalse(owns(selected))
        self.assertEqual(pk.FeatureList_GetSize(pk.Feature_GetSelectedFeatureList(self.feature("TInt"))), 0)
        self.assertLibraryError("FeatureAccessException", pk.Feature_GetEnumValueList, self.feature("TInt"))

    def test_library_exceptions(self):
        f = self.feature("TInt")
        for kind in sim.LIBRARY_KINDS:
            with self.subTest(kind=kind):
                sim.fail("Feature::GetName", getattr(sim, kind), "broken " + kind)
                e = self.assertLibraryError(kind, pk.Feature_GetName, f)
                self.assertEqual(pk.PelkException_GetDescription(e), "broken " + kind)
        sim.fail("Feature::SetString", sim.NoAccessException, "no")
        self.assertLibraryError("NoAccessException", pk.Feature_SetString, self.feature("TString"), "zz")
        self.assertEqual(raw("TString"), b"abc")

    def test_construction(self):
        empty = pk.new_Feature()
        self.assertTrue(empty.own())
        self.assertEqual(type(empty).__name__, "SwigPyObject")
        self.assertLibraryError("FeatureAccessException", pk.Feature_GetName, empty)
        pk.delete_Feature(empty)

        copy = new("Feature", self.feature("TInt"))
        self.assertTrue(owns(copy))
        pk.Feature_SetInt(copy, 3)
        self.assertEqual(pk.Feature_GetInt(self.feature("TInt")), 3)
        self.assertRaisesMessage(
            ValueError, "invalid null reference in method 'new_Feature', argument 1 of type 'Pelkar::Feature const &'",
            pk.new_Feature, None)
        msg = overload_message("new_Feature", "Pelkar::Feature::Feature()",
                               "Pelkar::Feature::Feature(Pelkar::Feature const &)")
        for args in [(1,), (copy, copy), (self.typed("IntegerFeature", "TInt"),), ("TInt",)]:
            self.assertRaisesMessage(NotImplementedError, msg, pk.new_Feature, *args)

    def test_delete(self):
        self.assertIsNone(pk.delete_Feature(None))
        self.assertRaisesMessage(TypeError, "in method 'delete_Feature', argument 1 of type 'Pelkar::Feature *'",
                                 pk.delete_Feature, self.typed("IntegerFeature", "TInt"))
        # A borrowed feature belongs to the camera: deleting it frees nothing.
        before = sim.destroyed("Feature")
        f = self.feature("TInt")
        pk.delete_Feature(f)
        del f
        self.assertEqual(sim.destroyed("Feature"), before)
        self.assertEqual(pk.Feature_GetInt(self.feature("TInt")), -6)
        # An owned copy is destroyed once, by delete_ or by its proxy's death.
        copy = new("Feature", self.feature("TInt"))
        pk.delete_Feature(copy)
        self.assertFalse(owns(copy))
        del copy
        copy = new("Feature", self.feature("TInt"))
        del copy
        self.assertEqual(sim.destroyed("Feature"), before + 2)

    def test_feature_outliving_its_camera_link(self):
        f = new("Feature", self.feature("TInt"))
        pk.CamBase_Disconnect(self.cam)
        pk.CamBase_Connect(self.cam, sim.GEV_ID)
        self.assertEqual(pk.Feature_GetInt(f), -6)
        sim.reset()  # the device is gone for good
        pk.CamBase_Disconnect(self.cam)
        self.assertLibraryError("NotConnectedException", pk.Feature_GetInt, f)
        pk.CamBase_Connect(self.cam, sim.GEV_ID)


class InterpreterLockTest(FeatureTestCase):

    def test_lock_released_during_library_calls(self):
        lst = pk.Feature_GetSelectedFeatureList(self.feature("TSelector"))
        cases = [
            ("Feature::GetInt", pk.Feature_GetInt, lambda: (self.feature("TInt"),)),
            ("Feature::SetRegister", pk.Feature_SetRegister, lambda: (self.feature("TReg"), b"\x01", 1)),
            ("IntegerFeature::Get", pk.IntegerFeature_Get, lambda: (self.typed("IntegerFeature", "TInt"),)),
            ("BaseFeature::BaseFeature", pk.new_DoubleFeature, lambda: (self.cam, "TDouble")),
            ("RegisterFeature::GetRegister", pk.RegisterFeature_GetRegister,
             lambda: (self.typed("RegisterFeature", "TReg"), bytearray(4), 4)),
            ("FeatureList::find", pk.FeatureList_find, lambda: (lst, "TInt")),
            ("FeatureListIterator::operator!=", pk.Iterator___next__, lambda: (pk.FeatureList___iter__(lst),)),
        ]
        for op, fn, make_args in cases:
            with self.subTest(op=op):
                args = make_args()
                done = []
                sim.hold(op)
                t = threading.Thread(target=lambda: done.append(fn(*args)))
                t.start()
                try:
                    self.assertTrue(sim.wait_held())
                    # This thread runs Python while the other waits in the library.
                    self.assertEqual(pk.Feature_GetName(self.feature("TBool")), "TBool")
                    self.assertEqual(done, [])
                finally:
                    sim.release()
                    t.join()
                self.assertEqual(len(done), 1)


# ---------------------------------------------------------------------------
# Typed accessors
# ---------------------------------------------------------------------------
# class -> [(function, const, further arguments, feature for reading)]
TYPED_FUNCTIONS = {
    "BaseFeature": [("GetInterface", True, ()), ("GetToolTip", True, ()), ("GetDescription", True, ()),
                    ("GetName", True, ()), ("GetDisplayName", True, ()), ("GetVisibility", True, ()),
                    ("IsReadable", True, ()), ("IsWritable", True, ()), ("IsAvailable", True, ())],
    "DoubleFeature": [("Get", True, ()), ("Set", False, (1.0,)), ("GetMin", True, ()), ("GetMax", True, ()),
                      ("GetInc", True, ()), ("GetPrecision", True, ()), ("GetString", True, ()),
                      ("GetUnit", True, ()), ("GetRepresentation", True, ())],
    "IntegerFeature": [("Get", True, ()), ("Set", False, (3,)), ("GetMin", True, ()), ("GetMax", True, ()),
                       ("GetInc", True, ()), ("GetString", True, ()), ("GetUnit", True, ()),
                       ("GetRepresentation", True, ()), ("IsSelector", True, ()),
                       ("GetSelectedFeatureList", True, ())],
    "StringFeature": [("GetMaxStringLength", True, ()), ("GetString", True, ()), ("SetString", False, ("x",))],
    "BoolFeature": [("Get", True, ()), ("Set", False, (True,)), ("GetString", True, ())],
    "CommandFeature": [("Execute", False, ()), ("IsDone", True, ()), ("GetString", True, ())],
    "EnumerationFeature": [("GetEnumValueList", True, ()), ("GetInt", True, ()), ("SetInt", False, (1,)),
                           ("GetString", True, ()), ("SetString", False, ("Red",)), ("IsSelector", True, ()),
                           ("GetSelectedFeatureList", True, ())],
    "RegisterFeature": [("GetRegisterLength", True, ()), ("GetRegisterAddress", True, ()),
                        ("GetRegister", False, (bytearray(4), 4)), ("SetRegister", False, (bytearray(4), 4))],
}
KIND_FEATURE = {
    "BaseFeature": "TInt", "DoubleFeature": "TDouble", "IntegerFeature": "TInt", "StringFeature": "TString",
    "BoolFeature": "TBool", "CommandFeature": "TCommand", "EnumerationFeature": "TSelector",
    "RegisterFeature": "TReg",
}
KINDS = list(TYPED_FUNCTIONS)


class TypedFeatureTest(FeatureTestCase):

    def enum_class_proxy(self):
        if not hasattr(pk, "new_CPixelFormat"):
            self.skipTest("no enumeration-feature classes in this build")
        return new("CPixelFormat", self.cam, "TSelector")

    def test_method_table_order(self):
        names = list(vars(pk))
        at = names.index("new_BaseFeature")
        expected = []
        for cls in KINDS:
            expected += ["new_" + cls, "delete_" + cls] + ["%s_%s" % (cls, f) for f, _, _ in TYPED_FUNCTIONS[cls]] \
                + [cls + "_swigregister"]
        self.assertEqual(names[at:at + len(expected)], expected)
        # The scalar kinds have 37 method functions in all.
        self.assertEqual(sum(len(TYPED_FUNCTIONS[k]) for k in KINDS[:6]), 37)

    def test_argument_one_messages(self):
        objects = {k: self.typed(k, KIND_FEATURE[k]) for k in KINDS}
        objects["Feature"] = self.feature("TInt")
        for cls in KINDS:
            accepted = set(KINDS) if cls == "BaseFeature" else {cls}
            for fn, const, extra in TYPED_FUNCTIONS[cls]:
                name = "%s_%s" % (cls, fn)
                message = "in method '%s', argument 1 of type 'Pelkar::%s %s*'" % (name, cls,
                                                                                  "const " if const else "")
                for other, obj in list(objects.items()) + [("None", None), ("int", 7)]:
                    if other in accepted:
                        continue
                    with self.subTest(fn=name, other=other):
                        self.assertRaisesMessage(TypeError, message, getattr(pk, name), obj, *extra)

    def test_base_functions_serve_every_kind(self):
        for cls in KINDS:
            with self.subTest(cls=cls):
                obj = self.typed(cls, KIND_FEATURE[cls])
                self.assertEqual(pk.BaseFeature_GetName(obj), KIND_FEATURE[cls])
                self.assertTrue(pk.BaseFeature_IsAvailable(obj))
        self.assertEqual(pk.BaseFeature_GetInterface(self.typed("BaseFeature", "TBool")), "IBoolean")
        self.assertEqual(pk.BaseFeature_GetDisplayName(self.typed("BaseFeature", "TInt")), "Test integer")
        self.assertFalse(pk.BaseFeature_IsWritable(self.typed("IntegerFeature", "TReadOnly")))

    def test_enumeration_class_proxies(self):
        p = self.enum_class_proxy()
        self.assertEqual(pk.BaseFeature_GetName(p), "TSelector")
        self.assertEqual(pk.EnumerationFeature_GetString(p), "Red")
        result = pk.EnumerationFeature_SetInt(p, -7)
        self.assertIs(type(result), classes["EnumerationFeature"])
        self.assertIs(type(pk.EnumerationFeature_SetString(p, "Green")), classes["EnumerationFeature"])
        self.assertEqual(pk.CPixelFormat_Get(p), 1)
        copy = new("EnumerationFeature", p)
        self.assertTrue(owns(copy))
        self.assertRaisesMessage(TypeError, "in method 'CPixelFormat_Get', argument 1 of type 'Pelkar::CPixelFormat const *'",
                                 pk.CPixelFormat_Get, copy)
        base = new("BaseFeature", p)
        self.assertEqual(pk.BaseFeature_GetName(base), "TSelector")
        self.assertRaises(NotImplementedError, pk.new_RegisterFeature, p)
        for fn in ("RegisterFeature_GetRegisterLength", "IntegerFeature_Get"):
            self.assertRaises(TypeError, getattr(pk, fn), p)
        pk.delete_EnumerationFeature(copy)

    def test_construction(self):
        for cls in KINDS:
            proto_cam = "Pelkar::%s::%s(Pelkar::CamBase *,Pelkar::PelkString const &)" % (cls, cls)
            proto_copy = "Pelkar::%s::%s(Pelkar::%s const &)" % (cls, cls, cls)
            msg = overload_message("new_" + cls, proto_cam, proto_copy)
            ctor = getattr(pk, "new_" + cls)
            with self.subTest(cls=cls):
                this = ctor(self.cam, KIND_FEATURE[cls])
                self.assertEqual(type(this).__name__, "SwigPyObject")
                self.assertTrue(this.own())
                obj = new(cls, self.cam, KIND_FEATURE[cls])
                copy = new(cls, obj)
                self.assertTrue(owns(copy))
                self.assertEqual(pk.BaseFeature_GetName(copy), KIND_FEATURE[cls])
                other = self.typed("IntegerFeature" if cls != "IntegerFeature" else "DoubleFeature", "TInt")
                for args in [(), (self.cam,), (self.cam, "a", "b"), (5, "TInt"), (self.cam, 5),
                             (self.cam, b"TInt"), (self.feature("TInt"),), (self.feature("TInt"), "TInt")] + \
                        ([] if cls == "BaseFeature" else [(other,), (new("BaseFeature", obj),)]):
                    self.assertRaisesMessage(NotImplementedError, msg, ctor, *args)
                self.assertRaisesMessage(
                    ValueError,
                    "invalid null reference in method 'new_%s', argument 1 of type 'Pelkar::%s const &'" % (cls, cls),
                    ctor, None)
                self.assertRaisesMessage(ValueError, "Expected a string", ctor, self.cam, None)
                self.assertRaises(UnicodeEncodeError, ctor, self.cam, "\udc80")
                # No camera: made, but bound to nothing.
                orphan = new(cls, None, KIND_FEATURE[cls])
                self.assertLibraryError("FeatureAccessException", pk.BaseFeature_GetName, orphan)
        # The base copies the base part of any kind.
        base = new("BaseFeature", self.typed("DoubleFeature", "TDouble"))
        self.assertEqual(pk.BaseFeature_GetInterface(base), "IFloat")
        self.assertRaises(TypeError, pk.DoubleFeature_Get, base)
        # A CamBase proxy serves as well as a Cam proxy; an accessor follows its
        # camera's connection.
        camera = new("CamBase")
        f = new("IntegerFeature", camera, "TInt")
        self.assertLibraryError("NotConnectedException", pk.IntegerFeature_Get, f)
        pk.CamBase_Connect(camera, sim.GEV_ID)
        self.assertEqual(pk.IntegerFeature_Get(f), -6)
        pk.CamBase_Disconnect(camera)
        # A library exception in the constructor makes no object.
        made = sim.created("IntegerFeature")
        sim.fail("BaseFeature::BaseFeature", sim.InvalidArgumentException, "bad name")
        self.assertLibraryError("InvalidArgumentException", pk.new_IntegerFeature, self.cam, "TInt")
        self.assertEqual(sim.created("IntegerFeature"), made)

    def test_accessors_outlive_their_camera(self):
        # An accessor holds its camera weakly: once the camera is destroyed
        # (deleted, or its last proxy dropped) every operation reports it.
        for how in ("delete", "drop", "delete base"):
            camera = new("Cam" if how != "delete base" else "CamBase")
            pk.CamBase_Connect(camera, sim.GEV_ID)
            made = [(cls, new(cls, camera, KIND_FEATURE[cls])) for cls in KINDS]
            made += [(cls, new(cls, obj)) for cls, obj in made]  # copies made while it lives
            pk.IntegerFeature_Set(dict(made)["IntegerFeature"], 6)
            if how == "delete":
                pk.delete_Cam(camera)
            elif how == "delete base":
                pk.delete_CamBase(camera)
            del camera
            made += [(cls, new(cls, obj)) for cls, obj in made[:len(KINDS)]]  # and copies made after
            for cls, obj in made:
                for name, _, args in TYPED_FUNCTIONS[cls]:
                    with self.subTest(how=how, cls=cls, name=name):
                        e = self.assertLibraryError("NotConnectedException", getattr(pk, "%s_%s" % (cls, name)),
                                                    obj, *args)
                        self.assertEqual(pk.PelkException_GetDescription(e), "The camera of this feature was destroyed")
        # The feature itself lives on in the camera's device.
        self.assertEqual(pk.IntegerFeature_Get(self.typed("IntegerFeature", "TInt")), 6)

    def test_slices_and_copies_see_the_same_value(self):
        f = self.typed("IntegerFeature", "TInt")
        copy = new("IntegerFeature", f)
        sliced = new("BaseFeature", f)
        pk.IntegerFeature_Set(copy, 2 ** 35 + 1)
        self.assertEqual(pk.IntegerFeature_Get(f), 2 ** 35 + 1)
        self.assertEqual(pk.Feature_GetInt(self.feature("TInt")), 2 ** 35 + 1)
        self.assertEqual(pk.BaseFeature_GetName(sliced), "TInt")
        self.assertRaises(TypeError, pk.IntegerFeature_Get, sliced)

    def test_integer(self):
        f = self.typed("IntegerFeature", "TInt")
        self.assertEqual([pk.IntegerFeature_Get(f), pk.IntegerFeature_GetMin(f), pk.IntegerFeature_GetMax(f),
                          pk.IntegerFeature_GetInc(f)], [-6, -999, 2 ** 40, 3])
        self.assertEqual(pk.IntegerFeature_GetString(f), "-6")
        self.assertEqual(pk.IntegerFeature_GetUnit(f), "px")
        self.assertEqual(pk.IntegerFeature_GetRepresentation(f), "HexNumber")
        self.assertEqual(pk.IntegerFeature_GetRepresentation(self.typed("IntegerFeature", "TGain")), "Linear")
        result = pk.IntegerFeature_Set(f, 2 ** 40 - 1)
        self.assertIsNot(result, f)
        self.assertIsInstance(result, classes["IntegerFeature"])
        self.assertFalse(owns(result))
        del result
        self.assertEqual(pk.IntegerFeature_Get(f), 2 ** 40 - 1)
        big = self.typed("IntegerFeature", "TBig")
        for value in (-2 ** 63, 2 ** 63 - 1, -1, 2 ** 32 + 1):
            pk.IntegerFeature_Set(big, value)
            self.assertEqual(pk.IntegerFeature_Get(big), value)
        pk.IntegerFeature_Set(big, True)
        self.assertEqual(pk.IntegerFeature_Get(big), 1)
        msg = "in method 'IntegerFeature_Set', argument 2 of type 'int64_t'"
        self.assertRaisesMessage(OverflowError, msg, pk.IntegerFeature_Set, f, 2 ** 63)
        self.assertRaisesMessage(TypeError, msg, pk.IntegerFeature_Set, f, 1.0)
        for bad in (2 ** 40 + 2, -1002, 1):
            self.assertLibraryError("InvalidArgumentException", pk.IntegerFeature_Set, f, bad)
        self.assertLibraryError("NoAccessException", pk.IntegerFeature_Set, self.typed("IntegerFeature", "TReadOnly"), 1)
        self.assertLibraryError("FeatureAccessException", pk.IntegerFeature_Get, self.typed("IntegerFeature", "TDouble"))
        self.assertLibraryError("FeatureAccessException", pk.IntegerFeature_Get, self.typed("IntegerFeature", "Nope"))

    def test_integer_selector(self):
        sel = self.typed("IntegerFeature", "TIntSel")
        gain = self.typed("IntegerFeature", "TOffset")
        self.assertTrue(pk.IntegerFeature_IsSelector(sel))
        self.assertFalse(pk.IntegerFeature_IsSelector(gain))
        selected = pk.IntegerFeature_GetSelectedFeatureList(sel)
        self.assertIsInstance(selected, classes["FeatureList"])
        self.assertFalse(owns(selected))
        self.assertEqual(pk.FeatureList_GetSize(selected), 1)
        self.assertTrue(pk.FeatureList_HasFeature(selected, "TOffset"))
        pk.IntegerFeature_Set(gain, 40)
        pk.IntegerFeature_Set(sel, 2)
        self.assertEqual(pk.IntegerFeature_Get(gain), 7)
        pk.IntegerFeature_Set(gain, 60)
        pk.IntegerFeature_Set(sel, 0)
        self.assertEqual(pk.IntegerFeature_Get(gain), 40)
        self.assertEqual(pk.FeatureList_GetSize(pk.IntegerFeature_GetSelectedFeatureList(gain)), 0)

    def test_double(self):
        f = self.typed("DoubleFeature", "TDouble")
        self.assertEqual([pk.DoubleFeature_Get(f), pk.DoubleFeature_GetMin(f), pk.DoubleFeature_GetMax(f),
                          pk.DoubleFeature_GetInc(f)], [1.5, -2.0, 100.0, 0.0])
        self.assertEqual(pk.DoubleFeature_GetPrecision(f), 3)
        precise = self.typed("DoubleFeature", "TPrecise")
        self.assertEqual(pk.DoubleFeature_GetPrecision(precise), 2 ** 63 + 1)
        pk.DoubleFeature_Set(precise, 0.75)
        self.assertLibraryError("InvalidArgumentException", pk.DoubleFeature_Set, precise, 0.3)
        self.assertEqual(pk.DoubleFeature_GetUnit(f), "ms")
        self.assertEqual(pk.DoubleFeature_GetRepresentation(f), "PureNumber")
        pk.DoubleFeature_Set(f, 3)
        self.assertEqual(pk.DoubleFeature_Get(f), 3.0)
        self.assertEqual(pk.DoubleFeature_GetString(f), "3.000")
        pk.DoubleFeature_Set(f, -1.25)
        self.assertEqual(pk.DoubleFeature_Get(f), -1.25)
        msg = "in method 'DoubleFeature_Set', argument 2 of type 'double'"
        self.assertRaisesMessage(TypeError, msg, pk.DoubleFeature_Set, f, 10 ** 400)
        self.assertRaisesMessage(TypeError, msg, pk.DoubleFeature_Set, f, "1")
        self.assertLibraryError("InvalidArgumentException", pk.DoubleFeature_Set, f, -2.5)
        # Large values are shown with every digit.
        lib.pelkarsim_feature_define_double(CAM, b"THuge", 1e100, 0.0, 1e300, 0.0, 2, None)
        self.assertEqual(pk.DoubleFeature_GetString(self.typed("DoubleFeature", "THuge")), "%.2f" % 1e100)
        self.assertEqual(pk.Feature_GetString(self.feature("THuge")), "%.2f" % 1e100)
        self.assertLibraryError("InvalidArgumentException", pk.DoubleFeature_Set, f, float("nan"))
        self.assertEqual(pk.DoubleFeature_Get(f), -1.25)

    def test_string_bool_command(self):
        s = self.typed("StringFeature", "TString")
        self.assertEqual(pk.StringFeature_GetMaxStringLength(s), 8)
        result = pk.StringFeature_SetString(s, b"12345678\0tail")
        self.assertIsInstance(result, classes["StringFeature"])
        self.assertEqual(pk.StringFeature_GetString(s), "12345678")
        for wrong in (5, None, 1.5):
            self.assertRaisesMessage(ValueError, "Expected a string", pk.StringFeature_SetString, s, wrong)
        sim.fail("StringFeature::SetString", sim.PelkException, "reached", -1)
        self.assertRaises(UnicodeEncodeError, pk.StringFeature_SetString, s, "\ud800")
        sim.clear_faults()
        self.assertLibraryError("InvalidArgumentException", pk.StringFeature_SetString, s, "123456789")
        self.assertRaises(UnicodeDecodeError, pk.StringFeature_GetString, self.typed("StringFeature", "TBadText"))

        b = self.typed("BoolFeature", "TBool")
        self.assertIs(pk.BoolFeature_Get(b), True)
        pk.BoolFeature_Set(b, [])
        self.assertIs(pk.BoolFeature_Get(b), False)
        self.assertEqual(pk.BoolFeature_GetString(b), "false")
        pk.BoolFeature_Set(b, "yes")
        self.assertIs(pk.BoolFeature_Get(b), True)
        self.assertRaisesMessage(TypeError, "in method 'BoolFeature_Set', argument 2 of type 'bool'",
                                 pk.BoolFeature_Set, b, FalseTruth())

        cmd = self.typed("CommandFeature", "TCommand")
        self.assertTrue(pk.CommandFeature_IsDone(cmd))
        result = pk.CommandFeature_Execute(cmd)
        self.assertIsInstance(result, classes["CommandFeature"])
        self.assertFalse(owns(result))
        self.assertEqual(pk.CommandFeature_GetString(cmd), "Busy")
        self.assertEqual([pk.CommandFeature_IsDone(cmd) for _ in range(3)], [False, False, True])
        self.assertEqual(pk.CommandFeature_GetString(cmd), "Done")

    def test_delete_and_lifetime(self):
        for cls in KINDS:
            with self.subTest(cls=cls):
                before = sim.destroyed(cls)
                delete = getattr(pk, "delete_" + cls)
                self.assertIsNone(delete(None))
                obj = new(cls, self.cam, KIND_FEATURE[cls])
                self.assertIsNone(delete(obj))
                self.assertFalse(owns(obj))
                del obj
                obj = new(cls, self.cam, KIND_FEATURE[cls])
                del obj
                self.assertEqual(sim.destroyed(cls), before + 2)
        # A result proxy borrows: deleting it destroys nothing.
        f = self.typed("IntegerFeature", "TInt")
        before = sim.destroyed("IntegerFeature")
        pk.delete_IntegerFeature(pk.IntegerFeature_Set(f, -3))
        self.assertEqual(sim.destroyed("IntegerFeature"), before)
        self.assertEqual(pk.IntegerFeature_Get(f), -3)
        self.assertRaisesMessage(TypeError,
                                 "in method 'delete_IntegerFeature', argument 1 of type 'Pelkar::IntegerFeature *'",
                                 pk.delete_IntegerFeature, self.typed("DoubleFeature", "TDouble"))
        # A member of the camera's feature set belongs to the set.
        if hasattr(pk, "Cam__f") and hasattr(pk, "FeatureAccess_Width_get"):
            member = pk.FeatureAccess_Width_get(pk.Cam__f(self.cam))
            before = sim.destroyed("IntegerFeature")
            pk.delete_IntegerFeature(member)
            pk.delete_BaseFeature(member)
            del member
            self.assertEqual(sim.destroyed("IntegerFeature"), before)
            width = pk.FeatureAccess_Width_get(pk.Cam__f(self.cam))
            self.assertEqual(pk.BaseFeature_GetName(width), "Width")
        # The base deletes every kind.
        obj = self.typed("StringFeature", "TString")
        before = sim.destroyed("StringFeature")
        pk.delete_BaseFeature(obj)
        self.assertEqual(sim.destroyed("StringFeature"), before + 1)

    def test_library_exceptions(self):
        f = self.typed("IntegerFeature", "TInt")
        for kind in sim.LIBRARY_KINDS:
            with self.subTest(kind=kind):
                sim.fail("BaseFeature::GetName", getattr(sim, kind), kind)
                e = self.assertLibraryError(kind, pk.BaseFeature_GetName, f)
                self.assertEqual(pk.PelkException_GetDescription(e), kind)


# ---------------------------------------------------------------------------
# Enumeration and register accessors
# ---------------------------------------------------------------------------
class EnumerationRegisterTest(FeatureTestCase):

    def test_entries(self):
        e = self.typed("EnumerationFeature", "TSelector")
        entries = pk.EnumerationFeature_GetEnumValueList(e)
        self.assertFalse(owns(entries))
        walk = pk.FeatureList___iter__(entries)
        seen = []
        while True:
            try:
                entry = pk.Iterator___next__(walk)
            except StopIteration:
                break
            seen.append((pk.Feature_GetName(entry), pk.Feature_GetInt(entry), pk.Feature_GetInterface(entry)))
        self.assertEqual(seen, [("Red", 0, "IEnumEntry"), ("Green", 1, "IEnumEntry"), ("Blue", -7, "IEnumEntry"),
                                ("Far", 2 ** 33, "IEnumEntry")])
        empty = pk.EnumerationFeature_GetEnumValueList(self.typed("EnumerationFeature", "TEmptyEnum"))
        self.assertEqual(pk.FeatureList_GetSize(empty), 0)
        # Entries whose value is no 64-bit number are refused by the control API.
        for entries in (b"A=x", b"A=", b"A=99999999999999999999", b"A"):
            self.assertEqual(lib.pelkarsim_feature_define_enum(CAM, b"TBadEnum", entries), -1)

    def test_values(self):
        e = self.typed("EnumerationFeature", "TSelector")
        self.assertEqual(pk.EnumerationFeature_GetInt(e), 0)
        result = pk.EnumerationFeature_SetInt(e, True)
        self.assertIsNot(result, e)
        self.assertIsNot(pk.EnumerationFeature_SetInt(e, True), result)
        self.assertFalse(owns(result))
        self.assertEqual(pk.EnumerationFeature_GetString(e), "Green")
        pk.EnumerationFeature_SetInt(e, 2 ** 33)
        self.assertEqual(pk.EnumerationFeature_GetInt(e), 2 ** 33)
        pk.EnumerationFeature_SetString(e, b"Blue")
        self.assertEqual(pk.EnumerationFeature_GetInt(e), -7)
        pk.EnumerationFeature_SetString(e, "Red")
        self.assertEqual(pk.EnumerationFeature_GetString(e), "Red")
        pk.EnumerationFeature_SetString(e, b"Green\0Blue")
        self.assertEqual(pk.EnumerationFeature_GetString(e), "Green")
        msg = "in method 'EnumerationFeature_SetInt', argument 2 of type 'int64_t'"
        sim.fail("EnumerationFeature::SetInt", sim.PelkException, "reached", -1)
        self.assertRaisesMessage(TypeError, msg, pk.EnumerationFeature_SetInt, e, 1.0)
        self.assertRaisesMessage(OverflowError, msg, pk.EnumerationFeature_SetInt, e, 2 ** 63)
        sim.clear_faults()
        for wrong in (bytearray(b"Red"), None, 1):
            self.assertRaisesMessage(ValueError, "Expected a string", pk.EnumerationFeature_SetString, e, wrong)
        self.assertLibraryError("InvalidArgumentException", pk.EnumerationFeature_SetInt, e, 2)
        self.assertLibraryError("InvalidArgumentException", pk.EnumerationFeature_SetString, e, "Purple")
        self.assertEqual(pk.EnumerationFeature_GetString(e), "Green")

    def test_selector(self):
        e = self.typed("EnumerationFeature", "TSelector")
        self.assertTrue(pk.EnumerationFeature_IsSelector(e))
        self.assertFalse(pk.EnumerationFeature_IsSelector(self.typed("EnumerationFeature", "TEmptyEnum")))
        selected = pk.EnumerationFeature_GetSelectedFeatureList(e)
        self.assertFalse(owns(selected))
        names = []
        walk = pk.FeatureList___iter__(selected)
        for _ in range(pk.FeatureList_GetSize(selected)):
            names.append(pk.Feature_GetName(pk.Iterator___next__(walk)))
        self.assertEqual(names, ["TGain", "TInt"])
        gain = pk.FeatureList___getitem__(selected, "TGain")
        pk.Feature_SetInt(gain, 77)
        pk.EnumerationFeature_SetString(e, "Blue")
        self.assertEqual(pk.Feature_GetInt(gain), 10)
        self.assertEqual(pk.IntegerFeature_Get(self.typed("IntegerFeature", "TInt")), -6)
        pk.IntegerFeature_Set(self.typed("IntegerFeature", "TInt"), 0)
        pk.EnumerationFeature_SetString(e, "Red")
        self.assertEqual(pk.Feature_GetInt(gain), 77)
        self.assertEqual(pk.IntegerFeature_Get(self.typed("IntegerFeature", "TInt")), -6)
        pk.EnumerationFeature_SetString(e, "Blue")
        self.assertEqual(pk.IntegerFeature_Get(self.typed("IntegerFeature", "TInt")), 0)

    def test_registers(self):
        r = self.typed("RegisterFeature", "TReg")
        self.assertEqual(pk.RegisterFeature_GetRegisterLength(r), 4)
        self.assertEqual(pk.RegisterFeature_GetRegisterAddress(r), ADDRESS)
        lib.pelkarsim_feature_define_register(CAM, b"TLowReg", 2 ** 31, None, 2)
        self.assertEqual(pk.RegisterFeature_GetRegisterAddress(self.typed("RegisterFeature", "TLowReg")), 2 ** 31)
        out = bytearray(4)
        result = pk.RegisterFeature_GetRegister(r, out, 4)
        self.assertEqual(out, b"\x01\x02\x03\x04")
        self.assertIsInstance(result, classes["RegisterFeature"])
        self.assertFalse(owns(result))
        pk.RegisterFeature_SetRegister(r, bytes([1, 2, 3, 4])[::-1], 4)
        pk.RegisterFeature_GetRegister(r, out, 4)
        self.assertEqual(out, b"\x04\x03\x02\x01")
        for fn, wrong in [("GetRegister", b"abcd"), ("GetRegister", 5), ("GetRegister", None),
                          ("SetRegister", None)]:
            self.assertRaisesMessage(
                TypeError, "in method 'RegisterFeature_%s', argument 2 must support BufferInterface" % fn,
                getattr(pk, "RegisterFeature_" + fn), r, wrong, 4)
        buf = bytearray(4)
        for fn in ("GetRegister", "SetRegister"):
            msg = "in method 'RegisterFeature_%s', argument 3 of type 'uint64_t'" % fn
            self.assertRaisesMessage(OverflowError, msg, getattr(pk, "RegisterFeature_" + fn), r, buf, -1)
            self.assertRaisesMessage(OverflowError, msg, getattr(pk, "RegisterFeature_" + fn), r, buf, 2 ** 64)
            self.assertRaisesMessage(TypeError, msg, getattr(pk, "RegisterFeature_" + fn), r, buf, "4")
            buf.append(0)
            del buf[-1]
        sim.fail("RegisterFeature::GetRegister", sim.PelkException, "reached", -1)
        with self.assertRaises(ValueError):
            pk.RegisterFeature_GetRegister(r, bytearray(3), 4)
        with self.assertRaises(ValueError):
            pk.RegisterFeature_SetRegister(r, b"", 1)
        sim.clear_faults()
        pk.RegisterFeature_SetRegister(r, b"", 0)
        self.assertEqual(raw("TReg"), b"\x04\x03\x02\x01")

    def test_proxies_refused(self):
        cases = [
            ("EnumerationFeature_GetInt", "RegisterFeature", "Pelkar::EnumerationFeature const *", ()),
            ("EnumerationFeature_GetInt", "IntegerFeature", "Pelkar::EnumerationFeature const *", ()),
            ("EnumerationFeature_SetInt", "BaseFeature", "Pelkar::EnumerationFeature *", (1,)),
            ("RegisterFeature_GetRegisterLength", "EnumerationFeature", "Pelkar::RegisterFeature const *", ()),
            ("RegisterFeature_GetRegister", "BaseFeature", "Pelkar::RegisterFeature *", (bytearray(1), 1)),
        ]
        for fn, cls, type_text, extra in cases:
            with self.subTest(fn=fn, cls=cls):
                obj = self.typed(cls, KIND_FEATURE[cls])
                self.assertRaisesMessage(TypeError, "in method '%s', argument 1 of type '%s'" % (fn, type_text),
                                         getattr(pk, fn), obj, *extra)

    def test_construction(self):
        e = self.typed("EnumerationFeature", "TSelector")
        self.assertRaises(NotImplementedError, pk.new_EnumerationFeature, self.cam, b"TSelector")
        self.assertRaises(NotImplementedError, pk.new_RegisterFeature, e)
        copy = new("EnumerationFeature", e)
        self.assertEqual(pk.EnumerationFeature_GetString(copy), "Red")


# ---------------------------------------------------------------------------
# Feature lists, positions and walks
# ---------------------------------------------------------------------------
class FeatureListTest(FeatureTestCase):

    def walk(self, lst):
        it = pk.FeatureList___iter__(lst)
        out = []
        while True:
            try:
                out.append(pk.Feature_GetName(pk.Iterator___next__(it)))
            except StopIteration as e:
                self.assertEqual(str(e), "End of iterator")
                return out

    def test_method_table_order(self):
        names = list(vars(pk))
        groups = [
            ["new_StopIterator", "delete_StopIterator", "StopIterator_swigregister", "new_Iterator",
             "Iterator___iter__", "Iterator_cur_set", "Iterator_cur_get", "Iterator_end_set", "Iterator_end_get",
             "Iterator___next__", "delete_Iterator", "Iterator_swigregister"],
            ["new_FeatureList", "delete_FeatureList", "FeatureList_HasFeature", "FeatureList_IsReadable",
             "FeatureList_IsWritable", "FeatureList_GetSize", "FeatureList_find", "FeatureList___iter__",
             "FeatureList___getitem__", "FeatureList_swigregister", "new_FeatureListIterator",
             "delete_FeatureListIterator", "FeatureListIterator___eq__", "FeatureListIterator___ne__",
             "FeatureListIterator___ref__", "FeatureListIterator_GetName", "FeatureListIterator_swigregister"],
        ]
        for group in groups:
            at = names.index(group[0])
            self.assertEqual(names[at:at + len(group)], group)

    def test_empty_lists(self):
        for lst in (new("FeatureList"), pk.Feature_GetEnumValueList(self.feature("TEmptyEnum")),
                    pk.Feature_GetSelectedFeatureList(self.feature("TGain"))):
            self.assertEqual(pk.FeatureList_GetSize(lst), 0)
            it = pk.FeatureList___iter__(lst)
            for _ in range(2):
                self.assertRaisesMessage(StopIteration, "End of iterator", pk.Iterator___next__, it)

    def test_camera_list_in_definition_order(self):
        names = self.walk(pk.CamBase_GetFeatureList(self.cam))
        ours = [n for n in names if n in ("TInt", "TBig", "TDouble", "TString", "TReg", "TOffset")]
        self.assertEqual(ours, ["TInt", "TBig", "TDouble", "TString", "TOffset", "TReg"])
        self.assertEqual(len(names), pk.FeatureList_GetSize(pk.CamBase_GetFeatureList(self.cam)))

    def test_walk_hands_out_borrowed_features(self):
        lst = pk.Feature_GetSelectedFeatureList(self.feature("TSelector"))
        it = pk.FeatureList___iter__(lst)
        self.assertTrue(owns(it))
        first = pk.Iterator___next__(it)
        self.assertIsInstance(first, classes["Feature"])
        self.assertFalse(owns(first))
        del it  # the feature belongs to the list, not to the walk
        self.assertEqual(pk.Feature_GetName(first), "TGain")

    def test_positions(self):
        lst = pk.Feature_GetSelectedFeatureList(self.feature("TSelector"))
        it = pk.FeatureList___iter__(lst)
        cur = pk.Iterator_cur_get(it)
        self.assertFalse(owns(cur))
        saved = new("FeatureListIterator", cur)
        self.assertTrue(owns(saved))
        self.assertEqual(pk.Feature_GetName(pk.Iterator___next__(it)), "TGain")
        self.assertEqual(pk.FeatureListIterator_GetName(cur), "TInt")  # follows the member
        self.assertEqual(pk.FeatureListIterator_GetName(saved), "TGain")
        self.assertTrue(pk.FeatureListIterator___ne__(cur, saved))
        pk.Iterator_cur_set(it, saved)
        self.assertEqual(pk.Feature_GetName(pk.Iterator___next__(it)), "TGain")
        self.assertEqual(pk.Feature_GetName(pk.FeatureListIterator___ref__(saved)), "TGain")
        self.assertEqual(pk.Feature_GetName(pk.Iterator___next__(it)), "TInt")
        self.assertRaises(StopIteration, pk.Iterator___next__, it)
        end = pk.Iterator_end_get(it)
        self.assertTrue(pk.FeatureListIterator___eq__(cur, end))
        self.assertLibraryError("InvalidArgumentException", pk.FeatureListIterator_GetName, end)
        self.assertLibraryError("InvalidArgumentException", pk.FeatureListIterator___ref__, end)
        # A shorter walk: end moved to the second position.
        pk.Iterator_cur_set(it, saved)
        second = pk.FeatureList_find(lst, "TInt")
        self.assertTrue(owns(second))
        pk.Iterator_end_set(it, second)
        self.assertEqual(pk.Feature_GetName(pk.Iterator___next__(it)), "TGain")
        self.assertRaises(StopIteration, pk.Iterator___next__, it)
        self.assertRaisesMessage(TypeError,
                                 "in method 'Iterator_end_set', argument 2 of type 'Pelkar::FeatureList::iterator *'",
                                 pk.Iterator_end_set, it, None)
        self.assertRaisesMessage(TypeError,
                                 "in method 'Iterator_cur_set', argument 2 of type 'Pelkar::FeatureList::iterator *'",
                                 pk.Iterator_cur_set, it, lst)
        self.assertTrue(pk.FeatureListIterator___eq__(pk.Iterator_end_get(it), second))
        # find for an absent name gives the end (of a walk kept alive while
        # its end position is compared: the position is a member of the walk).
        fresh = pk.FeatureList___iter__(lst)
        self.assertTrue(pk.FeatureListIterator___eq__(pk.FeatureList_find(lst, "Nope"),
                                                      pk.Iterator_end_get(fresh)))

    def test_positions_outliving_their_list(self):
        lst = new("FeatureList", pk.CamBase_GetFeatureList(self.cam))
        it = pk.FeatureList___iter__(lst)
        pos = pk.FeatureList_find(lst, "TInt")
        self.assertEqual(pk.FeatureListIterator_GetName(pos), "TInt")
        del lst  # the owning proxy destroys the copy
        self.assertLibraryError("InvalidArgumentException", pk.Iterator___next__, it)
        self.assertLibraryError("InvalidArgumentException", pk.FeatureListIterator_GetName, pos)
        self.assertLibraryError("InvalidArgumentException", pk.FeatureListIterator___ref__, pos)
        self.assertIs(pk.FeatureListIterator___eq__(pos, pos), True)

    def test_iterator_iter_is_the_same_walk(self):
        lst = pk.Feature_GetSelectedFeatureList(self.feature("TSelector"))
        it = pk.FeatureList___iter__(lst)
        again = pk.Iterator___iter__(it)
        self.assertIsNot(again, it)
        self.assertFalse(owns(again))
        pk.Iterator___next__(again)
        self.assertEqual(pk.Feature_GetName(pk.Iterator___next__(it)), "TInt")

    def test_new_iterator(self):
        lst = pk.Feature_GetSelectedFeatureList(self.feature("TSelector"))
        first = pk.FeatureList_find(lst, "TGain")
        it = new("Iterator", first, pk.FeatureList_find(lst, "Nope"))
        self.assertEqual(pk.Feature_GetName(pk.Iterator___next__(it)), "TGain")
        self.assertEqual(pk.FeatureListIterator_GetName(first), "TGain")  # copied
        for n in (1, 2):
            args = [first, first]
            args[n - 1] = lst
            self.assertRaisesMessage(
                TypeError, "in method 'new_Iterator', argument %d of type 'Pelkar::FeatureList::iterator'" % n,
                pk.new_Iterator, *args)
            args[n - 1] = None
            self.assertRaisesMessage(
                ValueError,
                "invalid null reference in method 'new_Iterator', argument %d of type 'Pelkar::FeatureList::iterator'"
                % n, pk.new_Iterator, *args)
        self.assertIsNone(pk.delete_Iterator(None))
        self.assertRaisesMessage(TypeError, "in method 'Iterator_end_get', argument 1 of type 'Iterator *'",
                                 pk.Iterator_end_get, None)
        self.assertRaisesMessage(TypeError, "in method 'Iterator___next__', argument 1 of type 'Iterator *'",
                                 pk.Iterator___next__, first)
        stop = pk.new_StopIterator()
        self.assertTrue(stop.own())
        self.assertIsNone(pk.delete_StopIterator(stop))
        self.assertIsNone(pk.delete_StopIterator(None))

    def test_walk_translates_library_exceptions(self):
        lst = pk.Feature_GetSelectedFeatureList(self.feature("TSelector"))
        it = pk.FeatureList___iter__(lst)
        sim.fail("FeatureListIterator::operator!=", sim.NotConnectedException, "gone")
        self.assertLibraryError("NotConnectedException", pk.Iterator___next__, it)
        self.assertEqual(pk.Feature_GetName(pk.Iterator___next__(it)), "TGain")
        sim.fail("FeatureList::begin", sim.FeatureAccessException, "no")
        self.assertLibraryError("FeatureAccessException", pk.FeatureList___iter__, lst)

    def test_position_assignments_translate_library_exceptions(self):
        lst = pk.Feature_GetSelectedFeatureList(self.feature("TSelector"))
        it = pk.FeatureList___iter__(lst)
        second = pk.FeatureList_find(lst, "TInt")
        cases = [
            ("Iterator_cur_set", lambda: pk.Iterator_cur_set(it, second)),
            ("Iterator_end_set", lambda: pk.Iterator_end_set(it, second)),
            ("new_Iterator", lambda: pk.new_Iterator(second, second)),
            ("FeatureList_find", lambda: pk.FeatureList_find(lst, "TInt")),
        ]
        for fn, call in cases:
            with self.subTest(fn=fn):
                sim.fail("FeatureListIterator::operator=", sim.InvalidArgumentException, fn)
                e = self.assertLibraryError("InvalidArgumentException", call)
                self.assertEqual(pk.PelkException_GetDescription(e), fn)
                sim.clear_faults()
                # The walk is as it was.
                self.assertEqual(pk.FeatureListIterator_GetName(pk.Iterator_cur_get(it)), "TGain")
                self.assertTrue(pk.FeatureListIterator___ne__(pk.Iterator_end_get(it), second))
        self.assertEqual(self.walk(lst), ["TGain", "TInt"])

    def test_position_type_names_both_spellings(self):
        pos = pk.FeatureList_find(pk.CamBase_GetFeatureList(self.cam), "TInt")
        # The last spelling is the one a pointer object shows.
        self.assertIn("'Pelkar::FeatureList::iterator *'", repr(pointer_object(pos)))
        self.assertIn("'Pelkar::FeatureList *'", repr(pointer_object(pk.CamBase_GetFeatureList(self.cam))))

    def test_comparisons(self):
        lst = pk.Feature_GetSelectedFeatureList(self.feature("TSelector"))
        a = pk.FeatureList_find(lst, "TGain")
        b = pk.FeatureList_find(lst, "TGain")
        c = pk.FeatureList_find(lst, "TInt")
        self.assertIs(pk.FeatureListIterator___eq__(a, b), True)
        self.assertIs(pk.FeatureListIterator___ne__(a, c), True)
        self.assertIs(pk.FeatureListIterator___eq__(a, c), False)
        for fn in ("___eq__", "___ne__"):
            f = getattr(pk, "FeatureListIterator" + fn)
            for args in [(a, 1), (a, "x"), (a, self.feature("TInt")), (a,), (a, b, c), (), (lst, a)]:
                with self.subTest(fn=fn, args=args):
                    self.assertIs(f(*args), NotImplemented)
            self.assertRaisesMessage(
                ValueError, "invalid null reference in method 'FeatureListIterator%s', argument 2 of type "
                "'Pelkar::FeatureListIterator const &'" % fn, f, a, None)
            self.assertRaisesMessage(
                TypeError, "in method 'FeatureListIterator%s', argument 1 of type 'Pelkar::FeatureListIterator *'" % fn,
                f, None, a)
        sim.fail("FeatureListIterator::operator==", sim.NoAccessException, "no")
        self.assertLibraryError("NoAccessException", pk.FeatureListIterator___eq__, a, b)

    def test_names(self):
        lst = pk.CamBase_GetFeatureList(self.cam)
        self.assertTrue(pk.FeatureList_HasFeature(lst, "TInt"))
        self.assertTrue(pk.FeatureList_HasFeature(lst, b"TInt\0junk"))
        self.assertFalse(pk.FeatureList_HasFeature(lst, "Nope"))
        self.assertTrue(pk.FeatureList_IsReadable(lst, "TReadOnly"))
        self.assertFalse(pk.FeatureList_IsWritable(lst, "TReadOnly"))
        self.assertFalse(pk.FeatureList_IsReadable(lst, "Nope"))
        f = pk.FeatureList___getitem__(lst, b"TInt\0junk")
        self.assertFalse(owns(f))
        self.assertEqual(pk.Feature_GetInt(f), -6)
        for fn in ("HasFeature", "IsReadable", "IsWritable", "find", "__getitem__"):
            with self.subTest(fn=fn):
                self.assertRaisesMessage(ValueError, "Expected a string", getattr(pk, "FeatureList_" + fn), lst, 0)
                self.assertRaises(UnicodeEncodeError, getattr(pk, "FeatureList_" + fn), lst, "\ud800")
        self.assertLibraryError("FeatureAccessException", pk.FeatureList___getitem__, lst, "Nope")
        for fn, type_text in [("GetSize", "Pelkar::FeatureList const *"), ("__iter__", "Pelkar::FeatureList *"),
                              ("HasFeature", "Pelkar::FeatureList const *")]:
            extra = ("x",) if fn == "HasFeature" else ()
            self.assertRaisesMessage(TypeError, "in method 'FeatureList_%s', argument 1 of type '%s'" % (fn, type_text),
                                     getattr(pk, "FeatureList_" + fn), None, *extra)

    def test_list_construction_and_ownership(self):
        camera_list = pk.CamBase_GetFeatureList(self.cam)
        copy = new("FeatureList", camera_list)
        self.assertTrue(owns(copy))
        self.assertEqual(pk.FeatureList_GetSize(copy), pk.FeatureList_GetSize(camera_list))
        pk.Feature_SetInt(pk.FeatureList___getitem__(copy, "TGain"), 55)
        self.assertEqual(stored_int("TGain"), 55)
        self.assertRaisesMessage(
            ValueError, "invalid null reference in method 'new_FeatureList', argument 1 of type "
            "'Pelkar::FeatureList const &'", pk.new_FeatureList, None)
        msg = overload_message("new_FeatureList", "Pelkar::FeatureList::FeatureList()",
                               "Pelkar::FeatureList::FeatureList(Pelkar::FeatureList const &)")
        for args in [(1,), (copy, copy)]:
            self.assertRaisesMessage(NotImplementedError, msg, pk.new_FeatureList, *args)
        msg = overload_message("new_FeatureListIterator", "Pelkar::FeatureListIterator::FeatureListIterator()",
                               "Pelkar::FeatureListIterator::FeatureListIterator(Pelkar::FeatureListIterator const &)")
        for args in [(1,), (copy,), (None, None)]:
            self.assertRaisesMessage(NotImplementedError, msg, pk.new_FeatureListIterator, *args)
        self.assertRaisesMessage(
            ValueError, "invalid null reference in method 'new_FeatureListIterator', argument 1 of type "
            "'Pelkar::FeatureListIterator const &'", pk.new_FeatureListIterator, None)
        nowhere = new("FeatureListIterator")
        self.assertTrue(pk.FeatureListIterator___eq__(nowhere, new("FeatureListIterator")))
        # Deleting borrowed lists and positions frees nothing.
        walk = pk.FeatureList___iter__(pk.CamBase_GetFeatureList(self.cam))
        before = (sim.destroyed("FeatureList"), sim.destroyed("FeatureListIterator"))
        pk.delete_FeatureList(camera_list)
        pk.delete_FeatureListIterator(pk.Iterator_cur_get(walk))
        self.assertEqual((sim.destroyed("FeatureList"), sim.destroyed("FeatureListIterator")), before)
        self.assertIn("TInt", self.walk(pk.CamBase_GetFeatureList(self.cam)))
        for fn in ("delete_FeatureList", "delete_FeatureListIterator"):
            self.assertIsNone(getattr(pk, fn)(None))
        before = sim.destroyed("FeatureList")
        pk.delete_FeatureList(copy)
        del copy
        self.assertEqual(sim.destroyed("FeatureList"), before + 1)


if __name__ == "__main__":
    unittest.main()
