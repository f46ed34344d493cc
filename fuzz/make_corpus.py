#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus into the folder given: small good bitmaps of
every alignment count and of every layout (header sizes, bits per pixel,
palettes, bit fields, run-length encoding, top-down), one file per header
rule broken, and cut-short files, so that fuzzing starts from every branch of
the reader instead of having to find each layout by chance."""
import os
import shutil
import subprocess
import sys
import tempfile

# The BMP writer shared with the other scripts; no bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from bmp_fixtures import bitmap, bitmap_24, header_24  # noqa: E402


def header(width, height, bits=24, compression=0, offset=54, header_size=40):
    return header_24(width, height, offset=offset, header_size=header_size, bits=bits,
                     compression=compression)


def good(width, height):
    return bitmap_24(width, height, lambda x, y: ((x * 37 + y) % 256, (y * 53 + 7) % 256,
                                                   (x * y * 11 + 200) % 256))


def canonical_seeds():
    for width in (1, 2, 3, 4, 5, 13):
        yield f"good_{width}x3", good(width, 3)
    yield "good_40x2", good(40, 2)
    yield "height_0", header(5, 0)
    yield "width_0", header(0, 3)
    small = good(3, 2)
    yield "signature", b"BA" + small[2:]
    yield "header_size_byte", small[:14] + bytes([12]) + small[15:]
    yield "header_cut_short", small[:53]
    yield "header_size_v5", header(3, 2, header_size=124) + small[54:]
    yield "bits_8", header(3, 2, bits=8) + small[54:]
    yield "bits_32", header(3, 2, bits=32) + small[54:]
    yield "compression_rle", header(3, 2, compression=1) + small[54:]
    yield "data_offset", header(3, 2, offset=1078) + small[54:]
    yield "negative_width", header(-3, 2) + small[54:]
    yield "negative_height", header(3, -2) + small[54:]
    whole = good(2, 3)
    yield "cut_inside_row", whole[:54 + 8 + 5]
    yield "cut_inside_alignment", whole[:54 + 7]
    yield "cut_no_pixels", whole[:54]
    yield "last_alignment_missing", good(3, 2)[:-2]
    yield "huge_claim", header(0x7FFFFFFF, 0x7FFFFFFF) + b"abcdef"
    yield "height_most_negative", header(3, -2**31) + small[54:]


# --- other layouts ----------------------------------------------------------------

def picture(width, height):
    """Rows of (red, green, blue), top first, every channel different."""
    return [[((x * 41 + y * 7) % 256, (y * 67 + 13) % 256, (x * y * 23 + 190) % 256)
             for x in range(width)] for y in range(height)]


def indices(width, height, count):
    return [[(x * 3 + y * 5) % count for x in range(width)] for y in range(height)]


def palette(count):
    return [((i * 59 + 20) % 256, (i * 97 + 5) % 256, (255 - i * 31) % 256) for i in range(count)]


def layout_seeds():
    for size in (12, 16, 52, 56, 64, 108):
        yield f"header_{size}_24bit", bitmap(5, 3, picture(5, 3), header_size=size)
    yield "header_124_24bit", bitmap(5, 3, picture(5, 3), header_size=124)

    # Every palette depth, with widths that leave part of a byte and part of
    # a word over.
    for bits, width in ((1, 13), (2, 7), (4, 5), (8, 5)):
        yield f"bits_{bits}_{width}x3", bitmap(width, 3, indices(width, 3, 2**bits), bits=bits,
                                               palette=palette(2**bits))
    yield "bits_1_33x2", bitmap(33, 2, indices(33, 2, 2), bits=1, palette=palette(2))
    yield "bits_16_555", bitmap(5, 3, picture(5, 3), bits=16)
    yield "bits_32_bgr0", bitmap(3, 3, picture(3, 3), bits=32)

    masks = {
        "565": (16, (0xF800, 0x07E0, 0x001F)),
        "444": (16, (0x0F00, 0x00F0, 0x000F)),
        "555": (16, (0x7C00, 0x03E0, 0x001F)),
        "zero_green": (16, (0x7C00, 0, 0x001F)),
        "bgr_order": (32, (0x0000FF, 0x00FF00, 0xFF0000)),
        "10bit": (32, (0x3FF00000, 0x000FFC00, 0x000003FF)),
        "888": (32, (0xFF0000, 0x00FF00, 0x0000FF)),
    }
    for name, (bits, channel_masks) in masks.items():
        yield f"bitfields_{bits}_{name}", bitmap(5, 3, picture(5, 3), bits=bits,
                                                 masks=channel_masks)
    yield "bitfields_16_4444_alpha", bitmap(5, 3, picture(5, 3), bits=16, masks=masks["444"][1],
                                            alpha_mask=0xF000)
    yield "bitfields_32_alpha", bitmap(3, 3, picture(3, 3), bits=32, masks=masks["888"][1],
                                       alpha_mask=0xFF000000)
    for size in (52, 56, 108, 124):
        yield f"bitfields_in_header_{size}", bitmap(5, 3, picture(5, 3), bits=16,
                                                    masks=masks["565"][1], header_size=size)
    yield "bitfields_in_header_56_alpha", bitmap(3, 3, picture(3, 3), bits=32,
                                                 masks=masks["888"][1], alpha_mask=0xFF000000,
                                                 header_size=56)
    yield "bitfields_124_10bit", bitmap(3, 3, picture(3, 3), bits=32, masks=masks["10bit"][1],
                                        header_size=124)
    yield "bitfields_bits_24", bitmap(3, 2, picture(3, 2), compression=3,
                                      masks=masks["888"][1])
    yield "bitfields_mask_overlap", bitmap(3, 2, picture(3, 2), bits=16,
                                           masks=(0xFFFF, 0xFF00, 0x00FF))

    short = bitmap(5, 3, indices(5, 3, 3), bits=8, palette=palette(3))
    yield "palette_short", short
    yield "palette_index_past_end", bitmap(5, 3, [[0, 1, 7, 3, 255]] * 3, bits=8,
                                           palette=palette(4))
    yield "palette_4bit_index_past_end", bitmap(5, 2, [[0, 15, 2, 9, 1]] * 2, bits=4,
                                                palette=palette(3))
    yield "palette_1bit_one_colour", bitmap(9, 2, indices(9, 2, 2), bits=1, palette=palette(1))
    yield "palette_colours_used_huge", bitmap(5, 2, indices(5, 2, 4), bits=8, palette=palette(4),
                                              colours_used=0xFFFFFFFF)
    yield "palette_colours_used_past_depth", bitmap(5, 2, indices(5, 2, 4), bits=4,
                                                    palette=palette(4), colours_used=17)
    yield "palette_gap_before_pixels", bitmap(5, 2, indices(5, 2, 4), bits=8, palette=palette(4),
                                              offset=14 + 40 + 16 + 10)
    yield "data_offset_inside_palette", bitmap(5, 2, indices(5, 2, 4), bits=8,
                                               palette=palette(4), offset=60)

    for size, bits in ((12, 1), (12, 4), (12, 8), (16, 8), (64, 4), (64, 2)):
        width = 5 if bits > 1 else 11
        yield f"os2_{size}_bits_{bits}", bitmap(width, 3, indices(width, 3, 2**bits), bits=bits,
                                                header_size=size, palette=palette(2**bits))
    yield "os2_12_short_palette", bitmap(5, 2, indices(5, 2, 3), bits=8, header_size=12,
                                         palette=palette(3))

    yield "top_down_24", bitmap(5, 3, picture(5, 3), top_down=True)
    yield "top_down_32", bitmap(3, 3, picture(3, 3), bits=32, top_down=True)
    yield "top_down_8", bitmap(5, 3, indices(5, 3, 16), bits=8, palette=palette(16),
                               top_down=True)
    yield "top_down_1", bitmap(13, 3, indices(13, 3, 2), bits=1, palette=palette(2),
                               top_down=True)
    yield "top_down_16_565", bitmap(5, 3, picture(5, 3), bits=16, masks=masks["565"][1],
                                    top_down=True)

    yield from rle_seeds()

    # Cut short in each part of a longer file.
    full = bitmap(13, 3, indices(13, 3, 2), bits=1, palette=palette(2))
    yield "cut_inside_palette", short[:54 + 6]
    yield "cut_after_palette", short[:54 + 12]
    yield "cut_inside_masks", bitmap(5, 3, picture(5, 3), bits=16, masks=masks["565"][1])[:60]
    yield "cut_inside_1bit_row", full[:len(full) - 6]
    yield "cut_inside_os2_header", bitmap(5, 3, picture(5, 3), header_size=12)[:20]
    yield "cut_inside_v5_header", bitmap(5, 3, picture(5, 3), header_size=124)[:100]


def rle_seeds():
    # Runs, literals of odd and even length, a run longer than 255.
    rows = [[3, 3, 3, 3, 9, 8, 7, 5, 5, 1, 1, 1],
            [1, 2, 1, 2, 1, 4, 4, 4, 4, 6, 7, 8],
            [0, 0, 0, 0, 0, 0, 2, 3, 2, 3, 11, 11]]
    long_rows = [[5] * 300, [1, 2, 3] * 100]
    # Skipped pixels: inside a row (delta), the rest of a row (end of line),
    # whole rows (delta up) and the top rows (end of picture).
    holes = [[None] * 12,
             [None] * 12,
             [1, 1, 1, None, None, 2, 3, 4, None, None, None, None],
             [None] * 12,
             [None, None, None, None, 5, 5, 5, 5, 6, 7, 8, 9],
             [2, 2, None, None, None, None, None, None, None, None, None, None]]
    for bits, compression in ((8, 1), (4, 2)):
        name = f"rle{bits}"

        def encode(width, pixel_rows, entries=palette(16), **layout):
            return bitmap(width, len(pixel_rows), pixel_rows, bits=bits, rle=True,
                          palette=entries, **layout)

        yield f"{name}_runs_literals", encode(12, rows)
        yield f"{name}_long_runs", encode(300, long_rows)
        yield f"{name}_skipped_pixels", encode(12, holes)
        yield f"{name}_top_down", encode(12, rows, top_down=True)
        if bits == 8:
            yield f"{name}_full_palette", encode(12, rows, palette(256))
        cut = encode(12, holes)
        yield f"{name}_cut_inside_stream", cut[:len(cut) - 9]
        yield f"{name}_cut_before_end", cut[:len(cut) - 2]

        # Hand-made streams, 4 x 3 unless said, that a careful writer would
        # not make.
        def raw(stream, width=4, entries=palette(16)):
            return bitmap(width, 3, stream, bits=bits, compression=compression, palette=entries)

        if bits == 8:
            literal_6 = b"\x00\x06\x01\x02\x03\x04\x05\x06"
            unpadded = b"\x00\x05\x01\x02\x03\x04\x05"
        else:
            literal_6 = b"\x00\x06\x12\x34\x56\x00"
            unpadded = b"\x00\x05\x12\x34\x50"
        yield f"{name}_literal_unpadded", raw(unpadded + b"\x00\x00\x05\x03\x00\x01", width=6)
        yield f"{name}_literal_past_row_end", raw(literal_6 + b"\x04\x01\x00\x01")
        yield f"{name}_run_past_row_end", raw(b"\x07\x02\x00\x00\x04\x03\x00\x01")
        yield f"{name}_run_past_picture_end", raw(b"\xff\x02" * 4 + b"\x00\x01")
        yield f"{name}_delta_past_picture", raw(b"\x02\x01\x00\x02\x05\x07\x03\x02\x00\x01")
        yield f"{name}_delta_zero", raw(b"\x00\x02\x00\x00\x04\x01\x00\x01")
        yield f"{name}_no_end_of_picture", raw(b"\x04\x01\x00\x00\x04\x02\x00\x00\x04\x03")
        yield f"{name}_end_of_line_only", raw(b"\x00\x00" * 3 + b"\x00\x01")
        yield f"{name}_end_at_once", raw(b"\x00\x01")
        yield f"{name}_empty_stream", raw(b"")
        yield f"{name}_cut_inside_delta", raw(b"\x02\x01\x00\x02\x01")
        yield f"{name}_cut_inside_literal", raw(b"\x00\x09\x01\x02")
        yield f"{name}_index_past_palette", raw(b"\x04\xee\x00\x00\x00\x04\xfa\xfb\xfc\xfd"
                                                b"\x00\x01", entries=palette(3))
        other = 4 if bits == 8 else 8
        yield f"{name}_with_bits_{other}", bitmap(4, 3, b"\x04\x01\x00\x00\x04\x02\x00\x01",
                                                  bits=other, compression=compression,
                                                  palette=palette(16))
    yield "rle4_alternating_runs", bitmap(7, 2, b"\x07\x12\x00\x00\x05\xa5\x00\x01", bits=4,
                                          compression=2, palette=palette(16))
    yield "rle8_bits_24", bitmap(3, 2, b"\x03\x01\x00\x00\x03\x02\x00\x01", compression=1)


def pnm_seeds():
    yield "pnm_p1", b"P1\n# comment\n3 2\n1 0 1\n010\n"
    yield "pnm_p2", b"P2 2 2 1000\n0 1000 499 500\n"
    yield "pnm_p3", b"P3 2 1 255 10 20 30 200 150 0\n"
    yield "pnm_p4", b"P4 10 2\n\xa5\xc0\x0f\x40"
    yield "pnm_p5", b"P5 3 2 255\n" + bytes(range(6))
    yield "pnm_p5_16", b"P5 2 1 65535\n\x00\x80\xff\xff"
    yield "pnm_p6", b"P6 3 2 255\n" + bytes(range(18))
    yield "pnm_p6_cut", b"P6 3 2 255\n" + bytes(range(10))
    yield "pnm_p7_rgb_alpha", (b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 15\n"
                               b"TUPLTYPE RGB_ALPHA\nENDHDR\n" + bytes(range(8)))
    yield "pnm_p7_bw", (b"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\n"
                        b"TUPLTYPE BLACKANDWHITE\nENDHDR\n\x00\x01\x00")


# PIX files read back: whole, cut inside a row, and with LF line ends.
def pix_seeds():
    head = b"VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n"
    rows = b"0,0,7\r\n1,0,255\r\nS\r\n0,1,0\r\n1,1,99\r\nS\r\n"
    yield "pix_whole", head + rows
    yield "pix_cut", head + rows[:-9]
    yield "pix_lf", (head + rows).replace(b"\r\n", b"\n")


# Small pictures of the formats read through a library, written by
# ImageMagick where it is installed (nothing otherwise: the fuzzer then finds
# these formats from the other seeds' mutations only). Each name starts with
# its format's, as the table of formats names it, in lower case; only the
# formats the build reads get theirs.
ENCODED = [
    ("png_rgb", "png", ["-size", "7x5", "gradient:red-blue"]),
    ("png_gray16", "png", ["-size", "6x4", "gradient:", "-depth", "16", "-colorspace", "Gray"]),
    ("png_palette", "png", ["-size", "9x3", "plasma:", "-colors", "5", "PNG8:"]),
    ("png_interlaced", "png", ["-size", "9x9", "plasma:", "-interlace", "PNG"]),
    ("png_alpha", "png", ["-size", "5x5", "gradient:", "-alpha", "set", "-channel", "A",
                          "-evaluate", "set", "50%"]),
    ("jpeg_baseline", "jpg", ["-size", "17x9", "plasma:", "-quality", "80"]),
    ("jpeg_progressive", "jpg", ["-size", "16x16", "plasma:", "-interlace", "JPEG"]),
    ("jpeg_gray", "jpg", ["-size", "8x8", "gradient:", "-colorspace", "Gray"]),
    ("jpeg_cmyk", "jpg", ["-size", "8x8", "plasma:", "-colorspace", "CMYK"]),
    ("webp_lossy", "webp", ["-size", "9x7", "plasma:", "-quality", "70"]),
    ("webp_lossless", "webp", ["-size", "9x7", "plasma:", "-define", "webp:lossless=true"]),
    ("tiff_lzw", "tif", ["-size", "7x5", "plasma:", "-compress", "LZW"]),
    ("tiff_tiles", "tif", ["-size", "33x17", "plasma:", "-define", "tiff:tile-geometry=16x16"]),
    ("tiff_gray16", "tif", ["-size", "6x4", "gradient:", "-depth", "16", "-colorspace", "Gray"]),
    ("tiff_palette", "tif", ["-size", "9x3", "plasma:", "-colors", "4", "-type", "Palette"]),
    ("gif_global", "gif", ["-size", "9x7", "plasma:", "-colors", "16"]),
    ("gif_interlaced", "gif", ["-size", "11x9", "plasma:", "-colors", "8", "-interlace", "GIF"]),
    ("gif_offset", "gif", ["-size", "7x5", "plasma:", "-colors", "4", "-repage", "12x9+3+2"]),
    # AVIF is read through the HEIF reader, whose seeds these are.
    ("heic_still", "heic", ["-size", "16x16", "plasma:", "-quality", "60"]),
    ("heic_avif", "avif", ["-size", "16x16", "plasma:", "-quality", "60"]),
]

# ImageMagick here writes no JPEG XL: cjxl does, from the PNG seeds.
JXL = [("jxl_lossless", "png_rgb", ["-d", "0"]), ("jxl_lossy", "png_interlaced", ["-d", "2"])]


def encoded_seeds(formats):
    convert = shutil.which("convert")
    if convert is None:
        return
    with tempfile.TemporaryDirectory() as folder:
        for name, extension, arguments in ENCODED:
            if name.split("_")[0] not in formats:
                continue
            *options, last = arguments
            prefix = last if last.endswith(":") and last.isupper() else ""
            if prefix:
                arguments = options
            target = os.path.join(folder, f"{name}.{extension}")
            done = subprocess.run([convert, "-seed", "7", *arguments, prefix + target],
                                  capture_output=True)
            if done.returncode == 0 and os.path.exists(target):
                with open(target, "rb") as made:
                    yield name, made.read()


def jxl_seeds(encoded):
    cjxl = shutil.which("cjxl")
    if cjxl is None:
        return
    with tempfile.TemporaryDirectory() as folder:
        for name, source, options in JXL:
            if source not in encoded:
                continue
            png = os.path.join(folder, source + ".png")
            target = os.path.join(folder, name + ".jxl")
            with open(png, "wb") as out:
                out.write(encoded[source])
            done = subprocess.run([cjxl, png, target, *options], capture_output=True)
            if done.returncode == 0 and os.path.exists(target):
                with open(target, "rb") as made:
                    yield name, made.read()


def seeds(formats):
    yield from canonical_seeds()
    yield from layout_seeds()
    yield from pnm_seeds()
    yield from pix_seeds()
    # The PNG seeds are made for JPEG XL's too, and given only where PNG is read.
    encoded = dict(encoded_seeds(formats | ({"png"} if "jxl" in formats else set())))
    yield from ((name, data) for name, data in encoded.items()
                if name.split("_")[0] in formats)
    if "jxl" in formats:
        yield from jxl_seeds(encoded)


def main(folder, formats):
    """formats: the names of the formats read through a library, "PNG,JPEG"."""
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds({f.lower() for f in formats.split(",") if f}):
        with open(os.path.join(folder, name + ".bmp"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "corpus", sys.argv[2] if len(sys.argv) > 2 else "")
