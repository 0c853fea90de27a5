#!/usr/bin/env python3
"""Time to import _pelkar, per interpreter, in fresh processes.

For every interpreter the build made the module for (bench/interpreters.txt
in the build tree), each round starts three fresh processes in a rotating
order:
  - "import _pelkar": the time around `import _pelkar` inside the process
    (loading the module, the camera library stand-in and the C++ runtime,
    and the module's start: 1779 functions, 1583 constants, the type table);
  - "empty extension": the same around importing an extension module with
    nothing in it (bench/empty_module.c), the floor for any extension;
  - "python -c pass": the wall time of a whole interpreter run, for scale.
Printed: median and minimum over the rounds in milliseconds. The goal for
"import _pelkar" is a median of at most 15 ms on every interpreter.

usage: python3 bench/import_time.py [--build DIR] [--rounds N] [--only 3.X]
"""
import argparse
import os
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

TIMED = r"""
import sys, time
sys.path[:0] = [%r, %r]
t0 = time.perf_counter()
import %s
print("%%.4f" %% ((time.perf_counter() - t0) * 1e3))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--only", action="append", help="interpreter version(s) to measure, e.g. 3.12")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    with open(os.path.join(build, "bench", "interpreters.txt")) as f:
        interpreters = [line.split(None, 1) for line in f.read().splitlines() if line.strip()]

    print("%d rounds per interpreter, fresh processes, interleaved; ms, median / minimum" % args.rounds)
    print("%-6s %17s %17s %17s" % ("Python", "import _pelkar", "empty extension", "python -c pass"))
    for tag, exe in interpreters:
        if args.only and tag not in args.only:
            continue
        paths = (os.path.join(build, "python", tag), os.path.join(build, "bench", "python", tag))
        kinds = [
            ("pelkar", [exe, "-c", TIMED % (paths + ("_pelkar",))]),
            ("empty", [exe, "-c", TIMED % (paths + ("_pelkar_empty",))]),
            ("pass", [exe, "-c", "pass"]),
        ]
        samples = dict((name, []) for name, _ in kinds)
        for r in range(args.rounds):
            for name, cmd in kinds[r % 3:] + kinds[:r % 3]:
                t0 = time.perf_counter()
                out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
                wall = (time.perf_counter() - t0) * 1e3
                samples[name].append(wall if name == "pass" else float(out))
        print("%-6s %17s %17s %17s" % (tag, *["%7.2f / %7.2f" % (statistics.median(samples[n]), min(samples[n]))
                                             for n, _ in kinds]))


if __name__ == "__main__":
    main()
