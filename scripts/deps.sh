#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail

packages=(build-essential clang-format cmake ninja-build libgtest-dev libgmock-dev nasm python3
  mtools dosfstools gddrescue libdsk-utils qemu-system-x86 busybox-static groff-base man-db strace dpkg-dev file
  clang libclang-rt-14-dev valgrind git lintian bochs bochs-term bochsbios vgabios syslinux
  syslinux-common dosbox libelf1 libssl3 nettle-dev jq libdsk-utils)
[ $# -gt 0 ] && packages=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
