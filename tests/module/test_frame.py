"""The module frame: start, method table and constants, conversions, overload
dispatch, exception translation, exception classes, ownership, and a sweep
of wrong arguments over every function."""
import os
import subprocess
import sys
import unittest

import every_class
import support
from support import pk, sim, classes, new, proxy, pointer_object, overload_message, TestCase, Sim

import _pelkar_peer as peer


def module_names():
    return list(vars(pk))


def functions():
    return [n for n in module_names() if type(getattr(pk, n)).__name__ == "builtin_function_or_method"]


def expected_constant_order():
    """Every constant name in registration order (from the enumeration list)."""
    names = ["ColorMatrix_Gain_Gain%d%d" % (a, b) for a in range(3) for b in range(3)]
    names += ["ConverterSettings_Sharpening_" + e for e in ("Off", "Global", "Adaptive", "ActiveNoiseReduction")]
    names += ["ConverterSettings_Demosaicing_" + e for e in ("Bilinear3x3", "Oskvel5x5", "NearestNeighbor")]
    with open(os.path.join(support._root, "module", "enumerations", "enums.txt")) as f:
        for line in f:
            words = line.split()
            if words:
                names += [words[0] + "_" + e for e in words[1:]]
    names += ["PelkImageCompression_RAW", "PelkImageCompression_Jpeg"]
    names += ["PelkTraceSeverity_" + e for e in ("All", "Info", "Warning", "Error")]
    return names


class StartTest(TestCase):
    def test_method_table_ends(self):
        fs = functions()
        self.assertEqual(fs[0], "SWIG_PyInstanceMethod_New")
        self.assertEqual(fs[-1], "is_python_builtin")
        self.assertFalse([n for n in fs if n.endswith("_swiginit") or n == "SWIG_PyStaticMethod_New"])
        self.assertEqual(len(fs), len(set(fs)))

    def test_instance_method_new_wraps_the_function_unchanged(self):
        f = pk.CamBase_IsConnected
        m = pk.SWIG_PyInstanceMethod_New(f)
        self.assertEqual(type(m).__name__, "instancemethod")
        self.assertIs(m.__func__, f)
        with self.assertRaises(TypeError):
            pk.SWIG_PyInstanceMethod_New(f, f)

    def test_is_python_builtin(self):
        self.assertIs(pk.is_python_builtin(), False)
        self.assertRaisesMessage(TypeError, "is_python_builtin() takes exactly 0 arguments (1 given)",
                                 pk.is_python_builtin, 1)

    def test_constants_follow_the_functions_in_registration_order(self):
        names = module_names()
        consts = [n for n in names if type(getattr(pk, n)) is int]
        last_function = names.index(functions()[-1])
        self.assertTrue(all(names.index(c) > last_function for c in consts))
        expected = expected_constant_order()
        self.assertEqual(len(expected), len(set(expected)))
        # The constants present so far come in that order, with nothing else between.
        self.assertEqual(consts, [n for n in expected if n in set(consts)])
        self.assertGreaterEqual(len(consts), 1561)
        self.assertFalse(set(consts) & set(functions()))

    def test_constant_values_count_from_zero(self):
        cases = [("ColorMatrix_Gain_Gain22", 8), ("ConverterSettings_Demosaicing_NearestNeighbor", 2),
                 ("PelkTraceSeverity_Error", 3), ("PelkImageCompression_Jpeg", 1),
                 ("AcquisitionMode_Continuous", 0), ("AcquisitionMode_SingleFrame", 2)]
        for name, value in cases:
            with self.subTest(name=name):
                if not hasattr(pk, name):
                    self.skipTest("%s is not declared yet" % name)
                self.assertEqual(getattr(pk, name), value)
        with open(os.path.join(support._root, "module", "enumerations", "enums.txt")) as f:
            for line in f:
                words = line.split()
                for value, e in enumerate(words[1:]):
                    self.assertEqual(getattr(pk, words[0] + "_" + e), value)

    def test_registration_takes_one_argument(self):
        self.assertRaisesMessage(TypeError, "swigregister() takes exactly 1 argument (0 given)", pk.Cam_swigregister)
        self.assertRaisesMessage(TypeError, "swigregister() takes exactly 1 argument (2 given)",
                                 pk.Cam_swigregister, classes["Cam"], 1)

    def test_derived_class_accepted_for_base_only(self):
        cam, base = new("Cam"), new("CamBase")
        self.assertIs(pk.CamBase_IsConnected(cam), False)
        self.assertRaisesMessage(TypeError, "in method 'Cam_Disconnect', argument 1 of type 'Pelkar::Cam *'",
                                 pk.Cam_Disconnect, base)

    def test_type_table_is_shared_with_another_module(self):
        made_there = peer.peer_new_cam()
        # The other module's proxy converts here, as the class registered here.
        self.assertIsInstance(made_there, classes["CamBase"])
        self.assertIs(pk.CamBase_IsConnected(made_there), False)
        self.assertIs(peer.peer_takes_cam(new("Cam")), True)
        # Library exceptions raised by the other module use the classes registered here.
        sim.fail("CamBase::IsConnected", Sim.NoAccessException, "busy")
        with self.assertRaises(classes["NoAccessException"]) as cm:
            peer.CamBase_IsConnected(made_there)
        self.assertEqual(pk.PelkException_GetDescription(cm.exception), "busy")

    def test_start_in_a_fresh_interpreter(self):
        # The start adds nothing but functions and constants and leaves threads initialised.
        code = ("import sys; sys.path.insert(0, %r); import _pelkar as m; "
                "extra = [n for n in vars(m) if not n.startswith('__') and not callable(getattr(m, n)) "
                "and type(getattr(m, n)) is not int]; print(extra); "
                "import threading; t = threading.Thread(target=m.CamInfoList_Get); t.start(); t.join(); print('ok')"
                % support.MODULE_DIR)
        out = subprocess.check_output([sys.executable, "-c", code], env=os.environ).decode()
        self.assertEqual(out.split(), ["[]", "ok"])


