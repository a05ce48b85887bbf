#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Formats a disk on a floppy controller that really formats: the program in
a Linux guest on Bochs, through the kernel's floppy driver.

QEMU's controller accepts FORMAT TRACK and leaves the disk as it was; Bochs's
lays the fill byte into every sector of the track. Two disks start filled
with AAh: a 1.44 MB one in drive A: and a 1.68 MB one (DMF, which Bochs's
1.44 MB drive takes by its size) in drive B:. After "varnok -F" of each in
the guest every sector past track 0 (which initialising writes) must hold
F6h, the controller must have seen one FORMAT TRACK per track side for the
format's sectors, gap and fill, and each image must be byte for byte what -F
makes of a virtual diskette on this machine.

Bochs cannot load a kernel itself: the guest boots from an unpartitioned
FAT16 hard-disk image with syslinux, Debian's kernel and an initramfs of
busybox, floppy.ko and the static program, whose init formats the disk and
powers off. Its console is the serial port, written to a file. Most of the
run (about 90 s) is the kernel unpacking itself on Bochs.
"""

import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "guest"))
sys.path.insert(0, os.path.join(HERE, "..", "emulator"))

import bochs  # noqa: E402
import guestlib as gl  # noqa: E402
from guestlib import Failure, read_file, write_file  # noqa: E402

SECTOR = 512
# The disks formatted, by drive: format code, sectors per track side, the
# gap of FORMAT TRACK (the driver's own), bytes.
DISKS = {0: (1440, 18, 0x6C, 1474560), 1: (1680, 21, 0x0C, 1720320)}
START_FILL = 0xAA
FORMAT_FILL = 0xF6
HARD_DISK_CYLINDERS = 40  # 40/16/63, about 20 MB: room for the kernel and the initramfs
RUN_TIMEOUT = 600  # seconds of host time from Bochs's start to the guest's power-off
VERDICT = "Disk successfully formatted."
TOOLS = {"mkfs.fat": "dosfstools", "mcopy": "mtools", "syslinux": "syslinux"}
SYSLINUX_FILES = {"/usr/lib/syslinux/modules/bios/ldlinux.c32": "syslinux-common"}
# Kernel options that cut what is not needed here: the self-tests of the
# crypto code, and protections that cost time on an emulated CPU.
APPEND = "console=ttyS0 cryptomgr.notests rodata=off mitigations=off quiet"

# What the guest's init does once the floppy driver is loaded.
FORMAT = r"""echo "@@FORMAT-START"
VARNOK_DRIVE_A=/dev/fd0 varnok -F </dev/null 2>&1
echo "@@FORMAT-END status=$?"
echo "@@DMF-START"
VARNOK_DRIVE_B=/dev/fd1 varnok -d b -f 1680 -F </dev/null 2>&1
echo "@@DMF-END status=$?"
sync
poweroff -f
"""

SYSLINUX_CFG = """DEFAULT linux
PROMPT 0
TIMEOUT 0
LABEL linux
  KERNEL vmlinuz
  INITRD initrd
  APPEND %s
