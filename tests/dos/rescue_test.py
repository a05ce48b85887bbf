#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The DOS program's rescue under DOSBox, with read faults made by FAULTS.COM,
against the Linux program's rescue of the same faults on a virtual diskette
(readfaults.so, preloaded, fails the same reads of the disk file); and DOS's
critical errors on the drive of the image file.

    rescue_test.py --list
    rescue_test.py --case NAME --exe VARNOK.EXE --errto ERRTO.COM --faults FAULTS.COM \\
        --varnok build/varnok --shim readfaults.so --work DIR
"""

import os
import shutil
import subprocess
import sys

import dosbox_test as db
from dosbox_test import Case, Run, expect

SECTOR = 512
CRC, NOT_FOUND, TIMEOUT = 0x10, 0x04, 0x80
ERRNO = {CRC: "EIO", NOT_FOUND: "ENOSPC", TIMEOUT: "ENXIO"}  # the Linux program's stand-ins


def lba(track, head, sector, sectors=18):
    """A sector of a double-sided disk, 1.44 MB unless told."""
    return (track * 2 + head) * sectors + sector - 1


class Faults:
    """Read faults of one run: (track, head, sector, status, tries) each, and
    on DOS besides the point where the program is stopped, and a drive whose
    file calls meet a critical error."""

    def __init__(self, sectors=(), kill=None, critical=None, per_track=18):
        self.sectors, self.kill, self.critical = list(sectors), kill, critical
        self.per_track = per_track  # sectors of a track side of the disk

    def dos_table(self):
        data = b""
        for track, head, sector, status, tries in self.sectors:
            data += bytes([ord("S"), 0, track, head, sector, status, tries, 0])
        if self.kill is not None:
            data += bytes([ord("K")]) + self.kill.to_bytes(2, "little") + bytes([0x7F, 0, 0, 0, 0])
        if self.critical is not None:
            drive, code, ending, function = (tuple(self.critical) + (b"\0\0\0", 0))[:4]
            data += bytes([ord("C"), drive, code]) + ending + bytes([function, 0])
        return data

    def linux_env(self, shim):
        listed = ",".join("%d:%s:%d" % (lba(t, h, s, self.per_track), ERRNO[status], tries)
                          for t, h, s, status, tries in self.sectors)
        return {"LD_PRELOAD": shim, "ASAN_OPTIONS": "verify_asan_link_order=0",
                "VARNOK_FAULT_FILE": "/FD.IMG", "VARNOK_FAULTS": listed}


SHIM = None  # readfaults.so, from the command line


def faulty(args, faults, after=(), linux_after=None, index=None, keys=b""):
    """A run under `faults`: FAULTS.COM loads F<index>.BIN just before it,
    and they stay until another run loads its own."""
    run = Run(args, keys=keys, before=["FAULTS F%d.BIN" % index], after=after, linux_after=linux_after)
    run.faults = faults
    return run


# --- the rescue of the same faults by both programs -------------------------

# Track 5 side 0 sector 7, a CRC error that the third try of the track side
# reads; track 10 side 1 sector 3, not found on four reads, so the sector
# phase's second round gets it; track 20 side 0 sector 18 and track 30 side 1
# sectors 1 and 2, which the first pass never reads.
FIRST_PASS = Faults([(5, 0, 7, CRC, 2), (10, 1, 3, NOT_FOUND, 4), (20, 0, 18, CRC, 99),
                     (30, 1, 1, NOT_FOUND, 99), (30, 1, 2, CRC, 99)])
# The second pass reads only the three bad sectors: one of them on its
# second try.
SECOND_PASS = Faults([(20, 0, 18, CRC, 1), (30, 1, 1, NOT_FOUND, 99), (30, 1, 2, CRC, 99)])


def snapshot(i):
    """After run i: the image and the map, kept as IMG<i>.BIN and MAP<i>.TXT."""
    dos = ["copy R.IMG IMG%d.BIN > NUL" % i, "copy R.MAP MAP%d.TXT > NUL" % i]

    def linux(folder):
        shutil.copy(os.path.join(folder, "R.IMG"), os.path.join(folder, "IMG%d.BIN" % i))
        shutil.copy(os.path.join(folder, "R.IMG.map"), os.path.join(folder, "MAP%d.TXT" % i))
    return dos, linux


def rescue_runs():
    runs = []
    for i, faults in enumerate([FIRST_PASS, SECOND_PASS, Faults()]):
        dos, linux = snapshot(i)
        runs.append(faulty(["-r", "--rescue", "R.IMG"], faults, after=dos, linux_after=linux, index=i))
    runs[1].watch = True  # ERRTO counts its INT 13h calls
    # And a rescue with its comparison, which skips what the map calls unread.
    runs.append(faulty(["-r", "--rescue", "-c", "S.IMG"], FIRST_PASS, index=3))
    return runs


def marked(image, sectors):
    data = bytearray(image)
    for n in sectors:
        data[n * SECTOR:(n + 1) * SECTOR] = b"VARNOK:BADSECTOR" * 32
    return bytes(data)


def check_rescue(r):
    disk = db.IMG.DISK_1440
    unreadable = "Track 20, side 0, sector 18 is unreadable\nTrack 30, side 1, sector 1 is unreadable\n" \
        "Track 30, side 1, sector 2 is unreadable\n"
    bad = [lba(20, 0, 18), lba(30, 1, 1), lba(30, 1, 2)]
    # Recovered: every sector of a track side read by a retry, the 18 of
    # track 5 side 0 and of track 10 side 1, and the good ones of the two
    # track sides with bad sectors.
    return expect(r.out[0] == unreadable + "Sectors read: 2877, recovered by retries: 69, still bad: 3\n",
                  "first pass: %r" % r.out[0]) + \
        expect(r.files.get("IMG0.BIN") == marked(disk, bad), "first pass: not the disk with three markers") + \
        expect(r.out[1] == unreadable.split("\n", 1)[1] +
               "Sectors read: 1, recovered by retries: 1, still bad: 2\n", "second pass: %r" % r.out[1]) + \
        expect(r.files.get("IMG1.BIN") == marked(disk, bad[1:]), "second pass: not the disk with two markers") + \
        expect(r.out[2] == "Sectors read: 2, recovered by retries: 0, still bad: 0\n", "third pass: %r" % r.out[2]) + \
        expect(r.files.get("R.IMG") == disk, "the third pass did not make the disk whole") + \
        expect(r.codes == [1, 1, 0, 1], "exit codes %s" % r.codes) + \
        expect(r.files.get("S.IMG") == marked(disk, bad), "-r --rescue -c: the image") + \
        expect(r.watches[1] is not None and r.watches[1].calls <= 30,
               "the second pass made %s INT 13h calls; a whole pass makes 160 reads and more"
               % (r.watches[1] and r.watches[1].calls)) + \
        expect(b"\r\n" in r.files.get("MAP0.TXT", b"") and
               b"\n" not in r.files.get("MAP0.TXT", b"").replace(b"\r\n", b""), "the map's lines end in CR LF")


# A drive that answers 80h (not ready) where a disk should: the pass ends
# there with -r's line, and keeps what it has read.
def not_ready_runs():
    return [faulty(["-r", "--rescue", "R.IMG"], Faults([(40, 0, 1, TIMEOUT, 99)]), index=0,
                   after=snapshot(0)[0], linux_after=snapshot(0)[1])]


def check_not_ready(r):
    return expect(r.err[0].startswith("Error reading side 0, track 40\n"), "%r" % r.err[0]) + \
        expect(r.codes == [1], "exit codes %s" % r.codes) + \
        expect(r.files.get("R.IMG", b"")[:lba(40, 0, 1) * SECTOR] == db.IMG.DISK_1440[:lba(40, 0, 1) * SECTOR],
               "the sectors before track 40")


# The largest format: a map of 5,760 sectors beside two track buffers of 36
# sectors, for the comparison.
def check_2880(r):
    return expect(r.out[0] == "Track 79, side 1, sector 36 is unreadable\n"
                  "Sectors read: 5759, recovered by retries: 35, still bad: 1\n"
                  "Sectors skipped, unread in the map: 1\n", "%r" % r.out[0]) + \
        expect(r.codes == [1], "exit codes %s" % r.codes)


# --- either program reads the other's map ----------------------------------

def cross_runs():
    return [faulty(["-r", "--rescue", "R.IMG"], SECOND_PASS, index=0)]


def check_cross(r):
    disk = db.IMG.DISK_1440
    return expect(r.codes == [1], "exit code %s" % r.codes) + \
        expect(r.out[0].endswith("Sectors read: 1, recovered by retries: 1, still bad: 2\n"),
               "the pass over the other program's map: %r" % r.out[0]) + \
        expect(r.files.get("R.IMG") == marked(disk, [lba(30, 1, 1), lba(30, 1, 2)]), "the image")


# --- a crash at every step of a map's save ---------------------------------

# The second pass saves its map twice (before it first writes the image, and
# at its end), each with two deletes and two renames: it is stopped before
# each of those eight, and once not at all. The third pass must take
# whatever map the stop left, and end with the whole disk and its map.
KILLS = list(range(1, 10))
ONE_BAD = Faults([(20, 0, 18, CRC, 99)])


def crash_runs():
    runs = [faulty(["-r", "--rescue", "R.IMG"], ONE_BAD, index=0,
                   after=["copy R.IMG FIRST.BIN > NUL", "copy R.MAP FIRST.TXT > NUL"])]
    for k in KILLS:
        restore = ["copy FIRST.BIN R.IMG > NUL", "copy FIRST.TXT R.MAP > NUL"]
        runs.append(faulty(["-r", "--rescue", "R.IMG"], Faults([(20, 0, 18, CRC, 1)], kill=k),
                           index=len(runs), after=["dir /b R.* > LEFT%d.TXT" % k, "FAULTS /V > VEC%d.TXT" % k]))
        runs[-1].before = restore + runs[-1].before
        runs.append(faulty(["-r", "--rescue", "R.IMG"], Faults(), index=len(runs),
                           after=["copy R.IMG DONE%d.BIN > NUL" % k, "copy R.MAP DONE%d.TXT > NUL" % k]))
    return runs


def check_crash(r):
    disk = db.IMG.DISK_1440
    failures = expect(r.codes[0] == 1, "first pass: exit code %d" % r.codes[0])
    whole = None
    for j, k in enumerate(KILLS):
        stopped, third = 1 + 2 * j, 2 + 2 * j
        failures += expect(r.codes[stopped] == (0x7F if k <= 8 else 0),
                           "stopped before call %d: exit code %d" % (k, r.codes[stopped]))
        failures += expect(r.codes[third] == 0 and r.err[third] == "Disk(s) successfully processed\n",
                           "after a stop before call %d: %r, exit code %d (left %r)"
                           % (k, r.err[third], r.codes[third], r.files.get("LEFT%d.TXT" % k)))
        failures += expect(r.files.get("DONE%d.BIN" % k) == disk, "after a stop before call %d: the image" % k)
        whole = whole or r.files.get("DONE%d.TXT" % k)
        failures += expect(r.files.get("DONE%d.TXT" % k) == whole, "after a stop before call %d: the map" % k)
    # The states the stops left: the old map aside, with no map, at one.
    left = {" ".join(sorted(set(r.files.get("LEFT%d.TXT" % k, b"").decode("latin-1").split()) - {"R.IMG"}))
            for k in KILLS}
    # DOS put its critical error handler back also where the program was
    # ended in the middle of a call.
    failures += expect(all(r.files.get("VEC%d.TXT" % k) == b"INT 24h as it was\r\n" for k in KILLS),
                       "INT 24h after the stops: %r" % [r.files.get("VEC%d.TXT" % k) for k in KILLS])
    failures += expect("R.$$$ R.MA~" in left, "no stop left the old map aside alone: %s" % sorted(left))
    return failures


# A crash left the old map aside and no map; the next pass cannot put its
# own map in place (the rename fails): the old one stays aside for the pass
# after it, which makes the image whole.
def aside_runs():
    runs = [faulty(["-r", "--rescue", "R.IMG"], ONE_BAD, index=0,
                   after=["copy R.MAP R.MA~ > NUL", "del R.MAP"]),
            faulty(["-r", "--rescue", "R.IMG"], Faults([(20, 0, 18, CRC, 99)], critical=(2, 0, b"$$$", 0x56)),
                   index=1, after=["dir /b R.* > LEFT.TXT"]),
            faulty(["-r", "--rescue", "R.IMG"], Faults(), index=2)]
    return runs


def check_aside(r):
    left = set(r.files.get("LEFT.TXT", b"").decode("latin-1").split())
    return expect(r.err[1] == "Cannot rename R.$$$ to R.MAP: Disk is write-protected\n"
                  "Error processing disk(s)!\n", "the save that fails: %r" % r.err[1]) + \
        expect("R.MA~" in left and "R.MAP" not in left, "left after it: %s" % sorted(left)) + \
        expect(r.codes == [1, 1, 0], "exit codes %s" % r.codes) + \
        expect(r.files.get("R.IMG") == db.IMG.DISK_1440, "the image") + \
        expect(not {"R.MA~", "R.$$$"} & set(r.files) and "R.MAP" in r.files, "files: %s" % sorted(r.files))


# --- DOS's critical errors on the image's drive ----------------------------

# Drive D: holds the image files (a folder of the host); FAULTS.COM makes
# its file calls meet DOS's critical errors. DOSBox's own DOS never raises
# INT 24h, and has no write-protected disk.
DRIVE_D = 3
WRITE_PROTECTED, NOT_READY = 0x00, 0x02


def critical_runs():
    verify = ["FAULTS /V > VEC%d.TXT"]

    def run(args, code, i):
        r = faulty(args, Faults(critical=(DRIVE_D, code)), index=i, after=[v % i for v in verify])
        return r
    return [run(["-r", "D:X.IMG"], WRITE_PROTECTED, 0),
            run(["-r", "--rescue", "D:Y.IMG"], NOT_READY, 1),
            run(["-r", "C.IMG"], WRITE_PROTECTED, 2)]


def check_critical(r):
    failed = "Error processing disk(s)!\n"
    return expect(r.err[0] == "Cannot create D:X.IMG: Disk is write-protected\n" + failed,
                  "write-protected: %r" % r.err[0]) + \
        expect(r.err[1] == "Cannot create D:Y.IMG: Drive not ready\n" + failed, "not ready: %r" % r.err[1]) + \
        expect(r.err[2] == "Disk(s) successfully processed\n", "another drive: %r" % r.err[2]) + \
        expect(r.codes == [1, 1, 0], "exit codes %s" % r.codes) + \
        expect(all("Abort" not in r.out[i] for i in range(3)), "DOS's question: %r" % r.out) + \
        expect(all(r.files.get("VEC%d.TXT" % i) == b"INT 24h as it was\r\n" for i in range(3)),
               "INT 24h afterwards: %r" % [r.files.get("VEC%d.TXT" % i) for i in range(3)]) + \
        expect(r.files.get("C.IMG") == db.IMG.DISK_1440, "C.IMG is not the disk")


# A floppy that fills up: a 360 KB disk image as drive D:, with a file on
# it, takes part of a 1.44 MB image, and then no more.
def full_floppy():
    return db.with_file(db.pattern_image(360, 7), "FILL.BIN", bytes(200 * 1024))


def check_full(r):
    return expect(r.err[0] == "Error while writing output file!\nError processing disk(s)!\n",
                  "-r onto a full floppy: %r" % r.err[0]) + \
        expect(r.err[1].startswith("Error while writing output file!\n") and
               r.err[1].endswith("Error processing disk(s)!\n"), "--rescue onto a full floppy: %r" % r.err[1]) + \
        expect(r.codes == [1, 1], "exit codes %s" % r.codes) + \
        expect(all("Abort" not in o for o in r.out), "DOS's question: %r" % r.out)


# --- names ------------------------------------------------------------------

# An image of the map's own extension has no map; a plain -r over a rescued
# image takes its map away, and the old one a crash left aside.
def names_runs():
    return [Run(["-r", "--rescue", "D.MAP"]), Run(["-r", "--rescue", "E.$$$"]),
            faulty(["-r", "--rescue", "R.IMG"], ONE_BAD, index=2, after=["copy R.MAP R.MA~ > NUL"]),
            faulty(["-r", "R.IMG"], Faults(), index=3, keys=b"y"), faulty(["-r", "M.MAP"], Faults(), index=4)]


def check_names(r):
    refused = "Cannot use %s for a rescue: its map would have the same name\nError processing disk(s)!\n"
    return expect(r.err[0] == refused % "D.MAP", "D.MAP: %r" % r.err[0]) + \
        expect(r.err[1] == refused % "E.$$$", "E.$$$: %r" % r.err[1]) + \
        expect(r.codes == [1, 1, 1, 0, 0], "exit codes %s" % r.codes) + \
        expect(r.files.get("R.IMG") == db.IMG.DISK_1440 and r.files.get("M.MAP") == db.IMG.DISK_1440,
               "the plain reads") + \
        expect(not {"D.MAP", "E.$$$", "R.MAP", "R.MA~"} & set(r.files), "files left: %s" % sorted(r.files))


def make_cases():
    cases = [
        Case("rescue-faults", "DISK_1440", rescue_runs(), check=check_rescue),
        Case("rescue-not-ready", "DISK_1440", not_ready_runs(), check=check_not_ready),
        Case("rescue-2880", "DISK_2880",
             [faulty(["-f", "2880", "-r", "--rescue", "-c", "T.IMG"],
                     Faults([(79, 1, 36, CRC, 99)], per_track=36), index=0)], check=check_2880),
        Case("rescue-cross", "DISK_1440", cross_runs(), check=check_cross, same_as_linux=False),
        Case("rescue-crash", "DISK_1440", crash_runs(), check=check_crash, same_as_linux=False),
        Case("critical-errors", "DISK_1440", critical_runs(), check=check_critical, same_as_linux=False),
        Case("rescue-aside", "DISK_1440", aside_runs(), check=check_aside, same_as_linux=False),
        Case("rescue-names", "DISK_1440", names_runs(), check=check_names, same_as_linux=False),
        Case("full-floppy", "DISK_1440", [Run(["-r", "D:X.IMG"]), Run(["-r", "--rescue", "D:Y.IMG"])],
             check=check_full, same_as_linux=False),
    ]
    by_name = {c.name: c for c in cases}
    by_name["critical-errors"].mounts = ["mount d %s"]  # a folder of its own, filled in by main()
    by_name["full-floppy"].mounts = ["imgmount d c:\\FULL.IMG -t floppy"]
    by_name["full-floppy"].files = {"FULL.IMG": full_floppy()}
    return cases


def lay_faults(case, folder):
    for i, run in enumerate(case.runs):
        if hasattr(run, "faults"):
            with open(os.path.join(folder, "F%d.BIN" % i), "wb") as f:
                f.write(run.faults.dos_table())


def map_text(data):
    return data.replace(b"\r\n", b"\n")


def compare_rescue(case, dos, linux):
    """As dosbox_test.compare, with the map's other name and line ends."""
    failures = []
    for i, run in enumerate(case.runs):
        for what, d, l in (("standard output", dos.out[i], linux.out[i]),
                           ("standard error", dos.err[i], linux.err[i]),
                           ("exit code", dos.codes[i], linux.codes[i])):
            if d != l:
                failures.append("run %d (%s): %s differs\n  DOS:   %r\n  Linux: %r"
                                % (i, " ".join(run.args), what, d, l))
    names = lambda files: sorted(n for n in files if not n.startswith("F") or not n.endswith(".BIN"))
    linux_files = {(n[:-len(".IMG.MAP")] + ".MAP" if n.endswith(".IMG.MAP") else n): v
                   for n, v in linux.files.items()}
    if names(dos.files) != names(linux_files):
        failures.append("files made: DOS %s, Linux %s" % (names(dos.files), names(linux_files)))
    for name in names(dos.files):
        d, l = dos.files[name], linux_files.get(name)
        if name.endswith((".MAP", ".TXT")):
            d, l = map_text(d), l and map_text(l)
        if d != l:
            failures.append("%s differs:\n  DOS:   %r\n  Linux: %r" % (name, d[:400], (l or b"")[:400]))
    return failures


