#!/usr/bin/env bash
# The Debian package, made by cpack from this build tree as
# scripts/release.sh makes it: its control fields and files, then installed
# with dpkg, used, removed and purged.
#
# dpkg works on a scratch root and a scratch copy of the machine's package
# database (--instdir, --admindir): the dependencies are checked against the
# packages really installed here, while nothing outside WORK-DIR changes, so
# parallel ctest runs, other build trees and other people's tests on the
# machine never see a half-installed orvi-odbc.
#
#   deb-check.sh BUILD-DIR SOURCE-DIR LIBDIR SQLITE-DRIVER WORK-DIR   (ORVI_VERSION set)
# LIBDIR: the library's directory under /usr (CMAKE_INSTALL_LIBDIR);
# ORVI_VERSION: the package version, from project() in CMakeLists.txt.
set -euo pipefail
build=$1 source=$2 libdir=$3 driver=$4 work=$5
version=${ORVI_VERSION:?ORVI_VERSION must hold the package version}
rm -rf "$work"
mkdir -p "$work"
status=0
fail() { echo "FAILED: $*"; status=1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
architecture=$(dpkg --print-architecture)
deb=$work/package/orvi-odbc_${version}_$architecture.deb
[[ -f $deb ]] || { echo "FAILED: no $deb:"; ls "$work/package"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == orvi-odbc ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$architecture" ]] || fail "Architecture: $(field Architecture)"
# unixODBC's driver manager, found by dpkg-shlibdeps in what the library links.
depends=$(field Depends)
grep -Eq '(^|, )libodbc2( \(>= [^)]+\))?(,|$)' <<<"$depends" || fail "Depends: $depends"
grep -Eq '(^|, )libc6 \(>= [^)]+\)(,|$)' <<<"$depends" || fail "Depends: $depends"

expected="./usr/bin/orvi-host
./usr/include/orvi_plugin.h
./usr/$libdir/liborvi-odbc.so
./usr/share/doc/orvi-odbc/NEWS.md.gz
./usr/share/doc/orvi-odbc/changelog.gz
./usr/share/doc/orvi-odbc/copyright
./usr/share/man/man1/orvi-host.1.gz"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
[[ $files == "$expected" ]] || fail "the package holds:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed -n 's|^\./||p' | grep -Ev '^(control|md5sums)?$' | sort |
  tr '\n' ' ')
[[ $scripts == "postinst postrm triggers " ]] || fail "control files besides control and md5sums: $scripts"
[[ $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./triggers) == "activate-noawait ldconfig" ]] ||
  fail "triggers is not the ldconfig trigger"

# The documentation: the licence in Debian's machine-readable format, with
# the text of LICENSE; the man page of orvi-host with every option its
# --help names; a changelog entry for this version.
docs=$work/docs
mkdir -p "$docs"
dpkg-deb -x "$deb" "$docs"
copyright=$docs/usr/share/doc/orvi-odbc/copyright
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright: not the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "copyright: no 'License: Expat'"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")" "$copyright" ||
  fail "copyright: not the holder of LICENSE"
notice=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | sed 's/^$/./; s/^/ /')
[[ $(sed -n '/^ Permission is hereby granted/,$p' "$copyright") == "$notice" ]] ||
  fail "copyright: the licence text is not that of LICENSE"
man=$(gzip -dc "$docs/usr/share/man/man1/orvi-host.1.gz") || fail "orvi-host.1.gz does not unpack"
grep -q '^\.TH ORVI-HOST "1"' <<<"$man" || fail "orvi-host.1: no .TH ORVI-HOST 1 heading"
# The version as people read it, the package's: in the man page's heading
# and from --version.
grep -q "^\.TH ORVI-HOST \"1\" \"[^\"]*\" \"orvi-host $version\"" <<<"$man" ||
  fail "orvi-host.1's heading does not say orvi-host $version: $(grep '^\.TH' <<<"$man")"
[[ $("$build/orvi-host" --version) == "orvi-host $version" ]] ||
  fail "orvi-host --version says: $("$build/orvi-host" --version)"
