#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds Varnok against dd, cmp, mformat and ddrescue on virtual diskettes, in one run.

Every job is a pair: Varnok and the tool a user would otherwise pick, on the
same files. The pair is measured alternately (Varnok first in even rounds,
the baseline first in odd ones) and the medians are compared as ratios.
Called by bench/run.sh, which builds the programs it names.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys

SECTOR = 512

# name: (tracks, sectors per track side, revolution in ms)
FORMATS = {
    "360 KB": (40, 9, 200.0),
    "720 KB": (80, 9, 200.0),
    "1.2 MB": (80, 15, 60000.0 / 360),
    "1.44 MB": (80, 18, 200.0),
    "2.88 MB": (80, 36, 200.0),
    "1.68 MB DMF": (80, 21, 200.0),
}
STEP_MS = (3.0, 6.0)  # one track step of a real drive, fast and slow

RSS_LIMIT_KB = 2048
CPU_LIMIT = 1.5
ENV_WORD = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")
# The damaged disk of the rescue jobs: four bad sectors on three track sides
# (track 5 side 0 sector 8, track 79 side 1 sectors 6, 7 and 18).
BAD_SECTORS = (187, 2867, 2868, 2879)
# --auto: what a disk may cost beyond its plain read (the checksum, the
# manifest, the looks at the drive), and the share of a core that waiting
# for the next disk may take.
AUTO_EXTRA_MS = 2.0
WAIT_SHARE = 0.01
# The checksum reads the image back in chunks of this size, each filled
# whole unless the end comes first: a short last chunk takes a second read
# that finds the end, and the read after the last chunk finds it again.
DIGEST_CHUNK = 65536


def digest_reads(size):
    return size // DIGEST_CHUNK + (3 if size % DIGEST_CHUNK else 1)


class Job:
    """One pair. Each sample of a side is a list of commands run one after
    another by the measurer; `disks` disks are handled per sample."""

    def __init__(self, name, fmt, disks, varnok, baseline, baseline_name, prepare, walk=True,
                 sides_touched=None, cpu_limit=CPU_LIMIT, rss_limit_kb=RSS_LIMIT_KB,
                 written_limit=None, wall_limit=None, one_call_per_side=True, statuses=(0,),
                 static=True, header_writes=0, extra_limit_ms=None):
        self.name = name
        self.fmt = fmt
        tracks, sectors, _ = FORMATS[fmt]
        self.sides = sides_touched if sides_touched is not None else tracks * 2
        self.track_bytes = sectors * SECTOR
        self.disks = disks
        self.varnok = varnok  # function(program) -> list of argv
        self.baseline = baseline  # list of argv
        self.baseline_name = baseline_name
        self.prepare = prepare  # called before every sample
        self.walk = walk
        self.cpu_limit = cpu_limit
        self.rss_limit_kb = rss_limit_kb
        self.written_limit = written_limit  # bytes written on the disk file, at most
        self.wall_limit = wall_limit  # wall time against the baseline's, at most
        # A walk that moves every track side in one INT 13h call and one
        # image-file call; a rescue of a damaged disk retries, and a later
        # pass moves only what is missing.
        self.one_call_per_side = one_call_per_side
        self.statuses = statuses  # exit statuses of a job done (a rescue may leave sectors bad)
        self.static = static  # the statically linked build runs the job too, for its memory
        self.header_writes = header_writes  # image reads and writes besides one a track side
        self.extra_limit_ms = extra_limit_ms  # CPU per disk beyond the baseline's, at most


def split_env(argv):
    """The NAME=value words in front of a command (the measurer sets them in
    the command's environment), and the command."""
    n = 0
    while n < len(argv) and ENV_WORD.match(argv[n]):
        n += 1
    return dict(w.split("=", 1) for w in argv[:n]), argv[n:]


