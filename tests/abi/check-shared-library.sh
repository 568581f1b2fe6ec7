#!/usr/bin/env bash
# What the Linux shared library shows the dynamic loader: GetClassObject as
# its only export, nothing that keeps dlclose from unloading it, and one
# static initialiser (the plugin object's).
#
#   check-shared-library.sh LIBRARY
set -euo pipefail
library=$1
status=0
fail() { echo "FAILED: $*"; status=1; }

exports=$(nm -D --defined-only "$library" | awk '{print $2, $3}')
[[ $exports == "T GetClassObject" ]] || fail "exports are not just GetClassObject: $exports"

# An STB_GNU_UNIQUE symbol, or the NODELETE flag, pins the library in memory.
unique=$(readelf -sW "$library" | awk '$5 == "UNIQUE" {print $8}')
[[ -z $unique ]] || fail "STB_GNU_UNIQUE symbols: $unique"
if readelf -dW "$library" | grep -E 'FLAGS_1.*NODELETE' >/dev/null; then
  fail "the library is marked NODELETE"
fi

initialisers=$(nm "$library" | awk '$3 ~ /^_GLOBAL__sub_I_/ {print $3}')
[[ $initialisers == "_GLOBAL__sub_I_Entry.cpp" ]] ||
  fail "static initialisers other than the plugin object's: $initialisers"

((status == 0)) && echo "$library: exports GetClassObject only, unloadable, one initialiser"
exit $status
