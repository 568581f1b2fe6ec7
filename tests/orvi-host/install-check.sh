#!/usr/bin/env bash
# cmake --install into a fresh prefix: the library, orvi-host and the header
# land in the GNU standard places, the installed orvi-host finds the installed
# library by itself, and the header compiles alone in a C host.
# Usage: install-check.sh BUILD-DIR WORK-DIR C-COMPILER
set -euo pipefail
build=$1 work=$2 cc=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "FAIL: $*"; cat "$work/install.log"; exit 1; }
[[ -x $prefix/bin/orvi-host ]] || fail "no bin/orvi-host"
[[ -f $prefix/include/orvi_plugin.h ]] || fail "no include/orvi_plugin.h"
library=$(find "$prefix" -name 'liborvi-odbc.so' -path '*/lib*/*' | head -n1)
[[ -n $library ]] || fail "no liborvi-odbc.so under lib"

# With no data source at all, Start fails (exit 1): the library was found and
# loaded. Exit 2 would mean it was not.
mkdir -p "$work/empty" "$work/logs"
: >"$work/empty/odbc.ini"
: >"$work/empty/odbcinst.ini"
status=0
ODBCSYSINI=$work/empty ODBCINI=$work/empty/odbc.ini \
  "$prefix/bin/orvi-host" -d "$work/logs" -e "SELECT 1" 2>"$work/err" || status=$?
[[ $status == 1 ]] || { cat "$work/err"; fail "installed orvi-host exited $status, not 1"; }
grep -q "Data source name not found" "$work/logs/orvi_odbc.txt" || fail "no log from the plugin"

cat >"$work/host.c" <<'C'
#include <orvi_plugin.h>
int start(OrviPlugin* plugin, const char* directory) {
    return (int)plugin->table->Start(plugin, directory);
}
C
"$cc" -std=c99 -Wall -Wextra -Werror -I"$prefix/include" -c "$work/host.c" -o "$work/host.o" ||
  fail "the installed header does not compile in C"
echo "install check passed: $library"
