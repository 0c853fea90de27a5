#!/bin/bash
# Installs what building and testing need on a fresh Debian machine.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
PACKAGES=(
  cmake g++ make swig python3-dev
  libboost-dev libboost-program-options-dev libboost-filesystem-dev libboost-system-dev
  nlohmann-json3-dev libpng-dev zlib1g-dev
  iproute2 iputils-ping procps
  libgtest-dev clang libclang-rt-14-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
