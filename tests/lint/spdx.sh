#!/bin/bash
# SPDX-License-Identifier: MIT
# Every source, script and build file that git tracks carries the licence tag
# in its first five lines: C and C++ sources and headers, NASM sources, linker
# scripts, CMake and make files, shell and Python scripts, every file that
# starts with "#!", and manual pages. Settings and data files (markdown, the
# dot files, fuzz seeds) carry none.
# Usage: spdx.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1

tag='SPDX-License-Identifier: MIT'
list=$(git -c safe.directory="$PWD" ls-files -z | tr '\0' '\n') || {
  echo "FAIL: git ls-files in $PWD failed: the licence check needs a git checkout"
  exit 1
}

checked=0 offenders=()
while IFS= read -r f; do
  [ -f "$f" ] || continue # deleted in the work tree, not yet in the index
  case $f in
    fuzz/corpus/*) continue ;;
    *.c | *.cc | *.cpp | *.h | *.hpp | *.asm | *.inc | *.s | *.S | *.ld) ;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | Makefile | */Makefile | *.mk) ;;
    *.sh | *.py | *.[1-9]) ;;
    *) [ "$(head -c 2 "$f")" = '#!' ] || continue ;;
  esac
  checked=$((checked + 1))
  head -n 5 "$f" | grep -qF "$tag" || offenders+=("$f")
done <<<"$list"

# An empty list means the check itself went wrong, not a clean tree.
[ "$checked" -gt 0 ] || { echo "FAIL: no source files found under $PWD"; exit 1; }
if [ ${#offenders[@]} -gt 0 ]; then
  echo "FAIL: ${#offenders[@]} of $checked files lack '$tag' in their first five lines:"
  printf '  %s\n' "${offenders[@]}"
  exit 1
fi
echo "$checked files carry '$tag'"
