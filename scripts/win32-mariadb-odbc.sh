#!/usr/bin/env bash
# Builds, or reuses, MariaDB Connector/ODBC for 32-bit Windows, cross-built
# with mingw-w64 (i686) from the orig tarballs of two of Debian 12's source
# packages, pinned below by version and SHA-256: mariadb-connector-odbc
# 3.1.15 (the version of the Linux route's odbc-mariadb) and, for the
# Connector/C it is built with (linked in, as the driver's Windows build
# does), the libmariadb folder of mariadb 10.11's.
#
#   maodbc.dll          the driver (ANSI and wide entry points)
#   SHA256SUMS, SOURCES
#
#   scripts/win32-mariadb-odbc.sh [CACHE-DIR]   (default: /var/cache/orvi-win32-mariadb-odbc)
#
# Prints the folder on its last line. Cached and keyed like
# scripts/win32-psqlodbc.sh (the pins, the compiler, linker and runtime,
# cmake, this script, scripts/win32-source-common.sh); two builds of the
# same inputs give the same bytes. Exits 77 when a pinned source cannot be
# downloaded, saying so; 1 on any other failure. Without
# the set-up dialog DLL (maodbcs.dll, whose resource script windres cannot
# read) and the MSI.
set -euo pipefail

odbc_version=3.1.15
odbc_package=3.1.15-3
odbc_orig=mariadb-connector-odbc_$odbc_version.orig.tar.gz
odbc_sha256=610ad87f392d6c78837a3747e152cb0d1d59b397e36a8995a589b0f313c10f90
server_version=10.11.18
server_package=1:10.11.18-0+deb12u1
server_orig=mariadb_$server_version.orig.tar.gz
server_sha256=a46852c68075be7c31c7b33fee233c5b5a00c8c28117f5204d124e4f2fd56fa8
host=i686-w64-mingw32

cache=${1:-/var/cache/orvi-win32-mariadb-odbc}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
# shellcheck source=scripts/win32-source-common.sh
. "$(dirname "$0")/win32-source-common.sh"
for tool in "$host-gcc" cmake make; do
  command -v "$tool" >/dev/null || { say "$tool not found"; exit 1; }
done
lock_cache

key=$({
  echo "$odbc_package $odbc_sha256 $server_package $server_sha256"
  cmake --version | head -n 1
} | cache_key)
out=$cache/build-$key
if [[ -f $out/done ]]; then
  echo "$out"
  exit 0
fi

src=$cache/src
if ! verified "$odbc_orig" "$odbc_sha256" || ! verified "$server_orig" "$server_sha256"; then
  prepare_apt
  if apt_update; then
    fetch_orig mariadb-connector-odbc "$odbc_package"
    fetch_orig mariadb "$server_package"
  fi
  if ! [[ -f $src/$odbc_orig && -f $src/$server_orig ]]; then
    not_downloaded "the pinned sources ($odbc_orig, $server_orig)"
  fi
  check_pins "$odbc_orig" "$odbc_sha256" "$server_orig" "$server_sha256"
fi

rm -rf "$cache"/build-*.tmp
tmp=$out.tmp
mkdir -p "$tmp"
tar -xzf "$src/$odbc_orig" -C "$tmp"
tree=$tmp/mariadb-connector-odbc-$odbc_version
tar -xzf "$src/$server_orig" -C "$tmp" "mariadb-$server_version/libmariadb"
mv "$tmp/mariadb-$server_version/libmariadb" "$tree/libmariadb"
rm -rf "$tmp/mariadb-$server_version"
say "building MariaDB Connector/ODBC $odbc_version for $host in $tmp (logs there)"

