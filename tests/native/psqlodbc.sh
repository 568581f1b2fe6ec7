#!/usr/bin/env bash
# orvi-host.exe and the DLL on the Windows ODBC stack with "vuk" on a
# PostgreSQL server through psqlODBC's Windows driver (the ANSI edition, as
# the deployment guide's psqlODBC example defines it: no ConnSettings, so
# client_encoding follows the ANSI code page, Windows-1252 here), checked
# against what psql sees on this side:
#
#   values        every value whole or not at all: long text (past the
#                 65,536-byte column buffer), bytea, a numeric of 1,000
#                 digits, NULLs, an empty text, Latin-1 and Windows-1252
#                 bytes, each at the capacities around its row's length,
#                 against a model of the row text and psql's bytes
#   failed-fetch  a row that fails on the server (UseDeclareFetch=1): the
#                 first block arrives, the fetch fails with the server's
#                 message, and the next statement runs
#   transactions  a transaction committed and one rolled back, as psql sees
#                 them, while orvi-host is still connected and after
#   editions      a character that Windows-1252 lacks fails its statement
#                 with the server's message, and the next one runs; "vuk"
#                 on the Unicode edition (psqlodbc35w.dll) is refused by
#                 wine 10's driver manager before the driver is called
#
#   psqlodbc.sh MODE HOST-EXE PSQLODBC-DIR SERVER-SCRIPT WORK-DIR
# (run on this side with the native environment: WINEPREFIX the native
# prefix; skipped, exit 77, when PSQLODBC-DIR is empty)
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
mode=$1 host=$2 psqlodbc=$3 server=$4 work=$5
[[ -d $psqlodbc ]] || { echo "SKIPPED: no psqlODBC for Windows (scripts/win32-psqlodbc.sh)"; exit 77; }
: "${WINEPREFIX:?WINEPREFIX must name the native prefix}"
case $mode in
  values) port=25509 ;;
  failed-fetch) port=25529 ;;
  transactions) port=25549 ;;
  editions) port=25569 ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

rm -rf "$work"
mkdir -p "$work/log"
mkdir -m 700 "$work/xdg"
trap '"$server" stop postgres "$work/server" || true' EXIT
"$server" start postgres "$work/server" "$port" >/dev/null
port=$(cat "$work/server/port")
native_run=("$here/../../scripts/native-run.sh" --bind "$WINEPREFIX" --bind "$(dirname "$host")"
  --bind "$work")
# "vuk" as the guide writes it; the failed fetch needs a result read a block
# at a time.
extra=
[[ $mode == failed-fetch ]] && extra=$'"UseDeclareFetch"="1"\n"Fetch"="100"'
VUK_EXTRA=$extra "${native_run[@]}" bash -c \
  'source "$0/vuk-registry.sh" && define_vuk_postgres user "$1"' "$here" "$port"

psql_vuk() { psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U vuk -d vuk "$@"; }

# host_session SCRIPT: orvi-host.exe runs the requests of the file SCRIPT
# (raw rows, one line per FETCH); $work/out, $work/err, $work/status.
host_session() {
  local status=0
  (cd "$work/log" && "${native_run[@]}" env XDG_RUNTIME_DIR="$work/xdg" wine "$host" -d . -r "$1") \
    </dev/null >"$work/out" 2>"$work/err" || status=$?
  echo "$status" >"$work/status"
}

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

sep=$'\xac'

