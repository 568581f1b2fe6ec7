#!/usr/bin/env bash
# The 32-bit DLL on 64-bit Windows: a 32-bit host in a 64-bit prefix sees
# the machine's ODBC keys of the 32-bit view (WOW6432Node) only. "vuk" as a
# system data source imported with `reg import /reg:64` is not found by it;
# imported with `/reg:32`, as the guide says for a 32-bit host, it is.
#
#   wow64.sh PREFIX64 DRIVER-DIR HOST-EXE WORK-DIR   (inside the native tree)
set -euo pipefail
prefix=$1 drivers=$2 host=$3 work=$4
here=$(dirname "$0")
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
"$here/make-prefix.sh" "$prefix" "$drivers" >/dev/null
source "$here/vuk-registry.sh"
rm -rf "$work"
mkdir -p "$work"
failed=0

# run VIEW: "vuk" in that view only, then SELECT 1 from the 32-bit host.
run() {
  # Nothing left from an earlier run in either view.
  VUK_REG_VIEW=32 remove_vuk
  VUK_REG_VIEW=64 remove_vuk
  VUK_REG_VIEW=$1 define_vuk system "$work/vuk.db"
  mkdir -p "$work/$1"
  status=0
  (cd "$work/$1" && wine "$host" -d . -e "SELECT 1") >"$work/$1/out" 2>"$work/$1/err" || status=$?
}

run 64
if [[ $status != 1 ]] || ! grep -q '^! Error while connecting to database: no diagnostic record' \
  "$work/64/orvi_odbc.txt"; then
  echo "FAILED: a 32-bit host found \"vuk\" in the 64-bit view: exit $status"
  cat "$work/64/orvi_odbc.txt" "$work/64/err"
  failed=1
fi
run 32
if [[ $status != 0 || $(tr -d '\r' <"$work/32/out") != 1 ]]; then
  echo "FAILED: a 32-bit host did not use \"vuk\" from the 32-bit view: exit $status"
  cat "$work/32/out" "$work/32/err"
  failed=1
fi
# The registry reaches the disk when the server ends.
wineserver -w
grep -q '^\[Software\\\\Wow6432Node\\\\ODBC\\\\ODBC.INI\\\\vuk\]' "$prefix/system.reg" ||
  { echo "FAILED: /reg:32 did not write under WOW6432Node"; failed=1; }
((failed == 0)) && echo "32-bit host in a 64-bit prefix: /reg:64 \"vuk\" unseen, /reg:32 \"vuk\" used"
exit $failed
