#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Rescues a damaged disk through the kernel's own floppy driver, in the
Linux guest of floppy_guest.py (tests/guest/guestlib.py).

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

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "guest"))
import guestlib as gl  # noqa: E402
from guestlib import Failure, read_file, write_file  # noqa: E402

SECTORS = 18  # of a track side of the 1.44 MB disk rescued here
# (track, side, sector): three track sides, one with two neighbours bad.
BAD = [(5, 0, 7), (40, 1, 1), (40, 1, 2), (79, 1, 18)]


def kernel_version(kernel):
    """The version (6.1.0-NN) of the cached kernel, from its floppy module."""
    data = read_file(os.path.join(kernel, "floppy.ko"))
    match = re.search(rb"vermagic=([0-9][^ \0]*)-amd64[ \0]", data)
    if not match:
        raise Failure("no version in the cached floppy.ko")
    return match.group(1).decode()


def ensure_headers(cache, version):
    """Debian's headers package of kernel `version` (6.1.0-NN), unpacked
    under `cache`; the tree a module is built against."""
    tree = os.path.join(cache, "usr", "src", "linux-headers-%s-amd64" % version)
    if os.path.exists(os.path.join(tree, "Module.symvers")):
        return tree
    shutil.rmtree(cache, ignore_errors=True)  # another kernel's
    os.makedirs(cache)
    headers = "linux-headers-%s-amd64" % version
    kbuild = gl.apt_depends(headers, r"Depends: (linux-kbuild-[^\s]+)").group(1)
    gl.download([headers, "linux-headers-%s-common" % version, kbuild], cache)
    # The tree names its common half by its installed path.
    makefile = os.path.join(tree, "Makefile")
    text = read_file(makefile).decode().replace("/usr/src/", os.path.join(cache, "usr/src/"))
    write_file(makefile, text.encode())
    return tree


def build_module(tree, work):
    build = os.path.join(work, "module")
    os.makedirs(build)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "badsector.c"), build)
    write_file(os.path.join(build, "Kbuild"), b"obj-m := badsector.o\n")
    made = subprocess.run(["make", "-C", tree, "M=" + build, "modules"],
                          capture_output=True, text=True)
    ko = os.path.join(build, "badsector.ko")
    if made.returncode != 0 or not os.path.exists(ko):
        raise Failure("badsector.ko did not build:\n" + made.stdout + made.stderr)
    return read_file(ko)


def ddrescuelog(option, map_path):
    out = subprocess.run(["ddrescuelog", option, map_path], capture_output=True, text=True)
    return out.returncode, out.stdout + out.stderr


def check_map(c, g, work, name, bad_lbas):
    """Fetches the map through the console and has ddrescuelog read it."""
    text = g.run("cat /tmp/r.img.map")
    path = os.path.join(work, name)
    write_file(path, (text.strip("\n") + "\n").encode())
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
    bad = sorted(gl.lba(*b) for b in BAD)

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
    c.that(gl.guest_md5(g, "/tmp/r.img") == gl.md5(gl.rescued(disk, bad)),
           "the image is not the disk with the marker in the bad sectors")
    check_map(c, g, g.work, "first.map", bad)

    c.scenario = "second pass, the fault lifted"
    out = g.run("rmmod badsector && echo lifted")
    c.that("lifted" in out, "badsector.ko did not unload", out)
    began = time.monotonic()
    out = g.run("varnok -r --rescue /tmp/r.img </dev/null; echo status=$?")
    ctx["second pass"] = time.monotonic() - began
    c.that("status=0" in out and gl.OK_VERDICT in out, "not a success", out)
    c.that("Sectors read: %d, recovered by retries: 0, still bad: 0" % len(BAD) in out,
           "not exactly the bad sectors read again", out)
    c.that("is unreadable" not in out and "Shall I overwrite" not in out,
           "a second pass that asks or still finds bad sectors", out)
    c.that(gl.guest_md5(g, "/tmp/r.img") == gl.md5(disk), "the image is not the disk's")
    check_map(c, g, g.work, "second.map", [])


def run_guest(doc, name, tools, seed, scenarios_of):
    """Builds the bad-sector module and boots one guest on a 1.44 MB disk of
    pattern `seed` with `scenarios_of`; the disk file must stay as it was."""
    args = gl.arguments(doc, ("--headers", "where the headers package is kept"))
    began = time.monotonic()
    kernel = gl.prepare(args, gl.FLOPPY_MODULES, dict(gl.QEMU_TOOLS, **tools))
    tree = ensure_headers(args.headers, kernel_version(kernel))
    module = build_module(tree, args.work)
    prepared = time.monotonic() - began

    ctx = {"disk": gl.pattern(1440, seed)}
    initrd = os.path.join(args.work, "initrd.cpio")
    gl.build_initramfs(initrd, kernel, args.varnok, {"badsector.ko": module}, gl.FLOPPY_MODULES)
    work = os.path.join(args.work, "guest")
    os.makedirs(work)
    path = os.path.join(work, "disk.img")
    write_file(path, ctx["disk"])
    started = time.monotonic()
    g = gl.Guest(name, work, kernel, initrd, gl.floppy(0, 144, path))
    c = gl.session(g, scenarios_of, ctx)
    c.scenario = "the disk afterwards"
    c.that(read_file(path) == ctx["disk"], "the disk changed")
    c.scenario = ""

    print("prepared kernel, headers and module in %.0f s; passes took %s" % (
        prepared, ", ".join("%s %.1f s" % kv for kv in ctx.items() if kv[0] != "disk")))
    return gl.report([(c, [])], started, "ctest -R linux-floppy-" + name)


def main():
    return run_guest(__doc__, "rescue", {"ddrescuelog": "gddrescue"}, 3, scenarios)


if __name__ == "__main__":
    gl.exit_with(main, "linux-floppy-rescue")
