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
#                                        copyright, changelog, NEWS, man page
# each with its own <file>.sha256 beside it, and SHA256SUMS of all of them.
#
# Usage: scripts/release.sh [--maintainer "NAME <ADDRESS>"] [--draft] [outdir]
#   (default outdir: out/release; run as root on Debian 12). outdir must be
#   empty or not exist yet: nothing in it is removed. The database servers
#   are not installed (the suites that need them are left out here;
#   scripts/test-all.sh runs them).
#   --maintainer, or else ORVI_PACKAGE_MAINTAINER in the environment: the
#   .deb's Maintainer and changelog signature. A release to publish needs a
#   real one; --draft builds packages to try out, with the placeholder
#   when none is given.
# Refused (exit 2), before anything is installed or built: an outdir that is
# not empty, a work tree with changes or untracked files that are not
# committed, a version without its entry in NEWS.md, and for a release to
# publish a missing or placeholder maintainer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
placeholder="orvi-odbc developers <orvi-odbc@example.org>"
maintainer=${ORVI_PACKAGE_MAINTAINER:-}
draft=0
usage() {
  echo "usage: scripts/release.sh [--maintainer \"NAME <ADDRESS>\"] [--draft] [outdir]" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --maintainer) (($# >= 2)) || usage; maintainer=$2; shift 2 ;;
    --maintainer=*) maintainer=${1#*=}; shift ;;
    --draft) draft=1; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# <= 1)) || usage
out=${1:-$root/out/release}
jobs=$(($(nproc) < 8 ? $(nproc) : 8))
refuse() {
  echo "release.sh: $*" >&2
  exit 2
}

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

# git archive packs what is committed: a change or a new file that is not
# would be left out without a word.
changes=$(git -C "$root" status --porcelain --untracked-files=all) ||
  refuse "$root is not a git work tree; the release is built from what is committed"
if [[ -n $changes ]]; then
  refuse "the work tree has changes or untracked files that are not committed, which a" \
    "release would leave out; commit, stash or remove them first:"$'\n'"$changes"
fi
# The version of project(), its first three numbers; its notes in NEWS.md
# as committed.
version=$(git -C "$root" show HEAD:CMakeLists.txt |
  sed -n 's/^project(orvi-odbc VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p')
[[ -n $version ]] || refuse "no project(orvi-odbc VERSION ...) in CMakeLists.txt"
if ! git -C "$root" show HEAD:NEWS.md 2>/dev/null | grep -Eq "^## ${version//./\\.}( |$)"; then
  refuse "NEWS.md has no entry for $version (a heading \"## $version\"); write its notes first"
fi
name_and_address='^[^<>]+ <[^@<> ]+@[^@<> ]+\.[^@<> ]+>$'
# Addresses that reach no one: the example domains and their sub-domains
# (RFC 2606), and the reserved names .example, .invalid, .test, .localhost
# and .local.
example_address='[@.]example\.(org|com|net)>$|\.(example|invalid|test|localhost|local)>$'
if [[ -z $maintainer || $maintainer == "$placeholder" ]]; then
  ((draft)) || refuse "no maintainer for the .deb: give --maintainer \"NAME <ADDRESS>\" or" \
    "ORVI_PACKAGE_MAINTAINER (--draft builds packages to try out with the placeholder)"
  maintainer=$placeholder
elif ! [[ $maintainer =~ $name_and_address ]]; then
  refuse "the maintainer \"$maintainer\" is not of the form NAME <ADDRESS>, a name and a mail" \
    "address such as \"Jane Roe <jane@mail.host>\""
elif ((!draft)) && [[ $maintainer =~ $example_address ]]; then
  refuse "the maintainer's address \"$maintainer\" is an example one; a published package" \
    "needs a real one"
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
options=(-DCMAKE_BUILD_TYPE=Release -DORVI_REPRODUCIBLE=ON "-DORVI_PACKAGE_MAINTAINER=$maintainer")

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
if ((draft)); then
  echo "Draft release $version of $commit (not to publish; maintainer $maintainer) in $out:"
else
  echo "Release $version of $commit (maintainer $maintainer) in $out:"
fi
cat "$out/SHA256SUMS"
