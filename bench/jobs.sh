#!/usr/bin/env bash
# "-j" against one process per file:
#   bash bench/jobs.sh                  11 interleaved rounds
#   bash bench/jobs.sh --runs 21        more rounds
#   bash bench/jobs.sh --program PATH   times PATH instead of building
#   bash bench/jobs.sh --smoke          tiny batches, one round, no timing judged
# In build/bench/jobs it makes two batches, 200 pictures of 300 x 200 and
# 30 of 1000 x 1000 (kept for the next run), and times in each round, in
# turn: "veldrix -j -c *.bmp", the xargs recipe of the README with one
# process per file on every core, and "veldrix -c *.bmp". Standard output goes
# to a file; the first round also checks that "-j" wrote the console bytes
# of "-j 1". It prints the medians with the smallest and largest time.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=11
program=""
smoke=no
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="$2"; shift ;;
    --program) program="$(realpath -- "$2")"; shift ;;
    --smoke) smoke=yes; runs=1 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

if [[ -z $program ]]; then
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build/bench --target veldrix >/dev/null
  program="$PWD/build/bench/veldrix"
fi
work="$PWD/build/bench/jobs"
mkdir -p "$work"

python3 - "$program" "$work" "$runs" "$smoke" <<'EOF'
import os, statistics, struct, subprocess, sys, time

program, work, runs, smoke = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "yes"

def bitmap(width, height, seed):
    row_size = (3 * width + 3) & ~3
    header = b"BM" + struct.pack("<IHHI", 54 + row_size * height, 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, row_size * height,
                          2835, 2835, 0, 0)
    rows = []
    for y in range(height):
        row = bytes(((x * 7 + y * 3 + seed) & 255) for x in range(3 * width))
        rows.append(row + b"\0" * (row_size - 3 * width))
    return header + b"".join(rows)

batches = [("200 x 300x200", 200, 300, 200), ("30 x 1000x1000", 30, 1000, 1000)]
if smoke:
    batches = [("8 x 30x20", 8, 30, 20), ("3 x 100x100", 3, 100, 100)]

def make(name, count, width, height):
    folder = os.path.join(work, name.replace(" ", ""))
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        path = os.path.join(folder, "p%03d.bmp" % i)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(bitmap(width, height, i))
    return folder

def run(folder, command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, cwd=folder, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

quoted = "'" + program.replace("'", "'\\''") + "'"
commands = [
    ("veldrix -j -c *.bmp", quoted + " -j -c *.bmp > console.txt"),
    ("xargs -P nproc", "printf '%s\\0' *.bmp | xargs -0 -n 1 -P \"$(nproc)\" " + quoted +
     " -c > console.txt"),
    ("veldrix -c *.bmp", quoted + " -c *.bmp > console.txt"),
]

print("%d rounds, %d processors; seconds: median (min-max)" % (runs, os.cpu_count()))
for name, count, width, height in batches:
    folder = make(name, count, width, height)
    # The console of -j against -j 1, byte for byte.
    subprocess.run(quoted + " -j 1 -c *.bmp > one.txt && " + quoted + " -j -c *.bmp > side.txt",
                   shell=True, cwd=folder, check=True)
    with open(os.path.join(folder, "one.txt"), "rb") as a, open(os.path.join(folder, "side.txt"), "rb") as b:
        same = a.read() == b.read()
    times = {label: [] for label, _ in commands}
    ratios = []
    for _ in range(runs):
        round_times = {}
        for label, command in commands:
            round_times[label] = run(folder, command)
            times[label].append(round_times[label])
        ratios.append(round_times[commands[0][0]] / round_times[commands[1][0]])
    print("\n%s pictures; -j console identical to -j 1: %s" % (name, "yes" if same else "NO"))
    for label, _ in commands:
        t = times[label]
        print("  %-22s %.3f (%.3f-%.3f)" % (label, statistics.median(t), min(t), max(t)))
    print("  -j / xargs per round  %.2f (%.2f-%.2f)" % (statistics.median(ratios), min(ratios),
                                                      max(ratios)))
    if not same:
        sys.exit(1)
EOF
