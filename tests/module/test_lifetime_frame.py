"""Lifetimes in the module frame, each scenario in a process of its own (a
failure may be a crash or a hang): proxies used after delete_<Class>, destroy
functions that are not built-in functions, wrappers called in a
sub-interpreter, delete_<Class> of disowned objects, owning flags set or
cleared on any proxy, a `this` that is made anew on each read, and objects
destroyed by the conversion of a later argument (with the post-processing
rule that keeps every wrapper checking them)."""
import os
import subprocess
import sys
import textwrap
import unittest

from lifetime import LifetimeCase


def script(*parts):
    """The parts of a scenario, each dedented on its own, one after the other."""
    return "".join(textwrap.dedent(p) for p in parts)


class DeletedProxyTest(LifetimeCase):
    def test_every_method_refuses_a_deleted_proxy(self):
        result = self.run_scenario('''
            import every_class
            failures = []
            checked = set()
            for label, obj in every_class.every_object():
                name = label.split()[0]
                sys.stderr.write("class %s\\n" % label)
                sys.stderr.flush()
                delete = getattr(pk, "delete_" + name)
                alive = sim.alive(name)
                delete(obj)
                if sim.alive(name) != alive - 1 and sim.created(name):
                    failures.append("%s: delete_ left %d alive of %d" % (label, sim.alive(name), alive))
                if pointer_object(obj).own():
                    failures.append("%s: still owned after delete_" % label)
                # Through the proxy and through its bare pointer object.
                for deleted in (obj, pointer_object(obj)):
                    for function_name, rest, message in every_class.methods_of(name):
                        checked.add(function_name)
                        try:
                            getattr(pk, function_name)(deleted, *rest)
                            failures.append("%s: %s accepted the deleted object" % (label, function_name))
                        except TypeError as e:
                            if str(e) != message:
                                failures.append("%s: %s raised %r" % (label, function_name, str(e)))
                        except Exception as e:
                            failures.append("%s: %s raised %s %r" % (label, function_name, type(e).__name__, str(e)))
                    alive = sim.alive(name)
                    if delete(deleted) is not None or sim.alive(name) != alive:
                        failures.append("%s: a second delete_ did something" % label)
                del deleted, obj
            for name in ("PelkTraceCallback_LogCallback", "disown_PelkTraceCallback", "PelkEventCallback_EventCallback",
                         "disown_PelkEventCallback", "PelkImageCallback__ImageCallback", "disown_PelkImageCallback",
                         "CamBase_IsConnected", "CAcquisitionMode_Get", "BaseFeature_GetName", "Iterator___next__"):
                if name not in checked:
                    failures.append("not checked: " + name)
            print("\\n".join(failures))
            print("live errors", sim.live_errors())
            print("checked", len(checked) > 1000)
        ''', expect_stdout="live errors 0\nchecked True", timeout=300)
        self.assertEqual(result.stdout.strip(), "live errors 0\nchecked True")


class DestroyFunctionTest(LifetimeCase):
    """Classes whose __swig_destroy__ is not a built-in function."""

    DESTROY = '''
        calls = []
        g = {"pk": pk, "calls": calls}
        exec("def destroy(pointer):\\n"
             "    calls.append((type(pointer).__name__, pointer.own()))\\n"
             "    pk.delete_PelkEvent(pointer)\\n", g)
    '''

    def check_owner_dropped(self, *setup):
        """`setup` binds PelkEvent with its destroy function (which records
        into `calls`); owning proxies are dropped."""
        self.run_scenario(script(*setup) + textwrap.dedent('''
            before = sim.alive("PelkEvent")
            event = new("PelkEvent")
            other = pk.new_PelkEvent()  # a bare owning pointer object
            print("made", sim.alive("PelkEvent") - before)
            del event, other
            print("left", sim.alive("PelkEvent") - before, calls)
            print("live errors", sim.live_errors())
        '''), expect_stdout="left 0 [('SwigPyObject', False), ('SwigPyObject', False)]\nlive errors 0")

    def test_python_function_with_globals_of_any_size(self):
        # A Python function must never be taken for a built-in one: read as
        # one, a globals dict of 8, 9 or 24 entries looks like a METH_O
        # function on 3.10 to 3.12.
        for size in (8, 9, 16, 24):
            with self.subTest(size=size):
                self.check_owner_dropped(self.DESTROY, '''
                    i = 0
                    while len(g) < %d:
                        g["pad%%d" %% i] = i
                        i += 1
                    assert len(g) == %d
                    define("PelkEvent", namespace={"__swig_destroy__": g["destroy"]})
                ''' % (size, size))

    def test_callable_object(self):
        self.check_owner_dropped('''
            calls = []
            class Destroy(object):
                def __call__(self, pointer):
                    calls.append((type(pointer).__name__, pointer.own()))
                    pk.delete_PelkEvent(pointer)
            define("PelkEvent", namespace={"__swig_destroy__": Destroy()})
        ''')

    def test_a_raising_destroy_function_is_reported_and_the_program_goes_on(self):
        result = self.run_scenario('''
            def destroy(pointer):
                raise KeyError("refused by destroy")
            define("PelkEvent", namespace={"__swig_destroy__": destroy})
            before = sim.alive("PelkEvent")
            event = new("PelkEvent")
            del event
            print("kept", sim.alive("PelkEvent") - before)
            try:
                raise ValueError("handled")
            except ValueError:
                other = new("PelkEvent")
                del other
                print("still handling", sys.exc_info()[0].__name__)
            print("went on")
        ''', expect_stdout="kept 1\nstill handling ValueError\nwent on")
        self.assertEqual(result.stderr.count("refused by destroy"), 2, result.stderr)
        self.assertIn("KeyError", result.stderr)


