#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a small
# program outside the tree against the installed package: once through
# find_package and once through pkg-config. The installed tool puts the file
# the program reads onto the simulated bus. Installed binaries are stripped,
# their debug files apart.
#   package_test.sh BUILD_DIR SCRATCH_DIR CONSUMER_SOURCE_DIR
set -eu
build=$1
scratch=$2
consumer=$3
. "$build/package/build.env"  # libdir, debug_files
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

# The tool is a client of the library alone: the simulator is loaded by the
# library as a sub-driver, never linked into the tool.
if readelf -d "$prefix/bin/brellin" | grep -q 'NEEDED.*vxsim'; then
  echo "the installed tool links the simulator" >&2
  exit 1
fi

# Installed binaries are stripped; a build with debug information installs
# it apart, under lib/debug/.build-id.
for binary in "$prefix/bin/brellin" "$prefix/$libdir/libBrellin64.so.4" "$prefix/$libdir/libvxsim.so"; do
  file -L -b "$binary" | grep -q ', stripped' || { echo "$binary is not stripped" >&2; exit 1; }
  if [ "$debug_files" = ON ]; then
    id=$(readelf -n "$binary" | sed -n 's/.*Build ID: //p')
    [ -f "$prefix/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || { echo "no debug file for $binary" >&2; exit 1; }
  fi
done

export MXSIM_BUS_DIR=$scratch/bus
export BRELLIN_USER_SETTINGS=$scratch/user BRELLIN_MACHINE_SETTINGS=$scratch/machine
# The serial adapter is installed where the library finds its sub-drivers.
"$prefix/bin/brellin" --port 2:0 --version | grep -q '^sub-driver of port type 2: VXSer V1.00 serial-port adapter$'

printf 'hello from the bus' >"$scratch/hello.txt"
"$prefix/bin/brellin" --port 1:0 --device 0C format
"$prefix/bin/brellin" --port 1:0 --device 0C put "$scratch/hello.txt" HELO.0

check() {  # check PROGRAM: runs it and looks for the devices and the file
  out=$("$1")
  echo "$out"
  grep -q '^0C1000000E5A003A  256 pages  ' <<<"$out"
  grep -q '^HELO.0: hello from the bus$' <<<"$out"
}

echo "== find_package"
cmake -S "$consumer" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/cmake.log"
cmake --build "$scratch/cmake" >>"$scratch/cmake.log"
# CMake links the program with the run path of the imported library.
check "$scratch/cmake/list_and_read"

echo "== pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
cc ${CFLAGS:-} ${LDFLAGS:-} -o "$scratch/pc_list_and_read" "$consumer/list_and_read.c" $(pkg-config --cflags --libs brellin64) \
   -Wl,-rpath,"$(pkg-config --variable=libdir brellin64)"
check "$scratch/pc_list_and_read"
echo "package test passed"
