#!/usr/bin/env python3
"""The veldrix benchmark: converts generated noise pictures and times each
conversion against the write floor and `cat` writing the same finished
output, every side of every case once a round, in an order shuffled afresh
each round.

The write floor (bench/write_floor.c, --floor) writes the finished outputs'
lengths into new files sized first with fallocate, in 1 MiB write() calls:
what the machine needs to put those bytes in a file, with nothing made on
the way. The same 4001 x 3000 picture in other BMP layouts (larger header,
top-down, 32-bit, 16-bit bit fields, palettes, RLE8) is timed against the
canonical 24-bit case's conversion in the same rounds; a layout the program
refuses is reported as not read and left out of the rounds. With --baseline
another build of the program (and with --variant any number of them) is
timed in the same rounds, on every case, beside it; --cases builds takes
the cases of such a comparison (100 x 100 to 100 MP).

Run it through bench/run.sh, which builds the Release program and the floor
first. For each case, side and state it prints the median wall time, the
range (fastest to slowest run) and the share of slow rounds (above
SLOW_FACTOR times that median); for the first program also the ratios to
the floor (F) and to `cat` (C), MB/s of input, ns per pixel, the peak
resident memory (GNU time, see below) and the number of write() calls the
program made (from /proc/PID/io, read before the child is reaped); for every
other program its ratio to the first with the range over the rounds, and
the instructions of each (`perf stat -e instructions`, where the machine
counts them). The peak memory comes from one more, untimed run under
/usr/bin/time (Debian package `time`): a child started from Python would
report Python's own size.

The order is shuffled because on some machines the state a large write
leaves decides whether the next large write is slow (a cost of 2 to 10
times in the kernel's page preparation): in a fixed rotation each run keeps
its predecessor, and one side can be slow in every round.

Warm (the default), every timed run follows an untimed run of the same
command, and before each the outputs of the case are removed and the file
system is synced: on ext4 a large output that replaces an existing file is
written back at close, which would blur the ratio. The untimed run brings
the input into the page cache (which some systems empty of cold pages on
their own) and puts the memory of the output's pages back into use: in a
virtual machine that hands freed memory back to its host, a run that writes
into memory freed a few seconds earlier is several times slower. The
outputs are removed again right after the timed run, so that no large file
is written back in the background while other runs are timed.

Cold (--cold, or --warm-and-cold for both in the same shuffled rounds) the
untimed run is left out: before every timed run the machine's spare memory
is touched and freed by a child process and the file system synced, as on a
machine whose page cache is cold or whose free memory its host has taken
back, so that the outputs go into pages the system has to make anew. The
source stays in the page cache (it was read just before); no cache is
dropped.
"""

import argparse
import os
import platform
import random
import shutil
import subprocess
import sys
import time

# The BMP writer shared with the other scripts (tests/bmp_fixtures.py) and
# this folder's parts; no bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_pictures import PALETTE, Picture, make_picture  # noqa: E402
from bench_report import (SLOW_FACTOR, against_table, main_table, not_read,  # noqa: E402
                          runs_of, sides_table)

MIB = 1 << 20
SEED = 20261220


# --- running and timing ----------------------------------------------------------

class Run:
    def __init__(self, seconds, peak_kib, writes):
        self.seconds = seconds
        self.peak_kib = peak_kib
        self.writes = writes


