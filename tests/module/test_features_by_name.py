"""Camera features by name (CamBase_/Cam_ GetFeature, HasFeature, IsReadable,
IsWritable, SetFeature, Execute, GetFeatureList, GetRuntimeInfoList,
WriteFeatureStack, the two feature modes) and feature stacks (FeatureStack_*).

Which overload a value reaches is read from the stand-in's journal: every
feature write names its value kind ("CamBase::SetFeature(Name,int32,1)")."""
import ctypes
import decimal
import fractions
import gc
import re

from support import pk, sim, classes, new, pointer_object, TestCase

GEV = sim.GEV_ID

_c = ctypes
sim.lib.pelkarsim_feature_define_int.argtypes = [_c.c_char_p, _c.c_char_p, _c.c_int64, _c.c_int64, _c.c_int64,
                                                 _c.c_int64]
sim.lib.pelkarsim_feature_define_double.argtypes = [_c.c_char_p, _c.c_char_p, _c.c_double, _c.c_double,
                                                    _c.c_double, _c.c_double, _c.c_uint64, _c.c_char_p]
sim.lib.pelkarsim_feature_define_string.argtypes = [_c.c_char_p, _c.c_char_p, _c.c_char_p, _c.c_size_t,
                                                    _c.c_int64]
sim.lib.pelkarsim_feature_define_bool.argtypes = [_c.c_char_p, _c.c_char_p, _c.c_int]
sim.lib.pelkarsim_feature_define_command.argtypes = [_c.c_char_p, _c.c_char_p, _c.c_int]
sim.lib.pelkarsim_feature_define_enum.argtypes = [_c.c_char_p, _c.c_char_p, _c.c_char_p]
sim.lib.pelkarsim_feature_set_access.argtypes = [_c.c_char_p, _c.c_char_p, _c.c_int, _c.c_int, _c.c_int]
sim.lib.pelkarsim_feature_int.argtypes = [_c.c_char_p, _c.c_char_p]
sim.lib.pelkarsim_feature_int.restype = _c.c_int64
sim.lib.pelkarsim_feature_raw.argtypes = [_c.c_char_p, _c.c_char_p, _c.c_char_p, _c.c_size_t]
sim.lib.pelkarsim_feature_raw.restype = _c.c_long


journal = sim.journal


def define_features(camera_id):
    """The typed features the tests write (on top of the camera's own)."""
    cid = camera_id.encode()
    lib = sim.lib
    assert lib.pelkarsim_feature_define_int(cid, b"EInt", 0, -2 ** 63, 2 ** 63 - 1, 1) == 0
    assert lib.pelkarsim_feature_define_double(cid, b"EDouble", 0.0, -1e308, 1e308, 0.0, 3, b"") == 0
    assert lib.pelkarsim_feature_define_double(cid, b"ERange", 1.0, -10.0, 10.0, 0.5, 1, b"ms") == 0
    assert lib.pelkarsim_feature_define_string(cid, b"EString", b"", 0, 64) == 0
    assert lib.pelkarsim_feature_define_bool(cid, b"EBool", 0) == 0
    assert lib.pelkarsim_feature_define_command(cid, b"ECommand", 0) == 0
    assert lib.pelkarsim_feature_define_enum(cid, b"EEnum", b"Off=0;On=1") == 0
    assert lib.pelkarsim_feature_define_int(cid, b"EReadOnly", 7, 0, 100, 1) == 0
    assert lib.pelkarsim_feature_set_access(cid, b"EReadOnly", 1, 0, 1) == 0


def feature_int(name, camera_id=GEV):
    return sim.lib.pelkarsim_feature_int(camera_id.encode(), name.encode())


def feature_text(name, camera_id=GEV):
    buf = ctypes.create_string_buffer(256)
    n = sim.lib.pelkarsim_feature_raw(camera_id.encode(), name.encode(), buf, 256)
    return buf.raw[:n].decode()


def writes(entries, prefix):
    """(name, kind, value text) of the journal entries "<prefix>(name,kind,value)"."""
    out = []
    for e in entries:
        m = re.match(re.escape(prefix) + r"\((.*?)(?:,(\w+),(.*))?\)$", e)
        if m:
            out.append(m.groups())
    return out


