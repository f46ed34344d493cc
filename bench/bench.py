#!/usr/bin/env python3
"""The veldrix benchmark: converts generated noise pictures and times each
conversion against `cat` writing the same finished output, side by side.

Run it through bench/run.sh, which builds the Release program first. For each
case it prints the median wall time of interleaved runs, the ratio to `cat`
of the same output, MB/s of input, ns per pixel, the peak resident memory
(GNU time, see below) and the number of write() calls the
program made (from /proc/PID/io, read before the child is reaped). The peak
memory comes from one more, untimed run under /usr/bin/time (Debian package
`time`): a child started from Python would report Python's own size.

Every timed run, of either side, follows an untimed run of the same command,
and before each the outputs of the case are removed and the file system is
synced: on ext4 a large output that replaces an existing file is written back
at close, which would blur the ratio. The untimed run brings the input into
the page cache (which some systems empty of cold pages on their own) and puts
the memory of the output's pages back into use: in a virtual machine that
hands freed memory back to its host, a run that writes into memory freed a
few seconds earlier is several times slower. The outputs are removed again
right after the timed run, so that no large file is written back in the
background while other runs are timed.
"""

import argparse
import os
import platform
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time

MIB = 1 << 20
SEED = 20261220


# --- pictures -----------------------------------------------------------------

def bitmap_header(width, height):
    row = width * 3 + width % 4
    data = row * height
    return (b"BM" + struct.pack("<IHHI", 54 + data, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, data, 2835, 2835, 0, 0))


def make_bitmap(path, width, height, seed):
    """Deterministic noise (alignment bytes too), rebuilt only when missing or
    made with other parameters."""
    stamp = f"{width}x{height} seed {seed} v1\n"
    stamp_path = path + ".made"
    size = 54 + (width * 3 + width % 4) * height
    if (os.path.exists(path) and os.path.getsize(path) == size and os.path.exists(stamp_path)
            and open(stamp_path).read() == stamp):
        return
    noise = random.Random(seed)
    with open(path, "wb") as out:
        out.write(bitmap_header(width, height))
        left = size - 54
        while left > 0:
            chunk = min(left, 16 * MIB)
            out.write(noise.randbytes(chunk))
            left -= chunk
    with open(stamp_path, "w") as out:
        out.write(stamp)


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
    """Peak resident memory in KiB of an untimed run under /usr/bin/time
    (time is a small C program, so its own size does not show)."""
    report = os.path.join(work, "time.txt")
    pid = spawn(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout_path=console)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {' '.join(argv)} failed")
    with open(report) as lines:
        return int(lines.read().split()[-1])


def remove(paths):
    for path in paths:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


# --- cases -----------------------------------------------------------------------

class Case:
    """One conversion and its `cat` counterpart.

    source: the picture; switches: the program's switches; outputs: the files
    the program writes (removed before each run); copies: for each output,
    the finished copy `cat` reads and the name it writes; baseline: for a case
    that has no `cat` of its own (output to /dev/null), the case whose `cat`
    it is measured against.
    """

    def __init__(self, name, picture, switches=(), null_output=False, pipe=False,
                 baseline=None):
        self.name = name
        self.picture = picture
        self.switches = list(switches)
        self.null_output = null_output
        self.pipe = pipe
        self.baseline = baseline
        self.runs = []
        self.cat_runs = []
        self.outputs = []
        self.copies = []
        self.out_bytes = 0


class Picture:
    def __init__(self, label, width, height, seed):
        self.label = label
        self.width = width
        self.height = height
        self.seed = seed
        self.path = None

    @property
    def pixels(self):
        return self.width * self.height

    @property
    def size(self):
        return 54 + (self.width * 3 + self.width % 4) * self.height


def output_names(folder, stem, switches):
    names = [os.path.join(folder, stem + ".pix")]
    if "-c" in switches:
        names.append(os.path.join(folder, stem + ".csv"))
    if "-g" in switches:
        names.append(os.path.join(folder, "g_" + stem[:5].rstrip(".") + ".bmp"))
    return names


def prepare(case, program, work, console):
    """Places the case's source in a folder of its own, makes the finished
    outputs once (untimed, measuring the peak memory) and sets up the names
    both sides write."""
    folder = os.path.join(work, "".join(c if c.isalnum() else "-" for c in case.name))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    stem = os.path.splitext(os.path.basename(case.picture.path))[0]
    source = os.path.join(folder, stem + ".bmp")
    os.symlink(case.picture.path, source)
    case.argv = [program] + case.switches + [source]
    case.outputs = output_names(folder, stem, case.switches)
    if case.null_output:
        # The PIX name is a link to /dev/null: formatting and reading only.
        os.symlink(os.devnull, case.outputs[0])
        case.outputs = case.outputs[1:]
    case.peak_kib = peak_memory(case.argv, console, folder)
    if case.baseline is not None:
        remove(case.outputs)
        return
    finished = os.path.join(folder, "finished")
    os.makedirs(finished)
    for output in case.outputs:
        kept = os.path.join(finished, os.path.basename(output))
        os.rename(output, kept)
        case.copies.append((kept, os.path.join(folder, "cat-" + os.path.basename(output))))
    case.out_bytes = sum(os.path.getsize(kept) for kept, _ in case.copies)


