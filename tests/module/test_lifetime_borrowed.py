"""Borrowed results used after their owner is gone.

The sweep (borrowed.py) finds every function that returns a borrowed proxy
by calling the methods of module-made objects, destroys each owner of such a
result (delete_<Class>, and dropping the last proxy) and calls every method
of the result's class with it: each call ends in a Python exception or
reaches an object that is still alive, never freed memory. Each group of
cases runs in a process of its own (lifetime.py), so that a crash fails that
group only. Further scenarios check the same rules where the sweep cannot
reach: calls on other threads, owners destroyed while a result is made,
and memory over many rounds."""
import json
import os
import re
import shutil
import tempfile
import textwrap
import unittest

from lifetime import LifetimeCase, run_scenario_once
import borrowed

# Borrowed results the sweep must find (besides every C<Name>_Set and every
# FeatureAccess member getter).
EXPECTED = {
    "Iterator___iter__", "Iterator_cur_get", "Iterator_end_get", "Iterator___next__",
    "ColorMatrix_SetValue", "ConverterSettings_SetDebayerFormat", "ConverterSettings_SetSharpeningMode",
    "ConverterSettings_SetDemosaicingMethod", "ConverterSettings_SetSharpeningFactor",
    "ConverterSettings_SetSharpeningSensitivityThreshold", "ConverterSettings_GetColorTransformationMatrix",
    "Feature_GetEnumValueList", "Feature_SetInt", "Feature_SetDouble", "Feature_SetString", "Feature_Execute",
    "Feature_SetBool", "Feature_GetSelectedFeatureList", "Feature_GetRegister", "Feature_SetRegister",
    "DoubleFeature_Set", "IntegerFeature_Set", "IntegerFeature_GetSelectedFeatureList", "StringFeature_SetString",
    "BoolFeature_Set", "CommandFeature_Execute", "EnumerationFeature_GetEnumValueList", "EnumerationFeature_SetInt",
    "EnumerationFeature_SetString", "EnumerationFeature_GetSelectedFeatureList", "RegisterFeature_GetRegister",
    "RegisterFeature_SetRegister", "FeatureList___getitem__", "FeatureListIterator___ref__", "Image_GetChunkList",
    "FeatureStack_Add", "FeatureStack_Clear", "FeatureStack_SetReplaceMode", "CamInfoListIterator___ref__",
    "CamInfoIterator_cur_get", "CamInfoIterator_end_get", "CamInfoIterator___iter__", "CamInfoIterator___next__",
    "CamBase_GetFeature", "CamBase_GetFeatureList", "CamBase_GetRuntimeInfoList", "Cam__f",
}


