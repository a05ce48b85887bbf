#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every diskette format through the kernel's own floppy driver, in guests
side by side (--guests names them; the tests run one each, so that each stays
within a minute on two cores), the QEMU guest of floppy_guest.py
(tests/guest/guestlib.py).

Drive A: is a 2.88 MB drive, which takes every 3.5" format; drive B: a
5.25" drive, told to the driver as a 1.2 MB drive or, for the 40-track
formats, as a 360 KB one (fdparams, a helper built here). For each format:

- -r gives the disk's bytes, and so does dd on the driver's own fixed node
  of the format (or, where the driver has none, on the drive node with the
  format's layout set by the helper);
- -w puts an image on the disk that dd reads back, and the host file is it;
- the controller commands of the program (a kprobe on the driver's
  rw_interrupt, which ends every READ DATA and WRITE DATA) are no more than
  dd's, reading and writing;
- -F -I lays a file system that the kernel's vfat driver mounts; a file
  written there reads back on the host with mtools, and fsck.fat finds it
  clean.

QEMU serves 360 KB and 180 KB images at 300 kbit/s only, the rate of a
1.2 MB drive, and ignores seeks past the image's last track, so the double
steps of a 40-track disk in an 80-track drive fail: those two formats are
left out here.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "guest"))
import guestlib as gl  # noqa: E402
from guestlib import Failure, guest_md5, md5, read_file, write_file  # noqa: E402

TRACING = "/sys/kernel/tracing"
HERE = os.path.dirname(os.path.abspath(__file__))

