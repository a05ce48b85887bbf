#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the program on real floppy drives: the kernel's own floppy driver on
QEMU's emulated floppy controller, in a small Linux guest.

The guest (guestlib) loads the floppy and FAT modules; its disks are host
files attached to the emulated drives and changed through QMP while it runs.
Every scenario checks the program's messages in the guest and the host file
of the disk afterwards. Three guests run side by side, each with its own
drives.

QEMU's FORMAT TRACK succeeds without changing the disk, so formatting can be
shown to run and succeed here, not what it lays down. 360 KB disks are left
out: they hang QEMU's controller.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "guest"))
import guestlib as gl  # noqa: E402
from guestlib import (OK_VERDICT, Failure, check_empty_fat12, floppy, guest_md5,  # noqa: E402
                      md5, pattern, read_file, write_file)


TRACING = "/sys/kernel/tracing"


def trace_opens(g):
    """Counts the program's opens of the floppy driver's devices from here
    on, with a kprobe on the driver's open function."""
    out = g.run("mount -t tracefs nodev %s && echo 'p:fdopen floppy:floppy_open' > "
                "%s/kprobe_events && echo 1 > %s/events/kprobes/fdopen/enable && echo traced"
                % (TRACING, TRACING, TRACING))
    if "traced" not in out:
        raise Failure("no kprobe on the floppy driver's open: " + out)


def device_opens(g):
    """The program's opens of a floppy device since the last look."""
    out = g.run("grep -c '^ *varnok-.* fdopen:' %s/trace; echo > %s/trace" % (TRACING, TRACING))
    numbers = re.findall(r"^\s*(\d+)\s*$", out, re.M)
    return int(numbers[0]) if numbers else -1


def scenarios_main(g, c, ctx):
    """A 1.44 MB drive with a writable disk: read, write, compare, boot
    sector, format, initialise, clear."""
    disk = os.path.join(g.work, "disk.img")

    c.scenario = "-r of a 1.44 MB disk"
    out = g.run("varnok -r /tmp/r.img </dev/null")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/r.img") == md5(ctx["p1"]), "image differs from the disk")
    c.that(read_file(disk) == ctx["p1"], "reading changed the disk")

    c.scenario = "a key pressed mid-walk"
    # The key waits behind the command line until the walk switches the
    # terminal to single keys; it is then taken by the abort poll after the
    # first track side and dropped. The program needs the console as its
    # controlling terminal to see keys at all.
    trace_opens(g)
    out = g.run("setsid -c varnok -r /tmp/k.img", keys=b"x")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/k.img") == md5(ctx["p1"]), "image differs from the disk")
    opens = device_opens(g)  # also fails if the key was left for the shell
    c.that(opens == 1, "the device was opened %d times for one disk" % opens)

    c.scenario = "-w then -c"
    out = g.run("varnok -w -c /img/p2.img </dev/null")
    c.that(OK_VERDICT in out and "is different" not in out, "write and compare not clean", out)
    c.that(read_file(disk) == ctx["p2"], "the disk is not the written image")

    c.scenario = "-c against an image that differs in three sectors"
    out = g.run("varnok -c /img/p3.img </dev/null")
    gl.check_changed_reported(c, out)

    c.scenario = "-w -B -N 12345678"
    out = g.run("varnok -w -B -N 12345678 /img/p3.img </dev/null")
    c.that(OK_VERDICT in out, "no success verdict", out)
    got, image, block = read_file(disk), ctx["p3"], ctx["bootblock"]
    c.that(got[11:26] == image[11:26], "parameter block bytes 11-25 not the image's")
    c.that(got[0:11] == block[0:11] and got[26:512] == block[26:512],
           "bytes 0-10 and 26-511 are not the boot block's")
    c.that(got[38] == 0x29 and got[39:43] == bytes([0x78, 0x56, 0x34, 0x12]),
           "no serial number 1234-5678: %s" % got[38:43].hex())
    c.that(got[512:] == image[512:], "sectors after the boot sector changed")

    for option, name in [("-F", "formatted"), ("-I", "initialized"), ("-C", "cleared")]:
        c.scenario = "%s on a disk full of data" % option
        path = os.path.join(g.work, "init%s.img" % option[1])
        write_file(path, pattern(1440, ord(option[1])))
        g.insert("drv0", path)
        out = g.run("varnok %s </dev/null" % option)
        c.that("Disk successfully %s." % name in out, "no success verdict", out)
        check_empty_fat12(c, path, option)
        if option == "-C":
            data = read_file(path)
            c.that(data[36 * 512:] == b"\xf6" * (len(data) - 36 * 512),
                   "sectors behind the file system are not all F6h after clearing")


