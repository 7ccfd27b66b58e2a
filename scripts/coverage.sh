#!/usr/bin/env bash
# Line and branch coverage of the library (src/), per folder: builds
# build/coverage with clang's source-based coverage, runs the Linux suite
# (the fuzz corpora included) and prints, per folder of src/ and in total,
# the lines and branches the suite executes.
#
#   scripts/coverage.sh            the table
#   scripts/coverage.sh --files    the table per file as well
#   scripts/coverage.sh --missed   and every branch no test takes (file:line)
#
# The merged profile stays in build/coverage/coverage.profdata; an HTML
# report: llvm-cov show -format=html -instr-profile=... (see below).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=build/coverage
jobs=$(nproc 2>/dev/null || echo 2)
mode=${1:-}
bash scripts/install-deps.sh

flags="-fprofile-instr-generate -fcoverage-mapping"
# A fresh build each time: a program left from an older build would bring
# the mapping of older sources into the report.
rm -rf "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" -DCMAKE_SHARED_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

mkdir -p "$build/profiles"
# Every process of the suite (tests start processes of their own) writes
# its own profile.
# (The package tests check the packaged binaries, which instrumentation
# changes; they reach no library code of their own.)
LLVM_PROFILE_FILE="$top/$build/profiles/%p-%m.profraw" \
  ctest --test-dir "$build" -j "$jobs" --output-on-failure -E '_(package|deb|zip)$' >"$build/ctest.log" 2>&1 ||
  { tail -30 "$build/ctest.log"; echo "coverage: the suite failed (see $build/ctest.log)" >&2; }
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/coverage.profdata"

# Every binary that holds library code: the shared library and the tests
# and fuzz targets linked with its core.
# (llvm-cov takes the first binary plainly, the others with -object.)
library=$(readlink -f "$build/bin/libBrellin64.so")
objects=("$library")
for f in "$build"/bin/*; do
  [ -f "$f" ] && [ -x "$f" ] && [ ! -L "$f" ] && [ "$(readlink -f "$f")" != "$library" ] || continue
  case "$f" in *.so|*.so.*|*/test_*|*/fuzz_*|*/brellin) objects+=(-object "$f") ;; esac
done
ignore='.*/(tests|fuzz|sim|tools|examples|googletest|usr)/.*'
report() { llvm-cov report -instr-profile="$build/coverage.profdata" "${objects[@]}" -ignore-filename-regex="$ignore" "$@"; }

# Columns of a file line: name, regions (3), functions (3), lines: total,
# missed, cover, branches: total, missed, cover.
report | awk -v top="$top/" -v files="$mode" '
  $1 ~ /^\// || $1 ~ /^src\// {
    name = $1; sub(top, "", name)
    if (name !~ /^src\//) next
    n = split(name, part, "/"); folder = part[1] "/" part[2]
    lines[folder] += $8; lmiss[folder] += $9; br[folder] += $11; bmiss[folder] += $12
    tl += $8; tlm += $9; tb += $11; tbm += $12
    if (files != "") printf "  %-34s lines %5.1f%%  branches %5.1f%%\n", name,
                       $8 ? 100 * ($8 - $9) / $8 : 100, $11 ? 100 * ($11 - $12) / $11 : 100
  }
  END {
    printf "%-14s %8s %8s %9s %9s\n", "folder", "lines", "covered", "branches", "covered"
    for (f in lines) printf "%-14s %8d %7.1f%% %9d %8.1f%%\n", f, lines[f],
        100 * (lines[f] - lmiss[f]) / lines[f], br[f], br[f] ? 100 * (br[f] - bmiss[f]) / br[f] : 100
    printf "%-14s %8d %7.1f%% %9d %8.1f%%\n", "src (all)", tl, 100 * (tl - tlm) / tl, tb, 100 * (tb - tbm) / tb
  }' | sort

if [ "$mode" = "--missed" ]; then
  # Branches with a side never taken, as file:line.
  llvm-cov show -instr-profile="$build/coverage.profdata" "${objects[@]}" -show-branches=count \
    -ignore-filename-regex="$ignore" "$top/src" |
    awk -v top="$top/" '/^\/.*:$/ { file = $0; sub(":$", "", file); sub(top, "", file) }
         /Branch \(/ && /True: 0,|False: 0\]/ { sub(/^[ |]*/, ""); print file ": " $0 }'
fi
