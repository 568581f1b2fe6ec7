#!/usr/bin/env bash
# The installed headers hold ASCII alone. MSVC reads a source file without
# a byte-order mark in the build machine's ANSI code page: a UTF-8 byte
# there that the code page (932, 936, 949, 950) cannot read is warning
# C4819, a level-1 warning that /WX makes an error in the host's build.
#
#   check-header-ascii.sh HEADER...
set -euo pipefail
status=0
for header in "$@"; do
  if found=$(LC_ALL=C grep -n '[^[:print:][:space:]]' "$header"); then
    echo "FAILED: $header holds bytes that are not ASCII:"
    echo "$found"
    status=1
  fi
done
((status == 0)) && echo "the headers are ASCII: $*"
exit $status
