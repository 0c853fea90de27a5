"""Borrowed results and their owners, for the lifetime sweep of
test_lifetime_borrowed.py.

A kind is a way to make a module-made object (the "object") together with
the module-made objects it depends on (its camera, the list it walks, the
image it came from), each under a label. Discovery calls every method of the
object's class, and of the class of every borrowed result found that way,
with argument tuples from POOL, and keeps the calls whose result is a
borrowed proxy (a proxy whose pointer object does not own its object): a
path of one or two calls from the object. A case is a kind with such a path.

For a case and an owner label, the check makes the objects, follows the path
to the borrowed result, destroys that owner (delete_<Class>, or the last
proxy dropped and a garbage collection) and then calls every method of the
result's class with the result. Each call must end normally or in a Python
exception; a call through a cleared proxy is the TypeError of argument 1.
The result must be cleared exactly when the destroyed owner is the one it
belongs to (root_label()); otherwise the calls reach it (and end as the
library decides).

The module keeps a result valid, or clears it, by these rules:
- a borrowed result belongs to the owner of the object it was asked from
  (argument 1): the module-made object itself, or the owner of a borrowed
  argument;
- a feature that a walk over a feature list (Iterator___next__,
  FeatureListIterator___ref__) hands out belongs to the owner of the list;
  a list that a feature accessor or Feature copy made by the module hands
  out (its entries, the features it selects) belongs to the owner of the
  camera or image whose feature it reads (SOURCE_OF);
- the camera descriptions of the process-wide camera list (CamInfo) belong
  to no module-made object.
"""
import ctypes
import gc
import itertools
import json
import sys
import time

from support import classes, connected_cam, new, pk, pointer_object, sim
import every_class

lib = sim.lib
lib.pelkarsim_feature_set_selects.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
lib.pelkarsim_images_configure.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64]
lib.pelkarsim_images_set_rate.argtypes = [ctypes.c_char_p, ctypes.c_double]
lib.pelkarsim_images_trigger.argtypes = [ctypes.c_char_p, ctypes.c_uint64]
lib.pelkarsim_images_wait.argtypes = [ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint32]
lib.pelkarsim_images_stats.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint64)]

CAM = sim.GEV_ID.encode()

# Arguments after the object: each entry makes a fresh value.
POOL = [
    lambda: 0, lambda: 1, lambda: 4, lambda: 16, lambda: 1.5, lambda: True,
    lambda: "Width", lambda: "TriggerMode", lambda: "Off", lambda: "BGR8",
    lambda: bytearray(16), lambda: pk.new_FeatureListIterator(),
]

# Results that belong to no module-made object; features that a walk hands
# out; lists of a feature.
UNTIED = {"CamInfoIterator___next__", "CamInfoListIterator___ref__", "CamInfoList___getitem__"}
WALKS = {"Iterator___next__", "FeatureListIterator___ref__"}
LISTS = {"Feature_GetEnumValueList", "Feature_GetSelectedFeatureList", "IntegerFeature_GetSelectedFeatureList",
         "EnumerationFeature_GetEnumValueList", "EnumerationFeature_GetSelectedFeatureList"}

# Classes whose methods reach outside the process's objects (log files,
# up-calls into Python, registered memory): not called with pool arguments.
NOT_CALLED = {"PelkTrace", "PelkImageCallback", "PelkEventCallback", "PelkTraceCallback", "BufferBase"}


# ---------------------------------------------------------------------------
# Kinds
# ---------------------------------------------------------------------------
KINDS = {}      # name -> factory returning {label: object}, "object" first
SOURCE_OF = {}  # name -> label of the owner of what the object looks at
GROUPS = []     # (group, [kind names])


def _group(name, kinds):
    GROUPS.append((name, [k for k, _, _ in kinds]))
    for k, factory, source in kinds:
        KINDS[k] = factory
        if source:
            SOURCE_OF[k] = source


def _image():
    """(image, camera): an image with chunk data, from a camera that keeps streaming."""
    assert lib.pelkarsim_images_configure(CAM, b"Mono8", 8, 4) == 0
    assert lib.pelkarsim_images_set_rate(CAM, 0.0) == 0
    cam = connected_cam()
    for chunk in ("FrameID", "Width", "PixelFormat"):
        pk.CamBase_EnableChunk(cam, chunk)
    pk.CamBase_StartStreaming(cam)
    stats = (ctypes.c_uint64 * 5)()
    lib.pelkarsim_images_stats(CAM, stats)
    lib.pelkarsim_images_trigger(CAM, 1)
    assert lib.pelkarsim_images_wait(CAM, stats[0] + stats[3] + 1, 20000) == 1
    img = pk.CamBase_GetImage(cam, 20000)
    assert pk.FeatureList_GetSize(pk.Image_GetChunkList(img)) == 3
    return img, cam