class SubInterpreterTest(LifetimeCase):
    """Wrappers called from Python code that runs in a sub-interpreter, with
    a result and with each kind of error they raise."""

    def run_in_subinterpreter(self, setup, call):
        """Runs `setup` in the main interpreter, then `call` in a
        sub-interpreter; returns the lines printed: the call's result or
        exception, the sub-interpreter's status, and a call in the main
        interpreter afterwards."""
        code = "\n".join([
            "import os, sys",
            "sys.path.insert(0, MODULE_DIR)",
            "import _pelkar as pk",
            "try:",
            "    result = 'result ' + repr(%s)" % call,
            "except Exception as e:",
            "    result = type(e).__name__ + ': ' + str(e).split(chr(10))[0]",
            "    if type(e).__name__ == 'NotConnectedException':",
            "        result += pk.PelkException_GetDescription(e)",
            "os.write(1, (result + chr(10)).encode())",
            ""])
        result = self.run_scenario(script(setup, '''
            import _testcapi
            code = %r.replace("MODULE_DIR", repr(MODULE_DIR), 1)
            sys.stdout.flush()
            print("status", _testcapi.run_in_subinterp(code))
            print("main", pk.CamBase_IsConnected(pk.new_Cam()))
        ''' % code))
        return result.stdout.strip().splitlines()

    def test_result_and_each_error(self):
        cases = [
            ("", "pk.CamBase_IsConnected(pk.new_Cam())", "result False"),
            ("", "pk.ConverterSettings_SetSharpeningFactor(pk.new_ConverterSettings(), -1)",
             "OverflowError: in method 'ConverterSettings_SetSharpeningFactor', argument 2 of type 'uint32_t'"),
            ("", "pk.CamBase_GetImage(pk.new_Cam(), 1, 2)",
             "NotImplementedError: Wrong number or type of arguments for overloaded function 'CamBase_GetImage'."),
            ("", "pk.CamBase_IsConnected(None)",
             "TypeError: in method 'CamBase_IsConnected', argument 1 of type 'Pelkar::CamBase const *'"),
            ("sim.fail('CamBase::Connect', Sim.NotConnectedException, 'not here')\n",
             "pk.CamBase_Connect(pk.new_Cam(), 'x')", "NotConnectedException: not here"),
        ]
        for setup, call, expected in cases:
            with self.subTest(call=call):
                self.assertEqual(self.run_in_subinterpreter(setup, call), [expected, "status 0", "main False"])


