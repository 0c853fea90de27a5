"""The module as a whole: its method table, its type table and its integer
constants."""
import ctypes
import os
import sys
import types
import unittest

import support
from support import pk

_root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read_lines(*path):
    with open(os.path.join(_root, *path)) as f:
        return [line.split() for line in f if line.split()]


ENUMS = read_lines("module", "enumerations", "enums.txt")
MEMBERS = read_lines("module", "featureaccess", "members.txt")
ENUM_CLASSES = ["C" + words[0] for words in ENUMS]

LIBRARY_CLASSES = [
    "BaseFeature", "BoolFeature", "BufferBase", "Cam", "CamBase", "CamInfo", "CamInfoList", "CamInfoListIterator",
    "ColorMatrix", "CommandFeature", "ConverterSettings", "DoubleFeature", "EnumerationFeature", "Feature",
    "FeatureAccess", "FeatureAccessException", "FeatureList", "FeatureListIterator", "FeatureStack",
    "FileAccessException", "Image", "IntegerFeature", "InvalidArgumentException", "NoAccessException",
    "NoImageBufferException", "NotConnectedException", "PelkEvent", "PelkEventCallback", "PelkException",
    "PelkImageCallback", "PelkTrace", "PelkTraceCallback", "RegisterFeature", "StringFeature",
]
OWN_CLASSES = ["CamInfoIterator", "CamInfoStopIterator", "Iterator", "StopIterator"]
OTHER_TYPES = ["_p_char", "_p_iterator", "_p_short", "_p_int", "_p_long_long", "_p_signed_char", "_p_unsigned_char",
               "_p_unsigned_short", "_p_unsigned_int", "_p_unsigned_long_long"]
TYPED_KINDS = ["DoubleFeature", "IntegerFeature", "StringFeature", "BoolFeature", "CommandFeature",
               "EnumerationFeature", "RegisterFeature"]
EXCEPTION_KINDS = ["NotConnectedException", "NoAccessException", "FeatureAccessException", "NoImageBufferException",
                   "FileAccessException", "InvalidArgumentException"]


def mangled(cls):
    return "_p_" + cls if cls in OWN_CLASSES else "_p_Pelkar__" + cls


# What each descriptor accepts besides itself.
ACCEPTS = {
    mangled("CamBase"): {mangled("Cam")},
    mangled("BaseFeature"): {mangled(c) for c in TYPED_KINDS + ENUM_CLASSES},
    mangled("EnumerationFeature"): {mangled(c) for c in ENUM_CLASSES},
    mangled("PelkException"): {mangled(c) for c in EXCEPTION_KINDS},
}


# ---------------------------------------------------------------------------
# The shared type table, read through its capsule
# ---------------------------------------------------------------------------
class SwigTypeInfo(ctypes.Structure):
    pass


class SwigCastInfo(ctypes.Structure):
    pass


SwigTypeInfo._fields_ = [("name", ctypes.c_char_p), ("str", ctypes.c_char_p), ("dcast", ctypes.c_void_p),
                         ("cast", ctypes.POINTER(SwigCastInfo)), ("clientdata", ctypes.c_void_p),
                         ("owndata", ctypes.c_int)]
SwigCastInfo._fields_ = [("type", ctypes.POINTER(SwigTypeInfo)), ("converter", ctypes.c_void_p),
                         ("next", ctypes.POINTER(SwigCastInfo)), ("prev", ctypes.POINTER(SwigCastInfo))]


class SwigModuleInfo(ctypes.Structure):
    _fields_ = [("types", ctypes.POINTER(ctypes.POINTER(SwigTypeInfo))), ("size", ctypes.c_size_t),
                ("next", ctypes.c_void_p), ("type_initial", ctypes.c_void_p), ("cast_initial", ctypes.c_void_p),
                ("clientdata", ctypes.c_void_p)]


def type_table():
    """[(mangled name, readable name, [(accepted mangled name, converter)])]
    of the module's descriptors, in table order."""
    capsule = sys.modules["swig_runtime_data4"].type_pointer_capsule
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    info = SwigModuleInfo.from_address(get(capsule, b"swig_runtime_data4.type_pointer_capsule"))
    table = []
    for i in range(info.size):
        t = info.types[i].contents
        accepted = []
        c = t.cast
        while c:
            accepted.append((c.contents.type.contents.name.decode(), c.contents.converter))
            c = c.contents.next
        table.append((t.name.decode(), t.str.decode(), accepted))
    return table


def module_functions():
    return [(k, v) for k, v in vars(pk).items() if isinstance(v, types.BuiltinFunctionType)]


def module_constants():
    return [(k, v) for k, v in vars(pk).items() if type(v) is int]


