#!/usr/bin/env bash
# Lists the devices on the default Moxen port: the simulated bus unless the
# settings name another default port. Builds build/linux first when needed
# (BRELLIN_DEMO_BUILD names another build directory).
#
# The simulated bus keeps its devices in a bus file, made with a default set
# of devices on first use: in $MXSIM_BUS_DIR when set, else in
# $XDG_DATA_HOME/brellin/sim (~/.local/share/brellin/sim).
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
if ! cmake --build "$build" -j "$jobs" --target list_devices vxsim >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
exec "$build/bin/list_devices"