def make_disk(path, size, seed):
    # Repeatable contents that are not all alike, so that a comparison has
    # something to compare.
    block = bytes((i * 131 + seed * 17 + (i >> 9)) & 0xFF for i in range(65536))
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def remove(paths):
    for p in paths:
        try:
            os.unlink(p)
        except FileNotFoundError:
            pass


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.realpath(args.work)
        self.measure = os.path.realpath(args.measure)
        self.log = os.path.join(self.work, "log.txt")
        self.keys = os.path.join(self.work, "keys.txt")  # the answers to every prompt
        self.env = dict(os.environ)
        self.badsectors = args.badsectors

    def path(self, name):
        return os.path.join(self.work, name)

    # -- running ---------------------------------------------------------

    def measure_cmd(self, commands):
        argv = [self.measure, self.keys, self.log, "--"]
        for i, c in enumerate(commands):
            if i:
                argv.append("---")
            argv.extend(c)
        return argv

    def run_sample(self, commands, env, statuses=(0,)):
        with open(self.log, "w"):
            pass
        out = subprocess.run(self.measure_cmd(commands), env=env, capture_output=True, text=True,
                             check=True).stdout.split()
        user, sys_, wall, rss, status = float(out[0]), float(out[1]), float(out[2]), int(out[3]), int(out[4])
        if status not in statuses:
            with open(self.log) as f:
                log = f.read()
            sys.exit(f"bench: {commands[0][0]} failed with status {status}:\n{log[-2000:]}")
        return user + sys_, wall, rss

    def trace(self, commands, env, disk, images):
        """System calls of the commands (the measurer's own left out), and the
        reads and writes on the disk file and on the image files."""
        out = self.path("trace.txt")
        with open(self.log, "w"):
            pass
        subprocess.run(["strace", "-f", "-y", "-qq", "-o", out] + self.measure_cmd(commands),
                       env=env, capture_output=True, check=True)
        line_re = re.compile(r"^(\d+)\s+([a-z_0-9]+)\((?:(\d+)<([^>]*)>)?")
        result_re = re.compile(r"= (-?\d+)(?: [A-Z]|$)")
        io_calls = {"read", "pread64", "readv", "preadv", "preadv2", "write", "pwrite64", "writev",
                    "pwritev", "pwritev2"}
        images = {os.path.realpath(p) for p in images}
        disk = os.path.realpath(disk) if disk else None
        first_pid = None
        total = disk_io = image_io = disk_written = 0
        with open(out) as f:
            for line in f:
                m = line_re.match(line)
                if not m:
                    continue
                pid = m.group(1)
                if first_pid is None:
                    first_pid = pid
                if pid == first_pid:
                    continue  # the measurer
                total += 1
                if m.group(2) in io_calls and m.group(4):
                    if m.group(4) == disk:
                        disk_io += 1
                        result = result_re.search(line.rstrip("\n"))
                        if m.group(2).startswith(("write", "pwrite")) and result:
                            disk_written += max(0, int(result.group(1)))
                    elif m.group(4) in images:
                        image_io += 1
        return total, disk_io, image_io, disk_written

    def count_int13(self, argv, env, statuses=(0,)):
        extra, argv = split_env(argv)
        with open(self.keys, "rb") as keys:
            p = subprocess.run(argv, env=dict(env, **extra), stdin=keys, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
        m = re.search(r"int13: (\d+) calls; (.*)", p.stderr)
        if p.returncode not in statuses or not m:
            sys.exit(f"bench: the counting build failed ({p.returncode}):\n{p.stderr[-2000:]}")
        return int(m.group(1)), m.group(2)

    # -- the jobs --------------------------------------------------------

    def jobs(self):
        a = self.args
        w = self.path
        reps = a.repeat
        jobs = []

        def reads(fmt, disk, tag, code=None):
            outs = [w(f"{tag}-out{i}.img") for i in range(reps)]
            flag = ["-f", code] if code else []
            tb = FORMATS[fmt][1] * SECTOR
            return Job(f"read {fmt}", fmt, reps,
                       lambda prog: [[prog, "-r"] + flag + [o] for o in outs],
                       [["dd", f"if={disk}", f"of={o}", f"bs={tb}", "status=none"] for o in outs],
                       f"dd bs={tb}", lambda: remove(outs)), disk, outs

        job, disk, outs = reads("2.88 MB", w("disk2880.img"), "r2880", "2880")
        jobs.append((job, disk, outs))
        job, disk, outs = reads("1.68 MB DMF", w("disk1680.img"), "r1680", "1680")
        jobs.append((job, disk, outs))
        job, disk, outs = reads("1.44 MB", w("disk1440.img"), "r1440")
        jobs.append((job, disk, outs))

        # -r into an IMD file against -r into a raw image of the same disk,
        # and against dsktrans making the same IMD file from that raw image.
        disk = w("disk1440.img")
        imds = [w(f"r1440-out{i}.imd") for i in range(reps)]
        raws = [w(f"r1440-raw{i}.img") for i in range(reps)]
        jobs.append((Job("read 1.44 MB into IMD", "1.44 MB", reps,
                         lambda prog: [[prog, "-r", o] for o in imds],
                         [[a.varnok, "-r", o] for o in raws],
                         "varnok -r x.img", lambda: remove(imds + raws), cpu_limit=1.2,
                         header_writes=1),
                     disk, imds))
        jobs.append((Job("read 1.44 MB, IMD vs libdsk", "1.44 MB", reps,
                         lambda prog: [[prog, "-r", o] for o in imds],
                         [["dsktrans", "-itype", "raw", "-format", "ibm1440", disk, "-otype", "imd",
                           o] for o in raws],
                         "dsktrans -otype imd", lambda: remove(imds + raws), cpu_limit=1.0,
                         header_writes=1),
                     disk, imds))

        # -r --auto of one disk in the drive at the start against a plain -r
        # of it: the difference is what --auto adds to a disk.
        autos = [w(f"auto-out{i}.img") for i in range(reps)]
        sums = [w(f"auto-sums{i}") for i in range(reps)]
        plains = [w(f"auto-plain{i}.img") for i in range(reps)]
        jobs.append((Job("read 1.44 MB, --auto", "1.44 MB", reps,
                         lambda prog: [[prog, "-r", "--auto", "--count", "1", "--manifest", m, o]
                                       for o, m in zip(autos, sums)],
                         [[a.varnok, "-r", o] for o in plains],
                         "varnok -r x.img", lambda: remove(autos + sums + plains),
                         extra_limit_ms=AUTO_EXTRA_MS,
                         # a plain read takes so little that the checksum
                         # alone is half as much again
                         cpu_limit=2.0,
                         header_writes=digest_reads(1474560)),
                     disk, autos))

        tb = 18 * SECTOR
        image = w("image1440.img")
        target = w("target1440.img")
        jobs.append((Job("write 1.44 MB", "1.44 MB", reps,
                         lambda prog: [[prog, "-w", image] for _ in range(reps)],
                         [["dd", f"if={image}", f"of={target}", f"bs={tb}", "conv=notrunc",
                           "status=none"] for _ in range(reps)],
                         "dd conv=notrunc", lambda: None), target, [image]))

        same = w("same1440.img")
        jobs.append((Job("compare 1.44 MB", "1.44 MB", reps,
                         lambda prog: [[prog, "-c", same] for _ in range(reps)],
                         [["cmp", w("disk1440.img"), same] for _ in range(reps)],
                         "cmp", lambda: None), w("disk1440.img"), [same]))

        fresh = w("init1440.img")
        jobs.append((Job("initialise 1.44 MB", "1.44 MB", reps,
                         lambda prog: [[prog, "-I"] for _ in range(reps)],
                         [["mformat", "-i", fresh, "-f", "1440", "::"] for _ in range(reps)],
                         "mformat", lambda: None, walk=False, sides_touched=2), fresh, []))

        # A blank disk, so each process of a sample gets one of its own.
        blanks = [w(f"blank{i}.img") for i in range(reps)]
        jobs.append((Job("format blank 1.44 MB", "1.44 MB", reps,
                         lambda prog: [[f"VARNOK_DRIVE_A={b}", prog, "-F"] for b in blanks],
                         [["mformat", "-C", "-f", "1440", "-i", b, "::"] for b in blanks],
                         "mformat -C", lambda: remove(blanks), walk=False, sides_touched=160,
                         cpu_limit=1.2, rss_limit_kb=1600,
                         # the disk once, then the file system on track 0:
                         # boot sector, the rest of both sides, both FATs
                         written_limit=1474560 + (1 + 17 + 18 + 2) * SECTOR),
                     blanks[0], []))

        jobs.extend(self.rescue_jobs(reps))

        many = [w(f"many{i + 1:02d}.img") for i in range(a.disks)]
        disk = w("disk1440.img")
        jobs.append((Job(f"read {a.disks} disks 1.44 MB", "1.44 MB", a.disks,
                         lambda prog: [[prog, "-r"] + many],
                         [["dd", f"if={disk}", f"of={o}", f"bs={tb}", "status=none"] for o in many],
                         f"{a.disks} x dd", lambda: remove(many)), disk, many))
        return jobs

    def rescue_jobs(self, reps):
        """-r --rescue against GNU ddrescue, on the same disk file: a first pass
        into a new image and map, and a second pass over the pair that a first
        pass left. On the damaged disk a preloaded library fails the reads of
        the bad sectors, for both programs alike; ddrescue's second pass there
        gets -r3, the three tries that Varnok's ladder gives a bad sector."""
        w = self.path
        disk = w("disk1440.img")
        jobs = []
        for damaged in (False, True):
            if damaged and not self.badsectors:
                continue
            env = ([f"LD_PRELOAD={self.badsectors}", f"BENCH_BAD_FILE={disk}",
                    "BENCH_BAD_SECTORS=" + ",".join(map(str, BAD_SECTORS))] if damaged else [])
            what = "damaged" if damaged else "healthy"
            for second in (False, True):
                tag = f"rescue-{what}-{'2' if second else '1'}"
                outs = [w(f"{tag}-v{i}.img") for i in range(reps)]
                bases = [w(f"{tag}-d{i}.img") for i in range(reps)]
                retries = ["-r3"] if second and damaged else []
                vcmds = [env + ["varnok", "-r", "--rescue", o] for o in outs]
                dcmds = [env + ["ddrescue", "-q"] + retries + [disk, b, b + ".map"] for b in bases]

                # A second pass starts from the pair a first pass left, made
                # once per run and copied before every sample (the counting
                # build, which makes its own pass, changes the pairs too).
                firsts = (w(f"{tag}-v.first.img"), w(f"{tag}-d.first.img"))
                remove([f + suffix for f in firsts for suffix in ("", ".map")])

                def prepare(outs=outs, bases=bases, second=second, firsts=firsts, env=env):
                    remove(outs + [o + ".map" for o in outs] + bases + [b + ".map" for b in bases])
                    if not second:
                        return
                    v, d = firsts
                    if not os.path.exists(v + ".map"):
                        self.run_untimed(env + [self.args.varnok, "-r", "--rescue", v])
                        self.run_untimed(env + ["ddrescue", "-q", disk, d, d + ".map"])
                    for first, copies in ((v, outs), (d, bases)):
                        for c in copies:
                            shutil.copyfile(first, c)
                            shutil.copyfile(first + ".map", c + ".map")

                jobs.append((Job(f"rescue {what} {'2nd' if second else '1st'} pass", "1.44 MB",
                                 reps,
                                 lambda prog, vcmds=vcmds: [[prog if x == "varnok" else x for x in c]
                                                            for c in vcmds],
                                 dcmds, "ddrescue" + (" -r3" if retries else ""), prepare,
                                 cpu_limit=1.0 if second else CPU_LIMIT,
                                 wall_limit=1.0 if second else CPU_LIMIT,
                                 one_call_per_side=not (second or damaged),
                                 statuses=(0, 1) if damaged else (0,),
                                 # a static program takes no preloaded library
                                 static=not damaged), disk, outs + bases))
        return jobs

    def run_untimed(self, argv):
        extra, argv = split_env(argv)
        env = dict(self.env, VARNOK_DRIVE_A=self.path("disk1440.img"), **extra)
        with open(self.keys, "rb") as keys:
            p = subprocess.run(argv, env=env, stdin=keys, capture_output=True, text=True)
        if p.returncode not in (0, 1):
            sys.exit(f"bench: {argv[0]} failed with status {p.returncode}:\n{p.stderr[-2000:]}")

    def env_for(self, disk):
        env = dict(self.env)
        env["VARNOK_DRIVE_A"] = disk
        env["MTOOLS_SKIP_CHECK"] = "1"
        return env

    def setup(self):
        os.makedirs(self.work, exist_ok=True)
        with open(self.keys, "wb") as f:
            f.write(b"\n" * 65536)
        make_disk(self.path("disk2880.img"), 2949120, 1)
        make_disk(self.path("disk1680.img"), 1720320, 6)
        make_disk(self.path("disk1440.img"), 1474560, 2)
        make_disk(self.path("image1440.img"), 1474560, 3)
        make_disk(self.path("target1440.img"), 1474560, 4)
        shutil.copyfile(self.path("disk1440.img"), self.path("same1440.img"))
        make_disk(self.path("init1440.img"), 1474560, 5)

    # -- the run ---------------------------------------------------------

    def run(self):
        a = self.args
        self.setup()
        rows = []
        for job, disk, images in self.jobs():
            env = self.env_for(disk)
            sides = {"varnok": job.varnok(a.varnok), "base": job.baseline}
            samples = {"varnok": [], "base": []}
            for side in ("varnok", "base"):  # warm-up, untimed
                job.prepare()
                self.run_sample(sides[side], env, job.statuses)
            for r in range(a.rounds):
                order = ("varnok", "base") if r % 2 == 0 else ("base", "varnok")
                for side in order:
                    job.prepare()
                    samples[side].append(self.run_sample(sides[side], env, job.statuses))
            result = {"job": job}
            for side in ("varnok", "base"):
                s = samples[side]
                # One sample handles job.disks disks (the many-disk job one
                # process, the others job.disks runs of one disk).
                cmds = sides[side]
                trace_cmds = cmds if len(cmds) == 1 else cmds[:1]
                per = job.disks if len(cmds) == 1 else 1
                job.prepare()
                total, disk_io, image_io, written = self.trace(trace_cmds, env, disk, images)
                result[side] = {
                    "cpu": statistics.median(x[0] for x in s) / job.disks,
                    "wall": statistics.median(x[1] for x in s) / job.disks,
                    "rss": max(x[2] for x in s),
                    "sys": total / per,
                    "disk_io": disk_io / per,
                    "image_io": image_io / per,
                    "written": written / per,
                }
            job.prepare()
            count_cmds = job.varnok(a.count)
            n, detail = self.count_int13(count_cmds[0], env, job.statuses)
            per = job.disks if len(count_cmds) == 1 else 1
            result["int13"] = n / per
            result["int13_detail"] = detail
            if a.static and job.static:
                st = []
                for _ in range(3):
                    job.prepare()
                    st.append(self.run_sample(job.varnok(a.static), env, job.statuses))
                result["static_rss"] = max(x[2] for x in st)
                result["static_cpu"] = statistics.median(x[0] for x in st) / job.disks
            job.prepare()
            rows.append(result)
        self.report(rows, self.wait())

    def wait(self):
        """--auto waiting for a disk that does not come, for --wait seconds,
        then ended by SIGTERM: its CPU time against the time it waited."""
        a = self.args
        env = self.env_for(self.path("no-disk.img"))
        remove([self.path("no-disk.img")])
        cmd = ["timeout", "--foreground", "-s", "TERM", str(a.wait), a.varnok, "-r", "--auto",
               "--count", "1", self.path("wait-out.img")]
        cpu, wall, _ = self.run_sample([cmd], env, statuses=(124,))
        return cpu, wall

    def report(self, rows, waited):
        a = self.args
        out = []
        p = out.append
        p(f"Varnok against dd, cmp, mformat and ddrescue: {a.rounds} rounds, medians; figures per disk")
        p(f"(a single-disk sample runs {a.repeat} processes one after another).")
        p("")
        hdr = (f"{'job':<24} {'tool':<16} {'CPU ms':>8} {'wall ms':>8} {'RSS KB':>7} "
               f"{'syscalls':>8} {'/side':>6} {'INT13':>6} {'/side':>6} {'image':>6} {'disk':>6}")
        p(hdr)
        p("-" * len(hdr))

        def per_side(n, job):
            return f"{n / job.sides:6.2f}" if job.walk else f"{'-':>6}"

        for r in rows:
            job = r["job"]
            v, b = r["varnok"], r["base"]
            int13_side = (f"{(r['int13'] - 1) / job.sides:6.2f}" if job.walk else f"{'-':>6}")
            p(f"{job.name:<24} {'varnok':<16} {v['cpu'] * 1e3:8.3f} {v['wall'] * 1e3:8.3f} "
              f"{v['rss']:7d} {v['sys']:8.0f} {per_side(v['sys'], job)} {r['int13']:6.0f} "
              f"{int13_side} {v['image_io']:6.0f} {v['disk_io']:6.0f}")
            p(f"{'':<24} {job.baseline_name:<16} {b['cpu'] * 1e3:8.3f} {b['wall'] * 1e3:8.3f} "
              f"{b['rss']:7d} {b['sys']:8.0f} {per_side(b['sys'], job)} {'-':>6} {'-':>6} "
              f"{b['image_io']:6.0f} {b['disk_io']:6.0f}")
            p(f"{'':<24} {'ratio':<16} {v['cpu'] / b['cpu']:7.2f}x {v['wall'] / b['wall']:7.2f}x "
              f"{v['rss'] / b['rss']:6.2f}x {v['sys'] / b['sys']:7.2f}x")
        p("")
        p("Columns: CPU = user + system time, wall = elapsed time, RSS = peak resident memory")
        p("(largest of the sample), syscalls = every system call of the processes (strace -f),")
        p("/side = per track side walked (INT13: the probe read left out), INT13 = diskette service")
        p("calls (counting build), image / disk = reads and writes on the image file and on the")
        p("virtual disk file. Each figure is per disk; ratio = varnok / the tool below it.")
        p("")
        p("Targets")
        for r in rows:
            job = r["job"]
            v, b = r["varnok"], r["base"]
            if job.walk and not job.one_call_per_side:
                p(f"  {job.name:<24} INT 13h calls {r['int13']:.0f}, image reads/writes "
                  f"{v['image_io']:.0f} (retries, or a later pass: no target)  [{r['int13_detail']}]")
            elif job.walk:
                want = job.sides + 1
                ok = r["int13"] == want
                p(f"  {job.name:<24} INT 13h calls {r['int13']:.0f}, want {job.sides} track sides"
                  f" + 1 probe = {want}: {'met' if ok else 'MISSED'}  [{r['int13_detail']}]")
                want = job.sides + job.header_writes
                ok = v["image_io"] == want
                p(f"  {job.name:<24} image reads/writes {v['image_io']:.0f}, want {want}: "
                  f"{'met' if ok else 'MISSED'}")
            else:
                p(f"  {job.name:<24} INT 13h calls {r['int13']:.0f} (no walk: media, probe and the"
                  f" writes of track 0)  [{r['int13_detail']}]")
            ratio = v["cpu"] / b["cpu"]
            limit = job.cpu_limit
            p(f"  {job.name:<24} CPU {ratio:.2f}x {job.baseline_name}, want <= {limit}x: "
              + ("met" if ratio <= limit else f"MISSED by {(ratio / limit - 1) * 100:.0f}%"))
            if job.extra_limit_ms is not None:
                extra = (v["cpu"] - b["cpu"]) * 1e3
                limit = job.extra_limit_ms
                p(f"  {job.name:<24} CPU beyond {job.baseline_name} {extra:.3f} ms per disk, "
                  f"want <= {limit} ms: " + ("met" if extra <= limit else "MISSED"))
            if job.wall_limit is not None:
                ratio = v["wall"] / b["wall"]
                limit = job.wall_limit
                p(f"  {job.name:<24} wall {ratio:.2f}x {job.baseline_name}, want <= {limit}x: "
                  + ("met" if ratio <= limit else f"MISSED by {(ratio / limit - 1) * 100:.0f}%"))
            limit = job.rss_limit_kb
            p(f"  {job.name:<24} peak RSS {v['rss']} KB, want < {limit} KB: "
              + ("met" if v["rss"] < limit
                 else f"MISSED by {v['rss'] - limit} KB ({baseline_rss(b)})"))
            if job.written_limit is not None:
                p(f"  {job.name:<24} bytes written on the disk {v['written']:.0f} "
                  f"({job.baseline_name}: {b['written']:.0f}), want <= {job.written_limit}: "
                  + ("met" if v["written"] <= job.written_limit else "MISSED"))
            if "static_rss" in r:
                p(f"  {'':<24} (for comparison, a statically linked build: peak RSS "
                  f"{r['static_rss']} KB, CPU {r['static_cpu'] * 1e3:.3f} ms)")
        cpu, wall = waited
        share = cpu / wall
        p(f"  {'wait for a disk':<24} CPU {cpu * 1e3:.1f} ms in {wall:.1f} s of --auto waiting = "
          f"{share * 100:.3f}% of a core, want < {WAIT_SHARE * 100:.0f}%: "
          + ("met" if share < WAIT_SHARE else "MISSED"))
        p("")
        p("Shared libraries mapped at start: "
          + "; ".join(f"{os.path.basename(prog)} {', '.join(shared_libraries(prog)) or 'none'}"
                      for prog in (a.varnok, shutil.which("dd"), shutil.which("cmp"))))
        p("")
        p("A real drive at the same job (one revolution per track side, plus a step per track)")
        for r in rows:
            job = r["job"]
            if not job.walk:
                continue
            tracks, _, rev = FORMATS[job.fmt]
            lo = job.sides * rev + (tracks - 1) * STEP_MS[0]
            hi = job.sides * rev + (tracks - 1) * STEP_MS[1]
            share = r["varnok"]["cpu"] * 1e3 / lo * 100
            p(f"  {job.name:<24} >= {lo / 1000:5.1f}-{hi / 1000:4.1f} s per disk; Varnok's CPU is "
              f"{share:.4f}% of it")
        text = "\n".join(out)
        print(text)
        with open(os.path.join(self.work, "results.txt"), "w") as f:
            f.write(text + "\n")


def shared_libraries(program):
    try:
        out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    except OSError:
        return []
    names = [line.split()[0] for line in out.splitlines() if "=>" in line]
    return [n for n in names if not n.startswith("linux-vdso")]


def baseline_rss(b):
    return f"the baseline peaks at {b['rss']} KB"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--varnok", required=True, help="the Release program")
    ap.add_argument("--count", required=True, help="the counting build")
    ap.add_argument("--static", help="a statically linked build, for its memory")
    ap.add_argument("--measure", required=True, help="the measurer (measure.c)")
    ap.add_argument("--badsectors", help="the library that makes sectors bad (badsectors.c)")
    ap.add_argument("--work", required=True, help="a directory for the disk files")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--repeat", type=int, default=5, help="processes per single-disk sample")
    ap.add_argument("--disks", type=int, default=50)
    ap.add_argument("--wait", type=int, default=10, help="seconds of waiting for a disk with --auto")
    args = ap.parse_args()
    for k in ("varnok", "count", "static", "badsectors"):
        if getattr(args, k):
            setattr(args, k, os.path.realpath(getattr(args, k)))
    Bench(args).run()


if __name__ == "__main__":
    main()
