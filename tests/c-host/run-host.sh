#!/usr/bin/env bash
# Runs scenarios of the C test host against the plugin library, in a fresh
# directory with a data source "vuk" of its own (SQLite) and ODBC call
# tracing on.
#
#   run-host.sh native|wine HOST LIBRARY SQLITE-DRIVER WORK-DIR SCENARIO...
#
# With wine, HOST is a Win32 program and LIBRARY the DLL; WINEPREFIX names a
# prefix made by wineboot. wine's odbc32 hands the calls to the i386
# unixODBC, which reads the same ini files, so SQLITE-DRIVER is then the
# i386 driver.
set -euo pipefail
mode=$1 host=$2 library=$3 driver=$4 work=$5
shift 5

rm -rf "$work"
mkdir -p "$work/log"
# unixODBC cuts a trace file name of 63 bytes or more (and garbles it under
# wine), so the trace goes to a short name, made here and not before.
tracefile=$(mktemp -u "${TMPDIR:-/tmp}/orvi-trace.XXXXXX")
trap 'rm -f "$tracefile"' EXIT
cat >"$work/odbcinst.ini" <<INI
[ODBC]
Trace=Yes
TraceFile=$tracefile

[SQLite3]
Driver=$driver
INI
# ORVI_NO_DSN=1: an odbc.ini without "vuk".
if [[ ${ORVI_NO_DSN:-0} == 1 ]]; then
  : >"$work/odbc.ini"
else
  cat >"$work/odbc.ini" <<INI
[vuk]
Driver=SQLite3
Database=$work/vuk.db
StepAPI=1
INI
fi
export ODBCSYSINI=$work ODBCINI=$work/odbc.ini

# A Windows program sees the file system through drive Z:.
windows_path() { [[ $1 == /* ]] && printf 'Z:%s' "${1//\//\\}" || printf '%s' "$1"; }

case $mode in
  native) run=() ;;
  wine)
    : "${WINEPREFIX:?WINEPREFIX must name a win32 prefix}"
    export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    run=(wine)
    library=$(windows_path "$library") log=$(windows_path "$work/log")
    trace=$(windows_path "$tracefile") ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
: "${log:=$work/log}" "${trace:=$tracefile}"

for scenario in "$@"; do
  "${run[@]}" "$host" "$library" "$scenario" "$log" "$trace"
done