def scenarios_media(g, c, ctx):
    """A 1.44 MB drive A: whose disks change, a 2.88 MB drive B:."""
    work = g.work

    c.scenario = "-r of a 720 KB disk"
    path = os.path.join(work, "d720.img")
    write_file(path, ctx["d720"])
    g.insert("drv0", path)
    out = g.run("varnok -r -f 720 /tmp/r720.img </dev/null")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/r720.img") == md5(ctx["d720"]), "image differs from the disk")

    c.scenario = "-r of a 720 KB disk as 1.44 MB"
    out = g.run("varnok -r -f 1440 /tmp/r720as1440.img </dev/null")
    c.that("Error reading side 0, track 0" in out, "sectors beyond the disk's were read", out)

    c.scenario = "-r of a 2.88 MB disk in drive B:"
    out = g.run("varnok -d b -r -f 2880 /tmp/r2880.img </dev/null")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/r2880.img") == md5(ctx["d2880"]), "image differs from the disk")

    c.scenario = "write-protected disk"
    path = os.path.join(work, "protected.img")
    write_file(path, ctx["p1"])
    g.insert("drv0", path, read_only=True)
    out = g.run("varnok -w /img/p2.img </dev/null")
    c.that("Error writing side 0, track 0" in out, "no write error on track 0", out)
    c.that(OK_VERDICT not in out, "success claimed", out)
    c.that(gl.lines_with(out, "Drive A:") == ["Drive A: the disk is write-protected"]
           and out.index("write-protected") < out.index("Error writing"),
           "the cause not said once, before the error", out)
    out = g.run("varnok -r /tmp/rp.img </dev/null")
    c.that(OK_VERDICT in out, "a write-protected disk could not be read", out)
    c.that(guest_md5(g, "/tmp/rp.img") == md5(ctx["p1"]), "image differs from the disk")
    c.that(read_file(path) == ctx["p1"], "the disk changed")

    c.scenario = "mounted disk"
    path = os.path.join(work, "fat.img")
    write_file(path, ctx["fat"])
    g.insert("drv0", path)
    out = g.run("mount -t vfat -o ro /dev/fd0 /mnt && cat /mnt/hello.txt")
    c.that("hello from the host" in out, "the FAT disk did not mount", out)
    out = g.run("varnok -w /img/p2.img </dev/null")
    lines = gl.lines_with(out, "is mounted on /mnt")
    c.that(len(lines) == 1 and "/dev/fd0" in lines[0], "not one line naming device and mount",
           out)
    c.that("Error writing side 0, track 0" in out, "no write error on track 0", out)
    out = g.run("varnok -F </dev/null")
    c.that("is mounted on /mnt" in out and "Error formatting" in out,
           "formatting a mounted disk not refused", out)
    out = g.run("varnok -r /tmp/rm.img </dev/null")
    c.that(OK_VERDICT in out, "a mounted disk could not be read", out)
    c.that(guest_md5(g, "/tmp/rm.img") == md5(ctx["fat"]), "image differs from the disk")
    g.run("umount /mnt")
    c.that(read_file(path) == ctx["fat"], "the mounted disk changed")

    c.scenario = "two disks, changed at the prompt"
    trace_opens(g)
    first, second = os.path.join(work, "first.img"), os.path.join(work, "second.img")
    write_file(first, ctx["x1"])
    write_file(second, ctx["x2"])
    g.insert("drv0", first)
    out = g.change_at_prompt("varnok -r /tmp/a.img /tmp/b.img", lambda: g.insert("drv0", second))
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/a.img") == md5(ctx["x1"]), "first image is not the first disk")
    c.that(guest_md5(g, "/tmp/b.img") == md5(ctx["x2"]), "second image is not the second disk")
    opens = device_opens(g)
    c.that(opens == 2, "the device was opened %d times for two disks" % opens)

    c.scenario = "no permission for the device"
    g.run("chgrp floppy /dev/fd0 && chmod 0660 /dev/fd0")
    out = g.run("su user -c 'varnok -r /tmp/denied.img' </dev/null")
    lines = gl.lines_with(out, "/dev/fd0")
    c.that(len(lines) == 1 and "Permission denied" in lines[0] and "disk" in lines[0]
           and "floppy" in lines[0], "not one line with device, reason and remedy", out)
    c.that("Error reading side 0, track 0" in out, "no read error", out)
    g.run("chmod 0664 /dev/fd0")
    out = g.run("su user -c 'varnok -w /img/p2.img' </dev/null")
    lines = gl.lines_with(out, "/dev/fd0")
    c.that(len(lines) == 1 and "no write access" in lines[0] and "floppy" in lines[0]
           and len(gl.lines_with(out, "Drive A:")) == 1,
           "a user who may only read was not told once", out)
    c.that("Error writing side 0, track 0" in out and "Error reading" not in out,
           "not read, then refused to write", out)
    g.run("chmod 0660 /dev/fd0 && sed -i 's/^floppy:x:25:$/floppy:x:25:user/' /etc/group")
    out = g.run("su user -c 'varnok -r /tmp/granted.img' </dev/null")
    c.that(OK_VERDICT in out, "membership of the floppy group did not help", out)


