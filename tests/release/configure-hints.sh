#!/usr/bin/env bash
# A new user who installed only the demo's packages configures the tree:
# without GoogleTest the error names -DBUILD_TESTING=OFF, without Google
# Benchmark -DORVI_BENCH=OFF, and with both off the configuration succeeds.
# The packages are hidden with CMAKE_DISABLE_FIND_PACKAGE_<name>.
#
#   configure-hints.sh SOURCE-DIR WORK-DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
status=0
fail() { echo "FAILED: $*"; status=1; }

# name | options | the option the error must name ("" = must succeed)
cases=(
  "no-gtest|-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DORVI_BENCH=OFF|-DBUILD_TESTING=OFF"
  "no-benchmark|-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DBUILD_TESTING=OFF|-DORVI_BENCH=OFF"
  "neither|-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DBUILD_TESTING=OFF -DORVI_BENCH=OFF|"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name options wanted <<<"$entry"
  read -ra args <<<"$options"
  result=0
  cmake -S "$source" -B "$work/$name" "${args[@]}" >"$work/$name.log" 2>&1 || result=$?
  if [[ -z $wanted ]]; then
    ((result == 0)) || { fail "$name: the configuration failed:"; tail -n 20 "$work/$name.log"; }
  elif ((result == 0)); then
    fail "$name: the configuration succeeded"
  elif ! tr '\n' ' ' <"$work/$name.log" | grep -qF -- "$wanted"; then
    fail "$name: the error does not name $wanted:"
    grep -A6 'CMake Error' "$work/$name.log" || tail -n 20 "$work/$name.log"
  fi
done
((status == 0)) && echo "configuring without GoogleTest or Google Benchmark names the options that leave them out"
exit $status
