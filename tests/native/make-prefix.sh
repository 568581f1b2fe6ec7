#!/usr/bin/env bash
# The prefix of the Windows ODBC stack's tests: made like the Win32 tests'
# own (wineboot, once per build tree), with the native SQLite ODBC driver
# DLLs installed in the folder the deployment guide's .reg example names
# (the 32-bit driver's place on 64-bit Windows; the 64-bit tests put their
# driver there too, since the driver manager goes by the registry's path).
#
# With a PSQLODBC-DIR (scripts/win32-psqlodbc.sh's folder), psqlODBC's DLLs
# and libpq.dll go into the folder of the guide's psqlODBC example too; with
# a MARIADB-ODBC-DIR (scripts/win32-mariadb-odbc.sh's), maodbc.dll into the
# folder its installer uses.
#
#   make-prefix.sh PREFIX DRIVER-DIR [PSQLODBC-DIR [MARIADB-ODBC-DIR]]
#   (inside the native tree: scripts/native-run.sh; "" for a folder left out)
set -euo pipefail
prefix=$1 drivers=$2 psqlodbc=${3:-} mariadb_odbc=${4:-}
mkdir -p "$(dirname "$prefix")"
"$(dirname "$0")/../win32/make-wineprefix.sh" "$prefix"
source "$(dirname "$0")/vuk-registry.sh"
target=$prefix/drive_c/$(vuk_driver_folder)
mkdir -p "$target"
cp "$drivers/sqlite3odbc.dll" "$drivers/sqlite3odbcnw.dll" "$target/"
echo "native SQLite ODBC drivers installed in $target"
if [[ -n $psqlodbc ]]; then
  target=$prefix/drive_c/$(vuk_psqlodbc_folder)
  mkdir -p "$target"
  cp "$psqlodbc/psqlodbc30a.dll" "$psqlodbc/psqlodbc35w.dll" "$psqlodbc/libpq.dll" "$target/"
  echo "psqlODBC installed in $target"
fi
if [[ -n $mariadb_odbc ]]; then
  target=$prefix/drive_c/$vuk_mariadb_folder
  mkdir -p "$target"
  cp "$mariadb_odbc/maodbc.dll" "$target/"
  echo "MariaDB Connector/ODBC installed in $target"
fi
