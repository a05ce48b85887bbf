#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A box of disks read hands-free through the kernel's floppy driver, in the
Linux guest of floppy_guest.py (tests/guest/guestlib.py).

The program runs with --auto and standard input at /dev/null, so no key
can go on to the next disk: only the drive's disk-change line can. The host
changes the disks with QEMU's monitor: `eject`, a pause, and `change` for
the next disk, except once where `change` alone swaps one disk for another
between two looks at the drive. Five disks, the fourth the same as the
second. Checked: each image against its disk, `sha256sum -c` of the
manifest, the manifest's checksums against the host's, the duplicate
warning, the closing line and the status. Beside it, a second guest
waits on an empty drive for ten seconds, which may cost the program no more
than 1% of the guest's core.
"""

import hashlib
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "guest"))
import guestlib as gl  # noqa: E402
from guestlib import Failure, write_file  # noqa: E402

READ_TIMEOUT = 40  # seconds for one disk to be read and recorded
WAIT_SECONDS = 10  # of waiting on an empty drive, for the share of a core it takes
# The disks in the order they go in: the fourth is the second again.
SEEDS = [11, 12, 13, 12, 14]
SWAP_ONLY = 2  # the disk after this one (counted from 0) comes by `change` alone
TOOLS = dict(gl.QEMU_TOOLS, sha256sum="coreutils")


def image(n):
    return "/tmp/box/d-%03d.img" % n


def wait_for_record(g, n, out_path):
    """Until the program's line for disk `n` is in its output."""
    deadline = time.monotonic() + READ_TIMEOUT
    name = re.escape(image(n))
    while time.monotonic() < deadline:
        out = g.run("cat %s" % out_path)
        if re.search(name + r": .*(SHA-256|failed|aborted)", out):
            return out
        time.sleep(0.5)
    raise Failure("disk %d not recorded within %d s:\n%s" % (n, READ_TIMEOUT, out))


def scenarios(g, c, ctx):
    c.scenario = "five disks with --auto, no key"
    g.run("mkdir -p /tmp/box")
    g.send("(varnok -r --auto --count %d /tmp/box/d-###.img </dev/null >/tmp/out 2>&1; "
           "echo status=$? >>/tmp/out) &" % len(SEEDS))
    began = time.monotonic()
    for n in range(1, len(SEEDS) + 1):
        out = wait_for_record(g, n, "/tmp/out")
        if n == len(SEEDS):
            break
        # The watch begins once the line is out; a swap before it would be
        # taken for the disk just read.
        time.sleep(1.5)
        if n - 1 == SWAP_ONLY:
            g.monitor("change f0 %s raw" % ctx["paths"][n])
        else:
            g.monitor("eject f0")
            time.sleep(1.5)  # several looks find the drive empty
            g.monitor("change f0 %s raw" % ctx["paths"][n])
    deadline = time.monotonic() + 20
    while "status=" not in out and time.monotonic() < deadline:
        time.sleep(0.5)
        out = g.run("cat /tmp/out")
    ctx["seconds"] = time.monotonic() - began
    c.that("status=0" in out, "not a success", out)
    c.that("Disks: 5 done, 0 failed, 1 duplicated" in out, "no closing line", out)
    c.that(gl.lines_with(out, "is the same disk as") ==
           ["\a%s is the same disk as d-002.img" % image(4)],
           "not exactly one duplicate warning with the bell, for disk 4", out)
    c.that("cannot tell a disk change" not in out, "the change line not used", out)

    c.scenario = "the box afterwards"
    for n, seed in enumerate(SEEDS, 1):
        c.that(gl.guest_md5(g, image(n)) == gl.md5(gl.pattern(1440, seed)),
               "%s is not its disk" % image(n))
    checked = g.run("cd /tmp/box && sha256sum -c SHA256SUMS; echo status=$?; cd /")
    c.that(checked.count(": OK") == len(SEEDS) and "status=0" in checked,
           "sha256sum -c does not verify the box", checked)
    manifest = g.run("cat /tmp/box/SHA256SUMS")
    want = ["%s  d-%03d.img" % (hashlib.sha256(gl.pattern(1440, seed)).hexdigest(), n)
            for n, seed in enumerate(SEEDS, 1)]
    c.that([l for l in manifest.splitlines() if l.strip()] == want,
           "the manifest does not hold the disks' checksums in order", manifest)


def scenarios_wait(g, c, ctx):
    c.scenario = "waiting on an empty drive for %d s" % WAIT_SECONDS
    g.run("varnok -r --auto --count 1 /tmp/w.img </dev/null >/tmp/w.out 2>&1 & echo $! >/tmp/w.pid")
    time.sleep(1)
    busy0, total0, own0 = gl.cpu_ticks(g, "/tmp/w.pid")
    time.sleep(WAIT_SECONDS)
    busy1, total1, own1 = gl.cpu_ticks(g, "/tmp/w.pid")
    out = g.run("kill $(cat /tmp/w.pid); wait $(cat /tmp/w.pid); cat /tmp/w.out")
    own, busy = (own1 - own0) / (total1 - total0), (busy1 - busy0) / (total1 - total0)
    ctx["wait"] = (own, busy)
    c.that(own < 0.01, "the waiting program took %.2f%% of a core" % (own * 100))
    c.that("cannot tell a disk change" not in out and "Disks: 0 done" in out,
           "not a watch of the change line, ended by SIGTERM", out)


def main():
    args = gl.arguments(__doc__)
    kernel = gl.prepare(args, gl.FLOPPY_MODULES, TOOLS)
    initrd = os.path.join(args.work, "initrd.cpio")
    gl.build_initramfs(initrd, kernel, args.varnok, {}, gl.FLOPPY_MODULES)
    work = os.path.join(args.work, "guest")
    os.makedirs(work)
    paths = []
    for n, seed in enumerate(SEEDS, 1):
        paths.append(os.path.join(work, "disk%d.img" % n))
        write_file(paths[-1], gl.pattern(1440, seed))
    ctx = {"paths": paths}
    began = time.monotonic()
    wait = os.path.join(args.work, "wait")
    os.makedirs(wait)
    # Side by side: the box in one guest, an empty drive waited on in another.
    runs = gl.side_by_side([
        lambda: gl.session(gl.Guest("auto", work, kernel, initrd, gl.floppy(0, 144, paths[0])),
                           scenarios, ctx),
        lambda: gl.session(gl.Guest("wait", wait, kernel, initrd, gl.floppy(0, 144)),
                           scenarios_wait, ctx)])
    print("five disks read in %.1f s" % ctx.get("seconds", 0))
    if "wait" in ctx:
        print("waiting: the program %.3f%%, the whole guest %.3f%% of its core" %
              tuple(x * 100 for x in ctx["wait"]))
    return gl.report([(c, []) for c in runs], began, "ctest -R linux-floppy-auto")


if __name__ == "__main__":
    gl.exit_with(main, "linux-floppy-auto")
