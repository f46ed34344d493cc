#!/usr/bin/env python3
"""The short script a user might write instead of veldrix, with Pillow: the
same PIX file for an 8-bit RGB or gray picture in any format Pillow reads,
turned as its EXIF orientation says. The benchmark times it beside veldrix."""
import sys

from PIL import Image, ImageOps

name = sys.argv[1]
picture = ImageOps.exif_transpose(Image.open(name)).convert("RGB")
width, height = picture.size
pixels = picture.load()
stem = name[: name.rfind(".") + 1] if "." in name else name
with open(stem + "pix", "w", newline="") as pix:
    pix.write("VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n")
    for y in range(height):
        for x in range(width):
            red, green, blue = pixels[x, height - 1 - y]
            pix.write(f"{x},{y},{(max(red, green, blue) + min(green, blue)) // 2}\r\n")
        pix.write("S\r\n")
