#!/bin/bash
# SPDX-License-Identifier: MIT
# The built Debian package as a packager checks it: its control fields, the
# files it carries (a stripped program, the DOS program, the manual page and the changelog
# compressed with gzip -n -9, the copyright file in Debian's machine-readable
# format with the licence of LICENSE), and Debian's lintian, which must
# print no error and no warning.
# Usage: lintian_test.sh WORK_DIR SOURCE_DIR VERSION
set -uo pipefail
work=$1 src=$2 version=$3
fail=0
bad() { echo "FAIL: $*"; fail=1; }

command -v lintian >/dev/null || { echo "FAIL: lintian is missing (scripts/deps.sh installs it)"; exit 1; }
shopt -s nullglob
debs=("$work"/out/varnok_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: expected one varnok_*.deb in $work/out, found ${#debs[@]}"; exit 1; }
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = varnok ] || bad "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || bad "Version is '$(field Version)', not $version"
[ "$(field Section)" = utils ] || bad "Section is '$(field Section)'"
[ "$(field Maintainer)" = "Varnok developers <dev@varnok.invalid>" ] || bad "Maintainer is '$(field Maintainer)'"
[[ $(field Depends) == *libc6* ]] || bad "Depends lacks libc6 (shlibdeps): '$(field Depends)'"

root=$work/root
rm -rf "$root"
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x $deb"; exit 1; }
doc=$root/usr/share/doc/varnok
for f in usr/bin/varnok usr/share/man/man1/varnok.1.gz usr/share/doc/varnok/copyright \
  usr/share/doc/varnok/changelog.gz usr/share/varnok/dos/VARNOK.EXE; do
  [ -f "$root/$f" ] || bad "no /$f in the package"
done
[ ! -e "$root/usr/share/man/man1/varnok.1" ] || bad "the manual page is in the package uncompressed too"

# Stripped: no symbol table left.
[[ $(file -b "$root/usr/bin/varnok") == *", stripped"* ]] || bad "/usr/bin/varnok is not stripped: $(file -b "$root/usr/bin/varnok")"

# gzip -n -9 gives the same bytes for the same page in every build: no name,
# no time stamp.
cmp -s <(gzip -n -9 -c "$src/doc/varnok.1") "$root/usr/share/man/man1/varnok.1.gz" ||
  bad "varnok.1.gz is not doc/varnok.1 compressed with gzip -n -9"

# The changelog is a Debian changelog whose newest entry is this version.
if gzip -dc "$doc/changelog.gz" >"$work/changelog"; then
  got=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)
  [ "$got" = "$version" ] || bad "the newest changelog entry is '$got', not $version"
  cmp -s <(gzip -n -9 -c "$work/changelog") "$doc/changelog.gz" || bad "changelog.gz is not compressed with gzip -n -9"
else
  bad "changelog.gz does not decompress"
fi

# The copyright file names its format, and its licence paragraph holds the
# text of LICENSE from the permission notice on.
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  bad "the copyright file does not start with the Format field of DEP-5 1.0"
licence=$(awk '/^License: Expat$/ { on = 1; next } on && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next } { on = 0 }' "$doc/copyright")
expected=$(sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE")
[ -n "$expected" ] || bad "LICENSE holds no MIT permission notice"
[ "$licence" = "$expected" ] || { bad "the licence text of the copyright file differs from LICENSE:"; diff <(echo "$expected") <(echo "$licence"); }

# Lintian, as root too: it unpacks the package in a directory of its own.
out=$(timeout 300 lintian --display-info --tag-display-limit 0 --fail-on error,warning "$deb" 2>&1)
rc=$?
echo "lintian $(basename "$deb"):"; echo "$out"
[ $rc -eq 0 ] || bad "lintian exits $rc"
if grep -Eq '^[EW]: ' <<<"$out"; then
  bad "lintian reports errors or warnings:"; grep -E '^[EW]: ' <<<"$out"
fi
exit $fail