class DisownedDeleteTest(LifetimeCase):
    """delete_<Class> destroys an object that the module made once, whether
    the proxy given owns it or not, unless another pointer object owns it."""

    def test_disowned_object_is_destroyed_once(self):
        self.run_scenario('''
            before = sim.alive("CAcquisitionMode")
            for bare in (True, False):
                o = pk.new_CAcquisitionMode(None, "AcquisitionMode")
                if not bare:
                    o = proxy("CAcquisitionMode", o)
                o.disown()
                assert sim.alive("CAcquisitionMode") == before + 1
                assert pk.delete_CAcquisitionMode(o) is None
                assert sim.alive("CAcquisitionMode") == before, "not destroyed"
                assert not pointer_object(o).own()
                try:
                    pk.CAcquisitionMode_Get(o)
                    raise AssertionError("the deleted object was reached")
                except TypeError:
                    pass
                pk.delete_CAcquisitionMode(o)
                pointer_object(o).acquire()  # owning again, but of nothing
                del o
                assert sim.alive("CAcquisitionMode") == before
            print("live errors", sim.live_errors())
        ''', expect_stdout="live errors 0")

    def test_another_proxy_of_a_disowned_object(self):
        # CamInfoIterator___iter__ gives a borrowed proxy of the same object;
        # each CamInfoIterator holds two library iterators.
        self.run_scenario('''
            def iterators():
                return sim.alive("CamInfoListIterator")
            cameras = pk.CamInfoList_Get()
            before = iterators()
            # The owner holds the object: the borrowed proxy destroys nothing.
            it = pk.CamInfoList___iter__(cameras)
            same = pk.CamInfoIterator___iter__(it)
            pk.delete_CamInfoIterator(same)
            assert iterators() == before + 2
            assert pk.CamInfo_GetId(pk.CamInfoIterator___next__(it)) == Sim.GEV_ID
            # Disowned: the borrowed proxy destroys it, and the owner no longer
            # points at it, not even once it owns again.
            pointer_object(it).disown()
            pk.delete_CamInfoIterator(same)
            assert iterators() == before, "not destroyed"
            for p in (it, same):
                try:
                    pk.CamInfoIterator___next__(p)
                    raise AssertionError("the deleted object was reached")
                except TypeError:
                    pass
            # New objects may take the freed address.
            others = [pk.CamInfoList___iter__(cameras) for _ in range(4)]
            pointer_object(it).acquire()
            del it
            pk.delete_CamInfoIterator(same)
            assert iterators() == before + 8, "another object was destroyed"
            # Owner gone while disowned: a borrowed proxy destroys it.
            it = pk.CamInfoList___iter__(cameras)
            same = pk.CamInfoIterator___iter__(it)
            it.disown()
            del it
            assert iterators() == before + 10
            pk.delete_CamInfoIterator(same)
            assert iterators() == before + 8
            del others, same
            assert iterators() == before
            print("live errors", sim.live_errors())
        ''', expect_stdout="live errors 0")

    def test_owning_flag_on_a_borrowed_proxy_of_an_owned_object(self):
        # CamInfoIterator___iter__ gives a borrowed proxy of the same object;
        # made owning, it still destroys nothing while the owner holds the
        # object, and destroys it once the owner has given it up.
        for way in ("pointer_object(same).own(True)", "pointer_object(same).acquire()", "same.thisown = True"):
            with self.subTest(way=way):
                self.run_scenario('''
                    def iterators():
                        return sim.alive("CamInfoListIterator")
                    cameras = pk.CamInfoList_Get()
                    before = iterators()
                    it = pk.CamInfoList___iter__(cameras)
                    for _ in range(3):
                        same = pk.CamInfoIterator___iter__(it)
                        %(way)s
                        del same
                        assert iterators() == before + 2, "destroyed under its owner"
                    assert pk.CamInfo_GetId(pk.CamInfoIterator___next__(it)) == Sim.GEV_ID
                    same = pk.CamInfoIterator___iter__(it)
                    %(way)s
                    it.disown()
                    del it
                    assert iterators() == before + 2
                    del same
                    assert iterators() == before, "not destroyed"
                    print("live errors", sim.live_errors())
                ''' % dict(way=way), expect_stdout="live errors 0")

    def test_disowned_director(self):
        self.run_scenario('''
            class Callback(classes["PelkTraceCallback"]):
                def __init__(self):
                    self.this = pk.new_PelkTraceCallback(self)
                def LogCallback(self, message):
                    pass
            before = sim.alive("PelkTraceCallback")
            cb = Callback()
            cb.this.disown()
            count = sys.getrefcount(cb)
            pk.disown_PelkTraceCallback(cb)  # the director keeps its Python object
            assert sys.getrefcount(cb) == count + 1
            pk.delete_PelkTraceCallback(cb)
            assert sim.alive("PelkTraceCallback") == before
            assert sys.getrefcount(cb) == count
            for f, args in [(pk.disown_PelkTraceCallback, ()), (pk.PelkTraceCallback_LogCallback, ("x",))]:
                try:
                    f(cb, *args)
                    raise AssertionError("the deleted director was reached")
                except TypeError:
                    pass
            del cb
            print("live errors", sim.live_errors())
        ''', expect_stdout="live errors 0")



