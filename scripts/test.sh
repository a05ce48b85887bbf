#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds Varnok with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNOK_SANITIZE=ON >/dev/null
cmake --build build/test
cd build/test
ctest --output-on-failure -j"$(nproc)" "$@"
