#!/usr/bin/env python3
"""Times veldrix on one photo-like picture in every format the build reads,
side by side in rounds whose order is shuffled afresh each round, against:
  - the format's decoder alone (djpeg, dwebp, pngtopam, tifftopnm, giftopnm,
    heif-convert, avifdec, djxl; cat for PNM),
    plus veldrix on the same picture as a canonical BMP file;
  - the two-step recipe: `convert FILE -auto-orient x.bmp` then `veldrix x.bmp`;
  - the short Pillow script bench/pix_with_pillow.py (fewer rounds: it is slow);
  - with --floor (bench/write_floor.c, which bench/run.sh builds), the write
    floor: the picture's PIX text, finished, written into a file sized first
    with fallocate, in 1 MiB blocks.
Each time is the median with its range (fastest-slowest) and the share of
slow rounds (above 1.5 x that median).
Also reports each format's peak memory at 1, 12 and 100 megapixels (GNU time).

    python3 bench/formats.py --program build/bench/veldrix --work build/bench/formats
        [--rounds 7] [--script-rounds 1] [--no-big] [--floor build/bench/write_floor]
        [--seed N]

Needs /usr/bin/python3 with Pillow, ImageMagick, libjpeg-turbo-progs, webp,
netpbm, libtiff-tools, libheif-examples, libavif-bin and libjxl-tools (Debian
packages python3-pil, imagemagick, libjpeg-turbo-progs, webp, netpbm,
libtiff-tools, libheif-examples, libavif-bin, libjxl-tools) and /usr/bin/time.
HEIC, AVIF and JPEG XL are written by heif-enc, avifenc and cjxl from the
same picture; their decoders alone write y4m (no colour conversion) or PPM.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

PILLOW_PYTHON = "/usr/bin/python3"

FORMATS = [
    # name, extension, Pillow save arguments, decoder alone
    ("PNM", "ppm", {}, ["cat", "{file}"]),
    ("PNG", "png", {"compress_level": 6}, ["pngtopam", "{file}"]),
    ("JPEG", "jpg", {"quality": 90}, ["djpeg", "{file}"]),
    ("WebP", "webp", {"quality": 90}, ["dwebp", "-ppm", "-o", "/dev/null", "{file}"]),
    ("TIFF", "tif", {"compression": "tiff_lzw"}, ["tifftopnm", "{file}"]),
    ("GIF", "gif", {}, ["giftopnm", "{file}"]),
    # Pillow writes none of these: their encoders do, from p.png (ENCODERS).
    ("HEIC", "heic", None, ["heif-convert", "--quiet", "{file}", "x.y4m"]),
    ("AVIF", "avif", None, ["avifdec", "{file}", "x.y4m"]),
    ("JXL", "jxl", None, ["djxl", "{file}", "x.ppm"]),
]

ENCODERS = {
    "heic": ["heif-enc", "-q", "90", "p.png", "-o", "p.heic"],
    "avif": ["avifenc", "p.png", "p.avif"],
    "jxl": ["cjxl", "p.png", "p.jxl", "-d", "1"],
}

MAKE = r"""
import sys, random
from PIL import Image
width, height, folder = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
random.seed(20261221)
# Photo-like: smooth gradients with a little noise, so that the lossless
# formats compress as they do photos and the lossy ones have detail.
base = Image.linear_gradient("L").resize((width, height))
red = base.rotate(90).resize((width, height))
noise = Image.effect_noise((width, height), 24)
picture = Image.merge("RGB", (red, base, Image.blend(base, noise, 0.3)))
picture.save(folder + "/p.bmp")
for extension, arguments in %s:
    picture.save(folder + "/p." + extension, **arguments)
