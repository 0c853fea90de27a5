"""Shared support of the _pelkar tests.

- `pk`: the module built for the running interpreter: PELKAR_MODULE_DIR
  (ctest sets it), else <PELKAR_BUILD_DIR>/python/<version>, else the default
  build tree of scripts/build.sh, build/python/<version>.
- `sim`: the stand-in's control API (ctypes), with Python-friendly helpers.
- Minimal Python classes bound with <Class>_swigregister, as the outside
  Python layer would do: `classes[name]`. Exception classes derive from
  Exception; `define(name, bases, namespace)` replaces a class (for example
  a director class with its own __init__) and binds it again.
- `TestCase`: resets the simulation before every test.
"""
import ctypes
import os
import sys
import threading
import time
import unittest

_here = os.path.dirname(os.path.abspath(__file__))
_root = os.path.dirname(os.path.dirname(_here))
_version = "%d.%d" % sys.version_info[:2]


def _module_dir():
    d = os.environ.get("PELKAR_MODULE_DIR")
    if d:
        return d
    build = os.environ.get("PELKAR_BUILD_DIR") or os.path.join(_root, "build")
    d = os.path.join(os.path.abspath(build), "python", _version)
    if not os.path.isdir(d):
        raise ImportError("no _pelkar built for Python %s in %s (set PELKAR_BUILD_DIR to the build tree, "
                          "or PELKAR_MODULE_DIR to the module's folder)" % (_version, d))
    return d


MODULE_DIR = _module_dir()
sys.path.insert(0, MODULE_DIR)
import _pelkar as pk  # noqa: E402


def _core_library():
    path = os.environ.get("PELKARCORE_LIBRARY")
    if not path:
        build = os.path.dirname(os.path.dirname(MODULE_DIR))
        path = os.path.join(build, "platform", "pelkarcore", "libpelkarcore.so")
    return ctypes.CDLL(path)


