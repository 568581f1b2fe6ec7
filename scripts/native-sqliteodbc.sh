#!/usr/bin/env bash
# Builds, or reuses, the native Windows SQLite ODBC driver DLLs from Debian's
# sources with the mingw-w64 of the native tree (scripts/native-stack.sh):
#
#   scripts/native-sqliteodbc.sh win32|win64     prints the folder holding
#       sqlite3odbc.dll     the Unicode edition (ANSI and wide entry points)
#       sqlite3odbcnw.dll   the ANSI edition (built with WITHOUT_WINTERFACE)
#       SHA256SUMS          of both
#
# What it is built from is pinned below: the source packages' versions and
# the SHA-256 of each file used, checked before anything is unpacked. The
# result is cached under $ORVI_NATIVE_CACHE in a folder keyed by those pins,
# the tree and this recipe, and marked complete last. Two builds of the same
# inputs give the same bytes (no time stamps, no build paths in the DLLs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${ORVI_NATIVE_CACHE:-/var/cache/orvi-native}
arch=${1:-win32}
# The driver's own cross-build makefile for each: the 64-bit one has the
# 64-bit ODBC types (SQLLEN) and no 32-bit time_t.
case $arch in
  win32) triplet=i686-w64-mingw32 makefile=Makefile.mingw-cross ;;
  win64) triplet=x86_64-w64-mingw32 makefile=Makefile.mingw64-cross ;;
  *) echo "usage: native-sqliteodbc.sh win32|win64" >&2; exit 2 ;;
esac

odbc_version=0.99991-2
odbc_orig=sqliteodbc_0.99991.orig.tar.gz
odbc_sha256=4d94adb8d3cde1fa94a28aeb0dfcc7be73145bcdfcdf3d5e225434db31dc8a5c
sqlite_version=3.46.1-7+deb13u2
sqlite_orig=sqlite3_3.46.1.orig.tar.xz
sqlite_sha256=d0cdd2ece271b29e7ce18095745d892517ee26d0f270065b3a25c2e9eb11639c
recipe_version=1

tree=$("$root/scripts/native-stack.sh")
key=$(printf '%s\n' "$tree" "$odbc_version" "$odbc_sha256" "$sqlite_version" "$sqlite_sha256" \
  "$recipe_version" "$triplet" "$makefile" | sha256sum | cut -c1-12)
out="$cache/sqliteodbc-$arch-$key"
if [[ -f $out/.orvi-complete ]]; then
  echo "$out"
  exit 0
fi

sources="$cache/sources"
mkdir -p "$sources"
exec 9>"$cache/.sqliteodbc.lock"
flock 9
if [[ -f $out/.orvi-complete ]]; then
  echo "$out"
  exit 0
fi

verified() { [[ -f $sources/$1 ]] && echo "$2  $sources/$1" | sha256sum --check --status; }
# The orig tarballs come with `apt-get source --download-only`, inside the
# tree, whose package lists are Debian 13's. Only the upstream sources are
# used, so once the pinned Debian revision has left the mirror, a later
# revision of the same upstream version brings the same orig tarball: the
# checksum decides.
if ! verified "$odbc_orig" "$odbc_sha256" || ! verified "$sqlite_orig" "$sqlite_sha256"; then
  (cd "$sources" && "$root/scripts/native-run.sh" --bind "$sources" sh -c "
    apt-get update -qq >/dev/null
    apt-get source --download-only sqliteodbc=$odbc_version || true
    [ -f $odbc_orig ] || apt-get source --download-only sqliteodbc || true
    apt-get source --download-only sqlite3=$sqlite_version || true
    [ -f $sqlite_orig ] || apt-get source --download-only sqlite3 || true") >&2
fi
for pin in "$odbc_orig $odbc_sha256" "$sqlite_orig $sqlite_sha256"; do
  set -- $pin
  verified "$1" "$2" || {
    echo "native-sqliteodbc: $sources/$1 is missing or its SHA-256 is not $2" >&2
    exit 1
  }
done

work="$out.partial"
rm -rf "$work"
mkdir -p "$work/build"
log="$work/build.log"
echo "native-sqliteodbc: building the $arch SQLite ODBC drivers into $out" >&2
(cd "$work/build" && "$root/scripts/native-run.sh" --bind "$work" --bind "$sources" \
  env TRIPLET="$triplet" MAKEFILE="$makefile" ODBC_ORIG="$sources/$odbc_orig" SQLITE_ORIG="$sources/$sqlite_orig" bash -c '
  set -euxo pipefail
  export SOURCE_DATE_EPOCH=1700000000 TZ=UTC LC_ALL=C
  tar xzf "$ODBC_ORIG"
  tar xJf "$SQLITE_ORIG"
  odbc=$PWD/sqliteodbc-0.99991
  sqlite=$(ls -d "$PWD"/sqlite3-3.46.1* | head -n1)
  # The amalgamation, made by SQLite own build with the host compiler.
  mkdir sqlite-build
  (cd sqlite-build && "$sqlite/configure" --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
  mkdir "$odbc/sqlite3"
  cp sqlite-build/sqlite3.c sqlite-build/sqlite3.h "$odbc/sqlite3/"
  cd "$odbc"
  # No build path and no time stamp in the DLLs; libgcc linked in, so that
  # the driver needs no DLL of the compiler.
  cc="$TRIPLET-gcc -static-libgcc -ffile-prefix-map=$PWD=. -Wl,--no-insert-timestamp"
  make -f "$MAKEFILE" MINGW="$TRIPLET-" CC="$cc" \
    RC="$TRIPLET-windres" SQLITE3_A10N_O=sqlite3a10n.o ADD_CFLAGS=-DWITHOUT_SHELL=1 \
    sqlite3odbc.dll sqlite3odbcnw.dll
  cp sqlite3odbc.dll sqlite3odbcnw.dll ../../
' ) >"$log" 2>&1 || {
  echo "native-sqliteodbc: the build failed, see $log" >&2
  tail -n 20 "$log" >&2
  exit 1
}
rm -rf "$work/build"
(cd "$work" && sha256sum sqlite3odbc.dll sqlite3odbcnw.dll >SHA256SUMS)
printf 'sqliteodbc %s (%s)\nsqlite3 %s (%s)\n' "$odbc_version" "$odbc_sha256" \
  "$sqlite_version" "$sqlite_sha256" >"$work/SOURCES"
rm -rf "$out"
mv "$work" "$out"
date -u +%FT%TZ >"$out/.orvi-complete"
echo "$out"
