#!/usr/bin/env python3
"""Frames per second through _pelkar against the same loop in C++.

For a few Mono8 image sizes it measures, on one simulated camera streaming as
fast as it can: CamBase_GetImage + Image_GetImageData (reading one byte) from
Python, the image callback from Python, and the same two loops written in C++
on the camera library (bench_images_native). The goal: at large images the
Python path reaches at least 90% of the native rate, because no pixel is
copied on the way. It also shows that Image_GetImageData costs the same for
any image size.

usage: python3 bench/images_fps.py [--build DIR] [--seconds S]
"""
import argparse
import ctypes
import os
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = [(640, 480), (1920, 1080), (4096, 3000)]
CAM = b"GEV:02:00:00:21:00:01"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seconds", type=float, default=2.0)
    args = ap.parse_args()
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

    print("Python %s, %.1f s per measurement, Mono8, camera free-running" % (version, args.seconds))
    print("%-11s %12s %12s %7s %12s %12s %7s" % ("size", "py GetImage", "C++", "ratio", "py callback", "C++", "ratio"))
    for width, height in SIZES:
        lib.pelkarsim_reset()
        lib.pelkarsim_images_configure(CAM, b"Mono8", width, height)
        lib.pelkarsim_images_set_rate(CAM, 1e9)
        cam = pk.new_Cam()
        pk.CamBase_Connect(cam, CAM.decode())
        pk.CamBase_SetImageBufferCount(cam, 10)
        pk.CamBase_StartStreaming(cam)

        frames, end = 0, time.time() + args.seconds
        start = time.time()
        while time.time() < end:
            image = pk.CamBase_GetImage(cam, 1000)
            data = pk.Image_GetImageData(image)
            if data is None:
                continue
            data[0]
            frames += 1
            del data, image
        py_get = frames / (time.time() - start)

        counter = Counter()
        pk.CamBase_EnableImageCallback(cam, counter)
        time.sleep(0.1)
        first, t0 = counter.frames, time.time()
        time.sleep(args.seconds)
        py_cb = (counter.frames - first) / (time.time() - t0)
        pk.CamBase_DisableImageCallback(cam)
        pk.CamBase_StopStreaming(cam)
        pk.delete_Cam(cam)

        out = subprocess.run([native, str(width), str(height), str(args.seconds)], check=True,
                             stdout=subprocess.PIPE).stdout.decode()
        rates = dict((k, float(v)) for k, v in (line.split() for line in out.splitlines()))
        print("%-11s %12.1f %12.1f %6.0f%% %12.1f %12.1f %6.0f%%" % (
            "%dx%d" % (width, height), py_get, rates["getimage"], 100.0 * py_get / rates["getimage"],
            py_cb, rates["callback"], 100.0 * py_cb / rates["callback"]))

    # The view costs the same for any image size: no pixel is copied.
    print("\nImage_GetImageData per call:")
    for width, height in (SIZES[0], SIZES[-1]):
        lib.pelkarsim_reset()
        lib.pelkarsim_images_configure(CAM, b"Mono8", width, height)
        lib.pelkarsim_images_set_rate(CAM, 1e9)
        cam = pk.new_Cam()
        pk.CamBase_Connect(cam, CAM.decode())
        pk.CamBase_StartStreaming(cam)
        image = pk.CamBase_GetImage(cam, 5000)
        pk.CamBase_StopStreaming(cam)
        n = 20000
        t0 = time.perf_counter()
        for _ in range(n):
            pk.Image_GetImageData(image)
        per = (time.perf_counter() - t0) / n
        print("  %dx%d: %.2f us" % (width, height, per * 1e6))
        del image
        pk.delete_Cam(cam)


if __name__ == "__main__":
    main()
