# Sourced by the orvi-host scripts that run against MariaDB through MariaDB
# Connector/ODBC: the server and the data source "vuk" on it, and the check.
#
#   mariadb_vuk WORK SERVER-SCRIPT DRIVER PORT [ODBC.INI-LINE...]
#       WORK emptied, with WORK/log; MariaDB started under WORK/server at
#       PORT (or the next free port) and stopped when the script exits;
#       "vuk" on it in WORK's odbcinst.ini and odbc.ini (ODBCSYSINI, ODBCINI).
#   expect WHAT GOT EXPECTED
#       a FAIL line, and failed=1, when GOT is not EXPECTED.

mariadb_vuk() {
  local work=$1 server=$2 driver=$3 port=$4
  shift 4
  rm -rf "$work"
  mkdir -p "$work/log"
  # The paths of this call, expanded now.
  trap "$(printf '%q ' "$server" stop mariadb "$work/server")|| true" EXIT
  "$server" start mariadb "$work/server" "$port" >/dev/null
  port=$(cat "$work/server/port")
  printf '[MariaDB]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
  {
    printf '[vuk]\nDriver=MariaDB\nSERVER=127.0.0.1\nPORT=%s\nDATABASE=vuk\nUSER=vuk\n' "$port"
    if (($#)); then
      printf '%s\n' "$@"
    fi
  } >"$work/odbc.ini"
  export ODBCSYSINI=$work ODBCINI=$work/odbc.ini
}

expect() {
  if [[ $2 != "$3" ]]; then
    echo "FAIL: $1: got '$2', expected '$3'"
    failed=1
  fi
}
