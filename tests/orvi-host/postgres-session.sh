#!/usr/bin/env bash
# orvi-host and the plugin library against PostgreSQL through psqlODBC and a
# server on 127.0.0.1: one session of requests, and the log, the rows and the
# error lines it must give, to the byte, on both routes. psqlODBC's message
# of two lines, 8-bit values and the separator byte inside a value, a value
# longer than the column buffer and one that does not fit, then a start
# without a server.
#
#   postgres-session.sh native|wine|windows HOST PSQLODBC SERVER-SCRIPT WORK-DIR
#
# native: the Linux orvi-host and library with the Linux psqlODBC. wine:
# orvi-host.exe and orvi_odbc.dll under wine (WINEPREFIX set), whose odbc32
# hands the calls to the i386 unixODBC, with the i386 psqlODBC. windows:
# orvi-host.exe on the Windows ODBC stack (scripts/native-run.sh, the native
# prefix in WINEPREFIX), wine 10's driver manager reading "vuk" from the
# registry and loading psqlODBC's Windows driver (PSQLODBC is the folder of
# scripts/win32-psqlodbc.sh, which tests/native/make-prefix.sh installed in
# the prefix; skipped when there is none). The server and the checks run
# on this side; only orvi-host.exe and the registry's writes run in the tree.
set -euo pipefail
mode=$1 host=$2 driver=$3 server=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
# Each route starts from a port of its own, so that two build trees running
# at once do not race for one.
case $mode in
  native) run=() port=25429 ;;
  wine)
    : "${WINEPREFIX:?WINEPREFIX must name a win32 prefix}"
    export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    run=(wine) port=25449
    ;;
  windows)
    : "${WINEPREFIX:?WINEPREFIX must name the native prefix}"
    [[ -d $driver ]] || { echo "SKIPPED: no psqlODBC for Windows (scripts/win32-psqlodbc.sh)"; exit 77; }
    # wine 10 says on standard error when it has no XDG_RUNTIME_DIR.
    run=("$here/../../scripts/native-run.sh" --bind "$WINEPREFIX" --bind "$(dirname "$host")"
      --bind "$work" env XDG_RUNTIME_DIR="$work/xdg" wine)
    port=25469
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
rm -rf "$work"
mkdir -p "$work/log" "$work/no-server"
mkdir -m 700 "$work/xdg"

trap '"$server" stop postgres "$work/server" || true' EXIT
"$server" start postgres "$work/server" "$port" >/dev/null
port=$(cat "$work/server/port")

# The data source as the server suites define it: LATIN1 on the client side,
# the host's 8-bit text.
if [[ $mode == windows ]]; then
  # The same values in the registry, written as the deployment guide's
  # psqlODBC example writes "vuk".
  VUK_EXTRA=$'"ConnSettings"="SET client_encoding TO \'LATIN1\'"\n"UseDeclareFetch"="1"\n"Fetch"="100"' \
    "$here/../../scripts/native-run.sh" --bind "$WINEPREFIX" bash -c \
    'source "$0/../native/vuk-registry.sh" && define_vuk_postgres user "$1"' "$here" "$port"
else
  printf '[PostgreSQL]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
  {
    printf '[vuk]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=%s\nDatabase=vuk\nUsername=vuk\n' "$port"
    printf "ConnSettings=SET client_encoding TO 'LATIN1'\nUseDeclareFetch=1\nFetch=100\n"
  } >"$work/odbc.ini"
  export ODBCSYSINI=$work ODBCINI=$work/odbc.ini
fi

cat >"$work/session" <<'EOF'
EXEC SELECT 1, NULL, 'abc' UNION ALL SELECT 2, 'x', 'y'
FETCH 100
FETCH 100
FETCH 100
EXEC SELECT * FROM nope
FETCH 100
EXEC SELECT 'Zo' || chr(235), 'a' || chr(172) || 'b', ''
FETCH 100
EXEC SELECT 'hello', 'x'
FETCH 4
EXEC SELECT 'long', repeat('x', 70000) || 'END'
FETCH 80000
FETCH 80000
EXEC SELECT repeat('y', 70000)
FETCH 69999
EOF

status=0
(cd "$work/log" && "${run[@]}" "$host" -d . -r -w 8 ../session) </dev/null >"$work/out" 2>"$work/err" ||
  status=$?

