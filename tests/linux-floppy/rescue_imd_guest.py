#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Rescues a damaged disk into an IMD file through the kernel's own floppy
driver, in the Linux guest of floppy_guest.py, with the bad sectors of
rescue_guest.py (badsector.ko turns the controller's answer to a read of a
chosen sector into a data CRC error).

First pass, the module loaded: the program lists exactly the bad sectors and
fails; in the file (fetched from the guest) exactly those are unavailable,
every other sector is the disk's, and libdsk's dsktrans finds read errors on
exactly those. The floppy driver hands over no data of a sector that failed,
so none of them is "data with error".

Second pass, the module loaded again with other sectors bad, each just
before a bad one (the driver reads on from the sector asked for to the end
of the cylinder, never back): a pass that read anything but the sectors the
file lacks, a whole track side say, would meet them. It reads the four,
meets none, and the file becomes the disk, which dsktrans and -c agree on.
"""

import base64
import gzip
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "guest"))
import guestlib as gl  # noqa: E402
from guestlib import read_file, write_file  # noqa: E402
import rescue_guest as rg  # noqa: E402

SECTORS = 18
BAD = rg.BAD
# Just before the bad sectors: bad in the second pass.
ELSEWHERE = [(5, 0, 6), (40, 0, 18), (79, 1, 17)]


def fetch(g, path, into):
    """The guest's file `path`, through the console, kept at `into`."""
    text = g.run("gzip -c %s | base64" % path)
    data = gzip.decompress(base64.b64decode("".join(text.split())))
    write_file(into, data)
    return data


def scenarios(g, c, ctx):
    disk, work = ctx["disk"], g.work
    bad = sorted(gl.lba(*b) for b in BAD)
    imd, raw = os.path.join(work, "first.imd"), os.path.join(work, "first.img")

    c.scenario = "first pass into an IMD file, sectors bad on three track sides"
    out = g.run("insmod /img/badsector.ko lba=%s && echo loaded" % ",".join(map(str, bad)))
    if not c.that("loaded" in out, "badsector.ko did not load", out + g.run("dmesg | tail")):
        return
    began = time.monotonic()
    out = g.run("varnok -r --rescue /tmp/r.imd </dev/null; echo status=$?")
    ctx["first pass"] = time.monotonic() - began
    c.that(gl.lines_with(out, "is unreadable") ==
           ["Track %d, side %d, sector %d is unreadable" % b for b in BAD],
           "not exactly the bad sectors reported", out)
    sides = {(t, h) for t, h, _ in BAD}
    c.that("Sectors read: %d, recovered by retries: %d, still bad: %d"
           % (2880 - len(BAD), len(sides) * SECTORS - len(BAD), len(BAD)) in out,
           "no counts line", out)
    c.that("status=1" in out, "not a failure", out)
    left = g.run("ls /tmp/r.*")
    c.that(left.split() == ["/tmp/r.imd"], "more than the IMD file left", left)
    gl.check_imd(c, fetch(g, "/tmp/r.imd", imd), disk, BAD, "first pass")
    status, errors = gl.libdsk_errors(imd, raw)
    c.that(status == 0 and errors == set(BAD),
           "dsktrans reports read errors on %r, not the bad sectors" % sorted(errors))

    c.scenario = "second pass, sectors just before the bad ones bad"
    elsewhere = sorted(gl.lba(*b) for b in ELSEWHERE)
    out = g.run("rmmod badsector && insmod /img/badsector.ko lba=%s && echo moved"
                % ",".join(map(str, elsewhere)))
    c.that("moved" in out, "badsector.ko did not load again", out)
    began = time.monotonic()
    out = g.run("varnok -r --rescue /tmp/r.imd </dev/null; echo status=$?")
    ctx["second pass"] = time.monotonic() - began
    c.that("status=0" in out and gl.OK_VERDICT in out, "not a success", out)
    c.that("Sectors read: %d, recovered by retries: 0, still bad: 0" % len(BAD) in out,
           "not exactly the bad sectors read again", out)
    hits = g.run("cat /sys/module/badsector/parameters/hits").strip()
    c.that(hits == "0", "a read met the sectors bad now: it read more than the file lacks",
           hits)
    imd2, raw2 = os.path.join(work, "second.imd"), os.path.join(work, "second.img")
    gl.check_imd(c, fetch(g, "/tmp/r.imd", imd2), disk, [], "second pass")
    status, errors = gl.libdsk_errors(imd2, raw2)
    c.that(status == 0 and not errors and read_file(raw2) == disk,
           "dsktrans does not turn the file into the disk (errors %r)" % sorted(errors))

    c.scenario = "the disk compared with the file"
    out = g.run("rmmod badsector; varnok -c /tmp/r.imd </dev/null; echo status=$?")
    c.that("status=0" in out and gl.OK_VERDICT in out, "the disk differs from the file", out)


def main():
    return rg.run_guest(__doc__, "rescue-imd", {"dsktrans": "libdsk-utils"}, 9, scenarios)


if __name__ == "__main__":
    gl.exit_with(main, "linux-floppy-rescue-imd")
