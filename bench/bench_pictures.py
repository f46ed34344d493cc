"""The pictures of bench/bench.py: deterministic noise in the canonical 24-bit
BMP layout or another one, RLE8 bands and RLE noise runs, each made once
and kept with a stamp of its parameters."""

import os
import random
import zlib

import bmp_fixtures  # tests/bmp_fixtures.py, put on the path by bench.py


class Picture:
    """A generated picture: deterministic noise (alignment bytes too) in the
    canonical 24-bit layout or, with layout (bmp_fixtures.header arguments),
    in another one; or, with bands, an RLE8 picture of horizontal bands; or,
    with runs (8 or 4), an RLE8 or RLE4 picture of noise runs."""

    def __init__(self, label, width, height, seed, layout=None, bands=False, runs=None):
        self.label = label
        self.width = width
        self.height = height
        self.seed = seed
        self.layout = layout
        self.bands = bands
        self.runs = runs
        self.path = None
        self.size = 54 + bmp_fixtures.row_size(width, 24) * height  # until it is made

    @property
    def pixels(self):
        return self.width * self.height

    def expected_size(self):
        """The file size of a noise picture (None for the RLE ones)."""
        if self.bands or self.runs:
            return None
        layout = self.layout or {}
        head = bmp_fixtures.header(self.width, self.height, **layout)
        return len(head) + bmp_fixtures.row_size(self.width, layout.get("bits", 24)) * self.height

    def stamp(self):
        kind = ("rle8 bands" if self.bands else f"rle{self.runs} runs" if self.runs else
                "" if self.layout is None else
                " ".join(f"{key}={zlib.crc32(repr(value).encode()) if key == 'palette' else value}"
                         for key, value in sorted(self.layout.items())))
        return f"{self.width}x{self.height} seed {self.seed}{' ' + kind if kind else ''} v1\n"


def make_picture(picture):
    """Writes the picture, unless the file is there with a stamp of the same
    parameters (the stamp is written last, so a picture cut short by an
    interrupted run has none)."""
    stamp_path = picture.path + ".made"
    if (os.path.exists(picture.path) and os.path.exists(stamp_path)
            and open(stamp_path).read() == picture.stamp()
            and picture.expected_size() in (None, os.path.getsize(picture.path))):
        picture.size = os.path.getsize(picture.path)
        return
    try:
        os.remove(stamp_path)
    except FileNotFoundError:
        pass
    if picture.bands:
        with open(picture.path, "wb") as out:
            out.write(bmp_fixtures.bitmap(picture.width, picture.height,
                                          banded_rows(picture.width, picture.height, picture.seed),
                                          bits=8, palette=PALETTE, rle=True))
    elif picture.runs:
        bits = picture.runs
        with open(picture.path, "wb") as out:
            out.write(bmp_fixtures.bitmap(picture.width, picture.height,
                                          noise_runs(picture.width, picture.height, picture.seed,
                                                     2**bits),
                                          bits=bits, palette=PALETTE[:2**bits], rle=True))
    elif picture.layout is None:
        bmp_fixtures.noise_24(picture.path, picture.width, picture.height, picture.seed)
    else:
        bmp_fixtures.noise(picture.path, picture.width, picture.height, picture.seed,
                           **picture.layout)
    picture.size = os.path.getsize(picture.path)
    with open(stamp_path, "w") as out:
        out.write(picture.stamp())


PALETTE = [((i * 89 + 30) % 256, (i * 43 + 200) % 256, (i * 151 + 7) % 256) for i in range(256)]


def banded_rows(width, height, seed):
    """Rows (top first) of bands 50 rows high in 8 colours, with 3 % of the
    pixels random and a stretch of 16 random pixels in each row: long runs
    and a few literals."""
    randomness = random.Random(seed)
    rows = []
    for y in range(height):
        row = bytearray([y // 50 % 8]) * width
        for _ in range(width * 3 // 100):
            row[randomness.randrange(width)] = randomness.randrange(256)
        start = randomness.randrange(max(width - 16, 0) + 1)
        stretch = randomness.randbytes(min(16, width))
        row[start:start + len(stretch)] = stretch
        rows.append(bytes(row))
    return rows


def noise_runs(width, height, seed, colours):
    """Rows (top first) of runs of 1 to 20 pixels, each of a random one of the
    colours: the encoder writes the runs of three or more as runs, the rest
    as literals."""
    randomness = random.Random(seed)
    rows = []
    for _ in range(height):
        row = bytearray()
        while len(row) < width:
            row += bytes([randomness.randrange(colours)]) * randomness.randint(1, 20)
        rows.append(bytes(row[:width]))
    return rows
