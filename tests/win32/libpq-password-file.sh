#!/usr/bin/env bash
# Where the PostgreSQL password goes, as docs/windows-deployment.md tells an
# administrator, tried with the real libpq for Windows (built by
# scripts/win32-libpq.sh) under wine: a server on 127.0.0.1 that wants a
# password from one role, and connections that give none, as the plugin's
# data source gives none. libpq reads the account's
# %APPDATA%\postgresql\pgpass.conf, in the guide's line format, also with
# the CR LF line ends that Notepad writes; PGPASSFILE names another file
# instead; without a file the server's refusal reaches the caller.
#
#   libpq-password-file.sh BUILD-LIBPQ-SCRIPT LIBPQ-CACHE CONNECT-EXE SERVER-SCRIPT
#                          MAKE-PREFIX-SCRIPT GUIDE WORK-DIR
# Exits 77 (skipped) when libpq.dll cannot be built for want of its source.
set -euo pipefail
build_libpq=$1 cache=$2 connect=$3 server=$4 make_prefix=$5 guide=$6 work=$7

rm -rf "$work"
mkdir -p "$work"
code=0
libpq=$("$build_libpq" "$cache" | tail -n 1) || code=$?
if ((code == 77)); then
  echo "SKIPPED: libpq.dll for Windows cannot be built here (above: why)"
  exit 77
fi
((code == 0)) || { echo "FAILED: scripts/win32-libpq.sh exited $code"; exit 1; }

# A prefix of its own: the password files written here reach no other test.
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$make_prefix" "$WINEPREFIX" >/dev/null
unset PGPASSFILE PGPASSWORD PGUSER PGHOST PGPORT PGDATABASE

trap '"$server" stop postgres "$work/server" || true' EXIT
"$server" start postgres "$work/server" 25409 >/dev/null
port=$(cat "$work/server/port")
psql_vuk() { psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U vuk -d vuk "$@"; }
# The role "pw" must give a password over TCP; every other role is trusted.
psql_vuk -c "CREATE ROLE pw LOGIN PASSWORD 'right-password'"
hba=$(psql_vuk -At -c 'SHOW hba_file')
{
  echo "host all pw 127.0.0.1/32 scram-sha-256"
  cat "$hba"
} >"$work/pg_hba.conf"
cat "$work/pg_hba.conf" >"$hba"
"$server" stop postgres "$work/server"
"$server" resume postgres "$work/server" >/dev/null

appdata=$(wine cmd /c 'echo %APPDATA%' | tr -d '\r')
pgpass=$(winepath -u "$appdata\\postgresql\\pgpass.conf")
mkdir -p "$(dirname "$pgpass")"
conninfo="host=127.0.0.1 port=$port dbname=vuk user=pw connect_timeout=10"
connect_windows=$(winepath -w "$connect")
libpq_windows=$(winepath -w "$libpq")

status=0
fail() {
  echo "FAILED: $*"
  status=1
}

# check NAME PGPASSFILE|-- APPDATA-FILE-TEXT|-- EXPECTED: one connection,
# with PGPASSFILE naming a file with the right password or not set, and the
# account's password file holding the text given or missing (--).
check() {
  local name=$1 passfile=$2 line=$3 expected=$4 out
  rm -f "$pgpass" "$work/other.conf"
  [[ $line == -- ]] || printf '%s' "$line" >"$pgpass"
  local env=()
  if [[ $passfile != -- ]]; then
    printf '127.0.0.1:%s:vuk:pw:right-password\n' "$port" >"$work/other.conf"
    env=(PGPASSFILE="$(winepath -w "$work/other.conf")")
  fi
  out=$(env "${env[@]}" wine "$connect_windows" "$libpq_windows" "$conninfo" 2>"$work/$name.err" |
    tr -d '\r') || true
  echo "$name: $out"
  [[ $out == *"$expected"* ]] || fail "$name: printed '$out', wanted '$expected'"
}

line="127.0.0.1:$port:vuk:pw:right-password"
check no-file -- -- 'fe_sendauth: no password supplied'
check appdata-file -- "$line"$'\n' 'connected as pw'
check appdata-file-crlf -- "$line"$'\r\n' 'connected as pw'
check appdata-file-no-line-end -- "$line" 'connected as pw'
check wildcards -- "*:*:*:pw:right-password"$'\n' 'connected as pw'
# The refusal names the file the password came from.
check wrong-password -- "127.0.0.1:$port:vuk:pw:wrong"$'\n' \
  "password authentication failed for user \"pw\" password retrieved from file \"${appdata}/postgresql/pgpass.conf\""
check other-port -- "127.0.0.1:1:vuk:pw:right-password"$'\n' 'fe_sendauth: no password supplied'
check pgpassfile-first PGPASSFILE "127.0.0.1:$port:vuk:pw:wrong"$'\n' 'connected as pw'

# The guide names the file and its line format as tried here.
grep -qF '%APPDATA%\postgresql\pgpass.conf' "$guide" || fail "the guide does not name the file"
grep -qF '`hostname:port:database:username:password`' "$guide" ||
  fail "the guide does not give the line format"
grep -qF 'PGPASSFILE' "$guide" || fail "the guide does not name PGPASSFILE"

((status == 0)) && echo "libpq for Windows reads the password file as the guide says ($appdata\\postgresql\\pgpass.conf)"
exit $status
