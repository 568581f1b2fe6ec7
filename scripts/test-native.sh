#!/usr/bin/env bash
# The Win32 suites on the Windows ODBC stack: builds (or reuses) the Debian 13
# tree with wine 10 and the native SQLite ODBC driver DLLs, both cached under
# /var/cache/orvi-native, then cross-builds the DLL and runs the `native`
# tests (the C host's scenarios, the MSVC-ABI host, orvi-host.exe, the
# deployment guide's steps, the loader's trace, one session on both routes,
# text in four code pages), and PostgreSQL through psqlODBC's Windows driver
# (scripts/win32-psqlodbc.sh) and MariaDB through Connector/ODBC's
# (scripts/win32-mariadb-odbc.sh) on servers of the tests' own.
# Then the same for the 64-bit DLL in a 64-bit prefix with the 64-bit drivers
# (the tests that have a 64-bit form).
# Usage: scripts/test-native.sh [win32-build-directory [win64-build-directory]]
#   (run as root on Debian 12; default build-win32 and build-win64)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-win32}
build64=${2:-${build%-win32}-win64}

"$root/scripts/install-deps.sh" native win32 win64 release
# The first run builds the tree (about 735 MB of packages) and the drivers;
# later runs find both complete and reuse them.
"$root/scripts/native-stack.sh" >/dev/null
drivers=$("$root/scripts/native-sqliteodbc.sh" win32)
# psqlODBC's Windows driver and the libpq.dll under it, cross-built from
# pinned sources and cached; when a source cannot be downloaded (exit 77),
# the PostgreSQL tests of the stack are skipped, saying so.
psqlodbc_for() {
  local code=0 folder
  folder=$("$root/scripts/win32-psqlodbc.sh" "$1" | tail -n 1) || code=$?
  if ((code == 77)); then
    folder=
  elif ((code != 0)); then
    echo "test-native.sh: scripts/win32-psqlodbc.sh $1 failed ($code)" >&2
    return 1
  fi
  printf '%s' "$folder"
}
psqlodbc=$(psqlodbc_for win32)
# MariaDB Connector/ODBC for 32-bit Windows, the same way.
code=0
mariadb_odbc=$("$root/scripts/win32-mariadb-odbc.sh" | tail -n 1) || code=$?
if ((code == 77)); then
  mariadb_odbc=
elif ((code != 0)); then
  echo "test-native.sh: scripts/win32-mariadb-odbc.sh failed ($code)" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVI_NATIVE_DRIVERS="$drivers" -DORVI_NATIVE_PSQLODBC="$psqlodbc" \
  -DORVI_NATIVE_MARIADB_ODBC="$mariadb_odbc"
cmake --build "$build" -j"$(nproc)"
"$root/scripts/ctest-run.sh" "$build" -L native --output-on-failure -j"$(nproc)"

drivers64=$("$root/scripts/native-sqliteodbc.sh" win64)
psqlodbc64=$(psqlodbc_for win64)
cmake -S "$root" -B "$build64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVI_NATIVE_DRIVERS="$drivers64" -DORVI_NATIVE_PSQLODBC="$psqlodbc64"
cmake --build "$build64" -j"$(nproc)"
"$root/scripts/ctest-run.sh" "$build64" -L native --output-on-failure -j"$(nproc)" --no-tests=error