failed=0
# expect_bytes WHAT FILE EXPECTED-FILE
expect_bytes() {
  local what=$1 file=$2 expected=$3
  if ! cmp -s "$expected" "$file"; then
    echo "FAIL: $what differs from what was expected:"
    diff <(od -An -c "$expected") <(od -An -c "$file") | head -n 20
    failed=1
  fi
}

x70000=$(head -c 70000 /dev/zero | tr '\0' x)
# The long row's whole line, cut below from a file: cut from a pipe, the
# writer could die of SIGPIPE once head has its bytes, and pipefail would
# end the script there without a word.
printf 'o Sent response (70008 bytes): long\xac%sEND' "$x70000" >"$work/long-line"
# A log line holds 65,535 bytes with its line feed: the row's line is cut
# there, in the log only.
{
  printf 'o Connect successfull.\r\n'
  printf "o Got request: SELECT 1, NULL, 'abc' UNION ALL SELECT 2, 'x', 'y'\r\n"
  printf 'o Sent response (6 bytes): 1\xac\xacabc\r\n'
  printf 'o Sent response (5 bytes): 2\xacx\xacy\r\n'
  printf 'o Empty set\r\no Sent response (-1 bytes): \r\n'
  printf 'o Got request: SELECT * FROM nope\r\n'
  printf '! SQL Error: ERROR: relation "nope" does not exist;\r\nError while executing the query\r\n'
  printf 'o Empty set\r\no Sent response (-1 bytes): \r\n'
  printf "o Got request: SELECT 'Zo' || chr(235), 'a' || chr(172) || 'b', ''\r\n"
  printf 'o Sent response (8 bytes): Zo\xeb\xaca\xacb\xac\r\n'
  printf "o Got request: SELECT 'hello', 'x'\r\n"
  printf 'o Sent response (2 bytes): \xacx\r\n'
  printf "o Got request: SELECT 'long', repeat('x', 70000) || 'END'\r\n"
  head -c 65534 "$work/long-line"
  printf '\r\n'
  printf 'o Empty set\r\no Sent response (-1 bytes): \r\n'
  printf "o Got request: SELECT repeat('y', 70000)\r\n"
  printf 'o Sent response (0 bytes): \r\n'
  printf 'o Disconnecting from database.\r\n'
} >"$work/expected-log"
expect_bytes "the log" "$work/log/orvi_odbc.txt" "$work/expected-log"

# The rows as the plugin wrote them into the host's string, whole.
{
  printf '1\xac\xacabc\n2\xacx\xacy\n\n\n'
  printf 'Zo\xeb\xaca\xacb\xac\n\xacx\n'
  printf 'long\xac%s...(70003 bytes)\n\n\n' "${x70000:0:8}"
} >"$work/expected-out"
expect_bytes "standard output" "$work/out" "$work/expected-out"
printf '../session:5: ! SQL Error: ERROR: relation "nope" does not exist;\nError while executing the query\n' \
  >"$work/expected-err"
expect_bytes "standard error" "$work/err" "$work/expected-err"
[[ $status == 3 ]] || { echo "FAIL: exit status $status, not 3"; failed=1; }

# No server on the port any more: Start fails with libpq's reason.
"$server" stop postgres "$work/server"
status=0
(cd "$work/no-server" && "${run[@]}" "$host" -d . -e "SELECT 1") </dev/null >/dev/null 2>&1 || status=$?
[[ $status == 1 ]] || { echo "FAIL: without a server: exit status $status, not 1"; failed=1; }
first=$(head -n 1 "$work/no-server/orvi_odbc.txt" | tr -d '\r')
wanted="! Error while connecting to database: [unixODBC]connection to server at \"127.0.0.1\", port $port failed: Connection refused"
# On Windows libpq's message has the Winsock error code (WSAECONNREFUSED),
# and no driver manager's prefix.
[[ $mode == windows ]] &&
  wanted="! Error while connecting to database: connection to server at \"127.0.0.1\", port $port failed: Connection refused (0x0000274D/10061)"
[[ $first == "$wanted" ]] || { echo "FAIL: without a server, the log begins: $first"; failed=1; }
[[ $(tail -n 1 "$work/no-server/orvi_odbc.txt") == $'o Disconnecting from database.\r' ]] ||
  { echo "FAIL: without a server, no last line"; failed=1; }

((failed == 0)) && echo "orvi-host ($mode) on PostgreSQL through psqlODBC: as expected"
exit $failed
