#!/usr/bin/env python3
"""The pictures the web tests convert, and what the Linux program makes of them.

pictures.py OUT PROGRAM [--large]: writes OUT/pictures/NAME for every case
(small asymmetric pictures of every format the program reads, made with
Pillow and the BMP fixtures, and files it refuses) and runs PROGRAM -c -g
NAME on each in a fresh folder: OUT/expected/NAME/ holds its outputs, and
OUT/cases.json lists per case the format, the exit status, the console text
(standard output and error as one terminal shows them, in order) and the
outputs' names. --large makes photo12mp.jpg (4000 x 3000) alone
(--large=WIDTHxHEIGHT another size), whose outputs are listed by SHA-256
and size only, with the program's time.
Exits 77 (skipped) when Pillow or PROGRAM is missing.
"""

import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bmp_fixtures  # noqa: E402

try:
    from PIL import Image, features
except ImportError:
    print("skipped: Pillow (Debian's python3-pil) makes the pictures and is not installed")
    sys.exit(77)

WIDTH, HEIGHT = 7, 5  # odd sizes: every BMP row padding and a swap of the axes shows


def colour(x, y):
    """Distinct red, green and blue values everywhere."""
    return (40 * x + 10, 50 * y + 5, (23 * x + 31 * y) % 256)


def picture(mode, width=WIDTH, height=HEIGHT):
    rgb = Image.new("RGB", (width, height))
    rgb.putdata([colour(x, y) for y in range(height) for x in range(width)])
    if mode == "RGBA":
        rgba = rgb.convert("RGBA")
        rgba.putalpha(Image.linear_gradient("L").resize((width, height)))
        return rgba
    if mode == "P":
        return rgb.quantize(colors=12)
    if mode == "I;16":
        gray = Image.new("I;16", (width, height))
        gray.putdata([(x * 9000 + y * 3000) % 65536 for y in range(height) for x in range(width)])
        return gray
    return rgb.convert(mode)


def saved(image, format_name, **options):
    out = io.BytesIO()
    image.save(out, format_name, **options)
    return out.getvalue()


