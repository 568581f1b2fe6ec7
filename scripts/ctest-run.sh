#!/usr/bin/env bash
# Runs ctest on a build tree; when it fails, ends with what failed inside the
# tests (GoogleTest's failed cases and their assertions, valgrind's findings),
# so that the last lines of a long CI log say what went wrong, not only which
# test program did.
# Usage: scripts/ctest-run.sh BUILD-DIRECTORY [ctest arguments...]
set -uo pipefail
build=$1
shift
ctest --test-dir "$build" "$@"
status=$?
if ((status != 0)); then
  logs=$build/Testing/Temporary
  echo "== what failed, from $logs"
  # A failed assertion's file and line and the few lines that explain it,
  # then the cases' names.
  grep -h -A4 -E ': Failure$' "$logs"/LastTest*.log "$logs"/LastDynamicAnalysis*.log 2>/dev/null |
    cut -c1-300 | tail -n 60
  grep -h -E '^\[  FAILED  \] .*\([0-9]+ ms\)' "$logs"/LastTest*.log \
    "$logs"/LastDynamicAnalysis*.log 2>/dev/null | tail -n 20
  grep -H -E '== (Invalid|Conditional|Mismatched|Syscall param|Source and destination|.* (definitely|indirectly) lost: [1-9])' \
    "$logs"/MemoryChecker.*.log 2>/dev/null | tail -n 20
fi
exit "$status"
