#!/usr/bin/env bash
# The benchmark in one command, from a clean clone:
#   bash bench/run.sh              all cases, 7 interleaved runs per side
#   bash bench/run.sh --runs 9     more runs (at least 5)
#   bash bench/run.sh --no-big     without the 100-megapixel case (needs about
#                                  3.5 GB of free disk; left out by itself if
#                                  there is less)
#   bash bench/run.sh --only TEXT  only the cases whose name contains TEXT
#   bash bench/run.sh --smoke      tiny pictures, one run: checks that the
#                                  benchmark works (CI runs this), times nothing
#   bash bench/run.sh --baseline OTHER
#                                  also times the program OTHER (e.g. a build
#                                  of an older version) in the same rounds, on
#                                  every case: its times, new/old ratios and
#                                  peak memory are added to the table
#   bash bench/run.sh --cold       the machine's cold state: before every
#                                  timed run (no untimed run first) up to
#                                  --cold-mib MiB (default 3072) of its spare
#                                  memory are touched and freed, then sync
#   bash bench/run.sh --micro      first builds and runs the Google Benchmark
#                                  micro-benchmarks (needs libbenchmark-dev)
# It builds the Release program in its own build folder (tests off), makes
# the pictures there (kept for the next run) and prints the table.
# Needs cmake, a C++17 compiler, python3 and GNU time.
set -euo pipefail
start="$PWD"

build=build/bench
micro=OFF
args=()
after_baseline=no
for arg in "$@"; do
  if [[ $after_baseline == yes && $arg != /* ]]; then
    arg="$start/$arg"  # the path as given, from where the script was started
  fi
  after_baseline=no
  case "$arg" in
    --micro) micro=ON ;;
    --baseline) after_baseline=yes; args+=("$arg") ;;
    --baseline=*) args+=(--baseline "$(cd "$start" && realpath -m -- "${arg#--baseline=}")") ;;
    *) args+=("$arg") ;;
  esac
done
cd "$(dirname "$0")/.."

if [[ ! -x /usr/bin/time ]]; then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "bench: installing GNU time (package time) for the peak memory"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
  else
    echo "bench: needs /usr/bin/time (Debian package time) for the peak memory" >&2
    exit 1
  fi
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
echo "bench: building Release in $build"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
         -DVELDRIX_MICROBENCH="$micro" &&
       cmake --build "$build" --parallel; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
if [[ $micro == ON ]]; then
  "$build/bench/veldrix_micro"
fi
python3 bench/bench.py --program "$build/veldrix" --work "$build/work" "${args[@]+"${args[@]}"}"
