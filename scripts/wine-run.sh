#!/usr/bin/env bash
# Runs one Windows test executable under Wine in a throwaway prefix that is
# shared by the tests of one build (created on first use).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=${BRELLIN_WINEPREFIX:-$here/../build/wineprefix}}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "${wine%64}server" -w 2>/dev/null || wineserver -w 2>/dev/null || true
fi
exec "$wine" "$@"
