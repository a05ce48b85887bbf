#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the bare-machine program on a PC BIOS and checks the disk it leaves.

The program boots from the emulated hard disk; drive A: holds the disk under
test, an image of the case's format (1.44 MB unless the case names another)
filled with a pattern that differs in every sector, so that a sector written
to the wrong place shows. The command line goes into
the block of the program's first sector. The program's console is COM1,
which the emulator writes into a file; its exit status comes on port E9h
(Bochs) or through QEMU's isa-debug-exit device.

Each case names its options, whether the disk is write-protected, the
program's messages (CR LF read as LF) and what each sector must hold
afterwards. On Bochs, whose BIOS formats like a real one, the disk and the
messages must also be those that the Linux build leaves on a virtual
diskette holding the same image, but for the line in which the Linux
build's drive layer alone says first that the disk is write-protected.

    bios_test.py --image IMG --bootblock BIN --varnok PROG --deps DEPS EMULATOR CASE
    bios_test.py --list EMULATOR

A PC that cannot be started fails the test.
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "emulator"))
import bochs  # noqa: E402

SECTOR = 512
RUN_TIMEOUT = 50.0  # host seconds for one boot of the program


class Format:
    """A disk format: its geometry, and the parameter block that -I lays for
    it (one reserved sector and two FATs in all of them)."""

    def __init__(self, tracks, sides, sectors, media, cluster, root_entries, fat_sectors, bochs):
        self.tracks, self.sides, self.sectors = tracks, sides, sectors
        self.media, self.cluster, self.root_entries, self.fat_sectors = media, cluster, root_entries, fat_sectors
        self.bochs = bochs  # Bochs's name of the medium in "floppya:"
        self.total = tracks * sides * sectors
        # Boot sector, both FATs and the root directory lie on track 0, which
        # initialising empties whole.
        self.system_area = sides * sectors
        self.clusters = (self.total - 1 - 2 * fat_sectors - root_entries * 32 // SECTOR) // cluster

    def place(self, lba):
        side = lba // self.sectors
        return side // self.sides, side % self.sides, lba % self.sectors + 1


FORMATS = {
    160: Format(40, 1, 8, 0xFE, 1, 64, 1, "160k"),
    180: Format(40, 1, 9, 0xFC, 1, 64, 2, "180k"),
    320: Format(40, 2, 8, 0xFF, 2, 112, 1, "320k"),
    360: Format(40, 2, 9, 0xFD, 2, 112, 2, "360k"),
    720: Format(80, 2, 9, 0xF9, 2, 112, 3, "720k"),
    1200: Format(80, 2, 15, 0xF9, 1, 224, 7, "1_2"),
    1440: Format(80, 2, 18, 0xF0, 1, 224, 9, "1_44"),
    1680: Format(80, 2, 21, 0xF0, 4, 16, 3, "1_44"),  # DMF
    1720: Format(82, 2, 21, 0xF8, 1, 224, 10, "1_44"),
    2880: Format(80, 2, 36, 0xF0, 2, 240, 9, "2_88"),
}

FORMATTED = b"Disk successfully formatted."
CLEARED = b"Disk successfully cleared."
INITIALISED = b"Disk successfully initialized."


def refused(code):
    f = FORMATS[code]
    return (b"Drive A: cannot format %d KB disks (%d tracks of %d sectors): the drive refuses that "
            b"media type\nError formatting disk." % (code, f.tracks, f.sectors))


def format_errors(track_side, times):
    return b"".join(b"Error formatting track %s.\n" % track_side for _ in range(times))


def clear_errors(track_side, times):
    return b"".join(b"Error clearing track %s.\n" % track_side for _ in range(times))


class Case:
    """`data` tells what the sectors from 36 on hold afterwards: "pattern"
    (untouched), or "f6" (formatted or cleared). `system` tells whether the
    first 36 hold the new file system or are untouched. `straddle` loads the
    program where a 64 KB boundary of physical memory falls just inside its
    heap, so that the first track buffer would cross it unless the heap
    keeps buffers clear of it."""

    def __init__(self, options, messages, status, data="pattern", system=True, protected=False,
                 serial=None, straddle=False, fmt=1440, same_as_linux=True):
        self.fmt = fmt
        if fmt == 2880:
            messages = b"Warning: Format 2880 KB is not officially implemented!\n" + messages
        self.same_as_linux = same_as_linux  # Bochs: the Linux build on a virtual diskette agrees
        self.options = ("-f %d " % fmt if fmt != 1440 else "") + options
        self.messages = messages
        self.status = status
        self.data = data
        self.system = system
        self.protected = protected
        self.serial = serial
        self.straddle = straddle


# Exit statuses of the program: 0 done, 1 a disk operation failed.
CASES = {
    "bochs": {
        "format": Case("-F", FORMATTED, 0, data="f6"),
        "format-serial": Case("-F -N 12345678", FORMATTED, 0, data="f6", serial=0x12345678),
        "clear": Case("-C", CLEARED, 0, data="f6"),
        "init": Case("-I", INITIALISED, 0),
        # The first track side fails, the retry after the reset fails too.
        "format-protected": Case("-F", format_errors(b"79, side 1", 1) + b"Error formatting disk.", 1,
                                 system=False, protected=True),
        "clear-protected": Case("-C", clear_errors(b"79, side 1", 1) + b"Error clearing disk.", 1,
                                system=False, protected=True),
        "init-protected": Case("-I", b"Error initializing disk.", 1, system=False, protected=True),
        "clear-straddle": Case("-C", CLEARED, 0, data="f6", straddle=True),
        # Every format of its floppy models, formatted; those its BIOS does
        # not take the media type of (21 sectors on a 1.44 MB drive) refused
        # before a track is touched, and cleared and initialised instead.
        **{"format-%d" % code: Case("-F", FORMATTED, 0, data="f6", fmt=code)
           for code in (160, 180, 320, 360, 720, 1200, 2880)},
        **{"format-refused-%d" % code: Case("-F", refused(code), 1, system=False, fmt=code,
                                            same_as_linux=False)
           for code in (1680, 1720)},
        **{"clear-%d" % code: Case("-C", CLEARED, 0, data="f6", fmt=code) for code in (1680, 1720)},
    },
    # SeaBIOS refuses the media type (01h) and answers a format track with
    # success but leaves the track as it was: formatting changes no data, and
    # the initialisation behind it still lays the file system.
    "qemu": {
        "format": Case("-F", FORMATTED, 0),
        "format-serial": Case("-F -N 12345678", FORMATTED, 0, serial=0x12345678),
        "clear": Case("-C", CLEARED, 0, data="f6"),
        "init": Case("-I", INITIALISED, 0),
        # The format passes, the first write of the initialisation fails.
        "format-protected": Case("-F", b"Error formatting disk.", 1, system=False, protected=True),
        "clear-protected": Case("-C", clear_errors(b"79, side 1", 1) + b"Error clearing disk.", 1,
                                system=False, protected=True),
        "clear-straddle": Case("-C", CLEARED, 0, data="f6", straddle=True),
        # 32 words: the block holds them, the program takes 30; a serial
        # number left out would initialise the disk without it.
        "long-command-line": Case(" ".join(["-I"] + ["-b"] * 29 + ["-N", "12345678"]),
                                  b"Too many words on the command line (at most 30)\n", 2, system=False),
        **{"format-%d" % code: Case("-F", FORMATTED, 0, fmt=code)
           for code in (160, 180, 320, 360, 720, 1200, 2880)},
        # It reads and writes 21 sectors, but formats no track of them (and
        # its answer to set media type, 01h, said nothing beforehand).
        "format-fails-1680": Case("-F", format_errors(b"79, side 1", 1) + b"Error formatting disk.", 1,
                                  system=False, fmt=1680),
        "clear-1680": Case("-C", CLEARED, 0, data="f6", fmt=1680),
        # SeaBIOS serves no track beyond the 80 of its 1.44 MB drive type,
        # though QEMU's controller takes disks of 82.
        "clear-1720": Case("-C", clear_errors(b"81, side 1", 1) + b"Error clearing disk.", 1,
                           system=False, fmt=1720),
    },
}


class Failure(Exception):
    pass


def pattern_sector(lba):
    """Sector `lba` of the disk before the run: its number, twice, in every
    eight bytes, with bytes that are neither 00h nor F6h between."""
    unit = bytes([lba & 0xFF, lba >> 8, 0xA5, 0x5A, (lba * 7) & 0xFF, 0x3C, lba >> 8, lba & 0xFF])
    return unit * (SECTOR // len(unit))


def pattern_disk(f):
    return b"".join(pattern_sector(lba) for lba in range(f.total))


def system_area(bootblock, serial, f):
    """Track 0 of an initialised disk: the boot block with the format's
    parameter block, two empty FATs (the media descriptor, FFh FFh, then
    zeros) and an empty root directory."""
    boot = bytearray(bootblock)
    boot[13:28] = bytes([f.cluster, 1, 0, 2, f.root_entries & 0xFF, f.root_entries >> 8,
                         f.total & 0xFF, f.total >> 8, f.media, f.fat_sectors, 0, f.sectors, 0,
                         f.sides, 0])
    if serial is not None:
        boot[38] = 0x29
        boot[39:43] = serial.to_bytes(4, "little")
    fat_start = bytes([f.media, 0xFF, 0xFF]) + bytes(SECTOR - 3)
    sectors = [bytes(boot)] + [bytes(SECTOR)] * (f.system_area - 1)
    sectors[1] = sectors[1 + f.fat_sectors] = fat_start
    return b"".join(sectors)


def expected_disk(case, bootblock):
    f = FORMATS[case.fmt]
    before = pattern_disk(f)
    system = system_area(bootblock, case.serial, f) if case.system else before[:f.system_area * SECTOR]
    rest = before[f.system_area * SECTOR:] if case.data == "pattern" else b"\xF6" * (
        (f.total - f.system_area) * SECTOR)
    return system + rest


def first_difference(got, want, f):
    for lba in range(f.total):
        a, b = got[lba * SECTOR:(lba + 1) * SECTOR], want[lba * SECTOR:(lba + 1) * SECTOR]
        if a != b:
            offset = next(i for i in range(min(len(a), len(b))) if a[i] != b[i]) if a and b else 0
            track, head, sector = f.place(lba)
            return "sector %d (head %d, track %d, sector %d), byte %d: %s instead of %s" % (
                lba, head, track, sector, offset, a[offset:offset + 8].hex(), b[offset:offset + 8].hex())
    return "size %d instead of %d" % (len(got), len(want))


# The program's first sector, behind the loader.
HEADER = SECTOR
SIGNATURE = b"VARNOK16"
HEADER_SEGMENT = HEADER + 12  # word: the segment the loader puts the program in
HEADER_HEAP = HEADER + 14  # word: the offset of the heap in that segment
COMMAND_LINE = HEADER + 24  # the command-line block, to the end of the sector
STRADDLE = 0x200  # how far into the heap the boundary falls


def boot_disk(image, case, path):
    """The hard disk the PC boots from: the loader, the program with the
    case's options in its command-line block, zeros up to a whole cylinder."""
    with open(image, "rb") as f:
        data = bytearray(f.read())
    if data[HEADER:HEADER + len(SIGNATURE)] != SIGNATURE or data[COMMAND_LINE - 8:COMMAND_LINE] != b"CMDLINE:":
        raise Failure("%s has no program header behind its loader" % image)
    text = case.options.encode()
    if len(text) >= 2 * SECTOR - 1 - COMMAND_LINE:  # the block's last byte stays NUL
        raise Failure("command line too long for the block: %r" % case.options)
    data[COMMAND_LINE:COMMAND_LINE + len(text)] = text
    if case.straddle:
        heap = int.from_bytes(data[HEADER_HEAP:HEADER_HEAP + 2], "little")
        base = (0x10000 - heap - STRADDLE) & ~0xF
        data[HEADER_SEGMENT:HEADER_SEGMENT + 2] = (base >> 4).to_bytes(2, "little")
    size = bochs.hard_disk_size(1)
    if len(data) > size:
        raise Failure("%s: %d bytes do not fit one cylinder" % (image, len(data)))
    data += bytes(size - len(data))
    with open(path, "wb") as f:
        f.write(data)


def make_floppy(path, protected, f):
    with open(path, "wb") as out:
        out.write(pattern_disk(f))
    if protected:
        os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def run_bochs(work, hard_disk, floppy, protected, serial, f):
    # A second floppya line in the configuration sets the tab, or the medium
    # (and with it the drive: 1.2 MB for the 5.25" disks).
    extra = ["floppya: %s=%s, status=inserted%s" % (f.bochs, floppy, ", write_protected=1" if protected else "")
             ] if protected or f.bochs != "1_44" else []
    try:
        pc = bochs.Bochs(work, floppy_a=floppy, hard_disk=hard_disk, boot="disk", serial=serial,
                         extra=extra)
    except bochs.BochsError as e:
        raise Failure(str(e))
    try:
        pc.wait_exit(RUN_TIMEOUT)
        # What Bochs wrote before it ended may still be on its way from the
        # terminal; this waits for it, up to the terminal's end.
        match = pc.wait_output(rb"exit status (\d+)", 10)
        return int(match.group(1))
    except bochs.BochsError as e:
        raise Failure(str(e))
    finally:
        pc.close()


def run_qemu(work, hard_disk, floppy, protected, serial, f):
    # QEMU picks the drive and its medium by the image's size.
    qemu = shutil.which("qemu-system-i386")
    if not qemu:
        raise Failure("qemu-system-i386 is not installed")
    drive = "if=floppy,index=0,file=%s,format=raw" % floppy + (",readonly=on" if protected else "")
    command = [qemu, "-accel", "tcg", "-m", "16", "-display", "none", "-no-reboot",
               "-serial", "file:" + serial, "-drive", drive,
               "-drive", "if=ide,index=0,file=%s,format=raw" % hard_disk, "-boot", "c",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
    try:
        run = subprocess.run(command, capture_output=True, timeout=RUN_TIMEOUT, cwd=work)
    except subprocess.TimeoutExpired:
        raise Failure("QEMU still running after %.0f s" % RUN_TIMEOUT)
    except OSError as e:
        raise Failure("QEMU cannot start: %s" % e)
    # isa-debug-exit makes QEMU exit with 2 x value + 1; anything else is
    # QEMU's own failure.
    if run.returncode % 2 != 1:
        raise Failure("QEMU failed (status %d):\n%s" % (run.returncode, run.stderr.decode(errors="replace")))
    return run.returncode // 2


def run_linux(varnok, work, options, protected, f):
    floppy = os.path.join(work, "linux.img")
    make_floppy(floppy, protected, f)
    env = dict(os.environ, VARNOK_DRIVE_A=floppy)
    run = subprocess.run([varnok] + options.split(), capture_output=True, env=env, timeout=60,
                         stdin=subprocess.DEVNULL)
    with open(floppy, "rb") as f:
        return run.stderr, run.returncode, f.read()


def spaced(number):
    """1457664 as mdir writes it: 1 457 664."""
    return "{:,}".format(number).replace(",", " ")


def check_file_system(floppy, serial, f):
    """mtools and dosfstools on the disk: an empty FAT12 file system, with
    the serial number when one was given."""
    def tool(*args):
        run = subprocess.run(args, capture_output=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        return run.stdout.decode(errors="replace") + run.stderr.decode(errors="replace")
    mdir = tool("mdir", "-i", floppy, "::")
    free = "%s bytes free" % spaced(f.clusters * f.cluster * SECTOR)
    if "No files" not in mdir or free not in mdir:
        raise Failure("mdir (%s expected):\n%s" % (free, mdir))
    if serial is not None:
        minfo = tool("minfo", "-i", floppy, "::")
        want = "serial number: %08X" % serial
        if want not in minfo:
            raise Failure("minfo has no %r:\n%s" % (want, minfo))
        shown = "Volume Serial Number is %04X-%04X" % (serial >> 16, serial & 0xFFFF)
        if shown not in mdir:
            raise Failure("mdir has no %r:\n%s" % (shown, mdir))
    fsck = tool("fsck.fat", "-n", floppy)
    summary = ": 0 files, 0/%d clusters" % f.clusters
    if summary not in fsck:
        raise Failure("fsck.fat -n:\n" + fsck)
    # What it remarks on besides: byte 37 of the boot sector (01h, read as a
    # dirty flag by newer systems) and the boot sector's label, which has no
    # directory entry.
    known = re.compile(r"^(fsck\.fat |Leaving filesystem unchanged|.*abel|.*[Dd]irty bit|.*0 files, "
                       r"0/%d clusters|$)" % f.clusters)
    rest = [line for line in fsck.splitlines() if not known.match(line.strip())]
    if rest:
        raise Failure("fsck.fat -n remarks:\n" + fsck)


def ensure_emulator(emulator, deps):
    if emulator == "bochs":
        try:
            bochs.ensure_installed(deps)
        except bochs.BochsError as e:
            raise Failure(str(e))
    elif not shutil.which("qemu-system-i386"):
        subprocess.run(["bash", deps, "qemu-system-x86"], check=False, timeout=900)
    tools = [t for t in ("mdir", "minfo", "fsck.fat") if not shutil.which(t)]
    if tools:
        subprocess.run(["bash", deps, "mtools", "dosfstools"], check=False, timeout=900)


def run_case(args, case):
    with open(args.bootblock, "rb") as f:
        bootblock = f.read()
    if len(bootblock) != SECTOR:
        raise Failure("%s is not one sector" % args.bootblock)
    work = tempfile.mkdtemp(prefix="varnok-bios-")
    try:
        hard_disk = os.path.join(work, "hd.img")
        floppy = os.path.join(work, "fd.img")
        serial = os.path.join(work, "com1.txt")
        fmt = FORMATS[case.fmt]
        boot_disk(args.image, case, hard_disk)
        make_floppy(floppy, case.protected, fmt)
        started = time.monotonic()
        run = run_bochs if args.emulator == "bochs" else run_qemu
        status = run(work, hard_disk, floppy, case.protected, serial, fmt)
        elapsed = time.monotonic() - started
        with open(serial, "rb") as f:
            console = f.read()
        with open(floppy, "rb") as f:
            disk = f.read()
        print("%s %s: %.1f s, exit status %d, console %r" % (args.emulator, case.options, elapsed, status,
                                                             console))

        if b"\n" in console.replace(b"\r\n", b""):
            raise Failure("a line end that is not CR LF: %r" % console)
        messages = console.replace(b"\r\n", b"\n")
        if messages != case.messages:
            raise Failure("messages %r instead of %r" % (messages, case.messages))
        if status != case.status:
            raise Failure("exit status %d instead of %d" % (status, case.status))
        want = expected_disk(case, bootblock)
        if disk != want:
            raise Failure("the disk differs from what %s must leave: %s" % (case.options,
                                                                          first_difference(disk, want, fmt)))
        if case.system:
            check_file_system(floppy, case.serial, fmt)
        if args.emulator == "bochs" and case.same_as_linux:
            linux_messages, linux_status, linux_disk = run_linux(args.varnok, work, case.options,
                                                                 case.protected, fmt)
            cause = b"Drive A: the disk is write-protected\n" if case.protected else b""
            if (linux_messages, linux_status) != (cause + messages, status):
                raise Failure("the Linux build said %r (exit status %d)" % (linux_messages, linux_status))
            if linux_disk != disk:
                raise Failure("the Linux build left another disk: " + first_difference(disk, linux_disk, fmt))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", help="the loader and the program, varnok-bios.img")
    parser.add_argument("--bootblock", help="the boot block the program writes")
    parser.add_argument("--varnok", help="the Linux build")
    parser.add_argument("--deps", help="scripts/deps.sh")
    parser.add_argument("--list", action="store_true", help="the cases of the emulator, one a line")
    parser.add_argument("emulator", choices=sorted(CASES))
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES[args.emulator]))
        return 0
    case = CASES[args.emulator].get(args.case)
    if case is None:
        print("no case %r for %s" % (args.case, args.emulator), file=sys.stderr)
        return 2
    try:
        ensure_emulator(args.emulator, args.deps)
        if not os.path.exists(args.image):
            raise Failure("%s is missing: the bare-machine program was not built" % args.image)
        run_case(args, case)
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        print("repeat: %s" % " ".join(sys.argv), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
