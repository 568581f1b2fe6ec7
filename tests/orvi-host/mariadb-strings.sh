#!/usr/bin/env bash
# orvi-host against MariaDB through MariaDB Connector/ODBC, on scripts whose
# strings MariaDB reads with backslash escapes: no text inside a string is
# ever sent as a statement of its own. The table "victim" keeps its rows.
#
#   mariadb-strings.sh HOST MARIADB-DRIVER SERVER-SCRIPT WORK-DIR
set -euo pipefail
host=$1 driver=$2 server=$3 work=$4
source "$(dirname "$0")/mariadb-vuk.sh"
mariadb_vuk "$work" "$server" "$driver" 23129

failed=0
run() { # SCRIPT-TEXT: runs it from a file; sets status, out and err
  printf '%s' "$1" >"$work/script.sql"
  status=0
  "$host" -d "$work/log" "$work/script.sql" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out") err=$(cat "$work/err")
}
victims() { "$host" -d "$work/log" -e "SELECT count(*) FROM victim"; }

"$host" -d "$work/log" -e "CREATE TABLE victim (id INT)" -e "INSERT INTO victim VALUES (1), (2)" \
  -e "CREATE TABLE notes (id INT, body TEXT)"

# A string over three lines, with \' and a ';' at a line's end inside it.
run $'INSERT INTO notes VALUES (1, \'Don\\\'t panic;\nDELETE FROM victim;\nit is only a note\');\n'
expect "backslash quote over lines: nothing sent" \
  "$(grep -c 'Got request' "$work/log/orvi_odbc.txt" || true)" 0
expect "backslash quote over lines: exit status" "$status" 2
expect "backslash quote over lines: rows of victim" "$(victims)" 2
[[ $err == *"script.sql:1: the statement begun here is not finished (a '...' string is not closed as SQLite and PostgreSQL read it"* ]] ||
  { echo "FAIL: backslash quote over lines: standard error reads: $err"; failed=1; }

# 'O\'Brien' on one line, then more statements: MariaDB reads it closed,
# SQLite and PostgreSQL open; nothing after it is run as a statement.
run $'INSERT INTO notes VALUES (2, \'O\\\'Brien\');\nDELETE FROM victim;\nSELECT \'after\';\n'
expect "backslash quote on one line: exit status" "$status" 2
expect "backslash quote on one line: rows of victim" "$(victims)" 2
expect "backslash quote on one line: rows" "$out" ""

# '' is a quote inside a string to all three: the statements run one by one.
run $'INSERT INTO notes VALUES (3, \'O\'\'Brien; \nDELETE FROM victim;\');\nSELECT body FROM notes;\n'
expect "doubled quote: exit status" "$status" 0
expect "doubled quote: rows" "$out" "$(printf 'O'"'"'Brien; \nDELETE FROM victim;')"
expect "doubled quote: rows of victim" "$(victims)" 2

# MariaDB's # comment hides a ';' from it: the DELETE runs with its WHERE.
run $'DELETE FROM victim # not yet;\nWHERE id = 2;\nSELECT id FROM victim;\n'
expect "hash comment: exit status" "$status" 0
expect "hash comment: rows" "$out" 1

((failed == 0)) && echo "orvi-host on MariaDB: no text inside a string runs as a statement"
exit $failed