def write_calls(pid):
    try:
        with open(f"/proc/{pid}/io") as io:
            for line in io:
                if line.startswith("syscw:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def spawn(argv, stdout_path=None, stdout_fd=None, stdin_fd=None, close_fds=()):
    actions = []
    if stdin_fd is not None:
        actions.append((os.POSIX_SPAWN_DUP2, stdin_fd, 0))
    if stdout_fd is not None:
        actions.append((os.POSIX_SPAWN_DUP2, stdout_fd, 1))
    elif stdout_path is not None:
        actions.append((os.POSIX_SPAWN_OPEN, 1, stdout_path,
                        os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
    for fd in close_fds:
        actions.append((os.POSIX_SPAWN_CLOSE, fd))
    return os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)


def finish(pid, started, argv):
    """Waits for pid; returns (seconds since started, peak RSS KiB, writes)."""
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    seconds = time.perf_counter() - started
    writes = write_calls(pid)
    _, status, usage = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"bench: {' '.join(argv)} exited with {code}")
    return seconds, usage.ru_maxrss, writes


def timed(argv, stdout_path):
    started = time.perf_counter()
    pid = spawn(argv, stdout_path=stdout_path)
    return Run(*finish(pid, started, argv))


def timed_into_pipe(argv):
    """argv with standard output a pipe read by `cat > /dev/null`."""
    read_end, write_end = os.pipe()
    cat = shutil.which("cat")
    # The reader is started before the clock.
    reader = spawn([cat], stdout_path=os.devnull, stdin_fd=read_end, close_fds=(write_end,))
    started = time.perf_counter()
    pid = spawn(argv, stdout_fd=write_end, close_fds=(read_end,))
    os.close(read_end)
    os.close(write_end)
    run = Run(*finish(pid, started, argv))
    os.waitpid(reader, 0)
    return run


def peak_memory(argv, console, work):
    """Exit status and peak resident memory in KiB of an untimed run under
    /usr/bin/time (time is a small C program, so its own size does not show)."""
    report = os.path.join(work, "time.txt")
    pid = spawn(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout_path=console)
    _, status = os.waitpid(pid, 0)
    with open(report) as lines:
        return os.waitstatus_to_exitcode(status), int(lines.read().split()[-1])


def remove(paths):
    for path in paths:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


# --- cases -----------------------------------------------------------------------


class Side:
    """One way of making a case's outputs: a program (the one benchmarked,
    the --baseline or a --variant), the write floor or `cat`."""

    def __init__(self, label, kind, program=None):
        self.label = label
        self.kind = kind  # "program", "floor" or "cat"
        self.program = program
        self.argv = None
        # Of the untimed first run; a program side is timed only after 0.
        self.status = None if kind == "program" else 0
        self.peak_kib = None
        self.instructions = None
        self.runs = {}  # state ("warm" or "cold") -> [Run], one a round
        self.same_output = None  # the last outputs equal the first program's


class Case:
    """One conversion, by every program, and its floor and `cat` counterparts.

    source: the picture; switches: the programs' switches; outputs: the
    files they write (removed before each run); copies: for each output,
    the finished copy the floor and `cat` read and the name they write;
    cat_of: for a case that has no floor of its own (output to /dev/null, a
    pipe), the case whose floor and `cat` it is measured against; reference:
    for a layout case, the case whose conversion time it is measured
    against (it has no floor or `cat` side).
    """

    def __init__(self, name, picture, switches=(), null_output=False, pipe=False,
                 cat_of=None, reference=None):
        self.name = name
        self.picture = picture
        self.switches = list(switches)
        self.null_output = null_output
        self.pipe = pipe
        self.cat_of = cat_of
        self.reference = reference
        self.sides = []
        self.outputs = []
        self.copies = []
        self.out_bytes = 0

    @property
    def new(self):
        return self.sides[0]

    def side(self, kind):
        return next((side for side in self.sides if side.kind == kind), None)

    def programs(self):
        return [side for side in self.sides if side.kind == "program"]

    def has_own_floor(self):
        return self.cat_of is None and self.reference is None and bool(self.copies)


def output_names(folder, stem, switches):
    names = [os.path.join(folder, stem + ".pix")]
    if "-c" in switches:
        names.append(os.path.join(folder, stem + ".csv"))
    if "-g" in switches:
        names.append(os.path.join(folder, "g_" + stem[:5].rstrip(".") + ".bmp"))
    return names


def instructions(argv, console, folder):
    """Instructions of one untimed run by `perf stat -e instructions`, or
    None where the machine does not count them."""
    report = os.path.join(folder, "perf.txt")
    pid = spawn(["perf", "stat", "-x", ",", "-e", "instructions", "-o", report, "--"] + argv,
                stdout_path=console)
    os.waitpid(pid, 0)
    try:
        with open(report) as lines:
            for line in lines:
                fields = line.split(",")
                if len(fields) > 2 and "instructions" in fields[2]:
                    return int(fields[0]) if fields[0].isdigit() else None
    except OSError:
        pass
    return None


def perf_counts():
    """Whether `perf stat -e instructions` counts on this machine."""
    if shutil.which("perf") is None:
        return False
    done = subprocess.run(["perf", "stat", "-x", ",", "-e", "instructions", "true"],
                          capture_output=True, text=True)
    return any(line.split(",")[0].isdigit() for line in done.stderr.splitlines())


def prepare(case, programs, work, console, options):
    """Places the case's source in a folder of its own, runs each program
    once (untimed, measuring the peak memory, the instructions where perf
    counts them, and whether it reads the picture), keeps the first
    program's outputs as the finished ones and sets up the names the floor
    and `cat` write."""
    folder = os.path.join(work, "".join(c if c.isalnum() else "-" for c in case.name))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    stem = os.path.splitext(os.path.basename(case.picture.path))[0]
    source = os.path.join(folder, stem + ".bmp")
    os.symlink(case.picture.path, source)
    case.outputs = output_names(folder, stem, case.switches)
    if case.null_output:
        # The PIX name is a link to /dev/null: formatting and reading only.
        os.symlink(os.devnull, case.outputs[0])
        case.outputs = case.outputs[1:]
    case.sides = [Side(label, "program", program) for label, program in programs]
    for side in reversed(case.sides):  # the first program's outputs are kept
        remove(case.outputs)
        side.argv = [side.program] + case.switches + [source]
        if options["perf"]:
            side.instructions = instructions(side.argv, console, folder)
            remove(case.outputs)
        side.status, side.peak_kib = peak_memory(side.argv, console, folder)
    if case.new.status != 0 or case.cat_of is not None:
        remove(case.outputs)
        return
    finished = os.path.join(folder, "finished")
    os.makedirs(finished)
    for output in case.outputs:
        kept = os.path.join(finished, os.path.basename(output))
        os.rename(output, kept)
        case.copies.append((kept, os.path.join(folder, "copy-" + os.path.basename(output))))
    case.out_bytes = sum(os.path.getsize(kept) for kept, _ in case.copies)
    if not case.has_own_floor():
        return
    if options["floor"]:
        floor = Side("floor", "floor")
        floor.argv = [options["floor"]] + [name for pair in case.copies for name in pair]
        case.sides.append(floor)
    if options["cat"]:
        case.sides.append(Side("cat", "cat"))


def run_program_once(case, side, console):
    if case.pipe:
        return timed_into_pipe(side.argv)
    return timed(side.argv, console)


def run_cat_once(case):
    cat = shutil.which("cat")
    total = Run(0.0, 0, 0)
    for kept, copy in case.copies:
        run = timed([cat, kept], copy)
        total.seconds += run.seconds
        total.peak_kib = max(total.peak_kib, run.peak_kib)
        total.writes = None if run.writes is None or total.writes is None else \
            total.writes + run.writes
    return total


# Spare memory touched in --cold mode: what the system has free less a
# margin, at most COLD_MOST_MIB (--cold-mib) so that other jobs keep room.
COLD_MARGIN_MIB = 2048
COLD_MOST_MIB = 3072

TOUCH_PROGRAM = """
import mmap, sys
size = int(sys.argv[1]) << 20
memory = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
chunk = b"\\x01" * (64 << 20)
for _ in range(size // len(chunk)):
    memory.write(chunk)
"""


def available_mib():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) >> 10
    return 0


