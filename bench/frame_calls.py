"""Time per call of a few _pelkar wrappers against the same library
operations wrapped by stock SWIG 4.1, and against a trivial built-in call.
Two rows have no stock side: a setter whose result is a borrowed proxy that
the module records with its owner (made and dropped on every call), and a
call through such a proxy (which pins its owner for the call).

Both stock modules are built with -threads (the interpreter lock released
around each call, as _pelkar must): "fast" with SWIG's default fast argument
unpacking, "tuple" with -nofastunpack, which takes the arguments as a tuple
(METH_VARARGS) and unpacks them with PyArg_UnpackTuple, as _pelkar does.
The comparison with "tuple" shows the cost of the wrappers themselves; the
one with "fast" adds the cost of the argument tuple that METH_VARARGS needs.

The measurements are interleaved: every round times each wrapper of each
row once (NUMBER calls), in an order that rotates from round to round, so a
busy phase of the machine hits all sides alike. Printed: median and minimum
over the rounds in ns per call, and the ratio of _pelkar's median to each
stock median.

usage: <python X.Y> bench/frame_calls.py [build dir] [rounds]
"""
import ctypes
import os
import statistics
import sys
import timeit

build = sys.argv[1] if len(sys.argv) > 1 else "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
NUMBER = 100000
tag = "%d.%d" % sys.version_info[:2]
sys.path[:0] = [os.path.join(build, "python", tag), os.path.join(build, "bench", "python", tag)]
import _pelkar as pk  # noqa: E402
import _pelkar_stock_fast as fast  # noqa: E402
import _pelkar_stock_tuple as tuple_  # noqa: E402

core = ctypes.CDLL(os.path.join(build, "platform", "pelkarcore", "libpelkarcore.so"))
clear = core.pelkarsim_journal_clear

cams = {"pk": pk.new_CamBase(), "fast": fast.new_CamBase(), "tuple": tuple_.new_CamBase()}
for c in cams.values():
    pk.CamBase_Connect(c)
settings = pk.new_ConverterSettings()
matrix = pk.ConverterSettings_GetColorTransformationMatrix(settings)
env = {"pk": pk, "fast": fast, "tuple_": tuple_, "cam": cams["pk"], "fcam": cams["fast"], "tcam": cams["tuple"],
       "settings": settings, "matrix": matrix}

SIDES = [("_pelkar", "pk", "cam"), ("stock fast", "fast", "fcam"), ("stock tuple", "tuple_", "tcam")]
ROWS = [
    ("no-argument getter", "{m}.CamBase_IsConnected({c})"),
    ("string argument", "{m}.CamBase_HasFeature({c}, 'Gain')"),
    ("integer setter", "{m}.CamBase_SetImageBufferCount({c}, 10)"),
    ("overloaded dispatcher", "{m}.CamBase_SetSynchronFeatureMode({c}, True)"),
]
# _pelkar only.
OWN_ROWS = [
    ("borrowed result", "pk.ConverterSettings_SetSharpeningFactor(settings, 5)"),
    ("through a borrowed", "pk.ColorMatrix_GetValue(matrix, 4)"),
]


def per_call(stmt):
    t = timeit.timeit(stmt, globals=env, number=NUMBER) / NUMBER
    clear()  # the library's call journal grows with every call
    return t * 1e9


samples = {(row, side): [] for row, _ in ROWS for side, _, _ in SIDES}
samples.update({(row, "_pelkar"): [] for row, _ in OWN_ROWS})
baseline = []
for r in range(ROUNDS):
    baseline.append(per_call("len(())"))
    for row, template in ROWS:
        order = SIDES[r % len(SIDES):] + SIDES[:r % len(SIDES)]
        for side, module, cam in order:
            samples[(row, side)].append(per_call(template.format(m=module, c=cam)))
    for row, stmt in OWN_ROWS:
        samples[(row, "_pelkar")].append(per_call(stmt))

print("Python %s, %d rounds of %d calls, interleaved; ns per call, median / minimum" % (tag, ROUNDS, NUMBER))
print("%-22s %15s %15s %15s %9s %9s" % ("wrapper", "_pelkar", "stock fast", "stock tuple", "vs fast", "vs tuple"))
for row, _ in ROWS:
    med = dict((side, statistics.median(samples[(row, side)])) for side, _, _ in SIDES)
    low = dict((side, min(samples[(row, side)])) for side, _, _ in SIDES)
    print("%-22s %15s %15s %15s %8.2fx %8.2fx" % (
        row, *["%6.0f / %6.0f" % (med[s], low[s]) for s, _, _ in SIDES],
        med["_pelkar"] / med["stock fast"], med["_pelkar"] / med["stock tuple"]))
for row, _ in OWN_ROWS:
    s = samples[(row, "_pelkar")]
    print("%-22s %15s" % (row, "%6.0f / %6.0f" % (statistics.median(s), min(s))))
print("%-22s %15s" % ("built-in len(())", "%6.0f / %6.0f" % (statistics.median(baseline), min(baseline))))
del matrix
pk.delete_ConverterSettings(settings)
pk.delete_CamBase(cams["pk"])
fast.delete_CamBase(cams["fast"])
tuple_.delete_CamBase(cams["tuple"])
