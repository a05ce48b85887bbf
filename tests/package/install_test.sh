#!/bin/bash
# SPDX-License-Identifier: MIT
# `cmake --install` puts the program and the manual page under the prefix,
# and nothing else.
# Usage: install_test.sh BUILD_DIR PAGE PREFIX
set -euo pipefail
build=$1 page=$2 prefix=$3

rm -rf "$prefix"
timeout 60 cmake --install "$build" --prefix "$prefix" >/dev/null
expected=$'bin/varnok\nshare/man/man1/varnok.1'
got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
if [ "$got" != "$expected" ]; then
  echo "FAIL: installed files differ"; echo "expected:"; echo "$expected"; echo "got:"; echo "$got"; exit 1
fi
cmp "$page" "$prefix/share/man/man1/varnok.1"
"$prefix/bin/varnok" --version | grep -q '^Varnok ' || { echo "FAIL: installed varnok --version"; exit 1; }
rm -rf "$prefix"
echo "installed: $(echo $got)"
