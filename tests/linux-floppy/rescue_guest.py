#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Rescues a damaged disk through the kernel's own floppy driver, in the
Linux guest of floppy_guest.py.

QEMU's floppy controller reads every sector of its image, so the damage is
made in the guest: badsector.ko, a kprobe module built here against Debian's
headers package of the guest's kernel (downloaded and unpacked, nothing
installed), turns the controller's answer to a READ DATA that covers a
chosen sector into a data CRC error. The driver then retries and fails the
read with EIO, as it does on a real bad sector.

First pass, with the module loaded: bad sectors on three track sides. The
program must list exactly those, keep the image full size with the disk's
bytes everywhere else, fail with status 1, and leave a map that ddrescuelog
reads with exactly those sectors bad. Second pass, the module unloaded: the
image becomes the disk's, byte for byte, and the status is 0.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import floppy_guest as fg  # noqa: E402

SECTORS = 18
# (track, side, sector): three track sides, one with two neighbours bad.
BAD = [(5, 0, 7), (40, 1, 1), (40, 1, 2), (79, 1, 18)]
MARKER = b"VARNOK:BADSECTOR" * 32


def lba(track, side, sector):
    return (track * 2 + side) * SECTORS + sector - 1


def kernel_version(kernel):
    """The version (6.1.0-NN) of the cached kernel, from its floppy module."""
    data = fg.read_file(os.path.join(kernel, "floppy.ko"))
    match = re.search(rb"vermagic=([0-9][^ \0]*)-amd64[ \0]", data)
    if not match:
        raise fg.Failure("no version in the cached floppy.ko")
    return match.group(1).decode()


def download(packages, into):
    """Unpacks Debian packages into `into`, without installing them."""
    with tempfile.TemporaryDirectory(dir=into) as tmp:
        os.chmod(tmp, 0o755)  # apt-get download hands the file over to its own user
        fetch = ["apt-get", "download"] + packages
        if subprocess.run(fetch, cwd=tmp).returncode != 0:
            subprocess.run(["apt-get", "update", "-qq"], check=True)
            subprocess.run(fetch, cwd=tmp, check=True)
        for deb in os.listdir(tmp):
            if deb.endswith(".deb"):
                subprocess.run(["dpkg-deb", "-x", os.path.join(tmp, deb), into], check=True)


def ensure_headers(cache, version):
    """Debian's headers package of kernel `version` (6.1.0-NN), unpacked
    under `cache`; the tree a module is built against."""
    tree = os.path.join(cache, "usr", "src", "linux-headers-%s-amd64" % version)
    if os.path.exists(os.path.join(tree, "Module.symvers")):
        return tree
    shutil.rmtree(cache, ignore_errors=True)  # another kernel's
    os.makedirs(cache)
    depends = subprocess.run(["apt-cache", "depends", "linux-headers-%s-amd64" % version],
                             capture_output=True, text=True).stdout
    kbuild = re.search(r"Depends: (linux-kbuild-[^\s]+)", depends)
    if not kbuild:
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        depends = subprocess.run(["apt-cache", "depends", "linux-headers-%s-amd64" % version],
                                 capture_output=True, text=True).stdout
        kbuild = re.search(r"Depends: (linux-kbuild-[^\s]+)", depends)
    if not kbuild:
        raise fg.Failure("no kbuild package for linux-headers-%s-amd64: %s" % (version, depends))
    download(["linux-headers-%s-amd64" % version, "linux-headers-%s-common" % version,
              kbuild.group(1)], cache)
    # The tree names its common half by its installed path.
    makefile = os.path.join(tree, "Makefile")
    text = fg.read_file(makefile).decode().replace("/usr/src/", os.path.join(cache, "usr/src/"))
    fg.write_file(makefile, text.encode())
    return tree


def build_module(tree, work):
    build = os.path.join(work, "module")
    os.makedirs(build)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "badsector.c"), build)
    fg.write_file(os.path.join(build, "Kbuild"), b"obj-m := badsector.o\n")
    made = subprocess.run(["make", "-C", tree, "M=" + build, "modules"],
                          capture_output=True, text=True)
    ko = os.path.join(build, "badsector.ko")
    if made.returncode != 0 or not os.path.exists(ko):
        raise fg.Failure("badsector.ko did not build:\n" + made.stdout + made.stderr)
    return fg.read_file(ko)


def ddrescuelog(option, map_path):
    out = subprocess.run(["ddrescuelog", option, map_path], capture_output=True, text=True)
    return out.returncode, out.stdout + out.stderr


def check_map(c, g, work, name, bad_lbas):
    """Fetches the map through the console and has ddrescuelog read it."""
    text = g.run("cat /tmp/r.img.map")
    path = os.path.join(work, name)
    fg.write_file(path, (text.strip("\n") + "\n").encode())
    status, blocks = ddrescuelog("-l-", path)
    c.that(status == 0 and blocks.split() == [str(n) for n in bad_lbas],
           "ddrescuelog -l- does not list exactly the bad sectors: %r" % blocks, text)
    status, summary = ddrescuelog("-t", path)
    size = len(bad_lbas) * 512
    c.that(status == 0 and "mapfile extent:    1474 kB" in summary,
           "ddrescuelog -t does not read a map of the whole disk", summary)
    got = re.search(r"bad-sector:\s+(\d+) B,", summary)
    c.that(got is not None and int(got.group(1)) == size,
           "ddrescuelog -t does not find %d bytes bad" % size, summary)


