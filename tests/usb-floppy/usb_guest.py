#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the program on USB floppy drives through the real Linux USB storage
stack: usb-storage with its CBI transport and UFI protocol, sd, sg and the
block layer, in a small Linux guest under QEMU.

No emulator offers a USB floppy drive that formats, so the drive is the
tests' own (ufi_drive.cpp) on FunctionFS, plugged into the guest's own USB
host through dummy_hcd. Its medium is an image file in a host directory that
the guest mounts over 9p, so every scenario checks the host file of the disk
afterwards; the drive's control file in the same directory inserts, ejects,
write-protects and spoils the medium, and its log there shows what the
host's drivers asked of it.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "guest"))
import guestlib as gl  # noqa: E402
from guestlib import (OK_VERDICT, check_empty_fat12, guest_md5, lba, md5,  # noqa: E402
                      pattern, read_file, write_file)

MODULES = ["usb-storage", "sd_mod", "sg", "dummy_hcd", "libcomposite", "usb_f_fs", "loop",
           "9p", "9pnet_virtio", "virtio_pci", "vfat", "nls_cp437", "nls_ascii"]
BY_ID = "/dev/disk/by-id/usb-VARNOK_UFI_FLOPPY_MODEL_0001-0:0"

# After the modules: the host directory and the drive model behind dummy_hcd.
DRIVE_SETUP = r"""mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 host /host || echo "@@FAILED mount of /host"
# The gadget: one configuration with the drive's FunctionFS function.
mount -t configfs none /sys/kernel/config
G=/sys/kernel/config/usb_gadget/ufi
mkdir $G $G/strings/0x409 $G/configs/c.1 $G/functions/ffs.drive
echo 0x1209 > $G/idVendor
echo 0x0001 > $G/idProduct
echo Varnok > $G/strings/0x409/manufacturer
echo "UFI floppy model" > $G/strings/0x409/product
echo 0001 > $G/strings/0x409/serialnumber
ln -s $G/functions/ffs.drive $G/configs/c.1/
mkdir /dev/ffs
mount -t functionfs drive /dev/ffs
ufi_drive /dev/ffs /host/control /host/drive.log &
n=0; while [ ! -e /dev/ffs/ep3 ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n+1)); done
echo dummy_udc.0 > $G/UDC || echo "@@FAILED binding the gadget to dummy_udc.0"
n=0; while [ ! -e /sys/block/sda ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done
[ -e /sys/block/sda ] || echo "@@FAILED no /sys/block/sda"
# The stable name udev would give the drive.
mkdir -p /dev/disk/by-id
ln -s ../../sda %s
""" % BY_ID