def chill(most_mib):
    """Touches and frees the spare memory (in a child, whose exit frees it at
    once) and syncs: the cold state of the machine."""
    mib = min(most_mib, available_mib() - COLD_MARGIN_MIB) // 64 * 64
    if mib > 0:
        subprocess.run([sys.executable, "-c", TOUCH_PROGRAM, str(mib)], check=True)
    os.sync()


COLD = {"most_mib": COLD_MOST_MIB}


def measure(run_once, outputs, cold):
    """One untimed run (it brings the input into the page cache and the output
    pages back into use), then the timed one, each with the outputs removed
    and the file system synced before it; the outputs are removed again after
    it, so that no large file is written back while other runs are timed.
    Cold: the outputs removed, the spare memory touched and freed and the
    file system synced, then the timed run."""
    if cold:
        remove(outputs)
        chill(COLD["most_mib"])
        return run_once()
    for timed_run in (False, True):
        remove(outputs)
        os.sync()
        run = run_once()
        if timed_run:
            return run


def run_side(case, side, state, console, last_round):
    outputs = case.outputs + [copy for _, copy in case.copies] + [console]
    if side.kind == "program":
        once = lambda: run_program_once(case, side, console)  # noqa: E731
    elif side.kind == "floor":
        once = lambda: timed(side.argv, console)  # noqa: E731
    else:
        once = lambda: run_cat_once(case)  # noqa: E731
    side.runs.setdefault(state, []).append(measure(once, outputs, state == "cold"))
    if last_round and side.kind == "program" and case.copies:
        same = same_outputs(case)
        if side is case.new and not same:
            sys.exit(f"bench: the outputs of {case.name} differ from their first run")
        side.same_output = same
    remove(outputs)


