#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the Release Debian package in a build tree of its own, for the
# package tests that follow: WORK_DIR/out/varnok_<version>_<arch>.deb.
# Usage: build_deb.sh SOURCE_DIR WORK_DIR [GENERATOR]
set -euo pipefail
src=$1 work=$2 generator=${3:-Ninja}

command -v dpkg-shlibdeps >/dev/null || { echo "FAIL: dpkg-shlibdeps is missing (dpkg-dev; scripts/deps.sh installs it)"; exit 1; }
step() { echo "+ $*" >&2; "$@"; }

rm -rf "$work"
mkdir -p "$work/out"
step timeout 120 cmake -S "$src" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DVARNOK_TESTS=OFF >/dev/null
step timeout 600 cmake --build "$work/build" >/dev/null
step timeout 120 cpack -G DEB --config "$work/build/CPackConfig.cmake" -B "$work/out" >/dev/null

shopt -s nullglob
debs=("$work"/out/varnok_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: expected one varnok_*.deb in $work/out, found ${#debs[@]}"; exit 1; }
echo "package: ${debs[0]}"