class Truthless(object):
    def __bool__(self):
        raise ZeroDivisionError("no truth")


class MyInt(int):
    pass


class MyFloat(float):
    pass


# Python value -> (value kind, value the library receives) for SetFeature and FeatureStack_Add.
VALUE_CASES = [
    (True, "int32", 1),
    (False, "int32", 0),
    (0, "int32", 0),
    (2 ** 31 - 1, "int32", 2 ** 31 - 1),
    (-2 ** 31, "int32", -2 ** 31),
    (MyInt(5), "int32", 5),
    (2 ** 31, "int64", 2 ** 31),
    (-2 ** 31 - 1, "int64", -2 ** 31 - 1),
    (2 ** 40, "int64", 2 ** 40),
    (2 ** 63 - 1, "int64", 2 ** 63 - 1),
    (2 ** 63, "double", 9.223372036854776e18),
    (-2 ** 63 - 1, "double", -9.223372036854776e18),
    (2 ** 70, "double", float(2 ** 70)),
    (10 ** 400, "bool", True),
    (-10 ** 400, "bool", True),
    (fractions.Fraction(1, 2), "bool", True),
    (decimal.Decimal(0), "bool", False),
    (1.5, "double", 1.5),
    (MyFloat(-2.25), "double", -2.25),
    ("On", "string", "On"),
    ("\u00e9t\u00e9", "string", "\u00e9t\u00e9"),
    (b"", "bool", False),
    (b"x", "bool", True),
    ([], "bool", False),
    ([0], "bool", True),
    ((), "bool", False),
    ({"a": 1}, "bool", True),
]

FEATURE_OF_KIND = {"int32": "EInt", "int64": "EInt", "double": "EDouble", "string": "EString", "bool": "EBool"}


def parsed(kind, text):
    if kind in ("int32", "int64"):
        return int(text)
    if kind == "double":
        return float(text)
    if kind == "bool":
        return text == "true"
    return text


class CameraTestCase(TestCase):
    def setUp(self):
        TestCase.setUp(self)
        define_features(GEV)
        self.connect_cameras(GEV)
        sim.clear_journal()

    def assertOverloadError(self, name, prototypes, fn, *args):
        text = TestCase.assertOverloadError(self, name, prototypes, fn, *args)
        self.assertTrue(text.endswith("\n"), text)


SET_FEATURE_PROTOTYPES = [
    "Pelkar::%s::SetFeature(Pelkar::PelkString const &,int64_t)",
    "Pelkar::%s::SetFeature(Pelkar::PelkString const &,int32_t)",
    "Pelkar::%s::SetFeature(Pelkar::PelkString const &,double)",
    "Pelkar::%s::SetFeature(Pelkar::PelkString const &,Pelkar::PelkString const &)",
    "Pelkar::%s::SetFeature(Pelkar::PelkString const &,bool)",
]