# Guests side by side, each with its drives (QEMU's types of drive A: and
# B:) and its formats: code, drive, the driver's drive type (None: the
# machine's), tracks, sides, sectors, the driver's fixed node of the format
# (its minor for drive 0) or None.
GUESTS = [
    ("dd", [(720, "a", None, 80, 2, 9, 16), (1440, "a", None, 80, 2, 18, 28)]),
    ("dmf", [(1680, "a", None, 80, 2, 21, 44), (1720, "a", None, 82, 2, 21, 60)]),
    ("ed-hd", [(2880, "a", None, 80, 2, 36, 32), (1200, "b", 1200, 80, 2, 15, 8)]),
    ("40", [(160, "b", 360, 40, 1, 8, None), (320, "b", 360, 40, 2, 8, None)]),
]
# Reading a new disk, the driver first finds its format, with one read for
# each format of its drive type that it tries until one reads (up to three
# here), and the program reads sector 1 before the walk: the start of a
# read may take that many commands more than dd on the fixed node, which
# is told the format. Past the start, one command per track side at most.
START_COMMANDS = 4
# The layout of a 40-track format of 8 sectors in a 360 KB drive, as the
# driver's 360 KB row has it: stretch, gaps, rate (250 kbit/s) and steps.
LAYOUT_40x8 = "0 0x2A 2 0xDF 0x50"
NOTE = bytes((n * 7 + n // 251) & 0xFF for n in range(5000))  # spans clusters of any format


def image(code, tracks, sides, sectors, seed):
    """A disk image in which every sector differs from every other."""
    out = bytearray()
    for n in range(tracks * sides * sectors):
        head = b"%05d:%d:%06d:" % (code, seed, n)
        out += (head * (512 // len(head) + 1))[:512]
    return bytes(out)


def count_commands(g):
    """Controller commands of reading and writing since the last look."""
    out = g.run("grep -c ' fdrw:' %s/trace; echo > %s/trace" % (TRACING, TRACING))
    numbers = re.findall(r"^\s*(\d+)\s*$", out, re.M)
    return int(numbers[0]) if numbers else -1


def scenarios(g, c, ctx, formats):
    c.scenario = "tracing the driver's commands"
    out = g.run("mount -t tracefs nodev %s && echo 'p:fdrw floppy:rw_interrupt' > "
                "%s/kprobe_events && echo 1 > %s/events/kprobes/fdrw/enable && echo traced"
                % (TRACING, TRACING, TRACING))
    if not c.that("traced" in out, "no kprobe on the driver's rw_interrupt", out):
        return
    drive_type = {"b": 1200}
    for code, letter, kind, tracks, sides, sectors, minor in formats:
        c.scenario = "%d KB in drive %s:" % (code, letter.upper())
        unit = "ab".index(letter)
        drive = "/dev/fd%d" % unit
        track_side = sectors * 512
        if kind is not None and drive_type[letter] != kind:
            out = g.run("fdparams drive %s %d" % (drive, kind))
            c.that("fdparams: done" in out, "the drive type was not set", out)
            drive_type[letter] = kind
        disk = os.path.join(g.work, "%d.img" % code)
        write_file(disk, ctx[code])
        g.insert("drv%d" % unit, disk)

        fmt = "-d %s -f %d" % (letter, code)
        count_commands(g)
        out = g.run("rm -f /tmp/r.img; varnok %s -r /tmp/r.img </dev/null" % fmt)
        ours = count_commands(g)
        c.that(gl.OK_VERDICT in out, "-r failed", out)
        c.that(guest_md5(g, "/tmp/r.img") == md5(ctx[code]), "-r differs from the disk")

        if minor is not None:
            node = "/dev/fd%du%d" % (unit, code)
            g.run("mknod %s b 2 %d" % (node, minor + unit))
        else:
            node = drive
            out = g.run("fdparams layout %s %d %d %d %s"
                        % (drive, sectors, sides, tracks, LAYOUT_40x8))
            c.that("fdparams: done" in out, "the layout was not set", out)
        dd = "dd bs=%d 2>/dev/null" % track_side
        g.run("%s if=%s of=/tmp/dd.img" % (dd, node))
        theirs = count_commands(g)
        c.that(guest_md5(g, "/tmp/dd.img") == md5(ctx[code]), "dd on %s differs from the disk"
               % node)
        c.that(0 < ours <= theirs + START_COMMANDS,
               "reading took %d commands, dd %d" % (ours, theirs))
        ctx["counts"].append("%d KB read %d/%d" % (code, ours, theirs))

        out = g.run("varnok %s -w /img/w%d.img </dev/null" % (fmt, code))
        ours = count_commands(g)
        c.that(gl.OK_VERDICT in out, "-w failed", out)
        g.run("%s if=%s of=/tmp/dd.img" % (dd, node))
        count_commands(g)
        c.that(guest_md5(g, "/tmp/dd.img") == md5(ctx["w%d" % code]),
               "dd does not read back the image written")
        c.that(read_file(disk) == ctx["w%d" % code], "the host file is not the image written")
        g.run("%s if=/img/r%d.img of=%s conv=fsync" % (dd, code, node))
        theirs = count_commands(g)
        c.that(read_file(disk) == ctx[code], "dd did not write the disk back")
        # The program reads sector 1 before it writes.
        c.that(0 < ours <= theirs + 1, "writing took %d commands, dd %d" % (ours, theirs))
        ctx["counts"].append("%d KB write %d/%d" % (code, ours, theirs))

        c.scenario = "%d KB: -F -I, then the kernel's vfat" % code
        out = g.run("varnok %s -F -I </dev/null" % fmt)
        c.that("Disk successfully formatted." in out, "-F -I failed", out)
        out = g.run("mount -t vfat %s /mnt && cp /img/note.bin /mnt/NOTE.BIN && umount /mnt "
                    "&& echo vfat-ok" % node)
        if not c.that("vfat-ok" in out, "the kernel's vfat did not take the disk", out):
            g.run("umount /mnt 2>/dev/null")
            continue
        got = subprocess.run(["mtype", "-i", disk, "::NOTE.BIN"], capture_output=True)
        c.that(got.returncode == 0 and got.stdout == NOTE,
               "mtools does not read back the file the guest wrote",
               got.stderr.decode() + g.run("dmesg | tail -8"))
        fsck = subprocess.run([gl.shutil.which("fsck.fat") or "/usr/sbin/fsck.fat", "-n", disk],
                              capture_output=True, text=True)
        # Besides the count only the two remarks of every disk -I lays: byte
        # 37 (01h, a dirty flag to newer systems) and a label without an entry.
        remarks = [l for l in (fsck.stdout + fsck.stderr).splitlines()
                   if l.strip() and not l.startswith(("fsck.fat ", "  ")) and "abel" not in l
                   and "irty bit" not in l and "Leaving filesystem unchanged" not in l]
        c.that(len(remarks) == 1 and remarks[0].startswith(disk + ": 1 files, "),
               "fsck.fat finds more than the file on the disk", fsck.stdout + fsck.stderr)

        # A mounted disk keeps the layout its file system reads it by: a run
        # of another format of its rate reads it as it is, and fails.
        if code == 1440:
            c.scenario = "a mounted 1440 KB disk read as 1680 KB"
            out = g.run("mount -t vfat -o ro %s /mnt && varnok -d a -f 1680 -r /tmp/m.img </dev/null;"
                        " echo 3 > /proc/sys/vm/drop_caches; cmp /mnt/NOTE.BIN /img/note.bin"
                        " && echo note-intact; umount /mnt" % drive)
            c.that("note-intact" in out and gl.OK_VERDICT not in out,
                   "the run changed the layout of a mounted disk", out)

        # The driver takes a disk of 21 sectors for 1.44 MB by the start of
        # its track 0; -f auto asks the boot sector -I laid, and reads on.
        if code in (1680, 1720):
            c.scenario = "%d KB found by -f auto" % code
            # Another disk, then this one again: the driver finds its format anew.
            g.insert("drv%d" % unit, os.path.join(g.work, "start.img"))
            g.run("dd if=%s of=/dev/null bs=512 count=1 2>/dev/null" % drive)
            g.insert("drv%d" % unit, disk)
            out = g.run("rm -f /tmp/a.img; varnok -d %s -f auto -r /tmp/a.img </dev/null" % letter)
            c.that("holds a %d KB disk: %d tracks" % (code, tracks) in out and gl.OK_VERDICT in out,
                   "-f auto did not find the format", out)
            c.that(guest_md5(g, "/tmp/a.img") == md5(read_file(disk)),
                   "-f auto's image differs from the disk")


def main():
    args = gl.arguments(__doc__, ("--helper", "fdparams, statically linked"),
                        ("--guests", "the guests to run, by name, comma-separated"))
    guests = [(n, f) for n, f in GUESTS if n in args.guests.split(",")]
    if not guests:
        raise gl.Failure("no guest named in --guests %s" % args.guests)
    kernel = gl.prepare(args, gl.FLOPPY_MODULES, dict(gl.QEMU_TOOLS, mtype="mtools"),
                        static=[args.helper])
    ctx = {"counts": []}
    images = {"note.bin": NOTE}
    for code, _, _, tracks, sides, sectors, _ in [f for _, formats in guests for f in formats]:
        ctx[code] = image(code, tracks, sides, sectors, 1)
        ctx["w%d" % code] = image(code, tracks, sides, sectors, 2)
        images["r%d.img" % code] = ctx[code]
        images["w%d.img" % code] = ctx["w%d" % code]
    initrd = os.path.join(args.work, "initrd.cpio")
    gl.build_initramfs(initrd, kernel, args.varnok, images, gl.FLOPPY_MODULES,
                       files=[("bin/fdparams", 0o100755, read_file(args.helper))])
    def run(name, formats):
        work = os.path.join(args.work, name)
        os.makedirs(work)
        first = os.path.join(work, "start.img")
        write_file(first, image(1440, 80, 2, 18, 0))
        drives = gl.floppy(0, 288, first) + gl.floppy(1, 120)
        guest = gl.Guest(name, work, kernel, initrd, drives)
        return gl.session(guest, lambda g, c, x: scenarios(g, c, x, formats), ctx)

    began = time.monotonic()
    runs = gl.side_by_side([lambda n=n, f=f: run(n, f) for n, f in guests])
    print("commands, program/dd: " + ", ".join(ctx["counts"]))
    return gl.report([(c, []) for c in runs], began, "ctest -R linux-floppy.formats")


if __name__ == "__main__":
    gl.exit_with(main, "linux-floppy.formats")
