#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus into the folder given: small good bitmaps of
every alignment count, one file per header rule broken, and cut-short files, so
that fuzzing starts from every branch of the reader instead of having to find
the "BM" signature and the 40-byte header by chance."""
import os
import struct
import sys


def header(width, height, bits=24, compression=0, offset=54, header_size=40):
    row = max(width, 0) * 3 + max(width, 0) % 4
    data = row * abs(height) % 2**32  # a huge claim wraps, as in real files
    return (b"BM" + struct.pack("<IHHI", (54 + data) % 2**32, 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression, data,
                        2835, 2835, 0, 0))


def bitmap(width, height):
    data = bytearray()
    for y in range(height):
        for x in range(width):
            data += bytes(((x * 37 + y) % 256, (y * 53 + 7) % 256, (x * y * 11 + 200) % 256))
        data += bytes(0xA0 + y + i for i in range(width % 4))
    return header(width, height) + bytes(data)


def seeds():
    for width in (1, 2, 3, 4, 5, 13):
        yield f"good_{width}x3", bitmap(width, 3)
    yield "good_40x2", bitmap(40, 2)
    yield "height_0", header(5, 0)
    yield "width_0", header(0, 3)
    good = bitmap(3, 2)
    yield "signature", b"BA" + good[2:]
    yield "header_size_byte", good[:14] + bytes([12]) + good[15:]
    yield "header_cut_short", good[:53]
    yield "header_size_v5", header(3, 2, header_size=124) + good[54:]
    yield "bits_8", header(3, 2, bits=8) + good[54:]
    yield "bits_32", header(3, 2, bits=32) + good[54:]
    yield "compression_rle", header(3, 2, compression=1) + good[54:]
    yield "data_offset", header(3, 2, offset=1078) + good[54:]
    yield "negative_width", header(-3, 2) + good[54:]
    yield "negative_height", header(3, -2) + good[54:]
    whole = bitmap(2, 3)
    yield "cut_inside_row", whole[:54 + 8 + 5]
    yield "cut_inside_alignment", whole[:54 + 7]
    yield "cut_no_pixels", whole[:54]
    yield "last_alignment_missing", bitmap(3, 2)[:-2]
    yield "huge_claim", header(0x7FFFFFFF, 0x7FFFFFFF) + b"abcdef"


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(folder, name + ".bmp"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "corpus")
