#!/usr/bin/env bash
# The Windows package: one zip made by CPack holding the library DLL, its
# import library and .def file, the header, the simulated bus and serial
# adapter DLLs and the tool.
#   zip_test.sh BUILD_DIR SCRATCH_DIR
set -eu
build=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
(cd "$build" && cpack -G ZIP -B "$scratch" >"$scratch/cpack.log")
zip=$(ls "$scratch"/Brellin64-*.zip)
unzip -Z1 "$zip" >"$scratch/contents.txt"
cat "$scratch/contents.txt"
for f in bin/Brellin64.dll lib/Brellin64.lib lib/exports.def include/brellin.h bin/vxsim64.dll bin/vxser64.dll bin/brellin.exe; do
  grep -q "/$f\$" "$scratch/contents.txt" || { echo "missing in the zip: $f" >&2; exit 1; }
done
echo "zip test passed"
