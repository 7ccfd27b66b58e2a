#!/usr/bin/env bash
# The Windows packages made by CPack: Brellin64-<version>-win64.zip holds
# everything a Windows user needs (the library DLL with its import library
# and .def file, the header, the sub-drivers, the tool, README, licence,
# documentation and manual pages), its binaries stripped;
# Brellin64-<version>-win64-debug.zip holds their debug files, which unpack
# beside them and match their debug links. The unpacked tool runs under Wine.
#   zip_test.sh BUILD_DIR SCRATCH_DIR SOURCE_DIR
set -eu
build=$1
scratch=$2
src=$3
. "$src/tests/tool/package_checks.sh"
. "$build/package/build.env"  # version, debug_files
rm -rf "$scratch"
mkdir -p "$scratch"
(cd "$build" && cpack -G ZIP -B "$scratch" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; fail "cpack -G ZIP"; }
name=Brellin64-$version-win64
zip=$scratch/$name.zip
debug_zip=$scratch/$name-debug.zip
[ -f "$zip" ] || fail "no $name.zip: $(ls "$scratch")"
ls -l "$scratch"/*.zip
unzip -Z1 "$zip" | grep -v '/$' >"$scratch/contents.txt"
cat "$scratch/contents.txt"

expected="bin/Brellin64.dll lib/Brellin64.lib lib/exports.def include/brellin.h include/brellin_format.h bin/brellin.exe
  lib/cmake/Brellin64/Brellin64Config.cmake README.md LICENSE
  share/doc/Brellin64/brellin-tool.md share/doc/Brellin64/simulated-bus.md"
# Every built-in sub-driver the build made ships beside the library.
for driver in vxsim vxser vxpar vxhid vxnet vxusb; do
  [ -f "$build/bin/${driver}64.dll" ] && expected="$expected bin/${driver}64.dll"
done
for page in "$src"/docs/*.1; do
  [ -f "$page" ] && expected="$expected share/man/man1/$(basename "$page")"
done
expected="$expected share/man/man1/brellin.1"
for f in $expected; do
  grep -qx "$name/$f" "$scratch/contents.txt" || fail "missing in the zip: $f"
done
! grep -E '\.debug$|\.a$' "$scratch/contents.txt" || fail "debug files or import libraries of sub-drivers in the zip"

unpacked=$scratch/unpacked
unzip -q "$zip" -d "$unpacked"
binaries=$(grep -E '\.(dll|exe)$' "$scratch/contents.txt")
for b in $binaries; do
  objdump=x86_64-w64-mingw32-objdump
  ! "$objdump" -h "$unpacked/$b" | grep -q ' \.debug_' || fail "$b carries debug sections"
  ! "$objdump" -t "$unpacked/$b" | grep -q '^\[' || fail "$b keeps its symbol table"
done
if [ "$debug_files" = ON ]; then
  [ -f "$debug_zip" ] || fail "no $name-debug.zip"
  unzip -Z1 "$debug_zip" | grep -v '/$' | sort >"$scratch/debug-contents.txt"
  [ "$(cat "$scratch/debug-contents.txt")" = "$(sed 's/$/.debug/' <<<"$binaries" | sort)" ] ||
    fail "the debug zip holds $(cat "$scratch/debug-contents.txt")"
  unzip -q "$debug_zip" -d "$unpacked"
  for b in $binaries; do
    x86_64-w64-mingw32-objdump -h "$unpacked/$b.debug" | grep -q ' \.debug_info' || fail "$b.debug holds no debug information"
    check_debuglink x86_64-w64-mingw32-objcopy "$unpacked/$b" "$unpacked/$b.debug"
  done
fi

# The stripped DLL keeps its exports and its version resource.
bash "$src/tests/frame/check_exports.sh" windows "$unpacked/$name/bin/Brellin64.dll" "$build/exports.txt"

# The unpacked tool runs: it finds the library beside it, the library finds
# the simulated bus beside itself.
export MXSIM_BUS_DIR=$scratch/bus
"$src/scripts/wine-run.sh" "$unpacked/$name/bin/brellin.exe" --version | tr -d '\r' | grep -qx "brellin $version" ||
  fail "brellin.exe --version"
"$src/scripts/wine-run.sh" "$unpacked/$name/bin/brellin.exe" --port 1:0 devices | tr -d '\r' |
  grep -q ' 0C1000000E5A003A .*64 Kbit NVRAM$' || fail "brellin.exe devices"
echo "zip test passed"