class ConversionTest(TestCase):
    """The frame's conversions, through the tests' peer module (same typemaps)
    and through _pelkar's own functions."""

    def check_table(self, fn, cases, type_name):
        for value, expected in cases:
            with self.subTest(fn=fn.__name__, value=value):
                if isinstance(expected, type) and issubclass(expected, BaseException):
                    with self.assertRaises(expected) as cm:
                        fn(value)
                    self.assertEqual(str(cm.exception), "in method '%s', argument 1 of type '%s'" % (fn.__name__, type_name))
                else:
                    self.assertEqual(fn(value), expected)

    def test_integers_at_their_limits(self):
        table = [
            (peer.echo_int32, "int32_t", -2**31, 2**31 - 1),
            (peer.echo_int64, "int64_t", -2**63, 2**63 - 1),
            (peer.echo_uint32, "uint32_t", 0, 2**32 - 1),
            (peer.echo_uint64, "uint64_t", 0, 2**64 - 1),
            (peer.echo_size, "size_t", 0, 2**64 - 1),
            (peer.echo_enum, "PeerColor", -2**31, 2**31 - 1),
        ]
        for fn, type_name, low, high in table:
            self.check_table(fn, [(low, low), (high, high), (low - 1, OverflowError), (high + 1, OverflowError),
                                  (True, 1), (1.0, TypeError), ("1", TypeError), (None, TypeError)], type_name)

    def test_enumeration_values_pass_unchecked(self):
        self.assertEqual(peer.echo_enum(12345), 12345)

    def test_double(self):
        self.check_table(peer.echo_double, [(2, 2.0), (1.5, 1.5), (2**63, 9.223372036854776e18),
                                            (10**400, TypeError), ("1", TypeError), (None, TypeError)], "double")

    def test_bool_from_any_truth_value(self):
        class Bad(object):
            def __bool__(self):
                raise ZeroDivisionError()
            __nonzero__ = __bool__
        self.check_table(peer.echo_bool, [(None, False), (0, False), ("", False), ([], False), ([0], True),
                                          ("x", True), (Bad(), TypeError)], "bool")

    def test_strings(self):
        cases = [("Gain", "Gain"), (b"ab\x00cd", "ab"), ("ab\x00cd", "ab"), ("\u00e9\u4e2d", "\u00e9\u4e2d"),
                 (b"", "")]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(peer.echo_string(value), expected)
        for value in (None, 1, 1.5, bytearray(b"x")):
            with self.subTest(value=value):
                self.assertRaisesMessage(ValueError, "Expected a string", peer.echo_string, value)
        with self.assertRaises(UnicodeEncodeError):
            peer.echo_string("\udc80")

    def test_string_argument_reaches_the_library(self):
        cam = new("Cam")
        for name, journal_name in [("21000001\x00junk", "21000001"), ("21000001", "21000001")]:
            pk.CamBase_Connect(cam, name)
            self.assertIn("CamBase::Connect(%s)" % journal_name, sim.journal())
        # bytes fail the dispatcher's string test of the overloaded Connect.
        with self.assertRaises(NotImplementedError):
            pk.CamBase_Connect(cam, b"21000001")
        with self.assertRaises(UnicodeEncodeError):
            pk.CamBase_Connect(cam, "\udc80")
        self.assertFalse([e for e in sim.journal() if e.startswith("CamBase::Connect")])

    def test_string_results(self):
        sim.set_text(Sim.GEV_ID, "ModelName", "SimCam \u00e9 1300")
        sim.set_text(Sim.GEV_ID, "VendorName", b"a\x00b")
        sim.set_text(Sim.GEV_ID, "SerialNumber", b"\xff\xfe")
        lst = pk.CamInfoList_Get()
        pk.CamInfoList_Refresh(lst)
        info = pk.CamInfoList___getitem__(lst, 0)
        self.assertEqual(pk.CamInfo_GetModelName(info), "SimCam \u00e9 1300")
        self.assertEqual(pk.CamInfo_GetVendorName(info), "a\x00b")
        with self.assertRaises(UnicodeDecodeError):
            pk.CamInfo_GetSerialNumber(info)

    def test_character_pointer_arguments_and_results(self):
        e = pk.new_FileAccessException("disk \u00e9")
        self.assertEqual(pk.FileAccessException_GetDescription(e), "disk \u00e9")
        self.assertIsNone(pk.FileAccessException_GetDescription(pk.new_FileAccessException(None)))
        self.assertRaisesMessage(TypeError, "in method 'new_FileAccessException', argument 1 of type 'char const *'",
                                 pk.new_FileAccessException, b"text")
        with self.assertRaises(UnicodeEncodeError):
            pk.new_FileAccessException("\udc80")

    def test_object_arguments(self):
        cam = new("Cam")
        cases = [
            (pk.CamBase_IsConnected, (None,), TypeError,
             "in method 'CamBase_IsConnected', argument 1 of type 'Pelkar::CamBase const *'"),
            (pk.CamBase_IsConnected, (pk.new_PelkEvent(),), TypeError,
             "in method 'CamBase_IsConnected', argument 1 of type 'Pelkar::CamBase const *'"),
            (pk.CamBase_IsConnected, (5,), TypeError,
             "in method 'CamBase_IsConnected', argument 1 of type 'Pelkar::CamBase const *'"),
            (pk.new_CamInfo, (None,), ValueError,
             "invalid null reference in method 'new_CamInfo', argument 1 of type 'Pelkar::CamInfo const &'"),
            (pk.CamInfoListIterator___eq__, (pk.new_CamInfoListIterator(), cam), TypeError,
             "in method 'CamInfoListIterator___eq__', argument 2 of type 'Pelkar::CamInfoListIterator const &'"),
        ]
        for fn, args, exc, message in cases:
            with self.subTest(fn=fn.__name__, args=args):
                self.assertRaisesMessage(exc, message, fn, *args)

    def test_proxy_chain_of_this_attributes(self):
        class Holder(object):
            pass
        outer, inner = Holder(), Holder()
        inner.this = pk.new_Cam()
        outer.this = inner
        self.assertIs(pk.CamBase_IsConnected(outer), False)

    def test_wrong_argument_count_is_the_interpreters_error(self):
        self.assertRaisesMessage(TypeError, "CamBase_IsConnected() takes exactly 1 argument (0 given)",
                                 pk.CamBase_IsConnected)
        self.assertRaisesMessage(TypeError, "CamBase_IsConnected() takes exactly 1 argument (2 given)",
                                 pk.CamBase_IsConnected, new("Cam"), 1)
        with self.assertRaises(TypeError):
            pk.CamBase_IsConnected(cam=new("Cam"))


