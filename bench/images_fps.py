#!/usr/bin/env python3
"""Frames per second through _pelkar against the same loops in C++.

For a few Mono8 image sizes it measures, on one simulated camera streaming as
fast as it can: CamBase_GetImage + Image_GetImageData (reading one byte) from
Python, the image callback from Python, and the same two loops written in C++
on the camera library (bench_images_native, a separate process). The goal: at
large images the Python path reaches at least 90% of the native rate, because
no pixel is copied on the way; at small images (64x48), where the cost per
frame dominates, it shows what the way into Python costs per frame. It also
shows that Image_GetImageData costs the same for any image size.

The sides are interleaved: each round measures, for one size, the Python
GetImage loop, the Python callback, then the native process (both loops), so
a busy phase of the machine hits both sides alike; the Python camera is
stopped while the native process runs. Printed per size and loop: the time
per frame in microseconds, median and minimum over the rounds, and the
Python rate as a share of the native rate (ratio of the medians).

usage: python3 bench/images_fps.py [--build DIR] [--seconds S] [--rounds N] [--sizes WxH,...]
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = [(64, 48), (640, 480), (1920, 1080), (4096, 3000)]
CAM = b"GEV:02:00:00:21:00:01"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seconds", type=float, default=0.5, help="length of one measurement")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--sizes", default=",".join("%dx%d" % s for s in SIZES),
                    help="image sizes to measure, e.g. 64x48,640x480")
    args = ap.parse_args()
    sizes = [tuple(int(v) for v in s.split("x")) for s in args.sizes.split(",")]
    version = "%d.%d" % sys.version_info[:2]
    sys.path.insert(0, os.path.join(args.build, "python", version))
    import _pelkar as pk

    lib = ctypes.CDLL(os.path.join(args.build, "platform", "pelkarcore", "libpelkarcore.so"))
    lib.pelkarsim_images_configure.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64]
    lib.pelkarsim_images_set_rate.argtypes = [ctypes.c_char_p, ctypes.c_double]
    native = os.path.join(args.build, "bench", "bench_images_native")

    class Counter(object):
        def __init__(self):
            self.this = pk.new_PelkImageCallback(self)
            self.frames = 0

        def _ImageCallback(self, image):
            pk.Image_GetImageData(image)[0]
            self.frames += 1

    def python_round(width, height):
        lib.pelkarsim_reset()
        lib.pelkarsim_images_configure(CAM, b"Mono8", width, height)
        lib.pelkarsim_images_set_rate(CAM, 1e9)
        cam = pk.new_Cam()
        pk.CamBase_Connect(cam, CAM.decode())
        pk.CamBase_SetImageBufferCount(cam, 10)
        pk.CamBase_StartStreaming(cam)

        frames, start = 0, time.perf_counter()
        end = start + args.seconds
        while time.perf_counter() < end:
            image = pk.CamBase_GetImage(cam, 1000)
            data = pk.Image_GetImageData(image)
            if data is None:
                continue
            data[0]
            frames += 1
            del data, image
        get = frames / (time.perf_counter() - start)

        counter = Counter()
        pk.CamBase_EnableImageCallback(cam, counter)
        time.sleep(0.05)
        first, t0 = counter.frames, time.perf_counter()
        time.sleep(args.seconds)
        callback = (counter.frames - first) / (time.perf_counter() - t0)
        pk.CamBase_DisableImageCallback(cam)
        pk.CamBase_StopStreaming(cam)
        pk.delete_Cam(cam)
        return get, callback

    def native_round(width, height):
        out = subprocess.run([native, str(width), str(height), str(args.seconds)], check=True,
                             stdout=subprocess.PIPE).stdout.decode()
        rates = dict((k, float(v)) for k, v in (line.split() for line in out.splitlines()))
        return rates["getimage"], rates["callback"]

    def us(rates):  # microseconds per frame: median, minimum
        per = [1e6 / r for r in rates if r > 0] or [float("inf")]
        return statistics.median(per), min(per)

    print("Python %s, Mono8, camera free-running; %d interleaved rounds of %.1f s per loop" % (
        version, args.rounds, args.seconds))
    print("time per frame in us, median / minimum; share: Python rate / native rate (medians);")
    print("over: Python time per frame minus native (medians)")
    print("%-11s %-9s %17s %17s %7s %7s" % ("size", "loop", "Python", "C++", "share", "over"))
    for width, height in sizes:
        py = {"GetImage": [], "callback": []}
        cc = {"GetImage": [], "callback": []}
        for _ in range(args.rounds):
            get, callback = python_round(width, height)
            py["GetImage"].append(get)
            py["callback"].append(callback)
            get, callback = native_round(width, height)
            cc["GetImage"].append(get)
            cc["callback"].append(callback)
        for loop in ("GetImage", "callback"):
            pm, pl = us(py[loop])
            cm, cl = us(cc[loop])
            print("%-11s %-9s %8.1f / %6.1f %8.1f / %6.1f %6.0f%% %+7.1f" % (
                "%dx%d" % (width, height), loop, pm, pl, cm, cl, 100.0 * cm / pm, pm - cm))

    # The view costs the same for any image size: no pixel is copied.
    print("\nImage_GetImageData per call (median / minimum of %d rounds):" % args.rounds)
    images = {}
    for width, height in (sizes[0], sizes[-1]):
        lib.pelkarsim_reset()
        lib.pelkarsim_images_configure(CAM, b"Mono8", width, height)
        lib.pelkarsim_images_set_rate(CAM, 1e9)
        cam = pk.new_Cam()
        pk.CamBase_Connect(cam, CAM.decode())
        pk.CamBase_StartStreaming(cam)
        images[(width, height)] = pk.CamBase_GetImage(cam, 5000)
        pk.CamBase_StopStreaming(cam)
        pk.delete_Cam(cam)
    times = dict((size, []) for size in images)
    n = 20000
    for _ in range(args.rounds):
        for size, image in images.items():
            t0 = time.perf_counter()
            for _ in range(n):
                pk.Image_GetImageData(image)
            times[size].append((time.perf_counter() - t0) / n * 1e6)
    for (width, height), t in times.items():
        print("  %dx%d: %.2f / %.2f us" % (width, height, statistics.median(t), min(t)))


if __name__ == "__main__":
    main()
