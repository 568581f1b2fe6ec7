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

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# on-console COMMAND: run under a terminal of its own, fed from standard
# input; the command's status in $work/status. The Ctrl-C typed at the
# prompt also reaches the terminal's process group as SIGINT (wine leaves
# the terminal's ISIG on), so the shell around COMMAND is bash, which waits
# to see whether its child died of it: dash, script(1)'s shell when SHELL is
# /bin/sh or unset, dies at once and never writes the status.
on_console() {
  rm -f "$work/status"
  SHELL=/bin/bash timeout 60 script -qfec "$1; echo \$? >'$work/status'" /dev/null >"$work/terminal" || true
  status=$(cat "$work/status" 2>/dev/null || echo none)
}

# wait-for FILE TEXT: until FILE holds TEXT, at most 30 seconds.
wait_for() {
  for _ in $(seq 150); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
}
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
  # Input kept open until the session has ended: script(1) ends it when
  # its input does.
  for _ in $(seq 300); do
    [[ -s $work/status ]] && break
    sleep 0.2
  done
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
  for _ in $(seq 300); do
    [[ -s $work/status ]] && break
    sleep 0.2
  done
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
