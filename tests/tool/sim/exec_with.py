#!/usr/bin/env python3
"""Runs a program in a prepared process: exec_with.py [options] -- program args...

--nofile SOFT[:HARD]   the descriptor limits the program starts with
--gone-stdout          standard output is a pipe whose reader has already
                       gone (as in `program | head -0` once head has ended)
--closed-stdout        standard output is not open at all (`program >&-`)

SIGPIPE has its default action in the program, as a shell gives it.
"""

import argparse
import os
import resource
import signal
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--nofile", default=None)
    p.add_argument("--gone-stdout", action="store_true")
    p.add_argument("--closed-stdout", action="store_true")
    p.add_argument("argv", nargs=argparse.REMAINDER)
    args = p.parse_args()
    argv = args.argv[1:] if args.argv and args.argv[0] == "--" else args.argv
    if not argv:
        p.error("no program given")

    if args.nofile is not None:
        soft, _, hard = args.nofile.partition(":")
        resource.setrlimit(resource.RLIMIT_NOFILE, (int(soft), int(hard) if hard else
                                                    resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    if args.gone_stdout:
        reader, writer = os.pipe()
        os.close(reader)
        os.dup2(writer, 1)
        os.close(writer)
    if args.closed_stdout:
        os.close(1)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    os.execvp(argv[0], argv)


if __name__ == "__main__":
    main()
