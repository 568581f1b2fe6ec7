#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Run as root.
# Packages already present are left alone, so a second run is quick.
set -euo pipefail

packages=(
  cmake g++ clang make pkg-config libgtest-dev libbenchmark-dev
  unixodbc unixodbc-dev odbcinst libsqliteodbc sqlite3
  # servers: the suites on PostgreSQL and MariaDB (tests/servers)
  postgresql odbc-postgresql mariadb-server odbc-mariadb
  # cluster: the replicated set-ups (tests/cluster): the Galera provider for
  # the three MariaDB nodes, and rsync, the state transfer that brings a
  # joining node the data of the others (the PostgreSQL standby needs
  # nothing beyond postgresql)
  galera-4 rsync
)

# Memory checks: valgrind, and clang's libFuzzer run-time for the fuzzer.
packages+=(valgrind libclang-rt-14-dev)

# win32: the cross compiler for orvi_odbc.dll and wine to run its tests; wine's
# odbc32 hands ODBC calls to the i386 unixODBC, which loads the i386 driver.
packages+=(
  g++-mingw-w64-i686-win32 wine wine32:i386
  libodbc2:i386 libodbcinst2:i386 libsqliteodbc:i386
)
# release: packages and the MSVC-ABI host (scripts/release.sh, tests/release,
# tests/win32/MsvcHost.cpp). dpkg-shlibdeps (dpkg-dev) gives the .deb its
# Depends, unzip opens the zip in its check, lld links the clang-built host.
packages+=(dpkg-dev unzip clang lld)
# linux32: the 32-bit Linux build (cmake/toolchain-linux32.cmake) with the
# i386 driver manager's headers and library; the i386 SQLite driver is above.
packages+=(gcc-multilib g++-multilib unixodbc-dev:i386)
# bench/run.sh: instructions per row under callgrind.
packages+=(valgrind)
# The i386 packages are then missing, so the update below reads their lists.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
