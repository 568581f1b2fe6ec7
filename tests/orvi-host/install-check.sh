#!/usr/bin/env bash
# cmake --install into a fresh prefix: the library, orvi-host and the header
# land in the GNU standard places, the installed orvi-host finds the installed
# library by itself, and a C host built against the header alone runs.
# Usage: install-check.sh BUILD-DIR WORK-DIR C-COMPILER SQLITE-ODBC-DRIVER
set -euo pipefail
build=$1 work=$2 cc=$3 sqlite_driver=$4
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

# The README's host, built against the installed header alone and run on the
# installed library with a SQLite "vuk".
cat >"$work/host.c" <<'C'
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <orvi_plugin.h>

int main(int argc, char** argv) {
    (void)argc;
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    OrviGetClassObject getClassObject;
    *(void**)&getClassObject = dlsym(library, "GetClassObject");
    OrviPlugin* plugin = getClassObject();
    int started = plugin->table->Start(plugin, argv[2]);
    char sql[] = "SELECT 1, 'Ana'";
    plugin->table->HandleRequest(plugin, 0, "EXEC", sql);
    char row[4097];
    memset(row, ' ', 4096);
    row[4096] = '\0';
    plugin->table->HandleRequest(plugin, 0, "FETCH", row);
    printf("%d %s\n", started, row);
    plugin->table->Stop(plugin);
    dlclose(library);
    return 0;
}
C
"$cc" -std=c99 -Wall -Wextra -Werror -I"$prefix/include" "$work/host.c" -o "$work/host" -ldl ||
  fail "the README's host does not build against the installed header"
mkdir -p "$work/dsn"
printf '[SQLite3]\nDriver=%s\n' "$sqlite_driver" >"$work/dsn/odbcinst.ini"
printf '[vuk]\nDriver=SQLite3\nDatabase=%s\n' "$work/dsn/vuk.db" >"$work/dsn/odbc.ini"
got=$(ODBCSYSINI=$work/dsn ODBCINI=$work/dsn/odbc.ini "$work/host" "$library" "$work/logs")
[[ $got == $'1 1\xacAna' ]] || fail "the README's host printed: $got"
echo "install check passed: $library"
