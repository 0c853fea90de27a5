#!/bin/bash
# The sanitizer pass: builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (PELKAR_SANITIZE; the module for one interpreter,
# ${SANITIZE_PYTHON:-3.12}) into ${SANITIZE_BUILD_DIR:-build-asan} and runs
# its tests: the C++ tests of the stand-in, of the module's callback places
# and of kilnset (leak detection on),
# the module's tests and the tool's end-to-end tests, which run the sanitized
# kilnset. Any sanitizer report fails a test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
SANITIZE_BUILD_DIR=${SANITIZE_BUILD_DIR:-build-asan}
cmake -S . -B "$SANITIZE_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKAR_SANITIZE=ON \
  -DPELKAR_PYTHON_VERSIONS="${SANITIZE_PYTHON:-3.12}" >/dev/null
cmake --build "$SANITIZE_BUILD_DIR" -j"$(nproc)"
cd "$SANITIZE_BUILD_DIR"
# The module's tests set their own options (tests/module/CMakeLists.txt).
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --output-on-failure -j"$(nproc)" --timeout 900