class OwningFlagTest(LifetimeCase):
    """Every owning pointer object holds a reference to the runtime's capsule
    (the type table that SWIG modules share) and gives it back when it dies.
    Setting or clearing the flag later, by any path and on borrowed or owned
    proxies, keeps that count right: the classes stay registered, a second
    SWIG module starts, and the process ends cleanly."""

    # How the proxies are made (`cam` a connected camera, `img` an image).
    SOURCES = [
        ("borrowed", "pk.Cam__f(cam)", "FeatureAccess"),
        ("owned", 'proxy("CAcquisitionMode", pk.new_CAcquisitionMode(None, "AcquisitionMode"))', "CAcquisitionMode"),
        ("owned copy", "pk.Image_Copy(img)", "Image"),
    ]
    # What is done to each proxy `p` (`delete` is its class's delete_).
    WAYS = [
        ("own(True)", "pointer_object(p).own(True)"),
        ("acquire", "pointer_object(p).acquire()"),
        ("thisown", "p.thisown = True"),
        ("own(True) twice", "pointer_object(p).own(True)\npointer_object(p).own(1)"),
        ("own(True), own(False)", "pointer_object(p).own(True)\npointer_object(p).own(False)"),
        ("acquire, disown", "pointer_object(p).acquire()\npointer_object(p).disown()"),
        ("thisown, thisown off", "p.thisown = True\np.thisown = False"),
        ("own(True), delete_", "pointer_object(p).own(True)\ndelete(p)"),
        ("disown, delete_", "pointer_object(p).disown()\ndelete(p)"),
        ("delete_, acquire", "delete(p)\npointer_object(p).acquire()"),
    ]

    SCENARIO = """
        capsule = sys.modules["swig_runtime_data4"].type_pointer_capsule
        cam = connected_cam()
        img = new("Image")
        delete = getattr(pk, "delete_%(cls)s")
        gc.collect()
        before = sys.getrefcount(capsule)
        for _ in range(3):
            proxies = [%(make)s for _ in range(8)]
            for p in proxies:
        %(way)s
            del proxies, p
            gc.collect()
            assert sys.getrefcount(capsule) == before, (before, sys.getrefcount(capsule))
        copy = pk.Image_Copy(img)
        assert type(copy) is classes["Image"], type(copy)
        import _pelkar_peer as peer
        assert peer.peer_takes_cam(cam) is True
        assert peer.CamBase_IsConnected(peer.peer_new_cam()) is False
        print("live errors", sim.live_errors())
    """

    def test_every_way_of_setting_the_flag(self):
        for source, make, cls in self.SOURCES:
            for way, statements in self.WAYS:
                with self.subTest(source=source, way=way):
                    body = textwrap.dedent(self.SCENARIO) % dict(
                        make=make, cls=cls, way=textwrap.indent(statements, " " * 8))
                    self.run_scenario(body, expect_stdout="live errors 0")


