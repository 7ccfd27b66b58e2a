#!/usr/bin/env bash
# A short demonstration on the simulated Moxen bus: the devices of the
# default bus, a packet written to and read back from its 16-page NVRAM
# device, then a file system on that device through the brellin tool
# (format, a sub-directory, two files, listing, tree, reading back, memory
# map), and a file written through a program job to the 16 Kbit EPROM device
# of the default bus of port 1:1. Builds build/linux first when needed (BRELLIN_DEMO_BUILD names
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

# A program job needs a bus of EPROM devices only: the default bus of port
# number 1 holds them.
eprom() {
  echo
  echo "\$ brellin --port 1:1 $*"
  "$build/bin/brellin" --port 1:1 "$@"
}
eprom devices
eprom --device 0B format
eprom --device 0B put readme.txt READ.0
eprom --device 0B dir
eprom --device 0B cat READ.0
eprom --device 0B map
