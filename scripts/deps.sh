#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine.
set -euo pipefail
packages=(cmake make g++ libgtest-dev libgmock-dev libclang-14-dev)
packages+=(clang-14 libclang-rt-14-dev)  # the fuzz targets (fuzz/)
packages+=(nlohmann-json3-dev neovim)     # kevo-lsp and its test with a real client
packages+=(cscope)                       # kevo-cscope's test next to cscope itself
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=
[ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=300 update
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${missing[@]}"
