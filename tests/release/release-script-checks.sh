#!/usr/bin/env bash
# scripts/release.sh refuses, before it installs or builds anything (exit 2):
# a work tree with an uncommitted change or an untracked file (git archive
# would leave them out), a version without its entry in NEWS.md, and for a
# release to publish a maintainer that is missing, the placeholder, an
# example address (of an example domain or a sub-domain of one, or a
# reserved name such as .invalid or .test) or no "NAME <ADDRESS>"; the maintainer comes from
# --maintainer or ORVI_PACKAGE_MAINTAINER, and --draft takes the
# placeholder. Run on a small repository of its own that holds the script,
# whose install-deps.sh only says that the script went on.
#
#   release-script-checks.sh SOURCE-DIR WORK-DIR
set -euo pipefail
source=$1 work=$2
unset ORVI_PACKAGE_MAINTAINER
rm -rf "$work"
repo=$work/repo
mkdir -p "$repo/scripts"
cp "$source/scripts/release.sh" "$repo/scripts/"
printf '#!/bin/sh\necho "release.sh went on to install" >&2\nexit 1\n' >"$repo/scripts/install-deps.sh"
chmod +x "$repo/scripts/install-deps.sh"
printf 'project(orvi-odbc VERSION 9.8.7.0 LANGUAGES C)\n' >"$repo/CMakeLists.txt"
printf '# notes\n\n## 9.8.7\n\n- first\n' >"$repo/NEWS.md"
git() { command git -C "$repo" -c user.name=test -c user.email=test@test.invalid "$@"; }
git init -q
git add -A
git commit -qm first

status=0
fail() { echo "FAILED: $*"; status=1; }
runs=0
# expect refused|went ENV-ASSIGNMENT-OR-- ARGS...: the outcome, and for a
# refusal the text it must give.
expect() {
  local outcome=$1 text=$2 environment=$3
  shift 3
  runs=$((runs + 1))
  local out=$work/out-$runs result=0
  env ${environment:+"$environment"} "$repo/scripts/release.sh" "$@" "$out" >"$work/run-$runs.txt" 2>&1 ||
    result=$?
  local said
  said=$(cat "$work/run-$runs.txt")
  if [[ $outcome == refused ]]; then
    ((result == 2)) && grep -qF -- "$text" <<<"$said" && ! grep -q 'went on' <<<"$said" ||
      fail "release.sh $* ($environment): exit $result, expected a refusal naming \"$text\": $said"
  else
    grep -q 'went on to install' <<<"$said" ||
      fail "release.sh $* ($environment): refused where it should go on: $said"
  fi
}
real="Jane Roe <jane@roe.name>"
expect refused "no maintainer" ""
expect refused "no maintainer" "" --maintainer "orvi-odbc developers <orvi-odbc@example.org>"
expect refused "an example one" "ORVI_PACKAGE_MAINTAINER=Jane Roe <jane@example.org>"
# Sub-domains of the example domains and the reserved names reach no one
# either; a domain that only ends in "example" is a real one.
for address in jane@mail.example.org jane@x.example.com jane@host.invalid jane@host.test \
  jane@host.example jane@host.localhost; do
  expect refused "an example one" "" --maintainer "Jane Roe <$address>"
done
expect went "" "" --maintainer "Jane Roe <jane@notexample.org>"
expect refused "not of the form" "" --maintainer jane
expect went "" "" --draft
expect went "" "" --maintainer "$real"
expect went "" "ORVI_PACKAGE_MAINTAINER=$real"
expect went "" "" --draft --maintainer "Jane Roe <jane@example.org>"
expect refused "usage" "" --maintainers "$real"

echo new >"$repo/new-file"
expect refused "untracked" "" --maintainer "$real"
expect refused "?? new-file" "" --draft
rm "$repo/new-file"
echo changed >>"$repo/NEWS.md"
expect refused "not committed" "" --maintainer "$real"
git checkout -q NEWS.md

# The notes: a heading of the version itself, with or without words after
# it; the notes as committed, not as in the work tree.
printf '# notes\n\n## 9.8.70\n\n- other\n\n## 9.8.6\n\n- older\n' >"$repo/NEWS.md"
git commit -qam "no entry"
expect refused "NEWS.md has no entry for 9.8.7" "" --draft
printf '# notes\n\n## 9.8.7 (2027-01-04)\n\n- first\n' >"$repo/NEWS.md"
git commit -qam "dated entry"
expect went "" "" --maintainer "$real"

ls "$work" | grep -q '^out-' && fail "release.sh made an output directory before refusing: $(ls "$work")"
((status == 0)) && echo "release.sh: $runs runs, each refused or let through as expected"
exit $status