class DispatchTest(TestCase):
    def test_value_kinds_choose_their_case(self):
        cases = [(True, "int32_t:1"), (False, "int32_t:0"), (-2**31, "int32_t:-2147483648"),
                 (2**31, "int64_t:2147483648"), (2**40, "int64_t:1099511627776"),
                 (2**63, "double:9223372036854775808.000000"), (1.5, "double:1.500000"), ("On", "string:On"),
                 (b"", "bool:0"), (b"x", "bool:1"), ([], "bool:0"), ([1], "bool:1"), (10**400, "bool:1")]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(peer.pick("Gain", value), expected)
        self.assertRaisesMessage(ValueError, "Expected a string", peer.pick, "Gain", None)

    def test_no_case_fits(self):
        message = overload_message(
            "pick", "pick(Pelkar::PelkString const &,int32_t)", "pick(Pelkar::PelkString const &,int64_t)",
            "pick(Pelkar::PelkString const &,double)",
            "pick(Pelkar::PelkString const &,Pelkar::PelkString const &)", "pick(Pelkar::PelkString const &,bool)")

        class Bad(object):
            def __bool__(self):
                raise ValueError("no truth")
            __nonzero__ = __bool__
        for args in [(b"Gain", 1), ("Gain",), ("Gain", 1, 2), (), ("Gain", Bad())]:
            with self.subTest(args=args):
                self.assertRaisesMessage(NotImplementedError, message, peer.pick, *args)

    def test_camera_dispatchers(self):
        base, cam = new("CamBase"), new("Cam")
        connect = overload_message("CamBase_Connect", "Pelkar::CamBase::Connect(Pelkar::PelkString const &)",
                                   "Pelkar::CamBase::Connect()")
        cases = [
            (pk.CamBase_Connect, (cam, 1), NotImplementedError, connect),
            (pk.CamBase_Connect, (cam, "a", "b"), NotImplementedError, connect),
            (pk.CamBase_Connect, (), NotImplementedError, connect),
            (pk.CamBase_Connect, (pk.new_PelkEvent(),), NotImplementedError, connect),
            (pk.CamBase_Connect, (None,), TypeError, "in method 'CamBase_Connect', argument 1 of type 'Pelkar::CamBase *'"),
            (pk.CamBase_Connect, (cam, None), ValueError, "Expected a string"),
            (pk.Cam_Connect, (base,), NotImplementedError,
             overload_message("Cam_Connect", "Pelkar::Cam::Connect(Pelkar::PelkString const &)", "Pelkar::Cam::Connect()")),
            (pk.new_Cam, (base,), NotImplementedError,
             overload_message("new_Cam", "Pelkar::Cam::Cam()", "Pelkar::Cam::Cam(Pelkar::Cam const &)")),
            (pk.new_Cam, (None,), ValueError, "invalid null reference in method 'new_Cam', argument 1 of type 'Pelkar::Cam const &'"),
            (pk.new_CamBase, (cam, cam), NotImplementedError,
             overload_message("new_CamBase", "Pelkar::CamBase::CamBase()", "Pelkar::CamBase::CamBase(Pelkar::CamBase const &)")),
        ]
        for fn, args, exc, message in cases:
            with self.subTest(fn=fn.__name__, args=args):
                self.assertRaisesMessage(exc, message, fn, *args)


