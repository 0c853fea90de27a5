#!/bin/bash
# Builds and runs the main job: a short session on simulated cameras.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
for d in demo/*.sh; do
  [ -e "$d" ] || continue
  BUILD_DIR="$BUILD_DIR" bash "$d"
done