def bmp_top_down():
    rows = [[colour(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]
    return bmp_fixtures.bitmap(WIDTH, HEIGHT, rows, top_down=True)


def bmp_rle8():
    rows = [bytes((x // 2 + y) % 4 for x in range(WIDTH)) for y in range(HEIGHT)]
    palette = [(200, 10, 30), (20, 180, 40), (15, 25, 220), (90, 90, 90)]
    return bmp_fixtures.bitmap(WIDTH, HEIGHT, rows, bits=8, palette=palette, rle=True)


# name -> bytes; every format with the layouts that take their own paths.
def cases():
    made = {
        "rgb.bmp": saved(picture("RGB"), "BMP"),
        "palette.bmp": saved(picture("P"), "BMP"),
        "top-down.bmp": bmp_top_down(),
        "rle8.bmp": bmp_rle8(),
        "colour.ppm": saved(picture("RGB"), "PPM"),
        "gray.pgm": saved(picture("L"), "PPM"),
        "bits.pbm": saved(picture("1"), "PPM"),
        "rgb.png": saved(picture("RGB"), "PNG"),
        "alpha.png": saved(picture("RGBA"), "PNG"),
        "palette.png": saved(picture("P"), "PNG"),
        "gray16.png": saved(picture("I;16"), "PNG"),
        "photo.jpg": saved(picture("RGB"), "JPEG", quality=90),
        "gray.jpg": saved(picture("L"), "JPEG", quality=90),
        "progressive.jpg": saved(picture("RGB"), "JPEG", quality=80, progressive=True),
        "rgb.tif": saved(picture("RGB"), "TIFF"),
        "lzw.tif": saved(picture("RGB"), "TIFF", compression="tiff_lzw"),
        "gray.tif": saved(picture("L"), "TIFF", compression="tiff_adobe_deflate"),
        "not-a-picture.jpg": b"Hello, this is text.\n",
    }
    if features.check("webp"):
        made["lossy.webp"] = saved(picture("RGB"), "WEBP", quality=80)
        made["lossless.webp"] = saved(picture("RGBA"), "WEBP", lossless=True)
    png = made["rgb.png"]
    made["cut-short.png"] = png[: len(png) * 2 // 3]
    made["palette.gif"] = saved(picture("P"), "GIF")
    made["animated.gif"] = saved(picture("P"), "GIF", save_all=True,
                                 append_images=[picture("L").convert("P")], duration=100)
    made.update(encoded(png))
    return made


# name -> (tool, command line from in.png to the file): the formats Pillow
# does not write, made by Debian's encoders.
ENCODED = {
    "photo.heic": ("heif-enc", ["heif-enc", "-q", "80", "in.png", "-o", "out"]),
    "photo.avif": ("avifenc", ["avifenc", "in.png", "out"]),
    "lossless.jxl": ("cjxl", ["cjxl", "-d", "0", "in.png", "out"]),
    "lossy.jxl": ("cjxl", ["cjxl", "-d", "1.5", "in.png", "out"]),
}


def encoded(png):
    made = {}
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "in.png"), "wb") as f:
            f.write(png)
        for name, (tool, command) in ENCODED.items():
            if shutil.which(tool) is None:
                print(f"left out: {name} ({tool} is not installed)")
                continue
            out = os.path.join(folder, "out" + os.path.splitext(name)[1])
            command = [out if part == "out" else part for part in command]
            subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            with open(out, "rb") as f:
                made[name] = f.read()
            os.remove(out)
    return made


def large_jpeg(width=4000, height=3000):
    gradient = Image.linear_gradient("L").resize((width, height))
    noise = Image.effect_noise((width, height), 60)
    image = Image.merge("RGB", (gradient, noise, gradient.transpose(Image.Transpose.FLIP_LEFT_RIGHT)))
    return saved(image, "JPEG", quality=92)


# Pictures whose outputs the page does not yet make byte for byte as the
# Linux program does; the tests still compare their console texts, statuses
# and names, and say that the bytes were not compared.
KNOWN_DIFFERENCES = {
    "photo.heic": "gray levels 1 off in places: HEVC pictures through libheif and libde265 "
                  "built for WebAssembly against Debian's shared libraries",
}


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def run_program(program, folder, name, keep_bytes):
    """The program's -c -g run on folder/name: status, console, outputs, and
    for a large picture the median time of three runs after a first."""
    times = []
    for _ in range(1 if keep_bytes else 4):
        started = time.monotonic()
        done = subprocess.run([program, "-c", "-g", name], cwd=folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=False)
        times.append(time.monotonic() - started)
    seconds = sorted(times[1:] or times)[len(times[1:] or times) // 2]
    outputs = []
    for leaf in sorted(os.listdir(folder)):
        if leaf == name:
            continue
        path = os.path.join(folder, leaf)
        entry = {"name": leaf, "size": os.path.getsize(path)}
        if not keep_bytes:
            entry["sha256"] = digest(path)
            os.remove(path)
        outputs.append(entry)
    return {"status": done.returncode, "console": done.stdout.decode("utf-8"),
            "outputs": outputs, "seconds": seconds}


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: pictures.py OUT PROGRAM [--large]")
    out, program = sys.argv[1], sys.argv[2]
    if not program or not os.access(program, os.X_OK):
        print("skipped: no Linux program to compare with (VELDRIX_NATIVE_PROGRAM: the veldrix "
              "of a native build, e.g. build/demo/veldrix)")
        sys.exit(77)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "pictures"))
    made = cases()
    for argument in sys.argv[3:]:
        # --large, or --large=WIDTHxHEIGHT for other sizes by hand.
        if argument.startswith("--large"):
            width, height = map(int, (argument.partition("=")[2] or "4000x3000").split("x"))
            made = {f"photo{width * height // 1000000}mp.jpg": large_jpeg(width, height)}
    listed = []
    for name, data in made.items():
        with open(os.path.join(out, "pictures", name), "wb") as f:
            f.write(data)
        folder = os.path.join(out, "expected", name)
        os.makedirs(folder)
        shutil.copy(os.path.join(out, "pictures", name), folder)
        result = run_program(program, folder, name, keep_bytes="--large" not in " ".join(sys.argv))
        os.remove(os.path.join(folder, name))
        listed.append({"name": name, **result})
        if name in KNOWN_DIFFERENCES:
            listed[-1]["bytes_differ"] = KNOWN_DIFFERENCES[name]
    with open(os.path.join(out, "cases.json"), "w", encoding="utf-8") as f:
        json.dump(listed, f, indent=1)
    for case in listed:
        print(f"{case['name']}: status {case['status']}, "
              f"{', '.join(o['name'] for o in case['outputs']) or 'no outputs'}")


if __name__ == "__main__":
    main()
