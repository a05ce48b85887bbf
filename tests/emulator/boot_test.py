#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Boots the assembled boot sector on an emulated PC and checks the screen.

The PC is headless: QEMU with its SeaBIOS, or Bochs with its own BIOS, which
starts a boot sector with interrupts disabled where SeaBIOS enables them. The
test reads the text screen back from video memory (B8000h, 80x25, character
bytes at even offsets) and the BIOS tick count (0040:006Ch) through QEMU's
monitor or Bochs's debugger, so every delay is measured in the guest's own
timer ticks (18.2 per second), not host time.

Scenarios (one per run, named on the command line):
  no-hard-disk  the notice, then the boot error text, and the machine stays
  chain         the notice, about 90 ticks later the hard disk starts, DL=80h
  key           a key ends the wait at once and does not reach the hard disk
  carry         a deadline that carries into the high word ends the wait at once

An emulator that cannot start fails the test.
"""

import argparse
import calendar
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import bochs

FLOPPY_SIZE = 1474560
# The image bytes of the formats a disk made by the program may have.
FORMAT_BYTES = {160: 163840, 180: 184320, 320: 327680, 360: 368640, 720: 737280, 1200: 1228800,
                1440: 1474560, 1680: 1720320, 1720: 1763328, 2880: 2949120}
HARD_DISK_SIZE = bochs.hard_disk_size(2)  # whole cylinders, as Bochs wants them
HERE = os.path.dirname(os.path.abspath(__file__))
DEPS = os.path.join(HERE, "..", "..", "scripts", "deps.sh")

NOTICE_LINES = ["This disk was formatted using Varnok, ", "a toolkit for handling floppy disks."]
ERROR_LINE = "Error trying to boot from hard disk.Halting system!"
MARKER = re.compile(r"HDBOOT DL=([0-9A-F]{2}) T=([0-9A-F]{4}) (KEY|NOKEY)\.(.*)")

WAIT_TICKS = 90
# The time of day the emulated RTC starts at: 01:00:00 gives a tick count
# whose low word is near 0, far from the point where adding 90 carries.
RTC_BASE = "2024-01-01T01:00:00"
STAGE_TICKS = 0xFFC0  # the carry scenario's tick count, see carry_stage.asm

HOST_TIMEOUT = 60.0  # seconds of host time for anything to show up
ATTEMPTS = 4  # boots, when the emulated disk holds one up (see disk_reset_timed_out)


class Failure(Exception):
    pass


def ensure_nasm():
    if not shutil.which("nasm"):
        print("installing nasm", flush=True)
        subprocess.run(["bash", DEPS, "nasm"], check=False, timeout=900)
    if not shutil.which("nasm"):
        raise Failure("nasm is not installed and could not be installed")


def ensure_qemu():
    """Returns the QEMU binary, installing the Debian package when missing."""
    def find():
        return shutil.which("qemu-system-i386") or shutil.which("qemu-system-x86_64")
    qemu = find()
    if not qemu:
        print("installing qemu-system-x86", flush=True)
        subprocess.run(["bash", DEPS, "qemu-system-x86"], check=False, timeout=900)
        qemu = find()
    if not qemu:
        raise Failure("qemu-system-x86 is not installed and could not be installed")
    # The smallest run of the machine used below: start stopped, quit.
    try:
        probe = subprocess.run([qemu, "-machine", "pc", "-accel", "tcg", "-nodefaults", "-display", "none",
                                "-S", "-monitor", "stdio"], input=b"quit\n", capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Failure("QEMU cannot run here: %s" % e)
    if probe.returncode != 0:
        raise Failure("QEMU cannot run here: " + probe.stderr.decode(errors="replace").strip())
    return qemu


def assemble(source, output, *defines):
    subprocess.run(["nasm", "-f", "bin", "-Werror", *defines, "-o", output, os.path.join(HERE, source)],
                   check=True, timeout=60)
    with open(output, "rb") as f:
        return f.read()


def write_image(path, size, *sectors):
    with open(path, "wb") as f:
        for sector in sectors:
            assert len(sector) == 512
            f.write(sector)
        f.truncate(size)


class QemuMachine:
    """A headless PC in QEMU, driven through its human monitor."""

    def __init__(self, qemu, workdir, floppy, hard_disk=None):
        self.workdir = workdir
        self.socket_path = os.path.join(workdir, "monitor")
        self.dump = os.path.join(workdir, "dump")
        self.bios_log = os.path.join(workdir, "seabios.log")
        args = [qemu, "-machine", "pc", "-accel", "tcg", "-m", "16", "-nodefaults", "-display", "none",
                "-vga", "std", "-rtc", "base=" + RTC_BASE, "-no-reboot", "-boot", "order=a",
                "-monitor", "unix:%s,server=on,wait=off" % self.socket_path,
                # SeaBIOS's own log, which names its timeouts.
                "-chardev", "file,id=seabios,path=%s" % self.bios_log,
                "-device", "isa-debugcon,iobase=0x402,chardev=seabios",
                "-drive", "file=%s,format=raw,if=floppy,index=0" % floppy]
        if hard_disk:
            args += ["-drive", "file=%s,format=raw,if=ide,index=0" % hard_disk]
        self.log = open(os.path.join(workdir, "qemu.log"), "wb")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.sock = None
        try:
            self._connect()
        except BaseException:
            self.close()
            raise

    def _connect(self):
        deadline = time.monotonic() + HOST_TIMEOUT
        while self.sock is None:
            self.check_alive()
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(HOST_TIMEOUT)
                s.connect(self.socket_path)
                self.sock = s
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise Failure("QEMU's monitor did not come up")
                time.sleep(0.05)
        self._read_prompt()

    def check_alive(self):
        if self.process.poll() is not None:
            self.log.flush()
            with open(self.log.name, "rb") as f:
                raise Failure("QEMU ended with status %d: %s" % (self.process.returncode,
                                                                 f.read().decode(errors="replace")))

    def _read_prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)  # the socket timeout bounds this
            if not chunk:
                self.check_alive()
                raise Failure("QEMU's monitor closed")
            data += chunk
        return data.decode(errors="replace")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        return self._read_prompt()

    def memory(self, address, size):
        self.command('pmemsave 0x%x %d "%s"' % (address, size, self.dump))
        with open(self.dump, "rb") as f:
            data = f.read()
        if len(data) != size:
            raise Failure("pmemsave gave %d bytes instead of %d" % (len(data), size))
        return data

    def ticks(self):
        """Low word of the BIOS tick count."""
        data = self.memory(0x46C, 2)
        return data[0] | data[1] << 8

    def screen(self):
        data = self.memory(0xB8000, 4000)
        return ["".join(chr(c) if 32 <= c < 127 else " " for c in data[row * 160:(row + 1) * 160:2])
                for row in range(25)]

    def send_key(self, key):
        self.command("sendkey " + key)

    def position(self):
        """CS and IP now, or None."""
        registers = self.command("info registers")
        cs = re.search(r"CS =([0-9a-f]{4})", registers)
        ip = re.search(r"EIP=([0-9a-f]{8})", registers)
        return (int(cs.group(1), 16), int(ip.group(1), 16)) if cs and ip else None

    def disk_reset_timed_out(self):
        """Whether SeaBIOS gave up waiting for the emulated IDE disk.

        On a busy host QEMU sometimes completes the disk's soft reset only
        after SeaBIOS's 32-second timeout; the reset call then still
        succeeds, but the boot code is held up there, before its wait."""
        try:
            with open(self.bios_log, "rb") as f:
                return b"Timeout at await_ide" in f.read()
        except OSError:
            return False

    def close(self):
        if self.sock:
            try:
                # Closing the socket at once can make QEMU drop the command;
                # it closes its end when it exits.
                self.sock.settimeout(5)
                self.sock.sendall(b"quit\n")
                while self.sock.recv(4096):
                    pass
            except OSError:
                pass
            self.sock.close()
            self.sock = None
        else:
            self.process.kill()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=10)
        self.log.close()


class BochsMachine:
    """A headless PC in Bochs, driven through its debugger."""

    def __init__(self, workdir, floppy, hard_disk=None):
        # Stopped where the BIOS enters the boot sector, to see the
        # interrupt flag it hands over, then running on.
        self.pc = bochs.Bochs(workdir, floppy_a=floppy, hard_disk=hard_disk,
                              time0=calendar.timegm(time.strptime(RTC_BASE, "%Y-%m-%dT%H:%M:%S")),
                              commands=["pb 0x7c00", "c"])
        try:
            self.pc.wait_prompt(HOST_TIMEOUT)
            flags = re.search(r"eflags 0x([0-9a-f]{8})", self.pc.command("r"))
            if not flags:
                raise Failure("no EFLAGS in Bochs's register dump")
            self.entry_flags = int(flags.group(1), 16)
            self.pc.command("del 1")
            self.pc.resume()
        except BaseException:
            self.pc.close()
            raise

    def check_alive(self):
        if not self.pc.alive():
            raise Failure("Bochs ended with status %d: %s" % (self.pc.process.returncode,
                                                              self.pc.log()[-3000:]))

    def ticks(self):
        return self.pc.ticks()

    def screen(self):
        return self.pc.screen()

    def send_key(self, key):
        self.pc.send_keys(key.encode())

    def position(self):
        position = self.pc.position(self.pc.stop())
        self.pc.resume()
        return position

    def disk_reset_timed_out(self):
        return False

    def close(self):
        self.pc.close()


def show(screen):
    return "\n".join("|" + row.rstrip() for row in screen)


def notice_row(screen):
    for row in range(len(screen) - 1):
        if screen[row].startswith(NOTICE_LINES[0]) and screen[row + 1].startswith(NOTICE_LINES[1]):
            return row
    return None


def find_marker(screen):
    for row, text in enumerate(screen):
        m = MARKER.match(text)
        if m:
            return row, m
    return None


class Poll:
    """Polls the screen until a condition holds, and brackets in guest ticks
    the moment it first held: the count read before the last screen on which
    it did not hold, and the count read after the first on which it did."""

    def __init__(self, machine, condition, what, timeout=HOST_TIMEOUT):
        before = machine.ticks()
        deadline = time.monotonic() + timeout
        while True:
            screen = machine.screen()
            after = machine.ticks()
            result = condition(screen)
            if result is not None:
                break
            if time.monotonic() > deadline:
                raise Failure("no %s within %.0f s; the screen:\n%s" % (what, timeout, show(screen)))
            machine.check_alive()
            before = after
            time.sleep(0.02)
        self.screen, self.result, self.before, self.after = screen, result, before, after


def elapsed(start, end):
    return (end - start) & 0xFFFF


def check(condition, message, screen):
    if not condition:
        raise Failure(message + "; the screen:\n" + show(screen))


def check_notice(screen, row):
    """The notice's lines start in column 0, as its CR LFs leave the cursor."""
    check(screen[row].rstrip() == NOTICE_LINES[0].rstrip(), "first notice line", screen)
    check(screen[row + 1].rstrip() == NOTICE_LINES[1], "second notice line", screen)


