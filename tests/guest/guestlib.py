# SPDX-License-Identifier: MIT
"""The small Linux guest that the tests of real drivers run the program in.

The guest is a Debian kernel (taken out of its package, not installed) with
an initramfs of busybox, kernel modules and the statically linked program.
Under QEMU its shell is driven through the serial console and its disks are
changed through QMP while it runs; a guest that boots elsewhere (Bochs) runs
an init of its own and powers off.

Here too: disk images of a pattern, the console as a terminal would leave
it, checks that collect failures, and a guest's run from boot to report.
A guest script keeps only its drives and its scenarios.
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
# The modules of the floppy guests, in insmod order; the kernel cache they
# share holds these.
FLOPPY_MODULES = ["floppy", "fat", "vfat", "nls_cp437", "nls_ascii"]
OK_VERDICT = "Disk(s) successfully processed"
PROMPT = "--- Press <SPACE> or <ENTER> for proceeding, or <ESC> for aborting ---"
KB = {360: (40, 9), 720: (80, 9), 1200: (80, 15), 1440: (80, 18), 2880: (80, 36)}
CHANGED = [(0, 0, 1), (40, 1, 18), (79, 0, 5)]  # (track, side, sector) where p3 differs from p2
BAD_SECTOR = b"VARNOK:BADSECTOR" * 32  # what a rescue leaves in a sector it could not read
# What the QEMU guests and their checks run on this machine: program: package.
QEMU_TOOLS = {"qemu-system-x86_64": "qemu-system-x86", "mdir": "mtools", "mformat": "mtools",
              "mcopy": "mtools", "fsck.fat": "dosfstools"}


class Failure(Exception):
    pass


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def md5(data):
    return hashlib.md5(data).hexdigest()


# ---------------------------------------------------------------- set-up


def is_static(path):
    """True for an ELF executable without a program interpreter."""
    data = read_file(path)[:1 << 16]
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return False
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for i in range(phnum):
        ptype, = struct.unpack_from("<I", data, phoff + i * phentsize)
        if ptype == 3:  # PT_INTERP
            return False
    return True


def ensure_tools(deps, programs, files=None):
    """Installs with scripts/deps.sh (path `deps`) what is missing of
    `programs` and `files` (each name: its Debian package) and the static
    busybox that every guest is made of."""
    def missing():
        need = [p for t, p in programs.items()
                if not (shutil.which(t) or shutil.which(t, path="/usr/sbin:/sbin"))]
        need += [p for f, p in (files or {}).items() if not os.path.exists(f)]
        if not (os.path.exists("/bin/busybox") and is_static("/bin/busybox")):
            need.append("busybox-static")
        return sorted(set(need))

    need = missing()
    if need:
        subprocess.run(["bash", deps] + need, check=False, timeout=900)
        need = missing()
        if need:
            raise Failure("still missing after installing: " + " ".join(need))


def apt_depends(package, regex):
    """The first match of `regex` in what apt-cache says `package` depends
    on, after refreshing the lists if need be."""
    def look():
        depends = subprocess.run(["apt-cache", "depends", package],
                                 capture_output=True, text=True).stdout
        return re.search(regex, depends), depends

    match, depends = look()
    if not match:
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        match, depends = look()
    if not match:
        raise Failure("no package for %s: %s" % (package, depends))
    return match


def download(packages, into):
    """Unpacks Debian packages into `into`, without installing them."""
    with tempfile.TemporaryDirectory(dir=into) as tmp:
        os.chmod(tmp, 0o755)  # apt-get download hands the file over to its own user
        fetch = ["apt-get", "download"] + packages
        if subprocess.run(fetch, cwd=tmp).returncode != 0:
            subprocess.run(["apt-get", "update", "-qq"], check=True)
            subprocess.run(fetch, cwd=tmp, check=True)
        for deb in os.listdir(tmp):
            if deb.endswith(".deb"):
                subprocess.run(["dpkg-deb", "-x", os.path.join(tmp, deb), into], check=True)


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


def ensure_kernel(cache, modules):
    """The kernel of Debian's current kernel package and the modules
    `modules` with those they need, cached; the cache's file "order" lists
    them in loading order."""
    order_file = os.path.join(cache, "order")
    if os.path.exists(order_file) and os.path.exists(os.path.join(cache, "vmlinuz")):
        order = load_order(cache)
        if all(m.replace("-", "_") in order for m in modules) and \
                all(os.path.exists(os.path.join(cache, m + ".ko")) for m in order):
            return cache
    os.makedirs(cache, exist_ok=True)
    package = apt_depends("linux-image-amd64", r"Depends: (linux-image-[0-9][^\s]*-amd64)").group(1)
    with tempfile.TemporaryDirectory(dir=cache) as tree:
        download([package], tree)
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


def arguments(doc, *options):
    """The command line every guest script takes, with `options` of its own:
    (option, help) pairs, all required."""
    ap = argparse.ArgumentParser(description=doc)
    ap.add_argument("--varnok", required=True, help="the statically linked program")
    for option, text in options:
        ap.add_argument(option, required=True, help=text)
    ap.add_argument("--deps", required=True, help="scripts/deps.sh, which installs what is missing")
    ap.add_argument("--cache", required=True, help="where the kernel is kept")
    ap.add_argument("--work", required=True)
    return ap.parse_args()


def prepare(args, modules, programs=QEMU_TOOLS, files=None, static=()):
    """Installs what is missing, makes sure that what runs in the guest is
    statically linked, fetches the kernel with `modules` and empties the work
    directory; returns the kernel cache."""
    ensure_tools(args.deps, programs, files)
    for program in [args.varnok] + list(static):
        if not is_static(program):
            raise Failure("%s is not statically linked" % program)
    kernel = ensure_kernel(args.cache, modules)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    return kernel


def exit_with(main, label, errors=()):
    """Runs `main` for its exit status; a Failure (or one of `errors`) ends
    the script with it printed after `label`."""
    try:
        sys.exit(main())
    except (Failure,) + tuple(errors) as e:
        print("%s: %s" % (label, e))
        sys.exit(1)


# ---------------------------------------------------------------- initramfs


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


# A step of the init that goes wrong says so in a line "@@FAILED what",
# before the guest is ready.
INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs tmp /tmp
chmod 1777 /tmp
dmesg -n 1
%s
"""

