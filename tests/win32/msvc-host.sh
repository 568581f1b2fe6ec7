#!/usr/bin/env bash
# The MSVC-ABI host under wine against orvi_odbc.dll, with a SQLite "vuk"
# reached through wine's odbc32 and the i386 unixODBC. First what the host
# imports: the system's KERNEL32 and msvcrt only, no MSVC runtime DLL, so
# what it proves does not lean on anything but the MSVC ABI.
#
#   msvc-host.sh OBJDUMP HOST-EXE DLL SQLITE-DRIVER-I386 WORK-DIR   (WINEPREFIX set)
set -euo pipefail
objdump=$1 host=$2 dll=$3 driver=$4 work=$5
: "${WINEPREFIX:?WINEPREFIX must name a win32 prefix}"
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

imports=$("$objdump" -p "$host" | awk '/DLL Name:/ {print toupper($3)}' | sort | tr '\n' ' ')
if [[ $imports != "KERNEL32.DLL MSVCRT.DLL " ]]; then
  echo "FAILED: the MSVC-ABI host imports $imports"
  exit 1
fi

rm -rf "$work"
mkdir -p "$work/log"
printf '[SQLite3]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
printf '[vuk]\nDriver=SQLite3\nDatabase=%s\n' "$work/vuk.db" >"$work/odbc.ini"
export ODBCSYSINI=$work ODBCINI=$work/odbc.ini
# On the Windows ODBC stack, "vuk" comes from the registry.
if [[ ${ORVI_ODBC_ROUTE:-unixodbc} == windows ]]; then
  source "$(dirname "$0")/../native/vuk-registry.sh"
  define_vuk user "$work/vuk.db"
fi

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
wine "$host" "$(windows_path "$dll")" "$(windows_path "$work/log")"
