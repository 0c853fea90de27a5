#!/usr/bin/env python3
"""Time of a kilnset report against many simulated cameras.

For each camera count a throw-away world is built (tests/tool/kilnset_e2e.py):
a host namespace whose adapter eth0 (10.20.0.1/16) is plugged into a switch
namespace, and one process that serves all the cameras from a namespace of
its own (tests/tool/sim/camera_crowd.py), each camera at an address of its
own in the host's network. kilnset lists them (`kilnset -t T`, the report)
in the host namespace; nothing is sent on the machine's own interfaces.

Every round runs each program once against each world, and once against a
world without cameras (the fixed cost: start, the discovery's wait, stop),
in rotating order. The table gives the median and the minimum over the
rounds of the whole run's wall time; the time per camera, which is the
median less that of the run without cameras, divided by the count; and its
ratio to the time per camera of the smallest count (flat: about 1). With
more than one program, the last column compares each run's median with the
first program's. The CPU column is kilnset's own processor time (user and
system, median); the rest of a run is mostly waiting for the simulator,
which answers every camera's register reads from Python.

    sudo python3 bench/kilnset_report.py --build build [--kilnset OTHER/bin/kilnset ...]
        [--cameras 100,1000,2000] [--rounds 5] [--timeout 200]

Needs root (network namespaces). Not run by ctest or CI.
"""

import argparse
import os
import resource
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tool"))

import kilnset_e2e as e2e  # noqa: E402
import netns  # noqa: E402

FIRST_IP = "10.20.1.1"  # cameras from here on, in 10.20.0.0/16


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    p.add_argument("--kilnset", action="append", default=[],
                   help="a further kilnset program to compare with the build's (repeatable)")
    p.add_argument("--cameras", default="100,1000,2000")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--timeout", default="200", help="discovery time-out given to kilnset (ms)")
    args = p.parse_args()

    if os.geteuid() != 0 or not netns.available():
        sys.exit("needs root and network namespaces")
    programs = [os.path.abspath(os.path.join(args.build, "bin", "kilnset"))] + \
        [os.path.abspath(k) for k in args.kilnset]
    for program in programs:
        if not os.path.exists(program):
            sys.exit("no program at %s" % program)
    counts = [int(c) for c in args.cameras.split(",")]
    labels = {program: os.path.relpath(program) for program in programs}

    worlds = {}
    try:
        for count in [0] + counts:
            world = e2e.World(host_cidrs=("10.20.0.1/16",))
            worlds[count] = world
            if count:
                world.crowd(count, FIRST_IP, "255.255.0.0")

        sides = [(count, program) for count in [0] + counts for program in programs]
        times = {side: [] for side in sides}
        cpu = {side: [] for side in sides}
        for r in range(args.rounds):
            shift = r % len(sides)
            for count, program in sides[shift:] + sides[:shift]:
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.perf_counter()
                result = worlds[count].run(["-t", args.timeout], program=program, timeout=3600)
                elapsed = time.perf_counter() - start
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu[(count, program)].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
                listed = sum(1 for line in result.lines if line.startswith("  GEV Camera:"))
                if result.code != (0 if count else 3) or listed != count:
                    sys.exit("%s with %d cameras: exit %d, %d listed" % (program, count, result.code, listed))
                times[(count, program)].append(elapsed)
            sys.stderr.write("round %d of %d done\n" % (r + 1, args.rounds))
    finally:
        for world in worlds.values():
            world.close()

    def median(count, program):
        return statistics.median(times[(count, program)])

    def per_camera(count, program):
        return (median(count, program) - median(0, program)) / count

    print("kilnset -t %s, %d rounds; run: seconds (median / minimum); per camera: ms, "
          "(median less the median without cameras) / cameras" % (args.timeout, args.rounds))
    header = "| cameras | program | run s | CPU s | per camera ms | per camera vs %d |" % counts[0]
    rule = "|---|---|---|---|---|---|"
    if len(programs) > 1:
        header += " run vs %s |" % labels[programs[0]]
        rule += "---|"
    print(header)
    print(rule)
    for count in [0] + counts:
        for program in programs:
            values = times[(count, program)]
            row = "| %d | %s | %.2f / %.2f | %.2f |" % (count, labels[program], median(count, program), min(values),
                                                     statistics.median(cpu[(count, program)]))
            if count:
                row += " %.3f | %.2f× |" % (per_camera(count, program) * 1000,
                                           per_camera(count, program) / per_camera(counts[0], program))
            else:
                row += " | |"
            if len(programs) > 1:
                row += " %.2f× |" % (median(count, program) / median(count, programs[0]))
            print(row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
