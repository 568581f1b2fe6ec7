#!/usr/bin/env bash
# One orvi-host.exe session on both routes, compared byte for byte: under
# Debian 12's wine 8, whose odbc32 hands the calls to the i386 unixODBC and
# its SQLite driver, and on the Windows ODBC stack with the native ANSI
# SQLite driver. NULLs, UTF-8 text, a lone 0xC3 byte, a 70,000-byte value and
# the driver's error text: log, standard output, standard error and exit
# status must be the same.
#
#   same-session.sh HOST-EXE SQLITE-DRIVER-I386 UNIXODBC-PREFIX NATIVE-PREFIX WORK-DIR
# (run on the host; the native half goes through scripts/native-run.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# session DIR: the session, run in DIR/log, its outcome in DIR.
session() {
  local dir=$1 status=0
  mkdir -p "$dir/log"
  (cd "$dir/log" && wine "$host" -d . -c 1M -v -w 5 \
    -e "SELECT 1, NULL, 'abc' UNION ALL SELECT 2, 'x', NULL" \
    -e "SELECT CAST(x'5A6FC3AB' AS TEXT), CAST(x'C581C3B364C5BA' AS TEXT), CAST(x'E69DB1E4BAAC' AS TEXT)" \
    -e "SELECT 'lone', CAST(x'C3' AS TEXT), 'end'" \
    -e "SELECT * FROM nope" \
    -e "SELECT 'long', printf('%.*c', 70000, 'x') || 'END'" \
    -e "CREATE TABLE t (a)" -e "INSERT INTO t VALUES ('%d'), (NULL)" -e "SELECT a, a IS NULL FROM t" \
    >"$dir/out" 2>"$dir/err") || status=$?
  echo "$status" >"$dir/status"
}

if [[ ${1:-} == --windows ]]; then
  host=$2 work=$3
  source "$here/vuk-registry.sh"
  define_vuk user "$work/vuk.db"
  session "$work"
  exit 0
fi

host=$1 driver=$2 unixodbc_prefix=$3 native_prefix=$4 work=$5
rm -rf "$work"
mkdir -p "$work/unixodbc" "$work/windows"
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

printf '[SQLite3]\nDriver=%s\n' "$driver" >"$work/unixodbc/odbcinst.ini"
printf '[vuk]\nDriver=SQLite3\nDatabase=%s\n' "$work/unixodbc/vuk.db" >"$work/unixodbc/odbc.ini"
(export WINEPREFIX=$unixodbc_prefix ODBCSYSINI=$work/unixodbc ODBCINI=$work/unixodbc/odbc.ini
  session "$work/unixodbc")
WINEPREFIX=$native_prefix ORVI_ODBC_ROUTE=windows \
  "$here/../../scripts/native-run.sh" "$0" --windows "$host" "$work/windows"

failed=0
for file in status out err log/orvi_odbc.txt; do
  if ! cmp -s "$work/unixodbc/$file" "$work/windows/$file"; then
    echo "FAILED: $file differs between the routes:"
    diff <(od -c "$work/unixodbc/$file") <(od -c "$work/windows/$file") | head -n 20 | cut -c1-120
    failed=1
  fi
done
LC_ALL=C grep -aq $'^o Sent response (19 bytes): Zo\xc3\xab\xac\xc5\x81\xc3\xb3d\xc5\xba\xac\xe6\x9d\xb1\xe4\xba\xac\r$' \
  "$work/windows/log/orvi_odbc.txt" || { echo "FAILED: the UTF-8 row is not in the log"; failed=1; }
((failed == 0)) && echo "the same session on both routes: $(wc -c <"$work/windows/log/orvi_odbc.txt") log bytes alike"
exit $failed