def run_program_once(case, console):
    if case.pipe:
        return timed_into_pipe(case.argv)
    return timed(case.argv, console)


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


def measure(run_once, outputs):
    """One untimed run (it brings the input into the page cache and the output
    pages back into use), then the timed one, each with the outputs removed
    and the file system synced before it; the outputs are removed again after
    it, so that no large file is written back while other runs are timed."""
    for timed_run in (False, True):
        remove(outputs)
        os.sync()
        run = run_once()
        if timed_run:
            return run


def run_program(case, console, last_round):
    outputs = case.outputs + [copy for _, copy in case.copies] + [console]
    case.runs.append(measure(lambda: run_program_once(case, console), outputs))
    if last_round and case.copies:
        check_outputs(case)
    remove(outputs)


def run_cat(case, console, last_round):
    if not case.copies:
        return
    outputs = case.outputs + [copy for _, copy in case.copies] + [console]
    case.cat_runs.append(measure(lambda: run_cat_once(case), outputs))
    remove(outputs)


def check_outputs(case):
    """The program's last outputs are byte for byte the finished ones."""
    for (kept, _), output in zip(case.copies, case.outputs):
        with open(kept, "rb") as a, open(output, "rb") as b:
            while True:
                x = a.read(MIB)
                y = b.read(MIB)
                if x != y:
                    sys.exit(f"bench: {output} differs from its first run")
                if not x:
                    break


# --- report ----------------------------------------------------------------------

def median(runs):
    return statistics.median(run.seconds for run in runs)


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


def table(cases, limits, judge=True):
    lines = [
        "| case | Mpixel | in MB | out MB | veldrix s | cat s | ratio | goal | rounds | MB/s in "
        "| ns/pixel | peak RSS MiB | write() calls |",
        "|---|---:|---:|---:|---:|---:|---:|---|---|---:|---:|---:|---:|",
    ]
    for case in cases:
        if not case.runs:
            continue
        seconds = median(case.runs)
        against = case.baseline if case.baseline is not None else case
        cat_seconds = median(against.cat_runs) if against.cat_runs else float("nan")
        ratio = seconds / cat_seconds
        limit = limits.get(case.name)
        goal = "" if limit is None else f"<= {limit}"
        if limit is not None and judge:
            goal += " met" if ratio <= limit else " NOT met"
        # The ratio of each round's two runs: how far the rounds spread.
        paired = sorted(run.seconds / cat.seconds
                        for run, cat in zip(case.runs, against.cat_runs))
        rounds = f"{paired[0]:.2f} to {paired[-1]:.2f}" if paired else ""
        out_bytes = against.out_bytes
        peak = case.peak_kib / 1024
        writes = case.runs[-1].writes
        lines.append(
            f"| {case.name} | {case.picture.pixels / 1e6:.1f} | {case.picture.size / 1e6:.0f} "
            f"| {out_bytes / 1e6:.0f}{' (null)' if case.null_output else ''} | {seconds:.4f} "
            f"| {cat_seconds:.4f} | {ratio:.2f} C | {goal} | {rounds} "
            f"| {case.picture.size / 1e6 / seconds:.0f} | {seconds * 1e9 / case.picture.pixels:.2f} "
            f"| {peak:.1f} | {writes if writes is not None else '?'} |")
    return "\n".join(lines)


