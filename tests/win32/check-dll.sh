#!/usr/bin/env bash
# What orvi_odbc.dll shows the Windows loader and the host: a 32-bit DLL
# named orvi_odbc.dll in its export directory, with one export,
# GetClassObject, undecorated, ordinal 1; imports from system DLLs only; one
# static initialiser (the plugin object's).
#
#   check-dll.sh OBJDUMP NM DLL
set -euo pipefail
objdump=$1 nm=$2 dll=$3
status=0
fail() { echo "FAILED: $*"; status=1; }

headers=$("$objdump" -p "$dll")
grep -q 'file format pei-i386' <<<"$headers" || fail "not a 32-bit x86 PE file"
characteristics=$(awk '/^Characteristics/ {on = 1; next} on && /^$/ {exit} on {print $1}' <<<"$headers")
grep -qx 'DLL' <<<"$characteristics" || fail "not marked as a DLL"

exports=$(awk '/^The Export Tables/,/^The Function Table|^PE File Base Relocations|^There is a debug/' <<<"$headers")
name=$(awk '$1 == "Name" && $2 ~ /^[0-9a-f]+$/ {print $3}' <<<"$exports")
[[ $name == "orvi_odbc.dll" ]] || fail "export directory names the module '$name'"
base=$(awk '/^Ordinal Base/ {print $3}' <<<"$exports")
[[ $base == 1 ]] || fail "ordinal base $base"
# Export Address Table: "[   0] +base[   1] 14c0 Export RVA".
ordinals=$(awk '/^Export Address Table -- Ordinal Base/ {on = 1; next} on && /^$/ {on = 0} on' <<<"$exports" |
  sed -E 's/.*\+base\[ *([0-9]+)\].*/\1/' | tr '\n' ' ')
[[ $ordinals == "1 " ]] || fail "export ordinals: $ordinals"
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^$/ {on = 0} on {print $NF}' <<<"$exports" |
  sort -u | tr '\n' ' ')
[[ $names == "GetClassObject " ]] || fail "exported names: $names"

imports=$(awk '/DLL Name:/ {print toupper($3)}' <<<"$headers" | sort -u | tr '\n' ' ')
for dll_name in $imports; do
  case $dll_name in
    KERNEL32.DLL | MSVCRT.DLL | ODBC32.DLL) ;;
    *) fail "imports $dll_name (only KERNEL32, msvcrt and ODBC32 are expected)" ;;
  esac
done
grep -q 'ODBC32.DLL' <<<"$imports" || fail "does not import ODBC32.dll"

initialisers=$("$nm" "$dll" | awk '$3 ~ /_GLOBAL__sub_I_/ {print $3}' | tr '\n' ' ')
[[ $initialisers == "__GLOBAL__sub_I_GetClassObject " ]] ||
  fail "static initialisers other than the plugin object's: $initialisers"

((status == 0)) && echo "$dll: orvi_odbc.dll, GetClassObject @1 only, imports $imports"
exit $status