class ThisPropertyTest(LifetimeCase):
    """A proxy without __dict__ whose `this` is a property that makes a new
    pointer object (or proxy) on each read: the lookup holds what it found
    while it uses it, and the call works as through any other proxy."""

    # (case, what the property returns, the call, its expected result; `cam`
    # is a connected camera, `it` an iterator over the camera list, `cur`
    # its position)
    CASES = [
        ("new pointer object of a borrowed set", "pk.Cam__f(cam).this",
         "type(pk.FeatureAccess_TriggerMode_get(obj)).__name__", "'CTriggerMode'"),
        ("new proxy of a borrowed set", "pk.Cam__f(cam)",
         "type(pk.FeatureAccess_TriggerMode_get(obj)).__name__", "'CTriggerMode'"),
        ("new pointer object of a member", "pk.CamInfoIterator_cur_get(it).this",
         "pk.CamInfoListIterator___eq__(obj, cur)", "True"),
        ("new proxy of a member, as argument 2", "pk.CamInfoIterator_cur_get(it)",
         "pk.CamInfoListIterator___eq__(cur, obj)", "True"),
        ("new pointer object of a module-made object", "pk.CamInfoIterator___iter__(it).this",
         "int(pointer_object(pk.CamInfoIterator___iter__(obj)))", "int(pointer_object(it))"),
    ]

    SCENARIO = """
        cam = connected_cam()
        cameras = pk.CamInfoList_Get()
        it = pk.CamInfoList___iter__(cameras)
        cur = pk.CamInfoIterator_cur_get(it)
        class Slotted(object):
            __slots__ = ()
            this = property(lambda self: %(this)s)
        obj = Slotted()
        for _ in range(300):
            got = %(call)s
            assert got == %(expected)s, got
        print("live errors", sim.live_errors())
    """

    def test_calls_through_a_this_property(self):
        for case, this, call, expected in self.CASES:
            with self.subTest(case=case):
                body = textwrap.dedent(self.SCENARIO) % dict(this=this, call=call, expected=expected)
                # Freed memory is overwritten at once: a use after free shows.
                self.run_scenario(body, expect_stdout="live errors 0", env={"PYTHONMALLOC": "malloc_debug"})

    # A `this` property that makes a new owned object on each read: what the
    # lookup found is the only thing that keeps that object, and the wrapper
    # must hold it until it returns. (kind, the property's getter, whether a
    # read leaves garbage that only the next collection frees)
    KINDS = [
        ("a new object", "return make()", False),
        ("a new proxy, which dies in the lookup", "p = Plain()\np.this = make()\nreturn p", False),
        ("an owner in a cycle that a collection in the lookup frees",
         "o = Plain()\no.me = o\no.this = make()\np = o.this\ndel o\ngc.collect()\nreturn p", False),
        ("an owner in a cycle that a collection in a later argument's lookup frees",
         "gc.collect()\no = Plain()\no.me = o\no.this = make()\nreturn o.this", True),
    ]

    # (wrapper, the call, what it gives, what holds once the objects are
    # gone); the arguments read a new object on each read: `c` a connected
    # Cam, `u` a Cam not connected, `i` a copy of the camera's description,
    # `k` a FeatureStack, `s` a ConverterSettings, `m` a ColorMatrix.
    CALLS = [
        ("CamBase_IsConnected", "pk.CamBase_IsConnected(c)", "got is True", ""),
        ("Cam_Connect, which gives argument 1 back", "pk.Cam_Connect(u, sim.GEV_ID)", "got is u", ""),
        ("CamBase_GetInfo, a copy for a result", "pk.CamInfo_GetId(pk.CamBase_GetInfo(c))", "got == sim.GEV_ID", ""),
        ("CamInfo_GetId", "pk.CamInfo_GetId(i)", "got == sim.GEV_ID", ""),
        ("new_CamBase, a reference argument", "pk.CamBase_IsConnected(pk.new_CamBase(c))", "got is True", ""),
        ("Cam_WriteFeatureStack, two objects", "pk.Cam_WriteFeatureStack(c, k)", "got is c", ""),
        ("ConverterSettings_SetColorTransformationMatrix, two objects and a borrowed result",
         "pk.ConverterSettings_SetColorTransformationMatrix(s, m)", "type(got) is classes['ConverterSettings']",
         "stale(pk.ConverterSettings_GetSharpeningFactor, got)"),
        ("delete_Cam", "pk.delete_Cam(c)", "got is None", ""),
    ]

    FRESH = """
        cam = connected_cam()
        MAKE = {
            "c": lambda: pk.Cam_Connect(pk.new_Cam(), sim.GEV_ID),
            "u": pk.new_Cam,
            "i": lambda: pk.CamBase_GetInfo(cam),
            "k": pk.new_FeatureStack,
            "s": pk.new_ConverterSettings,
            "m": pk.new_ColorMatrix,
        }
        class Plain(object):
            pass
        def reader(make):
            def this(self):
        %(getter)s
            return type("Fresh", (object,), {"__slots__": (), "this": property(this)})()
        c, u, i, k, s, m = [reader(MAKE[name]) for name in "cuiksm"]
        COUNTED = ("Cam", "CamBase", "CamInfo", "FeatureStack", "ConverterSettings", "ColorMatrix")
        def counts():
            return [sim.alive(name) for name in COUNTED] + [sim.connections(sim.GEV_ID)]
        gc.collect()
        before = counts()
        for _ in range(30):
            got = %(call)s
            assert %(expected)s, got
            if not %(garbage)s:
                assert counts() == before, ("kept after the call", counts(), before)
            gc.collect()
            assert counts() == before, ("kept after a collection", counts(), before)
            %(afterwards)s
            del got
        print("live errors", sim.live_errors())
    """

    def test_new_owned_objects_through_a_this_property(self):
        # The call works on the objects that the reads made, and each is
        # destroyed once the wrapper has returned (when the read left it to
        # a collection, by the next collection).
        for wrapper, call, expected, afterwards in self.CALLS:
            for kind, getter, garbage in self.KINDS:
                with self.subTest(wrapper=wrapper, kind=kind):
                    body = textwrap.dedent(self.FRESH) % dict(
                        getter=textwrap.indent(getter, " " * 8), call=call, expected=expected, garbage=garbage,
                        afterwards=afterwards)
                    # Freed memory is overwritten at once: a use after free shows.
                    self.run_scenario(body, expect_stdout="live errors 0", env={"PYTHONMALLOC": "malloc_debug"})


