#!/usr/bin/env python3
"""Writes sample.bmp: a 13 x 9 24-bit picture (13 needs one alignment byte per
row, written as zero) with a diagonal colour ramp, so the PIX file shows
distinct gray levels."""
import os
import sys

# The BMP writer shared with the other scripts; no bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from bmp_fixtures import bitmap  # noqa: E402

WIDTH, HEIGHT = 13, 9


def main(path):
    # y counts stored rows, bottom up; bitmap() takes the top row first.
    rows = [[(((x + y) * 11) % 256, (y * 29) % 256, (x * 19) % 256) for x in range(WIDTH)]
            for y in reversed(range(HEIGHT))]
    with open(path, "wb") as out:
        out.write(bitmap(WIDTH, HEIGHT, rows))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "sample.bmp")