def same_outputs(case):
    """Whether the last outputs are byte for byte the finished ones."""
    for (kept, _), output in zip(case.copies, case.outputs):
        if not os.path.exists(output):
            return False
        with open(kept, "rb") as a, open(output, "rb") as b:
            while True:
                x = a.read(MIB)
                y = b.read(MIB)
                if x != y:
                    return False
                if not x:
                    break
    return True


def run_round(cases, states, console, shuffler, last_round):
    """Every side of every case in every state once, in an order shuffled
    afresh each round: on some machines the state a large write leaves
    decides whether the next one is slow, so no run may always follow the
    same one."""
    units = [(case, side, state) for case in cases for side in case.sides
             if side.status == 0 for state in states]
    shuffler.shuffle(units)
    for case, side, state in units:
        run_side(case, side, state, console, last_round)


# --- report ----------------------------------------------------------------------

def machine_text(work):
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    system = platform.platform()
    try:
        with open("/etc/os-release") as release:
            for line in release:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    try:
        compiler = subprocess.run(["c++", "--version"], capture_output=True,
                                  text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        compiler = "?"
    try:
        fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--target", work],
                            capture_output=True, text=True).stdout.strip() or "?"
    except OSError:
        fs = "?"
    try:
        load = " ".join(open("/proc/loadavg").read().split()[:3])
    except OSError:
        load = "?"
    return (f"{cpu}, {os.cpu_count()} cores; {system}; {compiler}; file system of {work}: {fs}; "
            f"load average at the end: {load}")


# --- main ------------------------------------------------------------------------