class MethodTable(unittest.TestCase):
    def test_count_and_ends(self):
        names = [k for k, _ in module_functions()]
        self.assertEqual(len(names), 1779)
        self.assertEqual(len(set(names)), 1779)
        self.assertEqual(names[0], "SWIG_PyInstanceMethod_New")
        self.assertEqual(names[-1], "is_python_builtin")
        self.assertEqual([k for k, v in module_functions() if v.__doc__], [])

    def test_iterator_classes_open_the_table(self):
        names = [k for k, _ in module_functions()]
        self.assertEqual(names[1:13], [
            "new_StopIterator", "delete_StopIterator", "StopIterator_swigregister",
            "new_Iterator", "Iterator___iter__", "Iterator_cur_set", "Iterator_cur_get",
            "Iterator_end_set", "Iterator_end_get", "Iterator___next__", "delete_Iterator",
            "Iterator_swigregister"])

    def test_enumeration_families(self):
        names = [k for k, _ in module_functions()]
        for cls in ENUM_CLASSES:
            i = names.index("new_" + cls)
            self.assertEqual(names[i:i + 5], ["new_" + cls, "delete_" + cls, cls + "_Set", cls + "_Get",
                                              cls + "_swigregister"])
        # The families follow the order of the enumerations.
        positions = [names.index("new_" + cls) for cls in ENUM_CLASSES]
        self.assertEqual(positions, sorted(positions))

    def test_feature_access_functions(self):
        names = [k for k, _ in module_functions()]
        i = names.index("new_FeatureAccess")
        expected = (["new_FeatureAccess", "delete_FeatureAccess"] +
                    ["FeatureAccess_%s_get" % m[0] for m in MEMBERS] + ["FeatureAccess_swigregister"])
        self.assertEqual(names[i:i + len(expected)], expected)
        self.assertEqual(len([n for n in names if n.startswith("FeatureAccess_") and n.endswith("_get")]), 616)
        self.assertFalse([n for n in names if n.startswith("FeatureAccess_") and n.endswith("_set")])

    def test_module_level_functions(self):
        self.assertIs(pk.is_python_builtin(), False)
        self.assertRaises(TypeError, pk.is_python_builtin, 1)


class TypeTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.table = type_table()

    def test_count_and_order(self):
        names = [t[0] for t in self.table]
        self.assertEqual(len(names), 203)
        self.assertEqual(names, sorted(names, key=lambda n: n.encode()))
        expected = sorted([mangled(c) for c in LIBRARY_CLASSES + OWN_CLASSES + ENUM_CLASSES] + OTHER_TYPES)
        self.assertEqual(sorted(names), expected)

    def test_readable_names(self):
        readable = {t[0]: t[1] for t in self.table}
        for cls in LIBRARY_CLASSES + ENUM_CLASSES:
            if cls not in ("CamInfoListIterator", "FeatureListIterator"):
                self.assertEqual(readable[mangled(cls)], "Pelkar::%s *" % cls)
        self.assertEqual(readable[mangled("CamInfoListIterator")],
                         "Pelkar::CamInfoListIterator *|Pelkar::CamInfoList::iterator *")
        self.assertEqual(readable[mangled("FeatureListIterator")],
                         "Pelkar::FeatureListIterator *|Pelkar::FeatureList::iterator *")
        for cls in OWN_CLASSES:
            self.assertEqual(readable[mangled(cls)], "%s *" % cls)
        self.assertEqual(readable["_p_char"], "char *")
        self.assertEqual(readable["_p_int"],
                         "intptr_t *|int *|int_least32_t *|int_fast32_t *|int32_t *|int_fast16_t *")

    def test_accepted_types(self):
        total = 0
        for name, _, accepted in self.table:
            with self.subTest(descriptor=name):
                names = [a for a, _ in accepted]
                self.assertEqual(len(names), len(set(names)))
                self.assertIn(name, names)
                others = set(names) - {name}
                self.assertEqual(others, ACCEPTS.get(name, set()))
                total += len(others)
        self.assertEqual(total, 324)

    def test_one_converter_serves_every_entry(self):
        # Every base lies at the start of its derived object: the entries
        # share one converter that passes the address on, and the self
        # entries have none.
        converters = set()
        for name, _, accepted in self.table:
            for a, converter in accepted:
                if a == name:
                    self.assertIsNone(converter, name)
                else:
                    converters.add(converter)
        self.assertEqual(len(converters), 1)


class Constants(unittest.TestCase):
    def test_count_order_and_values(self):
        constants = module_constants()
        self.assertEqual(len(constants), 1583)
        expected = ["ColorMatrix_Gain_Gain%d%d" % (i, j) for i in range(3) for j in range(3)]
        expected += ["ConverterSettings_Sharpening_" + v for v in ("Off", "Global", "Adaptive", "ActiveNoiseReduction")]
        expected += ["ConverterSettings_Demosaicing_" + v for v in ("Bilinear3x3", "Oskvel5x5", "NearestNeighbor")]
        values = list(range(9)) + list(range(4)) + list(range(3))
        for words in ENUMS:
            expected += ["%s_%s" % (words[0], e) for e in words[1:]]
            values += list(range(len(words) - 1))
        expected += ["PelkImageCompression_RAW", "PelkImageCompression_Jpeg"]
        expected += ["PelkTraceSeverity_" + v for v in ("All", "Info", "Warning", "Error")]
        values += [0, 1, 0, 1, 2, 3]
        self.assertEqual([k for k, _ in constants], expected)
        self.assertEqual([v for _, v in constants], values)

    def test_functions_come_first(self):
        keys = [k for k, v in vars(pk).items() if isinstance(v, (int, types.BuiltinFunctionType))]
        kinds = [type(getattr(pk, k)) is int for k in keys]
        self.assertEqual(kinds, sorted(kinds))
        self.assertFalse(set(k for k, _ in module_functions()) & set(k for k, _ in module_constants()))


if __name__ == "__main__":
    unittest.main()
