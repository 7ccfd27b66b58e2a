# Checks shared by the package tests (sourced by deb_test.sh and zip_test.sh).

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# readme_block README SECTION LANG N: prints the N-th fenced LANG block of the
# README section titled SECTION ("## SECTION").
readme_block() {
  awk -v section="## $2" -v lang="$3" -v n="$4" '
    /^## / { in_section = ($0 == section) }
    in_section && /^```/ {
      if (inside) { inside = 0; if (count == n) exit; next }
      if ($0 == "```" lang) { count++; inside = 1; next }
    }
    inside && count == n { print }
  ' "$1"
}

# crc32 FILE: the CRC-32 of a file as 8 hex digits (the one a GNU debug link
# holds; gzip keeps the same CRC in its trailer).
crc32() {
  gzip -c "$1" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n'
}

# check_debuglink OBJCOPY BINARY DEBUG_FILE: the binary's GNU debug link names
# a file called NAME.debug after the binary's own file name and carries the
# CRC of DEBUG_FILE.
check_debuglink() {
  local objcopy=$1 binary=$2 debug=$3 link
  link=$(mktemp)
  "$objcopy" --dump-section .gnu_debuglink="$link" "$binary" "$link.copy" 2>/dev/null ||
    { rm -f "$link" "$link.copy"; fail "$binary has no debug link"; }
  local name crc
  name=$(tr '\0' '\n' <"$link" | head -n 1)
  crc=$(tail -c 4 "$link" | od -An -tx4 | tr -d ' \n')
  rm -f "$link" "$link.copy"
  [ "$name" = "$(basename "$binary").debug" ] || fail "$binary links to '$name'"
  [ "$crc" = "$(crc32 "$debug")" ] || fail "$binary's debug link does not match $debug"
}
