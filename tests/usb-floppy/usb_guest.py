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

import argparse
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux-floppy"))
import floppy_guest as fg  # noqa: E402  (the kernel, initramfs and console helpers)
from floppy_guest import Failure, md5, pattern, read_file, screen, write_file  # noqa: E402

MODULES = ["usb-storage", "sd_mod", "sg", "dummy_hcd", "libcomposite", "usb_f_fs", "loop",
           "9p", "9pnet_virtio", "virtio_pci", "vfat", "nls_cp437", "nls_ascii"]
BY_ID = "/dev/disk/by-id/usb-VARNOK_UFI_FLOPPY_MODEL_0001-0:0"
OK_VERDICT = fg.OK_VERDICT
PROMPT = fg.PROMPT

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs tmp /tmp
chmod 1777 /tmp
dmesg -n 1
for m in %(modules)s; do
  args=""
  [ $m = usb_storage ] && args="delay_use=0"
  insmod /modules/$m.ko $args || echo "@@INSMOD-FAILED $m"
done
mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 host /host || echo "@@NO-HOST-DIR"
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
echo dummy_udc.0 > $G/UDC || echo "@@NO-UDC"
n=0; while [ ! -e /sys/block/sda ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done
[ -e /sys/block/sda ] || echo "@@NO-SDA"
# The stable name udev would give the drive.
mkdir -p /dev/disk/by-id
ln -s ../../sda %(by_id)s
stty -echo
echo "@@READY"
# Commands one per line, no prompt, no echo: the host reads only their output.
while read -r line; do eval "$line"; done
"""


class Drive:
    """The drive model's control file and log in the shared directory."""

    def __init__(self, share):
        self.share = share
        self.control = os.path.join(share, "control")
        self.log = os.path.join(share, "drive.log")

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

    def mark(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def since(self, mark):
        return read_file(self.log)[mark:].decode(errors="replace") if os.path.exists(self.log) \
            else ""


class Checks(fg.Checks):
    """The checks of floppy_guest, timing each scenario."""

    def __init__(self, guest):
        self.times = []
        super().__init__(guest)

    @property
    def scenario(self):
        return self.times[-1][0] if self.times else ""

    @scenario.setter
    def scenario(self, name):
        now = time.monotonic()
        if self.times:
            self.times[-1][1] = now - self.times[-1][1]
        self.times.append([name, now])

    def report(self):
        for name, seconds in self.times[:-1]:
            if name:
                print("  %5.1f s  %s" % (seconds, name))


def lba(kb, track, side, sector):
    return (track * 2 + side) * fg.KB[kb][1] + sector - 1


def check_fat12(c, path, what):
    mdir = subprocess.run(["mdir", "-i", path, "::"], capture_output=True, text=True)
    c.that(mdir.returncode == 0 and "No files" in mdir.stdout,
           "%s: mtools does not list an empty file system" % what, mdir.stdout + mdir.stderr)
    fsck = subprocess.run(["fsck.fat", "-n", path], capture_output=True, text=True)
    # Besides the count it remarks only on what the boot block holds on
    # purpose: byte 37 (01h, which newer systems read as a dirty flag) and a
    # label without a directory entry.
    remarks = [l for l in (fsck.stdout + fsck.stderr).splitlines()
               if l.strip() and not l.startswith("fsck.fat ") and "abel" not in l
               and "irty bit" not in l and "Leaving filesystem unchanged" not in l]
    c.that(remarks == ["%s: 0 files, 0/2847 clusters" % path],
           "%s: fsck.fat -n finds faults" % what, fsck.stdout + fsck.stderr)


def varnok(g, args, device="/dev/sda"):
    return g.run("VARNOK_DRIVE_A=%s varnok %s </dev/null" % (device, args))


def scenarios_disks(g, c, ctx):
    """1.44 MB disks: read, write, compare, format, clear, initialise, write
    protection."""
    share, drive = ctx["share"], ctx["drive"]

    def disk(name, data):
        write_file(os.path.join(share, name), data)
        return os.path.join(share, name)

    c.scenario = "-r of a 1.44 MB disk"
    d = disk("d1440.img", ctx["p1"])
    drive.set("d1440.img")
    out = varnok(g, "-r /host/r1440.img")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(md5(read_file(os.path.join(share, "r1440.img"))) == md5(ctx["p1"]),
           "image differs from the disk")

    c.scenario = "-w -c of a 1.44 MB disk through its stable name"
    out = varnok(g, "-w -c /img/p2.img", BY_ID)
    c.that(OK_VERDICT in out and "is different" not in out, "write and compare not clean", out)
    c.that(md5(read_file(d)) == md5(ctx["p2"]), "the disk is not the written image")

    c.scenario = "-c against an image that differs in three sectors"
    out = varnok(g, "-c /img/p3.img")
    reported = [l for l in out.splitlines() if "is different" in l]
    c.that(reported == ["Track %d, sector %d is different!" % (t, s) for t, _, s in fg.CHANGED],
           "not exactly the changed sectors reported", out)

    c.scenario = "-F on an unformatted medium"
    d = disk("blank.img", b"")
    drive.set("blank.img")
    mark = drive.mark()
    out = varnok(g, "-F")
    log = drive.since(mark)
    formats = re.findall(r"FORMAT UNIT track (\d+) side (\d) of 2880 blocks", log)
    c.that("Disk successfully formatted." in out, "no success verdict", out)
    c.that(sorted(formats) == sorted((str(t), str(s)) for t in range(80) for s in range(2)),
           "not one single-track FORMAT UNIT per track side (%d)" % len(formats), log)
    c.that(os.path.getsize(d) == 1474560, "the medium is not 1.44 MB")
    check_fat12(c, d, "-F")

    c.scenario = "-C on a disk full of data"
    d = disk("clear.img", ctx["p1"])
    drive.set("clear.img")
    out = varnok(g, "-C")
    c.that("Disk successfully cleared." in out, "no success verdict", out)
    check_fat12(c, d, "-C")
    data = read_file(d)
    c.that(data[36 * 512:] == b"\xf6" * (len(data) - 36 * 512),
           "sectors behind the file system are not all F6h after clearing")

    c.scenario = "-I on a disk full of data"
    d = disk("init.img", ctx["p2"])
    drive.set("init.img")
    out = varnok(g, "-I")
    c.that("Disk successfully initialized." in out, "no success verdict", out)
    check_fat12(c, d, "-I")

    c.scenario = "write-protected disk"
    d = disk("protected.img", ctx["p1"])
    drive.set("protected.img", protect=True)
    out = varnok(g, "-w /img/p2.img")
    c.that("Error writing side 0, track 0" in out and OK_VERDICT not in out,
           "no write error on track 0", out)
    out = varnok(g, "-F")
    c.that(out.count("Error formatting track 79, side 1.") == 2,
           "the first track side not formatted twice, with its one retry", out)
    out = varnok(g, "-r /host/rp.img")
    c.that(OK_VERDICT in out, "a write-protected disk could not be read", out)
    c.that(read_file(d) == ctx["p1"], "the write-protected disk changed")


def scenarios_media(g, c, ctx):
    """720 KB disks, an empty drive, a bad sector, disks changed, mounted and
    out of reach; loop devices."""
    share, drive = ctx["share"], ctx["drive"]

    def disk(name, data):
        write_file(os.path.join(share, name), data)
        return os.path.join(share, name)

    c.scenario = "720 KB disk: -r, then -w -c"
    d = disk("d720.img", ctx["d720"])
    drive.set("d720.img")
    out = varnok(g, "-r -f 720 /host/r720.img")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(md5(read_file(os.path.join(share, "r720.img"))) == md5(ctx["d720"]),
           "image differs from the disk")
    out = varnok(g, "-w -c -f 720 /img/w720.img")
    c.that(OK_VERDICT in out and "is different" not in out, "write and compare not clean", out)
    c.that(md5(read_file(d)) == md5(ctx["w720"]), "the disk is not the written image")

    c.scenario = "-w -F of a 720 KB image onto an unformatted medium"
    d = disk("blank720.img", b"")
    drive.set("blank720.img")
    out = varnok(g, "-r -f 720 /host/unformatted.img")
    c.that("Error reading side 0, track 0" in out, "an unformatted medium was read", out)
    mark = drive.mark()
    out = varnok(g, "-w -F -c -f 720 /img/w720.img")
    formats = re.findall(r"FORMAT UNIT track \d+ side \d of 1440 blocks", drive.since(mark))
    c.that(OK_VERDICT in out and "is different" not in out, "write and compare not clean", out)
    c.that(len(formats) == 160, "not 160 single-track FORMAT UNITs of 720 KB (%d)" % len(formats))
    c.that(read_file(d) == ctx["w720"], "the disk is not the written image")

    c.scenario = "-w -F of a 2.88 MB image, a format the drive does not list"
    disk("d1440.img", ctx["p1"])
    drive.set("d1440.img")
    g.run("dd if=/dev/zero of=/tmp/d2880.img bs=1024 count=2880 2>/dev/null")
    mark = drive.mark()
    out = varnok(g, "-w -F -f 2880 /tmp/d2880.img")
    c.that("Error formatting track 0, side 0." in out and OK_VERDICT not in out,
           "no format error on the first track", out)
    c.that("FORMAT UNIT" not in drive.since(mark), "the drive was asked to format",
           drive.since(mark))
    c.that(read_file(os.path.join(share, "d1440.img")) == ctx["p1"], "the disk changed")

    c.scenario = "no disk in the drive"
    drive.set(None)
    out = varnok(g, "-r /host/none.img")
    c.that("Error reading side 0, track 0" in out and OK_VERDICT not in out,
           "no read error on track 0", out)

    c.scenario = "a bad sector"
    d = disk("bad.img", ctx["p1"])
    drive.set("bad.img", bad=[lba(1440, 40, 1, 5)])
    mark = drive.mark()
    out = varnok(g, "-r /host/rbad.img")
    c.that("Error reading side 1, track 40" in out, "no read error for side 1, track 40", out)
    c.that("bad sector" in drive.since(mark), "the drive was not asked for the bad sector")
    errors = [l for l in out.splitlines() if l.startswith("Error reading")]
    c.that(errors == ["Error reading side 1, track 40"], "other track sides failed", out)

    c.scenario = "--rescue: bad sectors on three track sides, then a second pass"
    bad = [(5, 0, 7), (40, 1, 1), (40, 1, 2), (79, 1, 18)]
    bad_lbas = sorted(lba(1440, *b) for b in bad)
    disk("rescue.img", ctx["p1"])
    drive.set("rescue.img", bad=bad_lbas)
    out = g.run("VARNOK_DRIVE_A=/dev/sda varnok -r --rescue /host/rr.img </dev/null; "
                "echo status=$?")
    c.that([l for l in out.splitlines() if "is unreadable" in l] ==
           ["Track %d, side %d, sector %d is unreadable" % b for b in bad],
           "not exactly the bad sectors reported", out)
    c.that("still bad: 4" in out and "status=1" in out, "not a failure with 4 bad sectors", out)
    rescued = read_file(os.path.join(share, "rr.img"))
    expected = bytearray(ctx["p1"])
    for n in bad_lbas:
        expected[n * 512:(n + 1) * 512] = b"VARNOK:BADSECTOR" * 32
    c.that(rescued == bytes(expected), "the image is not the disk with the bad sectors marked")
    listed = subprocess.run(["ddrescuelog", "-l-", os.path.join(share, "rr.img.map")],
                            capture_output=True, text=True)
    c.that(listed.stdout.split() == [str(n) for n in bad_lbas],
           "ddrescuelog does not list exactly the bad sectors", listed.stdout + listed.stderr)
    drive.set("rescue.img")
    out = g.run("VARNOK_DRIVE_A=/dev/sda varnok -r --rescue /host/rr.img </dev/null; "
                "echo status=$?")
    c.that("status=0" in out and "Sectors read: 4," in out, "the second pass did not succeed", out)
    c.that(read_file(os.path.join(share, "rr.img")) == ctx["p1"], "the image is not the disk's")

    c.scenario = "two disks, changed at the prompt"
    disk("x1.img", ctx["x1"])
    disk("x2.img", ctx["x2"])
    drive.set("x1.img")
    start = g.mark()
    # The answer to the prompt waits for the host's go, given after the change.
    g.send("(while [ ! -e /tmp/go ]; do sleep 0.1; done; printf ' ') | "
           "VARNOK_DRIVE_A=/dev/sda varnok -r /host/a.img /host/b.img &")
    g.expect(re.compile(re.escape(PROMPT.encode())), start, fg.COMMAND_TIMEOUT)
    drive.set("x2.img")
    g.run("touch /tmp/go; wait $!")
    out = screen(g.transcript[start:])
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(md5(read_file(os.path.join(share, "a.img"))) == md5(ctx["x1"]),
           "first image is not the first disk")
    c.that(md5(read_file(os.path.join(share, "b.img"))) == md5(ctx["x2"]),
           "second image is not the second disk")

    c.scenario = "mounted disk"
    d = disk("fat.img", ctx["fat"])
    drive.set("fat.img")
    out = g.run("mount -t vfat -o ro /dev/sda /mnt && cat /mnt/hello.txt")
    c.that("hello from the host" in out, "the FAT disk did not mount", out)
    out = varnok(g, "-w /img/p2.img", BY_ID)
    lines = [l for l in out.splitlines() if "is mounted on /mnt" in l]
    c.that(len(lines) == 1 and BY_ID in lines[0] and "/dev/sda" in lines[0],
           "not one line naming the binding, the device and the mount", out)
    c.that("Error writing side 0, track 0" in out, "no write error on track 0", out)
    out = varnok(g, "-r /host/rfat.img")
    c.that(OK_VERDICT in out, "a mounted disk could not be read", out)
    g.run("umount /mnt")
    c.that(read_file(d) == ctx["fat"], "the mounted disk changed")

    c.scenario = "a user without and with the rights of the group disk"
    d = disk("user.img", b"")
    drive.set("user.img")
    g.run("chmod 0660 /dev/sda && chgrp 6 /dev/sda")
    out = g.run("su user -c 'VARNOK_DRIVE_A=/dev/sda varnok -r /tmp/u.img' </dev/null")
    lines = [l for l in out.splitlines() if "/dev/sda" in l]
    c.that(len(lines) == 1 and "Permission denied" in lines[0] and "disk" in lines[0],
           "not one line with device, reason and remedy", out)
    g.run("echo disk:x:6:user >> /etc/group")
    out = g.run("su user -c 'VARNOK_DRIVE_A=/dev/sda varnok -F' </dev/null")
    lines = [l for l in out.splitlines() if "/dev/sda" in l]
    c.that(len(lines) == 1 and "root" in lines[0] and "-I" in lines[0],
           "the new size out of reach not told in one line with the remedy", out)
    c.that(os.path.getsize(d) == 1474560, "the medium was not formatted")
    drive.set(None)  # out and in again: the kernel reads the size of the new disk
    g.run("VARNOK_DRIVE_A=/dev/sda varnok -r /tmp/none.img </dev/null")
    drive.set("user.img")
    out = g.run("su user -c 'VARNOK_DRIVE_A=/dev/sda varnok -I' </dev/null")
    c.that("Disk successfully initialized." in out, "the user could not initialise the disk", out)
    check_fat12(c, d, "-I by a user")
    g.run("chmod 0600 /dev/sda && chgrp 0 /dev/sda")

    c.scenario = "loop device of 1.44 MB"
    g.run("cp /host/x1.img /tmp/loop1440.img && losetup /dev/loop0 /tmp/loop1440.img")
    out = varnok(g, "-r /host/rloop.img", "/dev/loop0")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(md5(read_file(os.path.join(share, "rloop.img"))) == md5(ctx["x1"]),
           "image differs from the loop device")
    out = varnok(g, "-w /img/p2.img", "/dev/loop0")
    c.that(OK_VERDICT in out, "writing a loop device of a floppy's size failed", out)
    out = varnok(g, "-F", "/dev/loop0")
    lines = [l for l in out.splitlines() if "/dev/loop0" in l]
    c.that(len(lines) == 1 and "format" in lines[0], "formatting not refused in one line", out)
    c.that("successfully" not in out, "success claimed", out)
    c.that(guest_md5(g, "/tmp/loop1440.img") == md5(ctx["p2"]),
           "the loop device is not the written image")

    c.scenario = "loop device of 10 MB"
    g.run("dd if=/dev/zero of=/tmp/loop10m.img bs=1M count=10 2>/dev/null && "
          "losetup /dev/loop1 /tmp/loop10m.img")
    before = guest_md5(g, "/tmp/loop10m.img")
    for args in ["-r /host/r10m.img", "-w /img/p2.img"]:
        out = varnok(g, args, "/dev/loop1")
        lines = [l for l in out.splitlines() if "/dev/loop1" in l]
        c.that(len(lines) == 1 and "10485760" in lines[0],
               "%s: not refused in one line naming the size" % args, out)
        c.that(OK_VERDICT not in out, "%s: success claimed" % args, out)
    c.that(guest_md5(g, "/tmp/loop10m.img") == before, "the 10 MB device changed")


def guest_md5(g, path):
    return fg.guest_md5(g, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--varnok", required=True, help="the statically linked program")
    ap.add_argument("--model", required=True, help="the statically linked drive model")
    ap.add_argument("--deps", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()

    began = time.monotonic()
    fg.ensure_tools(args.deps)
    if not shutil.which("ddrescuelog"):
        subprocess.run(["bash", args.deps, "gddrescue"], check=True)
    if not (shutil.which("fsck.fat") or os.path.exists("/usr/sbin/fsck.fat")):
        subprocess.run(["bash", args.deps, "dosfstools"], check=True)
    for program in (args.varnok, args.model):
        if not fg.is_static(program):
            raise Failure("%s is not statically linked" % program)
    kernel = fg.ensure_kernel(args.cache, MODULES)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    ctx = {}
    ctx["p1"] = pattern(1440, 1)
    ctx["p2"] = pattern(1440, 2)
    p3 = bytearray(ctx["p2"])
    for track, side, sector in fg.CHANGED:
        at = lba(1440, track, side, sector) * 512
        p3[at:at + 512] = bytes(b ^ 0x5A for b in p3[at:at + 512])
    ctx["p3"] = bytes(p3)
    ctx["d720"] = pattern(720, 6)
    ctx["w720"] = pattern(720, 7)
    ctx["x1"] = pattern(1440, 4)
    ctx["x2"] = pattern(1440, 5)
    fat = os.path.join(args.work, "fat.img")
    subprocess.run(["mformat", "-C", "-i", fat, "-f", "1440", "::"], check=True)
    hello = os.path.join(args.work, "hello.txt")
    write_file(hello, b"hello from the host\n")
    subprocess.run(["mcopy", "-i", fat, hello, "::HELLO.TXT"], check=True)
    ctx["fat"] = read_file(fat)

    initrd = os.path.join(args.work, "initrd.cpio")
    order = fg.load_order(kernel)
    init = INIT % {"modules": " ".join(order), "by_id": BY_ID}
    fg.build_initramfs(initrd, kernel, args.varnok,
                       {"p2.img": ctx["p2"], "p3.img": ctx["p3"], "w720.img": ctx["w720"]},
                       modules=order, init=init,
                       files=[("bin/ufi_drive", 0o100755, read_file(args.model))])
    ctx["kernel"], ctx["initrd"] = kernel, initrd

    # Two guests side by side, each with a drive of its own.
    guests = [("disks", scenarios_disks), ("media", scenarios_media)]
    results = {}
    threads = [threading.Thread(target=run_guest, args=(name, scenarios, ctx, args.work, results))
               for name, scenarios in guests]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    failed = False
    for name, _ in guests:
        c, g, drive = results[name]
        print("guest %s: %s" % (name, "FAILED" if c.failures else "passed"))
        c.report()
        if c.failures:
            failed = True
            for f in c.failures:
                print("  " + f)
            print("---- console of guest %s ----" % name)
            print(screen(g.transcript))
            print("---- drive log of guest %s ----" % name)
            print(drive.since(0))
    print("all guests done in %.0f s" % (time.monotonic() - began))
    if failed:
        print("repeat with: ctest -L usb-floppy --output-on-failure (in the build directory)")
    return 1 if failed else 0


def run_guest(name, scenarios, ctx, work, results):
    work = os.path.join(work, name)
    share = os.path.join(work, "share")
    os.makedirs(share)
    drive = Drive(share)
    qemu = ["-fsdev", "local,id=share,path=%s,security_model=none" % share,
            "-device", "virtio-9p-pci,fsdev=share,mount_tag=host"]
    g = fg.Guest(name, work, ctx["kernel"], ctx["initrd"], qemu)
    c = Checks(g)
    try:
        c.scenario = "boot"
        g.start()
        for marker in ["@@NO-HOST-DIR", "@@NO-UDC", "@@NO-SDA"]:
            if marker.encode() in g.transcript:
                raise Failure("the guest did not set up the drive (%s)" % marker)
        scenarios(g, c, dict(ctx, share=share, drive=drive))
    except Exception as e:
        c.failures.append("[%s] %s: %s\n%s" % (name, c.scenario, e, traceback.format_exc()))
        try:
            if g.proc and g.proc.poll() is None:
                g.send("dmesg | tail -60")
                time.sleep(2)
        except Exception:
            pass
    finally:
        g.stop()
        c.scenario = ""  # ends the timing of the last scenario
        results[name] = (c, g, drive)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print("usb-floppy: %s" % e)
        sys.exit(1)