class ExceptionTranslationTest(TestCase):
    def raise_through_connect(self, kind, text="simulated failure"):
        sim.fail("CamBase::Connect", kind, text)
        cam = new("Cam")
        pk.CamBase_Connect(cam, Sim.GEV_ID)

    def test_each_library_kind_raises_its_registered_class(self):
        for kind, name in enumerate(Sim.LIBRARY_KINDS):
            with self.subTest(name=name):
                with self.assertRaises(classes[name]) as cm:
                    self.raise_through_connect(kind, "text of " + name)
                e = cm.exception
                self.assertIs(type(e), classes[name])
                self.assertEqual(str(e), "")  # made without running __init__: no arguments
                repr(e)
                self.assertTrue(pointer_object(e).own())
                self.assertIn("Pelkar::%s *" % name, repr(pointer_object(e)))
                self.assertEqual(getattr(pk, name + "_GetDescription")(e), "text of " + name)
                self.assertEqual(pk.PelkException_GetDescription(e), "text of " + name)

    def test_copies_are_sliced_to_the_catching_clause(self):
        for kind, name in [(10, "FileAccessException"), (11, "PelkException")]:
            with self.subTest(kind=kind):
                with self.assertRaises(Exception) as cm:
                    self.raise_through_connect(kind, "derived")
                self.assertIs(type(cm.exception), classes[name])
                self.assertIn("Pelkar::%s *" % name, repr(pointer_object(cm.exception)))

    def test_description_without_text_and_invalid_utf8(self):
        with self.assertRaises(classes["NoAccessException"]) as cm:
            self.raise_through_connect(Sim.NoAccessException, None)
        self.assertIsNone(pk.PelkException_GetDescription(cm.exception))
        with self.assertRaises(classes["NoAccessException"]) as cm:
            self.raise_through_connect(Sim.NoAccessException, b"bad \xff")
        self.assertEqual(pk.PelkException_GetDescription(cm.exception), "bad \udcff")

    def test_other_native_exceptions_do_not_escape(self):
        for kind, exc in [(Sim.BadAlloc, MemoryError), (Sim.StdException, RuntimeError), (Sim.Foreign, RuntimeError)]:
            with self.subTest(kind=kind):
                with self.assertRaises(exc):
                    self.raise_through_connect(kind)

    def test_copy_is_freed_with_the_exception(self):
        before = sim.alive("CamBase")
        for _ in range(3):
            try:
                self.raise_through_connect(Sim.FileAccessException)
            except classes["FileAccessException"]:
                pass
        self.assertEqual(sim.alive("CamBase"), before)

    def test_failing_constructor_leaves_nothing(self):
        created = sim.created("Cam")
        alive_base = sim.alive("CamBase")
        sim.fail("Cam::Cam", Sim.InvalidArgumentException, "no")
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.new_Cam()
        self.assertEqual(sim.created("Cam"), created)
        self.assertEqual(sim.alive("CamBase"), alive_base)

    def test_unregistered_class_raises_runtime_error(self):
        # Only PelkException bound: a FeatureAccessException arrives as RuntimeError
        # whose single argument is the owning pointer object of the copy.
        code = """
import ctypes, os, sys
sys.path.insert(0, os.environ['PELKAR_MODULE_DIR'])
import _pelkar as m
core = ctypes.CDLL(os.environ['PELKARCORE_LIBRARY'])
class PelkException(Exception):
    __swig_destroy__ = m.delete_PelkException
m.PelkException_swigregister(PelkException)
cam = m.new_Cam()
core.pelkarsim_fail(b'CamBase::Connect', 1, b'feature', 1)
try:
    m.CamBase_Connect(cam, '')
except RuntimeError as e:
    print(type(e).__name__, len(e.args), type(e.args[0]).__name__, e.args[0].own(),
          m.FeatureAccessException_GetDescription(e.args[0]))
core.pelkarsim_fail(b'CamBase::Connect', 0, b'base', 1)
try:
    m.CamBase_Connect(cam, '')
except PelkException as e:
    print(type(e).__name__, m.PelkException_GetDescription(e))
"""
        env = dict(os.environ, PELKAR_MODULE_DIR=support.MODULE_DIR,
                   PELKARCORE_LIBRARY=sim.lib._name)
        out = subprocess.check_output([sys.executable, "-c", code], env=env).decode().splitlines()
        self.assertEqual(out, ["RuntimeError 1 SwigPyObject True feature", "PelkException base"])


