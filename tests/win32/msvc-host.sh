#!/usr/bin/env bash
# The MSVC-ABI host under wine against orvi_odbc.dll, with a SQLite "vuk"
# reached through wine's odbc32 and the i386 unixODBC. First what the host
# imports: the system's KERNEL32 and msvcrt only, no MSVC runtime DLL, so
# what it proves does not lean on anything but the MSVC ABI.
#
#   msvc-host.sh OBJDUMP HOST-EXE DLL SQLITE-DRIVER-I386 WORK-DIR   (WINEPREFIX set)
set -euo pipefail
objdump=$1 host=$2 dll=$3 driver=$4 work=$5
source "$(dirname "$0")/wine-vuk.sh"
wine_environment

imports=$("$objdump" -p "$host" | awk '/DLL Name:/ {print toupper($3)}' | sort | tr '\n' ' ')
if [[ $imports != "KERNEL32.DLL MSVCRT.DLL " ]]; then
  echo "FAILED: the MSVC-ABI host imports $imports"
  exit 1
fi

rm -rf "$work"
mkdir -p "$work/log"
wine_sqlite_vuk "$work" "$driver"

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
wine "$host" "$(windows_path "$dll")" "$(windows_path "$work/log")"
