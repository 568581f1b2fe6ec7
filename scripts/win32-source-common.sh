# shellcheck shell=bash disable=SC2154
# (cache, host and src are the sourcing script's.)
# Sourced by scripts/win32-libpq.sh, win32-psqlodbc.sh and win32-mariadb-odbc.sh:
# the cache lock, messages, the tool check, the cache key and the download
# of pinned Debian 12 orig tarballs through apt with a source list of the
# cache's own (the machine's apt configuration is left as it is). The
# sourcing script sets `cache` (an absolute path) and `host` first.

common_file=${BASH_SOURCE[0]}

say() { echo "${0##*/}: $*" >&2; }

# One build at a time in a cache: two build trees may ask together.
lock_cache() {
  exec 9>"$cache/lock"
  flock 9
}

# need_compiler PACKAGE: $host-gcc, or the Debian package that has it.
need_compiler() {
  command -v "$host-gcc" >/dev/null || {
    say "$host-gcc not found (Debian: $1)"
    exit 1
  }
}

# The build's key: what the script writes on standard input (its pins and
# inputs), the compiler, the linker and the mingw-w64 runtime, the script
# and this file. A change to any of them builds anew.
cache_key() {
  {
    cat
    "$host-gcc" --version | head -n 1
    # The linker and the runtime's headers and import libraries make the bytes too.
    local toolchain=${host%%-*}
    dpkg-query -W -f='${Package} ${Version}\n' "binutils-mingw-w64-${toolchain//_/-}" \
      "mingw-w64-${toolchain//_/-}-dev" mingw-w64-common 2>/dev/null || true
    sha256sum <"$0"
    sha256sum <"$common_file"
  } | sha256sum | cut -c1-16
}

# verified FILE SHA256: $src/FILE is there and has that checksum.
verified() { [[ -f $src/$1 ]] && echo "$2  $src/$1" | sha256sum -c --status; }

# prepare_apt [SUITE...]: an empty $src and a fresh private apt state with
# Debian 12's source lists, and the extra suites given (bookworm-security),
# in apt_options. Then apt_update.
# shellcheck disable=SC2120
prepare_apt() {
  rm -rf "$src" "$cache/apt"
  mkdir -p "$src" "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
  printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian %s main\n' \
    bookworm bookworm-updates >"$cache/apt/sources.list"
  local suite
  for suite in "$@"; do
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security %s main\n' \
      "$suite" >>"$cache/apt/sources.list"
  done
  apt_options=(-o "Dir::Etc::SourceList=$cache/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache"
    -o APT::Sandbox::User=root)
}

apt_update() { apt-get "${apt_options[@]}" -q update >"$cache/apt/update.log" 2>&1; }

# fetch_orig PACKAGE VERSION: only the orig tarball (--tar-only), of that
# version or else of the one the mirror has (a later Debian revision of the
# same upstream version does as well: the checksum decides); never fails.
fetch_orig() {
  (cd "$src" && { apt-get "${apt_options[@]}" -q source --download-only --tar-only "$1=$2" ||
    apt-get "${apt_options[@]}" -q source --download-only --tar-only "$1"; }) \
    >>"$cache/apt/source.log" 2>&1 || true
}

# not_downloaded WHAT: says so, with the end of apt's logs, and exits 77.
not_downloaded() {
  say "$1 could not be downloaded:"
  tail -n 5 "$cache/apt/update.log" "$cache/apt/source.log" >&2 || true
  exit 77
}

# check_pins FILE SHA256...: exits 1 on the first file without its checksum.
check_pins() {
  while (($# >= 2)); do
    verified "$1" "$2" || { say "$1 does not have the pinned SHA-256 $2"; exit 1; }
    shift 2
  done
}
