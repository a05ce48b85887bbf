#!/bin/bash
# SPDX-License-Identifier: MIT
# The manual page renders without a single warning, through groff and through
# man, and has an entry for every option of the program's usage screen.
# Usage: manpage_test.sh PAGE VARNOK
set -uo pipefail
page=$1 varnok=$2
fail=0

for tool in groff man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

out=$(timeout 30 groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$out" ]; then
  echo "FAIL: groff -man -Tutf8 -ww -z $page warns:"; echo "$out"; fail=1
fi
out=$(LC_ALL=C.UTF-8 MANWIDTH=80 timeout 30 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$out" ]; then
  echo "FAIL: man --warnings -l $page warns:"; echo "$out"; fail=1
fi

# Every option line of the usage screen (-?, -b, ... -B) has an entry of its
# own: a ".TP" paragraph headed ".B \-x" or ".BI \-x argument".
letters=$(timeout 10 "$varnok" --help | sed -n 's/^-\([^-]\).*/\1/p' | sort -u)
[ "$(echo "$letters" | wc -l)" -ge 13 ] || { echo "FAIL: no option lines in '$varnok --help'"; exit 1; }
headings=$(awk 'prev == ".TP" { print } { prev = $0 }' "$page")
for x in $letters; do
  grep -Eq "^\.BI? \\\\-[$x]( |$)" <<<"$headings" || { echo "FAIL: no entry for -$x in $page"; fail=1; }
done
for long in help version; do
  grep -qx "\.B \\\\-\\\\-$long" <<<"$headings" || { echo "FAIL: no entry for --$long in $page"; fail=1; }
done
exit $fail