def parse_options():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the veldrix program to time")
    parser.add_argument("--label", default="new", help="its name in the tables (default new)")
    parser.add_argument("--baseline", metavar="PROGRAM",
                        help="another veldrix program (old), timed beside it in the same rounds")
    parser.add_argument("--variant", metavar="LABEL=PROGRAM", action="append", default=[],
                        help="one more program, timed beside it in the same rounds (repeatable)")
    parser.add_argument("--floor", metavar="PROGRAM",
                        help="the write floor (bench/write_floor.c), timed beside them")
    parser.add_argument("--no-cat", action="store_true", help="leave out the `cat` side")
    parser.add_argument("--work", required=True, help="folder for pictures and outputs")
    parser.add_argument("--runs", type=int, default=7, help="timed rounds (>= 5)")
    parser.add_argument("--seed", type=int, help="of the shuffled order (default: a new one)")
    parser.add_argument("--cases", choices=("all", "builds"), default="all",
                        help="builds: 100 x 100, 1000 x 1000, 12 and 100 MP PIX and -c -g")
    parser.add_argument("--no-big", action="store_true", help="leave out the 100-megapixel cases")
    parser.add_argument("--only", metavar="TEXT",
                        help="only the cases whose name contains TEXT (e.g. '1 x')")
    parser.add_argument("--nice", type=int, default=-10,
                        help="priority of every side (default -10; needs root, else ignored)")
    parser.add_argument("--cold", action="store_true",
                        help="before every timed run touch and free the spare memory and sync "
                             "(no untimed run first)")
    parser.add_argument("--warm-and-cold", action="store_true",
                        help="every side warm and cold, shuffled together in each round")
    parser.add_argument("--cold-mib", type=int, default=COLD_MOST_MIB,
                        help=f"most memory --cold touches (MiB, default {COLD_MOST_MIB})")
    parser.add_argument("--verbose", action="store_true", help="also print every run's time")
    parser.add_argument("--smoke", action="store_true",
                        help="tiny pictures, 1 run: checks that the benchmark works, times nothing")
    args = parser.parse_args()
    if args.runs < 5 and not args.smoke:
        parser.error("--runs must be at least 5")
    programs = [(args.label, os.path.abspath(args.program))]
    extra = ([f"old={args.baseline}"] if args.baseline else []) + args.variant
    for text in extra:
        label, _, path = text.partition("=")
        if not path or not os.access(path, os.X_OK):
            parser.error(f"{text}: not LABEL=PROGRAM with an executable PROGRAM")
        if any(label == known for known, _ in programs) or label in ("floor", "cat"):
            parser.error(f"{text}: the label {label!r} is taken")
        programs.append((label, os.path.abspath(path)))
    if args.floor and not os.access(args.floor, os.X_OK):
        parser.error(f"--floor {args.floor}: not an executable file")
    return parser, args, programs


def layout_pictures(width, height):
    """The 4001 x 3000 picture in other layouts, with the goal of each; the
    first two have its pixel bytes."""
    return [
        ("124-byte header", Picture("p12v5", width, height, SEED, dict(header_size=124)), 1.25),
        ("top-down", Picture("p12td", width, height, SEED, dict(top_down=True)), 1.25),
        ("32-bit", Picture("p12b32", width, height, SEED + 3, dict(bits=32)), 1.25),
        ("16-bit 5-6-5 bit fields",
         Picture("p12b16", width, height, SEED + 4, dict(bits=16, masks=(0xF800, 0x07E0, 0x1F))),
         1.25),
        ("8-bit palette", Picture("p12b8", width, height, SEED + 5, dict(bits=8, palette=PALETTE)),
         1.25),
        ("4-bit palette",
         Picture("p12b4", width, height, SEED + 8, dict(bits=4, palette=PALETTE[:16])), 1.25),
        ("1-bit", Picture("p12b1", width, height, SEED + 6, dict(bits=1, palette=PALETTE[:2])),
         1.25),
        ("RLE8 bands", Picture("p12rle", width, height, SEED + 7, bands=True), 1.5),
        ("RLE8 runs of 1-20", Picture("p12rle8", width, height, SEED + 9, runs=8), 1.5),
        ("RLE4 runs of 1-20", Picture("p12rle4", width, height, SEED + 10, runs=4), 1.5),
    ]


