#!/usr/bin/env bash
# Builds, or reuses, psqlODBC for 32-bit (or 64-bit) Windows: PostgreSQL's
# ODBC driver, cross-built with mingw-w64 from the orig tarball of Debian 12's
# psqlodbc source package (the version of the Linux route's odbc-postgresql),
# pinned below by version and SHA-256, against the libpq.dll of
# scripts/win32-libpq.sh. Both editions:
#
#   psqlodbc30a.dll   the ANSI edition ("PostgreSQL ANSI"), the one the tests use
#   psqlodbc35w.dll   the Unicode edition ("PostgreSQL Unicode"), for the record
#   libpq.dll         the client library both import, to go beside them
#   SHA256SUMS, SOURCES
#
#   scripts/win32-psqlodbc.sh [win32|win64] [CACHE-DIR [LIBPQ-CACHE-DIR]]
#     (defaults: win32, /var/cache/orvi-win32-psqlodbc, and
#     scripts/win32-libpq.sh's own; win64: the same with x86_64-w64-mingw32,
#     against a 64-bit libpq.dll built the same way)
#
# Prints the folder holding them on its last line. The objects, definitions
# and libraries are those of the driver's own Windows makefile (win64.mak),
# without MSDTC support (pgenlist, pgxalib: Microsoft's XOleHlp), with the
# mingw fixes below. The cache holds the source, a private apt source list
# and the builds; a build whose inputs (the pin, libpq.dll, the compiler,
# linker and mingw-w64 runtime, this script and
# scripts/win32-source-common.sh) are unchanged is reused, and two
# builds of the same inputs give the same bytes. Exits 77 when the pinned source, or libpq's, cannot be
# downloaded (the mirror no longer has that version, or no network), saying
# so; 1 on any other failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

version=13.02.0000
package_version=1:13.02.0000-2
orig=psqlodbc_$version.orig.tar.gz
orig_sha256=b39b7e5c41fd6475c551112fa724bf57c4a446175ec4188a90e2844cc1612585
arch=win32
if [[ ${1:-} == win32 || ${1:-} == win64 ]]; then
  arch=$1
  shift
fi
case $arch in
  win32) host=i686-w64-mingw32 cpu=x86 package=gcc-mingw-w64-i686-win32 ;;
  win64) host=x86_64-w64-mingw32 cpu=x64 package=gcc-mingw-w64-x86-64-win32 ;;
esac

cache=${1:-/var/cache/orvi-win32-psqlodbc}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
# shellcheck source=scripts/win32-source-common.sh
. "$root/scripts/win32-source-common.sh"
need_compiler "$package"

code=0
libpq=$("$root/scripts/win32-libpq.sh" "${2:-/var/cache/orvi-win32-libpq}" "$arch" | tail -n 1) ||
  code=$?
if ((code == 77)); then
  say "libpq.dll cannot be built (above: why)"
  exit 77
fi
((code == 0)) || { say "scripts/win32-libpq.sh exited $code"; exit 1; }
libpq_dir=$(dirname "$libpq")
[[ -f $libpq_dir/include/libpq-fe.h ]] || { say "no libpq headers in $libpq_dir/include"; exit 1; }

lock_cache

