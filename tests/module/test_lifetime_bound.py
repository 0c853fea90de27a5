"""Objects bound to a camera, used after the camera is gone: typed features,
C<Name> objects, feature sets made with new_FeatureAccess and the camera's
own set from Cam__f, with the proxies of their members. Each scenario runs
in an interpreter of its own (lifetime.py), so that a crash or a hang fails
only that scenario."""
import textwrap
import unittest

from lifetime import LifetimeCase

# Prepended to every scenario.
HELPERS = '''
DESTROYED = "The camera of this feature was destroyed"

def expect(exc, fn, *args, **kw):
    """fn(*args) raises exc (a class, or the name of a library exception);
    with text=..., the exception's description or message is that text."""
    cls = classes[exc] if isinstance(exc, str) else exc
    try:
        fn(*args)
    except cls as e:
        if "text" in kw:
            got = pk.PelkException_GetDescription(e) if isinstance(e, classes["PelkException"]) else str(e)
            assert got == kw["text"], (fn.__name__, got)
        return e
    raise AssertionError("%s did not raise %s" % (fn.__name__, exc))

KINDS = [("BaseFeature", "Width", [("GetName", ()), ("IsReadable", ())]),
         ("IntegerFeature", "Width", [("Get", ()), ("Set", (8,)), ("GetMax", ())]),
         ("DoubleFeature", "ExposureTime", [("Get", ()), ("Set", (1.5,)), ("GetUnit", ())]),
         ("StringFeature", "DeviceUserID", [("GetString", ()), ("SetString", ("x",))]),
         ("BoolFeature", "ReverseX", [("Get", ()), ("Set", (True,))]),
         ("CommandFeature", "TriggerSoftware", [("Execute", ()), ("IsDone", ())]),
         ("EnumerationFeature", "TriggerMode", [("GetInt", ()), ("SetString", ("On",)), ("GetEnumValueList", ())]),
         ("RegisterFeature", "UserSetData", [("GetRegister", (bytearray(4), 4)), ("GetRegisterLength", ())])]
'''