COMMANDS = r"""stty -echo
echo "@@READY"
# Commands one per line, no prompt, no echo: the host reads only their output.
while read -r line; do eval "$line"; done
"""


def init_script(modules, then=COMMANDS, options=None):
    """The guest's /init: busybox, the kernel's file systems, the modules
    `modules` loaded in order (with their `options`: name: arguments), then
    the shell text `then`; by default the loop of commands from the
    console."""
    options = options or {}
    insmod = ['insmod /modules/%s.ko%s || echo "@@FAILED insmod %s"'
              % (m, " " + options[m] if m in options else "", m) for m in modules]
    return INIT % "\n".join(insmod) + then


def build_initramfs(path, kernel, varnok, images, modules, init=None, files=()):
    """An initramfs with busybox, the program, the modules `modules` (from the
    kernel cache), the images under /img and `files`: (path, mode, data). Its
    init is `init`, or the one of init_script() for `modules`."""
    d, x, r = 0o040755, 0o100755, 0o100644
    entries = [(n, d, b"", (0, 0)) for n in ["bin", "dev", "etc", "proc", "sys", "tmp", "mnt",
                                             "modules", "img"]]
    entries += [
        ("dev/console", 0o020600, b"", (5, 1)),
        ("init", x, (init or init_script(modules)).encode(), (0, 0)),
        ("bin/busybox", x, read_file("/bin/busybox"), (0, 0)),
        ("bin/varnok", x, read_file(varnok), (0, 0)),
        ("etc/passwd", r, b"root:x:0:0:root:/:/bin/sh\nuser:x:1000:1000:user:/tmp:/bin/sh\n",
         (0, 0)),
        ("etc/group", r, b"root:x:0:\nuser:x:1000:\nfloppy:x:25:\n", (0, 0)),
    ]
    entries += [("modules/%s.ko" % m, r, read_file(os.path.join(kernel, m + ".ko")), (0, 0))
                for m in modules]
    entries += [(p, mode, data, (0, 0)) for p, mode, data in files]
    entries += [("img/" + name, r, data, (0, 0)) for name, data in images.items()]
    write_file(path, cpio_newc(entries))


# ---------------------------------------------------------------- disks


def lba(track, side, sector, kb=1440):
    """The block number of a sector on a disk of `kb` KB."""
    return (track * 2 + side) * KB[kb][1] + sector - 1


