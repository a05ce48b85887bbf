#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the program on real floppy drives: the kernel's own floppy driver on
QEMU's emulated floppy controller, in a small Linux guest.

The guest is a Debian kernel (taken out of its package, not installed) with
an initramfs of busybox, the floppy and FAT modules and the statically linked
program. Its shell is driven through the serial console; disks are host files
attached to the emulated drives and changed through QMP while the guest runs.
Every scenario checks the program's messages in the guest and the host file
of the disk afterwards. Three guests run side by side, each with its own
drives.

QEMU's FORMAT TRACK succeeds without changing the disk, so formatting can be
shown to run and succeed here, not what it lays down. 360 KB disks are left
out: they hang QEMU's controller.
"""

import argparse
import ctypes
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

BOOT_TIMEOUT = 120  # seconds from QEMU's start to the guest's shell
COMMAND_TIMEOUT = 180  # seconds for one command in the guest
MODULES = ["floppy", "fat", "vfat", "nls_cp437", "nls_ascii"]  # insmod order
OK_VERDICT = "Disk(s) successfully processed"
PROMPT = "--- Press <SPACE> or <ENTER> for proceeding, or <ESC> for aborting ---"
KB = {360: (40, 9), 720: (80, 9), 1200: (80, 15), 1440: (80, 18), 2880: (80, 36)}
CHANGED = [(0, 0, 1), (40, 1, 18), (79, 0, 5)]  # (track, side, sector) where p3 differs from p2


class Failure(Exception):
    pass


# ---------------------------------------------------------------- set-up


def is_static(path):
    """True for an ELF executable without a program interpreter."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return False
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for i in range(phnum):
        ptype, = struct.unpack_from("<I", data, phoff + i * phentsize)
        if ptype == 3:  # PT_INTERP
            return False
    return True


def ensure_tools(deps):
    def missing():
        need = []
        if not shutil.which("qemu-system-x86_64"):
            need.append("qemu-system-x86")
        if not (os.path.exists("/bin/busybox") and is_static("/bin/busybox")):
            need.append("busybox-static")
        if not (shutil.which("mdir") and shutil.which("mformat") and shutil.which("mcopy")):
            need.append("mtools")
        return need

    need = missing()
    if need:
        subprocess.run(["bash", deps] + need, check=True)
        need = missing()
        if need:
            raise Failure("still missing after installing: " + " ".join(need))


def module_closure(moddir, names):
    """The modules `names` and every module they need, each as (name, path
    of its .ko under `moddir`), in an order in which insmod loads them."""
    paths = {}
    for root, _, files in os.walk(moddir):
        for f in files:
            if f.endswith(".ko"):
                paths[f[:-3].replace("-", "_")] = os.path.join(root, f)
    order = []

    def visit(name):
        key = name.replace("-", "_")
        if key in (k for k, _ in order):
            return
        if key not in paths:
            raise Failure("no module %s in the kernel package" % name)
        info = re.search(rb"(?:^|\0)depends=([^\0]*)", read_file(paths[key]))
        for dep in (info.group(1).decode().split(",") if info else []):
            if dep:
                visit(dep)
        order.append((key, paths[key]))

    for n in names:
        visit(n)
    return order


