"""Programs that fork while callbacks flow.

Each scenario runs in an interpreter of its own (lifetime.py) with a time
limit. The parent streams from a camera with an image, an event and a log
callback, and forks while one image callback is inside Python on a library
thread. The child has none of the parent's threads:

- its exit waits for no library thread, and the module still destroys
  what the child made afterwards;
- it may delete the objects it inherited, drop them, or exit with them
  alive: nothing inherited is destroyed or waited for;
- it makes, uses and destroys library objects of its own (a camera on the
  camera the parent streams from, its callbacks, a log callback);
- the workers of a forking `multiprocessing` pool make and destroy library
  objects while the parent's callbacks keep flowing.
"""
import os
import textwrap
import unittest

from lifetime import LifetimeCase

# The sanitizer runtimes (preloaded in the sanitizer passes,
# tests/module/CMakeLists.txt) with which a child of a process that has
# threads cannot start threads of its own (README.md, "Fork cases outside the
# sanitizer passes"). Under them the children that start no thread run; the
# others (STARTS_THREADS, and the workers of a forking pool) are left out;
# the main pass runs them all.
NO_THREADS_IN_CHILD = (("libtsan", "ThreadSanitizer"), ("libasan", "AddressSanitizer"))
RUNTIME = next((name for lib, name in NO_THREADS_IN_CHILD if lib in os.environ.get("LD_PRELOAD", "")), None)
THREADS_IN_CHILD = RUNTIME is None
NO_THREADS_REASON = "threads in a child of a process with threads (%s)" % RUNTIME

# The parent's side of every scenario.
COMMON = """
import atexit, traceback
from test_images import Acq, streaming_camera, CAM

# The gate of the fork to come, (inside, go_on), or None: an image callback
# that finds it says it is inside and waits until the parent has forked. Each
# fork has a gate of its own that stays open once the fork is done, so a
# callback that is slow to begin its wait is not held by the next fork's.
gate = [None]

def on_image(self, image):
    self.calls += 1
    ahead = gate[0]
    if ahead is not None and not ahead[0].is_set():
        ahead[0].set()
        ahead[1].wait(30)

Images = callback_class("PelkImageCallback", "_ImageCallback", on_image)
Events = callback_class("PelkEventCallback", "EventCallback", counting)
Lines = callback_class("PelkTraceCallback", "LogCallback", counting)

def flowing(cam_name, rate):
    '''A streaming camera with an image, an event and a log callback that
    are called; returns (camera, trace, callbacks).'''
    Acq.configure("Mono8", 16, 8, camera=cam_name)
    cam = new("Cam")
    pk.Cam_Connect(cam, cam_name)
    pk.Cam_StartStreaming(cam)
    trace = new("PelkTrace")
    callbacks = Images(), Events(), Lines()
    pk.Cam_EnableImageCallback(cam, callbacks[0])
    pk.Cam_EnableEvent(cam, "FrameStart", 0)
    pk.Cam_EnableEventCallback(cam, callbacks[1], "FrameStart")
    pk.PelkTrace_EnableLogCallback(trace, callbacks[2])
    Acq.set_rate(rate, camera=cam_name)
    pk.PelkTrace_Warning(trace, "line")
    assert wait_until(lambda: all(c.calls >= 3 for c in callbacks[:2]) and callbacks[2].calls >= 1, 30), \\
        [c.calls for c in callbacks]
    return cam, trace, callbacks

KINDS = ("Cam", "PelkTrace", "PelkImageCallback", "PelkEventCallback", "PelkTraceCallback", "Image")

def counts():
    return {k: sim.alive(k) for k in KINDS}

def fork_while_inside(child):
    '''Forks while an image callback is inside Python on a library thread;
    the child runs child() and ends with os._exit(0) unless it ends by
    itself. Returns the child's exit status.'''
    inside, go_on = threading.Event(), threading.Event()
    gate[0] = (inside, go_on)
    assert inside.wait(30), "no image callback"
    gate[0] = None
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        go_on.set()
        try:
            child()
        except SystemExit:
            raise
        except BaseException:
            traceback.print_exc()
            sys.stderr.flush()
            os._exit(1)
        os._exit(0)
    go_on.set()
    return os.waitpid(pid, 0)[1]

def own_camera_works():
    '''In the child: a camera of its own on the camera the parent streams
    from, with its callbacks, receives its calls and is destroyed; the
    parent's callbacks, which the camera and the trace named, are not
    called.'''
    before = counts()
    # The callbacks inherited (while the child keeps them) are not called.
    parents = inherited[2] if inherited else ()
    parents_calls = [c.calls for c in parents]
    cam, trace, callbacks = flowing(CAM, 500)
    for c in callbacks:
        getattr(pk, "delete_" + type(c).__mro__[1].__name__)(c)
    pk.delete_Cam(cam)
    pk.delete_PelkTrace(trace)
    del callbacks
    gc.collect()
    assert counts() == before, (counts(), before)
    assert [c.calls for c in parents] == parents_calls, "an inherited callback was called"
"""