class ExceptionClassesTest(TestCase):
    def test_the_28_functions_exist(self):
        for name in Sim.LIBRARY_KINDS:
            for f in ("new_%s", "delete_%s", "%s_GetDescription", "%s_swigregister"):
                self.assertTrue(callable(getattr(pk, f % name)), f % name)

    def test_new_pelk_exception_cases(self):
        message = overload_message("new_PelkException", "Pelkar::PelkException::PelkException(char const *)",
                                   "Pelkar::PelkException::PelkException(Pelkar::PelkException const &)")
        for args in [(b"text",), (), ("a", "b"), (1,)]:
            with self.subTest(args=args):
                self.assertRaisesMessage(NotImplementedError, message, pk.new_PelkException, *args)
        self.assertRaisesMessage(ValueError, "invalid null reference in method 'new_PelkException', argument 1 of type "
                                 "'Pelkar::PelkException const &'", pk.new_PelkException, None)
        e = pk.new_PelkException("text")
        self.assertTrue(e.own())
        for name in Sim.LIBRARY_KINDS:
            other = getattr(pk, "new_" + name)("from " + name)
            copy = pk.new_PelkException(other)
            self.assertIn("Pelkar::PelkException *", repr(copy))
            self.assertEqual(pk.PelkException_GetDescription(copy), "from " + name)

    def test_get_description_accepts_only_its_class_or_derived(self):
        base = pk.new_PelkException("base")
        derived = pk.new_InvalidArgumentException("derived")
        self.assertEqual(pk.PelkException_GetDescription(derived), "derived")
        self.assertRaisesMessage(TypeError, "in method 'InvalidArgumentException_GetDescription', argument 1 of type "
                                 "'Pelkar::InvalidArgumentException *'", pk.InvalidArgumentException_GetDescription, base)
        self.assertIsNone(pk.delete_PelkException(None))