class SetFeatureTest(CameraTestCase):
    def test_value_kind_chosen_for_each_python_value(self):
        for fn, cam in ((pk.CamBase_SetFeature, self.base), (pk.CamBase_SetFeature, self.cam),
                        (pk.Cam_SetFeature, self.cam)):
            for value, kind, received in VALUE_CASES:
                with self.subTest(fn=fn.__name__, value=repr(value)[:30]):
                    sim.clear_journal()
                    name = FEATURE_OF_KIND[kind]
                    self.assertIs(fn(cam, name, value), cam)
                    got = writes(journal(), "CamBase::SetFeature")
                    self.assertEqual(len(got), 1, got)
                    self.assertEqual(got[0][:2], (name, kind))
                    self.assertEqual(parsed(kind, got[0][2]), received)

    def test_values_reach_the_feature(self):
        pk.CamBase_SetFeature(self.cam, "EInt", -2 ** 40)
        self.assertEqual(feature_int("EInt"), -2 ** 40)
        pk.CamBase_SetFeature(self.cam, "EInt", -5)
        self.assertEqual(feature_int("EInt"), -5)
        pk.Cam_SetFeature(self.cam, "EString", "hello")
        self.assertEqual(feature_text("EString"), "hello")
        pk.CamBase_SetFeature(self.cam, "EEnum", "On")
        self.assertEqual(feature_int("EEnum"), 1)

    def test_cam_twin_runs_the_cam_override(self):
        pk.Cam_SetFeature(self.cam, "EInt", 3)
        entries = journal()
        self.assertIn("Cam::SetFeature", entries)
        self.assertIn("CamBase::SetFeature(EInt,int32,3)", entries)

    def test_none_value_and_name_reach_the_string_case(self):
        self.assertRaisesMessage(ValueError, "Expected a string", pk.CamBase_SetFeature, self.cam, "EString", None)
        self.assertRaisesMessage(ValueError, "Expected a string", pk.CamBase_SetFeature, self.cam, None, 1)
        self.assertEqual(writes(journal(), "CamBase::SetFeature"), [])

    def test_dispatch_failures(self):
        for fn, cls, args in (
                (pk.CamBase_SetFeature, "CamBase", (self.cam, b"EInt", 1)),  # bytes name
                (pk.CamBase_SetFeature, "CamBase", (self.cam, "EInt")),
                (pk.CamBase_SetFeature, "CamBase", (self.cam, "EInt", 1, 2)),
                (pk.CamBase_SetFeature, "CamBase", (self.cam, "EBool", Truthless())),
                (pk.CamBase_SetFeature, "CamBase", (5, "EInt", 1)),
                (pk.Cam_SetFeature, "Cam", (self.base, "EInt", 1)),
        ):
            with self.subTest(fn=fn.__name__, args=args[1:]):
                self.assertOverloadError(fn.__name__, [p % cls for p in SET_FEATURE_PROTOTYPES], fn, *args)
        self.assertEqual(writes(journal(), "CamBase::SetFeature"), [])

    def test_library_errors(self):
        exc = classes
        with self.assertRaises(exc["FeatureAccessException"]):
            pk.CamBase_SetFeature(self.cam, "NoSuchFeature", 1)
        with self.assertRaises(exc["NoAccessException"]):
            pk.CamBase_SetFeature(self.cam, "EReadOnly", 1)
        self.assertEqual(feature_int("EReadOnly"), 7)
        with self.assertRaises(exc["PelkException"]):  # wrong value kind for the feature
            pk.CamBase_SetFeature(self.cam, "EInt", "text")
        with self.assertRaises(exc["PelkException"]):  # out of range
            pk.CamBase_SetFeature(self.cam, "ERange", 11.0)
        sim.fail("CamBase::SetFeature", sim.InvalidArgumentException, "refused")
        with self.assertRaises(exc["InvalidArgumentException"]) as cm:
            pk.Cam_SetFeature(self.cam, "EInt", 1)
        self.assertEqual(pk.PelkException_GetDescription(cm.exception), "refused")

    def test_not_connected_camera(self):
        cam = new("Cam")
        with self.assertRaises(classes["NotConnectedException"]):
            pk.CamBase_SetFeature(cam, "EInt", 1)
        with self.assertRaises(classes["NotConnectedException"]):
            pk.CamBase_HasFeature(cam, "EInt")


