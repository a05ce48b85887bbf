# SPDX-License-Identifier: MIT
"""A headless PC in Bochs, for tests.

Debian's Bochs has no display-less GUI, so it runs with the "term" display on
a pseudo-terminal of our own that carries its debugger: the display opens a
second pseudo-terminal, named on the first, which takes keys and is drained
of the curses output nobody reads. The screen itself is read exactly from
video memory, by breaking into the debugger (SIGINT) and dumping B8000h with
"writemem". "clock: sync=none" runs the machine as fast as it can go; its
time stands still while the debugger holds it, so guest timer ticks measure
guest time only.

    with Bochs(workdir, floppy_a="fd.img") as pc:
        pc.wait_output(rb"Booting from Floppy", 10)
        rows = pc.screen()

A guest ends the run by writing "Shutdown" to port 8900h (wait_exit() then
returns 1, as for any panic); close() ends it from outside. Bochs is killed
when the thread that started it ends, so start and close it in one thread.
"""

import ctypes
import os
import re
import select
import signal
import subprocess
import threading
import time
import tty

PACKAGES = ["bochs", "bochs-term", "bochsbios", "vgabios"]
BOCHS = "/usr/bin/bochs"
TERM_PLUGIN = "/usr/lib/x86_64-linux-gnu/bochs/plugins/libbx_term_gui.so"
ROM_BIOS = "/usr/share/bochs/BIOS-bochs-latest"
VGA_BIOS = "/usr/share/vgabios/vgabios.bin"

# The flat hard-disk images of these tests: 16 heads, 63 sectors a track, so
# a size in whole cylinders of 516,096 bytes.
HEADS, SPT = 16, 63
CYLINDER_BYTES = HEADS * SPT * 512

PROMPT = re.compile(rb"<bochs:(\d+)> ")
SCREEN_PTY = re.compile(rb'Bochs connected to screen "([^"]+)"')
# "(0) [0x000000007fb4] 0000:7fb4 (unk. ctxt): jmp .-2" after a stop.
POSITION = re.compile(rb"\(\d+\) \[0x[0-9a-f]+\] ([0-9a-f]{4}):([0-9a-f]{4,8}) ")


class BochsError(Exception):
    pass


def missing():
    return [f for f in (BOCHS, TERM_PLUGIN, ROM_BIOS, VGA_BIOS) if not os.path.exists(f)]


def ensure_installed(deps):
    """Installs Debian's Bochs with scripts/deps.sh (path `deps`) when a part
    is missing; raises BochsError when it is still missing."""
    if missing():
        print("installing " + " ".join(PACKAGES), flush=True)
        subprocess.run(["bash", deps] + PACKAGES, check=False, timeout=900)
    still = missing()
    if still:
        raise BochsError("Bochs is not installed and could not be installed: missing " + " ".join(still))