class OwnershipTest(TestCase):
    def test_constructor_gives_bare_owning_pointer_object(self):
        p = pk.new_Cam()
        self.assertEqual(type(p).__name__, "SwigPyObject")
        self.assertTrue(p.own())

    def test_explicit_delete_destroys_once(self):
        created, destroyed = sim.created("Cam"), sim.destroyed("Cam")
        cam = new("Cam")
        self.assertIsNone(pk.delete_Cam(cam))
        self.assertFalse(pointer_object(cam).own())
        self.assertEqual(sim.destroyed("Cam"), destroyed + 1)
        # The proxy no longer reaches the destroyed camera.
        self.assertRaisesMessage(TypeError, "in method 'CamBase_IsConnected', argument 1 of type 'Pelkar::CamBase const *'",
                                 pk.CamBase_IsConnected, cam)
        self.assertIsNone(pk.delete_Cam(cam))  # already gone: nothing happens
        del cam
        self.assertEqual((sim.created("Cam"), sim.destroyed("Cam")), (created + 1, destroyed + 1))

    def test_dropping_owned_objects_destroys_them(self):
        for name in ("Cam", "CamBase", "CamInfo", "PelkEvent", "CamInfoListIterator"):
            with self.subTest(name=name):
                before = sim.alive(name)
                registered = new(name)
                bare = getattr(pk, "new_" + name)()
                self.assertEqual(sim.alive(name), before + 2)
                del registered, bare
                self.assertEqual(sim.alive(name), before)

    def test_borrowed_proxies_never_destroy(self):
        lst = pk.CamInfoList_Get()
        entry = pk.CamInfoList___getitem__(lst, 0)
        self.assertFalse(pointer_object(entry).own())
        before = sim.alive("CamInfo")
        self.assertIsNone(pk.delete_CamInfo(entry))
        self.assertIsNone(pk.delete_CamInfo(pk.CamInfoList___getitem__(lst, 0)))
        self.assertEqual(sim.alive("CamInfo"), before)
        self.assertEqual(pk.CamInfo_GetId(entry), Sim.GEV_ID)

    def test_borrowed_proxy_of_an_owned_object(self):
        it = pk.CamInfoList___iter__(pk.CamInfoList_Get())
        same = pk.CamInfoIterator___iter__(it)
        before = sim.alive("CamInfoListIterator")
        pk.delete_CamInfoIterator(same)  # borrowed: the owner still holds it
        self.assertEqual(sim.alive("CamInfoListIterator"), before)
        self.assertEqual(pk.CamInfo_GetId(pk.CamInfoIterator___next__(it)), Sim.GEV_ID)
        del same
        pk.delete_CamInfoIterator(it)
        self.assertEqual(sim.alive("CamInfoListIterator"), before - 2)

    def test_delete_with_none_or_wrong_object(self):
        self.assertIsNone(pk.delete_Cam(None))
        self.assertRaisesMessage(TypeError, "in method 'delete_Cam', argument 1 of type 'Pelkar::Cam *'",
                                 pk.delete_Cam, new("CamBase"))

    def test_disowned_object_is_not_destroyed_by_its_proxy(self):
        before = sim.alive("PelkEvent")
        p = pk.new_PelkEvent()
        p.disown()
        del p
        self.assertEqual(sim.alive("PelkEvent"), before + 1)


