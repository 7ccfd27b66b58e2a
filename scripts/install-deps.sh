#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine, when missing.
# With the argument "bench", also what scripts/bench.sh measures with.
set -eu
extra=()
[ "${1:-}" = bench ] && extra=(valgrind)
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# The package tests need dpkg-dev (dpkg-shlibdeps), file, lintian, pkg-config and unzip;
# pkg-config and libfuse3-dev build the mount verb, fuse3 (fusermount3) runs it.
# clang, its sanitizer and fuzzer run time and llvm (llvm-cov, llvm-profdata)
# build and measure the fuzz targets (scripts/fuzz.sh, scripts/coverage.sh).
for p in cmake g++ make googletest libgtest-dev libbenchmark-dev g++-mingw-w64-x86-64 wine64 wine \
         python3 python3-pytest python3-setuptools python3-pip python3-wheel \
         dpkg-dev file lintian pkg-config unzip libfuse3-dev fuse3 clang libclang-rt-14-dev llvm ${extra[@]+"${extra[@]}"}; do
  have "$p" || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${need[*]} (run as root or install them with apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${need[@]}"
