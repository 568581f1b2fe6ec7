#!/usr/bin/env bash
# What wine shows of the DLL's log checks: orvi-host.exe, with the DLL
# beside it, is started on a log directory where orvi_odbc.txt is a second
# name of another file (a hard link): Start must fail and leave that file
# unchanged; with the name free, the same directory takes the log. Wine 8
# has no reparse points: a unix symbolic link looks like the file it points
# to, and CreateSymbolicLink makes an empty file, so the DLL cannot tell a
# link there. What it does with one is printed, not checked; on Windows the
# DLL refuses to open a symbolic link or junction under the log's name.
#
#   planted-log.sh HOST-EXE SQLITE-DRIVER-I386 WORK-DIR   (WINEPREFIX set)
set -euo pipefail
host=$1 driver=$2 work=$3
source "$(dirname "$0")/wine-vuk.sh"
wine_environment
rm -rf "$work"
mkdir -p "$work/log"
wine_sqlite_vuk "$work" "$driver"
log=$work/log/orvi_odbc.txt
target=$work/precious
windows_log_dir="Z:${work//\//\\}\\log"

failed=0
for planted in symlink hardlink; do
  printf 'the host user'\''s data\n' >"$target"
  rm -f "$log"
  case $planted in
    symlink) ln -s "$target" "$log" ;;
    hardlink) ln "$target" "$log" ;;
  esac
  status=0
  timeout 60 wine "$host" -d "$windows_log_dir" -e "SELECT 1" >/dev/null 2>&1 || status=$?
  kept=yes
  [[ $(cat "$target") == "the host user's data" ]] || kept=no
  if [[ $planted == symlink ]]; then
    echo "wine, a unix symbolic link as the log: exit status $status, file behind it kept: $kept"
  elif [[ $status != 1 || $kept != yes ]]; then
    echo "FAIL: $planted: exit status $status (expected 1), file behind it kept: $kept"
    failed=1
  fi
done

rm -f "$log"
status=0
timeout 60 wine "$host" -d "$windows_log_dir" -e "SELECT 1" >/dev/null 2>&1 || status=$?
if [[ $status != 0 || $(head -c 22 "$log") != "o Connect successfull." ]]; then
  echo "FAIL: a free name: exit status $status, log: $(cat "$log" 2>&1)"
  failed=1
fi
((failed == 0)) && echo "planted-log: passed"
exit $failed