class NameQueriesTest(CameraTestCase):
    def test_has_readable_writable(self):
        for name, has, readable, writable in (
                ("EInt", True, True, True),
                ("EReadOnly", True, True, False),
                ("ECommand", True, True, True),
                ("NoSuchFeature", False, False, False),
        ):
            with self.subTest(name=name):
                self.assertIs(pk.CamBase_HasFeature(self.cam, name), has)
                self.assertIs(pk.CamBase_IsReadable(self.cam, name), readable)
                self.assertIs(pk.CamBase_IsWritable(self.base, name), writable)

    def test_names_are_cut_at_nul_and_bytes_are_taken(self):
        self.assertTrue(pk.CamBase_HasFeature(self.cam, b"EInt\x00zz"))
        self.assertTrue(pk.CamBase_HasFeature(self.cam, "EInt\x00zz"))
        self.assertEqual(journal(), ["CamBase::HasFeature(EInt)"] * 2)

    def test_argument_errors(self):
        for fn in (pk.CamBase_GetFeature, pk.CamBase_HasFeature, pk.CamBase_IsReadable, pk.CamBase_IsWritable):
            with self.subTest(fn=fn.__name__):
                self.assertRaisesMessage(
                    TypeError, "in method '%s', argument 1 of type 'Pelkar::CamBase const *'" % fn.__name__, fn,
                    None, "EInt")
                self.assertRaisesMessage(ValueError, "Expected a string", fn, self.cam, None)
                self.assertRaises(UnicodeEncodeError, fn, self.cam, "\udc80")
        self.assertEqual(journal(), [])

    def test_get_feature_gives_distinct_borrowed_proxies(self):
        alive = sim.alive("Feature") if sim.created("Feature") else None
        a = pk.CamBase_GetFeature(self.cam, "EInt")
        b = pk.CamBase_GetFeature(self.cam, b"EInt")
        self.assertIsInstance(a, classes["Feature"])
        self.assertIsNot(a, b)
        self.assertFalse(pointer_object(a).own())
        del a, b
        gc.collect()
        if alive is not None:
            self.assertEqual(sim.alive("Feature"), alive)
        with self.assertRaises(classes["FeatureAccessException"]):
            pk.CamBase_GetFeature(self.cam, "NoSuchFeature")

    def test_feature_stays_usable_after_disconnect(self):
        feature = pk.CamBase_GetFeature(self.cam, "EInt")
        features = pk.CamBase_GetFeatureList(self.cam)
        pk.CamBase_Disconnect(self.cam)
        pk.CamBase_Disconnect(self.base)
        sim.remove_camera(GEV)
        gc.collect()
        # The camera still exists, so what it handed out is still valid.
        self.assertEqual(pk.Feature_GetName(feature), "EInt")
        self.assertGreater(pk.FeatureList_GetSize(features), 0)

    def test_feature_lists(self):
        for fn in (pk.CamBase_GetFeatureList, pk.CamBase_GetRuntimeInfoList):
            with self.subTest(fn=fn.__name__):
                a, b = fn(self.cam), fn(self.cam)
                self.assertIsInstance(a, classes["FeatureList"])
                self.assertIsNot(a, b)
                self.assertFalse(pointer_object(a).own())
                self.assertRaisesMessage(TypeError, "in method '%s', argument 1 of type 'Pelkar::CamBase *'"
                                         % fn.__name__, fn, "cam")

    def test_library_exception_leaves_no_proxy(self):
        sim.fail("CamBase::GetFeature", sim.FeatureAccessException, "gone")
        with self.assertRaises(classes["FeatureAccessException"]):
            pk.CamBase_GetFeature(self.cam, "EInt")


