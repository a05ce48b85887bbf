#!/bin/bash
# SPDX-License-Identifier: MIT
# Shows the main job on a virtual drive: a blank disk in drive A: is
# formatted and initialised, read back into an image, compared with it, and
# its empty file system listed by mtools.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build-essential cmake ninja-build nasm mtools
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOK_TESTS=OFF >/dev/null
cmake --build build/release
varnok=$PWD/build/release/varnok

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VARNOK_DRIVE_A=$work/drive-a.img # missing file: a blank, unformatted disk

run() { echo "\$ $*"; "$@"; echo; }
cd "$work"
run "$varnok" -F -N 12345678
run "$varnok" -r disk.img
run "$varnok" -c disk.img
run mdir -i disk.img ::