options=$("$build/orvi-host" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[[ -n $options ]] || fail "orvi-host --help names no option"
# In roff every "-" of an option is written "\-".
for option in $options; do
  grep -qF -- "${option//-/\\-}" <<<"$man" || fail "orvi-host.1 lacks $option"
done
changelog=$(gzip -dc "$docs/usr/share/doc/orvi-odbc/changelog.gz")
head -n1 <<<"$changelog" | grep -qx "orvi-odbc ($version) unstable; urgency=medium" ||
  fail "changelog: no entry for $version"
# The release notes: NEWS.md whole, and its entry for the version, item by
# item, in the changelog.
gzip -dc "$docs/usr/share/doc/orvi-odbc/NEWS.md.gz" | cmp -s - "$source/NEWS.md" ||
  fail "NEWS.md.gz is not NEWS.md"
items=$(awk -v heading="## $version" '$0 == heading || index($0, heading " ") == 1 { on = 1; next }
  on && /^## / { exit } on && /^- / { print "  * " substr($0, 3) }' "$source/NEWS.md")
[[ -n $items ]] || fail "NEWS.md has no items for $version"
while IFS= read -r item; do
  grep -qxF -- "$item" <<<"$changelog" || fail "changelog lacks NEWS.md's item: $item"
done <<<"$items"
grep -q "project's history" <<<"$changelog" && fail "changelog: no notes, only a pointer to the history"

# lintian: every tag it gives is one that docs/release.md explains (its
# table of lintian tags).
if command -v lintian >/dev/null; then
  explained=$(sed -n 's/^| `\([a-z0-9-]*\)` |.*/\1/p' "$source/docs/release.md" | sort -u)
  tags=$(lintian --no-cfg "$deb" 2>/dev/null | awk '/^[EW]: /{print $3}' | sort -u || true)
  for tag in $tags; do
    grep -qx -- "$tag" <<<"$explained" || fail "lintian: $tag, which docs/release.md does not explain"
  done
else
  fail "lintian is not installed (scripts/install-deps.sh release)"
fi

admin=$work/dpkg root=$work/root
mkdir -p "$admin/updates" "$admin/info" "$admin/triggers" "$root"
cp /var/lib/dpkg/status "$admin/status"
[[ -f /var/lib/dpkg/arch ]] && cp /var/lib/dpkg/arch "$admin/arch"
# The scripts that CPack adds for a library in /usr/lib run ldconfig; in the
# scratch root they run outside a chroot (there is no shell inside it), with
# PATH leading to a stand-in that records the call instead of rebuilding
# the machine's /etc/ld.so.cache.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho ldconfig "$@" >>"%s"\n' "$work/ldconfig.calls" >"$work/bin/ldconfig"
chmod +x "$work/bin/ldconfig"
run_dpkg() {
  PATH=$work/bin:$PATH dpkg --admindir="$admin" --instdir="$root" --force-not-root \
    --force-script-chrootless --log=/dev/null "$@"
}
etc_before=$(cat /etc/odbc.ini /etc/odbcinst.ini 2>/dev/null | sha256sum)

run_dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i failed"; exit 1; }
[[ $(dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' orvi-odbc) == "install ok installed $version" ]] ||
  fail "not installed: $(dpkg-query --admindir="$admin" -W -f='${Status}' orvi-odbc)"
for file in $expected; do
  [[ -f $root/${file#./} ]] || fail "dpkg did not install ${file#./}"
done

[[ $(cat "$work/ldconfig.calls" 2>/dev/null) == ldconfig ]] || fail "postinst did not run ldconfig once"
# The installed orvi-host, with a data source of its own, finds the installed
# library by itself.
mkdir -p "$work/odbc" "$work/log"
printf '[SQLite3]\nDriver=%s\n' "$driver" >"$work/odbc/odbcinst.ini"
printf '[vuk]\nDriver=SQLite3\nDatabase=%s\n' "$work/odbc/vuk.db" >"$work/odbc/odbc.ini"
session=0
ODBCSYSINI=$work/odbc ODBCINI=$work/odbc/odbc.ini LD_DEBUG=files LD_DEBUG_OUTPUT=$work/ld \
  "$root/usr/bin/orvi-host" -d "$work/log" \
  -e "CREATE TABLE t (id INTEGER, name TEXT)" -e "INSERT INTO t VALUES (1, 'Ana'), (2, NULL)" \
  -e "SELECT id, name FROM t ORDER BY id" >"$work/out" 2>"$work/err" || session=$?
[[ $session == 0 ]] || fail "the installed orvi-host exited $session: $(cat "$work/err")"
[[ $(cat "$work/out") == $'1\tAna\n2\t' ]] || fail "the installed orvi-host printed: $(cat "$work/out")"
loaded=$(cat "$work"/ld.* | sed -n 's/.*file=\([^ ]*liborvi-odbc\.so\) .*/\1/p' | sort -u)
[[ $loaded == "$root/usr/bin/../$libdir/liborvi-odbc.so" ]] ||
  fail "orvi-host loaded the library from: $loaded"
[[ $(tail -n1 "$work/log/orvi_odbc.txt") == $'o Disconnecting from database.\r' ]] ||
  fail "the log does not end with the disconnect line"

run_dpkg -r orvi-odbc >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r failed"; }
[[ $(cat "$work/ldconfig.calls") == $'ldconfig\nldconfig' ]] || fail "postrm did not run ldconfig once"
left=$(cd "$root" && find . -mindepth 1 ! -type d)
[[ -z $left ]] || fail "dpkg -r left files behind: $left"
run_dpkg -P orvi-odbc >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P failed"; }
left=$(cd "$root" && find . -mindepth 1)
[[ -z $left ]] || fail "dpkg -P left behind: $left"
grep -q '^Package: orvi-odbc$' "$admin/status" && fail "the package database still lists orvi-odbc"
ls "$admin/info" | grep -q '^orvi-odbc[.:]' && fail "dpkg still keeps files of orvi-odbc in info/"
[[ $(cat /etc/odbc.ini /etc/odbcinst.ini 2>/dev/null | sha256sum) == "$etc_before" ]] ||
  fail "/etc/odbc.ini or /etc/odbcinst.ini changed"

((status == 0)) && echo "$(basename "$deb"): installed, used and purged; Depends: $depends"
exit $status