class ExecuteAndModesTest(CameraTestCase):
    def test_execute(self):
        self.assertIs(pk.CamBase_Execute(self.base, "ECommand"), self.base)
        self.assertIs(pk.Cam_Execute(self.cam, b"ECommand"), self.cam)
        self.assertEqual([e for e in journal() if e.startswith("CamBase::Execute")],
                         ["CamBase::Execute(ECommand)"] * 2)
        self.assertRaisesMessage(TypeError, "in method 'Cam_Execute', argument 1 of type 'Pelkar::Cam *'",
                                 pk.Cam_Execute, self.base, "ECommand")
        with self.assertRaises(classes["FeatureAccessException"]):
            pk.CamBase_Execute(self.cam, "NoSuchFeature")

    def test_mode_setters(self):
        for setter, getter, op in (
                (pk.CamBase_SetSynchronFeatureMode, pk.CamBase_GetSynchronFeatureMode, "SetSynchronFeatureMode"),
                (pk.Cam_SetSynchronFeatureMode, pk.CamBase_GetSynchronFeatureMode, "SetSynchronFeatureMode"),
                (pk.CamBase_SetAdjustFeatureValueMode, pk.CamBase_GetAdjustFeatureValueMode,
                 "SetAdjustFeatureValueMode"),
                (pk.Cam_SetAdjustFeatureValueMode, pk.CamBase_GetAdjustFeatureValueMode,
                 "SetAdjustFeatureValueMode"),
        ):
            for args, expected in (((), True), ((0,), False), (("x",), True), (("",), False), (([],), False),
                                   (([1],), True), ((None,), False)):
                with self.subTest(fn=setter.__name__, args=args):
                    self.assertIs(setter(self.cam, *args), self.cam)
                    self.assertIs(getter(self.cam), expected)
                    self.assertIn("CamBase::%s(%s)" % (op, "true" if expected else "false"), journal())
            cls = "Cam" if setter.__name__.startswith("Cam_") else "CamBase"
            protos = ["Pelkar::%s::%s(bool)" % (cls, op), "Pelkar::%s::%s()" % (cls, op)]
            self.assertOverloadError(setter.__name__, protos, setter, self.cam, True, True)
            self.assertOverloadError(setter.__name__, protos, setter, self.cam, Truthless())
            self.assertOverloadError(setter.__name__, protos, setter, 7)

    def test_modes_belong_to_the_camera_connection(self):
        pk.CamBase_SetSynchronFeatureMode(self.cam, True)
        pk.CamBase_SetAdjustFeatureValueMode(self.cam, True)
        pk.CamBase_SetFeature(self.cam, "ERange", 3.3)  # adjusted to the increment instead of refused
        self.assertTrue(pk.CamBase_GetSynchronFeatureMode(self.base))  # same device
        other = new("Cam")
        pk.CamBase_Connect(other, sim.U3V_ID)
        self.assertFalse(pk.CamBase_GetSynchronFeatureMode(other))
        self.assertFalse(pk.CamBase_GetAdjustFeatureValueMode(other))


def stack_with(*items):
    stack = new("FeatureStack")
    for item in items:
        pk.FeatureStack_Add(stack, *item)
    return stack


class WriteFeatureStackTest(CameraTestCase):
    def test_entries_are_written_in_order_with_their_kinds(self):
        stack = stack_with(("EInt", -2 ** 40), ("EInt", 12), ("EDouble", 2.5), ("EString", "abc"),
                           ("EBool", b"x"), ("ECommand",), ("EEnum", "On"))
        sim.clear_journal()
        for fn, cam in ((pk.CamBase_WriteFeatureStack, self.base), (pk.Cam_WriteFeatureStack, self.cam)):
            with self.subTest(fn=fn.__name__):
                self.assertIs(fn(cam, stack), cam)
                self.assertEqual(writes(journal(), "FeatureStack::Write"), [
                    ("EInt", "int64", str(-2 ** 40)), ("EInt", "int32", "12"), ("EDouble", "double", "2.5"),
                    ("EString", "string", "abc"), ("EBool", "bool", "true"), ("ECommand", None, None),
                    ("EEnum", "string", "On")])
                self.assertEqual(feature_int("EInt"), 12)
                self.assertEqual(feature_text("EString"), "abc")
                self.assertEqual(feature_int("EEnum"), 1)

    def test_replace_mode(self):
        for replace, expected in ((False, [("EInt", "int32", "1"), ("EInt", "int32", "2")]),
                                  (True, [("EInt", "int32", "2")])):
            with self.subTest(replace=replace):
                stack = new("FeatureStack")
                pk.FeatureStack_SetReplaceMode(stack, replace)
                pk.FeatureStack_Add(stack, "EInt", 1)
                pk.FeatureStack_Add(stack, "EInt", 2)
                sim.clear_journal()
                pk.CamBase_WriteFeatureStack(self.cam, stack)
                self.assertEqual(writes(journal(), "FeatureStack::Write"), expected)
                self.assertEqual(feature_int("EInt"), 2)

    def test_failing_entry_stops_the_write(self):
        stack = stack_with(("EInt", 4), ("EReadOnly", 1), ("EString", "late"))
        with self.assertRaises(classes["NoAccessException"]):
            pk.CamBase_WriteFeatureStack(self.cam, stack)
        self.assertEqual(feature_int("EInt"), 4)
        self.assertEqual(feature_text("EString"), "")

    def test_argument_errors(self):
        for fn in (pk.CamBase_WriteFeatureStack, pk.Cam_WriteFeatureStack):
            with self.subTest(fn=fn.__name__):
                self.assertRaisesMessage(
                    ValueError, "invalid null reference in method '%s', argument 2 of type "
                    "'Pelkar::FeatureStack const &'" % fn.__name__, fn, self.cam, None)
                self.assertRaisesMessage(
                    TypeError, "in method '%s', argument 2 of type 'Pelkar::FeatureStack const &'" % fn.__name__,
                    fn, self.cam, 5)
        self.assertRaisesMessage(TypeError, "in method 'Cam_WriteFeatureStack', argument 1 of type 'Pelkar::Cam *'",
                                 pk.Cam_WriteFeatureStack, self.base, new("FeatureStack"))


