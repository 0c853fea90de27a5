"""Time per call of a few _pelkar wrappers against the same library
operations wrapped by stock SWIG 4.1, and against a trivial built-in call;
and of two _pelkar wrappers with many live feature sets against none.

Both stock modules are built with -threads (the interpreter lock released
around each call, as _pelkar must): "fast" with SWIG's default fast argument
unpacking, "tuple" with -nofastunpack, which takes the arguments as a tuple
(METH_VARARGS) and unpacks them with PyArg_UnpackTuple, as _pelkar does.
The comparison with "tuple" shows the cost of the wrappers themselves; the
one with "fast" adds the cost of the argument tuple that METH_VARARGS needs.
The stock modules wrap the same classes (bench/stock.i): where _pelkar
returns a borrowed proxy recorded with its owner (a setter that returns its
object, the matrix of a ConverterSettings), stock SWIG returns a plain
non-owning proxy.

Live feature sets: the records of borrowed proxies find the feature set an
address lies in. Two worker processes, one with no feature set but the one
measured and one with SETS more sets (made with new_FeatureAccess), time the
same calls; the ratio shows what the live sets cost per call.

The measurements are interleaved: every round times each wrapper of each
row once (NUMBER calls), in an order that rotates from round to round, so a
busy phase of the machine hits all sides alike. Printed: median and minimum
over the rounds in ns per call, and the ratio of _pelkar's median to each
stock median (of the median with the live sets to the one without).

usage: <python X.Y> bench/frame_calls.py [build dir] [rounds] [sets]
(sets: 3000 by default; each costs about 35 KB and 2 ms to make)
"""
import ctypes
import os
import statistics
import subprocess
import sys
import timeit

build = sys.argv[1] if len(sys.argv) > 1 else "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
SETS = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
WORKER = len(sys.argv) > 4 and sys.argv[4] == "--worker"
NUMBER = 100000
tag = "%d.%d" % sys.version_info[:2]
sys.path[:0] = [os.path.join(build, "python", tag), os.path.join(build, "bench", "python", tag)]
import _pelkar as pk  # noqa: E402

core = ctypes.CDLL(os.path.join(build, "platform", "pelkarcore", "libpelkarcore.so"))
clear = core.pelkarsim_journal_clear
env = {"pk": pk}


def per_call(stmt):
    t = timeit.timeit(stmt, globals=env, number=NUMBER) / NUMBER
    clear()  # the library's call journal grows with every call
    return t * 1e9


# Rows measured in the workers, with and without the live feature sets.
SET_ROWS = [
    ("FeatureAccess_Width_get", "pk.FeatureAccess_Width_get(fa)"),
    ("setter returning object", "pk.ConverterSettings_SetSharpeningFactor(settings, 5)"),
]


def worker(sets):
    """Makes `sets` feature sets besides the measured one, then times the row
    whose index it reads from standard input, one per line."""
    cam = pk.new_CamBase()
    env.update(fa=pk.new_FeatureAccess(cam), settings=pk.new_ConverterSettings())
    env["live"] = [pk.new_FeatureAccess(cam) for _ in range(sets)]
    print("ready", flush=True)
    for line in sys.stdin:
        print("%.3f" % per_call(SET_ROWS[int(line)][1]), flush=True)
    os._exit(0)  # destroying the sets would take longer than the measurement


if WORKER:
    worker(SETS)
    sys.exit(0)

import _pelkar_stock_fast as fast  # noqa: E402
import _pelkar_stock_tuple as tuple_  # noqa: E402

cams = {"pk": pk.new_CamBase(), "fast": fast.new_CamBase(), "tuple": tuple_.new_CamBase()}
for c in cams.values():
    pk.CamBase_Connect(c)
settings = {"pk": pk.new_ConverterSettings(), "fast": fast.new_ConverterSettings(),
            "tuple": tuple_.new_ConverterSettings()}
matrices = {"pk": pk.ConverterSettings_GetColorTransformationMatrix(settings["pk"]),
            "fast": fast.ConverterSettings_GetColorTransformationMatrix(settings["fast"]),
            "tuple": tuple_.ConverterSettings_GetColorTransformationMatrix(settings["tuple"])}
env.update(fast=fast, tuple_=tuple_)
for key in cams:
    env.update({key + "_cam": cams[key], key + "_settings": settings[key], key + "_matrix": matrices[key]})

