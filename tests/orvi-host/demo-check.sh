#!/usr/bin/env bash
# Runs the README's demo command in a clean clone of this repository, twice,
# and checks what it prints: the rows with NULLs, non-ASCII text and the long
# value, the failed statement's error on standard error only, the log, and a
# second run that keeps what the first one made and prints the same session.
# Usage: demo-check.sh WORK-DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"

# A clone has only what is committed: the demo must not lean on anything
# left in this work tree. Outside a repository, or without git (a machine
# with only the demo's packages), the tree itself is used.
if command -v git >/dev/null && git -C "$root" rev-parse --verify -q HEAD >/dev/null; then
  git clone -q "$root" "$work/clone"
  tree=$work/clone
  echo "demo check: clean clone of $(git -C "$root" rev-parse --short HEAD)"
else
  tree=$root
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
has_line() { grep -qxF -- "$2" "$1" || fail "$(basename "$1") lacks the line: $2"; }
session() { sed -n '/^== session/,$p' "$1"; }
rows() { sed -n '/^== session/,/^-- log /p' "$1"; }

for run in 1 2; do
  if ! "$tree/scripts/demo.sh" >"$work/out$run" 2>"$work/err$run"; then
    cat "$work/out$run" "$work/err$run"
    echo "FAIL: scripts/demo.sh failed on run $run"
    exit 1
  fi
  out=$work/out$run
  has_line "$out" '> EXEC SELECT id, name, city, born FROM people ORDER BY id'
  has_line "$out" '1 | Ana Kovač | Łódź | 1984'
  has_line "$out" '2 | Zoë Ærø | Zürich | '
  has_line "$out" '3 | Ελένη |  | 1991'
  has_line "$out" '4 |  | 東京 | 1979'
  has_line "$out" ' | 1 | 1991'
  has_line "$out" "2 | manual | 70000 | END | BEGIN$(printf 'x%.0s' {1..35})...(70000 bytes)"
  has_line "$out" '2'
  has_line "$out" '-- log .demo/orvi_odbc.txt --'
  has_line "$out" 'o Connect successfull.'
  has_line "$out" 'o Got request: SELECT amount FROM payments'
  has_line "$out" '! SQL Error: [SQLite]no such table: payments (1)'
  has_line "$out" 'o Disconnecting from database.'
  grep -q '^== orvi-host exited with 3' "$out" || fail "run $run: exit status 3 not reported"
  # The error reaches standard error, and only there outside the log.
  [[ $(cat "$work/err$run") == '! SQL Error: [SQLite]no such table: payments (1)' ]] ||
    fail "run $run: standard error is not the one error line: $(cat "$work/err$run")"
  ! rows "$out" | grep -qF '! SQL Error' || fail "run $run: error line among the rows"
done
grep -qxF 'sample database: .demo/vuk.db (created from demo/sample.sql)' "$work/out1" ||
  fail "first run did not create the database"
grep -qxF 'sample database: .demo/vuk.db (kept)' "$work/out2" ||
  fail "second run did not keep the database"
diff <(session "$work/out1") <(session "$work/out2") >"$work/session.diff" ||
  fail "the second run printed another session: $(cat "$work/session.diff")"

if ((failures)); then
  echo "--- first run's output:"
  cat "$work/out1"
  echo "demo-check: 0 passed, 1 failed"
  exit 1
fi
echo "demo-check: 1 passed, 0 failed"
