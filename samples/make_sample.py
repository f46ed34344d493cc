#!/usr/bin/env python3
"""Writes sample.bmp: a 13 x 9 24-bit picture (13 needs one alignment byte per
row) with a diagonal colour ramp, so the PIX file shows distinct gray levels."""
import struct
import sys

WIDTH, HEIGHT = 13, 9


def main(path):
    pad = WIDTH % 4
    row_size = WIDTH * 3 + pad
    data = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            blue = (x * 19) % 256
            green = (y * 29) % 256
            red = ((x + y) * 11) % 256
            data += bytes((blue, green, red))
        data += bytes(pad)
    header = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, row_size * HEIGHT,
                          2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "sample.bmp")