def check_marker(poll, notice, key_expected=False):
    row, m = poll.result
    check(row == notice + 4, "the hard disk's code starts writing where the notice left the cursor, "
          "three lines below its text", poll.screen)
    check(m.group(1) == "80", "the hard disk's code gets DL=80h", poll.screen)
    check(m.group(3) == ("KEY" if key_expected else "NOKEY"), "key waiting for the hard disk's code: "
          + m.group(3), poll.screen)
    return int(m.group(2), 16)


def scenario_no_hard_disk(machine, bootblock):
    poll = Poll(machine, lambda s: True if any(r.rstrip() == ERROR_LINE for r in s) else None,
                "boot error text")
    screen, row = poll.screen, notice_row(poll.screen)
    check(row is not None, "the notice above the boot error text", screen)
    check_notice(screen, row)
    # Three CR LFs close the notice and two open the error text.
    for blank in range(row + 2, row + 6):
        check(screen[blank].strip() == "", "blank line %d between notice and error text" % blank, screen)
    check(screen[row + 6].rstrip() == ERROR_LINE, "boot error text five lines below the notice", screen)
    check(all(r.strip() == "" for r in screen[row + 7:]), "nothing below the error text", screen)

    # It stays there: a second of guest time later the screen is the same and
    # the CPU is in the loop that jumps to itself (CS:IP 0000:7E00h plus its
    # offset), except while the timer interrupt runs.
    halt = 0x7E00 + bootblock.index(b"\xEB\xFE", 0x133)
    start = machine.ticks()
    deadline = time.monotonic() + HOST_TIMEOUT
    looping = False
    while True:
        position = machine.position()
        looping = looping or position == (0, halt)
        moved = elapsed(start, machine.ticks())
        if looping and moved >= 19:
            break
        if time.monotonic() > deadline:
            raise Failure("in %.0f s the CPU was %sseen at the halt loop %04X (last at %s) and the tick count "
                          "moved by %d" % (HOST_TIMEOUT, "" if looping else "never ", halt, position, moved))
        time.sleep(0.05)
    check(machine.screen() == screen, "the screen unchanged a second later", machine.screen())