def pattern(kb, seed):
    """A disk image in which every sector differs from every other, so that
    a sector at a wrong place shows."""
    tracks, sectors = KB[kb]
    row = bytes(range(256)) * 3
    out = bytearray()
    for n in range(tracks * 2 * sectors):
        out += struct.pack("<IIII", 0x564E4B00 | seed, n, kb, seed * 7919 + n)
        start = (n * 37 + seed * 11) % 256
        out += row[start:start + 496]
    return bytes(out)


def changed(image):
    """The 1.44 MB `image` with the sectors CHANGED inverted in part."""
    out = bytearray(image)
    for track, side, sector in CHANGED:
        at = lba(track, side, sector) * 512
        out[at:at + 512] = bytes(b ^ 0x5A for b in out[at:at + 512])
    return bytes(out)


def rescued(image, bad):
    """What a rescue of `image` makes of it with the blocks `bad` unreadable."""
    out = bytearray(image)
    for n in bad:
        out[n * 512:(n + 1) * 512] = BAD_SECTOR
    return bytes(out)


def disks(work):
    """The disk images the QEMU guests share, by name: p1 and p2 of 1.44 MB,
    p3 that is p2 but for the sectors CHANGED, x1 and x2 for a change of
    disks, d720 of 720 KB, and fat: a FAT disk that mtools made, with a file
    HELLO.TXT."""
    fat = os.path.join(work, "fat.img")
    subprocess.run(["mformat", "-C", "-i", fat, "-f", "1440", "::"], check=True)
    hello = os.path.join(work, "hello.txt")
    write_file(hello, b"hello from the host\n")
    subprocess.run(["mcopy", "-i", fat, hello, "::HELLO.TXT"], check=True)
    p2 = pattern(1440, 2)
    return {"p1": pattern(1440, 1), "p2": p2, "p3": changed(p2), "x1": pattern(1440, 4),
            "x2": pattern(1440, 5), "d720": pattern(720, 6), "fat": read_file(fat)}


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


# ---------------------------------------------------------------- IMD files


def parse_imd(data):
    """The modes and the sectors of an IMD file: {(track, side, sector):
    (kind, bytes or None)}."""
    at = data.index(b"\x1a") + 1
    modes, sectors = set(), {}
    while at < len(data):
        mode, track, head, count, size = data[at:at + 5]
        if head & 0xC0 or size != 2:
            raise Failure("a track record with maps or of another size: %r" % data[at:at + 5])
        at += 5
        numbers = data[at:at + count]
        at += count
        modes.add(mode)
        for n in numbers:
            kind = data[at]
            at += 1
            if kind == 0:
                body = None
            elif kind % 2 == 0:
                body = bytes([data[at]]) * 512
                at += 1
            else:
                body = data[at:at + 512]
                at += 512
            sectors[(track, head, n)] = (kind, body)
    return modes, sectors


