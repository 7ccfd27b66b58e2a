#!/usr/bin/env bash
# Builds the library, the simulated bus, the tools and every test for Linux
# and for 64-bit Windows, then runs both suites (the Windows one under Wine).
# Warnings are errors in these builds. Alongside, the Linux suite is built and
# run once more with the address and undefined-behaviour sanitizers
# (build/linux-sanitize); its report follows the other two.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
bash scripts/install-deps.sh

cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELLIN_WERROR=ON >/dev/null
cmake --build build/linux -j "$jobs"

# The sanitizer build and suite run in the background while the Windows build
# and the Wine suite (which leaves most cores idle) run here. Compilers warn
# of things that are not there when they sanitize, so this build keeps
# warnings as warnings.
sanitize_log=build/linux-sanitize.log
rm -rf build/linux-sanitize/test-scratch
(
  cmake -S . -B build/linux-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELLIN_SANITIZE=ON &&
    cmake --build build/linux-sanitize -j "$jobs" &&
    echo "== built" &&
    ctest --test-dir build/linux-sanitize --output-on-failure -j "$jobs"
) >"$sanitize_log" 2>&1 &
sanitize_pid=$!

cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELLIN_WERROR=ON \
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

echo "== Linux tests with the address and undefined-behaviour sanitizers"
if wait "$sanitize_pid"; then
  sed -n '/^== built$/,$p' "$sanitize_log" | tail -n +2
else
  cat "$sanitize_log"
  status=1
fi

# Tests that could not run here (ctest counts them as skipped) say why; a
# skipped test is never a silent pass.
for build in linux windows linux-sanitize; do
  log=build/$build/Testing/Temporary/LastTest.log
  [ -f "$log" ] || continue
  grep -h ' skipped: ' "$log" | sed "s/^/== skipped ($build): /" || true
done
exit $status
