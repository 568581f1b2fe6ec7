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
# compiler, linker and mingw-w64 runtime, this script) are unchanged is
# reused. Exits 77 when the pinned source cannot be downloaded (the mirror no
# longer has that version, or no network), saying so; 1 on any other failure.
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
# One build at a time in a cache: two build trees may ask together.
exec 9>"$cache/lock"
flock 9
say() { echo "win32-libpq.sh: $*" >&2; }

command -v "$host-gcc" >/dev/null || {
  say "$host-gcc not found (Debian: $package)"
  exit 1
}

# What the build depends on; a change to any of them builds anew.
key=$({
  echo "$package_version $orig_sha256"
  "$host-gcc" --version | head -n 1
  # The linker and the runtime's headers and import libraries make the bytes too.
  toolchain=${host%%-*}
  dpkg-query -W -f='${Package} ${Version}\n' "binutils-mingw-w64-${toolchain//_/-}" \
    "mingw-w64-${toolchain//_/-}-dev" mingw-w64-common 2>/dev/null || true
  sha256sum <"$0"
} | sha256sum | cut -c1-16)
out=$cache/build-$key
if [[ -f $out/libpq.dll && -f $out/done ]]; then
  echo "$out/libpq.dll"
  exit 0
fi

# The source, through apt with a list of its own: the machine's apt
# configuration is left as it is.
src=$cache/src
if ! [[ -f $src/$orig ]] || ! echo "$orig_sha256  $src/$orig" | sha256sum -c --status; then
  rm -rf "$src" "$cache/apt"
  mkdir -p "$src" "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
  printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian %s main\n' \
    bookworm bookworm-updates >"$cache/apt/sources.list"
  printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main\n' \
    >>"$cache/apt/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$cache/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache"
    -o APT::Sandbox::User=root)
  if ! apt-get "${apt_options[@]}" -q update >"$cache/apt/update.log" 2>&1 ||
    ! (cd "$src" && apt-get "${apt_options[@]}" -q source --download-only \
      "postgresql-15=$package_version") >"$cache/apt/source.log" 2>&1 ||
    ! [[ -f $src/$orig ]]; then
    say "the pinned source postgresql-15 $package_version could not be downloaded:"
    tail -n 5 "$cache/apt/update.log" "$cache/apt/source.log" >&2 || true
    exit 77
  fi
  echo "$orig_sha256  $src/$orig" | sha256sum -c --status || {
    say "$orig does not have the pinned SHA-256 $orig_sha256"
    exit 1
  }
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