class BoundToCamera(LifetimeCase):

    def run_bound(self, body, **kw):
        return self.run_scenario(HELPERS + textwrap.dedent(body), expect_stdout="done", **kw)

    def test_typed_features(self):
        self.run_bound('''
            for how in ("delete", "drop"):
                cam = connected_cam()
                made = [(cls, new(cls, cam, name), calls) for cls, name, calls in KINDS]
                for cls, obj, calls in made:
                    getattr(pk, "%s_%s" % (cls, calls[0][0]))(obj, *calls[0][1])
                end(cam, how)
                del cam
                gc.collect()
                for cls, obj, calls in made:
                    for name, args in calls + [("GetName", ())]:
                        owner = cls if name != "GetName" else "BaseFeature"
                        expect("NotConnectedException", getattr(pk, "%s_%s" % (owner, name)), obj, *args,
                               text=DESTROYED)
                    # A copy of a detached accessor is as detached.
                    expect("NotConnectedException", pk.BaseFeature_GetName, new(cls, obj), text=DESTROYED)
            print("done")
        ''')

    def test_enumeration_classes(self):
        self.run_bound('''
            names = ["PixelFormat", "TriggerMode", "AcquisitionMode", "UserSetSelector", "LineSelector"]
            for how in ("delete", "drop"):
                cam = connected_cam()
                made = [("C" + n, new("C" + n, cam, n)) for n in names]
                for cls, obj in made:
                    getattr(pk, cls + "_Get")(obj)
                end(cam, how)
                del cam
                for cls, obj in made:
                    expect("NotConnectedException", getattr(pk, cls + "_Get"), obj, text=DESTROYED)
                    expect("NotConnectedException", getattr(pk, cls + "_Set"), obj, 0, text=DESTROYED)
                    expect("NotConnectedException", pk.EnumerationFeature_GetString, obj, text=DESTROYED)
            print("done")
        ''')

    def test_feature_set_made_for_the_camera(self):
        self.run_bound('''
            for how in ("delete", "drop"):
                cam = connected_cam()
                fa = new("FeatureAccess", cam)
                members = [(cls, getattr(pk, "FeatureAccess_%s_get" % name)(fa), calls)
                           for cls, name, calls in KINDS if cls not in ("BaseFeature", "EnumerationFeature")]
                pixel = pk.FeatureAccess_PixelFormat_get(fa)
                members.append(("CPixelFormat", pixel, [("Get", ())]))
                members.append(("IntegerFeature", pk.IntegerFeature_Set(members[0][1], 4), [("Get", ())]))
                end(cam, how)
                del cam
                for cls, obj, calls in members:
                    for name, args in calls:
                        expect("NotConnectedException", getattr(pk, "%s_%s" % (cls, name)), obj, *args,
                               text=DESTROYED)
                # The set itself still hands out members, detached as well.
                expect("NotConnectedException", pk.DoubleFeature_Get, pk.FeatureAccess_Gain_get(fa), text=DESTROYED)
                # Once the set is gone, its member proxies are refused.
                if how == "delete":
                    pk.delete_FeatureAccess(fa)
                del fa
                for cls, obj, calls in members:
                    for name, args in calls:
                        stale(getattr(pk, "%s_%s" % (cls, name)), obj, *args)
            print("done")
        ''')

    def test_camera_own_set(self):
        self.run_bound('''
            getters = sorted(n for n in vars(pk) if n.startswith("FeatureAccess_") and n.endswith("_get"))
            assert len(getters) == 616
            for how in ("delete", "drop"):
                cam = connected_cam()
                fa = pk.Cam__f(cam)
                members = [(cls, getattr(pk, "FeatureAccess_%s_get" % name)(fa), calls)
                           for cls, name, calls in KINDS if cls not in ("BaseFeature", "EnumerationFeature")]
                members.append(("CTriggerMode", pk.FeatureAccess_TriggerMode_get(fa), [("Get", ()), ("Set", (1,))]))
                members.append(("CTriggerMode", pk.CTriggerMode_Set(members[-1][1], 1), [("Get", ())]))
                members.append(("DoubleFeature", pk.DoubleFeature_Set(members[1][1], 2.5), [("Get", ())]))
                every = [getattr(pk, g)(fa) for g in getters]
                end(cam, how)
                del cam
                for getter in getters:
                    stale(getattr(pk, getter), fa)
                for cls, obj, calls in members:
                    for name, args in calls:
                        stale(getattr(pk, "%s_%s" % (cls, name)), obj, *args)
                    stale(pk.BaseFeature_GetName, obj)
                for obj in every:
                    stale(pk.BaseFeature_GetName, obj)
                expect(ValueError, pk.new_FeatureAccess, fa)
                assert pk.delete_FeatureAccess(fa) is None
                assert sim.alive("FeatureAccess") == 0, sim.alive("FeatureAccess")
            print("done")
        ''')

    def test_call_running_while_the_camera_is_deleted(self):
        # A member of the camera's set or of a set made for it: the deletion
        # waits for the call, which ends normally. An accessor made for the
        # camera: the call finds the camera gone. The freed memory is
        # reused at once, so a call that went on in it would read garbage.
        self.run_bound('''
            for how in ("camera set", "own set", "accessor"):
                cam = connected_cam()
                if how == "camera set":
                    width = pk.FeatureAccess_Width_get(pk.Cam__f(cam))
                    target, destroy, expected = cam, pk.delete_Cam, [40]
                elif how == "own set":
                    fa = new("FeatureAccess", cam)
                    width = pk.FeatureAccess_Width_get(fa)
                    target, destroy, expected = fa, pk.delete_FeatureAccess, [40]
                    del fa
                else:
                    width = new("IntegerFeature", cam, "Width")
                    target, destroy, expected = cam, pk.delete_Cam, [DESTROYED]
                pk.IntegerFeature_Set(width, 40)
                outcome = []
                def call():
                    try:
                        outcome.append(pk.IntegerFeature_Get(width))
                    except classes["NotConnectedException"] as e:
                        outcome.append(pk.PelkException_GetDescription(e))
                sim.hold("IntegerFeature::Get")
                caller = threading.Thread(target=call)
                caller.start()
                assert sim.wait_held()
                destroyer = threading.Thread(target=destroy, args=(target,))
                destroyer.start()
                destroyer.join(0.3)
                litter = [bytearray(b"\\xa5" * n) for n in (64, 4096, 40000, 60000) for _ in range(20)]
                sim.release()
                caller.join()
                destroyer.join()
                assert outcome == expected, (how, outcome)
                if how == "accessor":
                    expect("NotConnectedException", pk.IntegerFeature_Get, width, text=DESTROYED)
                else:
                    stale(pk.IntegerFeature_Get, width)
                del target, cam, litter
            print("done")
        ''')

    def test_camera_destroyed_while_arguments_are_converted(self):
        # Python code run by the conversion of an argument destroys the
        # camera: the call then refuses the member instead of using it.
        self.run_bound('''
            for how in ("member", "accessor"):
                cam = connected_cam()
                if how == "member":
                    reverse = pk.FeatureAccess_ReverseX_get(pk.Cam__f(cam))
                else:
                    reverse = new("BoolFeature", cam, "ReverseX")
                argument = DeletesWhenTested(cam)
                del cam
                if how == "member":
                    e = expect(TypeError, pk.BoolFeature_Set, reverse, argument)
                    assert str(e) == "in method 'BoolFeature_Set', argument 1 of type 'Pelkar::BoolFeature *'", str(e)
                else:
                    expect("NotConnectedException", pk.BoolFeature_Set, reverse, argument, text=DESTROYED)
                assert sim.alive("Cam") == 0
            print("done")
        ''')

    def test_camera_destroyed_while_a_result_is_made(self):
        # Python code run while a member call makes its result (here the
        # result class's __new__) destroys the camera: the call's own pin
        # does not hold the destruction up, and the result is cleared.
        self.run_bound('''
            victim = []
            def __new__(cls, *args):
                if victim:
                    pk.delete_Cam(victim.pop())
                return object.__new__(cls)
            define("CTriggerMode", namespace={"__new__": __new__})
            for call in ("getter", "set"):
                cam = connected_cam()
                fa = pk.Cam__f(cam)
                member = pk.FeatureAccess_TriggerMode_get(fa) if call == "set" else None
                victim.append(cam)
                del cam
                if call == "getter":
                    result = pk.FeatureAccess_TriggerMode_get(fa)
                else:
                    result = pk.CTriggerMode_Set(member, 1)
                    stale(pk.CTriggerMode_Get, member)
                assert not victim and sim.alive("Cam") == 0
                stale(pk.CTriggerMode_Get, result)
                stale(pk.FeatureAccess_TriggerMode_get, fa)
            print("done")
        ''')

    def test_camera_deleted_while_other_threads_use_its_features(self):
        # Threads keep reading members and accessors of whichever camera is
        # current while the main thread replaces and destroys cameras. Every
        # call ends normally, with NotConnectedException or, through a
        # cleared proxy, with TypeError.
        self.run_bound('''
            import sys
            sys.setswitchinterval(1e-5)
            current = {}
            stop = []
            errors = []
            def worker():
                while not stop:
                    try:
                        fa, feature = current["fa"], current["feature"]
                    except KeyError:
                        continue
                    for call in (lambda: pk.IntegerFeature_Get(pk.FeatureAccess_Width_get(fa)),
                                 lambda: pk.CTriggerMode_Set(pk.FeatureAccess_TriggerMode_get(fa), 1),
                                 lambda: pk.BoolFeature_Set(pk.FeatureAccess_ReverseX_get(fa), 1),
                                 lambda: pk.IntegerFeature_Get(feature)):
                        try:
                            call()
                        except (TypeError, classes["NotConnectedException"]):
                            pass
                        except Exception as e:
                            errors.append(repr(e))
            threads = [threading.Thread(target=worker) for _ in range(3)]
            for t in threads:
                t.start()
            for i in range(300):
                cam = connected_cam()
                current["fa"] = pk.Cam__f(cam) if i % 3 else new("FeatureAccess", cam)
                current["feature"] = new("IntegerFeature", cam, "Width")
                time.sleep(0.001)
                if i % 2:
                    pk.delete_Cam(cam)
                del cam
                sim.clear_journal()
            stop.append(True)
            for t in threads:
                t.join()
            assert not errors, errors[:5]
            print("done")
        ''', timeout=300)

    def test_memory_stays_bounded(self):
        # What the module records for borrowed proxies goes with the proxies
        # and with their cameras: the C heap in use (where the records live)
        # is compared between 1,000 and 10,000 rounds.
        self.run_bound('''
            def grown(round_of):
                for i in range(10000):
                    round_of(i)
                    sim.clear_journal()
                    if i == 999:
                        start = heap_in_use()
                return heap_in_use() - start

            # Cameras made and destroyed (deleted or dropped) with their set taken.
            keep = []
            def camera_round(i):
                cam = connected_cam()
                fa = pk.Cam__f(cam)
                width = pk.FeatureAccess_Width_get(fa)
                if i % 10 == 0:
                    pk.CTriggerMode_Set(pk.FeatureAccess_TriggerMode_get(fa), 0)
                if i % 2:
                    pk.delete_Cam(cam)
                if i % 100 == 0:
                    keep[:] = [fa, width]  # stale proxies outliving their camera a while
            by_cameras = grown(camera_round)
            del keep[:]
            assert sim.alive("FeatureAccess") == 0

            # One camera, many borrowed proxies of its set made and dropped.
            cam = connected_cam()
            def proxy_round(i):
                fa = pk.Cam__f(cam)
                [pk.FeatureAccess_Width_get(fa) for _ in range(5)]
                [pk.CTriggerMode_Set(pk.FeatureAccess_TriggerMode_get(fa), 0) for _ in range(5)]
            by_proxies = grown(proxy_round)

            assert by_cameras < 64 * 1024 and by_proxies < 64 * 1024, (by_cameras, by_proxies)
            print("done")
        ''', timeout=600)

if __name__ == "__main__":
    unittest.main()
