#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the end-to-end suite with the program under valgrind memcheck: no
# leak, no invalid access. Valgrind and the sanitizers do not mix, so the
# program and the suite are built again, without them, in a folder of their
# own.
#   memcheck.sh <source folder> <build folder> [gtest filter]
# Exit status 77 (skipped) when valgrind is missing.
set -euo pipefail
src=$1 build=$2
# The tool gives the program its own path as argv[0], so the test of the
# names the program is called by cannot run under it; nor can the test of a
# program started with descriptors closed, since the tool's own files take
# those numbers. Nor can a test that sends a signal at a set time, which a
# start under the tool may outlast.
filter=${3:--CommandLine.ProgramNameIsCutAtTheFirstDotOfItsLastComponent:StreamTest.ClosedStandardDescriptorsAreFilledFirst:AutoTest.WaitsForADiskThatNeverComesUntilTerminated}

valgrind=$(command -v valgrind) || { echo "valgrind not found"; exit 77; }
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNOK_SANITIZE=OFF \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target varnok varnok_e2e

logs=$build/valgrind
rm -rf "$logs"
mkdir -p "$logs"
export VARNOK_TEST_WRAPPER="$valgrind --quiet --error-exitcode=99 --leak-check=full \
--errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
--log-file=$logs/%p.log"
status=0
"$build/tests/varnok_e2e" --gtest_filter="$filter" || status=$?

runs=$(find "$logs" -name '*.log' | wc -l)
# With --quiet a log holds only what valgrind found.
found=$(find "$logs" -name '*.log' -size +0 | sort)
echo "memcheck: $runs runs of the program under valgrind"
if [ -n "$found" ]; then
  for f in $found; do
    echo "== $f"
    cat "$f"
  done
  exit 1
fi
[ "$runs" -gt 0 ] || { echo "memcheck: the program never ran under valgrind"; exit 1; }
exit "$status"
