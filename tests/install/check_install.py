"""Installs a build tree into a temporary prefix and checks what came out.

The prefix is moved to another place after installing, so that only paths
relative to the installed files themselves ($ORIGIN) can make them work.
Then the installed kilnset answers --version and the installed module is
imported, each from a third directory and without LD_LIBRARY_PATH.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--cmake", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--readelf", default="readelf")
    p.add_argument("--tool", action="store_true")
    p.add_argument("--module", nargs=2, action="append", default=[], metavar=("VERSION", "SUFFIX"))
    p.add_argument("--python", nargs=2, default=None, metavar=("VERSION", "EXE"))
    return p.parse_args()


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONPATH", "PYTHONHOME")}
    env.update(extra)
    return env


def installed_files(prefix):
    found = set()
    for root, _, files in os.walk(prefix):
        for name in files:
            found.add(os.path.relpath(os.path.join(root, name), prefix))
    return found


def search_paths(readelf, path):
    """The RPATH and RUNPATH entries of an ELF file."""
    out = subprocess.run([readelf, "-d", path], stdout=subprocess.PIPE, universal_newlines=True,
                         check=True).stdout
    entries = []
    for line in out.splitlines():
        if "(RPATH)" in line or "(RUNPATH)" in line:
            entries += line.split("[", 1)[1].rsplit("]", 1)[0].split(":")
    return entries


def main():
    args = parse()
    failures = []
    tmp = tempfile.mkdtemp(prefix="pelkar-install-")
    try:
        staged = os.path.join(tmp, "staged")
        subprocess.run([args.cmake, "--install", args.build, "--prefix", staged], check=True,
                       stdout=subprocess.DEVNULL, env=clean_env())
        prefix = os.path.join(tmp, "moved", "prefix")
        os.makedirs(os.path.dirname(prefix))
        shutil.move(staged, prefix)
        elsewhere = os.path.join(tmp, "elsewhere")
        os.makedirs(elsewhere)

        # Exactly the deliverables: no test, benchmark, fuzzer or peer module.
        expected = set()
        if args.tool:
            expected |= {"bin/kilnset", "lib/libquillon.so"}
        if args.module:
            expected.add("lib/libpelkarcore.so")
            for version, suffix in args.module:
                expected.add("lib/python%s/site-packages/_pelkar%s" % (version, suffix))
        found = installed_files(prefix)
        if found != expected:
            failures.append("installed files: missing %s, unexpected %s"
                            % (sorted(expected - found), sorted(found - expected)))

        for name in sorted(expected & found):
            for entry in search_paths(args.readelf, os.path.join(prefix, name)):
                if not entry.startswith("$ORIGIN"):
                    failures.append("%s: search path %r is not relative to $ORIGIN" % (name, entry))

        if args.tool:
            proc = subprocess.run([os.path.join(prefix, "bin", "kilnset"), "--version"], cwd=elsewhere,
                                  env=clean_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  universal_newlines=True)
            if (proc.returncode, proc.stdout) != (0, "Version: v1.0.1\n"):
                failures.append("installed kilnset --version: code %d, stdout %r, stderr %r"
                                % (proc.returncode, proc.stdout, proc.stderr))

        if args.python:
            version, exe = args.python
            site = os.path.join(prefix, "lib", "python%s" % version, "site-packages")
            probe = ("import _pelkar\n"
                     "print(_pelkar.__file__)\n"
                     "print([l.split()[-1] for l in open('/proc/self/maps') if 'libpelkarcore' in l][0])\n")
            proc = subprocess.run([exe, "-c", probe], cwd=elsewhere, env=clean_env(PYTHONPATH=site),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
            lines = proc.stdout.splitlines()
            want = [os.path.join(site, "_pelkar" + dict(args.module)[version]),
                    os.path.join(prefix, "lib", "libpelkarcore.so")]
            if proc.returncode != 0 or [os.path.realpath(l) for l in lines] != [os.path.realpath(w) for w in want]:
                failures.append("import of the installed module on %s: code %d, stdout %r, stderr %r"
                                % (version, proc.returncode, proc.stdout, proc.stderr))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("installed layout, search paths, kilnset --version and the module import: OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
