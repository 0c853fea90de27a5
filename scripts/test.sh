#!/bin/bash
# Builds and runs every test, then the sanitizer pass (scripts/sanitize.sh)
# and the thread sanitizer pass (scripts/sanitize-thread.sh); fails when any
# of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
status=0
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 900) || status=1
bash scripts/sanitize.sh || status=1
bash scripts/sanitize-thread.sh || status=1
exit $status
