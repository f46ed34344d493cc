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
#   bash bench/run.sh --micro      first builds and runs the Google Benchmark
#                                  micro-benchmarks (needs libbenchmark-dev)
# It builds the Release program in its own build folder (tests off), makes
# the noise pictures there (kept for the next run) and prints the table.
# Needs cmake, a C++17 compiler, python3 and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
micro=OFF
args=()
for arg in "$@"; do
  case "$arg" in
    --micro) micro=ON ;;
    *) args+=("$arg") ;;
  esac
done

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
