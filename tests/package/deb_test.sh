#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the Release Debian package (built by build_deb.sh) with apt-get as
# a user would, runs the installed program (its version, and a read of a
# virtual disk), opens its manual page, and removes the package again.
# Usage: deb_test.sh WORK_DIR VERSION
# Exit status 77: skipped (not root, or no apt-get).
set -euo pipefail
work=$1 version=$2

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing a package needs root"; exit 77
fi
if ! command -v apt-get >/dev/null; then
  echo "SKIP: no apt-get on this machine"; exit 77
fi
if [[ $(dpkg-query -W -f='${Status}' varnok 2>/dev/null || true) == *"ok installed"* ]]; then
  echo "SKIP: a varnok package is installed already; leaving it alone"; exit 77
fi

fail() { echo "FAIL: $*"; exit 1; }
step() { echo "+ $*" >&2; "$@"; }

shopt -s nullglob
debs=("$work"/out/varnok_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one varnok_*.deb in $work/out, found ${#debs[@]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"
rm -rf "$work/run"
mkdir -p "$work/run"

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
  /usr/share/man/man1/varnok.1.gz) echo "manual: $page" ;;
  *) fail "man -w varnok finds '$page'" ;;
esac
# man opens the compressed page and shows its text.
text=$(MANPAGER=cat MANWIDTH=80 LC_ALL=C.UTF-8 timeout 30 man varnok 2>&1) || fail "man varnok exits $?"
grep -q 'read, write, compare, format and initialise PC floppy disks' <<<"$text" ||
  { echo "$text" | head -20; fail "man varnok does not show the page"; }
