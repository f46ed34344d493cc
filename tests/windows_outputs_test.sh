#!/usr/bin/env bash
# The Windows program against the Linux one on the same pictures: the fuzzers'
# seed corpus (fuzz/make_corpus.py: every BMP layout and broken header, PNM,
# and pictures of every format read through a library, written by ImageMagick
# and cjxl), each converted with -c -g by both in folders of their own. Their
# exit status, standard output and error (line ends aside: a CR LF on Windows
# is an LF on Linux)
# and every file left behind must be equal, byte for byte.
#
#   windows_outputs_test.sh WINE WINDOWS_PROGRAM LINUX_PROGRAM SOURCE_DIR SCRATCH FORMATS [--one-each]
#
# FORMATS: the formats read through a library, "PNG,JPEG,...", each of which
# must have a picture. --one-each converts one picture of every format alone,
# under a name in Greek letters. Exits 77 (skipped) when there is no Linux
# program or python3 to compare with.
set -euo pipefail

wine=$1 windows=$2 linux=$3 source_dir=$4 scratch=$5 formats=$6 one_each=${7:-}
[[ -x $linux ]] || { echo "skipped: no Linux program to compare with (VELDRIX_NATIVE_PROGRAM)"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: no python3 to write the pictures"; exit 77; }
windows=$(readlink -f "$windows") linux=$(readlink -f "$linux")
rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
python3 "$source_dir/fuzz/make_corpus.py" "$scratch/pictures" "$formats"

# The seeds' names start with their format's (heic_avif: AVIF, through the
# HEIF reader; good_: BMP); those of a format read through a library must be there.
declare -A first_of=()
for picture in "$scratch"/pictures/*.bmp; do
  kind=${picture##*/}
  kind=${kind%%_*}
  [[ ${picture##*/} == heic_avif* ]] && kind=avif
  [[ -n ${first_of[$kind]:-} ]] || first_of[$kind]=$picture
done
missing=""
IFS=, read -r -a wanted <<<"${formats,,}"
for kind in "${wanted[@]}"; do
  [[ -n ${first_of[$kind]:-} ]] || missing+=" $kind"
done
[[ -z $missing ]] || { echo "no picture of:$missing (ImageMagick's convert and cjxl write them)" >&2; exit 1; }

pictures=()
if [[ $one_each == --one-each ]]; then
  for kind in good pnm "${wanted[@]}"; do
    [[ -n ${first_of[$kind]:-} ]] && pictures+=("${first_of[$kind]}")
  done
  [[ -n ${first_of[avif]:-} ]] && pictures+=("${first_of[avif]}")
else
  pictures=("$scratch"/pictures/*.bmp)
fi

# Wine takes the arguments from the locale, which must be UTF-8.
export LC_ALL=C.UTF-8
# Runs PROGRAM -c -g NAME in FOLDER: status, out and err beside the folder.
convert_in() {
  local folder=$1 name=$2 status=0
  shift 2
  (cd "$folder" && "$@" -c -g "$name" </dev/null >"$folder.out" 2>"$folder.err") || status=$?
  echo "$status" >"$folder.status"
}

failures=0 compared=0
for picture in "${pictures[@]}"; do
  seed=${picture##*/}
  seed=${seed%.bmp}
  name=$seed.bmp
  [[ $one_each == --one-each ]] && name=$'\u03b5\u03b9\u03ba\u03cc\u03bd\u03b1_'"$seed.bmp"
  for side in linux windows; do
    mkdir -p "$scratch/$side/$seed"
    cp "$picture" "$scratch/$side/$seed/$name"
  done
  convert_in "$scratch/linux/$seed" "$name" "$linux"
  convert_in "$scratch/windows/$seed" "$name" "$wine" "$windows"
  problems=""
  cmp -s "$scratch/linux/$seed.status" "$scratch/windows/$seed.status" ||
    problems+=" status $(cat "$scratch/linux/$seed.status") vs $(cat "$scratch/windows/$seed.status");"
  for stream in out err; do
    sed 's/\r$//' "$scratch/windows/$seed.$stream" | cmp -s "$scratch/linux/$seed.$stream" - ||
      problems+=" standard $stream differs;"
  done
  left_linux=$(cd "$scratch/linux/$seed" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
  left_windows=$(cd "$scratch/windows/$seed" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
  if [[ $left_linux != "$left_windows" ]]; then
    problems+=" files left: ${left_linux//$'\n'/ } vs ${left_windows//$'\n'/ };"
  else
    while IFS= read -r file; do
      cmp -s "$scratch/linux/$seed/$file" "$scratch/windows/$seed/$file" || problems+=" $file differs;"
    done <<<"$left_linux"
  fi
  compared=$((compared + 1))
  if [[ -n $problems ]]; then
    failures=$((failures + 1))
    echo "$name:$problems"
    diff <(cat "$scratch/linux/$seed.out" "$scratch/linux/$seed.err") \
      <(sed 's/\r$//' "$scratch/windows/$seed.out" "$scratch/windows/$seed.err") | head -n 8 || true
  else
    echo "$name: same status ($(cat "$scratch/linux/$seed.status")), console and files (${left_linux//$'\n'/ })"
  fi
done
echo "$((compared - failures)) of $compared pictures converted alike by $windows and $linux"
((failures == 0))