# ---------------------------------------------------------------------------
# Control API of the simulation
# ---------------------------------------------------------------------------
class Sim(object):
    """The pelkarsim_* functions. `lib` gives the raw ctypes library for the
    areas' own control functions."""

    # Exception kinds for fail(): the seven library classes, then others.
    PelkException = 0
    FeatureAccessException = 1
    NoAccessException = 2
    NotConnectedException = 3
    NoImageBufferException = 4
    FileAccessException = 5
    InvalidArgumentException = 6
    BadAlloc = 7
    StdException = 8
    Foreign = 9

    LIBRARY_KINDS = [
        "PelkException", "FeatureAccessException", "NoAccessException", "NotConnectedException",
        "NoImageBufferException", "FileAccessException", "InvalidArgumentException",
    ]

    # Text fields of a camera, in the order of CamInfo's getters.
    TEXT_FIELDS = [
        "Id", "ModelName", "SerialNumber", "TLType", "VendorName", "USB3VisionGUID", "USBPortID",
        "GevIpAddress", "GevSubnetMask", "GevGateway", "GevMACAddress",
    ]

    # The start state after reset().
    GEV_ID = "GEV:02:00:00:21:00:01"
    U3V_ID = "U3V:21000002"
    BUSY_ID = "GEV:02:00:00:21:00:03"

    def __init__(self, lib):
        self.lib = lib
        c = ctypes
        self._sig("pelkarsim_reset", None, [])
        self._sig("pelkarsim_journal_take_all", c.c_size_t, [c.POINTER(c.c_void_p)])
        self._sig("pelkarsim_journal_free", None, [c.c_void_p])
        self._sig("pelkarsim_journal_clear", None, [])
        self._sig("pelkarsim_fail", None, [c.c_char_p, c.c_int, c.c_char_p, c.c_long])
        self._sig("pelkarsim_fail_clear", None, [])
        self._sig("pelkarsim_hold", None, [c.c_char_p])
        self._sig("pelkarsim_release", None, [])
        self._sig("pelkarsim_wait_held", c.c_int, [c.c_long])
        self._sig("pelkarsim_live_created", c.c_uint64, [c.c_char_p])
        self._sig("pelkarsim_live_destroyed", c.c_uint64, [c.c_char_p])
        self._sig("pelkarsim_live_errors", c.c_uint64, [])
        self._sig("pelkarsim_camera_add", c.c_int, [c.c_char_p, c.c_char_p, c.c_char_p, c.c_char_p, c.c_int])
        self._sig("pelkarsim_camera_remove", c.c_int, [c.c_char_p])
        self._sig("pelkarsim_camera_set_text", c.c_int, [c.c_char_p, c.c_int, c.c_char_p, c.c_size_t])
        self._sig("pelkarsim_camera_set_connectable", c.c_int, [c.c_char_p, c.c_int])
        self._sig("pelkarsim_camera_plug", c.c_int, [c.c_char_p, c.c_int])
        self._sig("pelkarsim_camera_set_offline_count", c.c_int, [c.c_char_p, c.c_uint64])
        self._sig("pelkarsim_camera_connections", c.c_long, [c.c_char_p])
        self._sig("pelkarsim_camera_streaming", c.c_int, [c.c_char_p])
        self._sig("pelkarsim_camera_count", c.c_size_t, [])

    def _sig(self, name, restype, argtypes):
        f = getattr(self.lib, name)
        f.restype = restype
        f.argtypes = argtypes

    @staticmethod
    def _b(text):
        if text is None or isinstance(text, bytes):
            return text
        return text.encode("utf-8")

    def reset(self):
        self.lib.pelkarsim_reset()

    def journal(self):
        """Takes (returns and clears) the journal as a list of entries."""
        data = ctypes.c_void_p()
        n = self.lib.pelkarsim_journal_take_all(ctypes.byref(data))
        try:
            text = ctypes.string_at(data, n).decode("utf-8", "surrogateescape") if n else ""
        finally:
            self.lib.pelkarsim_journal_free(data)
        return [e for e in text.split("\n") if e]

    def clear_journal(self):
        self.lib.pelkarsim_journal_clear()

    def fail(self, op, kind, text="simulated failure", count=1):
        """Arms library operation `op` ("CamBase::Connect") to throw."""
        self.lib.pelkarsim_fail(self._b(op), kind, self._b(text), count)

    def hold(self, op):
        """Makes calls of `op` wait in the library until release() (30 s at most)."""
        self.lib.pelkarsim_hold(self._b(op))

    def release(self):
        self.lib.pelkarsim_release()

    def wait_held(self, timeout_ms=30000):
        """True once a call of the held operation is waiting."""
        return self.lib.pelkarsim_wait_held(timeout_ms) == 1

    def clear_faults(self):
        self.lib.pelkarsim_fail_clear()

    def created(self, cls):
        return self.lib.pelkarsim_live_created(self._b(cls))

    def destroyed(self, cls):
        return self.lib.pelkarsim_live_destroyed(self._b(cls))

    def alive(self, cls):
        return self.created(cls) - self.destroyed(cls)

    def live_errors(self):
        return self.lib.pelkarsim_live_errors()

    def add_camera(self, id, model="SimCam Test", serial="", tl_type="GigEVision", connectable=True):
        if self.lib.pelkarsim_camera_add(self._b(id), self._b(model), self._b(serial), self._b(tl_type),
                                         1 if connectable else 0) != 0:
            raise ValueError("camera %r exists" % id)

    def remove_camera(self, id):
        return self.lib.pelkarsim_camera_remove(self._b(id)) == 0

    def set_text(self, id, field, value):
        """field: an index or a name of TEXT_FIELDS; value: str or raw bytes."""
        if not isinstance(field, int):
            field = self.TEXT_FIELDS.index(field)
        raw = self._b(value)
        if self.lib.pelkarsim_camera_set_text(self._b(id), field, raw, len(raw)) != 0:
            raise ValueError("no camera %r" % id)

    def set_connectable(self, id, connectable):
        return self.lib.pelkarsim_camera_set_connectable(self._b(id), 1 if connectable else 0) == 0

    def plug(self, id, plugged):
        return self.lib.pelkarsim_camera_plug(self._b(id), 1 if plugged else 0) == 0

    def set_offline_count(self, id, count):
        return self.lib.pelkarsim_camera_set_offline_count(self._b(id), count) == 0

    def connections(self, id):
        return self.lib.pelkarsim_camera_connections(self._b(id))

    def streaming(self, id):
        return self.lib.pelkarsim_camera_streaming(self._b(id))

    def camera_count(self):
        return self.lib.pelkarsim_camera_count()


