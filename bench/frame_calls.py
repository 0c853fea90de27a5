"""Time per call of a few _pelkar wrappers against a trivial built-in call
and against the same library operations wrapped by stock SWIG 4.1.

usage: <python X.Y> bench/frame_calls.py [build dir]
"""
import ctypes
import os
import sys
import timeit

build = sys.argv[1] if len(sys.argv) > 1 else "build"
tag = "%d.%d" % sys.version_info[:2]
sys.path[:0] = [os.path.join(build, "python", tag), os.path.join(build, "bench", "python", tag)]
import _pelkar as pk  # noqa: E402
import _pelkar_stock as stock  # noqa: E402
import _pelkar_stock_threads as stock_threads  # noqa: E402

core = ctypes.CDLL(os.path.join(build, "platform", "pelkarcore", "libpelkarcore.so"))
clear = core.pelkarsim_journal_clear

cam = pk.new_CamBase()
scam = stock.new_CamBase()
tcam = stock_threads.new_CamBase()
for c in (cam, scam, tcam):
    pk.CamBase_Connect(c)
NUMBER = 200000


def per_call(stmt, env):
    best = None
    for _ in range(5):
        t = timeit.timeit(stmt, globals=env, number=NUMBER) / NUMBER
        clear()  # the library's call journal grows with every call
        best = t if best is None else min(best, t)
    return best * 1e9


env = {"pk": pk, "stock": stock, "stock_threads": stock_threads, "cam": cam, "scam": scam, "tcam": tcam}
baseline = per_call("len(())", env)
rows = [
    ("no-argument getter", "pk.CamBase_IsConnected(cam)", "stock.CamBase_IsConnected(scam)"),
    ("string argument", "pk.CamBase_HasFeature(cam, 'Gain')", "stock.CamBase_HasFeature(scam, 'Gain')"),
    ("overloaded dispatcher", "pk.CamBase_SetSynchronFeatureMode(cam, True)",
     "stock.CamBase_SetSynchronFeatureMode(scam, True)"),
]
print("Python %s, %d calls per run, best of 5" % (tag, NUMBER))
print("%-22s %10s %9s %6s %15s %6s" % ("wrapper", "_pelkar ns", "stock ns", "ratio", "stock+threads", "ratio"))
for name, ours, theirs in rows:
    a, b = per_call(ours, env), per_call(theirs, env)
    c = per_call(theirs.replace("stock.", "stock_threads.").replace("scam", "tcam"), env)
    print("%-22s %10.0f %9.0f %6.2f %15.0f %6.2f" % (name, a, b, a / b, c, a / c))
print("%-24s %10.0f" % ("built-in len(())", baseline))
