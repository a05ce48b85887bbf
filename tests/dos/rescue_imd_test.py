#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The DOS program's rescue into IMD files under DOSBox, with read faults
made by FAULTS.COM, against the Linux program's rescue of the same faults on
a virtual diskette (readfaults.so); and stops of the DOS program while it
puts a new file in the old one's place.

A PC BIOS that answers 10h (CRC error) has transferred the sector: the DOS
program keeps those bytes as "data with error". The Linux program is given
no data with a CRC error, so there such sectors are unavailable; apart from
that and the header's date, both programs write the same file. The DOS runs
are refused a delete or rename of a file that is open, as DR DOS and DOS's
file sharing refuse one.

    rescue_imd_test.py --list
    rescue_imd_test.py --case NAME --exe VARNOK.EXE --errto ERRTO.COM --faults FAULTS.COM \\
        --varnok build/varnok --shim readfaults.so --work DIR
"""

import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "guest"))
import dosbox_test as db  # noqa: E402
import guestlib  # noqa: E402
import rescue_test as rt  # noqa: E402
from dosbox_test import Case, expect  # noqa: E402
from rescue_test import CRC, TIMEOUT, Faults, faulty  # noqa: E402

SECTOR = 512
UNAVAILABLE, NORMAL, COMPRESSED, ERROR, COMPRESSED_ERROR = 0, 1, 2, 5, 6


def disk_sector(address):
    n = rt.lba(*address)
    return db.IMG.DISK_1440[n * SECTOR:(n + 1) * SECTOR]


def without_error_data(data):
    """The IMD file `data` as a platform that hands over no data with a CRC
    error writes it: data-with-error records unavailable, the date line
    left out."""
    end = data.index(b"\x1a") + 1
    out = bytearray(data[data.index(b"\r\n") + 2:end])
    at = end
    while at < len(data):
        count = data[at + 3]
        out += data[at:at + 5 + count]
        at += 5 + count
        for _ in range(count):
            kind = data[at]
            length = 0 if kind == UNAVAILABLE else 1 if kind % 2 == 0 else SECTOR
            out += bytes([UNAVAILABLE]) if kind in (ERROR, COMPRESSED_ERROR) else data[at:at + 1 + length]
            at += 1 + length
    return bytes(out)


def sectors(data):
    """{(track, side, sector): (kind, bytes or None)}, or None where the
    file does not parse."""
    try:
        return guestlib.parse_imd(data)[1]
    except (guestlib.Failure, ValueError, IndexError):
        return None


def check_sectors(data, unavailable, with_error, what):
    """`data` holds every sector of the 1.44 MB disk as the disk has it, but
    for the sectors `unavailable` and those `with_error`, which hold the
    disk's bytes as data with error."""
    found = sectors(data or b"")
    if found is None or len(found) != 2880:
        return ["%s: not an IMD file of 2880 sectors (%d bytes)" % (what, len(data or b""))]
    by_kind = {}
    for address, (kind, _) in found.items():
        by_kind.setdefault(kind, set()).add(address)
    wrong = sorted(a for a, (kind, body) in found.items() if kind != UNAVAILABLE and body != disk_sector(a))
    return expect(by_kind.get(UNAVAILABLE, set()) == set(unavailable),
                  "%s: unavailable %s" % (what, sorted(by_kind.get(UNAVAILABLE, set()))[:8])) + \
        expect(by_kind.get(ERROR, set()) == set(with_error),
               "%s: data with error in %s" % (what, sorted(by_kind.get(ERROR, set()))[:8])) + \
        expect(set(by_kind) <= {UNAVAILABLE, NORMAL, COMPRESSED, ERROR}, "%s: kinds %s" % (what, sorted(by_kind))) + \
        expect(not wrong, "%s: sectors that are not the disk's: %s" % (what, wrong[:5]))


def dsktrans(data):
    """libdsk's dsktrans over the IMD file `data`: the sectors it reports
    errors on, and the raw image it makes."""
    with tempfile.TemporaryDirectory() as tmp:
        path, raw = os.path.join(tmp, "x.imd"), os.path.join(tmp, "x.img")
        with open(path, "wb") as f:
            f.write(data or b"")
        code, errors = guestlib.libdsk_errors(path, raw)
        with open(raw, "rb") as f:
            return code, errors, f.read()


