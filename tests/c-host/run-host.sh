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

# On the Windows ODBC stack (ORVI_ODBC_ROUTE=windows) the driver manager
# reads "vuk" from the registry, not from these files, and the trace is
# wine's own +odbc channel on standard error, which goes to the trace file.
route=${ORVI_ODBC_ROUTE:-unixodbc}
if [[ $route == windows ]]; then
  source "$(dirname "$0")/../native/vuk-registry.sh"
  if [[ ${ORVI_NO_DSN:-0} == 1 ]]; then
    remove_vuk
  elif [[ -n ${ORVI_VUK_POSTGRES_PORT:-} ]]; then
    # "vuk" on a PostgreSQL server through psqlODBC (tests/native/psqlodbc-c-host.sh).
    define_vuk_postgres user "$ORVI_VUK_POSTGRES_PORT"
  else
    define_vuk user "$work/vuk.db"
  fi
fi

# A Windows program sees the file system through drive Z:.
windows_path() { [[ $1 == /* ]] && printf 'Z:%s' "${1//\//\\}" || printf '%s' "$1"; }

case $mode in
  native) run=() ;;
  wine)
    : "${WINEPREFIX:?WINEPREFIX must name a win32 prefix}"
    export WINEARCH=${WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    run=(wine)
    library=$(windows_path "$library") log=$(windows_path "$work/log")
    trace=$(windows_path "$tracefile") ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
: "${log:=$work/log}" "${trace:=$tracefile}"

if [[ $route == windows ]]; then
  export WINEDEBUG=-all,+odbc,+debugstr ORVI_TRACE_STYLE=wine
  : >"$tracefile"
  status=0
  for scenario in "$@"; do
    "${run[@]}" "$host" "$library" "$scenario" "$log" "$trace" 2>>"$tracefile" || status=$?
    ((status == 0)) || break
  done
  # What the host itself wrote to standard error, without wine's trace.
  grep -v -e ":trace:odbc:" -e ":debugstr:" "$tracefile" >&2 || true
  exit $status
fi
for scenario in "$@"; do
  "${run[@]}" "$host" "$library" "$scenario" "$log" "$trace"
done
