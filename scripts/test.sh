#!/usr/bin/env bash
# Builds the library, the simulated bus, the tools and every test for Linux
# and for 64-bit Windows, then runs both suites (the Windows one under Wine).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
bash scripts/install-deps.sh

cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/linux -j "$jobs"
cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw64.cmake" >/dev/null
cmake --build build/windows -j "$jobs"

export BRELLIN_WINEPREFIX="$top/build/windows/wineprefix"
rm -rf build/linux/test-scratch build/windows/test-scratch
status=0
echo "== Linux tests"
ctest --test-dir build/linux --output-on-failure -j "$jobs" || status=1
echo "== Windows tests (Wine)"
scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true   # create the prefix once, before tests run in parallel
ctest --test-dir build/windows --output-on-failure -j "$jobs" || status=1

# Tests that could not run here (ctest counts them as skipped) say why; a
# skipped test is never a silent pass.
for build in linux windows; do
  log=build/$build/Testing/Temporary/LastTest.log
  [ -f "$log" ] || continue
  grep -h ' skipped: ' "$log" | sed "s/^/== skipped ($build): /" || true
done
exit $status