def _selector_camera():
    """A connected camera whose TriggerSelector selects TriggerMode and Width."""
    lib.pelkarsim_feature_set_selects(CAM, b"TriggerSelector", b"TriggerMode;Width")
    return connected_cam()


def _connected(cls):
    cam = new(cls)
    pk.CamBase_Connect(cam, sim.GEV_ID)
    return cam


def _with_camera(make):
    cam = connected_cam()
    return {"object": make(cam), "camera": cam}


def _list_copy(cam):
    return new("FeatureList", pk.CamBase_GetFeatureList(cam))


def _feature_kind(name):
    def make():
        cam = _selector_camera()
        return {"object": new("Feature", pk.CamBase_GetFeature(cam, name)), "camera": cam}
    return ("Feature " + name, make, "camera")


def _chunk_feature():
    img, cam = _image()
    copy = new("Feature", pk.FeatureList___getitem__(pk.Image_GetChunkList(img), "Width"))
    return {"object": copy, "image": img, "camera": cam}


TYPED = [("BaseFeature", "Width"), ("IntegerFeature", "Width"), ("DoubleFeature", "ExposureTime"),
         ("StringFeature", "DeviceUserID"), ("BoolFeature", "ReverseX"), ("CommandFeature", "TriggerSoftware"),
         ("EnumerationFeature", "TriggerSelector"), ("RegisterFeature", "UserSetData")]


def _typed_kind(cls, name):
    def make():
        cam = _selector_camera()
        return {"object": new(cls, cam, name), "camera": cam}
    return ("%s %s" % (cls, name), make, "camera")


def _enumeration_kinds():
    names = sorted(n for n in classes if n.startswith("C") and every_class.BASES.get(n) == "EnumerationFeature")
    return [_typed_kind(n, n[1:]) for n in names]


def _walks():
    def over_copy():
        cam = connected_cam()
        copy = _list_copy(cam)
        return {"object": pk.FeatureList___iter__(copy), "list": copy, "camera": cam}

    def position_in_copy():
        cam = connected_cam()
        copy = _list_copy(cam)
        return {"object": pk.FeatureList_find(copy, "Width"), "list": copy, "camera": cam}

    def over_camera_list():
        cam = connected_cam()
        return {"object": pk.FeatureList___iter__(pk.CamBase_GetFeatureList(cam)), "camera": cam}

    def position_in_camera_list():
        cam = connected_cam()
        return {"object": pk.FeatureList_find(pk.CamBase_GetFeatureList(cam), "Width"), "camera": cam}

    def over_chunks():
        img, cam = _image()
        return {"object": pk.FeatureList___iter__(pk.Image_GetChunkList(img)), "image": img, "camera": cam}

    def over_entries():
        cam = connected_cam()
        f = new("EnumerationFeature", cam, "TriggerMode")
        return {"object": pk.FeatureList___iter__(pk.EnumerationFeature_GetEnumValueList(f)), "feature": f,
                "camera": cam}

    def copied_position():
        cam = connected_cam()
        copy = _list_copy(cam)
        walk = pk.FeatureList___iter__(copy)
        return {"object": new("FeatureListIterator", pk.Iterator_cur_get(walk)), "list": copy, "camera": cam}

    def walk_from_positions():
        cam = connected_cam()
        copy = _list_copy(cam)
        return {"object": new("Iterator", pk.FeatureList_find(copy, "Width"), pk.FeatureList_find(copy, "Gain")),
                "list": copy, "camera": cam}

    return [("Iterator over a list copy", over_copy, "list"),
            ("FeatureListIterator in a list copy", position_in_copy, "list"),
            ("Iterator over the camera's list", over_camera_list, "camera"),
            ("FeatureListIterator in the camera's list", position_in_camera_list, "camera"),
            ("Iterator over an image's chunks", over_chunks, "image"),
            ("Iterator over the entries of a feature", over_entries, "camera"),
            ("FeatureListIterator copied from a walk", copied_position, "list"),
            ("Iterator made from two positions", walk_from_positions, "list")]


def _discovery_kinds():
    def cam_iterator():
        return {"object": pk.CamInfoList___iter__(pk.CamInfoList_Get())}

    def cam_position():
        walk = pk.CamInfoList___iter__(pk.CamInfoList_Get())
        return {"object": new("CamInfoListIterator", pk.CamInfoIterator_cur_get(walk))}

    return [("CamInfoIterator", cam_iterator, None), ("CamInfoListIterator", cam_position, None)]


