#!/usr/bin/env bash
# orvi-host against MariaDB through MariaDB Connector/ODBC, on a value with a
# NUL byte inside: the driver reports the value's whole length, the row text
# stops at the NUL, and orvi-host says so instead of taking what follows the
# text in the log for another line, naming the row, and the exit status is 5:
# a row printed that cannot be trusted whole.
#
#   mariadb-nul.sh HOST MARIADB-DRIVER SERVER-SCRIPT WORK-DIR
set -euo pipefail
host=$1 driver=$2 server=$3 work=$4
source "$(dirname "$0")/mariadb-vuk.sh"
mariadb_vuk "$work" "$server" "$driver" 23119 CHARSET=latin1

status=0
"$host" -d "$work/log" -e "SELECT CONCAT('a', CHAR(0 USING latin1), 'b'), 'c'" -e "SELECT 'after'" \
  >"$work/out" 2>"$work/err" || status=$?

failed=0
expect "exit status" "$status" 5
expect "standard output" "$(cat "$work/out")" "$(printf 'a\tc\nafter')"
expect "standard error" "$(cat "$work/err")" \
  "orvi-host: -e 1: row 1 cut at a NUL byte (count 5, text 3 bytes)"
((failed == 0)) && echo "orvi-host on MariaDB: a value cut at its NUL byte is said"
exit $failed
