#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Formats a disk on a floppy controller that really formats: the program in
a Linux guest on Bochs, through the kernel's floppy driver.

QEMU's controller accepts FORMAT TRACK and leaves the disk as it was; Bochs's
lays the fill byte into every sector of the track. The disk starts filled
with AAh. After "varnok -F" in the guest every sector from 36 on (past
track 0, which initialising writes) must hold F6h, the controller must have
seen one FORMAT TRACK per track side, and the image must be byte for byte what
-F makes of a virtual diskette on this machine.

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

FLOPPY_SIZE = 1474560
SECTOR = 512
TRACK0_SECTORS = 36  # both sides of track 0: boot sector, FATs, root directory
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
# sectors, 18 of them, gap 6Ch, fill F6h) and each track it then formats.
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


def reference(host_varnok, work):
    """What -F makes of the same starting disk as a virtual diskette."""
    path = os.path.join(work, "reference.img")
    write_file(path, bytes([START_FILL]) * FLOPPY_SIZE)
    made = subprocess.run([host_varnok, "-F"], env=dict(os.environ, VARNOK_DRIVE_A=path), capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=120)
    if VERDICT not in made.stderr:
        raise Failure("-F on a virtual diskette: %s" % made.stderr)
    return read_file(path)


def check_disk(disk, expected):
    failures = []
    if len(disk) != FLOPPY_SIZE:
        return ["the disk holds %d bytes, not %d" % (len(disk), FLOPPY_SIZE)]
    fill = bytes([FORMAT_FILL]) * SECTOR
    unformatted = [n for n in range(TRACK0_SECTORS, FLOPPY_SIZE // SECTOR)
                   if disk[n * SECTOR:(n + 1) * SECTOR] != fill]
    if unformatted:
        failures.append("%d sectors from 36 on do not hold F6h, the first %d: %s"
                        % (len(unformatted), unformatted[0],
                           disk[unformatted[0] * SECTOR:unformatted[0] * SECTOR + 16].hex()))
    different = [n for n in range(FLOPPY_SIZE // SECTOR)
                 if disk[n * SECTOR:(n + 1) * SECTOR] != expected[n * SECTOR:(n + 1) * SECTOR]]
    if different:
        failures.append("%d sectors differ from -F on a virtual diskette, the first %d"
                        % (len(different), different[0]))
    return failures


def check_commands(log):
    """One FORMAT TRACK per track side, each for 18 sectors of 512 bytes with
    gap 6Ch and fill F6h."""
    commands = FORMAT_COMMAND.findall(log)
    failures = []
    if len(commands) != 160:
        failures.append("%d FORMAT TRACK commands reached the controller, not 160" % len(commands))
    odd = [c for c in commands if c[1:] != ("02", "12", "6c", "f6")]
    if odd:
        failures.append("FORMAT TRACK not for 18 sectors of 512 bytes, gap 6Ch, fill F6h: %s" % " ".join(odd[0]))
    sides = set((int(c), int(h)) for c, h in FORMATTED.findall(log))
    wanted = set((c, h) for c in range(80) for h in range(2))
    if sides != wanted:
        failures.append("the controller formatted %d of the 160 track sides; missing: %s"
                        % (len(sides & wanted), sorted(wanted - sides)[:8]))
    return failures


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
    floppy = os.path.join(args.work, "floppy.img")
    write_file(floppy, bytes([START_FILL]) * FLOPPY_SIZE)
    expected = reference(args.host_varnok, args.work)
    serial = os.path.join(args.work, "serial.txt")

    with bochs.Bochs(args.work, floppy_a=floppy, hard_disk=hard_disk, boot="disk", megs=128, serial=serial,
                     extra=["debug: action=ignore, floppy=report"]) as pc:
        # The guest ends with "poweroff -f".
        pc.wait_output(rb"ACPI control: soft power off", RUN_TIMEOUT)
    console = gl.screen(read_file(serial)) if os.path.exists(serial) else ""
    print("Bochs ran for %.0f s" % (time.monotonic() - began))

    failures = []
    match = re.search(r"@@FORMAT-START\n(.*?)@@FORMAT-END status=(\d+)", console, re.S)
    failures += ["the guest's init failed: " + f for f in re.findall(r"@@FAILED (.*)", console)]
    if not match:
        failures.append("the guest did not run the format to its end")
    else:
        output, status = match.group(1), int(match.group(2))
        print("guest: varnok -F (status %d):\n%s" % (status, output.rstrip()))
        if VERDICT not in output or status != 0:
            failures.append("varnok -F in the guest did not succeed")
        failures += check_disk(read_file(floppy), expected)
        failures += check_commands(pc.log())
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        print("---- guest console ----\n" + console + "\n---- end of guest console ----")
        return 1
    print("PASS: 160 FORMAT TRACK commands, F6h in every sector from 36 on, the image as on a virtual diskette "
          "(%.0f s)" % (time.monotonic() - began))
    return 0


if __name__ == "__main__":
    gl.exit_with(main, "FAIL", (bochs.BochsError, OSError, subprocess.SubprocessError))
