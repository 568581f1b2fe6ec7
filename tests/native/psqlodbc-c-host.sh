#!/usr/bin/env bash
# The C host's scenarios (tests/c-host) on the Windows ODBC stack with "vuk"
# on PostgreSQL through psqlODBC's Windows driver: one server on 127.0.0.1
# for all of them, started here, each scenario in a process of its own
# inside the native tree, with wine's +odbc trace (unload-without-stop: no
# ODBC call between the markers around FreeLibrary).
#
#   psqlodbc-c-host.sh PSQLODBC-DIR SERVER-SCRIPT WORK-DIR HOST LIBRARY "NAME|SCENARIO..."...
# (each NAME's scenarios run one after the other in one work folder, as
# tests/c-host/CMakeLists.txt lists them)
# (run on this side with the native environment; skipped, exit 77, when
# PSQLODBC-DIR is empty: scripts/win32-psqlodbc.sh had no source)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
psqlodbc=$1 server=$2 work=$3 host=$4 library=$5
shift 5
[[ -d $psqlodbc ]] || { echo "SKIPPED: no psqlODBC for Windows (scripts/win32-psqlodbc.sh)"; exit 77; }
: "${WINEPREFIX:?WINEPREFIX must name the native prefix}"

rm -rf "$work"
mkdir -p "$work"
trap '"$server" stop postgres "$work/server" || true' EXIT
"$server" start postgres "$work/server" 25489 >/dev/null
port=$(cat "$work/server/port")

failed=()
session=0
for entry in "$@"; do
  name=${entry%%|*}
  read -r -a scenarios <<<"${entry#*|}"
  [[ $name == session ]] && session=1
  # no-data-source: no "vuk" at all.
  no_dsn=0
  [[ $name == no-data-source ]] && no_dsn=1
  status=0
  ORVI_VUK_POSTGRES_PORT=$port ORVI_NO_DSN=$no_dsn "$here/../../scripts/native-run.sh" \
    --bind "$WINEPREFIX" --bind "$(dirname "$host")" --bind "$(dirname "$library")" --bind "$work" \
    "$here/../c-host/run-host.sh" wine "$host" "$library" - "$work/$name" "${scenarios[@]}" ||
    status=$?
  if ((status == 0)); then
    echo "$name: passed"
  else
    echo "$name: FAILED ($status)"
    failed+=("$name")
  fi
done
# The session's table, as the server has it after the plugin's connection
# ended.
rows=$(psql -X -At -h 127.0.0.1 -p "$port" -U vuk -d vuk -c 'SELECT count(*) FROM item' 2>&1) ||
  rows="psql: $rows"
((session == 0)) || [[ $rows == 3 ]] || { echo "FAILED: the session's table holds $rows rows, not 3"; failed+=(table); }
((${#failed[@]} == 0)) || { echo "FAILED: ${failed[*]}"; exit 1; }
echo "the C host's scenarios on PostgreSQL through psqlODBC for Windows: $# passed"
