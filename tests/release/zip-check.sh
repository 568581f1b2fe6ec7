#!/usr/bin/env bash
# The Windows zip, made by cpack from this build tree as scripts/release.sh
# makes it: it holds exactly the DLL, orvi-host.exe, the two host headers,
# the deployment guide as a web page, the release notes, the licence and the
# SHA-256 sums of those seven; the
# DLL and the program are byte for byte the ones the Win32 tests of this tree
# run, without debug information but with a debug link to the .debug files
# of the debug zip, which match them; the sums check. The unpacked folder is
# left in WORK-DIR/unpacked for the deployment checks.
#
#   zip-check.sh BUILD-DIR SOURCE-DIR DLL HOST-EXE WORK-DIR   (ORVI_VERSION, ORVI_OBJDUMP set)
# ORVI_VERSION: the package version, from project() in CMakeLists.txt;
# ORVI_OBJDUMP: the mingw-w64 objdump.
set -euo pipefail
build=$1 source=$2 dll=$3 host=$4 work=$5
version=${ORVI_VERSION:?ORVI_VERSION must hold the package version}
objdump=${ORVI_OBJDUMP:?ORVI_OBJDUMP must name the objdump for the DLL}
rm -rf "$work"
mkdir -p "$work"
status=0
fail() { echo "FAILED: $*"; status=1; }

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work/package" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
zips=("$work"/package/*.zip)
[[ ${#zips[@]} == 1 && -f ${zips[0]} ]] || { echo "FAILED: cpack made no single zip"; exit 1; }
zip=${zips[0]}
top=orvi-odbc-$version-win32
[[ $(basename "$zip") == $top.zip ]] || fail "the zip is called $(basename "$zip")"

expected="$top/LICENSE.txt
$top/NEWS.txt
$top/SHA256SUMS
$top/include/orvi_plugin.h
$top/include/orvi_plugin.hpp
$top/orvi-host.exe
$top/orvi_odbc.dll
$top/windows-deployment.html"
listed=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
[[ $listed == "$expected" ]] || fail "the zip holds:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"

unzip -q "$zip" -d "$work/unpacked"
root=$work/unpacked/$top
same() { cmp -s "$1" "$2" || fail "$3 differs from $1"; }
same "$dll" "$root/orvi_odbc.dll" "the zip's orvi_odbc.dll"
same "$host" "$root/orvi-host.exe" "the zip's orvi-host.exe"
same "$build/include/orvi_plugin.h" "$root/include/orvi_plugin.h" "the zip's orvi_plugin.h"
same "$source/include/orvi_plugin.hpp" "$root/include/orvi_plugin.hpp" "the zip's orvi_plugin.hpp"
cmp -s <(sed 's/$/\r/' "$source/LICENSE") "$root/LICENSE.txt" ||
  fail "LICENSE.txt is not LICENSE with CR LF line ends"
cmp -s <(sed 's/$/\r/' "$source/NEWS.md") "$root/NEWS.txt" ||
  fail "NEWS.txt is not NEWS.md with CR LF line ends"
version_heading="## $version"
grep -qxF "$version_heading" "$source/NEWS.md" || grep -q "^$version_heading " "$source/NEWS.md" ||
  fail "NEWS.md has no entry for $version"
# The guide as it is in docs/, as a web page: a whole UTF-8 document whose
# body is the Markdown with its tables made HTML tables.
guide=$root/windows-deployment.html
head -n1 "$guide" | grep -qx '<!DOCTYPE html>' || fail "windows-deployment.html is no HTML document"
grep -q '<meta charset="utf-8">' "$guide" || fail "windows-deployment.html names no charset"
body=$(sed -n '/^<body>$/,/^<\/body>$/p' "$guide" | sed '1d;$d')
[[ $body == "$(cmark-gfm -e table -t html "$source/docs/windows-deployment.md")" ]] ||
  fail "windows-deployment.html's body is not docs/windows-deployment.md"
grep -q '<table>' "$guide" && ! grep -q '^|---' "$guide" ||
  fail "windows-deployment.html holds Markdown tables, not HTML ones"

sums=$(cut -c67- "$root/SHA256SUMS" | LC_ALL=C sort)
[[ $sums == "$(grep -v SHA256SUMS <<<"$expected" | sed "s|^$top/||")" ]] ||
  fail "SHA256SUMS lists: $sums"
(cd "$root" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"

# The debug information: none left in the binaries; each links to its .debug
# file by name and CRC, and the debug zip holds those files.
debug_top=$top-debug
debug_zip=$build/$debug_top.zip
[[ -f $debug_zip ]] || fail "no $debug_zip"
debug_expected="$debug_top/LICENSE.txt
$debug_top/orvi-host.exe.debug
$debug_top/orvi_odbc.dll.debug"
listed=$(unzip -Z1 "$debug_zip" | grep -v '/$' | LC_ALL=C sort)
[[ $listed == "$debug_expected" ]] ||
  fail "the debug zip holds:"$'\n'"$listed"$'\n'"expected:"$'\n'"$debug_expected"
unzip -q "$debug_zip" -d "$work/debug"
for binary in orvi_odbc.dll orvi-host.exe; do
  sections=$("$objdump" -h "$root/$binary" | awk '$2 ~ /^\./ {print $2}')
  grep -q '^\.debug_' <<<"$sections" && fail "$binary still carries debug sections"
  grep -qx '\.gnu_debuglink' <<<"$sections" || fail "$binary has no debug link"
  "$objdump" -h "$work/debug/$debug_top/$binary.debug" | grep -q ' \.debug_info ' ||
    fail "$binary.debug holds no debug information"
  # Of the project's own code, not only of mingw-w64's start-up files.
  own=$([[ $binary == orvi_odbc.dll ]] && echo odbc/Entry.cpp || echo tools/orvi-host/main.cpp)
  # (grep reads it all: with -q it would leave objdump writing to a closed pipe.)
  "$objdump" --dwarf=info "$work/debug/$debug_top/$binary.debug" 2>/dev/null |
    grep "DW_AT_name.*$own" >/dev/null ||
    fail "$binary.debug holds no debug information of $own"
  # objdump follows the link beside the binary and checks the CRC.
  cp "$root/$binary" "$work/debug/$debug_top/"
  links=$(cd "$work/debug/$debug_top" && "$objdump" -Wk "$binary" 2>&1)
  grep -q "Found separate debug info file: $binary.debug" <<<"$links" ||
    fail "$binary's debug link does not lead to its .debug file: $links"
done

((status == 0)) && echo "$(basename "$zip"): the expected files, the tested DLL, sums that check;" \
  "$(basename "$debug_zip"): the debug information of both binaries"
exit $status
