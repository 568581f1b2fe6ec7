#!/usr/bin/env bash
# orvi-host.exe and the DLL on the Windows ODBC stack with "vuk" on a MariaDB
# server through MariaDB Connector/ODBC for Windows (scripts/win32-mariadb-odbc.sh):
# one session and its log, rows and error lines to the byte. NULLs, latin1
# bytes and the separator byte inside a value, the driver's message of a
# failed statement, a value longer than the column buffer, binary data as
# hex digits, a value with a NUL byte, a fetch after the rows.
#
#   mariadb-odbc.sh HOST-EXE MARIADB-ODBC-DIR SERVER-SCRIPT WORK-DIR
# (run on this side with the native environment; skipped, exit 77, when
# MARIADB-ODBC-DIR is empty)
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
host=$1 driver=$2 server=$3 work=$4
[[ -d $driver ]] || { echo "SKIPPED: no MariaDB Connector/ODBC for Windows (scripts/win32-mariadb-odbc.sh)"; exit 77; }
: "${WINEPREFIX:?WINEPREFIX must name the native prefix}"

rm -rf "$work"
mkdir -p "$work/log"
mkdir -m 700 "$work/xdg"
trap '"$server" stop mariadb "$work/server" || true' EXIT
"$server" start mariadb "$work/server" 23139 >/dev/null
port=$(cat "$work/server/port")
native_run=("$here/../../scripts/native-run.sh" --bind "$WINEPREFIX" --bind "$(dirname "$host")"
  --bind "$work")
"${native_run[@]}" bash -c 'source "$0/vuk-registry.sh" && define_vuk_mariadb user "$1"' "$here" "$port"

cat >"$work/session" <<'EOF'
EXEC SELECT 1, NULL, 'abc' UNION ALL SELECT 2, 'x', 'y'
FETCH 100
FETCH 100
FETCH 100
EXEC SELECT * FROM nope
FETCH 100
EXEC SELECT CONCAT('Zo', CHAR(235 USING latin1)), CONCAT('a', CHAR(172 USING latin1), 'b'), ''
FETCH 100
EXEC SELECT 'long', REPEAT('x', 70000)
FETCH 80000
EXEC SELECT CAST(X'00AC41' AS BINARY(3)), CONCAT('a', CHAR(0 USING latin1), 'b')
FETCH 100
EOF

status=0
(cd "$work/log" && "${native_run[@]}" env XDG_RUNTIME_DIR="$work/xdg" wine "$host" -d . -r -w 8 ../session) \
  </dev/null >"$work/out" 2>"$work/err" || status=$?

failed=0
expect_bytes() {
  if ! cmp -s "$3" "$2"; then
    echo "FAIL: $1 differs from what was expected:"
    diff <(od -An -c "$3") <(od -An -c "$2") | head -n 20
    failed=1
  fi
}
# The server's version is in the driver's messages.
version=$(mariadb --no-defaults --socket="$(readlink -f "$work/server")/mysqld.sock" -u root -N \
  -e 'SELECT VERSION()' 2>/dev/null || true)
[[ -n $version ]] || version=$(grep -ao '\]\[[^]]*MariaDB[^]]*\]' "$work/log/orvi_odbc.txt" | head -n1 | tr -d '[]')
x70000=$(head -c 70000 /dev/zero | tr '\0' x)
printf 'o Sent response (70005 bytes): long\xac%s' "$x70000" >"$work/long-line"
{
  printf 'o Connect successfull.\r\n'
  printf "o Got request: SELECT 1, NULL, 'abc' UNION ALL SELECT 2, 'x', 'y'\r\n"
  printf 'o Sent response (6 bytes): 1\xac\xacabc\r\n'
  printf 'o Sent response (5 bytes): 2\xacx\xacy\r\n'
  printf 'o Empty set\r\no Sent response (-1 bytes): \r\n'
  printf 'o Got request: SELECT * FROM nope\r\n'
  printf "! SQL Error: [ma-3.1.15][%s]Table 'vuk.nope' doesn't exist\r\n" "$version"
  printf 'o Empty set\r\no Sent response (-1 bytes): \r\n'
  printf "o Got request: SELECT CONCAT('Zo', CHAR(235 USING latin1)), CONCAT('a', CHAR(172 USING latin1), 'b'), ''\r\n"
  printf 'o Sent response (8 bytes): Zo\xeb\xaca\xacb\xac\r\n'
  printf "o Got request: SELECT 'long', REPEAT('x', 70000)\r\n"
  head -c 65534 "$work/long-line"
  printf '\r\n'
  printf "o Got request: SELECT CAST(X'00AC41' AS BINARY(3)), CONCAT('a', CHAR(0 USING latin1), 'b')\r\n"
  printf 'o Sent response (10 bytes): 00ac41\xaca\r\n'
  printf 'o Disconnecting from database.\r\n'
} >"$work/expected-log"
expect_bytes "the log" "$work/log/orvi_odbc.txt" "$work/expected-log"
{
  printf '1\xac\xacabc\n2\xacx\xacy\n\n\n'
  printf 'Zo\xeb\xaca\xacb\xac\n'
  printf 'long\xac%s...(70000 bytes)\n' "${x70000:0:8}"
  printf '00ac41\xaca\n'
} >"$work/expected-out"
expect_bytes "standard output" "$work/out" "$work/expected-out"
{
  printf "../session:5: ! SQL Error: [ma-3.1.15][%s]Table 'vuk.nope' doesn't exist\n" "$version"
  printf 'orvi-host: ../session:12: row 1 cut at a NUL byte (count 10, text 8 bytes)\n'
} >"$work/expected-err"
expect_bytes "standard error" "$work/err" "$work/expected-err"
[[ $status == 3 ]] || { echo "FAIL: exit status $status, not 3"; failed=1; }
((failed == 0)) && echo "orvi-host.exe on MariaDB through Connector/ODBC for Windows: as expected"
exit $failed