def libdsk_errors(path, raw):
    """dsktrans reading the IMD file `path` into the raw image `raw`, read
    errors ignored: the sectors it reported one for."""
    out = subprocess.run(["dsktrans", "-itype", "imd", path, "-otype", "raw", "-format",
                          "ibm1440", "-stubborn", raw], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    errors, progress = set(), None
    for piece in out.stdout.replace("\r", "\n").splitlines():
        words = piece.split()
        if len(words) >= 6 and words[0] == "Cyl" and words[2] == "Head" and words[4] == "Sector":
            progress = tuple(int(w.split("/")[0]) for w in (words[1], words[3], words[5]))
        elif piece.startswith("Ignored read error") and progress:
            errors.add((progress[0] - 1, progress[1] - 1, progress[2]))
    return out.returncode, errors


def check_imd(c, data, disk, unavailable, what):
    """The IMD file `data` that a rescue of the 1.44 MB `disk` wrote holds
    every sector at 500 kbit/s MFM, the disk's bytes in normal or compressed
    records, but for the sectors `unavailable`: (track, side, sector)."""
    modes, sectors = parse_imd(data)
    c.that(modes == {3}, "%s: not every track side at 500 kbit/s MFM: %r" % (what, modes))
    c.that(len(sectors) == 2880, "%s: %d sectors" % (what, len(sectors)))
    missing = sorted(a for a, (kind, _) in sectors.items() if kind == 0)
    c.that(missing == sorted(unavailable),
           "%s: unavailable are %r, not the bad sectors" % (what, missing))
    kinds = {kind for kind, _ in sectors.values()}
    c.that(kinds <= {0, 1, 2}, "%s: records of kinds %r (data with error?)" % (what, kinds))
    wrong = [a for a, (kind, body) in sectors.items()
             if kind != 0 and body != disk[lba(*a) * 512:(lba(*a) + 1) * 512]]
    c.that(not wrong, "%s: sectors that are not the disk's: %r" % (what, wrong[:5]))


# ---------------------------------------------------------------- the guest


def die_with_parent():
    """QEMU gets SIGKILL when this script dies, however it dies."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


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


class Guest:
    """One QEMU with a shell on its serial console and QMP on a socket."""

    def __init__(self, name, work, kernel, initrd, qemu_args):
        self.name = name
        self.work = work
        os.makedirs(work, exist_ok=True)
        self.sockdir = tempfile.mkdtemp(prefix="fdq-")
        self.qmp_path = os.path.join(self.sockdir, "qmp")
        self.command = ["qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", "256",
                        "-nodefaults", "-nographic", "-serial", "stdio",
                        "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
                        "-kernel", os.path.join(kernel, "vmlinuz"), "-initrd", initrd,
                        "-append", "console=ttyS0 quiet"] + qemu_args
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
        failed = re.search(rb"@@FAILED ([^\r\n]*)", self.transcript)
        if failed:
            raise Failure("the guest's init failed: " + failed.group(1).decode(errors="replace"))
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

    def run(self, command, timeout=COMMAND_TIMEOUT, keys=b""):
        """Runs a shell command line in the guest, with `keys` typed behind
        it; returns its output."""
        self.count += 1
        start = self.mark()
        # Quoted apart, the marker cannot match anything but the echo's output.
        self.send('%s; echo "@@""END%d"' % (command, self.count))
        if keys:
            self.proc.stdin.write(keys)
            self.proc.stdin.flush()
        match = self.expect(re.compile(rb"@@END%d\b" % self.count), start, timeout)
        return screen(self.transcript[start:match.start()])

    def change_at_prompt(self, command, change):
        """Runs `command`, which reads two disks, up to its prompt for the
        second; calls change() to change the disk, then answers the prompt.
        Returns the console from the command on."""
        start = self.mark()
        # The answer to the prompt waits for the host's go, given after the change.
        self.send("rm -f /tmp/go; (while [ ! -e /tmp/go ]; do sleep 0.1; done; printf ' ') | "
                  "%s &" % command)
        self.expect(re.compile(re.escape(PROMPT.encode())), start, COMMAND_TIMEOUT)
        change()
        self.run("touch /tmp/go; wait $!")
        return screen(self.transcript[start:])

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

    def monitor(self, line):
        """A command of QEMU's human monitor (eject, change, ...); its answer."""
        return self.execute("human-monitor-command", **{"command-line": line})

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
        write_file(os.path.join(self.work, "console.log"), self.transcript)


# ---------------------------------------------------------------- checks


class Checks:
    """The failures of one guest's scenarios, and how long each took."""

    def __init__(self, guest):
        self.guest = guest
        self.failures = []
        self.times = []  # [scenario, seconds], the last one still running
        self.seconds = 0.0

    @property
    def scenario(self):
        return self.times[-1][0] if self.times else ""

    @scenario.setter
    def scenario(self, name):
        now = time.monotonic()
        if self.times:
            self.times[-1][1] = now - self.times[-1][1]
        self.times.append([name, now])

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


def cpu_ticks(guest, pid_file):
    """The guest's busy and total clock ticks (/proc/stat), and the user and
    system ticks of the process whose id is in the guest's file `pid_file`."""
    lines = guest.run("head -1 /proc/stat; cat /proc/$(cat %s)/stat" % pid_file).split("\n")
    lines = [l for l in lines if l.strip()]
    cpu = [int(x) for x in lines[0].split()[1:]]
    own = lines[1].rsplit(")", 1)[1].split()
    return sum(cpu) - cpu[3] - cpu[4], sum(cpu), int(own[11]) + int(own[12])


def lines_with(out, text):
    """The lines of `out` that hold `text`."""
    return [l for l in out.splitlines() if text in l]


def check_changed_reported(c, out):
    """The output of -c of p3 against a disk of p2 names exactly the sectors
    CHANGED."""
    c.that(lines_with(out, "is different") ==
           ["Track %d, sector %d is different!" % (t, s) for t, _, s in CHANGED],
           "not exactly the changed sectors reported", out)


def check_empty_fat12(c, path, what):
    """A 1.44 MB disk file with an empty FAT12 file system, by mtools, by
    fsck.fat and by the numbers of its boot sector."""
    mdir = subprocess.run(["mdir", "-i", path, "::"], capture_output=True, text=True)
    c.that(mdir.returncode == 0 and "No files" in mdir.stdout,
           "%s: mtools does not list an empty file system" % what, mdir.stdout + mdir.stderr)
    fsck = subprocess.run([shutil.which("fsck.fat") or "/usr/sbin/fsck.fat", "-n", path],
                          capture_output=True, text=True)
    # Besides the count it remarks only on what the boot block holds on
    # purpose: byte 37 (01h, which newer systems read as a dirty flag) and a
    # label without a directory entry.
    remarks = [l for l in (fsck.stdout + fsck.stderr).splitlines()
               if l.strip() and not l.startswith("fsck.fat ") and "abel" not in l
               and "irty bit" not in l and "Leaving filesystem unchanged" not in l]
    c.that(remarks == ["%s: 0 files, 0/2847 clusters" % path],
           "%s: fsck.fat -n finds faults" % what, fsck.stdout + fsck.stderr)
    # FAT12 by its definition: fewer than 4085 clusters, and the FAT opens
    # with the media byte and FFh FFh in 12-bit entries.
    d = read_file(path)
    bps, spc, reserved, fats, roots, total, per_fat = struct.unpack_from("<HBHBHHxH", d, 11)
    media = d[21]
    clusters = (total - reserved - fats * per_fat - roots * 32 // bps) // max(spc, 1)
    fat = d[reserved * bps:reserved * bps + 4]
    c.that(clusters < 4085 and fat[:3] == bytes([media, 0xFF, 0xFF]) and fat[3] == 0,
           "%s: not an empty FAT12 (%d clusters, FAT %s)" % (what, clusters, fat.hex()))


# ---------------------------------------------------------------- a guest's run


def session(guest, scenarios, ctx, dmesg_lines=40):
    """Boots `guest` and runs scenarios(guest, checks, ctx); an exception is
    a failure of the scenario at hand, with the guest's last kernel messages
    left on its console. The guest is stopped in any case. Returns the
    checks."""
    c = Checks(guest)
    began = time.monotonic()
    try:
        c.scenario = "boot"
        guest.start()
        scenarios(guest, c, ctx)
    except Exception as e:
        c.failures.append("[%s] %s: %s\n%s" % (guest.name, c.scenario, e, traceback.format_exc()))
        try:
            if guest.proc and guest.proc.poll() is None:
                guest.send("dmesg | tail -%d" % dmesg_lines)
                time.sleep(2)
        except Exception:
            pass
    finally:
        guest.stop()
        c.scenario = ""  # ends the timing of the last scenario
        c.seconds = time.monotonic() - began
    return c


def side_by_side(runs):
    """Calls each of `runs` in a thread of its own; returns their results in
    order."""
    results = [None] * len(runs)

    def call(i):
        results[i] = runs[i]()

    threads = [threading.Thread(target=call, args=(i,)) for i in range(len(runs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def report(runs, began, repeat):
    """Prints each guest's verdict and the time of each of its scenarios,
    and for a guest that failed its failures, its console and `logs`; runs
    are (checks, logs), logs (title, text) pairs. Returns the exit status."""
    failed = False
    for c, logs in runs:
        name = c.guest.name
        print("guest %s: %s in %.0f s" % (name, "FAILED" if c.failures else "passed", c.seconds))
        for scenario, seconds in c.times[:-1]:
            if scenario:
                print("  %5.1f s  %s" % (seconds, scenario))
        if c.failures:
            failed = True
            for f in c.failures:
                print("  " + f)
            for title, text in [("console", screen(c.guest.transcript))] + list(logs):
                print("---- %s of guest %s ----" % (title, name))
                print(text)
            print("---- end of guest %s ----" % name)
    print("all guests done in %.0f s" % (time.monotonic() - began))
    if failed:
        print("repeat with: %s --output-on-failure (in the build directory)" % repeat)
    return 1 if failed else 0