# What the child does, in a function child() of its own. The children whose
# camera streams start threads in them.
STARTS_THREADS = ("makes a camera of its own", "makes a camera of its own, then drops what it inherited")
CHILDREN = {
    "exits": """
        sys.exit(0)
    """,
    "runs its exit functions, then destroys what it makes": """
        atexit._run_exitfuncs()
        image = new("Image")
        before = sim.alive("Image")
        pk.delete_Image(image)
        assert sim.alive("Image") == before - 1
    """,
    "deletes what it inherited": """
        before = counts()
        for c in inherited[2]:
            getattr(pk, "delete_" + type(c).__mro__[1].__name__)(c)
        pk.delete_Cam(inherited[0])
        pk.delete_PelkTrace(inherited[1])
        assert counts() == before, (counts(), before)
        sys.exit(0)
    """,
    "drops what it inherited": """
        before = counts()
        del inherited[:]
        gc.collect()
        assert counts() == before, (counts(), before)
        sys.exit(0)
    """,
    "makes a camera of its own": """
        own_camera_works()
        sys.exit(0)
    """,
    "makes a camera of its own, then drops what it inherited": """
        own_camera_works()
        del inherited[:]
        gc.collect()
        own_camera_works()
    """,
}


def script(body):
    return COMMON + textwrap.dedent(body)


class ForkTest(LifetimeCase):
    def test_child_of_a_process_with_callbacks_flowing(self):
        for name, child in sorted(CHILDREN.items()):
            with self.subTest(child=name):
                if name in STARTS_THREADS and not THREADS_IN_CHILD:
                    self.skipTest(NO_THREADS_REASON)
                self.run_scenario(script('''
                    inherited = list(flowing(CAM, 2000))
                    def child():
                        %s
                    for i in range(4):
                        status = fork_while_inside(child)
                        assert status == 0, "child %%d: status %%#x" %% (i, status)
                    calls = inherited[2][0].calls
                    assert wait_until(lambda: inherited[2][0].calls > calls + 3), "the parent's callbacks stopped"
                    print("done")
                ''' % textwrap.indent(textwrap.dedent(child), " " * 24).strip()),
                    expect_stdout="done", timeout=120)

    @unittest.skipUnless(THREADS_IN_CHILD, NO_THREADS_REASON)
    def test_forking_pool_whose_workers_make_library_objects(self):
        self.run_scenario(script('''
            import multiprocessing
            inherited = flowing(CAM, 2000)
            writing = True
            def write():
                while writing:
                    pk.PelkTrace_Warning(inherited[1], "parent")
                    time.sleep(0.001)
            writer = threading.Thread(target=write)
            writer.start()

            def work(i):
                before = counts()
                cam = new("Cam")
                pk.Cam_Connect(cam, sim.U3V_ID)
                connected = pk.CamBase_IsConnected(cam)
                pk.IntegerFeature_Set(pk.FeatureAccess_Width_get(pk.Cam__f(cam)), 64 + i)
                width = pk.IntegerFeature_Get(pk.FeatureAccess_Width_get(pk.Cam__f(cam)))
                trace = new("PelkTrace")
                pk.PelkTrace_Info(trace, "worker %d" % i)
                image = new("Image")
                callback = Images()
                pk.delete_PelkImageCallback(callback)
                del image, trace
                pk.delete_Cam(cam)
                gc.collect()
                return counts() == before and connected and width == 64 + i

            pool = multiprocessing.get_context("fork").Pool(3)
            try:
                results = [pool.apply_async(work, (i,)) for i in range(30)]
                outcome = [r.get(60) for r in results]
            finally:
                pool.terminate()
                pool.join()
            writing = False
            writer.join()
            assert outcome == [True] * 30, outcome
            calls = inherited[2][0].calls
            assert wait_until(lambda: inherited[2][0].calls > calls + 3), "the parent's callbacks stopped"
            print("done")
        '''), expect_stdout="done", repeat=2, timeout=180)


if __name__ == "__main__":
    unittest.main()