def pictures_and_cases(args, work):
    """The cases with the goal of each (or None), and the 4001 x 3000 title."""
    if args.smoke:
        width, height = 401, 300
        tall = Picture("tall", 1, 10000, SEED + 1)
        big = Picture("p100", 1000, 100, SEED + 2)
        square = Picture("p1", 200, 150, SEED + 11)
    else:
        width, height = 4001, 3000                     # 12 MP, width % 4 == 1
        tall = Picture("tall", 1, 1000000, SEED + 1)   # 1 MP, a million rows
        big = Picture("p100", 10000, 10000, SEED + 2)  # 100 MP, 300 MB
        square = Picture("p1", 1000, 1000, SEED + 11)  # 1 MP
    tiny = Picture("p0", 100, 100, SEED + 12)          # start-up
    p12 = Picture("p12", width, height, SEED)
    layouts = layout_pictures(width, height)

    with_big = not args.no_big
    if with_big:
        # Source, the finished outputs and one more set of the largest, with
        # 1 GB to spare: PIX about 15 bytes a pixel, -c -g 32.
        per_pixel = 15 + 32 + 32 if args.cases == "builds" else 2 * 15
        need = big.size + big.pixels * per_pixel + 1000 * MIB
        have = shutil.disk_usage(work).free
        if have < need:
            print(f"bench: leaving out the 100-megapixel cases: {have / 1e9:.1f} GB free in "
                  f"{work}, they need {need / 1e9:.1f} GB")
            with_big = False

    def title(picture):
        return f"{picture.width} x {picture.height}"

    pix12 = Case(f"{title(p12)}, PIX", p12)
    both12 = Case(f"{title(p12)}, -c -g (C: cat of the 3 outputs)", p12, ["-c", "-g"])
    big_cases = [(Case(f"{title(big)}, PIX", big), 0.9)] if with_big else []
    if args.cases == "builds":
        cases = [(Case(f"{title(tiny)}, PIX", tiny), None),
                 (Case(f"{title(square)}, PIX", square), None), (pix12, 0.9), (both12, 1.0)]
        if with_big:
            cases += big_cases + [(Case(f"{title(big)}, -c -g", big, ["-c", "-g"]), None)]
        return cases, title(p12)
    tall_case = Case(f"{title(tall)}, PIX", tall)
    cases = [(pix12, 0.9), (both12, 1.0),
             (Case(f"{title(p12)}, PIX to /dev/null (C of PIX)", p12, null_output=True,
                   cat_of=pix12), 0.45)]
    for what, picture, limit in layouts:
        cases.append((Case(f"{title(p12)}, {what}, PIX (P)", picture, reference=pix12), limit))
    cases += [(tall_case, 2.5),
              (Case(f"{title(tall)}, PIX, stdout a pipe", tall, pipe=True, cat_of=tall_case),
               1.25)]
    return cases + big_cases, title(p12)


def chosen_cases(parser, args, cases):
    if not args.only:
        return cases
    chosen = [case for case in cases if args.only in case.name]
    if not chosen:
        parser.error(f"--only {args.only!r}: no case has that in its name")
    # A case measured against another's floor or conversion needs that one too.
    return [case for case in cases
            if case in chosen or any(case in (other.cat_of, other.reference) for other in chosen)]


def make_pictures(cases, folder):
    pictures = []
    for case in cases:
        if all(case.picture is not p for p in pictures):
            pictures.append(case.picture)
    for picture in pictures:
        picture.path = os.path.join(folder, picture.label + ".bmp")
        make_picture(picture)
        print(f"bench: picture {picture.label}, {picture.width} x {picture.height} "
              f"({picture.size / 1e6:.1f} MB)", flush=True)