class Held(Faults):
    """Faults, and on DOS besides: a delete or rename of a file that is
    open fails, as DR DOS refuses one."""

    def __init__(self, faults=Faults()):
        super().__init__(faults.sectors, faults.kill, faults.critical, faults.per_track)

    def dos_table(self):
        return super().dos_table() + b"O" + bytes(7)


def snapshot(i):
    """After run i: the IMD file kept as IMD<i>.BIN."""
    def linux(folder):
        shutil.copy(os.path.join(folder, "R.IMD"), os.path.join(folder, "IMD%d.BIN" % i))
    return ["copy R.IMD IMD%d.BIN > NUL" % i], linux


# --- the rescue of the same faults by both programs -------------------------

# rescue_test's faults: a CRC error that a retry of the track side reads; a
# sector not found that the sector phase's second round gets; track 20 side
# 0 sector 18 and track 30 side 1 sector 2 with CRC errors, and track 30
# side 1 sector 1 not found, on every read of the first pass. The second
# pass reads track 20's on its second try; the third has no faults.
BAD = [(20, 0, 18), (30, 1, 1), (30, 1, 2)]
CRC_BAD = [(20, 0, 18), (30, 1, 2)]


def faults_runs():
    runs = []
    for i, faults in enumerate([rt.FIRST_PASS, rt.SECOND_PASS, Faults()]):
        dos, linux = snapshot(i)
        runs.append(faulty(["-r", "--rescue", "R.IMD"], Held(faults), after=dos, linux_after=linux, index=i))
        runs[-1].watch = i > 0  # ERRTO counts its INT 13h calls
    runs.append(faulty(["-r", "P.IMD"], Held(), index=3))  # the disk read plainly, to set beside
    return runs


def check_faults(r):
    unreadable = "".join("Track %d, side %d, sector %d is unreadable\n" % a for a in BAD)
    first, second, third = (r.files.get("IMD%d.BIN" % i) for i in range(3))
    code, errors, raw = dsktrans(first)
    failures = expect(r.out[0] == unreadable + "Sectors read: 2877, recovered by retries: 69, still bad: 3\n",
                      "first pass: %r" % r.out[0]) + \
        check_sectors(first, [(30, 1, 1)], CRC_BAD, "first pass") + \
        expect(errors == set(BAD), "dsktrans over the first pass's file: errors on %s" % sorted(errors)) + \
        expect(raw[:rt.lba(20, 0, 18) * SECTOR] == db.IMG.DISK_1440[:rt.lba(20, 0, 18) * SECTOR],
               "dsktrans over the first pass's file: not the disk before the first bad sector") + \
        expect(r.out[1] == unreadable.split("\n", 1)[1] + "Sectors read: 1, recovered by retries: 1, still bad: 2\n",
               "second pass: %r" % r.out[1]) + \
        check_sectors(second, [(30, 1, 1)], [(30, 1, 2)], "second pass") + \
        expect(r.out[2] == "Sectors read: 2, recovered by retries: 0, still bad: 0\n", "third pass: %r" % r.out[2]) + \
        check_sectors(third, [], [], "third pass") + \
        expect(r.codes == [1, 1, 0, 0], "exit codes %s" % r.codes)
    # The later passes read the sectors the file lacked, and none else: a
    # whole pass makes 160 reads and more.
    for i, most in ((1, 30), (2, 10)):
        failures += expect(r.watches[i] is not None and r.watches[i].calls <= most,
                           "pass %d made %s INT 13h calls" % (i + 1, r.watches[i] and r.watches[i].calls))
    # Whole, the file is what a plain read of the disk writes, but for the
    # first pass's date, which the later passes keep.
    failures += expect(third and r.files.get("P.IMD") and
                       third[third.index(b"\r\n"):] == r.files["P.IMD"][r.files["P.IMD"].index(b"\r\n"):],
                       "the file the rescue made whole is not what -r P.IMD wrote")
    failures += expect(first and third and first[:first.index(b"\r\n")] == third[:third.index(b"\r\n")],
                       "a later pass changed the header's date line")
    code, errors, raw = dsktrans(third)
    failures += expect(code == 0 and not errors and raw == db.IMG.DISK_1440,
                       "dsktrans over the file made whole: %d, errors on %s" % (code, sorted(errors)))
    return failures


