#!/usr/bin/env python3
"""A callback that replaces itself on every frame, against one that stays.

The replacing side runs a one-shot image callback: on each frame it makes a
fresh callback object, enables it on the camera for the next frame and drops
itself, never disabling in between, for `--frames` frames (200,000) of a
free-running 64x48 Mono8 camera. The steady side runs one callback object
for as many frames. Each side runs in a process of its own, the sides
interleaved, for `--rounds` rounds; `--other B` adds the replacing side of
another build (an older commit, say) to each round.

Printed per side, median and minimum over the rounds:
- frames/s over the first and the last tenth of the frames, and their ratio
  (goal for the replacing side: last / first at least 0.9);
- the growth of the C heap in use per replacement, between the end of the
  first tenth and the last frame (glibc's mallinfo2, after a collection);
- the time of the final CamBase_DisableImageCallback (goal: at most 0.5 s),
  and the time after it until the stand-in counts no more than one live
  callback object (the replaced ones freed).
The stand-in's journal of library calls is cleared every 256 frames, on both
sides: its entries are no part of what is measured.

usage: python3.12 bench/callback_replace.py [--build DIR] [--other DIR] [--frames N] [--rounds N]
"""
import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CAM = b"GEV:02:00:00:21:00:01"


class _MallInfo2(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_in_use():
    import gc
    gc.collect()
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = _MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def worker(build, side, frames):
    version = "%d.%d" % sys.version_info[:2]
    sys.path.insert(0, os.path.join(build, "python", version))
    import _pelkar as pk

    lib = ctypes.CDLL(os.path.join(build, "platform", "pelkarcore", "libpelkarcore.so"))
    lib.pelkarsim_images_configure.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64]
    lib.pelkarsim_images_set_rate.argtypes = [ctypes.c_char_p, ctypes.c_double]
    lib.pelkarsim_live_created.argtypes = lib.pelkarsim_live_destroyed.argtypes = [ctypes.c_char_p]
    lib.pelkarsim_live_created.restype = lib.pelkarsim_live_destroyed.restype = ctypes.c_uint64

    def alive():
        return lib.pelkarsim_live_created(b"PelkImageCallback") - lib.pelkarsim_live_destroyed(b"PelkImageCallback")

    lib.pelkarsim_reset()
    lib.pelkarsim_images_configure(CAM, b"Mono8", 64, 48)
    lib.pelkarsim_images_set_rate(CAM, 1e9)
    cam = pk.new_Cam()
    pk.CamBase_Connect(cam, CAM.decode())
    pk.CamBase_SetImageBufferCount(cam, 10)

    tenth = frames // 10
    marks = [0.0] * 11  # time of frame 1 and of the end of each tenth
    heap = {}
    count = [0]
    done = threading.Event()
    replacing = side == "replacing"
    current = [None]

    def frame():
        n = count[0] = count[0] + 1
        if n % 256 == 0:
            lib.pelkarsim_journal_clear()  # the stand-in's journal of library calls is no part of the figures
        if n == 1:
            marks[0] = time.perf_counter()
        elif n % tenth == 0 and n <= frames:
            marks[n // tenth] = time.perf_counter()
            if n == tenth:
                heap["start"] = heap_in_use()
            elif n == frames:
                heap["end"] = heap_in_use()
                done.set()
        return n

    class OneShot(object):
        def __init__(self):
            self.this = pk.new_PelkImageCallback(self)

        def _ImageCallback(self, image):
            if frame() < frames and current[0] is self:
                current[0] = OneShot()
                pk.CamBase_EnableImageCallback(cam, current[0])

    class Steady(object):
        def __init__(self):
            self.this = pk.new_PelkImageCallback(self)

        def _ImageCallback(self, image):
            frame()

    current[0] = OneShot() if replacing else Steady()
    pk.CamBase_EnableImageCallback(cam, current[0])
    pk.CamBase_StartStreaming(cam)
    if not done.wait(1800):
        raise SystemExit("the camera delivered %d of %d frames" % (count[0], frames))
    t0 = time.perf_counter()
    pk.CamBase_DisableImageCallback(cam)
    disable = time.perf_counter() - t0
    while alive() > 1 and time.perf_counter() - t0 < 600:
        time.sleep(0.001)
    freed = time.perf_counter() - t0 - disable
    pk.CamBase_StopStreaming(cam)
    first = tenth / (marks[1] - marks[0])
    last = tenth / (marks[10] - marks[9])
    print(json.dumps(dict(marks=marks, tenths=[tenth / (marks[i + 1] - marks[i]) for i in range(10)], first=first, last=last, ratio=last / first, disable=disable, freed=freed,
                          per_replacement=(heap["end"] - heap["start"]) / (frames - tenth),
                          left=heap_in_use() - heap["start"])))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--other", help="another build whose replacing side runs in the same rounds")
    ap.add_argument("--frames", type=int, default=200000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--worker", nargs=2, metavar=("BUILD", "SIDE"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        worker(args.worker[0], args.worker[1], args.frames)
        return

    sides = [("replacing", args.build, "replacing"), ("steady", args.build, "steady")]
    if args.other:
        sides.append(("replacing, other build", args.other, "replacing"))
    results = dict((name, []) for name, _, _ in sides)
    for r in range(args.rounds):
        for i in range(len(sides)):
            name, build, side = sides[(i + r) % len(sides)]
            out = subprocess.run([sys.executable, os.path.abspath(__file__), "--frames", str(args.frames),
                                  "--worker", os.path.abspath(build), side],
                                 check=True, stdout=subprocess.PIPE).stdout.decode()
            results[name].append(json.loads(out.strip().splitlines()[-1]))

    def cell(values, fmt):
        return (fmt + " / " + fmt) % (statistics.median(values), min(values))

    print("Python %d.%d, 64x48 Mono8, %d frames per run, %d interleaved rounds; median / minimum" % (
        sys.version_info[0], sys.version_info[1], args.frames, args.rounds))
    print("%-24s %19s %19s %15s %19s %17s %17s %15s" % (
        "side", "first tenth fps", "last tenth fps", "last / first", "heap B/replacement", "final disable s",
        "freed after s", "heap left B"))
    for name, _, _ in sides:
        rs = results[name]
        print("%-24s %19s %19s %15s %19s %17s %17s %15s" % (
            name, cell([x["first"] for x in rs], "%.0f"), cell([x["last"] for x in rs], "%.0f"),
            "%.2f" % statistics.median([x["ratio"] for x in rs]),
            cell([x["per_replacement"] for x in rs], "%.0f"), cell([x["disable"] for x in rs], "%.3f"),
            cell([x["freed"] for x in rs], "%.3f"), "%.0f" % statistics.median([x["left"] for x in rs])))


if __name__ == "__main__":
    main()