def ensure_kernel(cache, modules=MODULES):
    """The kernel of Debian's current kernel package and the modules
    `modules` with those they need, cached; the cache's file "order" lists
    them in loading order."""
    order_file = os.path.join(cache, "order")
    if os.path.exists(order_file) and os.path.exists(os.path.join(cache, "vmlinuz")):
        order = read_file(order_file).decode().split()
        if all(m.replace("-", "_") in order for m in modules) and \
                all(os.path.exists(os.path.join(cache, m + ".ko")) for m in order):
            return cache
    os.makedirs(cache, exist_ok=True)
    depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"],
                             capture_output=True, text=True).stdout
    match = re.search(r"Depends: (linux-image-[0-9][^\s]*-amd64)", depends)
    if not match:
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"],
                                 capture_output=True, text=True).stdout
        match = re.search(r"Depends: (linux-image-[0-9][^\s]*-amd64)", depends)
    if not match:
        raise Failure("no Debian kernel package found: " + depends)
    package = match.group(1)
    with tempfile.TemporaryDirectory(dir=cache) as tmp:
        os.chmod(tmp, 0o755)  # apt-get download hands the file over to its own user
        fetch = ["apt-get", "download", package]
        if subprocess.run(fetch, cwd=tmp).returncode != 0:
            subprocess.run(["apt-get", "update", "-qq"], check=True)
            subprocess.run(fetch, cwd=tmp, check=True)
        deb = [f for f in os.listdir(tmp) if f.endswith(".deb")][0]
        tree = os.path.join(tmp, "x")
        subprocess.run(["dpkg-deb", "-x", os.path.join(tmp, deb), tree], check=True)
        boot = os.path.join(tree, "boot")
        vmlinuz = [f for f in os.listdir(boot) if f.startswith("vmlinuz")][0]
        moddir = os.path.join(tree, "lib", "modules")
        moddir = os.path.join(moddir, os.listdir(moddir)[0])
        order = module_closure(moddir, modules)
        for name, path in order:
            shutil.copy(path, os.path.join(cache, name + ".ko"))
        shutil.copy(os.path.join(boot, vmlinuz), os.path.join(cache, "vmlinuz"))
        write_file(order_file, "\n".join(name for name, _ in order).encode() + b"\n")
    return cache


def load_order(cache):
    """The cached modules in loading order."""
    return read_file(os.path.join(cache, "order")).decode().split()


