#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""IMD files, the disk grid and --auto in the DOS program, under DOSBox.

The cases of dosbox_test.py, with what they cannot show: an IMD file read on
DOS against the Linux program's (they differ in the header's date line),
IMD files that libdsk's dsktrans wrote, the disk grid on the console (saved
from the screen by SCREEN.COM), and --auto runs, with the keys where
DOSBox's BIOS tells no disk change and through CHGLINE.COM, which gives
drive A: a change line.

    features_test.py --list
    features_test.py --case NAME --exe VARNOK.EXE --errto ERRTO.COM \\
        --screen SCREEN.COM --chgline CHGLINE.COM --varnok build/varnok --work DIR
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_test as base  # noqa: E402
from dosbox_test import IMG, SECTOR, expect  # noqa: E402

DONE = "Disk(s) successfully processed\n"
NO_CHANGE_LINE = "Drive A: cannot tell a disk change; a key goes on to the next disk\n"
NEXT_DISK = "--- Press <SPACE> or <ENTER> for proceeding, or <ESC> for aborting ---\n"


class Run(base.Run):
    """A run of dosbox_test.py, and: `before`, DOS commands run first;
    `screen`, standard output and error stay the console, whose text is
    saved afterwards."""

    def __init__(self, args, before=(), screen=False, **kw):
        super().__init__(args, **kw)
        self.before = list(before)
        self.screen = screen


class Case(base.Case):
    """A case of dosbox_test.py, checked against the Linux program by
    `linux_check(dos, linux)` where the files may not be the same bytes."""

    def __init__(self, name, disk, runs, linux_check=None, **kw):
        super().__init__(name, disk, runs, **kw)
        self.linux_check = linux_check


