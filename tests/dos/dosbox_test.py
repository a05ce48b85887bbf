#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the DOS program under DOSBox and the Linux program on the same case.

A case is a few command lines run one after the other on one diskette. The
DOS program runs under DOSBox with the diskette image mounted as drive A:
(DOSBox's BIOS serves INT 13h from the image file), started through ERRTO,
which gives its standard error a file; the Linux program runs the same
command lines with the same program path as argv[0], on a copy of the same
image bound as drive A:. Standard output, standard error (CR LF turned into
LF), exit codes, the diskette afterwards and every file the runs made must
be the same, and each case checks its own facts besides.

    dosbox_test.py --list
    dosbox_test.py --case NAME --exe VARNOK.EXE --errto ERRTO.COM \\
        --varnok build/varnok --work DIR --memory-kb KB
"""

import argparse
import os
import shutil
import subprocess
import sys

PROGRAM_PATH = "C:\\VARNOK.EXE"  # argv[0] of the DOS program, and of the Linux one here
SECTOR = 512

DOSBOX_CONF = """\
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cputype=386
cycles=fixed 300000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
"""


# Tracks, sides and sectors of the formats that mkfs.fat does not know by
# their size: mtools' mformat lays their file systems.
GEOMETRIES = {160: (40, 1, 8), 180: (40, 1, 9), 320: (40, 2, 8), 1680: (80, 2, 21),
              1720: (82, 2, 21)}


def pattern_image(kb, seed, fat=True):
    """A diskette image of kb KB: a FAT boot sector and tables from mkfs.fat
    or mformat (DOSBox mounts only a FAT diskette), then a pattern in every
    further sector that names the sector and the seed."""
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "fat.img")
        if kb in GEOMETRIES:
            tracks, sides, sectors = GEOMETRIES[kb]
            with open(path, "wb") as f:
                f.write(bytes(kb * 1024))
            subprocess.run(["mformat", "-i", path, "-t", str(tracks), "-h", str(sides), "-s",
                            str(sectors), "-N", "1234ABCD", "::"], check=True,
                           stdout=subprocess.DEVNULL)
        else:
            subprocess.run(["mkfs.fat", "-C", "-i", "1234ABCD", path, str(kb)],
                           check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            data = bytearray(f.read())
    # Behind the root directory, from the boot sector's BIOS parameter block.
    reserved = int.from_bytes(data[14:16], "little")
    fats, root_entries = data[16], int.from_bytes(data[17:19], "little")
    fat_sectors = int.from_bytes(data[22:24], "little")
    first_data = reserved + fats * fat_sectors + root_entries * 32 // SECTOR
    for lba in range(first_data, len(data) // SECTOR):
        text = ("seed %d sector %d " % (seed, lba)).encode()
        block = (text * (SECTOR // len(text) + 1))[:SECTOR]
        data[lba * SECTOR:(lba + 1) * SECTOR] = block
    return bytes(data)


def changed(image, sectors, seed):
    """image with the given LBAs overwritten by another pattern."""
    data = bytearray(image)
    for lba in sectors:
        data[lba * SECTOR:(lba + 1) * SECTOR] = bytes([seed & 0xFF]) * SECTOR
    return bytes(data)


def with_file(image, name, data):
    """image with a file of that name in its root folder, put there by mtools."""
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        path, source = os.path.join(tmp, "fd.img"), os.path.join(tmp, "file")
        for where, what in ((path, image), (source, data)):
            with open(where, "wb") as f:
                f.write(what)
        subprocess.run(["mcopy", "-i", path, source, "::" + name], check=True)
        with open(path, "rb") as f:
            return f.read()


def changed_bytes(image, offset, data):
    return image[:offset] + data + image[offset + len(data):]


class Run:
    """One command line, with the bytes its standard input is redirected from."""

    def __init__(self, args, keys=b"", env=None, pad=0, typed=None, redirected=False, break_at=None,
                 trace=False, watch=False, before=(), after=(), linux_env=None, linux_after=None):
        self.args = args
        self.before = list(before)  # DOS command lines run just before the program, and just after
        self.after = list(after)
        self.linux_env = linux_env or {}  # for the Linux program alone
        self.linux_after = linux_after  # linux_after(folder), once the Linux program has run
        self.watch = watch  # ERRTO watches its INT 13h calls and the diskette parameter table
        self.keys = keys
        self.typed = typed  # keys typed at the console, as BIOS key codes; stdin is then the console
        self.redirected = redirected  # stdin comes from `keys` all the same
        self.break_at = break_at  # Ctrl-Break just before this INT 13h call, counted from 1
        self.trace = trace  # TRACE.TXT: R for DOS's disk resets, W for INT 13h writes, in order
        self.env = env or {}
        self.pad = pad  # paragraphs held below the DOS program, or ERRTO's memory words


class Case:
    def __init__(self, name, disk, runs, files=None, check=None, same_as_linux=True, drive_b=None,
                 mount="a"):
        self.name = name
        self.drive_b = drive_b    # the image in drive B: (by its name in IMG), or no drive B:
        self.mount = mount        # "a": a letter mount, which needs a FAT disk; "0": the BIOS's alone
        self.runs = runs          # or a function that makes them, once MEMORY_KB is known
        self.same_as_linux = same_as_linux  # False where DOSBox's BIOS cannot do what Linux's stand-in does
        self.disk = disk          # the diskette image at the start, by its name in IMG
        self.files = files or {}  # files in the current folder at the start: bytes, or an image's name
        self.check = check        # check(result) -> list of failures


class Result:
    def __init__(self):
        self.out = []    # per run: standard output, LF line ends
        self.err = []    # per run: standard error, LF line ends
        self.codes = []  # per run: exit code
        self.watches = []  # per run: what ERRTO saw of INT 13h (Trace), or None
        self.disk = b""  # the diskette afterwards
        self.files = {}  # every other file afterwards, by upper-case name


class Trace:
    """ERRTO's line on INT 13h: "1E SSSS:OOOO SSSS:OOOO CALLS NNNN OWN NNNN EOT XX XX"."""

    def __init__(self, data):
        words = data.decode("ascii").split()
        if len(words) != 10 or words[0] != "1E":
            raise SystemExit("FAIL: ERRTO's trace is %r" % data)
        self.before, self.after = words[1], words[2]
        self.calls, self.own = int(words[4], 16), int(words[6], 16)
        self.eot_min, self.eot_max = int(words[8], 16), int(words[9], 16)

    def __repr__(self):
        return "INT 1Eh %s, then %s; %d calls, %d with the program's table, %d to %d sectors" % (
            self.before, self.after, self.calls, self.own, self.eot_min, self.eot_max)


def expect(condition, text):
    return [] if condition else [text]


# --- the cases -------------------------------------------------------------

class Images:
    """The images of the cases, made when a case first needs them."""

    def __getattr__(self, name):
        makers = {
            "DISK_1440": lambda: pattern_image(1440, 1),
            "DISK_720": lambda: pattern_image(720, 2),
            "DISK_2880": lambda: pattern_image(2880, 4),
            # Track 79 head 1 sector 36, the last one.
            "DIFFERENT_2880": lambda: changed(self.DISK_2880, [5759], 0xA5),
            "OTHER_1440": lambda: pattern_image(1440, 3),
            # No extended boot signature: no serial number field to set.
            "PLAIN_1440": lambda: changed_bytes(self.OTHER_1440, 38, b"\0"),
            # Track 19 head 0 sector 5, and track 50 head 0 sector 18.
            "DIFFERENT": lambda: changed(self.DISK_1440, [19 * 36 + 4, 50 * 36 + 17], 0x5A),
            # A 1.44 MB disk whose boot sector says 720 KB (total sectors,
            # media descriptor, sectors per FAT and per track).
            "LYING_1440": lambda: changed_bytes(self.DISK_1440, 19, bytes([0xA0, 0x05, 0xF9, 3, 0, 9])),
            # No file system at all: nothing but the BIOS serves it.
            "ZEROS_1440": lambda: bytes(1474560),
            # A 720 KB image stored as A:X.IMG on the 1.44 MB disk.
            "HOLDS_720": lambda: with_file(self.DISK_1440, "X.IMG", self.DISK_720),
        }
        if name in makers:
            made = makers[name]()
        else:  # DISK_<kb> and OTHER_<kb>: two images of each format
            kind, _, kb = name.partition("_")
            seed = {"DISK": 11, "OTHER": 12}.get(kind)
            if seed is None or not kb.isdigit():
                raise AttributeError(name)
            made = pattern_image(int(kb), seed + int(kb))
        setattr(self, name, made)
        return made


IMG = Images()


def check_read(disk):
    def check(r):
        return expect(r.files.get("A.IMG") == getattr(IMG, disk), "A.IMG is not the disk") + \
            expect(r.err[0].endswith("Disk(s) successfully processed\n"), "no success verdict")
    return check


def check_write(r):
    return expect(r.disk == IMG.OTHER_1440, "the disk is not the image written onto it") + \
        expect(r.err[0] == "Disk(s) successfully processed\n", "verdict")


def check_compare(r):
    listed = "Track 19, sector 5 is different!\nTrack 50, sector 18 is different!\n"
    return expect(r.out[0] == listed, "the listed differences: %r" % r.out[0]) + \
        expect(r.err[0] == "Disk(s) successfully processed\n", "verdict")


def check_boot_serial(r):
    boot = r.disk[:SECTOR]
    return expect(r.disk[SECTOR:] == IMG.OTHER_1440[SECTOR:], "more than the boot sector changed") + \
        expect(boot[39:43] == bytes([0xEF, 0xBE, 0xAD, 0xDE]), "serial DEADBEEF not in the boot sector") + \
        expect(boot[510:512] == b"\x55\xaa", "no boot signature")


def check_serial_refused(r):
    notice = "Um die Volume serial no. zu setzen, mu\u00df ich den Bootsektor neu schreiben!\n"
    return expect(r.err[0] == notice.encode().decode("latin-1") + "Disk(s) successfully processed\n",
                  "the notice: %r" % r.err[0]) + \
        expect(r.disk == IMG.PLAIN_1440, "the image was not written unchanged")


def check_init(r):
    return expect(r.err[0] == "Disk successfully initialized.", "verdict: %r" % r.err[0]) + \
        expect(r.disk[510:512] == b"\x55\xaa", "no boot sector")


def check_prompt(r):
    return expect(r.out[0] == "120\n32\n", "echoed keys: %r" % r.out[0]) + \
        expect(r.files.get("A.IMG") == IMG.DISK_1440 and r.files.get("B.IMG") == IMG.DISK_1440,
               "both images read") + \
        expect(r.out[1] == "27\n", "ESC echoed: %r" % r.out[1]) + \
        expect(r.err[1].endswith("Aborting due to user intervention!\nError processing disk(s)!\n"),
               "abort at the prompt") + \
        expect("C.IMG" not in r.files, "the aborted disk was read") + \
        expect(r.err[2].endswith("Aborting due to user intervention!\nError processing disk(s)!\n"),
               "end of input at the prompt") + \
        expect(r.out[3] == "32\n13\n" and all(r.files.get(n) == IMG.DISK_1440 for n in ("D.IMG", "E.IMG", "F.IMG")),
               "the polls between track sides took the answers meant for the prompts: %r" % r.out[3])


def check_overwrite(r):
    question = "File OLD.IMG already exists. Shall I overwrite it? (y/N)"
    return expect(r.err[0] == question + "No\nError processing disk(s)!\n", "answer n: %r" % r.err[0]) + \
        expect(r.err[1] == question + "No\nError processing disk(s)!\n", "end of input: %r" % r.err[1]) + \
        expect(r.err[2] == question + "Yes\nDisk(s) successfully processed\n", "answer y: %r" % r.err[2]) + \
        expect(r.files.get("OLD.IMG") == IMG.DISK_1440, "OLD.IMG overwritten with the disk")


def check_usage(r):
    return expect(r.err[0].startswith("Varnok ") and "Usage: VARNOK [-?bvrwdfFCI] filename" in r.err[0],
                  "usage screen: %r" % r.err[0][:200]) + \
        expect(r.codes[0] == 0, "exit code of -?")


REJECTED = [
    (["-x"], "C:\\VARNOK.EXE: invalid option -- 'x'\n"),
    (["-f"], "C:\\VARNOK.EXE: option requires an argument -- 'f'\n"),
    (["-t"], "Unknow option -t\n"),
    (["-r", "-w", "A.IMG"], "Read and write cannot be used concurrently!\n"),
    (["-v", "-v", "-r", "A.IMG"], "Option -v specified multiple times\n"),
    (["-d", "C", "-r", "A.IMG"], "Please enter drive letter with option -d\n"),
    (["-f", "99", "-r", "A.IMG"], "Format must be 360, 720, 1200, or 1440!\n"),
    (["-N", "1234567", "-I"], "hex value not long enough\n"),
    (["-N", "1234-678", "-I"], "unknown hex-digit-\n"),
    (["-r", "-I", "A.IMG"], "Initializing cannot be used concurrently to read or write\n"),
    ([], "At least one of -r, -w, -c, -F, -C or -I has to be specified\n"),
    (["-r"], "\n\nNo file for processing specified!\n"),
    (["-r", "-f", "720"], "\n\nNo file for processing specified!\n"),
]


def check_rejected(r):
    failures = []
    for i, (args, text) in enumerate(REJECTED):
        failures += expect(r.err[i].startswith(text), "%s: %r" % (" ".join(args), r.err[i][:120]))
        failures += expect(r.codes[i] != 0, "%s: exit code 0" % " ".join(args))
    failures += expect(r.disk == IMG.DISK_1440 and "A.IMG" not in r.files, "a rejected run touched a disk or file")
    return failures


# An IMD file that holds no disk of the format is refused before the disk
# is touched, in the Linux program's words.
def check_imd_refused(r):
    return expect(r.err[0] == "B.IMD holds 0 tracks of 0 sectors, not a disk of 1440 KB\n"
                  "Error processing disk(s)!\n", "-w B.IMD: %r" % r.err[0]) + \
        expect(r.codes == [1], "exit codes %s" % r.codes) + \
        expect(r.disk == IMG.DISK_1440, "the disk was touched")


def check_posixly_correct(r):
    return expect(r.err[0] == "At least one of -r, -w, -c, -F, -C or -I has to be specified\n",
                  "scanning went on past the first name: %r" % r.err[0]) + \
        expect(r.err[1] == "Disk(s) successfully processed\n", "without POSIXLY_CORRECT: %r" % r.err[1])


# DOSBox's BIOS has no format service (INT 13h 05h and 18h answer FFh).
def check_format_fails(r):
    line = "Error formatting track 79, side 1.\n"  # told once, though tried twice
    return expect(r.err[0] == line + "Error formatting disk.", "-F: %r" % r.err[0]) + \
        expect(r.err[1] == "Error formatting track 0, side 0.\nError processing disk(s)!\n",
               "-w -F: %r" % r.err[1]) + \
        expect(r.codes == [1, 1], "exit codes %s" % r.codes) + \
        expect(r.disk == IMG.DISK_1440, "a failed format changed the disk")


# Two track buffers of a 2.88 MB disk take more than half of the program's
# 64 KB segment, and neither may cross a 64 KB boundary of physical memory:
# wherever DOS loads the program, it must find room for both.
PADS = list(range(0, 0x1000, 0x100))


def check_budget(r):
    failures = []
    for i, pad in enumerate(PADS):
        failures += expect(r.out[i] == "Track 79, sector 36 is different!\n",
                           "loaded %X paragraphs higher: %r %r" % (pad, r.out[i], r.err[i]))
        failures += expect(r.err[i].endswith("Disk(s) successfully processed\n"),
                           "loaded %X paragraphs higher: %r" % (pad, r.err[i]))
    return failures


# Files are DOS's: its reasons, its path separator.
def check_file_errors(r):
    return expect(r.err[0] == "Cannot create NODIR\\X.IMG: Path not found\nError processing disk(s)!\n",
                  "-r into a missing folder: %r" % r.err[0]) + \
        expect(r.err[1] == "File MISSING.IMG does not exist!\nError processing disk(s)!\n",
               "-c of a missing file: %r" % r.err[1]) + \
        expect(r.err[2] == "File NODIR\\X.IMG does not exist!\nError processing disk(s)!\n",
               "-w from a missing folder: %r" % r.err[2]) + \
        expect(r.codes == [1, 1, 1], "exit codes %s" % r.codes) + \
        expect(r.disk == IMG.DISK_1440, "the disk was touched")


# The memory the program asks for (prefix, code and a whole 64 KB data
# segment, with room for the code to grow), in KB, as the build sets it.
MEMORY_KB = None


# Given one paragraph less than it asks for, or far less, the program stops
# before it runs; given exactly that much, it compares a 2.88 MB disk, with
# its two largest track buffers, at places 4 KB apart: where it would have
# to move its data to keep a 64 KB boundary out of the heap, there is not
# always room to, and it stays.
LEFT = list(range(0, 0x1000, 0x100))


def low_memory_runs():
    least = MEMORY_KB * 64
    # Far less, but still room for DOS to load the program's file.
    return [Run(["-r", "A.IMG"], pad="=%X" % (least - 1)), Run(["-?"], pad="=%X" % (least * 3 // 4))] + \
        [Run(["-f", "2880", "-c", "SAME.IMG"], pad="%X /=%X" % (left, least)) for left in LEFT]


def check_low_memory(r):
    text = "Not enough memory: the program needs %d KB of free conventional memory.\n" % MEMORY_KB
    return expect(r.err[:2] == [text, text], "messages: %r" % r.err[:2]) + \
        expect(r.codes == [8, 8] + [0] * len(LEFT), "exit codes %s" % r.codes) + \
        sum((expect(r.err[2 + i].endswith("\nDisk(s) successfully processed\n"),
                    "%d KB, %X paragraphs higher: %r" % (MEMORY_KB, left, r.err[2 + i]))
             for i, left in enumerate(LEFT)), []) + \
        expect(r.disk == IMG.DISK_2880 and not r.files.keys() - {"SAME.IMG"}, "a disk or file was touched")


# The boot block goes to the disk straight from the data segment. With the
# least memory the program runs in, loaded at places 30 paragraphs apart (so
# that a 64 KB boundary of physical memory falls inside the 512-byte block
# at one of them at least), -I must find the block clear of the boundary,
# under an INT 13h that refuses a buffer across one as a PC's BIOS does.
BOUNDARY_LEFT = list(range(0, 0x1000, 0x1E))


def boundary_runs():
    return [Run(["-I"], pad="%X /=%X /M" % (left, MEMORY_KB * 64)) for left in BOUNDARY_LEFT]


def check_boot_block_boundary(r):
    return sum((expect(r.err[i] == "Disk successfully initialized." and r.codes[i] == 0,
                       "%X paragraphs higher: %r, exit code %d" % (left, r.err[i], r.codes[i]))
                for i, left in enumerate(BOUNDARY_LEFT)), []) + \
        expect(r.disk[510:512] == b"\x55\xaa", "no boot sector")


# Keys at the console, as the BIOS gives them: scan code and character.
KEY_ESC, KEY_F1, KEY_Y, KEY_X, KEY_CTRL_C = 0x011B, 0x3B00, 0x1579, 0x2D78, 0x2E03


def check_console(r):
    question = "File OLD.IMG already exists. Shall I overwrite it? (y/N)"
    abort = "Aborting due to user intervention\nError processing disk(s)!\n"
    side = 18 * SECTOR
    return expect(r.err[0] == question + "No\nError processing disk(s)!\n", "F1 at the question: %r" % r.err[0]) + \
        expect(r.err[1] == question + "Yes\nDisk(s) successfully processed\n", "y: %r" % r.err[1]) + \
        expect(r.files.get("OLD.IMG") == IMG.DISK_1440, "OLD.IMG not read after y") + \
        expect(r.err[2] == abort and r.files.get("A.IMG") == IMG.DISK_1440[:side],
               "ESC: %r, %d bytes read" % (r.err[2], len(r.files.get("A.IMG", b"")))) + \
        expect(r.err[3] == abort and r.files.get("B.IMG") == IMG.DISK_1440[:2 * side],
               "F1, then ESC: %r, %d bytes read" % (r.err[3], len(r.files.get("B.IMG", b"")))) + \
        expect(r.err[4] == abort and r.files.get("C.IMG") == IMG.DISK_1440[:2 * side],
               "x, then ESC: %r, %d bytes read" % (r.err[4], len(r.files.get("C.IMG", b"")))) + \
        expect(r.err[5] == abort and r.files.get("D.IMG") == IMG.DISK_1440[:side],
               "Ctrl-C: %r, %d bytes read" % (r.err[5], len(r.files.get("D.IMG", b"")))) + \
        expect(r.codes == [1, 0, 1, 1, 1, 1], "exit codes %s" % r.codes)


# Standard input redirected: the keyboard still stops a walk, and a key that
# is neither ESC nor Ctrl-C does not. Ctrl-Break stops it at the console and
# redirected alike, and the program puts DOS's Ctrl-Break handler back.
def check_keyboard(r):
    abort = "Aborting due to user intervention\nError processing disk(s)!\n"
    side = 18 * SECTOR

    def stopped(i, name, what):
        got = r.files.get(name, b"")
        return expect(r.err[i] == abort and 0 < len(got) < len(IMG.DISK_1440) and
                      got == IMG.DISK_1440[:len(got)] and len(got) % side == 0,
                      "%s: %r, %d bytes read" % (what, r.err[i], len(got)))
    return stopped(0, "A.IMG", "ESC typed, input redirected") + \
        stopped(1, "B.IMG", "Ctrl-C typed, input redirected") + \
        expect(r.err[2] == "Disk(s) successfully processed\n" and r.files.get("C.IMG") == IMG.DISK_1440,
               "x typed, input redirected: %r" % r.err[2]) + \
        stopped(3, "D.IMG", "Ctrl-Break, input redirected") + \
        stopped(4, "E.IMG", "Ctrl-Break at the console") + \
        expect(r.codes == [1, 1, 0, 1, 1], "exit codes %s" % r.codes)


# DOS may hold sectors of the disk the BIOS is about to write, and would
# read its old directory from them afterwards: it writes out and forgets
# them before the first write and after the last.
def check_disk_buffers(r):
    return expect(r.files.get("TRACE.TXT") == b"RWR", "resets and writes: %r" % r.files.get("TRACE.TXT")) + \
        expect(r.disk == IMG.OTHER_1440 and r.codes == [0], "the image was not written")


def check_clear(r):
    return expect(r.err[0] == "Disk successfully cleared.", "verdict: %r" % r.err[0])


# The image on the disk of the run's own drive: the first track written or
# read would destroy the file system that holds it. Comparing it is harmless.
def check_image_on_disk(r):
    refused = "Cannot use A:X.IMG: it is on the disk in drive A:\nError processing disk(s)!\n"
    return expect(r.err[0] == refused, "-w A:X.IMG: %r" % r.err[0]) + \
        expect(r.err[1] == refused, "-r A:X.IMG: %r" % r.err[1]) + \
        expect(r.err[2] == "File A:Y.IMG does not exist!\nError processing disk(s)!\n",
               "-c A:Y.IMG: %r" % r.err[2]) + \
        expect(r.codes == [1, 1, 1], "exit codes %s" % r.codes) + \
        expect(r.disk == IMG.HOLDS_720, "the disk was touched")


# DOS would cut a long name to 8.3 and use another file; two names of one
# file would put two disks into one image. Comparing two disks with one
# image is what a user may well mean.
def check_names(r):
    long_name = "Cannot use DISK0001A.IMG: not a DOS file name (up to 8 characters, a dot and up to 3)\n"
    return expect(r.err[0] == long_name + "Error processing disk(s)!\n", "a long name: %r" % r.err[0]) + \
        expect(r.err[1] == "Cannot use .\\one.img: the same file as an earlier name\n"
               "Error processing disk(s)!\n", "the same file twice: %r" % r.err[1]) + \
        expect(r.err[2].startswith("Cannot use A*.IMG: not a DOS file name"), "a wildcard: %r" % r.err[2]) + \
        expect(r.err[3] == "--- Press <SPACE> or <ENTER> for proceeding, or <ESC> for aborting ---\n"
               "Disk(s) successfully processed\n", "one image compared twice: %r" % r.err[3]) + \
        expect(r.codes == [1, 1, 1, 0], "exit codes %s" % r.codes) + \
        expect(r.disk == IMG.DISK_1440 and r.files == {"SAME.IMG": IMG.DISK_1440},
               "a disk or file was touched: %s" % sorted(r.files))


# DOS users ask for help with /?.
def check_slash_help(r):
    return expect(r.err[0] == r.err[1] and "Usage: VARNOK" in r.err[0], "/? and -?: %r" % r.err[0][:200]) + \
        expect(r.codes == [0, 0], "exit codes %s" % r.codes)


def check_drive_b(r):
    return expect(r.files.get("B.IMG") == IMG.OTHER_1440, "B.IMG is not the disk in drive B:") + \
        expect(r.err[0] == "Disk(s) successfully processed\n", "verdict: %r" % r.err[0]) + \
        expect(r.disk == IMG.DISK_1440, "drive A: was touched")


def check_no_drive_b(r):
    told = "Drive B: does not answer\nError reading side 0, track 0\nError processing disk(s)!\n"
    return expect(r.err[0] == told, "-d B -r: %r" % r.err[0]) + \
        expect(r.codes == [1], "exit codes %s" % r.codes)


# --- every format -----------------------------------------------------------

# The formats DOSBox's BIOS serves: it knows each disk's geometry by the
# image's size, but no size of 21 sectors per track (1.68 and 1.72 MB), which
# imgmount takes all the same and which only its own DOS reads.
SERVED = (160, 180, 320, 360, 720, 1200, 1440, 2880)


def warning(kb):
    return "Warning: Format 2880 KB is not officially implemented!\n" if kb == 2880 else ""


def format_runs(kb):
    """Read, write and compare, clear and initialise a disk of kb KB."""
    return [Run(["-f", str(kb), "-r", "A.IMG"]), Run(["-f", str(kb), "-w", "-c", "NEW.IMG"]),
            Run(["-f", str(kb), "-C"])]


def check_format(kb):
    def check(r):
        ok = warning(kb) + "Disk(s) successfully processed\n"
        return expect(r.files.get("A.IMG") == getattr(IMG, "DISK_%d" % kb), "A.IMG is not the disk") + \
            expect(r.err[:2] == [ok, ok], "verdicts: %r" % r.err[:2]) + \
            expect(r.err[2] == warning(kb) + "Disk successfully cleared.", "-C: %r" % r.err[2]) + \
            expect(r.disk[510:512] == b"\x55\xaa" and r.disk[21] == getattr(IMG, "DISK_%d" % kb)[21],
                   "not initialised in the format")
    return check


def found_line(kb, note=True):
    geometry = {160: (40, 1, 8), 180: (40, 1, 9), 320: (40, 2, 8), 360: (40, 2, 9), 720: (80, 2, 9),
                1200: (80, 2, 15), 1440: (80, 2, 18), 2880: (80, 2, 36)}[kb]
    tracks, sides, sectors = geometry
    return "Drive A: holds a %d KB disk: %d tracks, %d %s, %d sectors%s\n" % (
        kb, tracks, sides, "side" if sides == 1 else "sides", sectors,
        " (as its boot sector says: this BIOS reads sectors past the end of a track)" if note else "")


# DOSBox's BIOS reads past the end of a track: -f auto finds it out, and
# takes the format from the boot sector, even one that lies.
def check_auto(kb):
    def check(r):
        line = found_line(kb, note=kb != 2880)
        return expect(r.err[0] == line + "Disk(s) successfully processed\n", "-f auto: %r" % r.err[0]) + \
            expect(r.files.get("A.IMG") == getattr(IMG, "DISK_%d" % kb), "A.IMG is not the disk") + \
            expect(r.out[0] == "", "differences: %r" % r.out[0])
    return check


def check_auto_limits(r):
    lying = found_line(720)
    # Sectors 1 to 9 of each track side of the 18-sector disk.
    side = 18 * SECTOR
    as720 = b"".join(IMG.LYING_1440[s * side:s * side + 9 * SECTOR] for s in range(160))
    return expect(r.err[0] == lying + "Disk(s) successfully processed\n", "lying boot sector: %r" % r.err[0]) + \
        expect(r.files.get("A.IMG") == as720, "not read as the 720 KB disk it claims to be")


def check_no_boot_sector(r):
    line = ("Drive A: no format found: this BIOS reads sectors past the end of a track (sector 63 of "
            "track 0 reads), and the boot sector names no format\nError processing disk(s)!\n")
    return expect(r.err[0] == line, "no boot sector: %r" % r.err[0]) + \
        expect("A.IMG" not in r.files, "an image was made")


# The diskette parameter table (INT 1Eh) of 21-sector formats: the program's
# own for each BIOS call, and the BIOS's again after the call and at the end
# of the run. DOSBox points INT 1Eh at no table at all (its byte 4, CFh, is
# no sector count), and its BIOS serves no 1.68 or 1.72 MB image: the calls
# fail, but they show the table.
def check_own_table(sectors, runs):
    def check(r):
        failures = []
        for i in runs:
            t = r.watches[i]
            failures += expect(t is not None and t.calls > 0, "run %d made no INT 13h call: %r" % (i, t))
            if t is None:
                continue
            failures += expect(t.own == t.calls, "run %d: %d of %d calls without the program's table"
                               % (i, t.calls - t.own, t.calls))
            failures += expect((t.eot_min, t.eot_max) == (sectors, sectors),
                               "run %d: tables of %d to %d sectors" % (i, t.eot_min, t.eot_max))
            failures += expect(t.after == t.before, "run %d: INT 1Eh left at %s, was %s" % (i, t.after, t.before))
        return failures
    return check


def check_dmf_table(r):
    # Nor does it tell the drive's parameters (INT 13h 08h) for such a disk.
    silent = "Drive A: does not answer\n"
    failed = silent + "Error reading side 0, track 0\nError processing disk(s)!\n"
    return expect(r.err[0] == failed and r.err[1] == failed, "reads: %r" % r.err[:2]) + \
        expect(r.err[2] == silent + "Error initializing disk.", "-I: %r" % r.err[2]) + \
        check_own_table(21, [0, 1, 2])(r) + \
        expect(r.watches[3].own == 0 and r.watches[3].after == r.watches[3].before,
               "1.44 MB run with a table of its own: %r" % r.watches[3])


def check_table_ctrl_c(r):
    abort = "Aborting due to user intervention\nError processing disk(s)!\n"
    return expect(r.err[0] == warning(2880) + abort, "Ctrl-C: %r" % r.err[0]) + \
        check_own_table(36, [0])(r) + \
        expect(r.codes[0] == 1, "exit code %d" % r.codes[0])


CASES = [
    Case("read-1440", "DISK_1440", [Run(["-r", "A.IMG"])], check=check_read("DISK_1440")),
    Case("read-720", "DISK_720", [Run(["-v", "-f", "720", "-r", "A.IMG"])], check=check_read("DISK_720")),
    Case("write", "DISK_1440", [Run(["-w", "NEW.IMG"])], files={"NEW.IMG": "OTHER_1440"},
         check=check_write),
    Case("compare-2880", "DISK_2880", [Run(["-f", "2880", "-c", "DIFF.IMG"], pad=pad) for pad in PADS],
         files={"DIFF.IMG": "DIFFERENT_2880"}, check=check_budget),
    Case("compare", "DISK_1440", [Run(["-c", "DIFF.IMG"])], files={"DIFF.IMG": "DIFFERENT"},
         check=check_compare),
    Case("write-boot-serial", "DISK_1440", [Run(["-w", "-B", "-N", "DEADBEEF", "NEW.IMG"])],
         files={"NEW.IMG": "OTHER_1440"}, check=check_boot_serial),
    Case("write-serial-refused", "DISK_1440", [Run(["-w", "-N", "DEADBEEF", "NEW.IMG"])],
         files={"NEW.IMG": "PLAIN_1440"}, check=check_serial_refused),
    Case("init", "DISK_1440", [Run(["-I", "-N", "0BADF00D"])], check=check_init),
    Case("clear", "DISK_1440", [Run(["-C"])], check=check_clear),
    Case("prompt", "DISK_1440", [Run(["-r", "A.IMG", "B.IMG"], keys=b"x "),
                               Run(["-c", "A.IMG", "C.IMG"], keys=b"\x1b"),
                               Run(["-c", "A.IMG", "C.IMG"], keys=b""),
                               Run(["-r", "D.IMG", "E.IMG", "F.IMG"], keys=b" \r")], check=check_prompt),
    Case("overwrite", "DISK_1440", [Run(["-r", "OLD.IMG"], keys=b"n"),
                                  Run(["-r", "OLD.IMG"], keys=b""),
                                  Run(["-r", "OLD.IMG"], keys=b"y")],
         files={"OLD.IMG": b"old contents"}, check=check_overwrite),
    Case("usage", "DISK_1440", [Run(["-?"]), Run(["-b", "-x", "-y"]), Run(["--help"]),
                              Run(["--version"]), Run(["--bogus"])], check=check_usage),
    Case("rejected", "DISK_1440", [Run(args) for args, _ in REJECTED], check=check_rejected),
    Case("imd-refused", "DISK_1440", [Run(["-w", "B.IMD"])],
         files={"B.IMD": b"IMD 1.18: 01/02/2003 04:05:06\r\n\x1a"}, check=check_imd_refused),
    Case("posixly-correct", "DISK_1440", [Run(["A.IMG", "-r"], env={"POSIXLY_CORRECT": "1"}),
                                        Run(["A.IMG", "-r"])], check=check_posixly_correct),
    Case("file-errors", "DISK_1440", [Run(["-r", "NODIR\\X.IMG"]), Run(["-c", "MISSING.IMG"]),
                                      Run(["-w", "NODIR\\X.IMG"])],
         check=check_file_errors, same_as_linux=False),
    Case("low-memory", "DISK_2880", low_memory_runs,
         files={"SAME.IMG": "DISK_2880"},
         check=check_low_memory, same_as_linux=False),
    Case("console", "DISK_1440", [Run(["-r", "OLD.IMG"], typed=[KEY_F1]),
                                  Run(["-r", "OLD.IMG"], typed=[KEY_Y]),
                                  Run(["-r", "A.IMG"], typed=[KEY_ESC]),
                                  Run(["-r", "B.IMG"], typed=[KEY_F1, KEY_ESC]),
                                  Run(["-r", "C.IMG"], typed=[KEY_X, KEY_ESC]),
                                  Run(["-r", "D.IMG"], typed=[KEY_CTRL_C])],
         files={"OLD.IMG": b"old contents"}, check=check_console, same_as_linux=False),
    Case("image-on-disk", "HOLDS_720", [Run(["-f", "720", "-w", "A:X.IMG"]), Run(["-r", "A:X.IMG"]),
                                        Run(["-f", "720", "-c", "A:Y.IMG"])],
         check=check_image_on_disk, same_as_linux=False),
    Case("names", "DISK_1440", [Run(["-r", "DISK0001A.IMG", "DISK0001B.IMG"]), Run(["-r", "ONE.IMG", ".\\one.img"]),
                                Run(["-r", "A*.IMG"]), Run(["-c", "SAME.IMG", ".\\same.img"], keys=b" ")],
         files={"SAME.IMG": "DISK_1440"}, check=check_names, same_as_linux=False),
    Case("slash-help", "DISK_1440", [Run(["/?"]), Run(["-?"])], check=check_slash_help, same_as_linux=False),
    Case("drive-b", "DISK_1440", [Run(["-d", "B", "-r", "B.IMG"])], drive_b="OTHER_1440", check=check_drive_b),
    Case("no-drive-b", "DISK_1440", [Run(["-d", "B", "-r", "B.IMG"])], check=check_no_drive_b,
         same_as_linux=False),
    Case("disk-buffers", "DISK_1440", [Run(["-w", "NEW.IMG"], trace=True)], files={"NEW.IMG": "OTHER_1440"},
         check=check_disk_buffers, same_as_linux=False),
    Case("boot-block-boundary", "DISK_1440", boundary_runs, check=check_boot_block_boundary,
         same_as_linux=False),
    Case("keyboard", "DISK_1440", [Run(["-r", "A.IMG"], typed=[KEY_ESC], redirected=True),
                                   Run(["-r", "B.IMG"], typed=[KEY_CTRL_C], redirected=True),
                                   Run(["-r", "C.IMG"], typed=[KEY_X], redirected=True),
                                   Run(["-r", "D.IMG"], break_at=20),
                                   Run(["-r", "E.IMG"], typed=[], break_at=20)],
         check=check_keyboard, same_as_linux=False),
    Case("format-fails", "DISK_1440", [Run(["-F"]), Run(["-w", "-F", "NEW.IMG"])],
         files={"NEW.IMG": "OTHER_1440"}, check=check_format_fails, same_as_linux=False),
] + [
    Case("format-%d" % kb, "DISK_%d" % kb, format_runs(kb), files={"NEW.IMG": "OTHER_%d" % kb},
         check=check_format(kb)) for kb in SERVED
] + [
    Case("auto-%d" % kb, "DISK_%d" % kb, [Run(["-f", "auto", "-r", "-c", "A.IMG"])],
         check=check_auto(kb), same_as_linux=False) for kb in SERVED
] + [
    Case("auto-lying-boot-sector", "LYING_1440", [Run(["-f", "auto", "-r", "A.IMG"])],
         check=check_auto_limits, same_as_linux=False),
    Case("auto-no-boot-sector", "ZEROS_1440", [Run(["-f", "auto", "-r", "A.IMG"])],
         check=check_no_boot_sector, same_as_linux=False, mount="0"),
    Case("dmf-table", "DISK_1680", [Run(["-f", "1680", "-r", "A.IMG"], watch=True),
                                    Run(["-f", "1720", "-r", "B.IMG"], watch=True),
                                    Run(["-f", "1680", "-I"], watch=True),
                                    Run(["-r", "C.IMG"], watch=True)],
         check=check_dmf_table, same_as_linux=False),
    Case("table-ctrl-c", "DISK_2880", [Run(["-f", "2880", "-r", "A.IMG"], typed=[KEY_CTRL_C], watch=True)],
         check=check_table_ctrl_c, same_as_linux=False),
]


# --- running ---------------------------------------------------------------

def lay_out(case, folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "FD.IMG"), "wb") as f:
        f.write(getattr(IMG, case.disk))
    if case.drive_b:
        with open(os.path.join(folder, "FDB.IMG"), "wb") as f:
            f.write(getattr(IMG, case.drive_b))
    for name, data in case.files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(getattr(IMG, data) if isinstance(data, str) else data)
    for i, run in enumerate(case.runs):
        with open(os.path.join(folder, "KEYS%d.TXT" % i), "wb") as f:
            f.write(run.keys)


def collect(case, folder, result, tools):
    with open(os.path.join(folder, "FD.IMG"), "rb") as f:
        result.disk = f.read()
    for name in os.listdir(folder):
        if name.upper() in tools or name.upper() in ("FD.IMG", "FDB.IMG") or name.upper().startswith(
                ("KEYS", "OUT", "ERR", "RC", "WATCH")):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            result.files[name.upper()] = f.read()


def run_linux(case, folder, varnok):
    lay_out(case, folder)
    result = Result()
    for i, run in enumerate(case.runs):
        env = {k: v for k, v in os.environ.items() if k != "POSIXLY_CORRECT"}
        env.update({"VARNOK_DRIVE_A": os.path.join(folder, "FD.IMG"),
                    "VARNOK_DRIVE_B": os.path.join(folder, "FDB.IMG") if case.drive_b else ""})
        env.update(run.env)
        env.update(run.linux_env)
        with open(os.path.join(folder, "KEYS%d.TXT" % i), "rb") as keys:
            p = subprocess.run([PROGRAM_PATH] + run.args, executable=varnok, cwd=folder, env=env,
                               stdin=keys, capture_output=True, timeout=30)
        result.out.append(p.stdout.decode("latin-1"))
        result.err.append(p.stderr.decode("latin-1"))
        result.codes.append(p.returncode)
        if run.linux_after:
            run.linux_after(folder)
    collect(case, folder, result, set())
    return result


def dos_text(data, what, failures):
    """The DOS program's text as the Linux program writes it: LF for CR LF,
    and UTF-8 for the DOS code page's sharp s (E1h)."""
    if b"\xc3\x9f" in data:
        failures.append("%s: UTF-8 where the DOS character set belongs: %r" % (what, data[:200]))
    text = data.replace(b"\xe1", "\u00df".encode()).decode("latin-1")
    if "\n" in text.replace("\r\n", "") or "\r" in text.replace("\r\n", ""):
        failures.append("%s: a line end that is not CR LF: %r" % (what, text[:200]))
    return text.replace("\r\n", "\n")


def run_dos(case, folder, exe, errto, failures, tools=()):
    """tools: further programs the runs use, copied beside the program."""
    lay_out(case, folder)
    shutil.copy(exe, os.path.join(folder, "VARNOK.EXE"))
    shutil.copy(errto, os.path.join(folder, "ERRTO.COM"))
    for tool in tools:
        shutil.copy(tool, folder)
    with open(os.path.join(folder, "dosbox.conf"), "w") as f:
        f.write(DOSBOX_CONF)
    # DOSBox takes only about ten -c commands, so the runs go into a batch
    # file, which ends DOSBox when it is done.
    lines = []
    for i, run in enumerate(case.runs):
        for name, value in run.env.items():
            lines.append("set %s=%s" % (name, value))
        pad = run.pad if isinstance(run.pad, str) else "%X" % run.pad
        if run.watch:
            pad += " /TWATCH%d.TXT" % i
        stdin = " < KEYS%d.TXT" % i
        if run.typed is not None:
            pad += " /K" + "".join("%04X" % key for key in run.typed)
            if not run.redirected:
                stdin = ""
        if run.break_at is not None:
            pad += " /Q%X" % run.break_at
        if run.trace:
            pad += " /R"
        lines += run.before
        lines.append("ERRTO /%s ERR%d.TXT RC%d.TXT %s %s > OUT%d.TXT%s"
                     % (pad, i, i, PROGRAM_PATH, " ".join(run.args), i, stdin))
        lines += run.after
        for name in run.env:
            lines.append("set %s=" % name)
    lines.append("exit")
    with open(os.path.join(folder, "RUNS.BAT"), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    mount = "imgmount a c:\\FD.IMG -t floppy" if case.mount == "a" else \
        "imgmount %s c:\\FD.IMG -t floppy -fs none" % case.mount
    argv = ["dosbox", "-conf", os.path.join(folder, "dosbox.conf"), "-c", "mount c %s" % folder,
            "-c", "c:", "-c", mount]
    # DOSBox's INT 13h serves drive B: only from an image mounted by number.
    if case.drive_b:
        argv += ["-c", "imgmount 1 c:\\FDB.IMG -t floppy -fs none"]
    for command in getattr(case, "mounts", ()):  # further drives
        argv += ["-c", command]
    argv += ["-c", "RUNS.BAT"]
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    try:
        p = subprocess.run(argv, cwd=folder, env=env, capture_output=True, timeout=45)
    except FileNotFoundError:
        raise SystemExit("FAIL: dosbox is not installed (scripts/deps.sh installs it)")
    except subprocess.TimeoutExpired:
        raise SystemExit("FAIL: DOSBox did not end within 45 s")
    if p.returncode != 0:
        raise SystemExit("FAIL: DOSBox ended with %d:\n%s" % (p.returncode, p.stdout.decode(errors="replace")))
    result = Result()
    for i in range(len(case.runs)):
        def read(name):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                raise SystemExit("FAIL: run %d left no %s: the program did not run under DOSBox\n%s"
                                 % (i, name, p.stdout.decode(errors="replace")))
            with open(path, "rb") as f:
                return f.read()
        result.out.append(dos_text(read("OUT%d.TXT" % i), "run %d standard output" % i, failures))
        result.err.append(dos_text(read("ERR%d.TXT" % i), "run %d standard error" % i, failures))
        result.codes.append(int(read("RC%d.TXT" % i)))
        result.watches.append(Trace(read("WATCH%d.TXT" % i)) if case.runs[i].watch else None)
    collect(case, folder, result, {"VARNOK.EXE", "ERRTO.COM", "DOSBOX.CONF", ".DOSBOX", "RUNS.BAT"} |
            {os.path.basename(tool).upper() for tool in tools})
    return result


def compare(case, dos, linux):
    failures = []
    for i, run in enumerate(case.runs):
        line = " ".join(run.args)
        for what, d, l in (("standard output", dos.out[i], linux.out[i]),
                           ("standard error", dos.err[i], linux.err[i]),
                           ("exit code", dos.codes[i], linux.codes[i])):
            if d != l:
                failures.append("run %d (%s): %s differs\n  DOS:   %r\n  Linux: %r" % (i, line, what, d, l))
    if dos.disk != linux.disk:
        first = next(i for i in range(len(dos.disk)) if dos.disk[i] != linux.disk[i])
        failures.append("the diskettes differ, first at byte %d (sector %d)" % (first, first // SECTOR))
    if sorted(dos.files) != sorted(linux.files):
        failures.append("files made: DOS %s, Linux %s" % (sorted(dos.files), sorted(linux.files)))
    for name in dos.files:
        if name in linux.files and dos.files[name] != linux.files[name]:
            failures.append("%s differs" % name)
    return failures


def chosen_case(cases, options):
    """A runner's command line: with --list, prints the names of `cases` and
    gives no case; else the arguments and the case that --case names. Each
    of `options` is taken with a value."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    for option in ("--case",) + tuple(options):
        parser.add_argument(option)
    a = parser.parse_args()
    if a.list:
        print("\n".join(c.name for c in cases))
        return a, None
    case = next((c for c in cases if c.name == a.case), None)
    if case is None:
        raise SystemExit("FAIL: no case %r" % a.case)
    return a, case


def report(case, dos, failures, work, width=300, note=lambda i: ""):
    """Prints each run of `case` under DOSBox and the failures; the exit code."""
    for i, run in enumerate(case.runs):
        print("run %d: %s %s" % (i, PROGRAM_PATH, " ".join(run.args)))
        print("  standard error: %r" % dos.err[i][:width])
        print("  standard output: %r" % dos.out[i][:width])
        print("  exit code: %d%s" % (dos.codes[i], note(i)))
    if failures:
        print("FAIL (%s; files in %s):" % (case.name, work))
        for f in failures:
            print("  " + f)
        return 1
    print("PASS: %s%s" % (case.name, ", the same under DOSBox and on Linux" if case.same_as_linux else ""))
    return 0


def main():
    a, case = chosen_case(CASES, ("--exe", "--errto", "--varnok", "--work", "--memory-kb"))
    if case is None:
        return 0
    global MEMORY_KB
    MEMORY_KB = int(a.memory_kb)
    if callable(case.runs):
        case.runs = case.runs()

    failures = []
    work = os.path.abspath(a.work)
    dos = run_dos(case, os.path.join(work, "dos"), os.path.abspath(a.exe), os.path.abspath(a.errto),
                  failures)
    if case.same_as_linux:
        linux = run_linux(case, os.path.join(work, "linux"), os.path.abspath(a.varnok))
        failures += compare(case, dos, linux)
    failures += ["own check: " + f for f in case.check(dos)]
    return report(case, dos, failures, a.work)


if __name__ == "__main__":
    sys.exit(main())