def cpio_newc(entries):
    """An uncompressed cpio archive in the "newc" format the kernel unpacks.
    Each entry: (name, mode, data, (rdev major, rdev minor))."""
    out = bytearray()

    def pad():
        out.extend(b"\0" * (-len(out) % 4))

    for ino, (name, mode, data, rdev) in enumerate(entries + [("TRAILER!!!", 0, b"", (0, 0))], 1):
        raw = name.encode() + b"\0"
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(raw), 0]
        out += b"070701" + "".join("%08X" % v for v in fields).encode() + raw
        pad()
        out += data
        pad()
    return bytes(out)


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs tmp /tmp
chmod 1777 /tmp
dmesg -n 1
for m in %s; do insmod /modules/$m.ko || echo "@@INSMOD-FAILED $m"; done
stty -echo
echo "@@READY"
# Commands one per line, no prompt, no echo: the host reads only their output.
while read -r line; do eval "$line"; done
""" % " ".join(MODULES)


def build_initramfs(path, kernel, varnok, images, modules=MODULES, init=INIT, files=()):
    """An initramfs with busybox, the program, the modules `modules` (from the
    kernel cache), the images under /img and `files`: (path, mode, data)."""
    def read(p):
        with open(p, "rb") as f:
            return f.read()

    d, x, r = 0o040755, 0o100755, 0o100644
    entries = [(n, d, b"", (0, 0)) for n in ["bin", "dev", "etc", "proc", "sys", "tmp", "mnt",
                                             "modules", "img"]]
    entries += [
        ("dev/console", 0o020600, b"", (5, 1)),
        ("init", x, init.encode(), (0, 0)),
        ("bin/busybox", x, read("/bin/busybox"), (0, 0)),
        ("bin/varnok", x, read(varnok), (0, 0)),
        ("etc/passwd", r, b"root:x:0:0:root:/:/bin/sh\nuser:x:1000:1000:user:/tmp:/bin/sh\n",
         (0, 0)),
        ("etc/group", r, b"root:x:0:\nuser:x:1000:\nfloppy:x:25:\n", (0, 0)),
    ]
    entries += [("modules/%s.ko" % m, r, read(os.path.join(kernel, m + ".ko")), (0, 0))
                for m in modules]
    entries += [(p, mode, data, (0, 0)) for p, mode, data in files]
    entries += [("img/" + name, r, data, (0, 0)) for name, data in images.items()]
    with open(path, "wb") as f:
        f.write(cpio_newc(entries))


# ---------------------------------------------------------------- disks


def pattern(kb, seed):
    """A disk image in which every sector differs from every other, so that
    a sector at a wrong place shows."""
    tracks, sectors = KB[kb]
    row = bytes(range(256)) * 3
    out = bytearray()
    for lba in range(tracks * 2 * sectors):
        out += struct.pack("<IIII", 0x564E4B00 | seed, lba, kb, seed * 7919 + lba)
        start = (lba * 37 + seed * 11) % 256
        out += row[start:start + 496]
    return bytes(out)


ESCAPE = re.compile(r"\x1b(\[[0-9;?]*[ -/]*[@-~]|[@-~])")


def screen(raw):
    """What a terminal would leave standing of console output: a line
    redrawn after carriage returns (the progress line) shows its last text,
    without escape sequences."""
    lines = []
    for line in raw.decode("latin-1").replace("\r\n", "\n").split("\n"):
        parts = [p for p in (ESCAPE.sub("", p) for p in line.split("\r")) if p.strip()]
        lines.append(parts[-1] if parts else "")
    return "\n".join(lines)


def md5(data):
    return hashlib.md5(data).hexdigest()


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- the guest


def die_with_parent():
    """QEMU gets SIGKILL when this script dies, however it dies."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Guest:
    """One QEMU with a shell on its serial console and QMP on a socket."""

    def __init__(self, name, work, kernel, initrd, drive_args):
        self.name = name
        self.work = work
        self.sockdir = tempfile.mkdtemp(prefix="fdq-")
        self.qmp_path = os.path.join(self.sockdir, "qmp")
        self.command = ["qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", "256",
                        "-nodefaults", "-nographic", "-serial", "stdio",
                        "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
                        "-kernel", os.path.join(kernel, "vmlinuz"), "-initrd", initrd,
                        "-append", "console=ttyS0 quiet"] + drive_args
        self.transcript = bytearray()
        self.cond = threading.Condition()
        self.eof = False
        self.count = 0
        self.proc = None
        self.qmp = None

    def start(self):
        self.proc = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, bufsize=0,
                                     preexec_fn=die_with_parent)
        threading.Thread(target=self._pump, daemon=True).start()
        self.expect(re.compile(rb"@@READY"), 0, BOOT_TIMEOUT)
        if b"@@INSMOD-FAILED" in self.transcript:
            raise Failure("a kernel module did not load")
        self._connect_qmp()

    def _pump(self):
        fd = self.proc.stdout.fileno()
        while True:
            data = os.read(fd, 65536)
            with self.cond:
                if not data:
                    self.eof = True
                    self.cond.notify_all()
                    return
                self.transcript += data
                self.cond.notify_all()

    def expect(self, regex, start, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                match = regex.search(self.transcript, start)
                if match:
                    return match
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("timed out after %d s waiting for %r" % (timeout, regex.pattern))
                if self.eof:
                    raise Failure("QEMU ended while waiting for %r" % regex.pattern)
                self.cond.wait(min(left, 1.0))

    def mark(self):
        with self.cond:
            return len(self.transcript)

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def run(self, command, timeout=COMMAND_TIMEOUT):
        """Runs a shell command line in the guest; returns its output."""
        self.count += 1
        start = self.mark()
        # Quoted apart, the marker cannot match anything but the echo's output.
        self.send('%s; echo "@@""END%d"' % (command, self.count))
        match = self.expect(re.compile(rb"@@END%d\b" % self.count), start, timeout)
        return screen(self.transcript[start:match.start()])

    def _connect_qmp(self):
        deadline = time.monotonic() + 30
        while True:
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(self.qmp_path)
                break
            except OSError:
                sock.close()
                if time.monotonic() > deadline:
                    raise Failure("no QMP socket")
                time.sleep(0.2)
        sock.settimeout(60)
        self.qmp = sock.makefile("rwb")
        self.qmp.readline()  # greeting
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        self.qmp.write(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        self.qmp.flush()
        while True:
            line = self.qmp.readline()
            if not line:
                raise Failure("QMP closed")
            reply = json.loads(line)
            if "error" in reply:
                raise Failure("QMP %s: %s" % (command, reply["error"]))
            if "return" in reply:
                return reply["return"]

    def insert(self, device, path, read_only=False):
        self.execute("blockdev-change-medium", id=device, filename=path, format="raw",
                     **{"read-only-mode": "read-only" if read_only else "read-write"})

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                self.send("poweroff -f")
                self.proc.wait(timeout=10)
            except Exception:
                pass
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.sockdir, ignore_errors=True)
        with open(os.path.join(self.work, "console.log"), "wb") as f:
            f.write(self.transcript)


def floppy(unit, kind, path=None, read_only=False):
    """QEMU arguments of drive `unit` of type `kind` (144, 288, 120), with
    the disk `path` or empty."""
    device = "floppy,unit=%d,drive-type=%d,id=drv%d" % (unit, kind, unit)
    if path is None:
        return ["-device", device]
    drive = "file=%s,if=none,id=f%d,format=raw" % (path, unit)
    if read_only:
        drive += ",readonly=on"
    return ["-drive", drive, "-device", device + ",drive=f%d" % unit]


# ---------------------------------------------------------------- scenarios


class Checks:
    def __init__(self, guest):
        self.guest = guest
        self.scenario = ""
        self.failures = []

    def that(self, condition, what, output=None):
        if not condition:
            text = "[%s] %s: %s" % (self.guest.name, self.scenario, what)
            if output is not None:
                text += "\n    program output:\n" + "".join(
                    "      | " + l + "\n" for l in output.splitlines())
            self.failures.append(text)
        return condition


def guest_md5(guest, path):
    out = guest.run("md5sum %s" % path)
    match = re.search(r"\b([0-9a-f]{32})\s+" + re.escape(path), out)
    return match.group(1) if match else None


TRACING = "/sys/kernel/tracing"


def trace_opens(g):
    """Counts the program's opens of the floppy driver's devices from here
    on, with a kprobe on the driver's open function."""
    out = g.run("mount -t tracefs nodev %s && echo 'p:fdopen floppy:floppy_open' > "
                "%s/kprobe_events && echo 1 > %s/events/kprobes/fdopen/enable && echo traced"
                % (TRACING, TRACING, TRACING))
    if "traced" not in out:
        raise Failure("no kprobe on the floppy driver's open: " + out)


def device_opens(g):
    """The program's opens of a floppy device since the last look."""
    out = g.run("grep -c '^ *varnok-.* fdopen:' %s/trace; echo > %s/trace" % (TRACING, TRACING))
    numbers = re.findall(r"^\s*(\d+)\s*$", out, re.M)
    return int(numbers[0]) if numbers else -1


def check_empty_fat12(c, path, what):
    mdir = subprocess.run(["mdir", "-i", path, "::"], capture_output=True, text=True)
    c.that(mdir.returncode == 0 and "No files" in mdir.stdout,
           "%s: mtools does not list an empty file system" % what, mdir.stdout + mdir.stderr)
    # FAT12 by its definition: fewer than 4085 clusters, and the FAT opens
    # with the media byte and FFh FFh in 12-bit entries.
    d = read_file(path)
    bps, spc, reserved, fats, roots, total, per_fat = struct.unpack_from("<HBHBHHxH", d, 11)
    media = d[21]
    clusters = (total - reserved - fats * per_fat - roots * 32 // bps) // max(spc, 1)
    fat = d[reserved * bps:reserved * bps + 4]
    c.that(clusters < 4085 and fat[:3] == bytes([media, 0xFF, 0xFF]) and fat[3] == 0,
           "%s: not an empty FAT12 (%d clusters, FAT %s)" % (what, clusters, fat.hex()))


def scenarios_main(g, c, ctx):
    """A 1.44 MB drive with a writable disk: read, write, compare, boot
    sector, format, initialise, clear."""
    disk = os.path.join(g.work, "disk.img")

    c.scenario = "-r of a 1.44 MB disk"
    out = g.run("varnok -r /tmp/r.img </dev/null")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/r.img") == md5(ctx["disk0"]), "image differs from the disk")
    c.that(read_file(disk) == ctx["disk0"], "reading changed the disk")

    c.scenario = "a key pressed mid-walk"
    # The key waits behind the command line until the walk switches the
    # terminal to single keys; it is then taken by the abort poll after the
    # first track side and dropped. The program needs the console as its
    # controlling terminal to see keys at all.
    trace_opens(g)
    g.count += 1
    start = g.mark()
    g.send('setsid -c varnok -r /tmp/k.img; echo "@@""END%d"' % g.count)
    g.proc.stdin.write(b"x")
    g.proc.stdin.flush()
    match = g.expect(re.compile(rb"@@END%d\b" % g.count), start, COMMAND_TIMEOUT)
    out = screen(g.transcript[start:match.start()])
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/k.img") == md5(ctx["disk0"]), "image differs from the disk")
    opens = device_opens(g)  # also fails if the key was left for the shell
    c.that(opens == 1, "the device was opened %d times for one disk" % opens)

    c.scenario = "-w then -c"
    out = g.run("varnok -w -c /img/p2.img </dev/null")
    c.that(OK_VERDICT in out and "is different" not in out, "write and compare not clean", out)
    c.that(read_file(disk) == ctx["p2"], "the disk is not the written image")

    c.scenario = "-c against an image that differs in three sectors"
    out = g.run("varnok -c /img/p3.img </dev/null")
    reported = [l for l in out.splitlines() if "is different" in l]
    c.that(reported == ["Track %d, sector %d is different!" % (t, s) for t, _, s in CHANGED],
           "not exactly the changed sectors reported", out)

    c.scenario = "-w -B -N 12345678"
    out = g.run("varnok -w -B -N 12345678 /img/p3.img </dev/null")
    c.that(OK_VERDICT in out, "no success verdict", out)
    got, image, block = read_file(disk), ctx["p3"], ctx["bootblock"]
    c.that(got[11:26] == image[11:26], "parameter block bytes 11-25 not the image's")
    c.that(got[0:11] == block[0:11] and got[26:512] == block[26:512],
           "bytes 0-10 and 26-511 are not the boot block's")
    c.that(got[38] == 0x29 and got[39:43] == bytes([0x78, 0x56, 0x34, 0x12]),
           "no serial number 1234-5678: %s" % got[38:43].hex())
    c.that(got[512:] == image[512:], "sectors after the boot sector changed")

    for option, name in [("-F", "formatted"), ("-I", "initialized"), ("-C", "cleared")]:
        c.scenario = "%s on a disk full of data" % option
        path = os.path.join(g.work, "init%s.img" % option[1])
        write_file(path, pattern(1440, ord(option[1])))
        g.insert("drv0", path)
        out = g.run("varnok %s </dev/null" % option)
        c.that("Disk successfully %s." % name in out, "no success verdict", out)
        check_empty_fat12(c, path, option)
        if option == "-C":
            data = read_file(path)
            c.that(data[36 * 512:] == b"\xf6" * (len(data) - 36 * 512),
                   "sectors behind the file system are not all F6h after clearing")


def scenarios_media(g, c, ctx):
    """A 1.44 MB drive A: whose disks change, a 2.88 MB drive B:."""
    work = g.work

    c.scenario = "-r of a 720 KB disk"
    path = os.path.join(work, "d720.img")
    write_file(path, ctx["d720"])
    g.insert("drv0", path)
    out = g.run("varnok -r -f 720 /tmp/r720.img </dev/null")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/r720.img") == md5(ctx["d720"]), "image differs from the disk")

    c.scenario = "-r of a 720 KB disk as 1.44 MB"
    out = g.run("varnok -r -f 1440 /tmp/r720as1440.img </dev/null")
    c.that("Error reading side 0, track 0" in out, "sectors beyond the disk's were read", out)

    c.scenario = "-r of a 2.88 MB disk in drive B:"
    out = g.run("varnok -d b -r -f 2880 /tmp/r2880.img </dev/null")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/r2880.img") == md5(ctx["d2880"]), "image differs from the disk")

    c.scenario = "write-protected disk"
    path = os.path.join(work, "protected.img")
    write_file(path, ctx["disk0"])
    g.insert("drv0", path, read_only=True)
    out = g.run("varnok -w /img/p2.img </dev/null")
    c.that("Error writing side 0, track 0" in out, "no write error on track 0", out)
    c.that(OK_VERDICT not in out, "success claimed", out)
    out = g.run("varnok -r /tmp/rp.img </dev/null")
    c.that(OK_VERDICT in out, "a write-protected disk could not be read", out)
    c.that(guest_md5(g, "/tmp/rp.img") == md5(ctx["disk0"]), "image differs from the disk")
    c.that(read_file(path) == ctx["disk0"], "the disk changed")

    c.scenario = "mounted disk"
    path = os.path.join(work, "fat.img")
    write_file(path, ctx["fat"])
    g.insert("drv0", path)
    out = g.run("mount -t vfat -o ro /dev/fd0 /mnt && cat /mnt/hello.txt")
    c.that("hello from the host" in out, "the FAT disk did not mount", out)
    out = g.run("varnok -w /img/p2.img </dev/null")
    lines = [l for l in out.splitlines() if "is mounted on /mnt" in l]
    c.that(len(lines) == 1 and "/dev/fd0" in lines[0], "not one line naming device and mount",
           out)
    c.that("Error writing side 0, track 0" in out, "no write error on track 0", out)
    out = g.run("varnok -F </dev/null")
    c.that("is mounted on /mnt" in out and "Error formatting" in out,
           "formatting a mounted disk not refused", out)
    out = g.run("varnok -r /tmp/rm.img </dev/null")
    c.that(OK_VERDICT in out, "a mounted disk could not be read", out)
    c.that(guest_md5(g, "/tmp/rm.img") == md5(ctx["fat"]), "image differs from the disk")
    g.run("umount /mnt")
    c.that(read_file(path) == ctx["fat"], "the mounted disk changed")

    c.scenario = "two disks, changed at the prompt"
    trace_opens(g)
    first, second = os.path.join(work, "first.img"), os.path.join(work, "second.img")
    write_file(first, ctx["x1"])
    write_file(second, ctx["x2"])
    g.insert("drv0", first)
    start = g.mark()
    # The answer to the prompt waits for the host's go, given after the change.
    g.send("(while [ ! -e /tmp/go ]; do sleep 0.1; done; printf ' ') | "
           "varnok -r /tmp/a.img /tmp/b.img &")
    g.expect(re.compile(re.escape(PROMPT.encode())), start, COMMAND_TIMEOUT)
    g.insert("drv0", second)
    out = g.run("touch /tmp/go; wait")
    out = screen(g.transcript[start:])
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/a.img") == md5(ctx["x1"]), "first image is not the first disk")
    c.that(guest_md5(g, "/tmp/b.img") == md5(ctx["x2"]), "second image is not the second disk")
    opens = device_opens(g)
    c.that(opens == 2, "the device was opened %d times for two disks" % opens)

    c.scenario = "no permission for the device"
    g.run("chgrp floppy /dev/fd0 && chmod 0660 /dev/fd0")
    out = g.run("su user -c 'varnok -r /tmp/denied.img' </dev/null")
    lines = [l for l in out.splitlines() if "/dev/fd0" in l]
    c.that(len(lines) == 1 and "Permission denied" in lines[0] and "disk" in lines[0]
           and "floppy" in lines[0], "not one line with device, reason and remedy", out)
    c.that("Error reading side 0, track 0" in out, "no read error", out)
    g.run("chmod 0664 /dev/fd0")
    out = g.run("su user -c 'varnok -w /img/p2.img' </dev/null")
    lines = [l for l in out.splitlines() if "/dev/fd0" in l]
    c.that(len(lines) == 1 and "no write access" in lines[0] and "floppy" in lines[0],
           "a user who may only read was not told once", out)
    c.that("Error writing side 0, track 0" in out and "Error reading" not in out,
           "not read, then refused to write", out)
    g.run("chmod 0660 /dev/fd0 && sed -i 's/^floppy:x:25:$/floppy:x:25:user/' /etc/group")
    out = g.run("su user -c 'varnok -r /tmp/granted.img' </dev/null")
    c.that(OK_VERDICT in out, "membership of the floppy group did not help", out)


def scenarios_empty(g, c, ctx):
    """An empty 1.44 MB drive A:, a 1.2 MB drive B:."""
    c.scenario = "empty drive"
    out = g.run("varnok -r /tmp/e.img </dev/null")
    c.that("Error reading side 0, track 0" in out, "no read error on track 0", out)
    c.that(OK_VERDICT not in out, "success claimed", out)

    c.scenario = "-r of a 1.2 MB disk in drive B:"
    out = g.run("varnok -d b -r -f 1200 /tmp/r1200.img </dev/null")
    c.that(OK_VERDICT in out, "no success verdict", out)
    c.that(guest_md5(g, "/tmp/r1200.img") == md5(ctx["d1200"]), "image differs from the disk")


def run_guest(name, drives, scenarios, ctx, results):
    work = os.path.join(ctx["work"], name)
    g = Guest(name, work, ctx["kernel"], ctx["initrd"], drives(work))
    c = Checks(g)
    began = time.monotonic()
    try:
        c.scenario = "boot"
        g.start()
        scenarios(g, c, ctx)
    except Exception as e:
        c.failures.append("[%s] %s: %s\n%s" % (name, c.scenario, e, traceback.format_exc()))
        try:
            if g.proc and g.proc.poll() is None:
                g.send("dmesg | tail -40")
                time.sleep(2)
        except Exception:
            pass
    finally:
        g.stop()
    results[name] = (c.failures, g.transcript, time.monotonic() - began)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--varnok", required=True, help="the statically linked program")
    ap.add_argument("--host-varnok", required=True, help="the program for this machine")
    ap.add_argument("--deps", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()

    ensure_tools(args.deps)
    if not is_static(args.varnok):
        raise Failure("%s is not statically linked" % args.varnok)
    kernel = ensure_kernel(args.cache)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    ctx = {"work": args.work, "kernel": kernel}
    ctx["disk0"] = pattern(1440, 1)
    ctx["p2"] = pattern(1440, 2)
    p3 = bytearray(ctx["p2"])
    for track, side, sector in CHANGED:
        at = ((track * 2 + side) * 18 + sector - 1) * 512
        p3[at:at + 512] = bytes(b ^ 0x5A for b in p3[at:at + 512])
    ctx["p3"] = bytes(p3)
    ctx["x1"] = pattern(1440, 4)
    ctx["x2"] = pattern(1440, 5)
    ctx["d720"] = pattern(720, 6)
    ctx["d1200"] = pattern(1200, 7)
    ctx["d2880"] = pattern(2880, 8)

    # The boot block the program lays down, from its own initialisation of a
    # virtual disk on this machine, with the same serial number.
    ref = os.path.join(args.work, "reference.img")
    env = dict(os.environ, VARNOK_DRIVE_A=ref)
    made = subprocess.run([args.host_varnok, "-F", "-N", "12345678"], env=env,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if not os.path.exists(ref) or os.path.getsize(ref) < 512:
        raise Failure("no reference boot block from a virtual disk: " + made.stderr)
    ctx["bootblock"] = read_file(ref)[:512]

    fat = os.path.join(args.work, "fat.img")
    subprocess.run(["mformat", "-C", "-i", fat, "-f", "1440", "::"], check=True)
    hello = os.path.join(args.work, "hello.txt")
    write_file(hello, b"hello from the host\n")
    subprocess.run(["mcopy", "-i", fat, hello, "::HELLO.TXT"], check=True)
    ctx["fat"] = read_file(fat)

    ctx["initrd"] = os.path.join(args.work, "initrd.cpio")
    build_initramfs(ctx["initrd"], kernel, args.varnok, {"p2.img": ctx["p2"], "p3.img": ctx["p3"]})

    def main_drives(work):
        os.makedirs(work)
        write_file(os.path.join(work, "disk.img"), ctx["disk0"])
        return floppy(0, 144, os.path.join(work, "disk.img"))

    def media_drives(work):
        os.makedirs(work)
        write_file(os.path.join(work, "start.img"), ctx["disk0"])
        write_file(os.path.join(work, "d2880.img"), ctx["d2880"])
        return floppy(0, 144, os.path.join(work, "start.img")) + \
            floppy(1, 288, os.path.join(work, "d2880.img"))

    def empty_drives(work):
        os.makedirs(work)
        write_file(os.path.join(work, "d1200.img"), ctx["d1200"])
        return floppy(0, 144) + floppy(1, 120, os.path.join(work, "d1200.img"))

    guests = [("main", main_drives, scenarios_main), ("media", media_drives, scenarios_media),
              ("empty", empty_drives, scenarios_empty)]
    results = {}
    threads = [threading.Thread(target=run_guest, args=(n, d, s, ctx, results))
               for n, d, s in guests]
    began = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    failed = False
    for name, _, _ in guests:
        failures, transcript, seconds = results[name]
        print("guest %s: %s in %.0f s" % (name, "FAILED" if failures else "passed", seconds))
        if failures:
            failed = True
            for f in failures:
                print("  " + f)
            print("---- console of guest %s ----" % name)
            print(screen(transcript))
            print("---- end of console of guest %s ----" % name)
    print("all guests done in %.0f s" % (time.monotonic() - began))
    if failed:
        print("repeat with: ctest -L linux-floppy --output-on-failure (in the build directory)")
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print("linux-floppy: %s" % e)
        sys.exit(1)