# A drive that stops answering (80h) at track 40 side 0: the pass ends
# there, and every sector from there on is unavailable; the next pass reads
# those alone.
NOT_READY_FROM = rt.lba(40, 0, 1)


def not_ready_runs():
    runs = []
    for i, faults in enumerate([Faults([(40, 0, 1, TIMEOUT, 99)]), Faults()]):
        dos, linux = snapshot(i)
        runs.append(faulty(["-r", "--rescue", "R.IMD"], Held(faults), after=dos, linux_after=linux, index=i))
    runs[1].watch = True
    return runs


def check_not_ready(r):
    rest = [(t, s, n) for t in range(40, 80) for s in range(2) for n in range(1, 19)]
    return expect(r.err[0].startswith("Error reading side 0, track 40\n"), "%r" % r.err[0]) + \
        check_sectors(r.files.get("IMD0.BIN"), rest, [], "first pass") + \
        expect(r.out[1] == "Sectors read: %d, recovered by retries: 0, still bad: 0\n" % len(rest),
               "second pass: %r" % r.out[1]) + \
        check_sectors(r.files.get("IMD1.BIN"), [], [], "second pass") + \
        expect(r.watches[1] is not None and 80 <= r.watches[1].calls <= 100,
               "the second pass made %s INT 13h calls for 80 track sides" % (r.watches[1] and r.watches[1].calls)) + \
        expect(r.codes == [1, 0], "exit codes %s" % r.codes)


# --- a stop at every delete and rename of the file's replacement -------------

# A first pass leaves track 20 side 0 sector 18 with data with error. The
# second pass (its sector read on the second try) is stopped before each of
# its deletes and renames, and once not at all; the pass after it takes
# whatever file the stop left, the old or the new, and ends with the whole
# disk. A first pass is stopped so too: the pass after it starts anew.
KILLS = list(range(1, 6))
FIRST_KILLS = list(range(1, 4))  # a first pass has no old file to put aside
ONE_BAD = Held(Faults([(20, 0, 18, CRC, 99)]))


def crash_runs():
    runs = [faulty(["-r", "--rescue", "R.IMD"], ONE_BAD, index=0, after=["copy R.IMD FIRST.BIN > NUL"])]
    for k in KILLS:
        runs.append(faulty(["-r", "--rescue", "R.IMD"], Held(Faults([(20, 0, 18, CRC, 1)], kill=k)), index=len(runs),
                           after=["dir /b R.* > LEFT%d.TXT" % k]))
        runs[-1].before = ["copy FIRST.BIN R.IMD > NUL"] + runs[-1].before
        runs.append(faulty(["-r", "--rescue", "R.IMD"], Held(), index=len(runs),
                           after=["copy R.IMD DONE%d.BIN > NUL" % k, "dir /b R.* > END%d.TXT" % k]))
    for k in FIRST_KILLS:
        runs.append(faulty(["-r", "--rescue", "R.IMD"], Held(Faults(kill=k)), index=len(runs),
                           after=["dir /b R.* > NEWLEFT%d.TXT" % k]))
        runs[-1].before = ["del R.*"] + runs[-1].before
        runs.append(faulty(["-r", "--rescue", "R.IMD"], Held(), index=len(runs),
                           after=["copy R.IMD NEWDONE%d.BIN > NUL" % k, "del R.*"]))
    return runs


def listed(r, name):
    return sorted(set(r.files.get(name, b"").decode("latin-1").split()))


