#!/usr/bin/env bash
# The version is written once, in project() of the top CMakeLists.txt; the
# resource, the header, the packages and their checks take it from there.
# Fails on any other copy of it in the code, the build files, the scripts
# and the tests (the docs write <version>).
#
#   single-version.sh SOURCE-DIR MAJOR MINOR PATCH
set -euo pipefail
source=$1 major=$2 minor=$3 patch=$4
cd "$source"
pattern="(^|[^0-9.])$major(\\.|, ?)$minor(\\.|, ?)$patch([^0-9]|$)"
folders=(include plugin odbc tools tests cmake scripts bench demo .ci)
existing=()
for folder in "${folders[@]}"; do [[ -e $folder ]] && existing+=("$folder"); done
copies=$(grep -rInE "$pattern" "${existing[@]}" CMakeLists.txt | grep -v '^CMakeLists.txt:[0-9]*:project(' || true)
if [[ -n $copies ]]; then
  echo "FAILED: the version $major.$minor.$patch written outside project():"
  echo "$copies"
  exit 1
fi
echo "the version $major.$minor.$patch appears only in project()"
