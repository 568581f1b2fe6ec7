#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Run as root.
# Packages already present are left alone, so a second run is quick.
set -euo pipefail

packages=(
  cmake g++ clang make pkg-config libgtest-dev libbenchmark-dev
  unixodbc unixodbc-dev odbcinst libsqliteodbc sqlite3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