def main():
    a, case = db.chosen_case(make_cases(), ("--exe", "--errto", "--faults", "--varnok", "--shim", "--work"))
    if case is None:
        return 0
    work = os.path.abspath(a.work)
    shim = os.path.abspath(a.shim)
    for run in case.runs:
        if hasattr(run, "faults"):
            run.linux_env = run.faults.linux_env(shim)
    failures = []
    folder = os.path.join(work, "dos")
    if case.name == "critical-errors":
        case.mounts = [m % os.path.join(work, "drive-d") for m in case.mounts]
        shutil.rmtree(os.path.join(work, "drive-d"), ignore_errors=True)
        os.makedirs(os.path.join(work, "drive-d"))
    if case.name == "rescue-cross":
        # The Linux program's first pass, for the DOS program's second.
        linux_first = Case("first", "DISK_1440", [faulty(["-r", "--rescue", "R.IMG"], FIRST_PASS, index=0)])
        linux_first.runs[0].linux_env = FIRST_PASS.linux_env(shim)
        db.run_linux(linux_first, os.path.join(work, "linux-first"), os.path.abspath(a.varnok))
        with open(os.path.join(work, "linux-first", "R.IMG"), "rb") as f:
            image = f.read()
        with open(os.path.join(work, "linux-first", "R.IMG.map"), "rb") as f:
            linux_map = f.read()
        case.files = {"R.IMG": image, "R.MAP": linux_map}
    original_lay_out = db.lay_out

    def lay_out(c, where):
        original_lay_out(c, where)
        lay_faults(c, where)
    db.lay_out = lay_out
    dos = db.run_dos(case, folder, os.path.abspath(a.exe), os.path.abspath(a.errto), failures,
                     tools=[os.path.abspath(a.faults)])
    if case.same_as_linux:
        linux = db.run_linux(case, os.path.join(work, "linux"), os.path.abspath(a.varnok))
        failures += compare_rescue(case, dos, linux)
    if case.name == "rescue-cross":
        # And the Linux program's pass over the DOS program's map.
        back = Case("back", "DISK_1440", [faulty(["-r", "--rescue", "R.IMG"], Faults(), index=0)],
                    files={"R.IMG": dos.files["R.IMG"], "R.IMG.map": dos.files["R.MAP"]})
        back.runs[0].linux_env = Faults().linux_env(shim)
        linux = db.run_linux(back, os.path.join(work, "linux-back"), os.path.abspath(a.varnok))
        failures += expect(linux.codes == [0] and linux.files.get("R.IMG") == db.IMG.DISK_1440 and
                           linux.out[0] == "Sectors read: 2, recovered by retries: 0, still bad: 0\n",
                           "the Linux program's pass over the DOS map: %r %r" % (linux.out, linux.err))
        failures += expect(b"\r\n" in dos.files["R.MAP"], "the DOS map's lines do not end in CR LF")
    failures += ["own check: " + f for f in case.check(dos)]
    return db.report(case, dos, failures, a.work)


if __name__ == "__main__":
    sys.exit(main())
