#!/usr/bin/env bash
# Creates the 32-bit wine prefix that the Win32 tests run in, once per build
# tree (wineboot takes about 15 s); later runs reuse it.
#
#   make-wineprefix.sh PREFIX
set -euo pipefail
export WINEPREFIX=$1 WINEARCH=${WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ -f $WINEPREFIX/system.reg && -d $WINEPREFIX/drive_c/windows/system32 ]]; then
  echo "wine prefix $WINEPREFIX is ready"
  exit 0
fi
rm -rf "$WINEPREFIX"
wineboot --init
# wineboot returns before the registry is written out.
wineserver --wait
[[ -f $WINEPREFIX/system.reg ]] || { echo "FAILED: wineboot made no prefix" >&2; exit 1; }
echo "wine prefix $WINEPREFIX created"
