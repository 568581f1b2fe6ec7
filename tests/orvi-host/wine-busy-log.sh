#!/usr/bin/env bash
# Two orvi-host.exe runs never share a log under wine: while one session
# holds its log directory, a second run naming that directory with -d is
# refused with the holder named, a second run on the default directory gets
# a run-N directory of its own (said on standard error), and the first
# session's log is left whole. Once the first run has ended, its directory
# is free again.
#
#   wine-busy-log.sh HOST-EXE SQLITE-DRIVER-I386|- WORK-DIR   (WINEPREFIX set)
set -euo pipefail
host=$1 driver=$2 work=$3
source "$(dirname "$0")/../win32/wine-vuk.sh"
wine_environment
rm -rf "$work"
mkdir -p "$work/held"
wine_sqlite_vuk "$work" "$driver"
held='Z:'${work//\//\\}'\held'

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# hold-open LOG ARGS...: a session that keeps its directory while its
# standard input (a FIFO held open here) stays open, until LOG shows it has
# started; release ends it.
hold_open() {
  local log=$1
  shift
  rm -f "$work/hold"
  mkfifo "$work/hold"
  (wine "$host" "$@" -v <"$work/hold" >"$work/first-out" 2>"$work/first-err") &
  holder=$!
  exec 3>"$work/hold"
  for _ in $(seq 300); do
    [[ -s $log ]] && return 0
    sleep 0.2
  done
  fail "the first session never started its log $log"
}
release() {
  exec 3>&-
  wait "$holder" || fail "the first session ended with status $? ($(cat "$work/first-err"))"
}

# The directory named with -d, by another spelling than the first run's
# (a relative path from inside it).
hold_open "$work/held/orvi_odbc.txt" -d "$held"
status=0
(cd "$work/held" && wine "$host" -d . -e "SELECT 1" >"$work/out" 2>"$work/err" 3>&-) || status=$?
err=$(cat "$work/err")
[[ $status == 1 ]] || fail "a busy -d directory: exit status $status, not 1"
[[ $err =~ 'Start not tried: the log directory Z:'.*'\held is in use by process '[0-9]+' (orvi-host.exe)' ]] ||
  fail "a busy -d directory: standard error reads: $err"
[[ ! -s $work/out ]] || fail "a busy -d directory: the refused run wrote: $(cat "$work/out")"
echo "a busy -d directory: $err"
release
grep -q 'Disconnecting from database' "$work/held/orvi_odbc.txt" ||
  fail "the first session's log lost its last line: $(tail -2 "$work/held/orvi_odbc.txt")"
status=0
wine "$host" -d "$held" -e "SELECT 1" >/dev/null 2>"$work/err" || status=$?
[[ $status == 0 ]] || fail "the directory stayed busy after its run ended: $status $(cat "$work/err")"

# The default directory, %TEMP%\orvi-host.
temp=$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
default=$(winepath -u "$temp\\orvi-host")
mkdir -p "$default"
rm -f "$default/orvi_odbc.txt"
hold_open "$default/orvi_odbc.txt"
status=0
wine "$host" -e "SELECT 2" >"$work/out" 2>"$work/err" 3>&- || status=$?
err=$(cat "$work/err")
[[ $status == 0 && $(cat "$work/out") == 2 ]] || fail "a busy default directory: exit $status, out $(cat "$work/out")"
[[ $err =~ 'the log is '.*'\orvi-host\run-'[0-9]+'\orvi_odbc.txt ('.*'\orvi-host is in use by process '[0-9]+' (orvi-host.exe))' ]] ||
  fail "a busy default directory: standard error reads: $err"
echo "a busy default directory: $err"
release
grep -q 'Disconnecting from database' "$default/orvi_odbc.txt" ||
  fail "the first session's default log lost its last line"
# The second run ended with exit status 0: its run-N directory is gone.
if compgen -G "$default/run-*" >/dev/null; then
  fail "a run-N directory stayed behind: $(ls -d "$default"/run-*)"
fi
rm -rf "$default"/run-*

((failed == 0)) && echo "orvi-host.exe under wine: a busy log directory is never shared"
exit $failed
