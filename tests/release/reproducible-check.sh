#!/usr/bin/env bash
# Same sources, same bytes: the sources copied to two different places, each
# built in a build tree of a different name, with ORVI_REPRODUCIBLE on and
# SOURCE_DATE_EPOCH set as scripts/release.sh does; the files named must come
# out byte for byte the same.
#
#   reproducible-check.sh SOURCE-DIR WORK-DIR BUILD-TYPE TOOLCHAIN-FILE|- FILE...
# FILE: a file of the build tree, relative to it (orvi_odbc.dll).
set -euo pipefail
source=$1 work=$2 type=$3 toolchain=$4
shift 4
rm -rf "$work"
mkdir -p "$work"

# A git work tree: the files git knows, as they are now. Otherwise (the
# sources that scripts/release.sh unpacked from git archive) every file.
source=$(cd "$source" && pwd -P)
if [[ $(git -C "$source" rev-parse --show-toplevel 2>/dev/null) == "$source" ]]; then
  : "${SOURCE_DATE_EPOCH:=$(git -C "$source" log -1 --format=%ct)}"
  files() { git -C "$source" ls-files -z --cached --others --exclude-standard; }
else
  : "${SOURCE_DATE_EPOCH:=1700000000}"
  files() { (cd "$source" && find . -path './build*' -prune -o -type f -print0); }
fi
export SOURCE_DATE_EPOCH
options=(-DCMAKE_BUILD_TYPE="$type" -DORVI_REPRODUCIBLE=ON -DBUILD_TESTING=OFF)
[[ $toolchain == - ]] || options+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")

# Different lengths on purpose: a path that leaked in would move code too.
trees=("$work/a/src:$work/a/build" "$work/copy-b/sources:$work/copy-b/sources/out-b")
for tree in "${trees[@]}"; do
  src=${tree%%:*} bin=${tree#*:}
  mkdir -p "$src"
  files | (cd "$source" && xargs -0 tar cf -) | tar xf - -C "$src"
  cmake -S "$src" -B "$bin" "${options[@]}" >"$bin.configure.log" 2>&1 ||
    { cat "$bin.configure.log"; exit 1; }
  cmake --build "$bin" -j4 --target orvi-odbc orvi-host >"$bin.build.log" 2>&1 ||
    { cat "$bin.build.log"; exit 1; }
done

status=0
first=${trees[0]#*:} second=${trees[1]#*:}
for file in "$@"; do
  if cmp -s "$first/$file" "$second/$file"; then
    echo "$file: the same $(stat -c %s "$first/$file") bytes from both trees"
  else
    echo "FAILED: $file differs between $first and $second ($(cmp -l "$first/$file" "$second/$file" | wc -l) bytes)"
    status=1
  fi
done
exit $status
