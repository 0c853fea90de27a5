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
in rotating order. The largest world is also run with the soft limit of
open descriptors at the common default of 1,024 (the hard limit as it is),
which the program raises to the hard limit at its start: that row must list
every camera as well (only the build's program runs it). The table gives the median and the minimum over the
rounds of the whole run's wall time; the time per camera, which is the
median less that of the run without cameras, divided by the count; and its
ratio to the time per camera of the smallest count (flat: about 1). With
more than one program, the last column compares each run's median with the
first program's. The CPU column is kilnset's own processor time (user and
system, median); the rest of a run is mostly waiting for the simulator,
which answers every camera's register reads from Python.

    sudo python3 bench/kilnset_report.py --build build [--kilnset OTHER/bin/kilnset ...]
        [--cameras 100,1000,2000] [--rounds 5] [--timeout 200] [--soft-limit 1024]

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
EXEC_WITH = [sys.executable, os.path.join(HERE, "..", "tests", "tool", "sim", "exec_with.py")]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    p.add_argument("--kilnset", action="append", default=[],
                   help="a further kilnset program to compare with the build's (repeatable)")
    p.add_argument("--cameras", default="100,1000,2000")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--timeout", default="200", help="discovery time-out given to kilnset (ms)")
    p.add_argument("--soft-limit", type=int, default=1024,
                   help="soft limit of open descriptors of the extra row of the largest count")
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

        # A run: (cameras, soft descriptor limit or None for the limit as it is).
        runs = [(count, None) for count in [0] + counts] + [(counts[-1], args.soft_limit)]
        # Only the build's program is run with the lowered soft limit: a
        # program to compare with may not raise it.
        sides = [(run, program) for run in runs for program in programs if run[1] is None or program == programs[0]]
        times = {side: [] for side in sides}
        cpu = {side: [] for side in sides}
        for r in range(args.rounds):
            shift = r % len(sides)
            for (count, soft), program in sides[shift:] + sides[:shift]:
                wrapper = EXEC_WITH + ["--nofile", str(soft), "--"] if soft else []
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.perf_counter()
                result = worlds[count].run(["-t", args.timeout], program=program, timeout=3600, wrapper=wrapper)
                elapsed = time.perf_counter() - start
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu[((count, soft), program)].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
                listed = sum(1 for line in result.lines if line.startswith("  GEV Camera:"))
                if result.code != (0 if count else 3) or listed != count:
                    sys.exit("%s with %d cameras (soft limit %s): exit %d, %d listed"
                             % (program, count, soft or "as it is", result.code, listed))
                times[((count, soft), program)].append(elapsed)
            sys.stderr.write("round %d of %d done\n" % (r + 1, args.rounds))
    finally:
        for world in worlds.values():
            world.close()

    def median(run, program):
        return statistics.median(times[(run, program)])

    def per_camera(run, program):
        return (median(run, program) - median((0, None), program)) / run[0]

    print("kilnset -t %s, %d rounds; run: seconds (median / minimum); per camera: ms, "
          "(median less the median without cameras) / cameras" % (args.timeout, args.rounds))
    header = "| cameras | program | run s | CPU s | per camera ms | per camera vs %d |" % counts[0]
    rule = "|---|---|---|---|---|---|"
    if len(programs) > 1:
        header += " run vs %s |" % labels[programs[0]]
        rule += "---|"
    print(header)
    print(rule)
    first = (counts[0], None)
    for run in runs:
        count, soft = run
        for program in programs:
            if (run, program) not in times:
                continue
            values = times[(run, program)]
            name = "%d" % count if soft is None else "%d, soft limit %d" % (count, soft)
            row = "| %s | %s | %.2f / %.2f | %.2f |" % (name, labels[program], median(run, program), min(values),
                                                     statistics.median(cpu[(run, program)]))
            if count:
                row += " %.3f | %.2f× |" % (per_camera(run, program) * 1000,
                                           per_camera(run, program) / per_camera(first, program))
            else:
                row += " | |"
            if len(programs) > 1:
                row += " %.2f× |" % (median(run, program) / median(run, programs[0]))
            print(row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
