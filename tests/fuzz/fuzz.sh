#!/bin/bash
# SPDX-License-Identifier: MIT
# The fuzz harnesses of fuzz/: builds them with clang in a build folder of
# their own, or runs one of them for a bounded time on its seed corpus.
#   fuzz.sh build <source folder> <build folder>
#   fuzz.sh run <source folder> <build folder> <target> <seconds>
# Exit status 77 (skipped) when clang or its fuzzer runtime is missing.
set -euo pipefail
mode=$1 src=$2 build=$3

case "$mode" in
build)
  if ! command -v clang++ >/dev/null; then
    echo "clang++ not found: the fuzz harnesses are not built"
    exit 77
  fi
  CC=clang CXX=clang++ cmake -S "$src/fuzz" -B "$build" -G Ninja -DVARNOK_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
  cmake --build "$build"
  ;;
run)
  target=$4 seconds=$5
  bin=$build/fuzz_$target
  [ -x "$bin" ] || { echo "$bin not built"; exit 77; }
  # New inputs go to a scratch corpus; the committed seeds and regression
  # inputs are only read. A crash leaves its input under artifacts/.
  work=$build/corpus/$target artifacts=$build/artifacts/$target
  mkdir -p "$work" "$artifacts"
  log=$build/$target.log
  status=0
  "$bin" -max_total_time="$seconds" -timeout=10 -error_exitcode=1 -timeout_exitcode=1 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$src/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz_$target: ${runs:-?} executions in $seconds s, exit status $status"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "The input that failed is in $artifacts; keep it under fuzz/corpus/$target once fixed."
  fi
  exit "$status"
  ;;
*)
  echo "usage: $0 build|run ..." >&2
  exit 2
  ;;
esac