def die_with_parent():
    """Bochs gets SIGKILL when the test dies, however it dies."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def hard_disk_size(cylinders):
    return cylinders * CYLINDER_BYTES


def remove_locks(*images):
    """A run that was killed leaves IMAGE.lock, and the next one cannot open
    the image."""
    for image in images:
        if image:
            try:
                os.unlink(image + ".lock")
            except FileNotFoundError:
                pass


class Bochs:
    """One Bochs process. The machine starts running at once unless
    `commands` (the debugger's first commands) say otherwise; `pb 0x7c00`
    before the `c` stops it where each boot sector starts."""

    def __init__(self, workdir, floppy_a=None, hard_disk=None, boot="floppy", megs=16, serial=None,
                 time0=None, extra=(), commands=("c",), name="bochs", start_timeout=30):
        self.workdir = workdir
        self.images = [floppy_a, hard_disk]
        self.log_path = os.path.join(workdir, name + ".log")
        self.dump = os.path.join(workdir, name + ".mem")
        config = [
            "megs: %d" % megs,
            "romimage: file=" + ROM_BIOS,
            "vgaromimage: file=" + VGA_BIOS,
            "boot: " + boot,
            "display_library: term",
            "clock: sync=none" + (", time0=%d" % time0 if time0 is not None else ""),
            "log: " + self.log_path,
            "panic: action=fatal",
            "error: action=report",
            "port_e9_hack: enabled=1",
            "mouse: enabled=0",
        ]
        if floppy_a:
            config.append("floppya: 1_44=%s, status=inserted" % floppy_a)
        else:
            config.append("floppya: type=1_44")
        if hard_disk:
            size = os.path.getsize(hard_disk)
            if size % CYLINDER_BYTES:
                raise BochsError("%s: %d bytes is not a whole number of %d-byte cylinders"
                                 % (hard_disk, size, CYLINDER_BYTES))
            config.append("ata0-master: type=disk, path=%s, mode=flat, cylinders=%d, heads=%d, spt=%d"
                          % (hard_disk, size // CYLINDER_BYTES, HEADS, SPT))
        if serial:
            config.append("com1: enabled=1, mode=file, dev=" + serial)
        config += list(extra)
        self.rc = os.path.join(workdir, name + ".rc")
        with open(self.rc, "w") as f:
            f.write("\n".join(config) + "\n")
        cmds = os.path.join(workdir, name + ".cmds")
        with open(cmds, "w") as f:
            f.write("\n".join(commands) + "\n")
        remove_locks(*self.images)

        self.output = bytearray()  # the debugger's terminal, port E9h output included
        self.cond = threading.Condition()
        self.eof = False
        self.screen_fd = None
        self.prompts = 0  # number of the last debugger prompt seen
        self.after_prompt = 0  # where the output after it starts
        self.running = "c" in commands
        master, slave = os.openpty()
        tty.setraw(slave)
        env = dict(os.environ, TERM="vt100")
        try:
            self.process = subprocess.Popen([BOCHS, "-q", "-f", self.rc, "-rc", cmds], stdin=slave,
                                            stdout=slave, stderr=slave, cwd=workdir, env=env,
                                            start_new_session=True, preexec_fn=die_with_parent)
        except OSError as e:
            os.close(master)
            raise BochsError("Bochs cannot start: %s" % e)
        finally:
            os.close(slave)
        self.master = master
        self.pump = threading.Thread(target=self._pump, daemon=True)
        self.pump.start()
        try:
            match = self.wait_output(SCREEN_PTY, start_timeout)
            fd = os.open(match.group(1), os.O_RDWR | os.O_NOCTTY)
            tty.setraw(fd)
            self.screen_fd = fd
            # The debugger reports the first instruction once it is up; a
            # SIGINT before that ends Bochs instead of stopping it.
            self.wait_output(rb"Next at t=0\b", start_timeout, match.end())
        except BaseException:
            self.close()
            raise

    def _pump(self):
        screen_open = True
        while True:
            fds = [self.master]
            if screen_open and self.screen_fd is not None:
                fds.append(self.screen_fd)
            ready, _, _ = select.select(fds, [], [], 0.1)
            for fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    data = b""
                if fd != self.master:
                    screen_open = screen_open and bool(data)
                    continue
                with self.cond:
                    if not data:
                        self.eof = True
                        self.cond.notify_all()
                        return
                    self.output += data
                    self.cond.notify_all()

    def mark(self):
        with self.cond:
            return len(self.output)

    def text(self, start=0):
        with self.cond:
            return bytes(self.output[start:]).decode(errors="replace")

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def wait_output(self, regex, timeout, start=0):
        """The first match of `regex` in the debugger's output from `start`."""
        if isinstance(regex, bytes):
            regex = re.compile(regex)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                match = regex.search(self.output, start)
                if match:
                    return match
                left = deadline - time.monotonic()
                if self.eof or left <= 0:
                    what = "Bochs ended" if self.eof else "no %r within %.0f s" % (regex.pattern, timeout)
                    raise BochsError("%s; its terminal:\n%s\nits log (tail):\n%s"
                                     % (what, self.output[-3000:].decode(errors="replace"),
                                        self.log()[-3000:]))
                self.cond.wait(min(left, 0.5))

    def wait_prompt(self, timeout=30):
        """Waits until the debugger asks for a command: after a stop, a
        breakpoint, or the guest's power-off. Returns the output since the
        prompt before it."""
        start = search = self.after_prompt
        while True:
            match = self.wait_output(PROMPT, timeout, search)
            if int(match.group(1)) > self.prompts:
                self.prompts = int(match.group(1))
                self.after_prompt = match.end()
                self.running = False
                return self.text(start)[:match.start() - start]
            search = match.end()

    def _write(self, data):
        os.write(self.master, data)

    def command(self, line, timeout=30):
        """Runs one debugger command while the machine is stopped."""
        assert not self.running
        self._write(line.encode() + b"\n")
        return self.wait_prompt(timeout)

    def stop(self, timeout=30):
        """Breaks into the debugger; returns its report of where it stopped."""
        if not self.running:
            return ""
        # A SIGINT that comes while the debugger is still taking the last
        # "c" is lost, so it is sent again until the prompt shows; one at
        # the prompt only cancels the line being typed.
        deadline = time.monotonic() + timeout
        while True:
            os.kill(self.process.pid, signal.SIGINT)
            try:
                return self.wait_prompt(min(0.25, max(0.1, deadline - time.monotonic())))
            except BochsError:
                if self.eof or time.monotonic() > deadline:
                    raise

    def resume(self):
        assert not self.running
        self.running = True
        self._write(b"c\n")
        # Readline ends the line once it took it; the debugger clears any
        # pending break right after that, so a stop waits a moment more.
        self.wait_output(rb"\n", 10, self.after_prompt)
        time.sleep(0.005)

    def position(self, report):
        """CS and IP in a stop report, or None."""
        found = POSITION.findall(report.encode())
        return (int(found[-1][0], 16), int(found[-1][1], 16)) if found else None

    def memory(self, address, size):
        """Bytes of physical memory; a running machine is stopped for it and
        goes on afterwards."""
        was_running = self.running
        self.stop()
        try:
            os.unlink(self.dump)
        except FileNotFoundError:
            pass
        self.command('writemem "%s" 0x%x %d' % (self.dump, address, size))
        with open(self.dump, "rb") as f:
            data = f.read()
        if was_running:
            self.resume()
        if len(data) != size:
            raise BochsError("writemem gave %d bytes instead of %d" % (len(data), size))
        return data

    def screen(self):
        """The 80x25 text screen as 25 strings, non-printing bytes as blanks."""
        data = self.memory(0xB8000, 4000)
        return ["".join(chr(c) if 32 <= c < 127 else " " for c in data[row * 160:(row + 1) * 160:2])
                for row in range(25)]

    def ticks(self):
        """Low word of the BIOS tick count at 0040:006Ch."""
        data = self.memory(0x46C, 2)
        return data[0] | data[1] << 8

    def send_keys(self, data):
        """Types on the keyboard, through the display's terminal."""
        os.write(self.screen_fd, data)

    def alive(self):
        return self.process.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise BochsError("Bochs still running after %.0f s" % timeout)

    def close(self):
        if self.alive():
            try:
                self.stop(timeout=10)
                self._write(b"q\n")
                self.process.wait(timeout=10)
            except (BochsError, OSError, subprocess.TimeoutExpired):
                pass
        if self.alive():
            self.process.kill()
            self.process.wait(timeout=10)
        self.pump.join(timeout=5)
        for fd in (self.screen_fd, self.master):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.screen_fd = None
        remove_locks(*self.images)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
