#!/usr/bin/env bash
# What docs/windows-deployment.md tells an administrator, done under wine
# with the folder unpacked from the release zip (release.zip leaves it):
# orvi-host.exe finds orvi_odbc.dll beside it; "SELECT 1" checks a data
# source; each outcome leaves the log lines and exit statuses the guide
# describes, and every log line met here is in the guide's table; the
# password file is where the guide says libpq looks for it.
#
#   windows-deployment.sh UNPACKED-DIR GUIDE APPDATA-PATH-EXE SQLITE-DRIVER-I386 WORK-DIR
# (WINEPREFIX set; ORVI_VERSION the package version, from project())
set -euo pipefail
unpacked=$1 guide=$2 appdata_path=$3 driver=$4 work=$5
: "${WINEPREFIX:?WINEPREFIX must name a win32 prefix}"
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$work"
mkdir -p "$work/elsewhere"
status=0
fail() { echo "FAILED: $*"; status=1; }
host=$unpacked/orvi-odbc-${ORVI_VERSION:?}-win32/orvi-host.exe
[[ -f $host ]] || { echo "FAILED: no unpacked $host"; exit 1; }

# "vuk" as a user data source: unixODBC, which wine's odbc32 hands the calls
# to, reads user data sources from ODBCINI and system ones from the
# odbc.ini in ODBCSYSINI, which has none here.
mkdir -p "$work/system" "$work/user"
printf '[SQLite3]\nDriver=%s\n' "$driver" >"$work/system/odbcinst.ini"
printf '[vuk]\nDriver=SQLite3\nDatabase=%s\n' "$work/vuk.db" >"$work/user/odbc.ini"
: >"$work/user/empty.ini"
export ODBCSYSINI=$work/system

# On the Windows ODBC stack (ORVI_ODBC_ROUTE=windows) "vuk" is written to
# the registry as the guide's .reg example does, as a user and as a system
# data source, and the ini files are not read.
route=${ORVI_ODBC_ROUTE:-unixodbc}
[[ $route == windows ]] && source "$(dirname "$0")/../native/vuk-registry.sh"
ini=$work/user/odbc.ini
# vuk user|system|none: where "vuk" is defined for the next run.
vuk() {
  if [[ $route == windows ]]; then
    if [[ $1 == none ]]; then remove_vuk; else define_vuk "$1" "$work/vuk.db"; fi
  else
    ini=$work/user/odbc.ini
    if [[ $1 == none ]]; then ini=$work/user/empty.ini; fi
  fi
}

# run NAME LOG-DIR ARGS...: orvi-host.exe run from an unrelated directory,
# so the DLL can only be found beside the program.
run() {
  local name=$1 log=$2
  shift 2
  mkdir -p "$work/$name"
  code=0
  (cd "$work/elsewhere" && ODBCINI=$ini wine "$host" -d "$log" "$@") \
    >"$work/$name/out" 2>"$work/$name/err" || code=$?
}
logs=()

scopes=(user)
[[ $route == windows ]] && scopes+=(system)
for scope in "${scopes[@]}"; do
  vuk "$scope"
  run "check-$scope" "$work/check-$scope" -e "SELECT 1"
  [[ $code == 0 && $(cat "$work/check-$scope/out") == 1 ]] ||
    fail "SELECT 1 on a good $scope data source: exit $code, printed $(cat "$work/check-$scope/out" "$work/check-$scope/err")"
  logs+=("$work/check-$scope/orvi_odbc.txt")
done

# Without "vuk", unixODBC says "Data source name not found"; wine's driver
# manager gives no diagnostic record at all, and the plugin says so.
vuk none
run no-dsn "$work/no-dsn" -e "SELECT 1"
[[ $code == 1 ]] || fail "without vuk: exit $code"
grep -q '^o Disconnecting' "$work/no-dsn/orvi_odbc.txt" || fail "without vuk: no last line"
no_dsn_reason='.*Data source name not found'
[[ $route == windows ]] && no_dsn_reason=$'no diagnostic record (SQLConnect returned -1)\r$'
grep -q "^! Error while connecting to database: $no_dsn_reason" \
  "$work/no-dsn/orvi_odbc.txt" || fail "without vuk: $(cat "$work/no-dsn/orvi_odbc.txt")"
logs+=("$work/no-dsn/orvi_odbc.txt")
vuk user

run sql-error "$work/sql-error" -e "SELECT * FROM nope" -e "SELECT 1 WHERE 0"
[[ $code == 3 ]] || fail "a failing statement: exit $code"
[[ $(cat "$work/sql-error/err") == "! SQL Error: [SQLite]no such table: nope (1)" ]] ||
  fail "a failing statement: standard error: $(cat "$work/sql-error/err")"
logs+=("$work/sql-error/orvi_odbc.txt")

run no-log-dir "$work/missing/directory" -e "SELECT 1"
[[ $code == 1 ]] || fail "a missing log directory: exit $code"
grep -q 'Start failed and wrote no log' "$work/no-log-dir/err" ||
  fail "a missing log directory: $(cat "$work/no-log-dir/err")"

# Every kind of log line met above is explained in the guide: the text
# before the first variable part, as the guide's table quotes it.
declare -A kinds=()
for log in "${logs[@]}"; do
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      "o Sent response ("*) kind='o Sent response (N bytes): TEXT' ;;
      "o Got request: "*) kind='o Got request: SQL' ;;
      "! SQL Error: "*) kind='! SQL Error: MESSAGE' ;;
      "! Error while connecting to database: "*) kind='! Error while connecting to database: MESSAGE' ;;
      *) kind=$line ;;
    esac
    kinds[$kind]=1
  done <"$log"
done
((${#kinds[@]} == 7)) || fail "${#kinds[@]} kinds of log line, not 7: ${!kinds[*]}"
for kind in "${!kinds[@]}"; do
  grep -qF "| \`$kind\` |" "$guide" || fail "the guide's table has no row for: $kind"
done

# The password file: where libpq asks Windows for the account's
# application data folder. Under wine that is the prefix's user profile.
pgpass=$(wine "$appdata_path" | tr -d '\r')
user=$(wine cmd /c 'echo %USERNAME%' | tr -d '\r')
[[ $pgpass == "C:\\users\\$user\\AppData\\Roaming\\postgresql\\pgpass.conf" ]] ||
  fail "the password file is looked for at $pgpass"
[[ $(wine cmd /c 'echo %APPDATA%\postgresql\pgpass.conf' | tr -d '\r') == "$pgpass" ]] ||
  fail "%APPDATA% does not lead to $pgpass"
grep -qF '%APPDATA%\postgresql\pgpass.conf' "$guide" || fail "the guide does not name $pgpass"

((status == 0)) && echo "the deployment guide's steps under wine: as it says ($pgpass)"
exit $status