# --- main ------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the veldrix program to time")
    parser.add_argument("--work", required=True, help="folder for pictures and outputs")
    parser.add_argument("--runs", type=int, default=7, help="timed runs per side (>= 5)")
    parser.add_argument("--no-big", action="store_true", help="leave out the 100-megapixel case")
    parser.add_argument("--only", metavar="TEXT",
                        help="only the cases whose name contains TEXT (e.g. '1 x')")
    parser.add_argument("--nice", type=int, default=-10,
                        help="priority of both sides (default -10; needs root, else ignored)")
    parser.add_argument("--verbose", action="store_true", help="also print every run's time")
    parser.add_argument("--smoke", action="store_true",
                        help="tiny pictures, 1 run: checks that the benchmark works, times nothing")
    args = parser.parse_args()
    runs = 1 if args.smoke else args.runs
    if runs < 5 and not args.smoke:
        parser.error("--runs must be at least 5")

    # Both sides run at a raised priority where that is allowed, so that other
    # jobs on the machine disturb them less; it changes nothing on an idle one.
    priority = "normal"
    try:
        os.setpriority(os.PRIO_PROCESS, 0, args.nice)
        priority = f"nice {args.nice}"
    except (OSError, AttributeError):
        pass

    work = os.path.abspath(args.work)
    program = os.path.abspath(args.program)
    os.makedirs(work, exist_ok=True)
    pictures_folder = os.path.join(work, "pictures")
    os.makedirs(pictures_folder, exist_ok=True)

    if args.smoke:
        p12 = Picture("p12", 401, 300, SEED)
        tall = Picture("tall", 1, 10000, SEED + 1)
        big = Picture("p100", 1000, 100, SEED + 2)
    else:
        p12 = Picture("p12", 4001, 3000, SEED)      # 12 MP, width % 4 == 1
        tall = Picture("tall", 1, 1000000, SEED + 1)  # 1 MP, a million rows
        big = Picture("p100", 10000, 10000, SEED + 2)  # 100 MP, 300 MB

    with_big = not args.no_big
    if with_big:
        # Source, finished PIX and one more PIX, with 1 GB to spare.
        need = big.size + 2 * big.pixels * 15 + 1000 * MIB
        have = shutil.disk_usage(work).free
        if have < need:
            print(f"bench: leaving out the 100-megapixel case: {have / 1e9:.1f} GB free in {work}, "
                  f"it needs {need / 1e9:.1f} GB")
            with_big = False

    def title(picture):
        return f"{picture.width} x {picture.height}"

    # Each case with the goal its ratio is held against.
    pix12 = Case(f"{title(p12)}, PIX", p12)
    tall_case = Case(f"{title(tall)}, PIX", tall)
    cases = [
        (pix12, 1.25),
        (Case(f"{title(p12)}, -c -g (C: cat of the 3 outputs)", p12, ["-c", "-g"]), 1.25),
        (Case(f"{title(p12)}, PIX to /dev/null (C of PIX)", p12, null_output=True,
              baseline=pix12), 0.6),
        (tall_case, 1.25),
        (Case(f"{title(tall)}, PIX, stdout a pipe", tall, pipe=True, baseline=tall_case), 1.25),
    ]
    if with_big:
        cases.append((Case(f"{title(big)}, PIX", big), 1.25))
    limits = {case.name: limit for case, limit in cases}
    cases = [case for case, _ in cases]
    if args.only:
        chosen = [case for case in cases if args.only in case.name]
        # A case measured against another's `cat` needs that one too.
        cases = [case for case in cases
                 if case in chosen or any(other.baseline is case for other in chosen)]

    pictures = []
    for case in cases:
        if all(case.picture is not p for p in pictures):
            pictures.append(case.picture)
    for picture in pictures:
        picture.path = os.path.join(pictures_folder, picture.label + ".bmp")
        print(f"bench: picture {picture.width} x {picture.height} ({picture.size / 1e6:.0f} MB)",
              flush=True)
        make_bitmap(picture.path, picture.width, picture.height, picture.seed)

    cases_folder = os.path.join(work, "cases")
    shutil.rmtree(cases_folder, ignore_errors=True)
    os.makedirs(cases_folder)
    console = os.path.join(work, "console.txt")
    for case in cases:
        prepare(case, program, cases_folder, console)

    # The finished outputs are written back now, not while runs are timed.
    os.sync()
    print(f"bench: {runs} interleaved runs per side", flush=True)
    for round_number in range(runs):
        for case in cases:
            sides = [run_program, run_cat]
            if round_number % 2:
                sides.reverse()
            for side in sides:
                side(case, console, round_number + 1 == runs)
        print(f"bench: round {round_number + 1} of {runs} done", flush=True)

    # The finished outputs go too (about 2 GB with the largest picture); the
    # pictures stay for the next run.
    shutil.rmtree(cases_folder, ignore_errors=True)
    remove([console])

    if args.verbose:
        for case in cases:
            print(f"bench: {case.name}: veldrix "
                  + " ".join(f"{run.seconds:.4f}" for run in case.runs)
                  + (" | cat " + " ".join(f"{run.seconds:.4f}" for run in case.cat_runs)
                     if case.cat_runs else ""))
    print()
    print("Machine: " + machine_text(work) + f"; benchmark priority: {priority}")
    print("C = median time of `cat finished-output > new-file` for the same bytes; "
          "ratio = veldrix median / C; rounds = lowest and highest ratio of the two runs "
          "of one round.")
    print()
    print(table(cases, limits, judge=not args.smoke))
    print()
    pix_cases = [c for c in cases if c.runs and not c.null_output and not c.pipe and not c.switches]
    peaks = [c.peak_kib / 1024 for c in pix_cases]
    spread = max(peaks) - min(peaks)
    def verdict(ok):
        return "" if args.smoke else (": met" if ok else ": NOT met")

    print(f"Peak RSS of PIX-only runs: {', '.join(f'{p:.1f}' for p in peaks)} MiB; "
          f"largest {max(peaks):.1f} MiB (goal <= 8{verdict(max(peaks) <= 8)}), "
          f"spread {spread:.2f} MiB (goal <= 1{verdict(spread <= 1)})")
    if args.smoke:
        print("(smoke run: tiny pictures and one run, the figures mean nothing)")


if __name__ == "__main__":
    main()
