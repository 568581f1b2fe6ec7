#!/usr/bin/env bash
# Builds the release packages from the committed sources alone, in fresh
# build trees, runs their tests, and packs what was tested:
#   orvi-odbc-<version>-win32.zip        orvi_odbc.dll, orvi-host.exe, the
#                                        host headers, the deployment guide,
#                                        the licence, SHA256SUMS of those
#   orvi-odbc-<version>-win32-debug.zip  the debug information of both .exe/.dll
#   orvi-odbc-<version>-win64.zip        the same for 64-bit hosts (and its
#   orvi-odbc-<version>-win64-debug.zip  debug zip), tested on the Windows
#                                        ODBC stack (scripts/test-native.sh)
#   orvi-odbc_<version>_amd64.deb        the library, orvi-host, orvi_plugin.h,
#                                        copyright, changelog, man page
# each with its own <file>.sha256 beside it, and SHA256SUMS of all of them.
#
# Usage: scripts/release.sh [outdir]   (default: out/release; run as root on
# Debian 12). outdir must be empty or not exist yet: nothing in it is
# removed. The database servers are not installed (the suites that need
# them are left out here; scripts/test-all.sh runs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out/release}
jobs=$(($(nproc) < 8 ? $(nproc) : 8))

if [[ -e $out || -L $out ]]; then
  if [[ ! -d $out || -L $out ]]; then
    echo "release.sh: $out is not a directory" >&2
    exit 2
  fi
  if [[ -n $(ls -A "$out") ]]; then
    echo "release.sh: $out is not empty; give an empty or a new directory" \
      "(nothing in it is removed)" >&2
    exit 2
  fi
fi

if ! git -C "$root" diff --quiet HEAD --; then
  echo "release.sh: the work tree has uncommitted changes, which a release would leave out;" \
    "commit or stash them first" >&2
  exit 2
fi
# Not the server group: installing PostgreSQL or MariaDB would start their
# system services on this machine.
"$root/scripts/install-deps.sh" demo tests release win32 win64 native

mkdir -p "$out/src"
out=$(cd "$out" && pwd)
git -C "$root" archive HEAD | tar -x -C "$out/src"
commit=$(git -C "$root" rev-parse HEAD)
# The one time stamp that tools honouring it may record: the commit's.
export SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
options=(-DCMAKE_BUILD_TYPE=Release -DORVI_REPRODUCIBLE=ON)

# The Linux library under /usr, where Debian puts it (lib/<multiarch>).
linux=$out/build-linux
cmake -S "$out/src" -B "$linux" "${options[@]}" -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$linux" -j"$jobs"
# The server suites start PostgreSQL and MariaDB; scripts/test-all.sh runs them.
ctest --test-dir "$linux" --output-on-failure -j"$jobs" -LE servers
cpack --config "$linux/CPackConfig.cmake" -G DEB -B "$linux/package"

win32=$out/build-win32
cmake -S "$out/src" -B "$win32" "${options[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$out/src/cmake/toolchain-mingw32.cmake"
cmake --build "$win32" -j"$jobs"
ctest --test-dir "$win32" --output-on-failure -j"$jobs" -LE servers
cpack --config "$win32/CPackConfig.cmake" -G ZIP -B "$win32/package"

# The 64-bit DLL has no unixODBC route to run on: its tests are the native
# stack's, with the 64-bit SQLite driver.
win64=$out/build-win64
cmake -S "$out/src" -B "$win64" "${options[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$out/src/cmake/toolchain-mingw64.cmake" \
  -DORVI_NATIVE_DRIVERS="$("$root/scripts/native-sqliteodbc.sh" win64)"
cmake --build "$win64" -j"$jobs"
ctest --test-dir "$win64" --output-on-failure -j"$jobs" -L native --no-tests=error
cpack --config "$win64/CPackConfig.cmake" -G ZIP -B "$win64/package"

cp "$linux"/package/orvi-odbc_*.deb "$win32"/package/orvi-odbc-*-win32.zip \
  "$win32"/orvi-odbc-*-win32-debug.zip "$win64"/package/orvi-odbc-*-win64.zip \
  "$win64"/orvi-odbc-*-win64-debug.zip "$out/"
(
  cd "$out"
  packages=(orvi-odbc_*.deb orvi-odbc-*-win32.zip orvi-odbc-*-win32-debug.zip
    orvi-odbc-*-win64.zip orvi-odbc-*-win64-debug.zip)
  sha256sum "${packages[@]}" >SHA256SUMS
  for package in "${packages[@]}"; do sha256sum "$package" >"$package.sha256"; done
)
echo
echo "Release of $commit in $out:"
cat "$out/SHA256SUMS"
