#!/bin/bash
# The thread sanitizer pass: builds the camera library stand-in, its C++
# tests, the module (for one interpreter, ${SANITIZE_PYTHON:-3.12}) and the
# C++ tests of its callback places with ThreadSanitizer
# (PELKAR_SANITIZE_THREAD) into ${TSAN_BUILD_DIR:-build-tsan}, and runs the
# C++ tests of the stand-in and of the module's callback places
# (tests/runtime) and the module's callback tests (test_callbacks,
# test_lifetime_callbacks, test_lifetime_fork, test_lifetime_places,
# test_lifetime_threads). Any report fails a test; tests/tsan.supp lists
# the reports outside our code that are suppressed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$TSAN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKAR_SANITIZE_THREAD=ON \
  -DPELKAR_PYTHON_VERSIONS="${SANITIZE_PYTHON:-3.12}" >/dev/null
cmake --build "$TSAN_BUILD_DIR" -j"$(nproc)"
SUPPRESSIONS=$PWD/tests/tsan.supp
cd "$TSAN_BUILD_DIR"
# The module's tests set their own options (tests/module/CMakeLists.txt).
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPPRESSIONS"
ctest --output-on-failure -j"$(nproc)" --timeout 900
