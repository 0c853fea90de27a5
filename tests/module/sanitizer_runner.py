"""Runs test files of _pelkar against a sanitizer build.

    python -B sanitizer_runner.py [--thread] test_x [test_y ...]

The same as `python -m unittest -v test_x`, except that the tests named in
the list of known reports of the build are skipped: KNOWN_SANITIZER_FAILURES
for the AddressSanitizer and UndefinedBehaviorSanitizer build
(PELKAR_SANITIZE), KNOWN_THREAD_SANITIZER_FAILURES with --thread for the
ThreadSanitizer build (PELKAR_SANITIZE_THREAD). Each entry makes the
sanitizer report a fault whose fix is pending elsewhere, and a report ends
the whole process (the other tests of the file would not run). When a fix
is in, remove its entries; the lists are meant to be empty.

What a sanitizer runtime cannot run at all is left out where the tests are,
not listed here: the fork cases whose child starts threads (README.md,
"Fork cases outside the sanitizer passes").

ctest of a sanitizer tree runs its test_*.py through this file, with the
sanitizer runtime preloaded (tests/module/CMakeLists.txt). Processes that a
test starts inherit that environment, so a report in one of them fails its
test as well.
"""
import sys
import unittest

# "<file>.<class>.<test>": what the sanitizer reports.
KNOWN_SANITIZER_FAILURES = {
}

# The same for ThreadSanitizer (--thread).
KNOWN_THREAD_SANITIZER_FAILURES = {
}


def _skip_known(suite, known, seen):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            _skip_known(test, known, seen)
            continue
        reason = known.get(test.id())
        if reason is None:
            continue
        seen.add(test.id())

        @unittest.skip("known sanitizer report: " + reason)
        def skipped():
            pass

        setattr(test, test._testMethodName, skipped)


class _Loader(unittest.TestLoader):
    def __init__(self, known):
        super(_Loader, self).__init__()
        self.known = known

    def loadTestsFromNames(self, names, module=None):
        suite = super(_Loader, self).loadTestsFromNames(names, module)
        seen = set()
        _skip_known(suite, self.known, seen)
        for name in sorted(seen):
            sys.stderr.write("sanitizer_runner: skipping %s (known sanitizer report)\n" % name)
        return suite


def main():
    args = sys.argv[1:]
    known = KNOWN_SANITIZER_FAILURES
    if args[:1] == ["--thread"]:
        args = args[1:]
        known = KNOWN_THREAD_SANITIZER_FAILURES
    if not args:
        sys.stderr.write(__doc__)
        return 2
    program = unittest.main(module=None, argv=[sys.argv[0], "-v"] + args,
                            testLoader=_Loader(known), exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
