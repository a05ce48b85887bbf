#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Rescues a damaged disk into an IMD file on a USB floppy drive: the drive
model of usb_guest.py (ufi_drive.cpp) behind the guest's USB storage stack,
with bad sectors that fail every READ covering them with a medium error.

First pass: the program lists exactly the bad sectors and fails; in the file
(written to the host's directory) exactly those are unavailable, every other
sector is the disk's, and libdsk's dsktrans finds read errors on exactly
those. A USB drive hands over nothing of a sector it could not read, so none
of them is "data with error".

Second pass, with other sectors of the same track sides bad instead: a pass
that read anything but the sectors the file lacks, a whole track side say,
would meet them, and the drive's log would say so. It reads the four, and
the file becomes the disk, which dsktrans and -c agree on.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "guest"))
import guestlib as gl  # noqa: E402
import usb_guest as ug  # noqa: E402

BAD = [(5, 0, 7), (40, 1, 1), (40, 1, 2), (79, 1, 18)]
ELSEWHERE = [(5, 0, 8), (40, 1, 3), (79, 1, 17)]  # bad in the second pass


def rescue(g):
    return g.run("VARNOK_DRIVE_A=/dev/sda varnok -r --rescue /host/rr.imd </dev/null; "
                 "echo status=$?")


def scenarios(g, c, ctx):
    drive, disk = ctx["drive"], ctx["disk"]
    imd, raw = drive.path("rr.imd"), os.path.join(g.work, "libdsk.img")

    c.scenario = "first pass into an IMD file, sectors bad on three track sides"
    mark = drive.mark()
    drive.insert("rescue.img", disk, bad=sorted(gl.lba(*b) for b in BAD))
    out = rescue(g)
    c.that("bad sector" in drive.since(mark), "the drive was not asked for the bad sectors")
    c.that(gl.lines_with(out, "is unreadable") ==
           ["Track %d, side %d, sector %d is unreadable" % b for b in BAD],
           "not exactly the bad sectors reported", out)
    c.that("still bad: 4" in out and "status=1" in out, "not a failure with 4 bad sectors", out)
    c.that(not os.path.exists(imd + ".tmp"), "the new file was left beside the old one")
    gl.check_imd(c, gl.read_file(imd), disk, BAD, "first pass")
    status, errors = gl.libdsk_errors(imd, raw)
    c.that(status == 0 and errors == set(BAD),
           "dsktrans reports read errors on %r, not the bad sectors" % sorted(errors))

    c.scenario = "second pass, other sectors of those track sides bad"
    drive.set("rescue.img", bad=sorted(gl.lba(*b) for b in ELSEWHERE))
    mark = drive.mark()
    out = rescue(g)
    c.that("status=0" in out and "Sectors read: 4, recovered by retries: 0, still bad: 0" in out,
           "the second pass did not read exactly the four", out)
    log = drive.since(mark)
    c.that("bad sector" not in log, "a read met the sectors bad now", log)
    gl.check_imd(c, gl.read_file(imd), disk, [], "second pass")
    status, errors = gl.libdsk_errors(imd, raw)
    c.that(status == 0 and not errors and gl.read_file(raw) == disk,
           "dsktrans does not turn the file into the disk (errors %r)" % sorted(errors))

    c.scenario = "the disk compared with the file"
    drive.set("rescue.img")
    out = ug.varnok(g, "-c /host/rr.imd")
    c.that(gl.OK_VERDICT in out, "the disk differs from the file", out)
    c.that(gl.read_file(drive.path("rescue.img")) == disk, "the disk changed")


def main():
    began = time.monotonic()
    args = gl.arguments(__doc__, ("--model", "the statically linked drive model"))
    kernel = gl.prepare(args, ug.MODULES, dict(gl.QEMU_TOOLS, dsktrans="libdsk-utils"),
                        static=[args.model])
    initrd = os.path.join(args.work, "initrd.cpio")
    order = gl.load_order(kernel)
    init = gl.init_script(order, ug.DRIVE_SETUP + gl.COMMANDS, {"usb_storage": "delay_use=0"})
    gl.build_initramfs(initrd, kernel, args.varnok, {}, order, init=init,
                       files=[("bin/ufi_drive", 0o100755, gl.read_file(args.model))])
    share = os.path.join(args.work, "rescue-imd", "share")
    os.makedirs(share)
    qemu = ["-fsdev", "local,id=share,path=%s,security_model=none" % share,
            "-device", "virtio-9p-pci,fsdev=share,mount_tag=host"]
    g = gl.Guest("rescue-imd", os.path.join(args.work, "rescue-imd"), kernel, initrd, qemu)
    drive = ug.Drive(share)
    c = gl.session(g, scenarios, {"drive": drive, "disk": gl.pattern(1440, 10)}, dmesg_lines=60)
    return gl.report([(c, [("drive log", drive.since(0))])], began,
                     "ctest -R usb-floppy-rescue-imd")


if __name__ == "__main__":
    gl.exit_with(main, "usb-floppy-rescue-imd")
