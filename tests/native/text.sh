#!/usr/bin/env bash
# Text on the Windows ODBC stack: what a program that reads values as the
# plugin does (SQLGetData into a char buffer) receives for "Zoë", "Łódź" and
# "東京" stored in SQLite (UTF-8), through the ANSI edition of the SQLite
# driver and through the Unicode edition, whose wide results the driver
# manager converts to the process's ANSI code page: the default one
# (Windows-1252 here), Windows-1250 (a Polish locale), 932 (a Japanese one)
# and UTF-8 (a program whose manifest asks for it). Then the plugin itself
# on the Unicode edition, which this driver manager refuses.
#
#   text.sh PROBE PROBE-UTF8 HOST-EXE WORK-DIR   (inside the native tree, WINEPREFIX set)
set -euo pipefail
probe=$1 probe_utf8=$2 host=$3 work=$4
source "$(dirname "$0")/vuk-registry.sh"
rm -rf "$work"
mkdir -p "$work"
values="SELECT CAST(x'5A6FC3AB' AS TEXT), CAST(x'C581C3B364C5BA' AS TEXT), CAST(x'E69DB1E4BAAC' AS TEXT)"
failed=0

# edition | code page | program | locale | the bytes of the three values
cases=(
  "sqlite3odbcnw.dll|1252|$probe|C|5A6FC3AB C581C3B364C5BA E69DB1E4BAAC"
  "sqlite3odbcnw.dll|65001|$probe_utf8|C|5A6FC3AB C581C3B364C5BA E69DB1E4BAAC"
  "sqlite3odbc.dll|1252|$probe|C|5A6FEB 4CF3647A 3F3F"
  "sqlite3odbc.dll|1250|$probe|pl_PL.UTF-8|5A6FEB A3F3649F 3F3F"
  "sqlite3odbc.dll|932|$probe|ja_JP.UTF-8|5A6F65 3F6F643F 938C8B9E"
  "sqlite3odbc.dll|65001|$probe_utf8|C|5A6FC3AB C581C3B364C5BA E69DB1E4BAAC"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r driver codepage program locale expected <<<"$entry"
  VUK_DRIVER_FILE=$driver define_vuk user "$work/vuk.db"
  out=$(LANG=$locale LC_ALL=$locale wine "$program" 256 "$values" | tr -d '\r')
  got=$(awk '/^value/ {printf "%s%s", sep, $8; sep = " "}' <<<"$out")
  acp=$(awk '/^acp/ {print $2}' <<<"$out")
  # Every value comes with SQL_SUCCESS: nothing tells the program that a
  # character was replaced.
  codes=$(awk '/^value/ {printf "%s", $4}' <<<"$out")
  printf '%-18s code page %-5s -> %s\n' "$driver" "$acp" "$got"
  if [[ $acp != "$codepage" || $got != "$expected" || $codes != 000 ]]; then
    echo "FAILED: expected code page $codepage and $expected with SQL_SUCCESS; the probe said:"
    printf '%s\n' "$out"
    failed=1
  fi
done

# The plugin on the Unicode edition: it passes a null user name, as Windows
# accepts, and wine 10's driver manager fails SQLConnect for a driver with
# wide entry points without calling it; Start fails and the log says so.
VUK_DRIVER_FILE=sqlite3odbc.dll define_vuk user "$work/vuk.db"
status=0
(cd "$work" && wine "$host" -d . -e "SELECT 1") >"$work/out" 2>"$work/err" || status=$?
first=$(head -n 1 "$work/orvi_odbc.txt" | tr -d '\r')
echo "the plugin on the Unicode edition: exit $status, log: $first"
if [[ $status != 1 || $first != "! Error while connecting to database: "* ]]; then
  echo "FAILED: the plugin on the Unicode edition under wine 10 was expected to fail its Start"
  failed=1
fi
exit $failed
