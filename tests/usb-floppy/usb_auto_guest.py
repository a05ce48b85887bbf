#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Disks read hands-free from a USB floppy drive: --auto on the drive model
of usb_guest.py, in the same guest.

The program's standard input is /dev/null, so only the drive can tell it
that the next disk is in. The first disk is in at the start; the host then
takes the medium out (the drive answers TEST UNIT READY with "medium not
present") and puts the second one in (a unit attention, then good status);
the third comes in place of the second with no empty moment between them,
so only the unit attention tells it. Checked on the host: each image
against its disk, `sha256sum -c` of the manifest, the drive's log of the
two answers, the closing line and the status. Then the program waits on
the empty drive for ten seconds, which may cost it no more than 1% of the
guest's core.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "guest"))
import guestlib as gl  # noqa: E402
from guestlib import Failure, read_file  # noqa: E402
from usb_guest import DRIVE_SETUP, MODULES, Drive  # noqa: E402

READ_TIMEOUT = 40  # seconds for one disk to be read and recorded
SEEDS = [21, 22, 23]
WAIT_SECONDS = 10  # of waiting on an empty drive, for the share of a core it takes


def wait_for_record(drive, n):
    """Until the program's line for disk `n` is in its output, in the
    shared directory."""
    deadline = time.monotonic() + READ_TIMEOUT
    out = ""
    while time.monotonic() < deadline:
        if os.path.exists(drive.path("out")):
            out = read_file(drive.path("out")).decode(errors="replace")
            if re.search(r"u-%d\.img: .*(SHA-256|failed|aborted)" % n, out):
                return out
        time.sleep(0.2)
    raise Failure("disk %d not recorded within %d s:\n%s" % (n, READ_TIMEOUT, out))


def scenarios(g, c, ctx):
    drive = ctx["drive"]
    disks = [gl.pattern(1440, seed) for seed in SEEDS]

    c.scenario = "three disks with --auto, no key"
    os.makedirs(drive.path("box"))
    drive.insert("disk1.img", disks[0])
    mark = drive.mark()
    g.send("(VARNOK_DRIVE_A=/dev/sda varnok -r --auto --count 3 /host/box/u-#.img </dev/null "
           ">/host/out 2>&1; echo status=$? >>/host/out) &")
    wait_for_record(drive, 1)
    time.sleep(1.5)  # the watch begins once the line is out
    drive.set()  # taken out
    time.sleep(1.5)
    drive.insert("disk2.img", disks[1])
    wait_for_record(drive, 2)
    time.sleep(1.5)
    drive.insert("disk3.img", disks[2])  # swapped with no empty moment
    out = wait_for_record(drive, 3)
    deadline = time.monotonic() + 20
    while "status=" not in out and time.monotonic() < deadline:
        time.sleep(0.2)
        out = read_file(drive.path("out")).decode(errors="replace")
    log = drive.since(mark)
    c.that("status=0" in out, "not a success", out)
    c.that("Disks: 3 done, 0 failed, 0 duplicated" in out, "no closing line", out)
    c.that("cannot tell a disk change" not in out, "TEST UNIT READY not used", out)
    c.that("command 00 failed: sense 2/3A/00" in log and "command 00 failed: sense 6/28/00" in log,
           "the drive never answered medium not present and medium changed", log)

    c.scenario = "waiting on an empty drive for %d s" % WAIT_SECONDS
    drive.set()
    g.run("VARNOK_DRIVE_A=/dev/sda varnok -r --auto --count 1 /tmp/w.img </dev/null >/tmp/w.out "
          "2>&1 & echo $! >/tmp/w.pid")
    time.sleep(1)
    _, total0, own0 = gl.cpu_ticks(g, "/tmp/w.pid")
    time.sleep(WAIT_SECONDS)
    _, total1, own1 = gl.cpu_ticks(g, "/tmp/w.pid")
    waited = g.run("kill $(cat /tmp/w.pid); wait $(cat /tmp/w.pid); cat /tmp/w.out")
    share = (own1 - own0) / (total1 - total0)
    ctx["wait"] = share
    c.that(share < 0.01, "the waiting program took %.2f%% of a core" % (share * 100))
    c.that("cannot tell a disk change" not in waited and "Disks: 0 done" in waited,
           "not a watch by TEST UNIT READY, ended by SIGTERM", waited)

    c.scenario = "the box afterwards"
    for n, disk in enumerate(disks, 1):
        c.that(read_file(drive.path("box/u-%d.img" % n)) == disk, "u-%d.img is not its disk" % n)
    checked = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=drive.path("box"),
                             capture_output=True, text=True)
    c.that(checked.returncode == 0 and checked.stdout.count(": OK") == 3,
           "sha256sum -c does not verify the box", checked.stdout + checked.stderr)


def main():
    began = time.monotonic()
    args = gl.arguments(__doc__, ("--model", "the statically linked drive model"))
    kernel = gl.prepare(args, MODULES, dict(gl.QEMU_TOOLS, sha256sum="coreutils"),
                        static=[args.model])
    initrd = os.path.join(args.work, "initrd.cpio")
    order = gl.load_order(kernel)
    init = gl.init_script(order, DRIVE_SETUP + gl.COMMANDS, {"usb_storage": "delay_use=0"})
    gl.build_initramfs(initrd, kernel, args.varnok, {}, order, init=init,
                       files=[("bin/ufi_drive", 0o100755, read_file(args.model))])
    share = os.path.join(args.work, "auto", "share")
    os.makedirs(share)
    qemu = ["-fsdev", "local,id=share,path=%s,security_model=none" % share,
            "-device", "virtio-9p-pci,fsdev=share,mount_tag=host"]
    g = gl.Guest("auto", os.path.join(args.work, "auto"), kernel, initrd, qemu)
    drive = Drive(share)
    ctx = {"drive": drive}
    c = gl.session(g, scenarios, ctx, dmesg_lines=60)
    if "wait" in ctx:
        print("waiting: the program took %.3f%% of the guest's core" % (ctx["wait"] * 100))
    return gl.report([(c, [("drive log", drive.since(0))])], began, "ctest -R usb-floppy-auto")


if __name__ == "__main__":
    gl.exit_with(main, "usb-floppy-auto")
