#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the Release Debian package, installs it with apt-get as a user would,
# runs the installed program (its version, and a read of a virtual disk),
# finds its manual page, and removes the package again.
# Usage: deb_test.sh SOURCE_DIR WORK_DIR VERSION [GENERATOR]
# Exit status 77: skipped (not root, or no apt-get).
set -euo pipefail
src=$1 work=$2 version=$3 generator=${4:-Ninja}

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing a package needs root"; exit 77
fi
if ! command -v apt-get >/dev/null; then
  echo "SKIP: no apt-get on this machine"; exit 77
fi
if [[ $(dpkg-query -W -f='${Status}' varnok 2>/dev/null || true) == *"ok installed"* ]]; then
  echo "SKIP: a varnok package is installed already; leaving it alone"; exit 77
fi
command -v dpkg-shlibdeps >/dev/null || { echo "FAIL: dpkg-shlibdeps is missing (dpkg-dev; scripts/deps.sh installs it)"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }
step() { echo "+ $*" >&2; "$@"; }

rm -rf "$work"
mkdir -p "$work/out" "$work/run"
step timeout 120 cmake -S "$src" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DVARNOK_TESTS=OFF >/dev/null
step timeout 600 cmake --build "$work/build" >/dev/null
step timeout 120 cpack -G DEB --config "$work/build/CPackConfig.cmake" -B "$work/out" >/dev/null

shopt -s nullglob
debs=("$work"/out/varnok_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one varnok_*.deb in $work/out, found ${#debs[@]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = varnok ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Maintainer)" = "Varnok developers <dev@varnok.invalid>" ] || fail "Maintainer is '$(field Maintainer)'"
[[ $(field Depends) == *libc6* ]] || fail "Depends lacks libc6 (shlibdeps): '$(field Depends)'"
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/bin/varnok$' <<<"$contents" || fail "no /usr/bin/varnok in the package"
grep -q ' \./usr/share/man/man1/varnok\.1$' <<<"$contents" || fail "no manual page in the package"

cleanup() {
  echo "+ apt-get remove -y varnok"
  DEBIAN_FRONTEND=noninteractive timeout 120 apt-get remove -y -qq varnok </dev/null >/dev/null 2>&1 ||
    echo "WARNING: apt-get remove varnok failed"
}
trap cleanup EXIT
(cd "$work/out" && step env DEBIAN_FRONTEND=noninteractive timeout 300 \
  apt-get install -y -qq --no-install-recommends "./$(basename "$deb")" </dev/null >/dev/null)

[ -x /usr/bin/varnok ] || fail "/usr/bin/varnok not installed"
got=$(timeout 10 /usr/bin/varnok --version) || fail "varnok --version exits $?"
case $got in
  "Varnok $version "*) echo "version: $got" ;;
  *) fail "varnok --version says '$got'" ;;
esac

# A 1.44 MB virtual disk with a different pattern in every sector, read back
# into an image file.
cd "$work/run"
python3 -c '
import sys
sys.stdout.buffer.write(b"".join(bytes((s * 7 + i + s // 256) & 255 for i in range(512)) for s in range(2880)))
' >disk.img
[ "$(stat -c %s disk.img)" -eq 1474560 ] || fail "pattern disk has $(stat -c %s disk.img) bytes"
rc=0
VARNOK_DRIVE_A=$PWD/disk.img timeout 120 /usr/bin/varnok -r out.img </dev/null >stdout 2>stderr || rc=$?
if [ $rc -ne 0 ] || ! grep -qx 'Disk(s) successfully processed' stderr || ! cmp disk.img out.img; then
  echo "stderr:"; cat stderr
  fail "VARNOK_DRIVE_A=$PWD/disk.img /usr/bin/varnok -r out.img exits $rc"
fi
echo "read: out.img matches the virtual disk"

page=$(timeout 10 man -w varnok) || fail "man -w varnok finds no page"
case $page in
  /usr/share/man/man1/varnok.1*) echo "manual: $page" ;;
  *) fail "man -w varnok finds '$page'" ;;
esac