SIDES = [("_pelkar", "pk", "pk"), ("stock fast", "fast", "fast"), ("stock tuple", "tuple_", "tuple")]
# {m}: the module; {c}, {s}, {x}: its camera, conversion settings, colour matrix.
ROWS = [
    ("no-argument getter", "{m}.CamBase_IsConnected({c})"),
    ("string argument", "{m}.CamBase_HasFeature({c}, 'Gain')"),
    ("integer setter", "{m}.CamBase_SetImageBufferCount({c}, 10)"),
    ("overloaded dispatcher", "{m}.CamBase_SetSynchronFeatureMode({c}, True)"),
    ("settings getter", "{m}.ConverterSettings_GetSharpeningFactor({s})"),
    ("setter returning object", "{m}.ConverterSettings_SetSharpeningFactor({s}, 5)"),
    ("borrowed member", "{m}.ConverterSettings_GetColorTransformationMatrix({s})"),
    ("through a borrowed", "{m}.ColorMatrix_GetValue({x}, 4)"),
]


def statement(template, module, key):
    return template.format(m=module, c=key + "_cam", s=key + "_settings", x=key + "_matrix")


workers = []
for count in (0, SETS):
    w = subprocess.Popen([sys.executable, os.path.abspath(__file__), build, str(ROUNDS), str(count), "--worker"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, universal_newlines=True)
    workers.append(w)
for w in workers:
    if w.stdout.readline().strip() != "ready":
        raise SystemExit("frame_calls: a worker failed to start")


def in_worker(w, row):
    w.stdin.write("%d\n" % row)
    w.stdin.flush()
    return float(w.stdout.readline())


samples = {(row, side): [] for row, _ in ROWS for side, _, _ in SIDES}
set_samples = {(row, count): [] for row, _ in SET_ROWS for count in (0, SETS)}
baseline = []
for r in range(ROUNDS):
    baseline.append(per_call("len(())"))
    for row, template in ROWS:
        order = SIDES[r % len(SIDES):] + SIDES[:r % len(SIDES)]
        for side, module, key in order:
            samples[(row, side)].append(per_call(statement(template, module, key)))
    for i, (row, _) in enumerate(SET_ROWS):
        pairs = list(zip((0, SETS), workers))
        for count, w in (pairs if r % 2 == 0 else pairs[::-1]):
            set_samples[(row, count)].append(in_worker(w, i))
for w in workers:
    w.stdin.close()
    w.wait()

print("Python %s, %d rounds of %d calls, interleaved; ns per call, median / minimum" % (tag, ROUNDS, NUMBER))
print("%-24s %15s %15s %15s %9s %9s" % ("wrapper", "_pelkar", "stock fast", "stock tuple", "vs fast", "vs tuple"))
for row, _ in ROWS:
    med = dict((side, statistics.median(samples[(row, side)])) for side, _, _ in SIDES)
    low = dict((side, min(samples[(row, side)])) for side, _, _ in SIDES)
    print("%-24s %15s %15s %15s %8.2fx %8.2fx" % (
        row, *["%6.0f / %6.0f" % (med[s], low[s]) for s, _, _ in SIDES],
        med["_pelkar"] / med["stock fast"], med["_pelkar"] / med["stock tuple"]))
print("%-24s %15s" % ("built-in len(())", "%6.0f / %6.0f" % (statistics.median(baseline), min(baseline))))
print("\n%-24s %15s %15s %9s" % ("_pelkar", "no other sets", "%d sets" % SETS, "ratio"))
for row, _ in SET_ROWS:
    none, many = set_samples[(row, 0)], set_samples[(row, SETS)]
    print("%-24s %15s %15s %8.2fx" % (
        row, "%6.0f / %6.0f" % (statistics.median(none), min(none)),
        "%6.0f / %6.0f" % (statistics.median(many), min(many)), statistics.median(many) / statistics.median(none)))
for key in matrices:
    del env[key + "_matrix"]
matrices.clear()
pk.delete_ConverterSettings(settings["pk"])
fast.delete_ConverterSettings(settings["fast"])
tuple_.delete_ConverterSettings(settings["tuple"])
pk.delete_CamBase(cams["pk"])
fast.delete_CamBase(cams["fast"])
tuple_.delete_CamBase(cams["tuple"])
