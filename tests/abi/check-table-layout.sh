#!/usr/bin/env bash
# The host calls the plugin's table by position. Asks clang how the MSVC ABI
# (the host's) and the Itanium ABI (GCC, mingw, clang on Linux) lay out the
# table of PluginBase and of a derived plugin: both must give the same four
# slots, with the first one shaped like MSVC's scalar deleting destructor;
# and the class of orvi_plugin.hpp, as an MSVC host declares it, the same.
#
#   check-table-layout.sh CLANG++ SOURCE-DIR HEADER-DIR
# (HEADER-DIR: the build tree's include/, where orvi_plugin.h is written.)
set -euo pipefail
clang=$1 source=$2 headers=$3

# The MSVC library's headers are not here; the header needs only integer
# types and FILE*, which small stand-ins provide.
dump() {
  "$clang" --target="$1" -std=c++17 -S -o /dev/null -nostdlibinc -ffreestanding \
    -isystem "$source/tests/abi/msvc-headers" -I "$source/plugin" \
    -Xclang -fdump-vtable-layouts "$source/tests/abi/TableProbe.cpp"
}

# The lines of the first block whose heading begins with $1, up to the blank
# line after it.
block() { awk -v heading="$1" 'index($0, heading) == 1 { on = 1; next } on && /^$/ { exit } on'; }

slots() {
  printf '   0 | void *%s::Destroy(unsigned int)\n' "$1"
  printf '   1 | std::int32_t %s::Start(const char *)\n' "$1"
  printf '   2 | std::int32_t %s::HandleRequest(std::intptr_t, const char *, char *)\n' "$1"
  printf '   3 | std::int32_t %s::Stop()\n' "$1"
}

status=0
expect() {
  local abi=$1 heading=$2 class=$3 text=$4
  if ! diff -u <(slots "$class") <(block "$heading" <<<"$text") >/dev/null; then
    echo "FAILED: $abi: $heading: not the four expected slots:"
    diff -u <(slots "$class") <(block "$heading" <<<"$text") || true
    status=1
  fi
}

msvc=$(dump i686-pc-windows-msvc)
expect MSVC "VFTable indices for 'PluginBase'" PluginBase "$msvc"
expect MSVC "VFTable indices for 'Probe'" Probe "$msvc"

itanium=$(dump i686-linux-gnu)
expect Itanium "VTable indices for 'Probe'" Probe "$itanium"

# The class an MSVC host declares (orvi_plugin.hpp): its destructor takes
# slot 0, as Destroy does in the plugin, and the rest follow in order.
host_class=$("$clang" --target=i686-pc-windows-msvc -std=c++17 -S -o /dev/null -nostdlibinc \
  -ffreestanding -I "$source/include" -I "$headers" -Xclang -fdump-vtable-layouts \
  "$source/tests/abi/HostClassProbe.cpp")
host_slots=$(printf '%s\n' '   0 | orvi::Plugin::~Plugin() [scalar deleting]' \
  '   1 | int32_t orvi::Plugin::Start(const char *)' \
  '   2 | int32_t orvi::Plugin::HandleRequest(intptr_t, const char *, char *)' \
  '   3 | int32_t orvi::Plugin::Stop()')
if [[ $(block "VFTable indices for 'orvi::Plugin'" <<<"$host_class") != "$host_slots" ]]; then
  echo "FAILED: orvi_plugin.hpp: not the four expected slots:"
  block "VFTable indices for 'orvi::Plugin'" <<<"$host_class"
  status=1
fi
# Under any other ABI the header refuses to compile.
if "$clang" --target=i686-linux-gnu -std=c++17 -fsyntax-only -nostdlibinc -ffreestanding \
  -I "$source/include" -I "$headers" "$source/tests/abi/HostClassProbe.cpp" 2>/dev/null; then
  echo "FAILED: orvi_plugin.hpp compiles for the Itanium ABI"
  status=1
fi

if ((status == 0)); then
  echo "table layout: four slots, in order, under both ABIs and in orvi_plugin.hpp"
fi
exit $status