def _others():
    """Every other class with delete_<Class>, made as every_class makes it."""
    covered = {"Cam", "CamBase", "Feature", "FeatureList", "Iterator", "FeatureListIterator", "Image",
               "ConverterSettings", "ColorMatrix", "FeatureStack", "CamInfoIterator", "CamInfoListIterator",
               "FeatureAccess"} | {c for c, _ in TYPED}
    result = []
    for name in every_class.deletable_classes():
        if name in covered or name in NOT_CALLED or every_class.BASES.get(name) == "EnumerationFeature":
            continue
        result.append((name, lambda name=name: {"object": every_class.make(name)}, None))
    return result


_group("cameras", [("Cam", lambda: {"object": connected_cam()}, None),
                   ("CamBase", lambda: {"object": _connected("CamBase")}, None)])
_group("features", [_feature_kind(n) for n in ("Width", "TriggerSelector", "TriggerSoftware", "UserSetData",
                                              "ExposureTime", "DeviceUserID", "ReverseX")]
       + [("Feature of an image's chunks", _chunk_feature, "image")])
_group("typed features", [_typed_kind(c, n) for c, n in TYPED])
_group("enumeration classes", _enumeration_kinds())
_group("lists", [("FeatureList copy", lambda: _with_camera(lambda cam: _list_copy(cam)), None),
                 ("Image", lambda: dict(zip(("object", "camera"), _image())), None)])
_group("walks", _walks())
_group("conversion", [("ConverterSettings", lambda: {"object": new("ConverterSettings")}, None),
                      ("ColorMatrix", lambda: {"object": new("ColorMatrix")}, None),
                      ("FeatureStack", lambda: {"object": new("FeatureStack")}, None)])
_group("discovery", _discovery_kinds())
_group("feature set", [("FeatureAccess", lambda: _with_camera(lambda cam: new("FeatureAccess", cam)), None)])
_group("others", _others())


# ---------------------------------------------------------------------------
# Calls
# ---------------------------------------------------------------------------
ARGUMENT_ERRORS = (TypeError, ValueError, NotImplementedError, OverflowError, UnicodeError)


def call(fn, obj, args):
    return getattr(pk, fn)(obj, *[POOL[i]() for i in args])


def is_borrowed(result, obj):
    if result is None or result is obj or isinstance(result, (str, bytes, int, float, tuple, memoryview)):
        return False
    try:
        return not pointer_object(result).own()
    except AttributeError:
        return False


def class_of(obj):
    return type(obj).__name__


def search(fn, make_obj, arity):
    """(args, (object, result, keep)): the first argument tuple (pool
    indices) for which fn(object, *args) ends normally, else the first that
    reaches the library (a library exception or the end of a walk) with
    None, else (None, None). make_obj() gives a new (object, what keeps it
    alive); a call refused before the library was reached leaves the object
    as it was, so the next tuple is tried on the same object."""
    fallback = None
    made = None
    arities = [arity] + ([arity + 1] if arity + 1 <= 2 else [])
    for n in arities:
        for args in itertools.product(range(len(POOL)), repeat=n):
            if made is None:
                made = make_obj()
            obj, keep = made
            try:
                result = call(fn, obj, args)
                if result is NotImplemented:  # a comparison with something else
                    continue
                return list(args), (obj, result, keep)
            except ARGUMENT_ERRORS:
                continue
            except Exception as e:
                made = None
                if fallback is None and isinstance(e, (StopIteration, classes["PelkException"])):
                    fallback = list(args)
            finally:
                sim.clear_journal()
    return fallback, None


def follow(objects, path):
    r = objects["object"]
    for fn, args in path:
        r = call(fn, r, args)
    return r


_young_only = False


def _settle():
    """Collects, then moves what the interpreter holds so far (the module,
    its classes and functions, the helpers) out of the way of the
    collections that follow: objects made later are collected as usual.
    Where the interpreter cannot freeze (3.6), automatic collections stop
    instead and collect() looks only at the objects made since the last
    collection, which is where everything a case makes and drops is."""
    global _young_only
    gc.collect()
    if hasattr(gc, "freeze"):
        gc.freeze()
    else:
        gc.disable()
        _young_only = True


def collect():
    """A collection of what the cases made (see _settle)."""
    gc.collect(1 if _young_only else 2)