class DestroyedByALaterArgumentTest(LifetimeCase):
    """Python code that a wrapper runs while it converts an argument (a read
    of a `this` property, a truth test, a buffer export) destroys the object
    of an argument converted before. Whichever read destroys it (a
    dispatcher's type test, or the conversion itself), the call refuses that
    argument as a destroyed object and does not reach the library."""

    # (wrapper, its arguments, the argument whose reads destroy, how it is
    # read, the argument destroyed, the library operation of the call or
    # None, what is raised: the exception class, whose text is that of a call
    # with the argument destroyed beforehand, or the exception and its text)
    ROWS = [
        ("CamBase_EnableImageCallback", "base(), image_cb()", 1, "this", 0, "CamBase::EnableImageCallback", "TypeError"),
        ("Cam_EnableImageCallback", "cam(), image_cb()", 1, "this", 0, "CamBase::EnableImageCallback", "TypeError"),
        ("CamBase_EnableEventCallback", "base(), event_cb()", 1, "this", 0, "CamBase::EnableEventCallback", "TypeError"),
        ("CamBase_EnableEventCallback", "base(), event_cb(), 'FrameStart'", 1, "this", 0,
         "CamBase::EnableEventCallback", "TypeError"),
        ("Cam_EnableEventCallback", "cam(), event_cb()", 1, "this", 0, "CamBase::EnableEventCallback", "TypeError"),
        ("Cam_EnableEventCallback", "cam(), event_cb(), 'FrameStart'", 1, "this", 0, "CamBase::EnableEventCallback",
         "TypeError"),
        ("CamBase_EnablePnPEventCallback", "base(), event_cb()", 1, "this", 0, "CamBase::EnablePnPEventCallback",
         "TypeError"),
        ("Cam_EnablePnPEventCallback", "cam(), event_cb()", 1, "this", 0, "CamBase::EnablePnPEventCallback",
         "TypeError"),
        ("PelkTrace_EnableLogCallback", "new('PelkTrace'), trace_cb()", 1, "this", 0, "PelkTrace::EnableLogCallback",
         "TypeError"),
        ("CamBase_WriteFeatureStack", "base(), new('FeatureStack')", 1, "this", 0, "CamBase::WriteFeatureStack",
         "TypeError"),
        ("Cam_AddUserBuffer", "cam(), new('BufferBase')", 1, "this", 0, "CamBase::AddUserBuffer", "TypeError"),
        ("CamBase_RevokeUserBuffer", "base(), new('BufferBase')", 1, "this", 0, "CamBase::RevokeUserBuffer",
         "TypeError"),
        ("ConverterSettings_SetColorTransformationMatrix", "new('ConverterSettings'), new('ColorMatrix')", 1, "this",
         0, "ConverterSettings::SetColorTransformationMatrix", "TypeError"),
        ("Image_Convert", "new('Image'), new('ConverterSettings')", 1, "this", 0, "Image::Convert", "TypeError"),
        ("CamInfoListIterator___eq__", "new('CamInfoListIterator'), new('CamInfoListIterator')", 1, "this", 0,
         "CamInfoListIterator::operator==", "TypeError"),
        ("FeatureListIterator___eq__", "new('FeatureListIterator'), new('FeatureListIterator')", 1, "this", 0,
         "FeatureListIterator::operator==", "TypeError"),
        ("PelkImageCallback__ImageCallback", "image_cb(), new('Image')", 1, "this", 0, None, "TypeError"),
        ("CamBase_SetUserBufferMode", "base(), True", 1, "truth", 0, "CamBase::SetUserBufferMode", "TypeError"),
        ("Cam_SetSynchronFeatureMode", "cam(), True", 1, "truth", 0, "CamBase::SetSynchronFeatureMode", "TypeError"),
        ("FeatureStack_SetReplaceMode", "new('FeatureStack'), True", 1, "truth", 0, "FeatureStack::SetReplaceMode",
         "TypeError"),
        ("BufferBase_RegisterMemory", "new('BufferBase'), bytearray(64), 64", 1, "buffer", 0,
         "BufferBase::RegisterMemory", "TypeError"),
        ("RegisterFeature_GetRegister", "new('RegisterFeature', cam(), 'UserSetData'), bytearray(4), 4", 1, "buffer",
         0, "RegisterFeature::GetRegister", "TypeError"),
        # Objects that are not the object of a method: positions taken by
        # value, a pointer that may be null, a reference.
        ("new_Iterator", "new('FeatureListIterator'), new('FeatureListIterator')", 1, "this", 0, None, "ValueError"),
        ("peer.peer_same_state", "peer_cam(), peer_cam(), True", 2, "truth", 0, "CamBase::IsConnected",
         ("TypeError", "in method 'peer_same_state', argument 1 of type 'Pelkar::CamBase *'")),
        ("peer.peer_same_state", "peer_cam(), peer_cam(), True", 2, "truth", 1, "CamBase::IsConnected",
         "ValueError"),
    ]

    SCENARIO = """
        import _pelkar_peer as peer
        def base():
            camera = new("CamBase")
            pk.CamBase_Connect(camera, sim.GEV_ID)
            return camera
        cam = connected_cam
        image_cb = callback_class("PelkImageCallback", "ImageCallback", counting)
        event_cb = callback_class("PelkEventCallback", "EventCallback", counting)
        trace_cb = callback_class("PelkTraceCallback", "LogCallback", counting)
        peer_cam = peer.peer_new_cam

        class Reads(object):
            # Stands for `real`; its read number `at` destroys first.
            def __init__(self, real, at, destroy):
                self.real, self.at, self.destroy, self.reads = real, at, destroy, 0
            def read(self):
                self.reads += 1
                if self.reads == self.at:
                    self.destroy()
                    self.destroy = None
        class ThisReads(Reads):
            @property
            def this(self):
                self.read()
                return self.real
        class TruthReads(Reads):
            def __bool__(self):
                self.read()
                return bool(self.real)
        class BufferReads(Reads):
            def __buffer__(self, flags):
                self.read()
                return memoryview(self.real)
        KINDS = {"this": ThisReads, "truth": TruthReads, "buffer": BufferReads}

        wrapper, reader, kind, victim, op, raised = %(row)r
        module, name = (peer, wrapper[5:]) if wrapper.startswith("peer.") else (pk, wrapper)
        fn = getattr(module, name)
        make = lambda: [%(arguments)s]
        def destroyer(obj):
            if module is peer:
                return lambda: peer.delete_CamBase(obj)
            cls = next(c for c in type(obj).__mro__ if hasattr(pk, "delete_" + c.__name__))
            return lambda: getattr(pk, "delete_" + cls.__name__)(obj)
        def call(args):
            try:
                fn(*args)
                return ("ok",)
            except Exception as e:
                return (type(e).__name__, str(e))

        if isinstance(raised, tuple):
            expected = raised
        else:
            args = make()
            destroyer(args[victim])()
            expected = call(args)
            assert expected[0] == raised, ("destroyed beforehand", expected)
            del args
        method = op.split("::")[1] if op else None
        refused = 0
        for at in range(1, 20):
            args = make()
            destroy = destroyer(args[victim])
            args[reader] = KINDS[kind](args[reader], at, destroy)
            del destroy
            sim.clear_journal()
            if op:
                sim.fail(op, sim.InvalidArgumentException)
            got = call(args)
            sim.clear_faults()
            journal = sim.journal()
            if args[reader].destroy is not None:
                # No read destroyed anything: the call reached the library.
                assert got[0] == ("InvalidArgumentException" if op else "ok"), (at, got)
                break
            assert got == expected, (at, got, expected)
            assert not [e for e in journal if method and method in e], (at, journal)
            refused += 1
            del args
            gc.collect()
        assert refused > 0
        print("refused", refused)
        print("live errors", sim.live_errors())
    """

    def test_refused_as_a_destroyed_object(self):
        for row in self.ROWS:
            wrapper, arguments, reader, kind, victim, op, raised = row
            with self.subTest(wrapper=wrapper, arguments=arguments, victim=victim + 1):
                if kind == "buffer" and sys.version_info < (3, 12):
                    self.skipTest("a Python class exports a buffer from 3.12 on")
                body = textwrap.dedent(self.SCENARIO) % dict(
                    row=(wrapper, reader, kind, victim, op, raised), arguments=arguments)
                self.run_scenario(body, expect_stdout="live errors 0")


