#!/usr/bin/env bash
# A short demonstration on the simulated Moxen bus: the devices of the
# default bus, a packet written to and read back from its 16-page NVRAM
# device, then a file system on that device through the brellin tool
# (format, a sub-directory, two files, listing, tree, reading back, memory
# map), and a file written to the default bus's 16 Kbit EPROM device through a
# program job. Builds build/linux first when needed (BRELLIN_DEMO_BUILD names
# another build directory). The bus lives in a fresh folder under the build
# directory, so the demonstration shows the same output every time.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BRELLIN_DEMO_BUILD:-$top/build/linux}
jobs=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
  if ! cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
fi
if ! cmake --build "$build" -j "$jobs" --target list_devices packet_roundtrip brellin vxsim >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo/bus" "$demo/files"
export MXSIM_BUS_DIR=$demo/bus
# Settings of their own, so that no default port of this machine is used.
export BRELLIN_USER_SETTINGS=$demo/user BRELLIN_MACHINE_SETTINGS=$demo/machine
cd "$demo/files"
printf 'Brellin64 keeps files in device memory.\nThis one came from the host.\n' >readme.txt
printf '08:00 start\n08:15 temperature 21.5\n08:30 temperature 21.7\n' >day1.txt

run() {
  echo
  echo "\$ $*"
  "$build/bin/$@"
}
brellin() {
  echo
  echo "\$ brellin $*"
  "$build/bin/brellin" --port 1:0 "$@"
}

run list_devices
run packet_roundtrip
brellin devices
brellin --device 06 format
brellin --device 06 mkdir LOGS
brellin --device 06 put readme.txt READ.0
brellin --device 06 put day1.txt LOGS/DAY1.0
brellin --device 06 dir
brellin --device 06 dir LOGS
brellin --device 06 tree
brellin --device 06 cat LOGS/DAY1.0
brellin --device 06 map

# A program job refuses a bus that holds devices of other kinds, so the
# EPROM device of the default bus gets a port of its own (port number 1).
echo
echo "# the default bus's EPROM device 0B, alone on port 1:1"
printf 'device 0B 005A0E000013 D0\n' >"$MXSIM_BUS_DIR/bus-1-1.txt"
eprom() {
  echo
  echo "\$ brellin --port 1:1 $*"
  "$build/bin/brellin" --port 1:1 "$@"
}
eprom format
eprom put readme.txt READ.0
eprom dir
eprom cat READ.0
eprom map
