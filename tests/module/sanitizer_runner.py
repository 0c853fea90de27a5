"""Runs test files of _pelkar against the sanitizer build (PELKAR_SANITIZE).

    python -B sanitizer_runner.py test_x [test_y ...]

The same as `python -m unittest -v test_x`, except that the tests named in
KNOWN_SANITIZER_FAILURES are skipped: each of them makes AddressSanitizer or
UndefinedBehaviorSanitizer report a fault whose fix is pending elsewhere, and
a report ends the whole process (the other tests of the file would not run).
When a fix is in, remove its entries; the list is meant to be empty.

ctest of the sanitizer tree runs every test_*.py through this file, with
the sanitizer runtime preloaded (tests/module/CMakeLists.txt). Processes
that a test starts inherit that environment, so a report in one of them
fails its test as well.
"""
import sys
import unittest

# "<file>.<class>.<test>": what the sanitizer reports.
KNOWN_SANITIZER_FAILURES = {
}


def _skip_known(suite, seen):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            _skip_known(test, seen)
            continue
        reason = KNOWN_SANITIZER_FAILURES.get(test.id())
        if reason is None:
            continue
        seen.add(test.id())

        @unittest.skip("known sanitizer report: " + reason)
        def skipped():
            pass

        setattr(test, test._testMethodName, skipped)


class _Loader(unittest.TestLoader):
    def loadTestsFromNames(self, names, module=None):
        suite = super(_Loader, self).loadTestsFromNames(names, module)
        seen = set()
        _skip_known(suite, seen)
        for name in sorted(seen):
            sys.stderr.write("sanitizer_runner: skipping %s (known sanitizer report)\n" % name)
        return suite


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    program = unittest.main(module=None, argv=[sys.argv[0], "-v"] + sys.argv[1:],
                            testLoader=_Loader(), exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
