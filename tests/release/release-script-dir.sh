#!/usr/bin/env bash
# scripts/release.sh refuses an output directory that is not empty, or that
# is not a directory, before it does anything else, and leaves it as it was.
#
#   release-script-dir.sh SOURCE-DIR WORK-DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work/full/keep"
echo mine >"$work/full/keep/file"
echo mine >"$work/a-file"
ln -s "$work/full" "$work/a-link"
status=0
fail() { echo "FAILED: $*"; status=1; }
# Should the refusal ever break, the script must not go on to install
# packages and build: every command it would run next fails at once.
mkdir -p "$work/stubs"
for command in git apt-get cmake ctest cpack; do
  printf '#!/bin/sh\necho "release.sh went on to run %s" >&2\nexit 1\n' "$command" >"$work/stubs/$command"
  chmod +x "$work/stubs/$command"
done

for target in full a-file a-link; do
  result=0
  PATH=$work/stubs:$PATH "$source/scripts/release.sh" "$work/$target" >"$work/$target.out" 2>&1 ||
    result=$?
  ((result == 2)) || fail "$target: release.sh exited $result, not 2: $(cat "$work/$target.out")"
  grep -q "^release.sh: $work/$target is not" "$work/$target.out" ||
    fail "$target: no refusal: $(cat "$work/$target.out")"
done
[[ $(cat "$work/full/keep/file") == mine && $(cat "$work/a-file") == mine ]] ||
  fail "release.sh changed what it refused"
grep -h 'went on to run' "$work"/*.out && fail "release.sh did not stop at its refusal"
[[ $(find "$work/full" | wc -l) == 3 ]] || fail "release.sh added to the directory it refused"
((status == 0)) && echo "release.sh refuses a non-empty directory, a file and a link"
exit $status