"""


def make_pictures(folder, width, height, readable):
    os.makedirs(folder, exist_ok=True)
    stamp = os.path.join(folder, f"made-{width}x{height}-" + "-".join(readable))
    if os.path.exists(stamp):
        return
    saves = [(ext, args) for name, ext, args, _ in FORMATS if name in readable and args is not None]
    saves.append(("png", {"compress_level": 1}))
    subprocess.run([PILLOW_PYTHON, "-c", MAKE % repr(saves), str(width), str(height), folder],
                   check=True)
    for name, ext, args, _ in FORMATS:
        if name in readable and args is None:
            subprocess.run(ENCODERS[ext], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    open(stamp, "w").close()


def wall(argv, cwd):
    """One timed run after an untimed one of the same command, its outputs
    removed and the disk synced before each (as bench.py does, for the same
    reasons: pages of the input in the cache, memory of the output's pages
    back in use, no write-back of an earlier output during the run)."""
    for timed in (False, True):
        clean(cwd)
        os.sync()
        started = time.perf_counter()
        subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False)
        elapsed = time.perf_counter() - started
    clean(cwd)
    return elapsed


SLOW_FACTOR = 1.5


def spread(values):
    """Median (fastest-slowest, share of slow rounds)."""
    middle = statistics.median(values)
    slow = sum(value > SLOW_FACTOR * middle for value in values) / len(values)
    return f"{middle:.3f} ({min(values):.3f}-{max(values):.3f}, {slow:.0%})"


def peak_kib(argv, cwd):
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(done.stderr.strip().splitlines()[-1])


def clean(folder):
    for name in os.listdir(folder):
        if name.endswith((".pix", ".csv")) or name.startswith(("g_", "x.")):
            os.remove(os.path.join(folder, name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--script-rounds", type=int, default=1)
    parser.add_argument("--no-big", action="store_true")
    parser.add_argument("--floor", help="the write floor program (bench/write_floor.c)")
    parser.add_argument("--seed", type=int, help="of the shuffled order (default: a new one)")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    version = subprocess.run([program, "--version"], capture_output=True, text=True).stdout
    readable = [name for name, *_ in FORMATS if name in version]
    folder = os.path.abspath(os.path.join(options.work, "p12"))
    make_pictures(folder, 4000, 3000, readable)

    floor = os.path.abspath(options.floor) if options.floor else None
    if floor:
        clean(folder)
        subprocess.run([program, "p.bmp"], cwd=folder, stdout=subprocess.DEVNULL, check=True)
        os.replace(os.path.join(folder, "p.pix"), os.path.join(folder, "finished-pix"))
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pix_with_pillow.py")
    kinds = ["veldrix", "decoder", "bmp", "recipe", "script"] + (["floor"] if floor else [])
    times = {name: {kind: [] for kind in kinds} for name in readable}
    seed = options.seed if options.seed is not None else random.SystemRandom().randrange(1 << 32)
    shuffler = random.Random(seed)
    for round_number in range(options.rounds):
        units = [(name, ext, decoder, kind) for name, ext, _, decoder in FORMATS
                 if name in readable for kind in kinds
                 if kind != "script" or round_number < options.script_rounds]
        shuffler.shuffle(units)
        for name, ext, decoder, kind in units:
            file = f"p.{ext}"
            argv = {"veldrix": [program, file],
                    "decoder": [a.replace("{file}", file) for a in decoder],
                    "bmp": [program, "p.bmp"],
                    "recipe": ["sh", "-c", f'convert "$1" -auto-orient x.bmp && "$0" x.bmp',
                               program, file],
                    "script": [PILLOW_PYTHON, script, file],
                    "floor": [floor, "finished-pix", "x.pix"]}[kind]
            if kind == "script":  # slow enough that an untimed run first is not worth it
                started = time.perf_counter()
                subprocess.run(argv, cwd=folder, stdout=subprocess.DEVNULL, check=False)
                times[name][kind].append(time.perf_counter() - started)
                clean(folder)
            else:
                times[name][kind].append(wall(argv, folder))
        print(f"formats: round {round_number + 1} of {options.rounds} done", file=sys.stderr)

    print(f"Order of each round shuffled (seed {seed}); median (fastest-slowest, share of "
          f"rounds above {SLOW_FACTOR} x the median) in seconds.")
    print("| format | veldrix s | decoder s | veldrix BMP s | veldrix / (decoder + BMP) "
          "| recipe s | veldrix / recipe | script s | script / veldrix |"
          + (" floor s | veldrix BMP / floor |" if floor else ""))
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|" + ("---:|---:|" if floor else ""))
    for name in readable:
        t = {key: statistics.median(v) if v else float("nan") for key, v in times[name].items()}
        line = (f"| {name} | {spread(times[name]['veldrix'])} | {spread(times[name]['decoder'])} | "
                f"{spread(times[name]['bmp'])} | "
                f"{t['veldrix'] / (t['decoder'] + t['bmp']):.2f} | {spread(times[name]['recipe'])} | "
                f"{t['veldrix'] / t['recipe']:.2f} | {t['script']:.1f} | "
                f"{t['script'] / t['veldrix']:.0f} |")
        if floor:
            line += f" {spread(times[name]['floor'])} | {t['bmp'] / t['floor']:.2f} |"
        print(line)

    sizes = [(1000, 1000), (4000, 3000)] + ([] if options.no_big else [(10000, 10000)])
    print()
    print("| format | " + " | ".join(f"peak MiB at {w * h // 1000000} MP" for w, h in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    peaks = {name: [] for name in ["BMP"] + readable}
    for width, height in sizes:
        where = os.path.abspath(os.path.join(options.work, f"m{width}x{height}"))
        make_pictures(where, width, height, readable)
        for name, ext in [("BMP", "bmp")] + [(n, e) for n, e, *_ in FORMATS if n in readable]:
            clean(where)
            peaks[name].append(peak_kib([program, f"p.{ext}"], where) / 1024)
            clean(where)
    for name, values in peaks.items():
        print(f"| {name} | " + " | ".join(f"{v:.1f}" for v in values) + " |")


if __name__ == "__main__":
    main()
