#!/usr/bin/env bash
# A statement pasted after EXEC at orvi-host.exe's console under wine (which
# gives a program a console when its standard input is a terminal, here the
# pseudo-terminal of script(1)): the lines after the EXEC line are there at
# once, so the statement runs whole at its ';', never its first line alone.
#
#   wine-paste.sh HOST-EXE SQLITE-DRIVER-I386|- WORK-DIR   (WINEPREFIX set)
set -euo pipefail
host=$1 driver=$2 work=$3
source "$(dirname "$0")/../win32/wine-vuk.sh"
wine_environment
rm -rf "$work"
mkdir -p "$work/log"
wine_sqlite_vuk "$work" "$driver" StepAPI=1
log='Z:'${work//\//\\}'\log'

source "$(dirname "$0")/wine-console.sh"
rm -f "$work/err" "$work/out"
{
  wait_for "$work/err" 'orvi> '
  printf 'EXEC SELECT 6\rUNION ALL SELECT 7;\r'
  wait_for "$work/err" '(run; FETCH'
  printf 'FETCH\r'
  wait_for "$work/out" 6
  printf 'FETCH\r'
  wait_for "$work/out" 7
  printf 'quit\r'
  wait_ended
} | on_console "wine '$host' -d '$log' >'$work/out' 2>'$work/err'"
status=$(cat "$work/status" 2>/dev/null || echo none)
[[ $status == 0 ]] || fail "exit status $status, not 0 ($(cat "$work/err"))"
[[ $(cat "$work/out") == $'6\n7' ]] || fail "standard output: $(cat "$work/out")"
grep -q $'^o Got request: SELECT 6\r$' "$work/log/orvi_odbc.txt" &&
  grep -q $'^UNION ALL SELECT 7;\r$' "$work/log/orvi_odbc.txt" ||
  fail "the statement was not sent whole: $(grep -A1 'Got request' "$work/log/orvi_odbc.txt")"
((failed == 0)) && echo "orvi-host.exe under wine: a statement pasted after EXEC runs whole"
exit $failed