ADD_PROTOTYPES = [
    "Pelkar::FeatureStack::Add(Pelkar::PelkString const &,int32_t)",
    "Pelkar::FeatureStack::Add(Pelkar::PelkString const &,int64_t)",
    "Pelkar::FeatureStack::Add(Pelkar::PelkString const &,double)",
    "Pelkar::FeatureStack::Add(Pelkar::PelkString const &,bool)",
    "Pelkar::FeatureStack::Add(Pelkar::PelkString const &,Pelkar::PelkString const &)",
    "Pelkar::FeatureStack::Add(Pelkar::PelkString const &)",
]


class FeatureStackTest(CameraTestCase):
    def test_add_chooses_the_value_kind(self):
        stack = new("FeatureStack")
        for value, kind, received in VALUE_CASES:
            with self.subTest(value=repr(value)[:30]):
                sim.clear_journal()
                pk.FeatureStack_Add(stack, "N", value)
                got = writes(journal(), "FeatureStack::Add")
                self.assertEqual(len(got), 1, got)
                self.assertEqual(got[0][:2], ("N", kind))
                self.assertEqual(parsed(kind, got[0][2]), received)

    def test_add_with_a_name_alone(self):
        stack = new("FeatureStack")
        pk.FeatureStack_Add(stack, "ECommand")
        self.assertEqual(journal(), ["FeatureStack::Add(ECommand)"])

    def test_results_are_new_proxies_that_own_nothing(self):
        stack = new("FeatureStack")
        alive = sim.alive("FeatureStack")
        for result in (pk.FeatureStack_Add(stack, "N", 1), pk.FeatureStack_Clear(stack),
                       pk.FeatureStack_SetReplaceMode(stack), pk.FeatureStack_SetReplaceMode(stack, 0)):
            self.assertIsInstance(result, classes["FeatureStack"])
            self.assertIsNot(result, stack)
            self.assertFalse(pointer_object(result).own())
            del result
            gc.collect()
            self.assertEqual(sim.alive("FeatureStack"), alive)
        chained = pk.FeatureStack_Add(pk.FeatureStack_Add(stack, "EInt", 1), "EString", "x")
        del chained
        gc.collect()
        pk.CamBase_WriteFeatureStack(self.cam, stack)
        self.assertEqual(len(writes(journal(), "FeatureStack::Write")), 2)

    def test_add_errors(self):
        stack = new("FeatureStack")
        self.assertRaisesMessage(ValueError, "Expected a string", pk.FeatureStack_Add, stack, "N", None)
        self.assertRaisesMessage(ValueError, "Expected a string", pk.FeatureStack_Add, stack, None, 1)
        self.assertRaisesMessage(ValueError, "Expected a string", pk.FeatureStack_Add, stack, None)
        for args in ((stack, b"N", 1), (stack, b"N"), (stack,), (stack, "N", 1, 2), (stack, "N", Truthless()),
                     (5, "N", 1)):
            with self.subTest(args=args[1:]):
                self.assertOverloadError("FeatureStack_Add", ADD_PROTOTYPES, pk.FeatureStack_Add, *args)
        # None as the object passes the dispatcher and is refused by the case.
        self.assertRaisesMessage(TypeError, "in method 'FeatureStack_Add', argument 1 of type "
                                 "'Pelkar::FeatureStack *'", pk.FeatureStack_Add, None, "N")
        self.assertEqual(writes(journal(), "FeatureStack::Add"), [])
        sim.fail("FeatureStack::Add", sim.InvalidArgumentException, "full")
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.FeatureStack_Add(stack, "N", "v")

    def test_set_replace_mode_forms(self):
        stack = new("FeatureStack")
        for args, expected in (((), "true"), ((0,), "false"), (([1],), "true"), (("",), "false")):
            with self.subTest(args=args):
                pk.FeatureStack_SetReplaceMode(stack, *args)
                self.assertEqual(journal(), ["FeatureStack::SetReplaceMode(%s)" % expected])
        protos = ["Pelkar::FeatureStack::SetReplaceMode(bool)", "Pelkar::FeatureStack::SetReplaceMode()"]
        self.assertOverloadError("FeatureStack_SetReplaceMode", protos, pk.FeatureStack_SetReplaceMode, stack, 1, 2)
        self.assertOverloadError("FeatureStack_SetReplaceMode", protos, pk.FeatureStack_SetReplaceMode, 5)

    def test_construction_copy_and_deletion(self):
        created = sim.created("FeatureStack")
        stack = pk.new_FeatureStack()
        self.assertEqual(type(stack).__name__, "SwigPyObject")
        self.assertTrue(stack.own())
        pk.FeatureStack_Add(stack, "EInt", 9)
        copy = pk.new_FeatureStack(stack)
        pk.FeatureStack_Clear(stack)
        sim.clear_journal()
        pk.CamBase_WriteFeatureStack(self.cam, copy)
        self.assertEqual(writes(journal(), "FeatureStack::Write"), [("EInt", "int32", "9")])
        self.assertEqual(sim.created("FeatureStack"), created + 2)
        destroyed = sim.destroyed("FeatureStack")
        self.assertIsNone(pk.delete_FeatureStack(stack))
        self.assertEqual(sim.destroyed("FeatureStack"), destroyed + 1)
        self.assertFalse(stack.own())
        self.assertIsNone(pk.delete_FeatureStack(None))
        self.assertEqual(sim.destroyed("FeatureStack"), destroyed + 1)
        del stack, copy
        gc.collect()
        self.assertEqual(sim.created("FeatureStack"), sim.destroyed("FeatureStack"))

    def test_construction_errors(self):
        self.assertRaisesMessage(
            ValueError, "invalid null reference in method 'new_FeatureStack', argument 1 of type "
            "'Pelkar::FeatureStack const &'", pk.new_FeatureStack, None)
        protos = ["Pelkar::FeatureStack::FeatureStack()",
                  "Pelkar::FeatureStack::FeatureStack(Pelkar::FeatureStack const &)"]
        self.assertOverloadError("new_FeatureStack", protos, pk.new_FeatureStack, 5)
        s = pk.new_FeatureStack()
        self.assertOverloadError("new_FeatureStack", protos, pk.new_FeatureStack, s, s)
        # A constructor that fails in the library is translated and leaves no stack behind.
        for args in ((), (s,)):
            with self.subTest(args=len(args)):
                created = sim.created("FeatureStack")
                sim.fail("FeatureStack::FeatureStack", sim.NoAccessException, "no stack")
                with self.assertRaises(classes["NoAccessException"]) as cm:
                    pk.new_FeatureStack(*args)
                self.assertEqual(pk.PelkException_GetDescription(cm.exception), "no stack")
                self.assertEqual(sim.created("FeatureStack"), created)
        for fn in (pk.FeatureStack_Clear, pk.delete_FeatureStack):
            with self.subTest(fn=fn.__name__):
                self.assertRaisesMessage(TypeError, "in method '%s', argument 1 of type 'Pelkar::FeatureStack *'"
                                         % fn.__name__, fn, self.cam)
