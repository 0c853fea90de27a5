#!/usr/bin/env python3
"""Cost of the named feature set's member getters.

A getter only forms the member's address and wraps it: no library call, no
lookup by name. This measures all 616 getters of one camera's feature set
against the cheapest flat function of the module (is_python_builtin); the
goal is that a getter costs about as much as making one proxy, and that the
getter of the last member costs the same as that of the first.

usage: python3 bench/featureaccess_getters.py [--build DIR] [--rounds N]
"""
import argparse
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def per_call(fn, args, rounds):
    start = time.perf_counter()
    for _ in range(rounds):
        fn(*args)
    return (time.perf_counter() - start) / rounds * 1e9


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=20000)
    opts = ap.parse_args()
    version = "%d.%d" % sys.version_info[:2]
    os.environ["PELKAR_MODULE_DIR"] = os.path.join(opts.build, "python", version)
    os.environ["PELKARCORE_LIBRARY"] = os.path.join(opts.build, "platform", "pelkarcore", "libpelkarcore.so")
    sys.path.insert(0, os.path.join(ROOT, "tests", "module"))
    import support
    pk = support.pk

    support.sim.reset()
    cam = support.new("Cam")
    pk.Cam_Connect(cam, "")
    fa = pk.Cam__f(cam)
    getters = sorted(n for n in vars(pk) if n.startswith("FeatureAccess_") and n.endswith("_get"))

    base = per_call(pk.is_python_builtin, (), opts.rounds)
    first = per_call(getattr(pk, getters[0]), (fa,), opts.rounds)
    last = per_call(getattr(pk, getters[-1]), (fa,), opts.rounds)
    start = time.perf_counter()
    rounds = max(1, opts.rounds // 100)
    for _ in range(rounds):
        for name in getters:
            getattr(pk, name)(fa)
    every = (time.perf_counter() - start) / rounds / len(getters) * 1e9

    print("%-40s %8.0f ns" % ("is_python_builtin", base))
    print("%-40s %8.0f ns" % (getters[0], first))
    print("%-40s %8.0f ns" % (getters[-1], last))
    print("%-40s %8.0f ns" % ("all %d getters (with name lookup)" % len(getters), every))


if __name__ == "__main__":
    main()