(
  set -e
  cd "$tree"
  export SOURCE_DATE_EPOCH=0 TZ=UTC LC_ALL=C
  # Fixes for a compiler other than cl. Connector/C defines
  # mysql_load_plugin, a function of variable arguments, as __stdcall, which
  # cl ignores and gcc refuses against its declaration without it.
  plugin_c=libmariadb/libmariadb/ma_client_plugin.c.in
  grep -q -A1 '^struct st_mysql_client_plugin \* STDCALL$' "$plugin_c"
  sed -i '/^struct st_mysql_client_plugin \* STDCALL$/{N;s/ STDCALL\nmysql_load_plugin(/\nmysql_load_plugin(/}' \
    "$plugin_c"
  grep -q -B1 '^mysql_load_plugin(' "$plugin_c"
  ! grep -B1 '^mysql_load_plugin(' "$plugin_c" | grep -q STDCALL
  # A cast as the left side of an assignment, which cl takes as an
  # assignment to ValuePtr itself (the quiet mode's window is not returned
  # either way).
  grep -q '^  (HWND)ValuePtr= Dbc->QuietMode;' ma_connection.c
  sed -i 's/^  (HWND)ValuePtr= Dbc->QuietMode;/  ValuePtr= (SQLPOINTER)Dbc->QuietMode;/' ma_connection.c
  # Windows' headers by the names the sources use, which mingw-w64 spells
  # in lower case; the libraries likewise, named in lower case where the
  # driver's CMakeLists.txt names them (not through links to them in a folder
  # of this build: ld orders a DLL's imports by their libraries' paths, and
  # the bytes would depend on where the cache is).
  mkdir -p "$tmp/shim"
  for header in Windows.h WinResrc.h WinSock2.h Shlwapi.h CommCtrl.h; do
    echo "#include <$(echo "$header" | tr A-Z a-z)>" >"$tmp/shim/$header"
  done
  grep -q 'SET(PLATFORM_DEPENDENCIES ws2_32 Shlwapi Pathcch)' CMakeLists.txt
  sed -i -e 's/SET(PLATFORM_DEPENDENCIES ws2_32 Shlwapi Pathcch)/SET(PLATFORM_DEPENDENCIES ws2_32 shlwapi pathcch)/' \
    -e 's/\${PLATFORM_DEPENDENCIES} version\.lib)/${PLATFORM_DEPENDENCIES} version)/' CMakeLists.txt
  cat >"$tmp/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER $host-gcc)
set(CMAKE_CXX_COMPILER $host-g++)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
  # mingw-w64's sql.h declares SQLColAttribute's last argument as cl's
  # 32-bit headers do (SQLPOINTER).
  cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE="$tmp/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DWITH_MSI=OFF -DWITH_UNIT_TESTS=OFF -DWITH_SSL=SCHANNEL -DWITH_CURL=OFF \
    -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF \
    -DCMAKE_C_FLAGS="-I$tmp/shim -DSQLCOLATTRIB_SQLPOINTER -ffile-prefix-map=$tree=. -ffile-prefix-map=$tmp=." \
    -DCMAKE_RC_FLAGS="-I$tmp/shim" \
    -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc -Wl,--no-insert-timestamp" \
    >"$tmp/cmake.log" 2>&1 || { tail -n 20 "$tmp/cmake.log" >&2; exit 1; }
  make -C build -j"${ORVI_JOBS:-$(nproc)}" maodbc >"$tmp/make.log" 2>&1 ||
    { tail -n 20 "$tmp/make.log" >&2; exit 1; }
) || { say "the build failed (logs in $tmp)"; exit 1; }
cp "$tree/build/libmaodbc.dll" "$tmp/maodbc.dll"
rm -rf "$tree" "$tmp/shim" "$tmp/toolchain.cmake"
(cd "$tmp" && sha256sum maodbc.dll >SHA256SUMS)
printf 'mariadb-connector-odbc %s (%s)\nmariadb %s, its libmariadb (%s)\n%s\n' "$odbc_package" \
  "$odbc_sha256" "$server_package" "$server_sha256" "$("$host-gcc" --version | head -n 1)" \
  >"$tmp/SOURCES"
rm -rf "$out"
mv "$tmp" "$out"
touch "$out/done"
echo "$out"