def scenarios_empty(g, c, ctx):
    """An empty 1.44 MB drive A:, a 1.2 MB drive B:."""
    c.scenario = "empty drive"
    out = g.run("varnok -r /tmp/e.img </dev/null")
    c.that("Error reading side 0, track 0" in out, "no read error on track 0", out)
    c.that(OK_VERDICT not in out, "success claimed", out)
    c.that(gl.lines_with(out, "Drive A:") == ["Drive A: no disk"]
           and out.index("no disk") < out.index("Error reading"),
           "the empty drive not said once, before the error", out)

    c.scenario = "-r of a 1.2 MB disk in drive B:"
    out = g.run("varnok -d b -r -f 1200 /tmp/r1200.img </dev/null")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/r1200.img") == md5(ctx["d1200"]), "image differs from the disk")


def main():
    args = gl.arguments(__doc__, ("--host-varnok", "the program for this machine"))
    kernel = gl.prepare(args, gl.FLOPPY_MODULES)

    ctx = dict(gl.disks(args.work), d1200=pattern(1200, 7), d2880=pattern(2880, 8))

    # The boot block the program lays down, from its own initialisation of a
    # virtual disk on this machine, with the same serial number.
    ref = os.path.join(args.work, "reference.img")
    env = dict(os.environ, VARNOK_DRIVE_A=ref)
    made = subprocess.run([args.host_varnok, "-F", "-N", "12345678"], env=env,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if not os.path.exists(ref) or os.path.getsize(ref) < 512:
        raise Failure("no reference boot block from a virtual disk: " + made.stderr)
    ctx["bootblock"] = read_file(ref)[:512]

    initrd = os.path.join(args.work, "initrd.cpio")
    gl.build_initramfs(initrd, kernel, args.varnok, {"p2.img": ctx["p2"], "p3.img": ctx["p3"]},
                       gl.FLOPPY_MODULES)

    def disk(work, name, key):
        write_file(os.path.join(work, name), ctx[key])
        return os.path.join(work, name)

    def main_drives(work):
        return floppy(0, 144, disk(work, "disk.img", "p1"))

    def media_drives(work):
        return floppy(0, 144, disk(work, "start.img", "p1")) + \
            floppy(1, 288, disk(work, "d2880.img", "d2880"))

    def empty_drives(work):
        return floppy(0, 144) + floppy(1, 120, disk(work, "d1200.img", "d1200"))

    def run(name, drives, scenarios):
        work = os.path.join(args.work, name)
        os.makedirs(work)
        return gl.session(gl.Guest(name, work, kernel, initrd, drives(work)), scenarios, ctx)

    began = time.monotonic()
    runs = gl.side_by_side([lambda: run("main", main_drives, scenarios_main),
                            lambda: run("media", media_drives, scenarios_media),
                            lambda: run("empty", empty_drives, scenarios_empty)])
    return gl.report([(c, []) for c in runs], began, "ctest -L linux-floppy")


if __name__ == "__main__":
    gl.exit_with(main, "linux-floppy")