def check_crash(r):
    failures = expect(r.codes[0] == 1, "first pass: exit code %d" % r.codes[0]) + \
        check_sectors(r.files.get("FIRST.BIN"), [], [(20, 0, 18)], "first pass")
    states = set()
    for j, k in enumerate(KILLS):
        stopped, after = 1 + 2 * j, 2 + 2 * j
        left = listed(r, "LEFT%d.TXT" % k)
        states.add(" ".join(left))
        # The new file is in place once the new one's name is gone.
        new = "R.$$$" not in left
        failures += expect(r.codes[stopped] == (0x7F if k < KILLS[-1] else 0),
                           "second pass stopped before call %d: exit code %d" % (k, r.codes[stopped]))
        read = "Sectors read: %d, recovered by retries: 0, still bad: 0\n" % (0 if new else 1)
        failures += expect(r.codes[after] == 0 and r.err[after] == "Disk(s) successfully processed\n" and
                           r.out[after] == read,
                           "after a stop before call %d, which left %s: %r %r, exit code %d"
                           % (k, left, r.out[after], r.err[after], r.codes[after]))
        failures += check_sectors(r.files.get("DONE%d.BIN" % k), [], [], "after a stop before call %d" % k)
        failures += expect(listed(r, "END%d.TXT" % k) == ["R.IMD"],
                           "after a stop before call %d: left %s" % (k, listed(r, "END%d.TXT" % k)))
    failures += expect("R.$$$ R.IM~" in states, "no stop left the old file aside alone: %s" % sorted(states))
    failures += expect("R.$$$ R.IMD" in states, "no stop left the old file and the new one: %s" % sorted(states))
    base = 1 + 2 * len(KILLS)
    for j, k in enumerate(FIRST_KILLS):
        stopped, after = base + 2 * j, base + 1 + 2 * j
        left = listed(r, "NEWLEFT%d.TXT" % k)
        failures += expect(r.codes[stopped] == (0x7F if k < FIRST_KILLS[-1] else 0),
                           "first pass stopped before call %d: exit code %d" % (k, r.codes[stopped]))
        failures += expect(r.codes[after] == 0 and r.err[after] == "Disk(s) successfully processed\n",
                           "after a first pass stopped before call %d, which left %s: %r, exit code %d"
                           % (k, left, r.err[after], r.codes[after]))
        failures += check_sectors(r.files.get("NEWDONE%d.BIN" % k), [], [],
                                  "after a first pass stopped before call %d" % k)
    return failures


def make_cases():
    return [
        Case("imd-rescue-faults", "DISK_1440", faults_runs(), check=check_faults),
        Case("imd-rescue-not-ready", "DISK_1440", not_ready_runs(), check=check_not_ready),
        Case("imd-rescue-crash", "DISK_1440", crash_runs(), check=check_crash, same_as_linux=False),
    ]


def compare(case, dos, linux):
    """As dosbox_test.compare, with the IMD files as the Linux program
    writes them."""
    failures = []
    for i, run in enumerate(case.runs):
        for what, d, l in (("standard output", dos.out[i], linux.out[i]),
                           ("standard error", dos.err[i], linux.err[i]),
                           ("exit code", dos.codes[i], linux.codes[i])):
            if d != l:
                failures.append("run %d (%s): %s differs\n  DOS:   %r\n  Linux: %r"
                                % (i, " ".join(run.args), what, d, l))
    names = lambda files: sorted(n for n in files if not (n.startswith("F") and n.endswith(".BIN")))
    if names(dos.files) != names(linux.files):
        failures.append("files made: DOS %s, Linux %s" % (names(dos.files), names(linux.files)))
    for name in names(dos.files):
        d, l = dos.files[name], linux.files.get(name, b"")
        if without_error_data(d) != l[l.index(b"\r\n") + 2:]:
            failures.append("%s differs from the Linux program's, past the date and the data with error" % name)
    return failures


def main():
    a, case = db.chosen_case(make_cases(), ("--exe", "--errto", "--faults", "--varnok", "--shim", "--work"))
    if case is None:
        return 0
    work, shim = os.path.abspath(a.work), os.path.abspath(a.shim)
    for run in case.runs:
        run.linux_env = run.faults.linux_env(shim)
    original_lay_out = db.lay_out

    def lay_out(c, where):
        original_lay_out(c, where)
        rt.lay_faults(c, where)
    db.lay_out = lay_out
    failures = []
    dos = db.run_dos(case, os.path.join(work, "dos"), os.path.abspath(a.exe), os.path.abspath(a.errto), failures,
                     tools=[os.path.abspath(a.faults)])
    if case.same_as_linux:
        linux = db.run_linux(case, os.path.join(work, "linux"), os.path.abspath(a.varnok))
        failures += compare(case, dos, linux)
    failures += ["own check: " + f for f in case.check(dos)]
    return db.report(case, dos, failures, a.work,
                     note=lambda i: "; %r" % dos.watches[i] if dos.watches[i] else "")


if __name__ == "__main__":
    sys.exit(main())
