#!/usr/bin/env bash
# Builds, or reuses, libpq.dll for 32-bit Windows: PostgreSQL's client
# library, cross-built with mingw-w64 (i686) from the orig tarball of Debian's
# postgresql-15 source package, pinned below by version and SHA-256. Without
# OpenSSL, zlib, readline and ICU. Debian's patches are not applied: they
# change only the Linux build (directories, socket paths, documentation).
#
#   scripts/win32-libpq.sh [CACHE-DIR [win32|win64]]
#     (default: /var/cache/orvi-win32-libpq, win32; win64 builds the same
#     for 64-bit Windows with x86_64-w64-mingw32, for scripts/win32-psqlodbc.sh)
#
# Prints the path of libpq.dll on its last line; the folder holding it has
# the client headers in include/. The cache holds the source,
# a private apt source list and the build; a build whose inputs (the pin, the
# compiler, linker and mingw-w64 runtime, this script and
# scripts/win32-source-common.sh) are unchanged is reused. Exits 77 when the
# pinned source cannot be downloaded (the mirror no longer has that version,
# or no network), saying so; 1 on any other failure.
set -euo pipefail

version=15.18
package_version=15.18-0+deb12u1
orig=postgresql-15_$version.orig.tar.bz2
orig_sha256=11df0df97fe3ea4ba9a791faaf39cee1d2fe571e78885b5b55d8517d27c323b4
case ${2:-win32} in
  win32) host=i686-w64-mingw32 package=gcc-mingw-w64-i686-win32 ;;
  win64) host=x86_64-w64-mingw32 package=gcc-mingw-w64-x86-64-win32 ;;
  *) echo "usage: win32-libpq.sh [CACHE-DIR [win32|win64]]" >&2; exit 2 ;;
esac

cache=${1:-/var/cache/orvi-win32-libpq}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
# shellcheck source=scripts/win32-source-common.sh
. "$(dirname "$0")/win32-source-common.sh"
lock_cache
need_compiler "$package"

key=$(echo "$package_version $orig_sha256" | cache_key)
out=$cache/build-$key
if [[ -f $out/libpq.dll && -f $out/done ]]; then
  echo "$out/libpq.dll"
  exit 0
fi

src=$cache/src
if ! verified "$orig" "$orig_sha256"; then
  prepare_apt bookworm-security
  if ! apt_update ||
    ! (cd "$src" && apt-get "${apt_options[@]}" -q source --download-only \
      "postgresql-15=$package_version") >"$cache/apt/source.log" 2>&1 ||
    ! [[ -f $src/$orig ]]; then
    not_downloaded "the pinned source postgresql-15 $package_version"
  fi
  check_pins "$orig" "$orig_sha256"
fi

# Built in a directory of its own; only a finished build takes the cache's
# name. The paths and the time stamps are kept out of the DLL.
rm -rf "$cache"/build-*.tmp
tmp=$out.tmp
mkdir -p "$tmp"
tar -xjf "$src/$orig" -C "$tmp"
tree=$tmp/postgresql-$version
say "building libpq.dll from $orig in $tmp (logs there)"
(
  cd "$tree"
  export SOURCE_DATE_EPOCH=0
  ./configure --host=$host --without-readline --without-zlib --without-openssl --without-icu \
    CFLAGS="-O2 -ffile-prefix-map=$tree=." LDFLAGS="-Wl,--no-insert-timestamp" \
    >"$tmp/configure.log" 2>&1 || {
    tail -n 20 "$tmp/configure.log" >&2
    exit 1
  }
  make -C src/interfaces/libpq -j"${ORVI_JOBS:-$(nproc)}" >"$tmp/make.log" 2>&1 || {
    tail -n 20 "$tmp/make.log" >&2
    exit 1
  }
)
cp "$tree/src/interfaces/libpq/libpq.dll" "$tmp/libpq.dll"
# The headers a program built against it needs (scripts/win32-psqlodbc.sh):
# libpq-fe.h and the two it includes (one of them made by configure), and
# pqexpbuffer.h, whose functions libpq.dll exports and psqlODBC uses.
mkdir -p "$tmp/include"
cp "$tree/src/interfaces/libpq/libpq-fe.h" "$tree/src/interfaces/libpq/pqexpbuffer.h" \
  "$tree/src/include/postgres_ext.h" "$tree/src/include/pg_config_ext.h" "$tmp/include/"
rm -rf "$tree"
rm -rf "$out"
mv "$tmp" "$out"
touch "$out/done"
echo "$out/libpq.dll"
