#!/usr/bin/env bash
# The Debian packages, as a user gets them: CPack makes them from the build;
# their fields, control files and contents are checked with dpkg-deb, lintian
# must find no error; then they are unpacked into a scratch root (never
# installed on this machine) and the README's example is built against that
# root with pkg-config and with CMake, exactly as the README says, and run on
# the simulated bus, as is the packaged tool.
#   deb_test.sh BUILD_DIR SCRATCH_DIR SOURCE_DIR
set -eu
build=$1
scratch=$2
src=$3
. "$src/tests/tool/package_checks.sh"
. "$build/package/build.env"  # version, libdir, debug_files
rm -rf "$scratch"
mkdir -p "$scratch"

major=${version%%.*}
arch=$(dpkg --print-architecture)
lib=libbrellin64-$major
packages="$lib libbrellin64-dev brellin"
[ "$debug_files" = ON ] && packages="$packages $lib-dbgsym brellin-dbgsym"

(cd "$build" && cpack -G DEB -B "$scratch/debs" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
deb() { echo "$scratch/debs/${1}_${version}_${arch}.deb"; }
for p in $packages; do
  [ -f "$(deb "$p")" ] || fail "no package $p: $(ls "$scratch/debs")"
done
[ "$(ls "$scratch"/debs/*.deb | wc -l)" -eq "$(wc -w <<<"$packages")" ] ||
  fail "other packages than $packages: $(ls "$scratch/debs")"
ls -l "$scratch"/debs/*.deb

echo "== fields and control files"
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
depends_on() {  # depends_on PACKAGE PATTERN: one entry of Depends matches PATTERN (grep, whole entry)
  field "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -qx -- "$2" ||
    fail "$1 Depends '$(field "$1" Depends)' has no entry '$2'"
}
for p in $packages; do
  [ "$(field "$p" Version)" = "$version" ] || fail "$p version $(field "$p" Version)"
  [ "$(field "$p" Source)" = brellin64 ] || fail "$p source $(field "$p" Source)"
  [ "$(field "$p" Architecture)" = "$arch" ] || fail "$p architecture"
done
# PACKAGE SECTION DEPENDS-ENTRIES (grep patterns, separated by ";", "_" for a space)
while read -r p section depends; do
  [ -f "$(deb "$p")" ] || continue
  [ "$(field "$p" Section)" = "$section" ] || fail "$p section $(field "$p" Section)"
  IFS=';' read -ra entries <<<"$depends"
  for e in "${entries[@]}"; do depends_on "$p" "${e//_/ }"; done
done <<EOF
$lib             libs        libc6_(>=_.*);libstdc++6_(>=_.*)
libbrellin64-dev libdevel    ${lib}_(=_$version)
brellin          electronics ${lib}_(=_$version);libc6_(>=_.*)
$lib-dbgsym      debug       ${lib}_(=_$version)
brellin-dbgsym   debug       brellin_(=_$version)
EOF
dpkg-deb -e "$(deb "$lib")" "$scratch/control"
[ "$(cat "$scratch/control/shlibs")" = "libBrellin64 $major $lib (>= $version)" ] ||
  fail "shlibs: $(cat "$scratch/control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$scratch/control/triggers" || fail "no ldconfig trigger"

echo "== contents"
listing() {  # one line per entry: PATH or PATH -> TARGET, without the leading ./
  dpkg-deb -c "$(deb "$1")" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); sub(/^\.\//, ""); print }'
}
has() { listing "$1" | grep -qxF -- "$2" || fail "$1 lacks $2"; }
lacks() { ! listing "$1" | sed 's/ -> .*//' | grep -qxF -- "$2" || fail "$1 holds $2"; }
usrlib=usr/$libdir
so_version=$(listing "$lib" | sed -n "s#^$usrlib/libBrellin64\.so\.\([0-9]*\.[0-9]*\.[0-9]*\)\$#\1#p")
[ "$so_version" = "$major.$((10#${version#*.})).0" ] || fail "$lib holds libBrellin64.so.'$so_version'"
has "$lib" "$usrlib/libBrellin64.so.$major -> libBrellin64.so.$so_version"
# Every built-in sub-driver the build made ships beside the library.
for driver in vxsim vxser vxpar vxhid vxnet vxusb; do
  [ -f "$build/bin/lib$driver.so" ] && has "$lib" "$usrlib/lib$driver.so"
done
has "$lib" "$usrlib/libvxsim.so"
lacks "$lib" "$usrlib/libBrellin64.so"
has libbrellin64-dev "$usrlib/libBrellin64.so -> libBrellin64.so.$major"
has libbrellin64-dev usr/include/brellin.h
has libbrellin64-dev usr/include/brellin_format.h
has libbrellin64-dev "$usrlib/pkgconfig/brellin64.pc"
has libbrellin64-dev "$usrlib/cmake/Brellin64/Brellin64Config.cmake"
lacks libbrellin64-dev "$usrlib/libBrellin64.so.$major"
lacks libbrellin64-dev "$usrlib/libBrellin64.so.$so_version"
has brellin usr/bin/brellin
has brellin usr/share/doc/brellin/brellin-tool.md
for page in "$src"/docs/*.1; do
  [ -f "$page" ] && has brellin "usr/share/man/man1/$(basename "$page").gz"
done
has brellin usr/share/man/man1/brellin.1.gz
for p in $packages; do
  has "$p" "usr/share/doc/$p/copyright"
  has "$p" "usr/share/doc/$p/changelog.gz"
  outside=$(listing "$p" | grep -v '^usr/' || true)
  [ -z "$outside" ] || fail "$p installs outside /usr: $outside"
  case $p in
    *-dbgsym)
      other=$(listing "$p" | grep -v '/$' | grep -Ev "^usr/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$|^usr/share/doc/$p/" || true)
      [ -z "$other" ] || fail "$p holds more than debug files: $other" ;;
  esac
done
# The mount verb needs FUSE: the tool's package then needs fuse3.
if readelf -d "$build/bin/brellin" | grep -q 'NEEDED.*libfuse3'; then
  depends_on brellin 'fuse3'
  depends_on brellin 'libfuse3-3 .*'
fi

echo "== lintian"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lintian "$scratch"/debs/*.deb 2>&1 | grep -v 'running with root privileges' | tee "$scratch/lintian.txt" || true
! grep -q '^E:' "$scratch/lintian.txt" || fail "lintian reports errors"

echo "== unpacked"
root=$scratch/root
for p in $packages; do dpkg-deb -x "$(deb "$p")" "$root"; done
library=$root/$usrlib/libBrellin64.so.$so_version
bash "$src/tests/frame/check_exports.sh" linux "$library" "$build/exports.txt" "BRELLIN64_$major"
for binary in "$library" "$root/$usrlib/libvxsim.so" "$root/usr/bin/brellin"; do
  file -b "$binary" | grep -q ', stripped' || fail "$binary is not stripped: $(file -b "$binary")"
  ! readelf -S "$binary" | grep -q ' \.debug_' || fail "$binary carries debug sections"
  if [ "$debug_files" = ON ]; then
    id=$(readelf -n "$binary" | sed -n 's/.*Build ID: //p')
    debug=$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [ -f "$debug" ] || fail "no debug file for $binary (build id $id)"
    readelf -S "$debug" 2>/dev/null | grep -q ' \.debug_info' || fail "$debug holds no debug information"
    check_debuglink objcopy "$binary" "$debug"
  fi
done

echo "== the README's example against the unpacked root"
export MXSIM_BUS_DIR=$scratch/bus
export BRELLIN_USER_SETTINGS=$scratch/user BRELLIN_MACHINE_SETTINGS=$scratch/machine
readme=$src/README.md
using="Using the library from your program"
app=$scratch/app
mkdir -p "$app"
readme_block "$readme" "The C interface" c 1 >"$app/devices.c"
readme_block "$readme" "$using" cmake 1 >"$app/CMakeLists.txt"
[ -s "$app/devices.c" ] && [ -s "$app/CMakeLists.txt" ] || fail "the README's example is missing"
check_devices() {  # the default simulated bus of port 1:0: five devices, one per line
  local out
  out=$(cat)
  echo "$out"
  [ "$(grep -cE '^[0-9A-F]{16}$' <<<"$out")" -eq 5 ] || fail "not the five devices of the default bus"
  grep -qx 0C1000000E5A003A <<<"$out" || fail "no 0C device"
}
run_readme() {  # run_readme N [ENV...]: the N-th sh block of the section, in the example's folder
  local script
  script=$(readme_block "$readme" "$using" sh "$1")
  shift
  # "Another prefix" is the unpacked root; installing into it is not the test's business.
  script=$(grep -v '^cmake --install' <<<"$script")
  if [ "$libdir" != lib ]; then script=${script//brellin64\/lib/brellin64\/$libdir}; fi
  # A sanitized build's library needs its run-times preloaded into the example.
  if [ -n "${BRELLIN_EXAMPLE_PRELOAD:-}" ]; then set -- "$@" LD_PRELOAD="$BRELLIN_EXAMPLE_PRELOAD" ASAN_OPTIONS=detect_leaks=0; fi
  (cd "$app" && env "$@" bash -euc "$script")
}
mkdir -p "$scratch/home"
ln -s "$root/usr" "$scratch/home/brellin64"

echo "-- in the system's folders (the root stands in for /, the linker is told)"
run_readme 1 PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/$usrlib/pkgconfig" \
  LD_LIBRARY_PATH="$root/$usrlib" | check_devices
echo "-- under another prefix: run path and LD_LIBRARY_PATH"
out=$(run_readme 2 HOME="$scratch/home")
sed -n '1,5p' <<<"$out" | check_devices
sed -n '6,$p' <<<"$out" | check_devices
readelf -d "$app/devices" | grep -q "RUNPATH.*$scratch/home/brellin64" || fail "the example has no run path"
echo "-- with CMake"
run_readme 3 HOME="$scratch/home" >"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; fail "CMake build"; }
grep -E '^[0-9A-F]{16}$' "$scratch/cmake.log" | check_devices

echo "== the packaged tool"
"$root/usr/bin/brellin" --version | grep -q "$version" || fail "brellin --version"
"$root/usr/bin/brellin" --port 1:0 devices | grep -q ' 0C1000000E5A003A .*64 Kbit NVRAM$' || fail "brellin devices"
echo "deb test passed"