class BorrowedSweep(LifetimeCase):
    TIMEOUT = 600
    data = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pelkar-borrowed-")
        cls.data_file = os.path.join(cls.tmp, "cases.json")
        # Discovery calls library operations with made-up arguments: its own
        # process, in a folder of its own (nothing may land in the sources).
        cls.discovery = run_scenario_once('''
            import json, borrowed
            os.chdir(%r)
            with open(%r, "w") as f:
                json.dump(borrowed.discover(), f)
            print("discovered")
        ''' % (cls.tmp, cls.data_file), timeout=cls.TIMEOUT)
        if cls.discovery.returncode == 0 and os.path.exists(cls.data_file):
            with open(cls.data_file) as f:
                cls.data = json.load(f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        if self.data is None:
            self.fail("discovery failed: " + self.discovery.describe())

    def test_discovery_finds_every_borrowed_result(self):
        found = {path[-1][0] for _, _, path in self.data["cases"]}
        self.assertEqual(EXPECTED - found, set())
        enumerations = [n for n in found if re.match(r"C[A-Za-z]\w*_Set$", n)]
        getters = [n for n in found if re.match(r"FeatureAccess_\w+_get$", n)]
        self.assertEqual((len(enumerations), len(getters)), (155, 616))
        for fn in found:
            self.assertTrue(fn in EXPECTED or fn in enumerations or fn in getters, fn)

    def check_group(self, group):
        labels = sorted({label for g, kind, _ in self.data["cases"] if g == group
                         for label in self.data["labels"][kind]})
        if group == "others":
            # The remaining classes hand out no borrowed results.
            self.assertEqual(labels, [])
            return
        self.assertTrue(labels, group)
        for label in labels:
            with self.subTest(owner=label):
                result = self.run_scenario('''
                    import borrowed
                    os.chdir(%r)
                    borrowed.run_group(%r, %r, %r)
                ''' % (self.tmp, self.data_file, group, label), timeout=self.TIMEOUT)
                lines = result.stdout.strip().splitlines()
                self.assertEqual(lines[-1], "live errors 0")
                self.assertRegex(lines[-2], r"^checked [1-9]")
                self.assertEqual([l for l in lines[:-2] if l], [])


def _add_group_tests():
    for group, _ in borrowed.GROUPS:
        name = "test_" + re.sub(r"\W+", "_", group)
        setattr(BorrowedSweep, name, lambda self, group=group: self.check_group(group))


_add_group_tests()


# Prepended to the scenarios below.
HELPERS = '''
import borrowed

def image():
    return borrowed._image()
'''


class BorrowedScenarios(LifetimeCase):
    """The rules of borrowed results where the sweep does not reach."""

    def run_borrowed(self, body, **kw):
        return self.run_scenario(HELPERS + textwrap.dedent(body), expect_stdout="done", **kw)

    def test_call_running_while_the_owner_is_deleted(self):
        # The deletion waits for the call, which ends normally; then the
        # proxy is cleared. The freed memory is reused at once, so a call
        # that went on in it would read garbage.
        self.run_borrowed('''
            def settings_matrix():
                owner = new("ConverterSettings")
                return owner, pk.ConverterSettings_GetColorTransformationMatrix(owner), pk.ColorMatrix_GetValue, (4,), \\
                    "ColorMatrix::GetValue", 1.0
            def list_item():
                owner = new("FeatureList", pk.CamBase_GetFeatureList(camera))
                return owner, pk.FeatureList___getitem__(owner, "Width"), pk.Feature_GetName, (), "Feature::GetName", \\
                    "Width"
            def chunk_list():
                owner, _ = image()
                return owner, pk.Image_GetChunkList(owner), pk.FeatureList_HasFeature, ("Width",), \\
                    "FeatureList::HasFeature", True
            def walk_position():
                walk = pk.FeatureList___iter__(pk.CamBase_GetFeatureList(camera))
                first = pk.Feature_GetName(pk.FeatureListIterator___ref__(pk.Iterator_cur_get(walk)))
                return walk, pk.Iterator_cur_get(walk), pk.FeatureListIterator_GetName, (), \\
                    "FeatureListIterator::GetName", first
            camera = connected_cam()
            for make in (settings_matrix, list_item, chunk_list, walk_position):
                owner, borrowed_proxy, fn, args, op, expected = make()
                outcome = []
                def call():
                    outcome.append(fn(borrowed_proxy, *args))
                sim.hold(op)
                caller = threading.Thread(target=call)
                caller.start()
                assert sim.wait_held()
                destroyer = threading.Thread(target=getattr(pk, "delete_" + type(owner).__name__), args=(owner,))
                destroyer.start()
                destroyer.join(0.3)
                litter = [bytearray(b"\\xa5" * n) for n in (64, 512, 4096) for _ in range(50)]
                sim.release()
                caller.join()
                destroyer.join()
                assert outcome == [expected], (make.__name__, outcome)
                stale(fn, borrowed_proxy, *args)
                del owner, litter
            print("done")
        ''')

    def test_owner_destroyed_while_arguments_are_converted(self):
        # Python code run by the conversion of an argument destroys the
        # owner: the call refuses its object instead of using it.
        self.run_borrowed('''
            camera = connected_cam()
            cases = []
            stack = new("FeatureStack")
            cases.append((stack, pk.FeatureStack_Clear(stack), pk.FeatureStack_SetReplaceMode))
            copy = new("FeatureList", pk.CamBase_GetFeatureList(camera))
            cases.append((copy, pk.FeatureList___getitem__(copy, "ReverseX"), pk.Feature_SetBool))
            walked = new("FeatureList", pk.CamBase_GetFeatureList(camera))
            walk = pk.FeatureList___iter__(walked)
            cases.append((walked, pk.Iterator___next__(walk), pk.Feature_SetBool))
            # The owner itself, destroyed during its own call.
            other = new("FeatureStack")
            cases.append((other, other, pk.FeatureStack_SetReplaceMode))
            del stack, copy, walked, other
            for owner, target, fn in cases:
                argument = DeletesWhenTested(owner)
                del owner
                try:
                    fn(target, argument)
                except TypeError as e:
                    assert str(e).startswith("in method '%s', argument 1 of type" % fn.__name__), str(e)
                else:
                    raise AssertionError("%s reached a destroyed object" % fn.__name__)
                assert not argument.victim
            print("live errors", sim.live_errors())
            print("done")
        ''')

    def test_owner_destroyed_while_a_result_is_made(self):
        # Python code run while a result is made (the result class's
        # __new__) destroys the owner: the result is cleared.
        self.run_borrowed('''
            victim = []
            def __new__(cls, *args):
                if victim:
                    end(victim.pop(), "delete")
                return object.__new__(cls)
            define("ColorMatrix", namespace={"__new__": __new__})
            define("Feature", namespace={"__new__": __new__})
            camera = connected_cam()
            settings = new("ConverterSettings")
            victim.append(settings)
            matrix = pk.ConverterSettings_GetColorTransformationMatrix(settings)
            assert not victim
            stale(pk.ColorMatrix_GetValue, matrix, 0)
            copy = new("FeatureList", pk.CamBase_GetFeatureList(camera))
            walk = pk.FeatureList___iter__(copy)
            for take in (lambda: pk.FeatureList___getitem__(copy, "Width"), lambda: pk.Iterator___next__(walk)):
                victim.append(copy)
                item = take()
                assert not victim
                stale(pk.Feature_GetName, item)
                copy = new("FeatureList", pk.CamBase_GetFeatureList(camera))
                walk = pk.FeatureList___iter__(copy)
            print("done")
        ''')

    def test_deleted_through_a_borrowed_proxy_once_disowned(self):
        # A disowned stack is destroyed through one of its borrowed proxies;
        # every other proxy of it is cleared, and nothing is destroyed twice.
        self.run_borrowed('''
            before = sim.alive("FeatureStack")
            stack = new("FeatureStack")
            first = pk.FeatureStack_Clear(stack)
            second = pk.FeatureStack_Add(stack, "Width", 4)
            stack.disown()
            pk.delete_FeatureStack(first)
            assert sim.alive("FeatureStack") == before
            for proxy in (stack, first, second):
                stale(pk.FeatureStack_Clear, proxy)
                pk.delete_FeatureStack(proxy)
            del stack, first, second
            assert sim.alive("FeatureStack") == before
            print("live errors", sim.live_errors())
            print("done")
        ''')

    def test_what_a_walk_hands_out_outlives_the_walk(self):
        # Features of a walk belong to the list, camera descriptions to the
        # process-wide list: dropping the walk leaves them valid.
        self.run_borrowed('''
            camera = connected_cam()
            for how in ("delete", "drop"):
                copy = new("FeatureList", pk.CamBase_GetFeatureList(camera))
                walk = pk.FeatureList___iter__(copy)
                features = [pk.Iterator___next__(walk) for _ in range(5)]
                names = [pk.Feature_GetName(f) for f in features]
                end(walk, how)
                del walk
                gc.collect()
                assert [pk.Feature_GetName(f) for f in features] == names
                end(copy, how)
                del copy
                gc.collect()
                for f in features:
                    stale(pk.Feature_GetName, f)
                cameras = pk.CamInfoList___iter__(pk.CamInfoList_Get())
                infos = [pk.CamInfoIterator___next__(cameras) for _ in range(2)]
                ids = [pk.CamInfo_GetId(i) for i in infos]
                end(cameras, how)
                del cameras
                gc.collect()
                assert [pk.CamInfo_GetId(i) for i in infos] == ids
            print("done")
        ''')

    def test_many_results_die_in_any_order(self):
        # Thousands of results of two owners, dropped in random order: the
        # rest of each owner's results go with their owner, and only those.
        self.run_borrowed('''
            import random
            rng = random.Random(7)
            stacks = [new("FeatureStack"), new("FeatureStack")]
            results = [(i % 2, pk.FeatureStack_Clear(stacks[i % 2])) for i in range(6000)]
            rng.shuffle(results)
            del results[:3500]
            gc.collect()
            end(stacks[0], "delete")
            for which, result in results:
                if which == 0:
                    stale(pk.FeatureStack_Clear, result)
                else:
                    pk.FeatureStack_Clear(result)
            rng.shuffle(results)
            del results[:1000]
            stacks.pop()  # the last proxy of the second stack
            gc.collect()
            for which, result in results:
                stale(pk.FeatureStack_Clear, result)
            print("done")
        ''')

    def test_memory_stays_bounded(self):
        # What the module records for borrowed results goes with the results
        # and their owners: the C heap in use is compared between 1,000 and
        # 10,000 rounds.
        self.run_borrowed('''
            camera = connected_cam()
            img, streaming = image()
            keep = []
            def round_of(i):
                how = "delete" if i % 2 else "drop"
                settings = new("ConverterSettings")
                matrix = pk.ConverterSettings_GetColorTransformationMatrix(settings)
                results = [pk.ConverterSettings_SetSharpeningFactor(settings, 5), pk.ColorMatrix_SetValue(matrix, 0, 1.0)]
                copy = new("FeatureList", pk.CamBase_GetFeatureList(camera))
                walk = pk.FeatureList___iter__(copy)
                results += [pk.Iterator___next__(walk), pk.FeatureList___getitem__(copy, "Width"),
                            pk.Iterator_cur_get(walk), pk.FeatureList_find(copy, "Gain")]
                accessor = new("CTriggerMode", camera, "TriggerMode")
                results += [pk.CTriggerMode_Set(accessor, 0), pk.EnumerationFeature_GetEnumValueList(accessor)]
                chunks = new("Image", img) if i % 10 == 0 else None
                if chunks is not None:
                    results.append(pk.Image_GetChunkList(chunks))
                if i % 100 == 0:
                    keep[:] = results  # borrowed proxies outliving their owners a while
                for owner in (settings, walk, copy, accessor, chunks):
                    if owner is not None:
                        end(owner, how)
                sim.clear_journal()
            for i in range(10000):
                round_of(i)
                if i == 999:
                    start = heap_in_use()
            grown = heap_in_use() - start
            assert grown < 64 * 1024, grown
            print("done")
        ''', timeout=600)


if __name__ == "__main__":
    unittest.main()
