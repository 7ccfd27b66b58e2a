#!/usr/bin/env bash
# Installs the Debian packages with apt-get into a throwaway copy of this
# machine's root file system (an overlay mounted in a mount namespace of its
# own, so nothing reaches the real system), runs the installed tool and a
# program built against the installed library, purges the packages and checks
# that they left nothing behind. Needs root (mount, chroot) and the packages'
# dependencies on this machine, since nothing is downloaded. Not part of ctest:
# run by hand after test_tool_deb has made the packages.
#   deb_install_check.sh DEB_DIR SCRATCH_DIR SOURCE_DIR
set -eu
if [ "${1:-}" != --inside ]; then
  debs=$(cd "$1" && pwd)
  mkdir -p "$2"
  scratch=$(cd "$2" && pwd)
  src=$(cd "$3" && pwd)
  rm -rf "$scratch/overlay"
  mkdir -p "$scratch/overlay/upper" "$scratch/overlay/work" "$scratch/overlay/root"
  exec unshare --mount --propagation private bash "$0" --inside "$debs" "$scratch" "$src"
fi
debs=$2 scratch=$3 src=$4
. "$src/tests/tool/package_checks.sh"
root=$scratch/overlay/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/overlay/upper,workdir=$scratch/overlay/work" "$root"
mountpoint -q "$root" || fail "no overlay at $root"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mkdir -p "$root/debs" && mount --bind "$debs" "$root/debs"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }

packages=$(cd "$debs" && ls *.deb | sed 's/_.*//')
for p in $packages; do
  ! in_root dpkg-query -W "$p" >/dev/null 2>&1 || fail "$p is installed on this machine already"
done
before=$(cd "$root" && find usr etc var/lib -xdev -path var/lib/dpkg -prune -o -path var/lib/apt -prune -o -print | sort)

echo "== apt-get install"
in_root apt-get install -y $(cd "$debs" && ls *.deb | sed 's#^#/debs/#')
in_root ldconfig -p | grep -q 'libBrellin64.so.4 ' || fail "ldconfig does not know libBrellin64.so.4"
in_root brellin --version
in_root sh -c 'mkdir -p /tmp/bus && MXSIM_BUS_DIR=/tmp/bus brellin --port 1:0 devices'
mkdir -p "$root/tmp/app"
readme_block "$src/README.md" "The C interface" c 1 >"$root/tmp/app/devices.c"
in_root sh -c 'cd /tmp/app && cc -o devices devices.c $(pkg-config --cflags --libs brellin64) && MXSIM_BUS_DIR=/tmp/bus ./devices'
[ -f "$root/usr/share/man/man1/brellin.1.gz" ] && in_root man -P cat brellin >/dev/null

echo "== apt-get purge"
in_root apt-get purge -y $packages
rm -rf "$root/tmp/app" "$root/tmp/bus"
after=$(cd "$root" && find usr etc var/lib -xdev -path var/lib/dpkg -prune -o -path var/lib/apt -prune -o -print | sort)
left=$(comm -13 <(echo "$before") <(echo "$after"))
[ -z "$left" ] || fail "left behind: $left"
echo "install check passed"
