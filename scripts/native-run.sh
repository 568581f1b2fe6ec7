#!/usr/bin/env bash
# Runs a command inside the tree that scripts/native-stack.sh built, where
# `wine` is wine 10 with its own driver manager and no Linux ODBC library.
#
#   scripts/native-run.sh [--bind DIR]... [--] COMMAND [ARG...]
#
# The checkout this script belongs to, the current directory and each DIR are
# seen inside at the same paths, and so is /tmp; /proc and /dev are the
# host's. The command runs as the caller, in the current directory, with the
# caller's environment but for PATH and the loader's variables. All mounts
# are made in a mount namespace of this command's own, so they are gone when
# it ends, however it ends: nothing is left mounted on the host. When
# WINEPREFIX is set, the prefix's wineserver is waited for before returning,
# so that the registry is on disk and no server outlives the command.
# Needs root (chroot).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${ORVI_NATIVE_TREE:-$("$root/scripts/native-stack.sh" --path)}
[[ -f $tree/.orvi-complete ]] || {
  echo "native-run: no complete tree at $tree (run scripts/native-stack.sh)" >&2
  exit 2
}

binds=("$root" "$PWD")
while (($#)); do
  case $1 in
    --bind) binds+=("$(cd "$2" && pwd)"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
(($#)) || { echo "usage: native-run.sh [--bind DIR]... [--] COMMAND [ARG...]" >&2; exit 2; }

export ORVI_NATIVE_TREE_INSIDE=$tree ORVI_NATIVE_CWD=$PWD ORVI_BIND_COUNT=${#binds[@]}
exec unshare --mount --propagation private -- bash -c '
  set -e
  tree=$ORVI_NATIVE_TREE_INSIDE
  mount -t proc proc "$tree/proc"
  mount --rbind /dev "$tree/dev"
  mount --bind /tmp "$tree/tmp"
  for dir in "${@:1:$ORVI_BIND_COUNT}"; do
    mkdir -p "$tree$dir"
    mount --bind "$dir" "$tree$dir"
  done
  shift "$ORVI_BIND_COUNT"
  cwd=$ORVI_NATIVE_CWD
  unset ORVI_NATIVE_TREE_INSIDE ORVI_NATIVE_CWD ORVI_BIND_COUNT LD_PRELOAD LD_LIBRARY_PATH
  exec chroot "$tree" /usr/bin/env PATH=/usr/sbin:/usr/bin:/sbin:/bin bash -c "
    cd \"\$0\"
    status=0
    \"\$@\" || status=\$?
    if [ -n \"\${WINEPREFIX:-}\" ] && [ -d \"\$WINEPREFIX\" ]; then wineserver -w || true; fi
    exit \$status" "$cwd" "$@"
' native-run "${binds[@]}" "$@"