""" % APPEND

# Bochs's floppy controller logs each command it takes ("COMMAND: [4d] [04]
# [02] [12] [6c] [f6]": FORMAT TRACK with MFM, head 1 drive 0, 512-byte
# sectors, 18 of them, gap 6Ch, fill F6h) and each sector it then lays down.
FORMAT_COMMAND = re.compile(r"COMMAND: \[4d\] \[([0-9a-f]{2})\] \[([0-9a-f]{2})\] \[([0-9a-f]{2})\] "
                            r"\[([0-9a-f]{2})\] \[([0-9a-f]{2})\]")
FORMATTED = re.compile(r"formatting cylinder (\d+) head (\d+) sector")


def run(*command, **kwargs):
    done = subprocess.run(list(command), capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise Failure("%s failed: %s" % (" ".join(command), done.stderr.strip()))
    return done


def make_boot_disk(path, kernel, initrd, work):
    """An unpartitioned FAT16 disk of whole cylinders that syslinux boots."""
    with open(path, "wb") as f:
        f.truncate(bochs.hard_disk_size(HARD_DISK_CYLINDERS))
    run("mkfs.fat", "-F", "16", "-g", "%d/%d" % (bochs.HEADS, bochs.SPT), "-h", "0", "-n", "VARNOKBOOT", path)
    run("syslinux", "--install", path)
    cfg = os.path.join(work, "syslinux.cfg")
    write_file(cfg, SYSLINUX_CFG.encode())
    for source, name in ((os.path.join(kernel, "vmlinuz"), "VMLINUZ"), (initrd, "INITRD"), (cfg, "SYSLINUX.CFG")):
        run("mcopy", "-i", path, source, "::" + name)


def reference(host_varnok, work, code, size):
    """What -F makes of the same starting disk as a virtual diskette."""
    path = os.path.join(work, "reference%d.img" % code)
    write_file(path, bytes([START_FILL]) * size)
    made = subprocess.run([host_varnok, "-F", "-f", str(code)], env=dict(os.environ, VARNOK_DRIVE_A=path),
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
    if VERDICT not in made.stderr:
        raise Failure("-F on a virtual diskette: %s" % made.stderr)
    return read_file(path)


def check_disk(disk, expected, sectors, size):
    failures = []
    if len(disk) != size:
        return ["the disk holds %d bytes, not %d" % (len(disk), size)]
    fill = bytes([FORMAT_FILL]) * SECTOR
    track0 = 2 * sectors  # both sides of track 0: boot sector, FATs, root directory
    unformatted = [n for n in range(track0, size // SECTOR) if disk[n * SECTOR:(n + 1) * SECTOR] != fill]
    if unformatted:
        failures.append("%d sectors from %d on do not hold F6h, the first %d: %s"
                        % (len(unformatted), track0, unformatted[0],
                           disk[unformatted[0] * SECTOR:unformatted[0] * SECTOR + 16].hex()))
    different = [n for n in range(size // SECTOR)
                 if disk[n * SECTOR:(n + 1) * SECTOR] != expected[n * SECTOR:(n + 1) * SECTOR]]
    if different:
        failures.append("%d sectors differ from -F on a virtual diskette, the first %d"
                        % (len(different), different[0]))
    return failures


def check_commands(log, drive, sectors, gap):
    """One FORMAT TRACK per track side of `drive`, each for `sectors` sectors
    of 512 bytes with gap `gap` and fill F6h."""
    commands = [c for c in FORMAT_COMMAND.findall(log) if int(c[0], 16) & 3 == drive]
    failures = []
    if len(commands) != 160:
        failures.append("%d FORMAT TRACK commands reached the controller, not 160" % len(commands))
    wanted = ("02", "%02x" % sectors, "%02x" % gap, "f6")
    odd = [c for c in commands if c[1:] != wanted]
    if odd:
        failures.append("FORMAT TRACK not for %d sectors of 512 bytes, gap %02Xh, fill F6h: %s"
                        % (sectors, gap, " ".join(odd[0])))
    return failures


def check_sides(log):
    """Every sector of every track side of both disks formatted: the
    controller logs each sector it lays down."""
    sides = FORMATTED.findall(log)
    wanted = set((c, h) for c in range(80) for h in range(2))
    got = set((int(c), int(h)) for c, h in sides)
    sectors = len(wanted) * sum(d[1] for d in DISKS.values())
    if got != wanted or len(sides) != sectors:
        return ["the controller formatted %d sectors, not %d; track sides missing: %s"
                % (len(sides), sectors, sorted(wanted - got)[:8])]
    return []


def main():
    # A test runner's timeout ends the run through the "with" below, which
    # stops Bochs.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    args = gl.arguments(__doc__.splitlines()[0], ("--host-varnok", "the program for this machine"))

    began = time.monotonic()
    bochs.ensure_installed(args.deps)
    kernel = gl.prepare(args, gl.FLOPPY_MODULES, TOOLS, SYSLINUX_FILES)

    initrd = os.path.join(args.work, "initrd.cpio")
    gl.build_initramfs(initrd, kernel, args.varnok, {}, ["floppy"],
                       init=gl.init_script(["floppy"], FORMAT))
    hard_disk = os.path.join(args.work, "boot.img")
    make_boot_disk(hard_disk, kernel, initrd, args.work)
    floppies, expected = {}, {}
    for drive, (code, _, _, size) in DISKS.items():
        floppies[drive] = os.path.join(args.work, "floppy%d.img" % code)
        write_file(floppies[drive], bytes([START_FILL]) * size)
        expected[drive] = reference(args.host_varnok, args.work, code, size)
    serial = os.path.join(args.work, "serial.txt")

    with bochs.Bochs(args.work, floppy_a=floppies[0], hard_disk=hard_disk, boot="disk", megs=128, serial=serial,
                     extra=["floppyb: 1_44=%s, status=inserted" % floppies[1],
                            "debug: action=ignore, floppy=report"]) as pc:
        # The guest ends with "poweroff -f".
        pc.wait_output(rb"ACPI control: soft power off", RUN_TIMEOUT)
    console = gl.screen(read_file(serial)) if os.path.exists(serial) else ""
    print("Bochs ran for %.0f s" % (time.monotonic() - began))

    failures = ["the guest's init failed: " + f for f in re.findall(r"@@FAILED (.*)", console)]
    log = pc.log()
    for drive, marker in ((0, "FORMAT"), (1, "DMF")):
        code, sectors, gap, size = DISKS[drive]
        match = re.search(r"@@%s-START\n(.*?)@@%s-END status=(\d+)" % (marker, marker), console, re.S)
        if not match:
            failures.append("the guest did not run the format of %d KB to its end" % code)
            continue
        output, status = match.group(1), int(match.group(2))
        print("guest: varnok -F of %d KB (status %d):\n%s" % (code, status, output.rstrip()))
        if VERDICT not in output or status != 0:
            failures.append("varnok -F of %d KB in the guest did not succeed" % code)
        failures += ["%d KB: %s" % (code, f) for f in check_disk(read_file(floppies[drive]), expected[drive],
                                                                  sectors, size)]
        failures += ["%d KB: %s" % (code, f) for f in check_commands(log, drive, sectors, gap)]
    failures += check_sides(log)
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        print("---- guest console ----\n" + console + "\n---- end of guest console ----")
        return 1
    print("PASS: 1.44 MB and DMF: 160 FORMAT TRACK commands each, F6h in every sector past track 0, the images as "
          "on a virtual diskette (%.0f s)" % (time.monotonic() - began))
    return 0


if __name__ == "__main__":
    gl.exit_with(main, "FAIL", (bochs.BochsError, OSError, subprocess.SubprocessError))