def scenario_chain(machine, bootblock):
    notice = Poll(machine, notice_row, "notice")
    check_notice(notice.screen, notice.result)
    marker = Poll(machine, find_marker, "hard disk marker")
    entry = check_marker(marker, notice.result)
    # The notice showed between notice.before and notice.after, the hard disk
    # was entered at tick "entry"; the wait is 90 ticks after the notice plus
    # the hard disk's reset and read.
    longest, shortest = elapsed(notice.before, entry), elapsed(notice.after, entry)
    check(longest >= WAIT_TICKS - 5, "the wait lasted about 90 ticks, not at most %d" % longest,
          marker.screen)
    check(shortest <= WAIT_TICKS + 10, "the wait lasted about 90 ticks, not at least %d" % shortest,
          marker.screen)
    print("notice to hard disk: %d to %d ticks" % (shortest, longest))


def wait_loop(bootblock):
    """Addresses of the running copy's wait loop: from its first compare to
    the end of the jump back after its third."""
    start = bootblock.index(b"\x26\x39\x0E\x6E\x00", 0x133)  # CMP [ES:006Eh],CX
    end = bootblock.index(b"\x26\x39\x06\x1C\x00", start) + 7  # CMP [ES:001Ch],AX; JE
    return 0x7E00 + start, 0x7E00 + end


