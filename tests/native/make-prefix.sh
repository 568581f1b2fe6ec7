#!/usr/bin/env bash
# The prefix of the Windows ODBC stack's tests: made like the Win32 tests'
# own (wineboot, once per build tree), with the native SQLite ODBC driver
# DLLs installed where the deployment guide's example has them.
#
#   make-prefix.sh PREFIX DRIVER-DIR   (inside the native tree: scripts/native-run.sh)
set -euo pipefail
prefix=$1 drivers=$2
mkdir -p "$(dirname "$prefix")"
"$(dirname "$0")/../win32/make-wineprefix.sh" "$prefix"
target="$prefix/drive_c/Program Files/SQLite ODBC Driver"
mkdir -p "$target"
cp "$drivers/sqlite3odbc.dll" "$drivers/sqlite3odbcnw.dll" "$target/"
echo "native SQLite ODBC drivers installed in $target"
