"""Runs a lifetime scenario in a fresh interpreter and judges how it ended.

A scenario is a script body that the test passes as text. It runs in its own
process (the interpreter running the tests, with the same module and stand-in
as support.py finds them), with `from support import *` already done, so
that a crash, a hang or a broken interpreter exit fails the one scenario and
not the whole test file.

    class ShutdownTest(LifetimeCase):
        def test_event_callback_at_exit(self):
            self.run_scenario('''
                cam = connected_cam()
                ...
                print("done")
            ''', expect_stdout="done", repeat=5)

A scenario fails on a signal, on a time-out, on a non-zero exit status, and
when its standard output does not end with `expect_stdout` (when given).
"""
import os
import signal
import subprocess
import sys
import textwrap
import unittest

_here = os.path.dirname(os.path.abspath(__file__))

PRELUDE = (
    "import sys, os, gc, time, threading\n"
    "sys.path.insert(0, %r)\n"
    "from support import *\n"
    "from support import Sim\n" % _here
)


# The first line of a sanitizer's report (the sanitizer builds): a report is
# shown from there, as its first stacks say what happened.
_REPORT_STARTS = ("WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:", "runtime error:")


def _stderr_excerpt(text):
    starts = [i for i in (text.find(s) for s in _REPORT_STARTS) if i >= 0]
    if not starts:
        return text[-4000:]
    first = text.rfind("\n", 0, min(starts)) + 1
    return text[first:first + 20000]


def _signal_name(number):
    try:
        return signal.Signals(number).name
    except (ValueError, AttributeError):
        return "signal %d" % number


class ScenarioResult(object):
    def __init__(self, returncode, stdout, stderr, timed_out):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.timed_out = timed_out

    def sanitizer_report(self):
        """Whether a sanitizer reported something in the scenario."""
        return any(s in self.stderr for s in _REPORT_STARTS)

    def describe(self):
        if self.timed_out:
            how = "did not end in time (hang)"
        elif self.returncode is not None and self.returncode < 0:
            how = "was killed by %s" % _signal_name(-self.returncode)
        else:
            how = "ended with status %s" % self.returncode
        if self.sanitizer_report():
            how = "reported by a sanitizer (the process %s)" % how
        return "%s\n--- stdout\n%s\n--- stderr\n%s" % (how, self.stdout[-4000:], _stderr_excerpt(self.stderr))


def run_scenario_once(body, timeout=60, env=None, prelude=True):
    """Runs `body` (dedented) in a new interpreter; returns a ScenarioResult."""
    code = (PRELUDE if prelude else "") + textwrap.dedent(body)
    environment = dict(os.environ)
    environment.setdefault("PYTHONFAULTHANDLER", "1")
    if env:
        environment.update(env)
    proc = subprocess.Popen([sys.executable, "-B", "-c", code], cwd=_here, env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate(timeout=timeout)
        timed_out = False
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        timed_out = True
    return ScenarioResult(proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), timed_out)


class LifetimeCase(unittest.TestCase):
    """Test case whose scenarios each run in a process of their own."""

    TIMEOUT = 60

    def run_scenario(self, body, expect_stdout=None, repeat=1, timeout=None, env=None, prelude=True):
        """Runs the scenario `repeat` times; fails on the first bad ending.
        Returns the last ScenarioResult."""
        result = None
        for i in range(repeat):
            result = run_scenario_once(body, timeout or self.TIMEOUT, env, prelude)
            ok = not result.timed_out and result.returncode == 0
            if ok and expect_stdout is not None:
                ok = result.stdout.rstrip().endswith(expect_stdout)
            if not ok:
                self.fail("scenario (run %d of %d) %s" % (i + 1, repeat, result.describe()))
        return result