# row_text CAPACITY VALUE...: the row text the plugin owes the host, with
# "\N" for a NULL: each value whole if it fits what is left, else nothing;
# the separator after every value but the last while there is room.
row_text() {
  local capacity=$1 text="" count=0 i=0 n
  shift
  n=$#
  for value in "$@"; do
    i=$((i + 1))
    if [[ $value != '\N' ]] && ((count + ${#value} <= capacity)); then
      text+=$value
      count=$((count + ${#value}))
    fi
    if ((i < n && count + 1 <= capacity)); then
      text+=$sep
      count=$((count + 1))
    fi
  done
  printf '%s' "$text"
}

case $mode in
values)
  # Each case: the SQL of one value, and whether psql shows it as bytea
  # (psqlODBC's character form of bytea is psql's hex without the \x).
  cases=(
    "repeat('abcdefghij', 7000)"
    "repeat('x', 65535)"
    "repeat('y', 65536)"
    "decode(repeat('00ac41ff', 1000), 'hex')"
    "decode('ac', 'hex')"
    "repeat('9', 1000)::numeric"
    "('-1.' || repeat('0', 998) || '1')::numeric"
    "''"
    "(SELECT string_agg(chr(c), '' ORDER BY c) FROM generate_series(160, 255) c)"
    "'Zo' || chr(235) || ' ' || chr(8364) || chr(8482) || chr(339) || ' ' || chr(172)"
  )
  : >"$work/requests"
  : >"$work/expected"
  # fetch REQUEST CAPACITY VALUE...: one EXEC and FETCH, and the row the
  # model owes. A row whose byte count reaches its capacity may lack values,
  # as far as orvi-host can tell, and is said on standard error (the first
  # by its line, then their count), with exit status 5.
  fetches=0 full=0 first_full=
  fetch() {
    local request=$1 capacity=$2 row
    shift 2
    printf 'EXEC %s\nFETCH %d\n' "$request" "$capacity" >>"$work/requests"
    row=$(row_text "$capacity" "$@")
    printf '%s\n' "$row" >>"$work/expected"
    fetches=$((fetches + 1))
    if ((${#row} == capacity)); then
      full=$((full + 1))
      [[ -n $first_full ]] || first_full="$((2 * fetches)) $capacity"
    fi
  }
  for expr in "${cases[@]}"; do
    # The value as psql has it, in the ANSI code page's encoding.
    value=$(PGCLIENTENCODING=WIN1252 psql_vuk -c "SELECT $expr")
    [[ $value == '\x'* ]] && value=${value#\\x}
    len=${#value}
    # Alone, and between two NULLs, at the capacities around the row's
    # length; a NULL, the value and a short text for the log's sake.
    # (orvi-host takes no capacity 0: the empty text is fetched at 1 and 2.)
    below=$((len - 1))
    ((len > 0)) || below=
    for capacity in $below $((len > 0 ? len : 1)) $((len + 1)); do
      fetch "SELECT $expr" "$capacity" "$value"
    done
    for capacity in $((len + 1)) $((len + 2)) $((len + 3)); do
      fetch "SELECT NULL, $expr, NULL" "$capacity" '\N' "$value" '\N'
    done
    fetch "SELECT $expr, NULL, 'end'" $((len + 4)) "$value" '\N' end
  done
  host_session "$work/requests"
  # A byte count as orvi-host shows it: in M or K where it is a whole number of them.
  shown() {
    if (($1 % 1048576 == 0)); then echo "$(($1 / 1048576))M"
    elif (($1 % 1024 == 0)); then echo "$(($1 / 1024))K"
    else echo "$1"; fi
  }
  read -r line capacity <<<"$first_full"
  {
    printf 'orvi-host: %s:%d: row 1 filled the capacity of %s bytes: values that did not fit may have been left out of it, shown like NULL (the log does not say which, nor how long they are); ' \
      "$work/requests" "$line" "$(shown "$capacity")"
    printf 'try a larger one, such as -c %s (or FETCH %s)\n' "$(shown $((2 * capacity)))" "$(shown $((2 * capacity)))"
    ((full < 2)) ||
      printf 'orvi-host: %d rows in all filled their capacity (the first is named above)\n' "$full"
  } >"$work/expected-err"
  [[ $(cat "$work/status") == 5 ]] || fail "exit status $(cat "$work/status"), not 5: $(head -c 300 "$work/err")"
  cmp -s "$work/expected-err" "$work/err" ||
    fail "standard error: $(diff "$work/expected-err" "$work/err" | head -n 6 | cut -c1-300)"
  if ! cmp -s "$work/expected" "$work/out"; then
    fail "the rows differ from the model:"
    # Line by line: which request, its length, the first differing byte.
    paste -d '\n' <(grep -n '' "$work/expected" | cut -c1-60) <(grep -n '' "$work/out" | cut -c1-60) |
      awk 'NR % 2 == 1 {e = $0} NR % 2 == 0 && $0 != e {print "  wanted " e; print "  got    " $0}' |
      head -n 20 | od -c | head -n 20
  fi
  grep -q "! " "$work/log/orvi_odbc.txt" && fail "an error line: $(grep -a "! " "$work/log/orvi_odbc.txt" | head -n 2)"
  ((failed)) || echo "values whole through psqlODBC for Windows: ${#cases[@]} values, $(wc -l <"$work/out") fetches as the model and psql say"
  ;;

failed-fetch)
  # Row 150 fails on the server; with UseDeclareFetch=1 and Fetch=100 the
  # first block of 100 rows arrives and the fetch of the next block fails.
  {
    echo "EXEC SELECT g, 1 / (150 - g) FROM generate_series(1, 200) g"
    for _ in $(seq 102); do echo "FETCH 100"; done
    echo "EXEC SELECT 'next', current_setting('client_encoding')"
    echo "FETCH 100"
  } >"$work/requests"
  {
    for g in $(seq 100); do printf '%d%s%d\n' "$g" "$sep" $((1 / (150 - g))); done
    printf '\n\nnext%sWIN1252\n' "$sep"
  } >"$work/expected"
  host_session "$work/requests"
  cmp -s "$work/expected" "$work/out" || fail "the rows: $(diff "$work/expected" "$work/out" | head -n 6 | cat -v)"
  [[ $(cat "$work/status") == 3 ]] || fail "exit status $(cat "$work/status"), not 3"
  errors=$(grep -a '^! ' "$work/log/orvi_odbc.txt" | tr -d '\r')
  [[ $errors == '! SQL Error: ERROR: division by zero;' ]] ||
    fail "the log's error lines: $errors"
  grep -aq $'^Error while fetching the next result\r$' "$work/log/orvi_odbc.txt" ||
    fail "no second line of psqlODBC's message"
  ((failed)) || echo "a failed fetch through psqlODBC for Windows: 100 rows, the server's message, then the next statement"
  ;;

transactions)
  psql_vuk -c "CREATE TABLE t (id integer, v text)"
  # orvi-host.exe keeps its connection while psql looks, by a slow last
  # statement; psql's view is taken during it and after.
  {
    echo "EXEC BEGIN"
    echo "EXEC INSERT INTO t VALUES (1, 'committed')"
    echo "EXEC COMMIT"
    echo "EXEC BEGIN"
    echo "EXEC INSERT INTO t VALUES (2, 'rolled back')"
    echo "EXEC ROLLBACK"
    echo "EXEC BEGIN"
    echo "EXEC INSERT INTO t VALUES (3, 'open')"
    echo "EXEC SELECT pg_sleep(3)"
    echo "EXEC ROLLBACK"
    echo "EXEC INSERT INTO t VALUES (4, 'autocommit')"
  } >"$work/requests"
  host_session "$work/requests" &
  session=$!
  # While the third transaction is open: the first is there, the second is
  # not, nor the third's row.
  during=
  for _ in $(seq 100); do
    if [[ $(psql_vuk -c "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(3)%' AND pid <> pg_backend_pid()") == 1 ]]; then
      during=$(psql_vuk -c "SELECT id, v FROM t ORDER BY id" | tr '\n' ';')
      break
    fi
    sleep 0.1
  done
  wait "$session"
  after=$(psql_vuk -c "SELECT id, v FROM t ORDER BY id" | tr '\n' ';')
  [[ $(cat "$work/status") == 0 ]] || fail "exit status $(cat "$work/status"): $(head -c 300 "$work/err")"
  [[ $during == '1|committed;' ]] || fail "psql saw '$during' during the open transaction"
  [[ $after == '1|committed;4|autocommit;' ]] || fail "psql saw '$after' after the session"
  grep -q "! " "$work/log/orvi_odbc.txt" && fail "an error line: $(grep -a "! " "$work/log/orvi_odbc.txt" | head -n 2)"
  ((failed)) || echo "transactions through psqlODBC for Windows, as psql sees them: during '$during', after '$after'"
  ;;

editions)
  printf '%s\n' "EXEC SELECT 'a' || chr(321) || 'b'" "FETCH 100" "EXEC SELECT 'next'" "FETCH 100" \
    >"$work/requests"
  host_session "$work/requests"
  [[ $(cat "$work/status") == 3 ]] || fail "exit status $(cat "$work/status"), not 3"
  [[ $(cat "$work/out") == $'\nnext' ]] || fail "the rows: $(cat -v "$work/out")"
  errors=$(grep -a '^! ' "$work/log/orvi_odbc.txt" | tr -d '\r')
  wanted='! SQL Error: ERROR: character with byte sequence 0xc5 0x81 in encoding "UTF8" has no equivalent in encoding "WIN1252";'
  [[ $errors == "$wanted" ]] || fail "the log's error lines: $errors"
  # The Unicode edition: the plugin's null user name is refused before the
  # driver sees it, with no record.
  "${native_run[@]}" bash -c 'source "$0/vuk-registry.sh" && define_vuk_postgres user "$1" unicode' \
    "$here" "$port"
  status=0
  (cd "$work/log" && "${native_run[@]}" env XDG_RUNTIME_DIR="$work/xdg" wine "$host" -d . -e "SELECT 1") \
    </dev/null >/dev/null 2>&1 || status=$?
  [[ $status == 1 ]] || fail "the Unicode edition: exit status $status, not 1"
  first=$(head -n 1 "$work/log/orvi_odbc.txt" | tr -d '\r')
  [[ $first == '! Error while connecting to database: no diagnostic record (SQLConnect returned -1)' ]] ||
    fail "the Unicode edition: the log begins: $first"
  ((failed)) || echo "psqlODBC for Windows: a character outside Windows-1252 fails its statement; the Unicode edition is refused"
  ;;
esac
exit $failed
