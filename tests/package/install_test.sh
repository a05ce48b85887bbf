#!/bin/bash
# SPDX-License-Identifier: MIT
# `cmake --install` puts the program, the compressed manual page, the
# copyright file, the changelog and (when it is built) the DOS program under
# the prefix, and nothing else.
# Usage: install_test.sh BUILD_DIR PAGE PREFIX [DOS_PROGRAM]
set -euo pipefail
build=$1 page=$2 prefix=$3 dos=${4:-}

rm -rf "$prefix"
timeout 60 cmake --install "$build" --prefix "$prefix" >/dev/null
expected=$'bin/varnok\nshare/doc/varnok/changelog.gz\nshare/doc/varnok/copyright\nshare/man/man1/varnok.1.gz'
[ -n "$dos" ] && expected+=$'\nshare/varnok/dos/VARNOK.EXE'
got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
if [ "$got" != "$expected" ]; then
  echo "FAIL: installed files differ"; echo "expected:"; echo "$expected"; echo "got:"; echo "$got"; exit 1
fi
cmp "$page" <(gzip -dc "$prefix/share/man/man1/varnok.1.gz")
[ -z "$dos" ] || cmp "$dos" "$prefix/share/varnok/dos/VARNOK.EXE"
"$prefix/bin/varnok" --version | grep -q '^Varnok ' || { echo "FAIL: installed varnok --version"; exit 1; }
rm -rf "$prefix"
echo "installed: $(echo $got)"
