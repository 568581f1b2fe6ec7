#!/usr/bin/env bash
# The loader's own trace of a session on the Windows ODBC stack: wine's
# ODBC32 (its driver manager) loads the native SQLite driver DLL from the
# path in the registry, and no Linux ODBC library is loaded; the tree has
# none to load.
#
#   loaddll.sh HOST-EXE WORK-DIR   (inside the native tree, WINEPREFIX set)
set -euo pipefail
host=$1 work=$2
source "$(dirname "$0")/vuk-registry.sh"
rm -rf "$work"
mkdir -p "$work"
define_vuk user "$work/vuk.db"
status=0
(cd "$work" && WINEDEBUG=+loaddll,+winediag wine "$host" -d . -e "SELECT 'native'") \
  >"$work/out" 2>"$work/trace" || status=$?
failed=0
fail() { echo "FAILED: $*"; failed=1; }
[[ $status == 0 && $(tr -d '\r' <"$work/out") == native ]] || fail "the session: exit $status, $(cat "$work/out")"
# The driver DLL from the folder of the guide's example; wine's trace
# doubles each backslash.
folder=$(vuk_driver_folder)
driver_loaded="Loaded L\"C:\\\\${folder//\//\\\\}\\\\sqlite3odbcnw.dll\" at "
grep -F "$driver_loaded" "$work/trace" | grep -q ': native' ||
  fail "the native driver DLL was not loaded from $folder"
grep -q 'Loaded L"C:\\\\windows\\\\system32\\\\ODBC32.dll" at [0-9A-F]*: builtin' "$work/trace" ||
  fail "wine's ODBC32 was not loaded"
grep -q 'failed to open library "libodbc.so.2"' "$work/trace" ||
  fail "ODBC32 did not look for libodbc and fail"
libodbc=$(find /usr/lib /lib -name 'libodbc.so*' 2>/dev/null | head -n 3)
[[ -z $libodbc ]] || fail "the tree has a Linux ODBC library: $libodbc"
((failed == 0)) || { grep -i 'odbc\|sqlite' "$work/trace" | head -n 20; exit 1; }
echo "loaded:"
grep -o 'Loaded L"[^"]*\(odbc\|ODBC\)[^"]*" at [0-9A-F]*: [a-z]*' "$work/trace"
