#!/usr/bin/env python3
"""The Python module's figures (doc/DEVELOPING.md): gray() against reading the
program's CSV back with numpy.loadtxt and against Pillow's RGB decode plus the
gray formula in numpy, on a 12 MP JPEG; 8 threads converting 8 files against
one thread converting them one by one; pix_rows()'s peak memory over 100 MP.

    PYTHONPATH=build/release/tests/python python3 bench/python_module.py \\
        --program build/release/veldrix [--folder /tmp/x]
Best of --rounds runs each.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
from PIL import Image

import veldrix


def best(rounds, call):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def photo(path, width, height, seed):
    # Smooth colour fields with noise: about a photo's entropy.
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.stack([(x * 255 // width), (y * 255 // height), ((x + y) * 127 // (width + height))],
                   axis=-1).astype(np.int16)
    rgb += rng.integers(-20, 20, size=rgb.shape, dtype=np.int16)
    Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8), "RGB").save(path, quality=90)


def pillow_gray(path):
    rgb = np.asarray(Image.open(path).convert("RGB"))
    red, green, blue = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    most = np.maximum(np.maximum(blue, green), red).astype(np.uint16)
    return ((most + np.minimum(blue, green)) // 2).astype(np.uint8)


def gray_figures(folder, program, rounds):
    jpeg = os.path.join(folder, "photo12.jpg")
    photo(jpeg, 4000, 3000, 1)
    subprocess.run([program, "-c", jpeg], check=True, capture_output=True)
    csv = jpeg[:-3] + "csv"
    ours = best(rounds, lambda: veldrix.open(jpeg).gray())
    pillow = best(rounds, lambda: pillow_gray(jpeg))
    assert (veldrix.open(jpeg).gray() == pillow_gray(jpeg)).mean() > 0.9  # decoders differ a little
    loadtxt = best(1, lambda: np.loadtxt(csv, delimiter=",", dtype=np.int32))
    print(f"12 MP JPEG gray levels: gray() {ours:.3f} s, Pillow RGB + numpy {pillow:.3f} s "
          f"({ours / pillow:.2f} x), numpy.loadtxt over the CSV {loadtxt:.2f} s "
          f"({loadtxt / ours:.0f} x slower)")


def thread_figures(folder, rounds):
    files = []
    for n in range(8):
        path = os.path.join(folder, f"photo{n}.jpg")
        photo(path, 1600, 1200, 10 + n)
        files.append(path)

    def one_by_one():
        for path in files:
            veldrix.convert(path, csv=True)

    def side_by_side():
        threads = [threading.Thread(target=veldrix.convert, args=(path,), kwargs={"csv": True})
                   for path in files]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    alone = best(rounds, one_by_one)
    together = best(rounds, side_by_side)
    print(f"8 files of 1.9 MP to PIX and CSV: one by one {alone:.3f} s, 8 threads "
          f"{together:.3f} s ({together / alone:.2f} x)")


def rows_figures(folder):
    script = ("import sys, veldrix\n"
              "def kib(key):\n"
              "    return next(int(l.split()[1]) for l in open('/proc/self/status') if l.startswith(key))\n"
              "p = veldrix.open(sys.argv[1]); before = kib('VmRSS')\n"
              "rows = sum(1 for _ in p.pix_rows())\n"
              "print(p.format, rows, (kib('VmHWM') - before) / 1024)\n")
    pgm = os.path.join(folder, "big.pgm")
    with open(pgm, "wb") as file:
        file.write(b"P5\n10000 10000\n255\n")
        row = bytes(range(256)) * 39 + bytes(16)
        for _ in range(10000):
            file.write(row)
    jpeg = os.path.join(folder, "big.jpg")
    photo(jpeg, 10000, 10000, 3)
    for path in (pgm, jpeg):
        start = time.perf_counter()
        out = subprocess.run([sys.executable, "-c", script, path], check=True, text=True,
                             capture_output=True, env=dict(os.environ, TMPDIR=folder)).stdout
        kind, rows, grown = out.split()
        print(f"100 MP {kind} through pix_rows(): {rows} rows in {time.perf_counter() - start:.2f} s,"
              f" peak memory {float(grown):.1f} MiB above the open picture's")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--folder")
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=options.folder) as folder:
        gray_figures(folder, options.program, options.rounds)
        thread_figures(folder, options.rounds)
        rows_figures(folder)


if __name__ == "__main__":
    main()