# Functions excluded from the sweep: registration binds whatever it gets.
SWEEP_EXCLUDED = lambda name: name.endswith("_swigregister")


class RobustnessTest(TestCase):
    def test_every_function_survives_wrong_arguments(self):
        fixed = [(), (None,), (None, None), (None, None, None), (1,), (1, 2), (-1, 2**70, 3), ("x",),
                 (b"x", None), (1.5,), (object(),), (None, None, None, None, None)]
        # Proxies of every class after delete_<Class> (they point at nothing).
        deleted = [obj for _, obj in every_class.deleted_proxies()]
        camera = support.connected_cam()
        calls = 0
        for name in functions():
            if SWEEP_EXCLUDED(name):
                continue
            fn = getattr(pk, name)
            # Fresh objects of other classes for every function (a delete_ may
            # take one), and of the camera list and the iterator classes.
            others = [pk.new_PelkEvent(), new("CamInfo"), pk.new_PelkException("x"), pk.new_CamInfoListIterator()]
            others += [obj for _, obj in every_class.live_iterators(camera)] + deleted
            arg_sets = fixed + [(o,) for o in others] + [(o, o) for o in others] + [(o, None, 1) for o in others]
            arg_sets += [(None, o) for o in others]
            for args in arg_sets:
                try:
                    fn(*args)
                except Exception:
                    pass
                calls += 1
        self.assertGreater(calls, 1000)


if __name__ == "__main__":
    unittest.main()