def scenarios(g, c, ctx):
    disk = ctx["disk"]
    bad = sorted(lba(*b) for b in BAD)

    c.scenario = "first pass, sectors bad on three track sides"
    out = g.run("insmod /img/badsector.ko lba=%s && echo loaded" % ",".join(map(str, bad)))
    if not c.that("loaded" in out, "badsector.ko did not load", out + g.run("dmesg | tail")):
        return
    began = time.monotonic()
    out = g.run("varnok -r --rescue /tmp/r.img </dev/null; echo status=$?")
    ctx["first pass"] = time.monotonic() - began
    reported = [l for l in out.splitlines() if "is unreadable" in l]
    c.that(reported == ["Track %d, side %d, sector %d is unreadable" % b for b in BAD],
           "not exactly the bad sectors reported", out)
    # The good sectors of the damaged track sides came one by one, after the
    # reads of the whole side had failed: recovered by retries, all of them.
    sides = {(t, h) for t, h, _ in BAD}
    recovered = len(sides) * SECTORS - len(BAD)
    c.that("Sectors read: %d, recovered by retries: %d, still bad: %d"
           % (2880 - len(BAD), recovered, len(BAD)) in out, "no counts line", out)
    c.that("status=1" in out and "Error processing disk(s)!" in out, "not a failure", out)
    hits = g.run("cat /sys/module/badsector/parameters/hits").strip()
    c.that(hits.isdigit() and int(hits) > 0, "the module changed no answer", hits)
    log = g.run("dmesg | grep -c 'data CRC error'").strip()
    c.that(log.isdigit() and int(log) > 0, "the driver logged no data CRC error", log)
    expected = bytearray(disk)
    for n in bad:
        expected[n * 512:(n + 1) * 512] = MARKER
    c.that(fg.guest_md5(g, "/tmp/r.img") == fg.md5(bytes(expected)),
           "the image is not the disk with the marker in the bad sectors")
    check_map(c, g, g.work, "first.map", bad)

    c.scenario = "second pass, the fault lifted"
    out = g.run("rmmod badsector && echo lifted")
    c.that("lifted" in out, "badsector.ko did not unload", out)
    began = time.monotonic()
    out = g.run("varnok -r --rescue /tmp/r.img </dev/null; echo status=$?")
    ctx["second pass"] = time.monotonic() - began
    c.that("status=0" in out and fg.OK_VERDICT in out, "not a success", out)
    c.that("Sectors read: %d, recovered by retries: 0, still bad: 0" % len(BAD) in out,
           "not exactly the bad sectors read again", out)
    c.that("is unreadable" not in out and "Shall I overwrite" not in out,
           "a second pass that asks or still finds bad sectors", out)
    c.that(fg.guest_md5(g, "/tmp/r.img") == fg.md5(disk), "the image is not the disk's")
    check_map(c, g, g.work, "second.map", [])


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--varnok", required=True, help="the statically linked program")
    ap.add_argument("--deps", required=True)
    ap.add_argument("--cache", required=True, help="the kernel cache of floppy_guest")
    ap.add_argument("--headers", required=True, help="where the headers package is kept")
    ap.add_argument("--work", required=True)
    args = ap.parse_args()

    fg.ensure_tools(args.deps)
    if not shutil.which("ddrescuelog"):
        subprocess.run(["bash", args.deps, "gddrescue"], check=True)
    if not fg.is_static(args.varnok):
        raise fg.Failure("%s is not statically linked" % args.varnok)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    began = time.monotonic()
    kernel = fg.ensure_kernel(args.cache)
    tree = ensure_headers(args.headers, kernel_version(kernel))
    module = build_module(tree, args.work)
    prepared = time.monotonic() - began

    ctx = {"disk": fg.pattern(1440, 3)}
    initrd = os.path.join(args.work, "initrd.cpio")
    fg.build_initramfs(initrd, kernel, args.varnok, {"badsector.ko": module})
    work = os.path.join(args.work, "guest")
    os.makedirs(work)
    path = os.path.join(work, "disk.img")
    fg.write_file(path, ctx["disk"])
    g = fg.Guest("rescue", work, kernel, initrd, fg.floppy(0, 144, path))
    c = fg.Checks(g)
    try:
        c.scenario = "boot"
        g.start()
        scenarios(g, c, ctx)
    except Exception as e:
        c.failures.append("[rescue] %s: %s" % (c.scenario, e))
    finally:
        g.stop()
    c.that(fg.read_file(path) == ctx["disk"], "the disk changed")

    print("prepared kernel, headers and module in %.0f s; passes took %s" % (
        prepared, ", ".join("%s %.1f s" % kv for kv in ctx.items() if kv[0] != "disk")))
    if c.failures:
        for f in c.failures:
            print("  " + f)
        print("---- console of the guest ----")
        print(fg.screen(g.transcript))
        print("repeat with: ctest -R linux-floppy-rescue --output-on-failure (in the build directory)")
        return 1
    print("rescue guest passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except fg.Failure as e:
        print("linux-floppy-rescue: %s" % e)
        sys.exit(1)
