#!/bin/bash
# SPDX-License-Identifier: MIT
# README, the manual, the release notes and the package's description state
# the memory the DOS program asks for, as the build sets it, and its file
# name.
# Usage: memory_doc_test.sh KB FILE...
set -uo pipefail
kb=$1
shift
fail=0
for file in "$@"; do
  # The manual writes the space as an unbreakable one, and lines may break
  # inside the phrase: the words are looked for with any blanks between.
  text=$(sed 's/\\~/ /g' "$file" | tr '\n' ' ')
  grep -Eq "(^|[^0-9])$kb +KB +of +free +conventional +memory" <<<"$text" ||
    { echo "FAIL: $file does not say the DOS program needs $kb KB of free conventional memory"; fail=1; }
  grep -q "VARNOK\.EXE" <<<"$text" || { echo "FAIL: $file does not name VARNOK.EXE"; fail=1; }
  if grep -q "VARNOK\.COM" <<<"$text"; then
    echo "FAIL: $file still names VARNOK.COM"
    fail=1
  fi
done
[ $fail = 0 ] && echo "PASS: $kb KB and VARNOK.EXE in $*"
exit $fail