key=$({
  echo "$package_version $orig_sha256"
  sha256sum <"$libpq"
  cat "$libpq_dir"/include/*.h | sha256sum
} | cache_key)
out=$cache/build-$key
if [[ -f $out/done ]]; then
  echo "$out"
  exit 0
fi

# Only the upstream tarball is used (--tar-only: a missing piece of
# Debian's own does not stop it).
src=$cache/src
if ! verified "$orig" "$orig_sha256"; then
  prepare_apt
  if apt_update; then
    fetch_orig psqlodbc "$package_version"
  fi
  [[ -f $src/$orig ]] || not_downloaded "the pinned source psqlodbc $package_version"
  check_pins "$orig" "$orig_sha256"
fi

rm -rf "$cache"/build-*.tmp
tmp=$out.tmp
mkdir -p "$tmp"
tar -xzf "$src/$orig" -C "$tmp"
tree=$tmp/psqlodbc-$version
say "building psqlODBC $version for $host in $tmp (logs there)"

# The driver's Windows makefile is for nmake and cl; this one builds the
# same objects with mingw-w64. Linked straight against libpq.dll, and with
# libgcc inside, so that the drivers import only system DLLs and libpq.dll.
cat >"$tree/mingw.mk" <<'EOF'
CC = $(CROSS)gcc
WINDRES = $(CROSS)windres
OBJS = bind columninfo connection convert dlg_specific dlg_wingui drvconn environ \
  execute info lobj misc mylog pgapi30 multibyte options parse pgtypes psqlodbc \
  qresult results setup statement tuple odbcapi odbcapi30 descriptor loadlib
# _declspec is cl's older spelling of __declspec.
DEFS = -DWIN32 -D_WINDOWS -D_MBCS -D_USRDLL -D_CRT_SECURE_NO_DEPRECATE \
  -DWIN_MULTITHREAD_SUPPORT -DDYNAMIC_LOAD -D_declspec=__declspec
ifeq ($(EDITION),ansi)
DLL = psqlodbc30a.dll
DEF = psqlodbca.def
DEFS += '-DDBMS_NAME="PostgreSQL ANSI($(CPU))"'
else
DLL = psqlodbc35w.dll
DEF = psqlodbc.def
OBJS += win_unicode odbcapiw odbcapi30w
DEFS += '-DDBMS_NAME="PostgreSQL Unicode($(CPU))"' -DUNICODE_SUPPORT
RCDEFS = -DUNICODE_SUPPORT
endif
ifeq ($(CPU),x64)
DEFS += -D_WIN64
endif
CFLAGS = -O2 -I. -Ishim -I$(PG)/include $(DEFS) $(EXTRA_CFLAGS)
LIBS = $(PG)/libpq.dll -lkernel32 -luser32 -lgdi32 -ladvapi32 -lodbc32 -lodbccp32 \
  -lwsock32 -lws2_32 -lsecur32 -lwinmm
DIR = $(EDITION)

$(DIR)/$(DLL): $(addprefix $(DIR)/,$(addsuffix .o,$(OBJS))) $(DIR)/psqlodbc.res.o $(DIR)/exports.def
	$(CC) -shared -static-libgcc -Wl,--enable-stdcall-fixup -Wl,--no-insert-timestamp \
	  -o $@ $(DIR)/exports.def $(filter %.o,$^) $(LIBS)

# The .def names SQLSetScrollOptions, which the driver does not define
# (cl's linker lets it pass).
$(DIR)/exports.def: $(DEF) | $(DIR)
	sed '/SQLSetScrollOptions/d' $< >$@

$(DIR)/%.o: %.c | $(DIR)
	$(CC) $(CFLAGS) -c $< -o $@

$(DIR)/psqlodbc.res.o: psqlodbc.rc | $(DIR)
	$(WINDRES) -I. $(RCDEFS) $< -o $@

$(DIR):
	mkdir -p $@
EOF

(
  cd "$tree"
  export SOURCE_DATE_EPOCH=0 TZ=UTC LC_ALL=C
  # Two fixes of the source for a compiler other than cl: psqlodbc.h tests
  # `_MSC_VER < 1300` for Visual C++ 6, true where _MSC_VER is not defined
  # (and then redefines SQLLEN); psqlodbc.rc ends with a stray line that rc
  # ignores and windres does not. And connection.c includes <Winsock2.h>,
  # which mingw-w64 spells in lower case.
  grep -q 'defined(WIN32) && (_MSC_VER < 1300)' psqlodbc.h
  sed -i 's/defined(WIN32) && (_MSC_VER < 1300)/defined(WIN32) \&\& defined(_MSC_VER) \&\& (_MSC_VER < 1300)/' psqlodbc.h
  [[ $(tail -n 1 psqlodbc.rc) == P ]]
  sed -i '$d' psqlodbc.rc
  mkdir shim
  echo '#include <winsock2.h>' >shim/Winsock2.h
  for edition in ansi unicode; do
    make -f mingw.mk -j"${ORVI_JOBS:-$(nproc)}" CROSS=$host- CPU=$cpu PG="$libpq_dir" \
      EDITION=$edition EXTRA_CFLAGS="-ffile-prefix-map=$tree=. -ffile-prefix-map=$libpq_dir=libpq" \
      >"$tmp/make-$edition.log" 2>&1 || {
      tail -n 20 "$tmp/make-$edition.log" >&2
      exit 1
    }
  done
) || { say "the build failed (logs in $tmp)"; exit 1; }
cp "$tree/ansi/psqlodbc30a.dll" "$tree/unicode/psqlodbc35w.dll" "$libpq" "$tmp/"
rm -rf "$tree"
(cd "$tmp" && sha256sum psqlodbc30a.dll psqlodbc35w.dll libpq.dll >SHA256SUMS)
printf 'psqlodbc %s (%s)\nlibpq.dll from scripts/win32-libpq.sh (%s)\n%s\n' "$package_version" \
  "$orig_sha256" "$(sha256sum <"$libpq" | cut -c1-64)" "$("$host-gcc" --version | head -n 1)" \
  >"$tmp/SOURCES"
rm -rf "$out"
mv "$tmp" "$out"
touch "$out/done"
echo "$out"