sim = Sim(_core_library())


# ---------------------------------------------------------------------------
# The outside Python layer, reduced to what the tests need
# ---------------------------------------------------------------------------
EXCEPTION_CLASSES = ["PelkException"] + Sim.LIBRARY_KINDS[1:]

# Known bases (a class not listed derives from object).
BASES = {
    "Cam": "CamBase",
    "IntegerFeature": "BaseFeature",
    "DoubleFeature": "BaseFeature",
    "StringFeature": "BaseFeature",
    "BoolFeature": "BaseFeature",
    "CommandFeature": "BaseFeature",
    "RegisterFeature": "BaseFeature",
    "EnumerationFeature": "BaseFeature",
}
for _name in EXCEPTION_CLASSES[1:]:
    BASES[_name] = "PelkException"
# The enumeration-feature classes C<Name>.
try:
    with open(os.path.join(_root, "module", "enumerations", "enums.txt")) as _f:
        for _line in _f:
            if _line.split():
                BASES["C" + _line.split()[0]] = "EnumerationFeature"
except IOError:
    pass

classes = {}


def class_names():
    """Every class of the module (each has a <Class>_swigregister)."""
    suffix = "_swigregister"
    return [n[:-len(suffix)] for n in vars(pk) if n.endswith(suffix)]


def _proxy_namespace(name):
    new = getattr(pk, "new_" + name, None)
    delete = getattr(pk, "delete_" + name, None)

    def __init__(self, *args):
        if new is None:
            raise TypeError("%s has no constructor" % name)
        self.this = new(*args)

    def disown(self):
        self.this.disown()

    ns = {
        "__init__": __init__,
        "thisown": property(lambda self: self.this.own(), lambda self, v: self.this.own(v)),
        "disown": disown,
        "__repr__": lambda self: "<%s proxy of %r>" % (name, self.__dict__.get("this")),
    }
    if delete is not None:
        ns["__swig_destroy__"] = delete
    return ns


def define(name, bases=None, namespace=None):
    """(Re)defines the Python class of `name` and binds it to its type."""
    if bases is None:
        base = BASES.get(name)
        if base is not None and not hasattr(pk, base + "_swigregister"):
            base = None
        if name == "PelkException":
            bases = (Exception,)
        elif base is not None:
            if base not in classes:
                define(base)
            bases = (classes[base],)
        else:
            bases = (object,)
    ns = _proxy_namespace(name)
    if namespace:
        ns.update(namespace)
    cls = type(name, bases, ns)
    getattr(pk, name + "_swigregister")(cls)
    classes[name] = cls
    return cls


def register_all():
    for name in sorted(class_names()):
        if name not in classes:
            define(name)


register_all()


def callback_class(cls, method, body):
    """A subclass of the callback class `cls` whose `method` is `body`; its
    objects count their calls in `calls` when `body` is `counting`."""
    def __init__(self):
        self.this = getattr(pk, "new_" + cls)(self)
        self.calls = 0
    return type("Callback", (classes[cls],), {"__init__": __init__, method: body})


def counting(self, value):
    self.calls += 1


def proxy(name, this):
    """An instance of the registered class around a pointer object."""
    obj = classes[name].__new__(classes[name])
    obj.this = this
    return obj


def new(name, *args):
    """A new owned object of `name`, as an instance of its registered class."""
    return proxy(name, getattr(pk, "new_" + name)(*args))


