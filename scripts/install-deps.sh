#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Run as root.
# Usage: scripts/install-deps.sh [GROUP...]   (default: all of them)
#   demo      the library and orvi-host, and the SQLite "vuk" of scripts/demo.sh
#   tests     GoogleTest and what the Linux suites run besides the demo's packages
#   servers   the suites on PostgreSQL and MariaDB (tests/servers, tests/cluster)
#   win32     orvi_odbc.dll cross-built, and wine with the i386 ODBC stack for its tests
#   release   scripts/release.sh and its checks (lintian, groff), and the MSVC-ABI host
#   linux32   the 32-bit Linux build (cmake/toolchain-linux32.cmake)
#   memory    scripts/memory-checks.sh: valgrind, clang's libFuzzer run-time
#   bench     bench/run.sh: Google Benchmark, isql, callgrind, pyodbc, the servers, gnuplot
#   win64     the 64-bit DLL cross-built (its tests run on the native stack)
#   native    scripts/test-native.sh: debootstrap for the Debian 13 tree with wine 10
# Packages already present are left alone, so a second run is quick.
set -euo pipefail

# One line per package group; a package that two groups need is in both.
demo=(cmake g++ make unixodbc-dev libsqliteodbc sqlite3 libedit-dev)
# git: the demo check clones the tree, and release.sh packs what is committed.
tests=(clang pkg-config libgtest-dev unixodbc odbcinst git libedit-dev)
# cluster (tests/cluster): the Galera provider for the three MariaDB nodes,
# and rsync, the state transfer that brings a joining node the data of the
# others (the PostgreSQL standby needs nothing beyond postgresql).
servers=(postgresql odbc-postgresql mariadb-server odbc-mariadb galera-4 rsync)
# wine's odbc32 hands ODBC calls to the i386 unixODBC, which loads the i386 driver.
# The i386 psqlODBC for the DLL's PostgreSQL session; bzip2 for
# scripts/win32-libpq.sh, which unpacks PostgreSQL's source for libpq.dll.
# The PostgreSQL server those two tests start is in servers, so that
# release.sh, which leaves that group out, installs and starts no database.
# cmark-gfm writes the zip's deployment guide as a web page.
win32=(g++-mingw-w64-i686-win32 wine wine32:i386 libodbc2:i386 libodbcinst2:i386 libsqliteodbc:i386
  odbc-postgresql:i386 bzip2 cmark-gfm)
# tests/release, tests/win32/MsvcHost.cpp: dpkg-shlibdeps (dpkg-dev) gives the
# .deb its Depends, and CPack finds the libraries to give it with file; unzip
# opens the zip in its check, lld links the clang-built host.
# lintian: the .deb's check; groff-base: the man page's (release.man-page);
# git: release.sh builds from git archive.
release=(dpkg-dev file unzip clang lld lintian groff-base git)
# The i386 driver manager's headers and library; the i386 SQLite driver is in win32.
linux32=(gcc-multilib g++-multilib unixodbc-dev:i386 libsqliteodbc:i386)
# llvm: llvm-symbolizer, with which the sanitizers print stacks with names.
memory=(valgrind libclang-rt-14-dev llvm)
# The peers timed side by side (isql, pyodbc, the sqlite3 shell), the servers
# the benchmark starts for its PostgreSQL and MariaDB rows with their drivers
# and shells, GNU time for the peak resident memory, gnuplot for the charts.
bench=(libbenchmark-dev unixodbc sqlite3 valgrind python3-pyodbc postgresql odbc-postgresql
  mariadb-server odbc-mariadb time gnuplot-nox)
# The Windows ODBC stack's tree (scripts/native-stack.sh): debootstrap makes
# it, unshare (util-linux) gives its mounts a namespace of their own.
native=(debootstrap util-linux)
win64=(g++-mingw-w64-x86-64-win32 cmark-gfm)

all=(demo tests servers win32 release linux32 memory bench native win64)
chosen=("$@")
((${#chosen[@]})) || chosen=("${all[@]}")

packages=()
for group in "${chosen[@]}"; do
  case " ${all[*]} " in
    *" $group "*) ;;
    *)
      echo "install-deps.sh: no package group '$group' (want: ${all[*]})" >&2
      exit 2
      ;;
  esac
  declare -n list=$group
  packages+=("${list[@]}")
  unset -n list
done

# The i386 packages need the architecture; the update below then reads their lists.
if [[ " ${packages[*]} " == *":i386 "* ]]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
fi
