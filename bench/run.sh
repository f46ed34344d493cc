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
#   bash bench/run.sh --warm-and-cold
#                                  every run warm and cold, shuffled together
#   bash bench/run.sh --cases builds
#                                  the cases of a comparison of builds:
#                                  100 x 100, 1000 x 1000, 12 and 100 MP
#                                  PIX and -c -g
#   bash bench/run.sh --blocks "1024 64 128 256 512"
#                                  builds the program once per output block
#                                  size (KiB) in build/bench/blocks and times
#                                  them all in the same rounds, the first
#                                  size first (the others against it)
#   bash bench/run.sh --seed N     the same shuffled order again
#   bash bench/run.sh --micro      first builds and runs the Google Benchmark
#                                  micro-benchmarks (needs libbenchmark-dev)
# It builds the Release program in its own build folder (tests off) and the
# write floor (bench/write_floor.c), makes the pictures there (kept for the
# next run), runs every side of every case once a round in an order shuffled
# afresh each round, and prints the tables.
# Needs cmake, a C and a C++17 compiler, python3 and GNU time.
set -euo pipefail
start="$PWD"

build=build/bench
micro=OFF
blocks=""
args=()
after_baseline=no
after_blocks=no
for arg in "$@"; do
  if [[ $after_blocks == yes ]]; then
    blocks="$arg"
    after_blocks=no
    continue
  fi
  if [[ $after_baseline == yes && $arg != /* ]]; then
    arg="$start/$arg"  # the path as given, from where the script was started
  fi
  after_baseline=no
  case "$arg" in
    --micro) micro=ON ;;
    --blocks) after_blocks=yes ;;
    --blocks=*) blocks="${arg#--blocks=}" ;;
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
if ! cc -O2 -std=c99 -Wall -Wextra -o "$build/write_floor" bench/write_floor.c >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

# One build per output block size: a copy of the sources with the size set
# in it (the program has it as a constant), the program alone built.
programs=(--program "$build/veldrix")
if [[ -n $blocks ]]; then
  programs=()
  for kib in $blocks; do
    if [[ ! $kib =~ ^[1-9][0-9]*$ ]]; then
      echo "bench: --blocks takes sizes in KiB, e.g. \"1024 64 256\"" >&2
      exit 2
    fi
    sources="$build/blocks/sources-$kib"
    echo "bench: building the program with $kib KiB output blocks in $build/blocks/$kib"
    mkdir -p "$sources"
    tar -c --exclude=./build --exclude=./.git . | tar -x -C "$sources"
    header="$sources/src/io/byte_stream.h"
    pattern='^(constexpr std::size_t write_block_size = ).*;$'
    if [[ $(grep -cE "$pattern" "$header") != 1 ]]; then
      echo "bench: no single write_block_size definition in src/io/byte_stream.h" >&2
      exit 1
    fi
    # The set header keeps its time while its text stays the same, so that
    # the next run rebuilds nothing.
    kept="$build/blocks/byte_stream-$kib.h"
    sed -E "s/$pattern/\\1std::size_t{$kib} << 10;/" "$header" >"$header.new"
    if ! cmp -s "$header.new" "$kept"; then
      mv "$header.new" "$kept"
    fi
    rm -f "$header.new"
    cp -p "$kept" "$header"
    if ! { cmake -S "$sources" -B "$build/blocks/$kib" -DCMAKE_BUILD_TYPE=Release \
             -DBUILD_TESTING=OFF && cmake --build "$build/blocks/$kib" --target veldrix; } \
         >"$log" 2>&1; then
      cat "$log" >&2
      exit 1
    fi
    if [[ ${#programs[@]} == 0 ]]; then
      programs=(--program "$build/blocks/$kib/veldrix" --label "$kib KiB")
    else
      programs+=(--variant "$kib KiB=$build/blocks/$kib/veldrix")
    fi
  done
fi
python3 bench/bench.py "${programs[@]}" --floor "$build/write_floor" --work "$build/work" \
  "${args[@]+"${args[@]}"}"