def pointer_object(obj):
    """The SwigPyObject behind a proxy (or the object itself)."""
    while type(obj).__name__ != "SwigPyObject":
        obj = obj.this
    return obj


class Recorder(object):
    """Mixin of a callback director: record() keeps what the library delivers
    (in `received`) and the threads it arrives on (in `threads`)."""

    WAIT = 60.0  # generous: the machine may be loaded

    def setup_recorder(self):
        self.received = []
        self.threads = set()
        self.cv = threading.Condition()

    def record(self, item):
        with self.cv:
            self.received.append(item)
            self.threads.add(threading.current_thread().ident)
            self.cv.notify_all()

    def wait_for(self, count):
        """What was received once there are `count` items (or WAIT has passed)."""
        with self.cv:
            left = self.WAIT
            while len(self.received) < count and left > 0:
                self.cv.wait(0.1)
                left -= 0.1
            return list(self.received)


def journal_has(entries, text):
    return any(text in e for e in entries)


def overload_message(name, *prototypes):
    """The whole message of a failed overload dispatch of wrapper `name`."""
    return ("Wrong number or type of arguments for overloaded function '%s'.\n  Possible C/C++ prototypes are:\n" % name
            + "".join("    %s\n" % p for p in prototypes))


def stale(fn, *args):
    """fn(*args) is a call through a proxy that points at nothing any more:
    it raises the TypeError of argument 1."""
    try:
        fn(*args)
    except TypeError as e:
        assert "argument 1 of type" in str(e), str(e)
        return
    raise AssertionError("%s reached its object" % fn.__name__)


def end(owner, how):
    """Destroys `owner` with delete_<Class> for "delete"; for "drop" the
    caller drops its last proxy."""
    if how == "delete":
        getattr(pk, "delete_" + type(owner).__name__)(owner)


class DeletesWhenTested(object):
    """An argument whose truth test deletes `victim`: Python code that runs
    while a wrapper converts its arguments."""

    def __init__(self, victim):
        self.victim = [victim]

    def __bool__(self):
        end(self.victim.pop(), "delete")
        return True


class _MallInfo2(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_in_use():
    """Bytes of the C heap in use after a full collection: small blocks and
    mapped large ones (glibc's mallinfo2)."""
    import gc
    gc.collect()
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = _MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def wait_until(test, seconds=30.0):
    """Polls test() until it is true (True) or `seconds` pass (False)."""
    deadline = time.monotonic() + seconds
    while not test():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)
    return True


def connected_cam():
    """A new Cam connected to the simulated GigE camera."""
    cam = new("Cam")
    pk.Cam_Connect(cam, sim.GEV_ID)
    return cam


class TestCase(unittest.TestCase):
    """Resets the simulation before every test; checks after every test that
    no library object was destroyed twice."""

    def setUp(self):
        sim.reset()
        self._live_errors = sim.live_errors()

    def tearDown(self):
        sim.clear_faults()
        self.assertEqual(sim.live_errors(), self._live_errors, "a library object was destroyed twice")

    def assertRaisesMessage(self, exc, message, fn, *args):
        with self.assertRaises(exc) as cm:
            fn(*args)
        self.assertEqual(str(cm.exception), message)
        return cm.exception

    def assertOverloadError(self, name, prototypes, fn, *args):
        """fn(*args) fails overload dispatch of wrapper `name`, listing
        `prototypes`; returns the message."""
        with self.assertRaises(NotImplementedError) as cm:
            fn(*args)
        text = str(cm.exception)
        first = "Wrong number or type of arguments for overloaded function '%s'.\n" % name
        self.assertTrue(text.startswith(first), text)
        self.assertEqual(text[len(first):].rstrip("\n").split("\n")[1:], ["    " + p for p in prototypes])
        return text

    def connect_cameras(self, camera_id=Sim.GEV_ID):
        """self.cam (a Cam) and self.base (a CamBase), both connected to `camera_id`."""
        self.cam = new("Cam")
        pk.Cam_Connect(self.cam, camera_id)
        self.base = new("CamBase")
        pk.CamBase_Connect(self.base, camera_id)
