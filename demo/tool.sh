#!/bin/bash
# kilnset on simulated cameras, entirely inside throw-away network namespaces:
# a switch, a host with one adapter, and two cameras, one inside the host's
# network and one outside it. Shows the report, gives the first camera a
# persistent IP, moves the second into the host's network (FORCEIP) and shows
# the result. Nothing is sent on the machine's own interfaces.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
KILNSET=$(realpath "$BUILD_DIR/bin/kilnset")
SIM=$(realpath tests/tool/sim/gvcp_camera.py)

if [ "$(id -u)" -ne 0 ]; then
  echo "demo/tool.sh: needs root for network namespaces; skipped" >&2
  exit 0
fi

P=kdemo$$
SW=$P-sw HOST=$P-host CAM1=$P-cam1 CAM2=$P-cam2
TMP=$(mktemp -d)
PIDS=()

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "$CAM2" "$CAM1" "$HOST" "$SW"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

for ns in "$SW" "$HOST" "$CAM1" "$CAM2"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
ip -n "$SW" link add br0 type bridge forward_delay 0
ip -n "$SW" link set br0 up

# plug <namespace> <interface> <mac> <address/len> <port number>
plug() {
  ip -n "$SW" link add "p$5" type veth peer name "$2" netns "$1"
  ip -n "$SW" link set "p$5" master br0 up
  ip -n "$1" link set "$2" address "$3" up
  ip -n "$1" addr add "$4" dev "$2"
  ip -n "$1" route add default dev "$2"
}
plug "$HOST" eth0 02:de:00:00:00:01 192.168.60.1/24 1
plug "$CAM1" cam0 02:de:00:00:01:01 192.168.60.20/24 2
plug "$CAM2" cam0 02:de:00:00:01:02 10.20.30.40/24 3

# camera <namespace> <mac> <serial>
camera() {
  ip netns exec "$1" python3 "$SIM" --interface cam0 --mac "$2" --serial "$3" \
    --ready-file "$TMP/$3.ready" >"$TMP/$3.out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do
    [ -s "$TMP/$3.ready" ] && return 0
    sleep 0.1
  done
  echo "camera $3 did not start:" >&2
  cat "$TMP/$3.out" >&2
  return 1
}
camera "$CAM1" 02:de:00:00:01:01 DEMO0001
camera "$CAM2" 02:de:00:00:01:02 DEMO0002

run() {
  echo
  echo "\$ kilnset $*"
  local code=0
  ip netns exec "$HOST" "$KILNSET" "$@" || code=$?
  echo "(exit code $code)"
  [ "$code" -eq 0 ]
}

run -t 500
run DEMO0001 --persistent -t 500
run -c 02:de:00:00:01:02 -t 500
run --verbose -t 500
echo
echo "kilnset demo finished."
