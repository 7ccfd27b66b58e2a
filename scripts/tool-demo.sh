#!/usr/bin/env bash
# A short demonstration of the brellin tool on the simulated bus: the devices
# of the default bus, then a file system on its 256-page NVRAM device with a
# directory and two files, listed, read back and drawn as a memory map.
# Builds the tool in build/linux first when needed (BRELLIN_DEMO_BUILD names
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
if ! cmake --build "$build" -j "$jobs" --target brellin vxsim >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

demo=$build/tool-demo
rm -rf "$demo"
mkdir -p "$demo/bus" "$demo/files"
export MXSIM_BUS_DIR=$demo/bus
# Settings of their own, so that no default port of this machine is used.
export BRELLIN_USER_SETTINGS=$demo/user BRELLIN_MACHINE_SETTINGS=$demo/machine
cd "$demo/files"
printf 'Brellin64 keeps files in device memory.\nThis one came from the host.\n' >readme.txt
printf '08:00 start\n08:15 temperature 21.5\n08:30 temperature 21.7\n' >day1.txt

brellin() {
  echo
  echo "\$ brellin $*"
  "$build/bin/brellin" --port 1:0 "$@"
}

brellin devices
brellin --device 0C format
brellin --device 0C mkdir LOGS
brellin --device 0C put readme.txt READ.0
brellin --device 0C put day1.txt LOGS/DAY1.0
brellin --device 0C dir
brellin --device 0C dir LOGS
brellin --device 0C tree
brellin --device 0C cat READ.0
brellin --device 0C map
