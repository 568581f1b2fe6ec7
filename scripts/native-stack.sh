#!/usr/bin/env bash
# Builds, or reuses, the Windows ODBC stack the native suites run on: a
# Debian 13 tree with wine 10 (whose ODBC32 is a real driver manager that
# loads Windows driver DLLs from the registry) and mingw-w64.
#
#   scripts/native-stack.sh            build if needed, print the tree's path
#   scripts/native-stack.sh --path     print the path it would use, build nothing
#
# The tree lives outside the checkout, under $ORVI_NATIVE_CACHE
# (default /var/cache/orvi-native), in a folder named after a hash of
# everything below that decides its contents; a change of any of them builds a
# new tree, an unchanged recipe reuses the old one. "<tree>/.orvi-complete" is
# written last: a tree without it is never used. Needs root (debootstrap,
# chroot). Commands run inside it through scripts/native-run.sh.
set -euo pipefail

cache=${ORVI_NATIVE_CACHE:-/var/cache/orvi-native}
suite=trixie
mirror=${ORVI_NATIVE_MIRROR:-http://deb.debian.org/debian}
# wine and its 32-bit half, mingw-w64 for the drivers, and what building a
# driver from Debian's sources needs (the sqlite amalgamation wants tclsh).
packages="wine wine32:i386 wine64 mingw-w64 make gcc libc6-dev tcl dpkg-dev \
xz-utils ca-certificates file cmake pkg-config autoconf automake libtool"
recipe_version=1

key=$(printf '%s\n' "$suite" "$mirror" "$packages" "$recipe_version" | sha256sum | cut -c1-12)
tree="$cache/$suite-$key"

if [ "${1:-}" = "--path" ]; then
    echo "$tree"
    exit 0
fi

if [ -f "$tree/.orvi-complete" ]; then
    echo "$tree"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "native-stack: building the tree needs root (debootstrap, chroot)" >&2
    exit 1
fi
command -v debootstrap >/dev/null || {
    echo "native-stack: debootstrap is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
# Another run may have finished it while this one waited for the lock.
if [ -f "$tree/.orvi-complete" ]; then
    echo "$tree"
    exit 0
fi

work="$tree.partial"
rm -rf --one-file-system "$work"
log="$cache/$suite-$key.log"
echo "native-stack: building $tree (log: $log)" >&2

debootstrap --variant=minbase --arch=amd64 "$suite" "$work" "$mirror" >"$log" 2>&1 || {
    echo "native-stack: debootstrap failed, see $log" >&2
    exit 1
}

cat >"$work/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb-src $mirror $suite main
EOF
# Keep daemons from starting inside the tree while packages install.
printf '#!/bin/sh\nexit 101\n' >"$work/usr/sbin/policy-rc.d"
chmod 755 "$work/usr/sbin/policy-rc.d"

# The mounts live in a private mount namespace: they vanish with it, whatever
# happens to this script.
unshare --mount --propagation private env TREE="$work" PACKAGES="$packages" bash -c '
    set -e
    mount -t proc proc "$TREE/proc"
    mount --bind /dev "$TREE/dev"
    chroot "$TREE" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive HOME=/root bash -c "
        set -e
        dpkg --add-architecture i386
        apt-get update
        apt-get install -y --no-install-recommends $PACKAGES
        apt-get clean
    "
' >>"$log" 2>&1 || {
    echo "native-stack: installing packages failed, see $log" >&2
    exit 1
}

chroot "$work" dpkg-query -W -f '${Package}:${Architecture} ${Version}\n' >"$work/.orvi-packages"
rm -rf --one-file-system "$tree"
mv "$work" "$tree"
date -u +%FT%TZ >"$tree/.orvi-complete"
echo "$tree"
