#!/usr/bin/env bash
# The cost of one process per small file:
#   bash bench/startup.sh --baseline OTHER   this build against OTHER
#   bash bench/startup.sh --runs 9           more rounds (default 5)
#   bash bench/startup.sh --smoke            10 files, one round, no timing judged
# In build/bench/startup it makes 1000 pictures of 100 x 100 (kept for the
# next run) and times, in each round and in turn for each program, a loop
# that starts it once per file ("veldrix FILE", standard output to
# /dev/null), and /bin/true in the same loop as the floor. It prints each
# program's median with the smallest and largest round, and the ratio of
# this build to OTHER per round.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
baseline=""
files=1000
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="$2"; shift ;;
    --baseline) baseline="$(realpath -- "$2")"; shift ;;
    --smoke) runs=1; files=10 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench --target veldrix >/dev/null
program="$PWD/build/bench/veldrix"
work="$PWD/build/bench/startup"
mkdir -p "$work"

python3 - "$program" "$baseline" "$work" "$runs" "$files" <<'PY'
import os, statistics, struct, subprocess, sys, time

program, baseline, work, runs, files = sys.argv[1:6]
runs, files = int(runs), int(files)

def bmp(width, height, seed):
    stride = (3 * width + 3) & ~3
    rows = bytearray()
    for y in range(height):
        row = bytes((seed * 7 + x * 3 + y) & 255 for x in range(3 * width))
        rows += row + bytes(stride - 3 * width)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + bytes(rows)

names = []
for i in range(files):
    name = os.path.join(work, "p%04d.bmp" % i)
    if not os.path.exists(name):
        with open(name, "wb") as out:
            out.write(bmp(100, 100, i))
    names.append(name)

sides = [("new", program)] + ([("old", baseline)] if baseline else []) + [("true", "/bin/true")]
times = {label: [] for label, _ in sides}
with open(os.devnull, "wb") as null:
    for _ in range(runs):
        for label, path in sides:
            start = time.perf_counter()
            for name in names:
                subprocess.run([path, name], stdout=null, stderr=null, cwd=work, check=False)
            times[label].append(time.perf_counter() - start)
for label, _ in sides:
    t = times[label]
    print("%-5s median %.3f s (%.3f-%.3f), %d files a round" % (label, statistics.median(t), min(t), max(t), files))
if baseline:
    ratios = [n / o for n, o in zip(times["new"], times["old"])]
    print("new/old median %.3f (%.3f-%.3f)" % (statistics.median(ratios), min(ratios), max(ratios)))
PY