class Drive:
    """The drive model's control file and log in the shared directory, and
    the disk files there."""

    def __init__(self, share):
        self.share = share
        self.control = self.path("control")
        self.log = self.path("drive.log")

    def set(self, image=None, protect=False, bad=()):
        lines = []
        if image is not None:
            lines.append("image /host/" + image)
        if protect:
            lines.append("protect")
        if bad:
            lines.append("bad " + " ".join(str(b) for b in bad))
        tmp = self.control + ".new"
        write_file(tmp, ("\n".join(lines) + "\n").encode())
        os.replace(tmp, self.control)

    def path(self, name):
        return os.path.join(self.share, name)

    def put(self, name, data):
        """A disk file `name` in the shared directory; returns its path."""
        write_file(self.path(name), data)
        return self.path(name)

    def insert(self, name, data, **state):
        """Puts a disk file `name` of `data` into the drive, with the set()
        `state`; returns its path."""
        path = self.put(name, data)
        self.set(name, **state)
        return path

    def mark(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def since(self, mark):
        return read_file(self.log)[mark:].decode(errors="replace") if os.path.exists(self.log) \
            else ""


def varnok(g, args, device="/dev/sda"):
    return g.run("VARNOK_DRIVE_A=%s varnok %s </dev/null" % (device, args))


def scenarios_disks(g, c, ctx):
    """1.44 MB disks: read, write, compare, format, clear, initialise, write
    protection."""
    drive = ctx["drive"]

    c.scenario = "-r of a 1.44 MB disk"
    d = drive.insert("d1440.img", ctx["p1"])
    out = varnok(g, "-r /host/r1440.img")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(read_file(drive.path("r1440.img")) == ctx["p1"],
           "image differs from the disk")

    c.scenario = "-w -c of a 1.44 MB disk through its stable name"
    out = varnok(g, "-w -c /img/p2.img", BY_ID)
    c.that(OK_VERDICT in out and "is different" not in out, "write and compare not clean", out)
    c.that(md5(read_file(d)) == md5(ctx["p2"]), "the disk is not the written image")

    c.scenario = "-c against an image that differs in three sectors"
    out = varnok(g, "-c /img/p3.img")
    gl.check_changed_reported(c, out)

    c.scenario = "-F on an unformatted medium"
    d = drive.insert("blank.img", b"")
    mark = drive.mark()
    out = varnok(g, "-F")
    log = drive.since(mark)
    formats = re.findall(r"FORMAT UNIT track (\d+) side (\d) of 2880 blocks", log)
    c.that("Disk successfully formatted." in out, "no success verdict", out)
    c.that(sorted(formats) == sorted((str(t), str(s)) for t in range(80) for s in range(2)),
           "not one single-track FORMAT UNIT per track side (%d)" % len(formats), log)
    c.that(os.path.getsize(d) == 1474560, "the medium is not 1.44 MB")
    check_empty_fat12(c, d, "-F")

    c.scenario = "-C on a disk full of data"
    d = drive.insert("clear.img", ctx["p1"])
    out = varnok(g, "-C")
    c.that("Disk successfully cleared." in out, "no success verdict", out)
    check_empty_fat12(c, d, "-C")
    data = read_file(d)
    c.that(data[36 * 512:] == b"\xf6" * (len(data) - 36 * 512),
           "sectors behind the file system are not all F6h after clearing")

    c.scenario = "-I on a disk full of data"
    d = drive.insert("init.img", ctx["p2"])
    out = varnok(g, "-I")
    c.that("Disk successfully initialized." in out, "no success verdict", out)
    check_empty_fat12(c, d, "-I")

    c.scenario = "write-protected disk"
    d = drive.insert("protected.img", ctx["p1"], protect=True)
    out = varnok(g, "-w /img/p2.img")
    c.that("Error writing side 0, track 0" in out and OK_VERDICT not in out,
           "no write error on track 0", out)
    c.that(gl.lines_with(out, "Drive A:") == ["Drive A: the disk is write-protected"]
           and out.index("write-protected") < out.index("Error writing"),
           "-w: the cause not said once, before the error", out)
    out = varnok(g, "-F")
    # Its one retry fails too, and the track side is told once.
    c.that(out.count("Error formatting track 79, side 1.") == 1 and "Error formatting disk." in out,
           "the first track side not refused once, with its one retry", out)
    c.that(gl.lines_with(out, "Drive A:") == ["Drive A: the disk is write-protected"],
           "-F: the cause not said once", out)
    out = varnok(g, "-r /host/rp.img")
    c.that(OK_VERDICT in out, "a write-protected disk could not be read", out)
    c.that(read_file(d) == ctx["p1"], "the write-protected disk changed")


def scenarios_media(g, c, ctx):
    """720 KB disks, an empty drive, a bad sector, disks changed, mounted and
    out of reach; loop devices."""
    drive = ctx["drive"]

    c.scenario = "720 KB disk: -r, then -w -c"
    d = drive.insert("d720.img", ctx["d720"])
    out = varnok(g, "-r -f 720 /host/r720.img")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(read_file(drive.path("r720.img")) == ctx["d720"],
           "image differs from the disk")
    out = varnok(g, "-w -c -f 720 /img/w720.img")
    c.that(OK_VERDICT in out and "is different" not in out, "write and compare not clean", out)
    c.that(md5(read_file(d)) == md5(ctx["w720"]), "the disk is not the written image")

    c.scenario = "-w -F of a 720 KB image onto an unformatted medium"
    d = drive.insert("blank720.img", b"")
    out = varnok(g, "-r -f 720 /host/unformatted.img")
    c.that("Error reading side 0, track 0" in out, "an unformatted medium was read", out)
    mark = drive.mark()
    out = varnok(g, "-w -F -c -f 720 /img/w720.img")
    formats = re.findall(r"FORMAT UNIT track \d+ side \d of 1440 blocks", drive.since(mark))
    c.that(OK_VERDICT in out and "is different" not in out, "write and compare not clean", out)
    c.that(len(formats) == 160, "not 160 single-track FORMAT UNITs of 720 KB (%d)" % len(formats))
    c.that(read_file(d) == ctx["w720"], "the disk is not the written image")

    # Formats the drive does not list in READ FORMAT CAPACITIES: refused in
    # one line that names those it does, before a track is touched.
    drive.insert("d1440.img", ctx["p1"])
    g.run("dd if=/dev/zero of=/tmp/d2880.img bs=1024 count=2880 2>/dev/null")
    for args, code, tracks, sectors in [("-w -F -f 2880 /tmp/d2880.img", 2880, 80, 36),
                                        ("-F -f 1680", 1680, 80, 21),
                                        ("-F -I -f 160", 160, 40, 8)]:
        c.scenario = "%s, a format the drive does not list" % args
        mark = drive.mark()
        out = varnok(g, args)
        line = ("Drive A: cannot format %d KB disks (%d tracks of %d sectors): the drive refuses "
                "that media type; it formats 720 KB, 1200 KB and 1440 KB disks"
                % (code, tracks, sectors))
        c.that(gl.lines_with(out, "Drive A:") == [line], "not refused in the one line", out)
        c.that("Error formatting track" not in out and OK_VERDICT not in out
               and "successfully" not in out, "not a refusal", out)
        c.that("FORMAT UNIT" not in drive.since(mark), "the drive was asked to format",
               drive.since(mark))
        c.that(read_file(drive.path("d1440.img")) == ctx["p1"], "the disk changed")

    c.scenario = "-F -I -f 1200, a format the drive lists"
    d = drive.insert("d1200.img", ctx["p1"])
    mark = drive.mark()
    out = varnok(g, "-F -I -f 1200")
    formats = re.findall(r"FORMAT UNIT track \d+ side \d of 2400 blocks", drive.since(mark))
    c.that("Disk successfully formatted." in out and "Drive A:" not in out,
           "formatting 1.2 MB failed", out)
    c.that(len(formats) == 160, "not 160 single-track FORMAT UNITs of 1.2 MB (%d)" % len(formats))
    c.that(os.path.getsize(d) == 1228800, "the medium is not 1.2 MB")
    minfo = subprocess.run(["minfo", "-i", d, "::"], capture_output=True, text=True)
    c.that(minfo.returncode == 0 and "sectors per track: 15" in minfo.stdout
           and "media descriptor byte: 0xf9" in minfo.stdout,
           "mtools does not find the 1.2 MB parameter block", minfo.stdout + minfo.stderr)
    out = varnok(g, "-r -f 1200 /host/r1200.img")
    c.that(OK_VERDICT in out, "the 1.2 MB disk could not be read", out)
    c.that(read_file(drive.path("r1200.img")) == read_file(d), "image differs from the disk")

    c.scenario = "no disk in the drive"
    drive.set(None)
    out = varnok(g, "-r /host/none.img")
    c.that("Error reading side 0, track 0" in out and OK_VERDICT not in out,
           "no read error on track 0", out)
    c.that(gl.lines_with(out, "Drive A:") == ["Drive A: no disk"]
           and out.index("no disk") < out.index("Error reading"),
           "the empty drive not said once, before the error", out)

    c.scenario = "a bad sector"
    d = drive.insert("bad.img", ctx["p1"], bad=[lba(40, 1, 5)])
    mark = drive.mark()
    out = varnok(g, "-r /host/rbad.img")
    c.that("Error reading side 1, track 40" in out, "no read error for side 1, track 40", out)
    c.that("bad sector" in drive.since(mark), "the drive was not asked for the bad sector")
    errors = [l for l in out.splitlines() if l.startswith("Error reading")]
    c.that(errors == ["Error reading side 1, track 40"], "other track sides failed", out)

    c.scenario = "--rescue: bad sectors on three track sides, then a second pass"
    bad = [(5, 0, 7), (40, 1, 1), (40, 1, 2), (79, 1, 18)]
    bad_lbas = sorted(lba(*b) for b in bad)
    drive.insert("rescue.img", ctx["p1"], bad=bad_lbas)
    out = g.run("VARNOK_DRIVE_A=/dev/sda varnok -r --rescue /host/rr.img </dev/null; "
                "echo status=$?")
    c.that(gl.lines_with(out, "is unreadable") ==
           ["Track %d, side %d, sector %d is unreadable" % b for b in bad],
           "not exactly the bad sectors reported", out)
    c.that("still bad: 4" in out and "status=1" in out, "not a failure with 4 bad sectors", out)
    c.that(read_file(drive.path("rr.img")) == gl.rescued(ctx["p1"], bad_lbas),
           "the image is not the disk with the bad sectors marked")
    listed = subprocess.run(["ddrescuelog", "-l-", drive.path("rr.img.map")],
                            capture_output=True, text=True)
    c.that(listed.stdout.split() == [str(n) for n in bad_lbas],
           "ddrescuelog does not list exactly the bad sectors", listed.stdout + listed.stderr)
    drive.set("rescue.img")
    out = g.run("VARNOK_DRIVE_A=/dev/sda varnok -r --rescue /host/rr.img </dev/null; "
                "echo status=$?")
    c.that("status=0" in out and "Sectors read: 4," in out, "the second pass did not succeed", out)
    c.that(read_file(drive.path("rr.img")) == ctx["p1"], "the image is not the disk's")

    c.scenario = "two disks, changed at the prompt"
    drive.put("x1.img", ctx["x1"])
    drive.put("x2.img", ctx["x2"])
    drive.set("x1.img")
    out = g.change_at_prompt("VARNOK_DRIVE_A=/dev/sda varnok -r /host/a.img /host/b.img",
                             lambda: drive.set("x2.img"))
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(read_file(drive.path("a.img")) == ctx["x1"],
           "first image is not the first disk")
    c.that(read_file(drive.path("b.img")) == ctx["x2"],
           "second image is not the second disk")

    c.scenario = "mounted disk"
    d = drive.insert("fat.img", ctx["fat"])
    out = g.run("mount -t vfat -o ro /dev/sda /mnt && cat /mnt/hello.txt")
    c.that("hello from the host" in out, "the FAT disk did not mount", out)
    out = varnok(g, "-w /img/p2.img", BY_ID)
    lines = gl.lines_with(out, "is mounted on /mnt")
    c.that(len(lines) == 1 and BY_ID in lines[0] and "/dev/sda" in lines[0],
           "not one line naming the binding, the device and the mount", out)
    c.that("Error writing side 0, track 0" in out, "no write error on track 0", out)
    out = varnok(g, "-r /host/rfat.img")
    c.that(OK_VERDICT in out, "a mounted disk could not be read", out)
    g.run("umount /mnt")
    c.that(read_file(d) == ctx["fat"], "the mounted disk changed")

    c.scenario = "a user without and with the rights of the group disk"
    d = drive.insert("user.img", b"")
    g.run("chmod 0660 /dev/sda && chgrp 6 /dev/sda")
    out = g.run("su user -c 'VARNOK_DRIVE_A=/dev/sda varnok -r /tmp/u.img' </dev/null")
    lines = gl.lines_with(out, "/dev/sda")
    c.that(len(lines) == 1 and "Permission denied" in lines[0] and "disk" in lines[0],
           "not one line with device, reason and remedy", out)
    g.run("echo disk:x:6:user >> /etc/group")
    out = g.run("su user -c 'VARNOK_DRIVE_A=/dev/sda varnok -F' </dev/null")
    lines = gl.lines_with(out, "/dev/sda")
    c.that(len(lines) == 1 and "root" in lines[0] and "-I" in lines[0],
           "the new size out of reach not told in one line with the remedy", out)
    c.that(os.path.getsize(d) == 1474560, "the medium was not formatted")
    drive.set(None)  # out and in again: the kernel reads the size of the new disk
    g.run("VARNOK_DRIVE_A=/dev/sda varnok -r /tmp/none.img </dev/null")
    drive.set("user.img")
    out = g.run("su user -c 'VARNOK_DRIVE_A=/dev/sda varnok -I' </dev/null")
    c.that("Disk successfully initialized." in out, "the user could not initialise the disk", out)
    check_empty_fat12(c, d, "-I by a user")
    g.run("chmod 0600 /dev/sda && chgrp 0 /dev/sda")

    c.scenario = "loop device of 1.44 MB"
    g.run("cp /host/x1.img /tmp/loop1440.img && losetup /dev/loop0 /tmp/loop1440.img")
    out = varnok(g, "-r /host/rloop.img", "/dev/loop0")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(read_file(drive.path("rloop.img")) == ctx["x1"],
           "image differs from the loop device")
    out = varnok(g, "-w /img/p2.img", "/dev/loop0")
    c.that(OK_VERDICT in out, "writing a loop device of a floppy's size failed", out)
    out = varnok(g, "-F", "/dev/loop0")
    lines = gl.lines_with(out, "Drive A:")
    c.that(len(lines) == 1 and "/dev/loop0" in lines[0] and "format" in lines[0],
           "formatting not refused in one line", out)
    c.that("successfully" not in out, "success claimed", out)
    c.that(guest_md5(g, "/tmp/loop1440.img") == md5(ctx["p2"]),
           "the loop device is not the written image")

    c.scenario = "loop device of 10 MB"
    g.run("dd if=/dev/zero of=/tmp/loop10m.img bs=1M count=10 2>/dev/null && "
          "losetup /dev/loop1 /tmp/loop10m.img")
    before = guest_md5(g, "/tmp/loop10m.img")
    for args in ["-r /host/r10m.img", "-w /img/p2.img"]:
        out = varnok(g, args, "/dev/loop1")
        lines = gl.lines_with(out, "Drive A:")
        c.that(len(lines) == 1 and "/dev/loop1" in lines[0] and "10485760" in lines[0],
               "%s: not refused in one line naming the size" % args, out)
        c.that(OK_VERDICT not in out, "%s: success claimed" % args, out)
    c.that(guest_md5(g, "/tmp/loop10m.img") == before, "the 10 MB device changed")


def main():
    began = time.monotonic()
    args = gl.arguments(__doc__, ("--model", "the statically linked drive model"))
    kernel = gl.prepare(args, MODULES, dict(gl.QEMU_TOOLS, ddrescuelog="gddrescue"),
                        static=[args.model])

    ctx = dict(gl.disks(args.work), w720=pattern(720, 7))

    initrd = os.path.join(args.work, "initrd.cpio")
    order = gl.load_order(kernel)
    init = gl.init_script(order, DRIVE_SETUP + gl.COMMANDS, {"usb_storage": "delay_use=0"})
    gl.build_initramfs(initrd, kernel, args.varnok,
                       {"p2.img": ctx["p2"], "p3.img": ctx["p3"], "w720.img": ctx["w720"]},
                       order, init=init, files=[("bin/ufi_drive", 0o100755, read_file(args.model))])

    def run(name, scenarios):
        share = os.path.join(args.work, name, "share")
        os.makedirs(share)
        qemu = ["-fsdev", "local,id=share,path=%s,security_model=none" % share,
                "-device", "virtio-9p-pci,fsdev=share,mount_tag=host"]
        g = gl.Guest(name, os.path.join(args.work, name), kernel, initrd, qemu)
        drive = Drive(share)
        c = gl.session(g, scenarios, dict(ctx, drive=drive), dmesg_lines=60)
        return c, [("drive log", drive.since(0))]

    # Two guests side by side, each with a drive of its own.
    runs = gl.side_by_side([lambda: run("disks", scenarios_disks),
                            lambda: run("media", scenarios_media)])
    return gl.report(runs, began, "ctest -L usb-floppy")


if __name__ == "__main__":
    gl.exit_with(main, "usb-floppy")