def scenario_key(machine, bootblock):
    notice = Poll(machine, notice_row, "notice")
    check_notice(notice.screen, notice.result)
    # The key goes once the code waits: a key typed during the hard disk
    # calls before it would be taken by the BIOS's own interrupts, which some
    # enable there, and would not show that the wait itself sees keys.
    start, end = wait_loop(bootblock)
    deadline = time.monotonic() + HOST_TIMEOUT
    while True:
        position = machine.position()
        if position and position[0] == 0 and start <= position[1] < end:
            break
        if time.monotonic() > deadline:
            raise Failure("the CPU never seen in the wait loop %04X-%04X (last at %s)" % (start, end, position))
    sent = machine.ticks()
    machine.send_key("a")
    if elapsed(notice.before, sent) > 30:
        raise Failure("the host was too slow: the key went %d ticks after the notice"
                      % elapsed(notice.before, sent))
    marker = Poll(machine, find_marker, "hard disk marker")
    entry = check_marker(marker, notice.result)
    check(elapsed(sent, entry) <= 20, "the hard disk started %d ticks after the key" % elapsed(sent, entry),
          marker.screen)
    print("key to hard disk: %d ticks, notice to hard disk at most %d"
          % (elapsed(sent, entry), elapsed(notice.before, entry)))
    # The hard disk's code echoes keys: a second key does reach it, so the
    # NOKEY above means the first was dropped, not that keys never arrive.
    machine.send_key("b")
    echoed = Poll(machine, echoed_keys, "echo of a second key")
    check(echoed.result == "b", "only the second key is echoed", echoed.screen)


def echoed_keys(screen):
    found = find_marker(screen)
    return found[1].group(4).strip() or None if found else None


