#!/usr/bin/env bash
# The Win32 suites on the Windows ODBC stack: builds (or reuses) the Debian 13
# tree with wine 10 and the native SQLite ODBC driver DLLs, both cached under
# /var/cache/orvi-native, then cross-builds the DLL and runs the `native`
# tests (the C host's scenarios, the MSVC-ABI host, orvi-host.exe, the
# deployment guide's steps, the loader's trace, one session on both routes,
# text in four code pages).
# Usage: scripts/test-native.sh [win32-build-directory]   (run as root on Debian 12)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-win32}

"$root/scripts/install-deps.sh" native win32 release
# The first run builds the tree (about 750 MB of packages) and the drivers;
# later runs find both complete and reuse them.
"$root/scripts/native-stack.sh" >/dev/null
drivers=$("$root/scripts/native-sqliteodbc.sh" win32)

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVI_NATIVE_DRIVERS="$drivers"
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -L native --output-on-failure -j"$(nproc)"