def print_report(args, cases, limits, states, programs, work, priority, seed, p12):
    if args.verbose:
        for case in cases:
            for state in states:
                print(f"bench: {case.name}, {state}: " + " | ".join(
                    f"{side.label} " + " ".join(f"{run.seconds:.4f}" for run in runs_of(side, state))
                    for side in case.sides if runs_of(side, state)))
    print()
    cold_text = (f"cold: before each timed run up to {args.cold_mib} MiB of spare memory touched "
                 "and freed, then sync")
    warm_text = "warm: an untimed run before each"
    state_text = {"warm": warm_text, "cold": cold_text}
    print("Machine: " + machine_text(work) + f"; priority: {priority}; "
          + "; ".join(state_text[state] for state in states)
          + f"; order of each round shuffled (seed {seed}).")
    print("F = median time of the write floor (the finished outputs' lengths written into files "
          "sized first with fallocate, in 1 MiB write() calls) in the same rounds; "
          "C = the same of `cat finished-output > new-file`; "
          f"P = median time of the first program on the {p12} PIX case, for the same picture in "
          f"other layouts; range = fastest-slowest run; slow = share of the rounds above "
          f"{SLOW_FACTOR} x the median of the same case, side and state.")
    for label, program in programs:
        print(f"{label} = {program}")
    perf_text = "" if PERF["on"] else " (perf stat counts no instructions on this machine)"
    for state in states:
        print(f"\nThe first program ({programs[0][0]}), {state}:\n")
        print(main_table(cases, state, limits, judge=not args.smoke))
    print("\nEvery side: median / slowest / slow share (fastest), seconds:\n")
    print(sides_table(cases, states))
    if len(programs) > 1:
        print(f"\nAgainst the first program{perf_text}:\n")
        print(against_table(cases, states))
    new_pix = [c for c in cases
               if runs_of(c.new, states[0]) and not c.null_output and not c.pipe
               and not c.switches]
    peaks = [c.new.peak_kib / 1024 for c in new_pix]
    if peaks:
        print(f"\nPeak RSS of the first program's PIX-only runs: "
              f"{', '.join(f'{p:.1f}' for p in peaks)} MiB")
    if args.smoke:
        print("(smoke run: tiny pictures and one run, the figures mean nothing)")


PERF = {"on": False}


def main():
    parser, args, programs = parse_options()
    runs = 1 if args.smoke else args.runs
    COLD["most_mib"] = args.cold_mib
    states = (["warm", "cold"] if args.warm_and_cold else ["cold"] if args.cold else ["warm"])
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    PERF["on"] = perf_counts()

    # Every side runs at a raised priority where that is allowed, so that other
    # jobs on the machine disturb them less; it changes nothing on an idle one.
    priority = "normal"
    try:
        os.setpriority(os.PRIO_PROCESS, 0, args.nice)
        priority = f"nice {args.nice}"
    except (OSError, AttributeError):
        pass

    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    pictures_folder = os.path.join(work, "pictures")
    os.makedirs(pictures_folder, exist_ok=True)
    cases, p12 = pictures_and_cases(args, work)
    limits = {case.name: limit for case, limit in cases if limit is not None}
    cases = chosen_cases(parser, args, [case for case, _ in cases])

    make_pictures(cases, pictures_folder)

    cases_folder = os.path.join(work, "cases")
    shutil.rmtree(cases_folder, ignore_errors=True)
    os.makedirs(cases_folder)
    console = os.path.join(work, "console.txt")
    options = {"perf": PERF["on"], "floor": args.floor and os.path.abspath(args.floor),
               "cat": not args.no_cat}
    for case in cases:
        prepare(case, programs, cases_folder, console, options)
        for side in case.programs():
            if side.status != 0:
                print(f"bench: {case.name}: {side.program} {not_read(side)}", flush=True)

    # The finished outputs are written back now, not while runs are timed.
    os.sync()
    shuffler = random.Random(seed)
    print(f"bench: {runs} rounds, each side once a round in each state, shuffled "
          f"(seed {seed})", flush=True)
    for round_number in range(runs):
        run_round(cases, states, console, shuffler, round_number + 1 == runs)
        print(f"bench: round {round_number + 1} of {runs} done", flush=True)

    # The finished outputs go too (about 4 GB with the largest picture); the
    # pictures stay for the next run.
    shutil.rmtree(cases_folder, ignore_errors=True)
    remove([console])
    print_report(args, cases, limits, states, programs, work, priority, seed, p12)
    differ = [f"{case.name} ({side.label})" for case in cases for side in case.programs()[1:]
              if side.same_output is False]
    if differ:
        print("Outputs that differ from the first program's: " + "; ".join(differ))


if __name__ == "__main__":
    main()