def discover():
    """{"cases": [[group, kind, path]], "args": {class: {fn: args}},
    "labels": {kind: [label]}}. Every method of the object's class is tried,
    and of the class of every borrowed result (once per kind and class);
    the arguments found for the methods of a class on its first object
    serve every later one."""
    _settle()
    cases = []
    method_args = {}
    labels = {}
    for group, kinds in GROUPS:
        for kind in kinds:
            sim.reset()
            labels[kind] = list(KINDS[kind]())
            started = time.time()
            explored = set()
            frontier = [([], class_of(KINDS[kind]()["object"]))]
            while frontier:
                path, cls = frontier.pop(0)
                explore = len(path) < 2 and cls not in explored
                if not explore and cls in method_args:
                    continue
                explored.add(cls)
                found = {}
                for fn, rest, _ in every_class.methods_of(cls):
                    if fn.startswith("disown_"):
                        continue

                    def make(path=path):
                        objects = KINDS[kind]()
                        return follow(objects, path), objects
                    args, outcome = search(fn, make, len(rest))
                    if args is not None:
                        found[fn] = args
                    if explore and outcome is not None and is_borrowed(outcome[1], outcome[0]):
                        step = path + [[fn, args]]
                        cases.append([group, kind, step])
                        frontier.append((step, class_of(outcome[1])))
                    outcome = None
                method_args.setdefault(cls, found)
            sys.stderr.write("discovered %s (%.2f s)\n" % (kind, time.time() - started))
    return {"cases": cases, "args": method_args, "labels": labels}


def root_label(kind, path, on_object):
    """The label of the owner whose destruction must clear the result of
    `path`, or None when no module-made object owns it; on_object[i]: the
    object of call i is the kind's object itself."""
    root = "object"
    for (fn, _), on in zip(path, on_object):
        if fn in UNTIED:
            root = None
        elif fn in WALKS or fn in LISTS and on and kind in SOURCE_OF:
            root = SOURCE_OF.get(kind)
    return root


def destroy(objects, label, how):
    owner = objects[label]
    if how == "delete":
        getattr(pk, "delete_" + class_of(owner))(owner)
    else:
        del objects[label]
        del owner
        collect()


def check_case(kind, path, label, how, method_args):
    """Failures (texts) of one case with one owner destroyed one way."""
    objects = KINDS[kind]()
    address = int(pointer_object(objects["object"]))
    result = objects["object"]
    on_object = []
    for fn, args in path:
        on_object.append(int(pointer_object(result)) == address)
        result = call(fn, result, args)
    name = " -> ".join(fn for fn, _ in path)
    if pointer_object(result).own():
        return ["%s / %s: the result owns its object" % (kind, name)]
    cls = class_of(result)
    destroy(objects, label, how)
    cleared, reached = [], []
    for fn, rest, message in every_class.methods_of(cls):
        if fn.startswith("disown_"):
            continue
        args = method_args.get(cls, {}).get(fn)
        try:
            if args is None:
                getattr(pk, fn)(result, *rest)
            else:
                call(fn, result, args)
            reached.append(fn)
        except TypeError as e:
            (cleared if str(e) == message else reached).append(fn)
        except Exception:
            reached.append(fn)
        sim.clear_journal()
    # delete_ of the result's class destroys nothing the module does not own.
    getattr(pk, "delete_" + cls, lambda r: None)(result)
    failures = []
    expect_cleared = root_label(kind, path, on_object) == label
    if expect_cleared and reached:
        failures.append("%s / %s, %s %s: reached after its owner was gone: %s" % (kind, name, how, label, reached))
    if not expect_cleared and cleared:
        failures.append("%s / %s, %s %s: cleared although its owner lives: %s" % (kind, name, how, label, cleared))
    return failures


def run_group(data_file, group, label):
    """Checks every case of `group` with owner `label` destroyed, both ways;
    prints the failures, then the number of checks and the live errors."""
    with open(data_file) as f:
        data = json.load(f)
    _settle()
    failures = []
    checked = 0
    last = None
    for g, kind, path in data["cases"]:
        if g != group or label not in data["labels"][kind]:
            continue
        if kind != last:
            sim.reset()
            last = kind
        for how in ("delete", "drop"):
            sys.stderr.write("case %s %s, %s %s\n" % (kind, [fn for fn, _ in path], how, label))
            sys.stderr.flush()
            failures += check_case(kind, path, label, how, data["args"])
            checked += 1
            collect()
            if _young_only and checked % 100 == 0:
                gc.collect()  # what survived one case and was dropped in a later one
    print("\n".join(failures))
    print("checked %d" % checked)
    print("live errors %d" % sim.live_errors())
