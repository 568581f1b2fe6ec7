#!/usr/bin/env bash
# orvi-host.exe under wine with orvi_odbc.dll beside it, found without
# --library: a session with NULLs, a long value, a failed statement on
# standard error and exit status 3, against a SQLite "vuk" reached through
# wine's odbc32 and the i386 unixODBC.
#
#   wine-smoke.sh HOST-EXE SQLITE-DRIVER-I386 WORK-DIR   (WINEPREFIX set)
#
# HOST-EXE is orvi-host.exe built beside orvi_odbc.dll.
set -euo pipefail
host=$1 driver=$2 work=$3
source "$(dirname "$0")/../win32/wine-vuk.sh"
wine_environment
rm -rf "$work"
mkdir -p "$work/log"
wine_sqlite_vuk "$work" "$driver" StepAPI=1

status=0
cd "$work/log"
wine "$host" -d . -c 1M -v -w 5 \
  -e "SELECT 1, NULL, 'abc' UNION ALL SELECT 2, 'x', 'y'" \
  -e "SELECT * FROM nope" \
  -e "SELECT 'long', printf('%.*c', 70000, 'x') || 'END'" \
  >"$work/out" 2>"$work/err" || status=$?

failed=0
expect() {
  if [[ $2 != "$3" ]]; then
    echo "FAIL: $1: got"
    printf '%s\n' "$2"
    echo "expected"
    printf '%s\n' "$3"
    failed=1
  fi
}
expect "exit status" "$status" 3
expect "standard output" "$(cat "$work/out")" \
  "$(printf '%s\n' "> EXEC SELECT 1, NULL, 'abc' UNION ALL SELECT 2, 'x', 'y'" $'1\t\tabc' $'2\tx\ty' \
    '> EXEC SELECT * FROM nope' \
    "> EXEC SELECT 'long', printf('%.*c', 70000, 'x') || 'END'" $'long\txxxxx...(70003 bytes)')"
expect "standard error" "$(cat "$work/err")" '! SQL Error: [SQLite]no such table: nope (1)'
# The log was written where the Windows program ran, with CR LF line ends.
expect "last log line" "$(tail -c 32 "$work/log/orvi_odbc.txt" | od -An -c | tr -s ' ')" \
  "$(printf 'o Disconnecting from database.\r\n' | od -An -c | tr -s ' ')"

# --help speaks of Windows: the DLL beside the program, %TEMP%, backslashes.
help=$(wine "$host" --help)
for text in 'Usage: orvi-host.exe' 'orvi_odbc.dll beside orvi-host.exe' '%TEMP%\orvi-host' 'when the run ends with exit status 0' \
  'C:\checks\vuk'; do
  [[ $help == *"$text"* ]] || { echo "FAIL: --help lacks: $text"; failed=1; }
done
[[ $help != *'$XDG_STATE_HOME'* && $help != *liborvi* ]] || { echo "FAIL: --help names Linux paths"; failed=1; }
# The ODBC administrator of the program's own kind: a 64-bit program sees
# only System32's data sources. The PE header's machine field tells the kind.
peOffset=$(od -An -t u4 -j 60 -N 4 "$host" | tr -d ' ')
machine=$(od -An -t x2 -j $((peOffset + 4)) -N 2 "$host" | tr -d ' ')
if [[ $machine == 8664 ]]; then
  administrator='64-bit ODBC data source: add it in the 64-bit'
  wrong=SysWOW64
else
  administrator='32-bit ODBC data source: add it in the 32-bit'
  wrong=System32
fi
help_line=$(tr '\n' ' ' <<<"$help")
[[ $help_line == *"$administrator"* && $help != *"$wrong"* ]] ||
  { echo "FAIL: --help of a program of machine $machine names the wrong ODBC administrator"; failed=1; }
# A library that is no DLL: the system's text with the path in it, not "%1",
# and the path shown whole (no "..").
printf 'plain text\n' >"$work/log/not-a-dll.dll"
status=0
wine "$host" -l 'sub\..\not-a-dll.dll' -e "SELECT 1" >/dev/null 2>"$work/load-err" || status=$?
expect "exit status for a file that is no DLL" "$status" 2
load=$(cat "$work/load-err")
[[ $load == *'cannot load plugin library '*'\log\not-a-dll.dll: '* && $load != *%1* && $load != *..* ]] ||
  { echo "FAIL: the load error reads: $load"; failed=1; }
echo "orvi-host.exe, a file that is no DLL: $load"
((failed == 0)) && echo "orvi-host.exe under wine: session as expected"
exit $failed
