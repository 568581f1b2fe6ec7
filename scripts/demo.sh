#!/usr/bin/env bash
# The one-command demo: installs what is missing, builds the plugin and
# orvi-host, puts a sample SQLite database behind the data source "vuk" in a
# project-local ODBC configuration (.demo/, nothing under /etc), and runs a
# short session through orvi-host. Run it again as often as you like: what is
# there already is kept, so the second run only runs the session.
# Usage: scripts/demo.sh        (on Debian 12; installing needs root or sudo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
state=$root/.demo
host=$build/orvi-host
mkdir -p "$state"

say() { printf '%s\n' "$*"; }
shown() { printf '%s\n' "${1#"$root"/}"; }
# Runs a step with its output in a log file, shown only when the step fails.
quietly() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    say "demo: failed: $*  (output above, kept in $(shown "$log"))" >&2
    exit 1
  fi
}

sqlite_driver() {
  dpkg -L "libsqliteodbc:$(dpkg --print-architecture)" 2>/dev/null | grep -m1 '/libsqlite3odbc\.so$'
}

something_missing() {
  local tool
  for tool in cmake g++ make sqlite3; do
    command -v "$tool" >/dev/null || return 0
  done
  [[ -e /usr/include/sql.h ]] || return 0
  [[ -e /usr/include/histedit.h ]] || return 0
  sqlite_driver >/dev/null || return 0
  return 1
}

say "== orvi-odbc demo"
if something_missing; then
  say "installing the packages the demo needs (scripts/install-deps.sh demo) ..."
  if [[ $(id -u) == 0 ]]; then
    quietly "$state/install.log" "$root/scripts/install-deps.sh" demo
  elif command -v sudo >/dev/null; then
    quietly "$state/install.log" sudo "$root/scripts/install-deps.sh" demo
  else
    say "demo: packages are missing; run scripts/install-deps.sh demo as root first" >&2
    exit 1
  fi
fi

say "building $(shown "$build")/orvi-host and the plugin library ..."
# A build tree of its own is configured without the tests and the benchmark,
# which need packages the demo does not install; one that is there already
# is used as it is.
if [[ ! -f $build/CMakeCache.txt ]]; then
  quietly "$state/build.log" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DORVI_BENCH=OFF
fi
quietly "$state/build.log" cmake --build "$build" --target orvi-host -j"$(nproc)"

# The configuration is written once; edit .demo/odbc.ini to point "vuk" at
# another database, and later runs leave it as it is.
if [[ ! -f $state/odbcinst.ini ]]; then
  printf '[SQLite3]\nDescription=SQLite3 ODBC driver\nDriver=%s\n' "$(sqlite_driver)" \
    >"$state/odbcinst.ini"
fi
if [[ ! -f $state/odbc.ini ]]; then
  # No StepAPI=1: with it the driver silently skips a data-changing
  # statement that begins with WITH (see the README).
  printf '[vuk]\nDriver=SQLite3\nDatabase=%s\n' "$state/vuk.db" >"$state/odbc.ini"
fi
if [[ ! -f $state/vuk.db || $root/demo/sample.sql -nt $state/vuk.db ]]; then
  rm -f "$state/vuk.db"
  quietly "$state/sqlite.log" sqlite3 "$state/vuk.db" ".read $root/demo/sample.sql"
  say "sample database: $(shown "$state")/vuk.db (created from demo/sample.sql)"
else
  say "sample database: $(shown "$state")/vuk.db (kept)"
fi
export ODBCSYSINI=$state ODBCINI=$state/odbc.ini
say "data source \"vuk\": $(shown "$state")/odbc.ini"

cd "$root"
say ""
say "== session: orvi-host runs each -e and prints its rows (-v shows the request,"
say "   -s ' | ' separates the columns, -w 40 shortens long values for the screen,"
say "   -L prints the plugin's log at the end, -c 1M makes room for a long value)."
say "   A NULL shows as nothing."
say ""
status=0
"$host" -d .demo -c 1M -v -s ' | ' -w 40 -L \
  -e "SELECT id, name, city, born FROM people ORDER BY id" \
  -e "SELECT city, count(*), min(born) FROM people GROUP BY city ORDER BY city" \
  -e "SELECT id, title, length(body), substr(body, -3), body FROM documents ORDER BY id" \
  -e "SELECT amount FROM payments" \
  -e "SELECT count(*) FROM people WHERE born IS NULL OR city IS NULL" || status=$?
say ""
say "== orvi-host exited with $status: 3 says that a request failed (the SELECT from"
say "   payments, a table that does not exist). The plugin reports that only in its"
say "   log; orvi-host showed the log's error line on standard error. The log keeps"
say "   at most 65,535 bytes of a line, so its line for the long row is cut; the"
say "   row itself came whole: 70000 bytes, ending in END."
[[ $status == 3 ]] || exit 1
say ""
say "== try it yourself:"
say "   export ODBCSYSINI=$state ODBCINI=$state/odbc.ini"
say "   $(shown "$host") -d .demo -e \"SELECT * FROM people\""
say "   $(shown "$host") --help"
