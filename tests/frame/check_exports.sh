#!/usr/bin/env bash
# Compares the names a built library exports with the export list; on Linux
# also that every export carries the version node and the SONAME its major.
#   check_exports.sh windows|linux LIBRARY EXPORT_LIST [VERSION_NODE]
set -eu
kind=$1 lib=$2 list=$3
if [ "$kind" = windows ]; then
  # The export table's name list: lines "[ordinal] name" after "[Ordinal/Name Pointer] Table".
  actual=$(x86_64-w64-mingw32-objdump -p "$lib" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[[:space:]]*\[/{print $NF;next} t&&NF==0{t=0}')
  x86_64-w64-mingw32-objdump -p "$lib" | grep -Eq '^Name[[:space:]]+[0-9a-f]+ Brellin64.dll$' || { echo "export table name is not Brellin64.dll"; exit 1; }
  x86_64-w64-mingw32-objdump -h "$lib" | grep -q '\.rsrc' || { echo "no version resource"; exit 1; }
  strings -el "$lib" | grep -qx '4.03' || { echo "version resource does not say 4.03"; exit 1; }
  deps=$(x86_64-w64-mingw32-objdump -p "$lib" | awk '/DLL Name:/{print tolower($3)}' | sort -u)
  for d in $deps; do
    case "$d" in
      kernel32.dll|msvcrt.dll|advapi32.dll|user32.dll|api-ms-win-*|ucrtbase.dll) ;;
      *) echo "needs a run-time DLL beyond Windows' own: $d"; exit 1 ;;
    esac
  done
else
  node=$4
  # Names print as NAME@@NODE; the node itself is an absolute symbol.
  defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | grep -v '^_' || true)
  unversioned=$(printf '%s\n' $defined | grep -v "@@$node\$" || true)
  if [ -n "$unversioned" ]; then
    echo "exports outside the version node $node:"
    echo "$unversioned"
    exit 1
  fi
  actual=$(printf '%s\n' $defined | sed "s/@@$node\$//")
  soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
  [ "$soname" = "libBrellin64.so.${node##*_}" ] || { echo "SONAME is '$soname'"; exit 1; }
fi
expected=$(sort -u "$list")
actual=$(printf '%s\n' $actual | sort -u)
if [ "$expected" != "$actual" ]; then
  echo "exports differ from the export list (< list only, > library only):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$(echo "$expected" | wc -l) exports match the export list"