def dsktrans_imd(raw, fmt):
    """raw as an IMD file written by libdsk's dsktrans."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "in.img"), "wb") as f:
            f.write(raw)
        try:
            subprocess.run(["dsktrans", "-itype", "raw", "-format", fmt, "in.img", "-otype", "imd",
                            "out.imd"], cwd=tmp, check=True, capture_output=True)
        except FileNotFoundError:
            raise SystemExit("FAIL: dsktrans is not installed (scripts/deps.sh installs it)")
        with open(os.path.join(tmp, "out.imd"), "rb") as f:
            return f.read()


def imd_body(data):
    """An IMD file without its first line, the one with the date."""
    end = data.find(b"\r\n")
    return data[end + 2:] if data.startswith(b"IMD ") and end > 0 else None


# --- IMD ---------------------------------------------------------------------

IMD_READS = (("A.IMD", "DISK_1440"), ("B.IMD", "DISK_720"), ("C.IMD", "DISK_360"))


def imd_read_runs():
    return [Run(["-f", "1440", "-r", "A.IMD"]), Run(["-f", "720", "-r", "B.IMD"]),
            Run(["-f", "360", "-r", "--comment=BOX3", "C.IMD"])]


def check_imd_read(r):
    return expect(r.err == [DONE] * 3 and r.codes == [0] * 3, "verdicts %r, codes %s" % (r.err, r.codes)) + \
        expect(r.files.get("C.IMD", b"").find(b"\r\nBOX3\r\n\x1a") > 0, "the comment is not in C.IMD")


# The disk of every run is the one image: each run reads it in its format.
def check_imd_same_as_linux(dos, linux):
    failures = []
    for i in range(len(dos.err)):
        failures += expect((dos.out[i], dos.err[i], dos.codes[i]) == (linux.out[i], linux.err[i], linux.codes[i]),
                           "run %d: DOS %r, Linux %r" % (i, (dos.err[i], dos.codes[i]), (linux.err[i], linux.codes[i])))
    for name, _ in IMD_READS:
        d, l = imd_body(dos.files.get(name, b"")), imd_body(linux.files.get(name, b""))
        failures += expect(d is not None and d == l, "%s differs from the Linux program's beyond the date line"
                           % name)
        failures += expect(dos.files.get(name, b"")[:11] == linux.files.get(name, b"")[:11], "%s: header" % name)
    return failures


def check_imd_dsktrans(kb):
    def check(r):
        return expect(r.disk == getattr(IMG, "OTHER_%d" % kb), "-w NEW.IMD did not write the disk dsktrans made it of") + \
            expect(r.err == [DONE, DONE, DONE], "verdicts: %r" % r.err) + \
            expect(r.out[1] == "" and r.out[2].count("is different!") > 0,
                   "-c: %r; -c of the other disk: %r" % (r.out[1], r.out[2][:200]))
    return check


def imd_dsktrans_case(kb):
    """-w and -c of IMD files that dsktrans made of a disk of kb KB, and of another."""
    fmt = ["-f", str(kb)]
    return Case("imd-dsktrans-%d" % kb, "OTHER_%d" % kb,
                [Run(fmt + ["-w", "NEW.IMD"]), Run(fmt + ["-c", "NEW.IMD"]), Run(fmt + ["-c", "OLD.IMD"])],
                files={"NEW.IMD": lambda: dsktrans_imd(getattr(IMG, "OTHER_%d" % kb), "ibm%d" % kb),
                       "OLD.IMD": lambda: dsktrans_imd(getattr(IMG, "DISK_%d" % kb), "ibm%d" % kb)},
                check=check_imd_dsktrans(kb))


# --- the disk grid ------------------------------------------------------------

GRID = ["Track sides, side 0 above side 1, tracks from 0:",
        "".join(str(t // 10) if t % 10 == 0 else " " for t in range(80)).rstrip(),
        "." * 19 + "X" + "." * 30 + "X" + "." * 29,
        "." * 80,
        ". all read  + recovered by retries  X some unreadable or differing  - not tried"]


def check_grid(r):
    screen = r.files.get("SCR0.TXT", b"").decode("latin-1").split("\r\n")
    # Each row of 80 tracks fills the screen's width: no empty line between.
    at = next((i for i, line in enumerate(screen) if line == GRID[0]), None)
    shown = screen[at:at + len(GRID)] if at is not None else []
    return expect(shown == GRID, "the grid on the screen:\n%s" % "\n".join(screen)) + \
        expect(r.codes[0] == 0, "exit code %d" % r.codes[0]) + \
        expect("Track sides" not in r.err[1] and r.out[1].count("is different!") == 2,
               "standard output redirected: %r %r" % (r.out[1], r.err[1]))


# --- --auto ------------------------------------------------------------------

def sha(data):
    return hashlib.sha256(data).hexdigest()


def check_records(r, names, log, failures):
    """The manifest checks out with sha256sum -c, and jq reads the log."""
    with tempfile.TemporaryDirectory() as tmp:
        for name in names + ["SHA256.SUM"]:
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(r.files.get(name, b""))
        p = subprocess.run(["sha256sum", "-c", "SHA256.SUM"], cwd=tmp, capture_output=True, text=True)
        failures += expect(p.returncode == 0 and p.stdout.count(": OK") == len(names),
                           "sha256sum -c: %r %r" % (p.stdout, p.stderr))
        with open(os.path.join(tmp, "LOG.JSN"), "wb") as f:
            f.write(r.files.get(log, b""))
        p = subprocess.run(["jq", "-c", "[.disk, .image, .format, .read, .bad, .sha256, .outcome]",
                            "LOG.JSN"], cwd=tmp, capture_output=True, text=True)
    records = [json.loads(line) for line in p.stdout.splitlines()] if p.returncode == 0 else None
    want = [[i + 1, name, 1440, 2880, 0, sha(IMG.DISK_1440), "done"] for i, name in enumerate(names)]
    failures += expect(records == want, "the log: %r %r" % (p.stdout, p.stderr))
    seconds = [json.loads(line)["seconds"] for line in r.files.get(log, b"").decode().splitlines()]
    # DOSBox moves a disk's sectors at once: its timer may not tick meanwhile.
    failures += expect(all(isinstance(s, (int, float)) and 0 <= s < 60 for s in seconds), "seconds: %r" % seconds)
    return failures


def disk_line(name):
    return "%s: 1440 KB, 2880 sectors read, 0 bad, SHA-256 %s\n" % (name, sha(IMG.DISK_1440))


# DOSBox's BIOS answers INT 13h 15h with 01h, no change line: the run says so
# once and waits for a key between disks, as without --auto.
def check_auto_keys(r):
    failures = []
    names = ["BOX01.IMG", "BOX02.IMG", "BOX03.IMG"]
    twice = "\a%s is the same disk as BOX01.IMG\n"
    failures += expect(r.err[0] == NO_CHANGE_LINE + NEXT_DISK + twice % "BOX02.IMG" + NEXT_DISK +
                       twice % "BOX03.IMG" + "Disks: 3 done, 0 failed, 2 duplicated\n",
                       "standard error: %r" % r.err[0])
    # The keys are echoed, as without --auto.
    failures += expect(r.out[0] == disk_line(names[0]) + "32\n" + disk_line(names[1]) + "13\n" + disk_line(names[2]),
                       "standard output: %r" % r.out[0])
    failures += expect(r.codes == [0, 1, 1, 1, 1], "exit codes %s" % r.codes)
    failures += expect(all(r.files.get(n) == IMG.DISK_1440 for n in names), "the images")
    failures += check_records(r, names, "LOG.JSN", failures=[])
    # Names DOS would cut short are refused before a disk is read: the
    # pattern's own, and one whose number outgrows the run of #.
    failures += expect(r.err[1] == "Cannot use LONGNAME##.IMG: not a DOS file name (up to 8 characters, a dot "
                       "and up to 3)\n", "a long pattern: %r" % r.err[1])
    failures += expect(r.err[2] == NO_CHANGE_LINE + "Cannot use DISKS1000.IMG: not a DOS file name (up to 8 "
                       "characters, a dot and up to 3)\nDisks: 0 done, 0 failed, 0 duplicated\n",
                       "a number too wide: %r" % r.err[2])
    failures += expect(r.err[3] == "Cannot use A:BOX##.IMG: it is on the disk in drive A:\n",
                       "a pattern on the disk read: %r" % r.err[3])
    failures += expect(r.err[4] == "Cannot use LONGLOGNAME.JSN: not a DOS file name (up to 8 characters, a dot "
                       "and up to 3)\n", "a long log name: %r" % r.err[4])
    failures += expect(r.disk == IMG.DISK_1440 and "DISKS1000.IMG" not in r.files, "a disk or file was touched")
    return failures


# Through CHGLINE the drive has a change line: every third look the disk
# goes out or comes back, and the run reads each disk that comes, with no
# key (standard input is an empty file, whose end does not end the wait).
def check_auto_change_line(r):
    failures = []
    names = ["BOX001.IMG", "BOX002.IMG", "BOX003.IMG"]
    twice = "\a%s is the same disk as BOX001.IMG\n"
    failures += expect(r.err[0] == twice % "BOX002.IMG" + twice % "BOX003.IMG" +
                       "Disks: 3 done, 0 failed, 2 duplicated\n", "standard error: %r" % r.err[0])
    failures += expect(r.out[0] == "".join(disk_line(n) for n in names), "standard output: %r" % r.out[0])
    failures += expect(r.codes[0] == 0, "exit code %d" % r.codes[0])
    failures += check_records(r, names, "LOG.JSN", failures=[])
    # -w --auto writes the image onto each disk that comes.
    failures += expect(r.err[1] == "Disks: 2 done, 0 failed, 0 duplicated\n" and
                       r.out[1] == "Disk 1: written\nDisk 2: written\n" and r.codes[1] == 0,
                       "-w --auto: %r %r" % (r.out[1], r.err[1]))
    failures += expect(r.disk == IMG.OTHER_1440, "-w --auto did not write the disk")
    return failures


# The drive starts empty. ESC typed while the run waits ends it normally,
# Ctrl-C as an abort, and the waiting line is gone from the screen; with
# standard input redirected, its ESC is no key, the keyboard's is.
def check_auto_wait(r):
    screen = r.files.get("SCR0.TXT", b"").decode("latin-1").split("\r\n")
    closing = "Disks: 0 done, 0 failed, 0 duplicated"
    at = next((i for i, line in enumerate(screen) if line.startswith("C:\\>ERRTO")), None)
    return expect(at is not None and screen[at + 1:at + 2] == [closing], "ESC on the screen:\n%s" % "\n".join(screen)) + \
        expect(r.err[1] == "Aborting due to user intervention!\n" + closing + "\n", "Ctrl-C: %r" % r.err[1]) + \
        expect(r.err[2] == closing + "\n", "ESC typed, input redirected: %r" % r.err[2]) + \
        expect(r.err[3] == "Disks: 1 done, 0 failed, 0 duplicated\n" and r.out[3] == disk_line("ONE.IMG"),
               "ESC in the redirected input: %r %r" % (r.out[3], r.err[3])) + \
        expect(r.codes == [0, 1, 0, 0], "exit codes %s" % r.codes) + \
        expect(sorted(n for n in r.files if n.endswith(".IMG")) == ["ONE.IMG"], "images: %s" % sorted(r.files))


CASES = [
    Case("imd-read", "DISK_1440", imd_read_runs(), check=check_imd_read, linux_check=check_imd_same_as_linux),
] + [imd_dsktrans_case(kb) for kb in (360, 720, 1200, 1440)] + [
    Case("grid", "DIFFERENT", [Run(["-c", "A.IMG"], screen=True), Run(["-c", "A.IMG"])],
         files={"A.IMG": "DISK_1440"}, check=check_grid, same_as_linux=False),
    Case("auto-keys", "DISK_1440",
         [Run(["--auto", "--count", "3", "--log", "LOG.JSN", "-r", "BOX##.IMG"], keys=b" \r"),
          Run(["--auto", "-r", "LONGNAME##.IMG"]),
          Run(["--auto", "-r", "DISKS###.IMG"]),
          Run(["--auto", "-r", "A:BOX##.IMG"]),
          Run(["--auto", "--log", "LONGLOGNAME.JSN", "-r", "BOX##.IMG"])],
         files={"DISKS999.IMG": b"x"}, check=check_auto_keys, same_as_linux=False),
    Case("auto-change-line", "DISK_1440",
         [Run(["--auto", "--count", "3", "--log", "LOG.JSN", "-r", "BOX###.IMG"], before=["CHGLINE 3"]),
          Run(["--auto", "--count", "2", "-w", "NEW.IMG"])],
         files={"NEW.IMG": "OTHER_1440"}, check=check_auto_change_line, same_as_linux=False),
    Case("auto-wait", "DISK_1440",
         [Run(["--auto", "-r", "A##.IMG"], before=["CHGLINE 10E"], typed=[base.KEY_ESC], screen=True),
          Run(["--auto", "-r", "B##.IMG"], typed=[base.KEY_CTRL_C]),
          Run(["--auto", "-r", "C##.IMG"], typed=[base.KEY_ESC], redirected=True, keys=b"\x1b"),
          Run(["--auto", "--count", "1", "-r", "ONE.IMG"], keys=b"\x1b\x1b")],
         check=check_auto_wait, same_as_linux=False),
]


# --- running ---------------------------------------------------------------

def run_dos(case, folder, tools, failures):
    """As dosbox_test.run_dos, with the DOS commands of each run first and
    the console's text saved after a run that leaves its output there."""
    case.files = {k: v() if callable(v) else v for k, v in case.files.items()}
    base.lay_out(case, folder)
    for name, path in tools.items():
        shutil.copy(path, os.path.join(folder, name))
    with open(os.path.join(folder, "dosbox.conf"), "w") as f:
        f.write(base.DOSBOX_CONF)
    lines = []
    for i, run in enumerate(case.runs):
        lines += run.before
        keys = "" if run.typed is not None and not run.redirected else " < KEYS%d.TXT" % i
        typed = " /K" + "".join("%04X" % k for k in run.typed) if run.typed is not None else ""
        if run.screen:
            lines += ["cls", "ERRTO /0%s CON RC%d.TXT %s %s%s" % (typed, i, base.PROGRAM_PATH, " ".join(run.args), keys),
                      "SCREEN SCR%d.TXT" % i]
        else:
            lines.append("ERRTO /0%s ERR%d.TXT RC%d.TXT %s %s > OUT%d.TXT%s"
                         % (typed, i, i, base.PROGRAM_PATH, " ".join(run.args), i, keys))
    lines.append("exit")
    with open(os.path.join(folder, "RUNS.BAT"), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    argv = ["dosbox", "-conf", os.path.join(folder, "dosbox.conf"), "-c", "mount c %s" % folder,
            "-c", "c:", "-c", "imgmount a c:\\FD.IMG -t floppy", "-c", "RUNS.BAT"]
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    try:
        p = subprocess.run(argv, cwd=folder, env=env, capture_output=True, timeout=50)
    except FileNotFoundError:
        raise SystemExit("FAIL: dosbox is not installed (scripts/deps.sh installs it)")
    except subprocess.TimeoutExpired:
        raise SystemExit("FAIL: DOSBox did not end within 50 s")
    if p.returncode != 0:
        raise SystemExit("FAIL: DOSBox ended with %d" % p.returncode)
    result = base.Result()
    for i, run in enumerate(case.runs):
        def read(name):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                raise SystemExit("FAIL: run %d left no %s: the program did not run under DOSBox" % (i, name))
            with open(path, "rb") as f:
                return f.read()
        screen = run.screen
        result.out.append("" if screen else base.dos_text(read("OUT%d.TXT" % i), "run %d stdout" % i, failures))
        result.err.append("" if screen else base.dos_text(read("ERR%d.TXT" % i), "run %d stderr" % i, failures))
        result.codes.append(int(read("RC%d.TXT" % i)))
    base.collect(case, folder, result, {n.upper() for n in tools} | {"DOSBOX.CONF", ".DOSBOX", "RUNS.BAT"})
    return result


def main():
    a, case = base.chosen_case(CASES, ("--exe", "--errto", "--screen", "--chgline", "--varnok", "--work"))
    if case is None:
        return 0
    failures = []
    work = os.path.abspath(a.work)
    tools = {"VARNOK.EXE": a.exe, "ERRTO.COM": a.errto, "SCREEN.COM": a.screen, "CHGLINE.COM": a.chgline}
    dos = run_dos(case, os.path.join(work, "dos"), {k: os.path.abspath(v) for k, v in tools.items()}, failures)
    if case.linux_check or case.same_as_linux:
        linux = base.run_linux(case, os.path.join(work, "linux"), os.path.abspath(a.varnok))
        failures += case.linux_check(dos, linux) if case.linux_check else base.compare(case, dos, linux)
    failures += ["own check: " + f for f in case.check(dos)]
    return base.report(case, dos, failures, a.work, width=400)


if __name__ == "__main__":
    sys.exit(main())
