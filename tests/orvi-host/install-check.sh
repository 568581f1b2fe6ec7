#!/usr/bin/env bash
# cmake --install into a fresh prefix: the library, orvi-host and the header
# land in the GNU standard places, the installed orvi-host finds the installed
# library by itself, and a C host built against the header alone runs.
# Usage: install-check.sh BUILD-DIR WORK-DIR C-COMPILER SQLITE-ODBC-DRIVER
set -euo pipefail
build=$1 work=$2 cc=$3 sqlite_driver=$4
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "FAIL: $*"; cat "$work/install.log"; exit 1; }
[[ -x $prefix/bin/orvi-host ]] || fail "no bin/orvi-host"
[[ -f $prefix/include/orvi_plugin.h ]] || fail "no include/orvi_plugin.h"
library=$(find "$prefix" -name 'liborvi-odbc.so' -path '*/lib*/*' | head -n1)
[[ -n $library ]] || fail "no liborvi-odbc.so under lib"

# With no data source at all, Start fails (exit 1): the library was found and
# loaded. Exit 2 would mean it was not.
mkdir -p "$work/empty" "$work/logs"
: >"$work/empty/odbc.ini"
: >"$work/empty/odbcinst.ini"
status=0
ODBCSYSINI=$work/empty ODBCINI=$work/empty/odbc.ini \
  "$prefix/bin/orvi-host" -d "$work/logs" -e "SELECT 1" 2>"$work/err" || status=$?
[[ $status == 1 ]] || { cat "$work/err"; fail "installed orvi-host exited $status, not 1"; }
grep -q "Data source name not found" "$work/logs/orvi_odbc.txt" || fail "no log from the plugin"

# The README's host, its C text taken from the README as it stands (the
# first C block under "Writing a host"), built against the installed header
# alone, with the README's compiler line and warnings as errors, and run on
# the installed library with a SQLite "vuk".
readme=$(cd "$(dirname "$0")/../.." && pwd)/README.md
awk '/^## Writing a host/ { section = 1; next } /^## / { section = 0 }
  section && /^```c$/ && !done { on = 1; next } on && /^```$/ { on = 0; done = 1 } on' \
  "$readme" >"$work/host.c"
grep -q 'int main' "$work/host.c" || fail "no C host in the README's \"Writing a host\""
"$cc" -std=c99 -Wall -Wextra -Werror -I"$prefix/include" "$work/host.c" -o "$work/host" -ldl ||
  fail "the README's host does not build against the installed header"
mkdir -p "$work/dsn"
printf '[SQLite3]\nDriver=%s\n' "$sqlite_driver" >"$work/dsn/odbcinst.ini"
printf '[vuk]\nDriver=SQLite3\nDatabase=%s\n' "$work/dsn/vuk.db" >"$work/dsn/odbc.ini"
code=0
got=$(ODBCSYSINI=$work/dsn ODBCINI=$work/dsn/odbc.ini "$work/host" "$library" "$work/logs" \
  "SELECT 1, 'Ana' UNION ALL SELECT 2, NULL") || code=$?
[[ $code == 0 && $got == $'1\tAna\n2\t' ]] || fail "the README's host exited $code and printed: $got"
# The demo's people, whose 東京 ends in the separator's byte: split as
# orvi-host splits them, every value whole.
sqlite3 "$work/dsn/vuk.db" ".read $(dirname "$readme")/demo/sample.sql" || fail "sqlite3 could not load the demo"
code=0
got=$(ODBCSYSINI=$work/dsn ODBCINI=$work/dsn/odbc.ini "$work/host" "$library" "$work/logs" \
  "SELECT id, name, city, born FROM people ORDER BY id") || code=$?
expected=$(printf '1\tAna Kovač\tŁódź\t1984\n2\tZoë Ærø\tZürich\t\n3\tΕλένη\t\t1991\n4\t\t東京\t1979\n5\tBo\tZürich\t2001')
[[ $code == 0 && $got == "$expected" ]] ||
  fail "the README's host on the demo's people exited $code and printed:"$'\n'"$got"
# Its errors: a log directory that does not exist, a library without the export.
code=0
ODBCSYSINI=$work/dsn ODBCINI=$work/dsn/odbc.ini "$work/host" "$library" "$work/none" "SELECT 1" \
  2>"$work/host.err" || code=$?
[[ $code == 1 ]] && grep -q '^Start failed' "$work/host.err" ||
  fail "the README's host without a log directory: exit $code, $(cat "$work/host.err")"
other=$(ldd "$library" | awk '$1 ~ /^libodbc\.so/ {print $3}')
code=0
"$work/host" "$other" "$work/logs" "SELECT 1" 2>/dev/null || code=$?
[[ $code == 2 ]] || fail "the README's host on a library without GetClassObject: exit $code"
echo "install check passed: $library"
