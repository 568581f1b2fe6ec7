#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
# Usage: scripts/test-all.sh [build-directory]   (run as root on Debian 12)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/install-deps.sh"

# The server and cluster suites start their own servers and stop them when
# they end; this stops any that a failed or interrupted run left behind.
trap '"$root/tests/servers/server.sh" stop-all "$build/servers" || true
  "$root/tests/cluster/cluster.sh" stop-all "$build/cluster" || true' EXIT

# Tests and benchmark on, also in a build tree that the demo configured
# without them.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DORVI_BENCH=ON
cmake --build "$build" -j"$(nproc)"
"$root/scripts/ctest-run.sh" "$build" --output-on-failure -j"$(nproc)"

# The README's demo command, run from a clean clone, and what it prints.
"$root/tests/orvi-host/demo-check.sh" "$build/demo-check"

# The 32-bit Linux library, built with the multilib compilers against the
# i386 unixODBC, and the C host's scenarios on the i386 SQLite driver.
cmake -S "$root" -B "$build-linux32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build-linux32" -j"$(nproc)"
"$root/scripts/ctest-run.sh" "$build-linux32" --output-on-failure -j"$(nproc)"

# The 32-bit Windows DLL, cross-built, and its tests under wine.
cmake -S "$root" -B "$build-win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build-win32" -j"$(nproc)"
"$root/scripts/ctest-run.sh" "$build-win32" --output-on-failure -j"$(nproc)" -LE native

# The same DLL on the Windows ODBC stack: wine 10's driver manager and the
# native SQLite driver, in a Debian 13 tree cached outside the checkout.
"$root/scripts/test-native.sh" "$build-win32"

# Sanitizers, valgrind and the fuzzer over the Linux build.
"$root/scripts/memory-checks.sh" "$build"
