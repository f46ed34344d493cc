#!/usr/bin/env python3
"""Times veldrix on one photo-like picture in every format the build reads,
side by side in interleaved rounds, against:
  - the format's decoder alone (djpeg, dwebp, pngtopam, tifftopnm, giftopnm,
    heif-convert, avifdec, djxl; cat for PNM),
    plus veldrix on the same picture as a canonical BMP file;
  - the two-step recipe: `convert FILE -auto-orient x.bmp` then `veldrix x.bmp`;
  - the short Pillow script bench/pix_with_pillow.py (fewer rounds: it is slow).
Also reports each format's peak memory at 1, 12 and 100 megapixels (GNU time).

    python3 bench/formats.py --program build/bench/veldrix --work build/bench/formats
        [--rounds 7] [--script-rounds 1] [--no-big]

Needs /usr/bin/python3 with Pillow, ImageMagick, libjpeg-turbo-progs, webp,
netpbm, libtiff-tools, libheif-examples, libavif-bin and libjxl-tools (Debian
packages python3-pil, imagemagick, libjpeg-turbo-progs, webp, netpbm,
libtiff-tools, libheif-examples, libavif-bin, libjxl-tools) and /usr/bin/time.
HEIC, AVIF and JPEG XL are written by heif-enc, avifenc and cjxl from the
same picture; their decoders alone write y4m (no colour conversion) or PPM.
"""
import argparse
import os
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
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    version = subprocess.run([program, "--version"], capture_output=True, text=True).stdout
    readable = [name for name, *_ in FORMATS if name in version]
    folder = os.path.abspath(os.path.join(options.work, "p12"))
    make_pictures(folder, 4000, 3000, readable)

    times = {name: {"veldrix": [], "decoder": [], "bmp": [], "recipe": [], "script": []}
             for name in readable}
    for round_number in range(options.rounds):
        for name, ext, _, decoder in FORMATS:
            if name not in readable:
                continue
            file = f"p.{ext}"
            t = times[name]
            t["veldrix"].append(wall([program, file], folder))
            t["decoder"].append(wall([a.replace("{file}", file) for a in decoder], folder))
            t["bmp"].append(wall([program, "p.bmp"], folder))
            t["recipe"].append(wall(["sh", "-c", f'convert "$1" -auto-orient x.bmp && "$0" x.bmp',
                                     program, file], folder))
            if round_number < options.script_rounds:
                script = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                      "pix_with_pillow.py")
                started = time.perf_counter()
                subprocess.run([PILLOW_PYTHON, script, file], cwd=folder, check=False)
                t["script"].append(time.perf_counter() - started)
                clean(folder)
        print(f"formats: round {round_number + 1} of {options.rounds} done", file=sys.stderr)

    print("| format | veldrix s | decoder s | veldrix BMP s | veldrix / (decoder + BMP) "
          "| recipe s | veldrix / recipe | script s | script / veldrix |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name in readable:
        t = {key: statistics.median(v) if v else float("nan") for key, v in times[name].items()}
        print(f"| {name} | {t['veldrix']:.3f} | {t['decoder']:.3f} | {t['bmp']:.3f} | "
              f"{t['veldrix'] / (t['decoder'] + t['bmp']):.2f} | {t['recipe']:.3f} | "
              f"{t['veldrix'] / t['recipe']:.2f} | {t['script']:.1f} | "
              f"{t['script'] / t['veldrix']:.0f} |")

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
