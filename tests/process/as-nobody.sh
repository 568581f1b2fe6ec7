#!/usr/bin/env bash
# Runs the log file tests as the ordinary user "nobody", when run as root and
# the test program is reachable for that user; otherwise skips (status 77).
#   as-nobody.sh TEST-PROGRAM
set -euo pipefail
program=$1
if [[ $(id -u) != 0 ]] || ! id nobody >/dev/null 2>&1; then
  echo "not root, or no user nobody: skipped"
  exit 77
fi
if ! runuser -u nobody -- test -x "$program"; then
  echo "$program is not reachable for nobody: skipped"
  exit 77
fi
cd /
exec runuser -u nobody -- env TMPDIR=/tmp "$program" --gtest_filter='LogFile.*'