def scenario_carry(machine, bootblock):
    marker = Poll(machine, find_marker, "hard disk marker")
    row = notice_row(marker.screen)
    check(row is not None, "the notice above the marker", marker.screen)
    check_notice(marker.screen, row)
    entry = check_marker(marker, row)
    # The stage set the count to FFC0h; a wait of 90 ticks would have taken it
    # past the turn of the low word, to 001Ah or later.
    check(elapsed(STAGE_TICKS, entry) < 20, "the wait ended at once, at tick %04X" % entry, marker.screen)
    print("tick count set to %04X, hard disk entered at %04X" % (STAGE_TICKS, entry))


SCENARIOS = {
    "no-hard-disk": (scenario_no_hard_disk, False, False),
    "chain": (scenario_chain, True, False),
    "key": (scenario_key, True, False),
    "carry": (scenario_carry, True, True),
}


def main():
    # A test runner's timeout ends the run through the finally below, which
    # stops the emulator.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bootblock", required=True, help="the assembled 512-byte boot sector")
    parser.add_argument("--varnok", help="make the floppy with this program's -F on a blank "
                        "virtual disk, instead of writing the boot sector alone")
    parser.add_argument("--format", type=int, choices=sorted(FORMAT_BYTES), default=1440,
                        help="with --varnok: the format of the disk it makes")
    parser.add_argument("--pc", choices=["qemu", "bochs"], default="qemu",
                        help="the emulator and its BIOS")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    run, with_hard_disk, with_stage = SCENARIOS[args.scenario]

    with open(args.bootblock, "rb") as f:
        bootblock = f.read()
    if len(bootblock) != 512:
        print("FAIL: %s holds %d bytes" % (args.bootblock, len(bootblock)))
        return 1

    workdir = tempfile.mkdtemp(prefix="varnok-boot-")
    machine = None
    try:
        ensure_nasm()
        if args.pc == "qemu":
            qemu = ensure_qemu()
            start = lambda: QemuMachine(qemu, workdir, floppy, hard_disk)
        else:
            bochs.ensure_installed(DEPS)
            start = lambda: BochsMachine(workdir, floppy, hard_disk)
        floppy = os.path.join(workdir, "floppy.img")
        if args.varnok:
            made = subprocess.run([args.varnok, "-F", "-f", str(args.format)],
                                  env=dict(os.environ, VARNOK_DRIVE_A=floppy),
                                  capture_output=True, text=True, timeout=60)
            if made.returncode != 0 or os.path.getsize(floppy) != FORMAT_BYTES[args.format]:
                raise Failure("varnok -F failed: %s" % made.stderr)
        elif with_stage:
            stage = assemble("carry_stage.asm", os.path.join(workdir, "stage.bin"), "-DTICKS=0x%X" % STAGE_TICKS)
            write_image(floppy, FLOPPY_SIZE, stage, bootblock)
        else:
            write_image(floppy, FLOPPY_SIZE, bootblock)
        hard_disk = None
        if with_hard_disk:
            hard_disk = os.path.join(workdir, "hd.img")
            write_image(hard_disk, HARD_DISK_SIZE, assemble("hdboot.asm", os.path.join(workdir, "hd.bin")))
        for attempt in range(1, ATTEMPTS + 1):
            started = time.monotonic()
            machine = start()
            try:
                if args.pc == "bochs":
                    # Otherwise this run would not show that the code
                    # enables interrupts itself.
                    if machine.entry_flags & 0x200:
                        raise Failure("Bochs's BIOS entered the boot sector with interrupts enabled "
                                      "(EFLAGS=%04X), not disabled" % machine.entry_flags)
                    print("boot sector entered with EFLAGS=%04X" % machine.entry_flags)
                run(machine, bootblock)
                break
            except Failure as e:
                if attempt == ATTEMPTS or not machine.disk_reset_timed_out():
                    raise
                print("attempt %d held up by the emulated disk's reset, not counted: %s"
                      % (attempt, str(e).splitlines()[0]), flush=True)
            finally:
                machine.close()
                machine = None
        print("PASS %s (%.1f s)" % (args.scenario, time.monotonic() - started))
        return 0
    except (Failure, bochs.BochsError, OSError, subprocess.SubprocessError) as e:
        print("FAIL %s: %s" % (args.scenario, e))
        return 1
    finally:
        if machine:
            machine.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
