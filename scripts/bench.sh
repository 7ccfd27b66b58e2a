#!/usr/bin/env bash
# Builds the library benchmarks (build/bench, BRELLIN_BENCH=ON) and measures the file
# read path under callgrind: for each benchmark, the library's own
# instructions per read and per page (the simulator's entries excluded) and
# how often the functions that make up a call's context are called per read.
# Instruction counts do not depend on the machine's speed or load.
#
#   scripts/bench.sh            all benchmarks
#   scripts/bench.sh ColdRead   those whose name starts with ColdRead
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
filter=${1:-}
iterations=${BRELLIN_BENCH_ITERATIONS:-10}
jobs=$(nproc 2>/dev/null || echo 2)
bash scripts/install-deps.sh bench

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELLIN_BENCH=ON -DBRELLIN_TESTS=OFF >/dev/null
cmake --build build/bench -j "$jobs" --target brellin_bench vxsim >/dev/null

scratch="$top/build/bench/scratch"
rm -rf "$scratch"
mkdir -p "$scratch"
export BRELLIN_USER_SETTINGS="$scratch/user" BRELLIN_MACHINE_SETTINGS="$scratch/machine" MXSIM_BUS_DIR="$scratch/bus"
export BRELLIN_BENCH_ITERATIONS="$iterations"

# Calls per read of: the simulator's session and port checks (the entries
# themselves), the ROM reads, the port record lookups, the running CRC
# updates through the port record, the family look-ups and device checks.
counted=(ValidSession=VXValidSession@sim PortSetup=VXPortSetup@sim TouchByte=VXTouchByte@sim
         VXRom=fallback::VXRom Lookup=PortRecordLookup AccumulateCrc16=AccumulateCrc16
         FamilyOf=FamilyOf CheckDevice=CheckDevice)

cd build/bench/bin
for name in ColdRead FullCacheRead WarmRead ColdReadRecord15; do
  case "$name" in "$filter"*) ;; *) continue ;; esac
  for length in 100 2000; do
    pages=$(( (length + 27) / 28 ))
    out="$scratch/callgrind.$name.$length.out"
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
      ./brellin_bench --benchmark_filter="^$name/$length/" >"$scratch/$name.$length.log" 2>&1 ||
      { cat "$scratch/$name.$length.log" >&2; exit 1; }
    echo "$name, $length bytes ($pages pages):"
    python3 "$top/bench/library/callgrind_figures.py" "$out" "$iterations" "$pages" libvxsim "${counted[@]}"
  done
done
