#!/usr/bin/env bash
# Ctrl-C at orvi-host.exe's console under wine, which gives a program a
# console when its standard input is a terminal (here the pseudo-terminal of
# script(1)):
# - sent during a long listing (GenerateConsoleCtrlEvent, by CONSOLE-EVENT):
#   the listing stops, Stop runs (the log gets its last line), exit 130;
# - typed at the prompt: the line typed so far is dropped, the session goes
#   on (the next statement's rows are shown, not cut short by the old
#   Ctrl-C), and "quit" ends it with exit 0;
# - typed during a listing at the prompt: the listing stops, and the next
#   statement's values all come (the FETCH string refilled to the whole
#   capacity).
#
#   wine-ctrl-c.sh HOST-EXE CONSOLE-EVENT-EXE SQLITE-DRIVER-I386|- WORK-DIR
#   (WINEPREFIX set)
set -euo pipefail
host=$1 event=$2 driver=$3 work=$4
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
  printf 'SELECT 4'
  sleep 1
  printf '\003'
  sleep 1
  printf '9;\r'
  sleep 1
  printf 'SELECT 5;\r'
  wait_for "$work/out" 5
  sleep 1
  printf 'quit\r'
  wait_ended
} | on_console "wine '$host' -d '$log' >'$work/out' 2>'$work/err'"
status=$(cat "$work/status" 2>/dev/null || echo none)  # on_console ran in the pipeline's subshell
[[ $status == 0 ]] || fail "Ctrl-C at the prompt: exit status $status, not 0"
[[ $(cat "$work/out") == 5 ]] || fail "Ctrl-C at the prompt: standard output: $(cat "$work/out")"
grep -q 'listing stopped\|interrupted' "$work/err" &&
  fail "Ctrl-C at the prompt reached the next line: $(cat "$work/err")"
[[ $(tail -1 "$work/log/orvi_odbc.txt") == 'o Disconnecting from database.'* ]] ||
  fail "Ctrl-C at the prompt: the log ends: $(tail -1 "$work/log/orvi_odbc.txt")"

# Ctrl-C typed during a listing at the prompt stops it; the FETCH string it
# left holds that row's NUL, and the next statement still gets the whole
# capacity: all its values come.
rm -f "$work/err" "$work/out"
{
  wait_for "$work/err" 'orvi> '
  printf 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000000) SELECT i FROM n;\r'
  wait_for "$work/out" 5000
  printf '\003'
  wait_for "$work/err" 'listing stopped'
  printf "SELECT 'ab', 'cdefghijklmnop', 'k';\r"
  wait_for "$work/out" cdefghijklmnop
  sleep 1
  printf 'quit\r'
  wait_ended
} | on_console "wine '$host' -d '$log' >'$work/out' 2>'$work/err'"
status=$(cat "$work/status" 2>/dev/null || echo none)
[[ $status == 0 ]] || fail "Ctrl-C during a listing at the prompt: exit status $status, not 0 ($(cat "$work/err"))"
grep -q 'listing stopped' "$work/err" ||
  fail "Ctrl-C during a listing at the prompt: not stopped: $(tail -c 300 "$work/err")"
grep -qaxF "$(printf 'ab\tcdefghijklmnop\tk')" "$work/out" ||
  fail "after Ctrl-C stopped a listing, the next statement: $(tail -2 "$work/out")"

# A listing far longer than it takes to show its first rows, when Ctrl-C
# is sent.
windowsOut='Z:'${work//\//\\}'\out'
rm -f "$work/out"
rows=20000000
on_console "wine '$event' '$windowsOut' '$host' -d '$log' -e \"\\\"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows) SELECT i FROM n\\\"\" >'$work/out' 2>'$work/err'" </dev/null
shown=$(wc -l <"$work/out")
[[ $status == 130 ]] || fail "Ctrl-C during a listing: exit status $status, not 130 ($(cat "$work/err"))"
((shown > 0 && shown < rows)) || fail "Ctrl-C during a listing: $shown rows shown of $rows"
[[ $(tail -1 "$work/log/orvi_odbc.txt") == 'o Disconnecting from database.'* ]] ||
  fail "Ctrl-C during a listing: Stop did not run; the log ends: $(tail -1 "$work/log/orvi_odbc.txt")"
echo "Ctrl-C during a listing: exit $status after $shown of $rows rows"

((failed == 0)) && echo "orvi-host.exe under wine: Ctrl-C stops a listing, and clears the line at the prompt"
exit $failed