class RecheckRuleTest(unittest.TestCase):
    """The post-processing rule that makes a wrapper check its object
    arguments again once all are converted: where the mark of the check
    typemaps is missing, the build stops."""

    # Two arguments as SWIG writes them (an object of a method, a reference),
    # then the place where the check typemaps begin.
    WRAPPER = (
        "SWIGINTERN PyObject *_wrap_Cam_Use(PyObject *self, PyObject *args) {\n"
        "  PyObject *resultobj = 0;\n"
        "  void *argp1 = 0 ;\n"
        "  int res1 = 0 ;\n"
        "  void *argp2 = 0 ;\n"
        "  int res2 = 0 ;\n"
        "  PyObject * obj0 = 0 ;\n"
        "  PyObject * obj1 = 0 ;\n"
        "  \n"
        "  if (!pelkar_frame::unpack(args, \"OO:Cam_Use\", 2, &obj0, &obj1)) SWIG_fail;\n"
        "  res1 = SWIG_ConvertPtrAndOwn(obj0, &argp1, SWIGTYPE_p_Cam, 0, (0) ? &own1 : 0);\n"
        "  if (!SWIG_IsOK(res1) || (!argp1 && !(0))) {\n"
        "    SWIG_exception_fail(SWIG_ArgError(SWIG_TypeError), \"in method 'Cam_Use', argument 1 of type 'Cam *'\");\n"
        "  }\n"
        "  arg1 = reinterpret_cast< Cam * >(argp1);\n"
        "  res2 = SWIG_ConvertPtr(obj1, &argp2, SWIGTYPE_p_Stack,  0 );\n"
        "  if (!SWIG_IsOK(res2)) {\n"
        "    SWIG_exception_fail(SWIG_ArgError(res2), \"in method 'Cam_Use', argument 2 of type 'Stack const &'\"); \n"
        "  }\n"
        "  if (!argp2) {\n"
        "    SWIG_exception_fail(SWIG_ValueError, \"invalid null reference in method 'Cam_Use', argument 2\"); \n"
        "  }\n"
        "  arg2 = reinterpret_cast< Stack * >(argp2);\n"
        "%s"
        "  {\n"
        "    arg1->Use(*arg2);\n"
        "  }\n"
        "  return SWIG_Py_Void();\n"
        "fail:\n"
        "  return NULL;\n"
        "}\n")
    MARK = "  /* pelkar: arguments converted */\n"

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "module", "frame"))
        try:
            import postprocess
        finally:
            del sys.path[0]
        cls.postprocess = postprocess

    def adjusted(self, text):
        pp = self.postprocess
        text, held = pp.hold_conversions(text)
        self.assertEqual(held, 2)
        return pp.recheck_arguments(text)

    def test_each_object_argument_checked_again_at_the_mark(self):
        text, count = self.adjusted(self.WRAPPER % (self.MARK + "  (void)pinned1;\n" + self.MARK))
        self.assertEqual(count, 1)
        self.assertNotIn("pelkar: arguments converted", text)
        self.assertIn("  unsigned long pelkar_epoch = pelkar_frame::close_epoch;\n", text.split("  if (!pelkar_frame::unpack")[0])
        check = text[text.index("  if (pelkar_frame::close_epoch != pelkar_epoch)"):text.index("  (void)pinned1;")]
        self.assertEqual(check, (
            "  if (pelkar_frame::close_epoch != pelkar_epoch) {\n"
            "    if (!pelkar_frame::argument_still_there(pelkar_held_obj0.ref, argp1)) {\n"
            "      SWIG_exception_fail(SWIG_ArgError(SWIG_TypeError), \"in method 'Cam_Use', argument 1 of type 'Cam *'\");\n"
            "    }\n"
            "    if (!pelkar_frame::argument_still_there(pelkar_held_obj1.ref, argp2)) {\n"
            "      SWIG_exception_fail(SWIG_ValueError, \"invalid null reference in method 'Cam_Use', argument 2\");\n"
            "    }\n"
            "  }\n"))

    def test_a_pointer_that_takes_null_is_refused_as_a_wrong_type(self):
        wrapper = self.WRAPPER.replace("  if (!argp2) {\n", "  if (0) {\n")
        text, count = self.adjusted(wrapper % self.MARK)
        self.assertIn("    if (!pelkar_frame::argument_still_there(pelkar_held_obj1.ref, argp2)) {\n"
                      "      SWIG_exception_fail(SWIG_TypeError, \"in method 'Cam_Use', argument 2 of type 'Stack const &'\");\n",
                      text)

    def test_the_build_stops_without_the_mark(self):
        with self.assertRaises(SystemExit) as cm:
            self.adjusted(self.WRAPPER % "")
        self.assertIn("_wrap_Cam_Use converts an argument after an object argument and checks it nowhere again",
                      str(cm.exception))

    def test_the_build_stops_on_a_conversion_it_cannot_repeat(self):
        for old, new in [("&argp2,", "&holder.argp2,"), ("  if (!SWIG_IsOK(res2)) {\n", "  if (res2 < 0) {\n")]:
            with self.subTest(change=new):
                wrapper = self.WRAPPER.replace(old, new).replace("  if (!argp2) {\n", "  if (0) {\n")
                with self.assertRaises(SystemExit):
                    self.adjusted(wrapper % self.MARK)

    def test_the_module_without_the_marks_does_not_build(self):
        # The generated source of the module under test, with the marks of
        # its check typemaps taken out.
        import support
        raw = os.path.join(os.path.dirname(os.path.dirname(support.MODULE_DIR)), "module", "swig", "pelkar_wrap_raw.cxx")
        if not os.path.exists(raw):
            self.skipTest("no generated source next to the module")
        with open(raw) as f:
            text = f.read()
        self.assertGreater(text.count(self.MARK.strip()), 1000)
        unmarked = os.path.join(os.environ.get("TMPDIR", "/tmp"), "pelkar_unmarked_%d.cxx" % os.getpid())
        try:
            with open(unmarked, "w") as f:
                f.write(text.replace(self.MARK.strip(), ""))
            run = subprocess.run([sys.executable, self.postprocess.__file__, unmarked, os.devnull],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        finally:
            os.remove(unmarked)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("checks it nowhere again", run.stderr)


if __name__ == "__main__":
    unittest.main()
