#!/bin/bash
# Builds the acknowledge-parser fuzzer with clang (libFuzzer, ASan, UBSan)
# and runs it for a bounded time: FUZZ_SECONDS (default 60).
# Usage: run_fuzzer.sh <source dir> <work dir>
set -euo pipefail
src=$1
work=$2
seconds=${FUZZ_SECONDS:-60}
mkdir -p "$work/corpus"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$src/tool/gvcp" \
  "$src/tests/tool/fuzz/ack_fuzzer.cpp" "$src/tool/gvcp/OrvanePacket.cpp" "$src/tool/gvcp/Defaults.cpp" \
  -o "$work/ack_fuzzer"
# Seeds: one well-formed acknowledge of each kind.
python3 - "$work/corpus" <<'PY'
import os, struct, sys
d = sys.argv[1]
seeds = {
    "discovery": struct.pack("!HHHH", 0, 3, 248, 1) + bytes(248),
    "forceip": struct.pack("!HHHH", 0, 5, 0, 1),
    "readreg": struct.pack("!HHHHI", 0, 0x81, 4, 1, 7),
    "writereg": struct.pack("!HHHHHH", 0, 0x83, 4, 1, 0, 1),
    "pending": struct.pack("!HHHHHH", 0, 0x89, 4, 1, 0, 100),
}
for name, data in seeds.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
PY
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
  "$work/ack_fuzzer" -max_total_time="$seconds" -max_len=600 -print_final_stats=1 "$work/corpus"
