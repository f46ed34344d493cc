#!/usr/bin/env python3
"""BMP pictures for the fuzzer's seeds, the benchmark and the sample (Python 3.11,
standard library only). Run it with --self-test to check that what it writes
decodes back.

Layout written, little-endian throughout:
  file header (14 bytes): "BM", u32 file size, two u16 zeros, u32 pixel data offset;
  info header, its first u32 its size:
    12 (OS/2 1.x): u16 width, u16 height, u16 planes, u16 bits per pixel;
    16 (OS/2 2.x): i32 width, i32 height, u16 planes, u16 bits per pixel;
    40 and more: i32 width, i32 height (negative: top-down), u16 planes,
       u16 bits, u32 compression, u32 image size, i32 x and y pixels per
       metre, u32 colours used, u32 colours important; then for 52 and more
       the red, green, blue masks, for 56 and more the alpha mask, for 108 and
       124 the colour space (sRGB here) and zeros; 64 is OS/2 2.x: the 40-byte
       fields and 24 bytes of zeros;
  bit-field masks (compression 3, or 6 with alpha) at offset 54, inside the
  header from size 52 on, else right after a 40-byte header;
  palette: B, G, R, 0 per entry (B, G, R under the 12-byte header);
  pixel data: rows bottom-up unless the height is negative, each row
  ((width * bits + 31) // 32) * 4 bytes, pixels below 8 bits high bits first;
  16 and 32 bits without bit fields mean masks 0x7C00/0x03E0/0x001F and bytes
  B, G, R, unused. RLE8 (compression 1) and RLE4 (2) are pairs (count, value)
  or escapes 0,0 end of line, 0,1 end of picture, 0,2,dx,dy delta (right dx,
  up dy) and 0,n a literal of n pixels padded to an even byte count.
"""

import random
import re
import struct
import sys

RESOLUTION = 2835  # pixels per metre, 72 per inch
DEFAULT_MASKS = {16: (0x7C00, 0x03E0, 0x001F), 32: (0xFF0000, 0x00FF00, 0x0000FF)}
SRGB = 0x73524742  # "sRGB" as the colour space type reads in the file


def row_size(width, bits):
    """Bytes in one uncompressed row: whole 32-bit words."""
    return (width * bits + 31) // 32 * 4


# --- the canonical 24-bit picture -------------------------------------------------

def header_24(width, height, *, offset=54, header_size=40, bits=24, compression=0):
    """The 54 bytes of a 24-bit bitmap's headers. The sizes are those of a
    24-bit picture whatever the fields say; a huge claim wraps, as in real files."""
    row = max(width, 0) * 3 + max(width, 0) % 4
    data = row * abs(height) % 2**32
    return (b"BM" + struct.pack("<IHHI", (54 + data) % 2**32, 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression, data,
                        RESOLUTION, RESOLUTION, 0, 0))


def bitmap_24(width, height, pixel):
    """A whole 24-bit bottom-up bitmap; pixel(x, y) gives (blue, green, red)
    of stored row y (0 is the bottom row); the alignment bytes after row y
    are 0xA0 + y + i, so that a reader that takes them for pixels shows."""
    data = bytearray()
    for y in range(height):
        for x in range(width):
            data += bytes(pixel(x, y))
        data += bytes((0xA0 + y + i) & 0xFF for i in range(width % 4))
    return header_24(width, height) + bytes(data)


def noise_24(path, width, height, seed):
    """Writes the benchmark's noise picture: a 24-bit bitmap whose pixel and
    alignment bytes all come from random.Random(seed)."""
    _write_noise(path, header_24(width, height), row_size(width, 24) * height, seed)


def noise(path, width, height, seed, **layout):
    """Writes header(width, height, **layout) and then the uncompressed pixel
    data as random bytes from random.Random(seed). With a 24-bit layout the
    pixel data is the same as noise_24's for the same seed."""
    _write_noise(path, header(width, height, **layout),
                 row_size(width, layout.get("bits", 24)) * abs(height), seed)


def _write_noise(path, head, size, seed):
    chunk_size = 16 << 20
    randomness = random.Random(seed)
    with open(path, "wb") as out:
        out.write(head)
        while size > 0:
            chunk = min(size, chunk_size)
            out.write(randomness.randbytes(chunk))
            size -= chunk


# --- every layout -----------------------------------------------------------------

def header(width, height, *, bits=24, header_size=40, compression=None, top_down=False,
           palette=None, colours_used=None, masks=None, alpha_mask=None, data_size=None,
           offset=None, resolution=(RESOLUTION, RESOLUTION)):
    """Everything before the pixel data: file header, info header, masks,
    palette and, when offset is past their end, zeros up to it. data_size is
    the pixel data's length (default: uncompressed rows). See bitmap()."""
    if compression is None:
        compression = 0 if masks is None and alpha_mask is None else 6 if alpha_mask else 3
    bit_fields = compression in (3, 6)
    if bit_fields and masks is None:
        masks = DEFAULT_MASKS.get(bits, (0, 0, 0))
    if data_size is None:
        data_size = row_size(width, bits) * abs(height)
    if colours_used is None:
        colours_used = 0 if palette is None or len(palette) == 2**bits else len(palette)
    stored_height = -height if top_down else height

    if header_size == 12:
        assert not top_down and compression == 0 and masks is None
        info = struct.pack("<IHHHH", 12, width, stored_height, 1, bits)
    elif header_size == 16:
        assert compression == 0 and masks is None
        info = struct.pack("<IiiHH", 16, width, stored_height, 1, bits)
    else:
        info = bytearray(struct.pack("<IiiHHIIiiII", header_size, width, stored_height, 1, bits,
                                     compression, data_size, *resolution, colours_used, 0))
        info += bytes(header_size - 40)
        if header_size >= 52 and header_size != 64:
            if masks is not None:
                struct.pack_into("<III", info, 40, *masks)
            if header_size >= 56 and alpha_mask is not None:
                struct.pack_into("<I", info, 52, alpha_mask)
            if header_size >= 108:
                struct.pack_into("<I", info, 56, SRGB)
        elif masks is not None:
            assert header_size == 40, "masks go after a 40-byte header or inside a longer one"
            info += struct.pack("<III", *masks)
            if compression == 6 or alpha_mask is not None:
                info += struct.pack("<I", alpha_mask or 0)
    entries = b"".join(bytes((blue, green, red)) if header_size == 12 else
                       bytes((blue, green, red, 0)) for red, green, blue in palette or ())
    head = bytes(info) + entries
    natural = 14 + len(head)
    if offset is None:
        offset = natural
    head += bytes(max(offset - natural, 0))
    file_size = 14 + len(head) + data_size
    return b"BM" + struct.pack("<IHHI", file_size % 2**32, 0, 0, offset) + head


def bitmap(width, height, pixels, *, bits=24, header_size=40, compression=None, top_down=False,
           palette=None, colours_used=None, masks=None, alpha_mask=None, rle=False,
           offset=None, resolution=(RESOLUTION, RESOLUTION)):
    """A whole bitmap file of any layout.

    pixels: height rows of width pixels, the top row of the picture first
    (stored bottom-up unless top_down). Below 16 bits a pixel is a palette
    index (a row may be a bytes object); at 16, 24 and 32 bits it is
    (red, green, blue) or (red, green, blue, alpha) (alpha 255 if left out).
    With rle (8 or 4 bits) the rows are run-length encoded, and a None pixel
    is left out: delta escapes skip it, an end of line or end of picture
    ends the row or the picture early when nothing follows. pixels may also
    be a bytes object: the pixel data as it is (hand-made streams).
    palette: (red, green, blue) entries. masks: (red, green, blue) bit masks;
    given, they mean bit fields (compression 3, or 6 with alpha_mask).
    compression: the header's field (default: what the data is).
    colours_used: the header's field (default: the palette's length when it
    is not 2**bits, else 0). offset: the pixel data offset field; the data
    is written there when it is past the headers and palette.
    """
    if compression is None and rle:
        compression = 1 if bits == 8 else 2
    if isinstance(pixels, (bytes, bytearray)):
        data = bytes(pixels)
    else:
        assert len(pixels) == height
        stored = pixels if top_down else pixels[::-1]
        if rle:
            data = _rle(stored, bits)
        else:
            row_masks = masks or (DEFAULT_MASKS[16] if bits == 16 else None)
            data = b"".join(_row(row, width, bits, row_masks, alpha_mask) for row in stored)
    return header(width, height, bits=bits, header_size=header_size, compression=compression,
                  top_down=top_down, palette=palette, colours_used=colours_used, masks=masks,
                  alpha_mask=alpha_mask, data_size=len(data), offset=offset,
                  resolution=resolution) + data


def _row(row, width, bits, masks, alpha_mask):
    size = row_size(width, bits)
    if bits < 16:
        if bits == 8:
            return bytes(row) + bytes(size - width)
        value = 0
        for index in row:
            value = value << bits | index
        value <<= size * 8 - width * bits
        return value.to_bytes(size, "big")
    out = bytearray()
    for pixel in row:
        red, green, blue = pixel[:3]
        alpha = pixel[3] if len(pixel) > 3 else 255
        if bits == 24:
            out += bytes((blue, green, red))
        elif masks is None:  # 32 bits without bit fields
            out += bytes((blue, green, red, pixel[3] if len(pixel) > 3 else 0))
        else:
            value = 0
            for channel, mask in zip((red, green, blue, alpha), (*masks, alpha_mask or 0)):
                value |= _scaled(channel, mask)
            out += value.to_bytes(bits // 8, "little")
    return bytes(out + bytes(size - len(out)))


def _scaled(channel, mask):
    """channel (0 to 255) in the bits of a contiguous mask."""
    if not mask:
        return 0
    shift = (mask & -mask).bit_length() - 1
    top = mask >> shift
    return (channel * top + 127) // 255 << shift


# --- run-length encoding ------------------------------------------------------------

def _rle(stored_rows, bits):
    """RLE8 or RLE4 stream of the stored rows (None pixels left out)."""
    rows = [_segments(row) for row in stored_rows]
    last = max((y for y, segments in enumerate(rows) if segments), default=-1)
    out = bytearray()
    x = y = 0  # where the decoder stands
    for row_number, segments in enumerate(rows[:last + 1]):
        for start, values in segments:
            out += _delta(start - x, row_number - y)
            out += _runs(values, bits)
            x, y = start + len(values), row_number
        if segments:
            out += b"\x00\x01" if row_number == last else b"\x00\x00"
            x, y = 0, row_number + 1
    if last < 0:
        out += b"\x00\x01"
    return bytes(out)


def _segments(row):
    """(start, bytes) of each stretch of pixels that are not None."""
    if isinstance(row, (bytes, bytearray)):
        return [(0, bytes(row))] if row else []
    segments = []
    for x, value in enumerate(row):
        if value is None:
            continue
        if segments and segments[-1][0] + len(segments[-1][1]) == x:
            segments[-1][1].append(value)
        else:
            segments.append((x, bytearray([value])))
    return [(start, bytes(values)) for start, values in segments]


def _delta(dx, dy):
    out = bytearray()
    while dx > 0 or dy > 0:
        step_x, step_y = min(dx, 255), min(dy, 255)
        out += bytes((0, 2, step_x, step_y))
        dx, dy = dx - step_x, dy - step_y
    return out


def _runs(values, bits):
    """Runs of three or more equal pixels as (count, value); the rest as
    literals, which need at least three pixels (0,1 and 0,2 are escapes)."""
    out = bytearray()
    literal = bytearray()
    for match in re.finditer(rb"(.)\1*", values, re.S):
        count = match.end() - match.start()
        if count < 3:
            literal += match.group()
            continue
        out += _literal(literal, bits)
        literal.clear()
        value = values[match.start()] * (1 if bits == 8 else 17)  # both nibbles
        while count > 0:
            out += bytes((min(count, 255), value))
            count -= 255
    return bytes(out + _literal(literal, bits))


def _literal(values, bits):
    out = bytearray()
    for at in range(0, len(values), 255):
        chunk = values[at:at + 255]
        if len(chunk) < 3:  # too short for a literal: one or two runs
            same = 1 if bits == 8 else 17  # RLE4 runs alternate two nibbles
            if len(set(chunk)) == 1:
                out += bytes((len(chunk), chunk[0] * same))
            else:
                out += b"".join(bytes((1, pixel * same)) for pixel in chunk)
            continue
        packed = chunk
        if bits == 4:
            packed = bytes(a << 4 | b for a, b in zip(chunk[::2], chunk[1::2] + b"\0"))
        out += bytes((0, len(chunk))) + packed + bytes(len(packed) % 2)
    return out


# --- reading back, for the self-test -----------------------------------------------

def decode(data):
    """Reads a file this module wrote: (width, height, rows), rows top first,
    each pixel (red, green, blue), with alpha where an alpha mask is given,
    or None where an RLE stream skipped it. Written for the self-test, on its
    own code so that it checks the writer."""
    offset, size = struct.unpack_from("<II", data, 10)
    compression = used = 0
    if size == 12:
        width, height, _, bits = struct.unpack_from("<HHHH", data, 18)
    elif size == 16:
        width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    else:
        width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
        used = struct.unpack_from("<I", data, 46)[0]
    top_down, height = height < 0, abs(height)
    masks = None
    if compression in (3, 6):
        masks = list(struct.unpack_from("<IIII" if compression == 6 else "<III", data, 54))
    elif bits == 16:
        masks = [0x7C00, 0x03E0, 0x001F]
    table_at = 14 + size + (4 * len(masks) if masks and size == 40 and compression else 0)
    entry = 3 if size == 12 else 4
    count = used or (1 << bits if bits <= 8 else 0)
    palette = [(data[at + 2], data[at + 1], data[at])
               for at in range(table_at, table_at + count * entry, entry)]

    if compression in (1, 2):
        rows = _decode_rle(data, offset, width, height, bits)
    else:
        rows = []
        for y in range(height):
            at = offset + y * row_size(width, bits)
            number = int.from_bytes(data[at:at + row_size(width, bits)], "big")
            row = []
            for x in range(width):
                if bits < 16:
                    shift = row_size(width, bits) * 8 - (x + 1) * bits
                    row.append(number >> shift & (1 << bits) - 1)
                elif bits == 24:
                    row.append((data[at + 3 * x + 2], data[at + 3 * x + 1], data[at + 3 * x]))
                elif masks is None:
                    row.append((data[at + 4 * x + 2], data[at + 4 * x + 1], data[at + 4 * x]))
                else:
                    value = int.from_bytes(data[at + x * bits // 8:at + (x + 1) * bits // 8],
                                           "little")
                    row.append(tuple(_unscaled(value, mask) for mask in masks))
            rows.append(row)
    if bits <= 8:
        rows = [[None if index is None else palette[index] for index in row] for row in rows]
    return width, height, rows if top_down else rows[::-1]


def _unscaled(value, mask):
    if not mask:
        return 0
    shift = (mask & -mask).bit_length() - 1
    top = mask >> shift
    return ((value & mask) >> shift) * 255 // top


def _decode_rle(data, at, width, height, bits):
    rows = [[None] * width for _ in range(height)]
    x = y = 0
    while True:
        count, value = data[at], data[at + 1]
        at += 2
        if count:
            for i in range(count):
                rows[y][x] = value if bits == 8 else value >> 4 if i % 2 == 0 else value & 15
                x += 1
        elif value == 0:
            x, y = 0, y + 1
        elif value == 1:
            return rows
        elif value == 2:
            x, y = x + data[at], y + data[at + 1]
            at += 2
        else:
            length = value if bits == 8 else (value + 1) // 2
            for i in range(value):
                byte = data[at + (i if bits == 8 else i // 2)]
                rows[y][x] = byte if bits == 8 else byte >> 4 if i % 2 == 0 else byte & 15
                x += 1
            at += length + length % 2


# --- self-test ---------------------------------------------------------------------

def self_test():
    # The pixels of the 3 x 2 worked example, with this module's alignment bytes.
    stored = [[(0x10, 0x20, 0x30), (0xC8, 0x64, 0x32), (0xFF, 0xFF, 0x00)],
              [(0x00, 0x00, 0x00), (0x05, 0x05, 0x05), (0x40, 0x80, 0xFA)]]
    example = bitmap_24(3, 2, lambda x, y: stored[y][x])
    assert example == bytes.fromhex(
        "424d4e00000000000000360000002800000003000000020000000100180000000000180000"
        "00130b0000130b00000000000000000000"
        "102030c86432ffff00a0a1a2" "0000000505054080faa1a2a3"), example.hex()
    assert header(3, 2) == header_24(3, 2)
    assert bitmap(5, 1, [[(1, 2, 3)] * 5])[54:] == bytes((3, 2, 1)) * 5 + bytes(1)

    def colour(x, y):
        return ((x * 40 + 7) % 256, (y * 90 + 11) % 256, (x * y * 30 + 200) % 256)

    picture = [[colour(x, y) for x in range(7)] for y in range(5)]
    palette = [(i * 7 % 256, i * 13 % 256, 255 - i) for i in range(256)]

    def looked_up(rows):
        return [[None if i is None else palette[i] for i in row] for row in rows]

    cases = []  # (layout, pixel rows, the rows expected back)
    for size in (12, 16, 40, 52, 56, 64, 108, 124):
        cases.append((dict(header_size=size), picture, picture))
    cases.append((dict(top_down=True), picture, picture))
    for bits in (1, 2, 4, 8):
        indices = [[(x + 3 * y) % 2**bits for x in range(7)] for y in range(5)]
        for size in (12, 40, 64):
            cases.append((dict(bits=bits, header_size=size, palette=palette[:2**bits]),
                          indices, looked_up(indices)))
    short = [[(x + y) % 3 for x in range(7)] for y in range(5)]
    cases.append((dict(bits=8, palette=palette[:3]), short, looked_up(short)))
    for bits, masks, alpha, size in (
            (16, None, None, 40), (16, (0xF800, 0x07E0, 0x001F), None, 40),
            (16, (0x0F00, 0x00F0, 0x000F), 0xF000, 40), (16, (0x7C00, 0, 0x001F), None, 52),
            (32, None, None, 40), (32, (0xFF0000, 0xFF00, 0xFF), None, 124),
            (32, (0x3FF00000, 0x000FFC00, 0x000003FF), None, 40),
            (32, (0xFF, 0xFF00, 0xFF0000), 0xFF000000, 56)):
        expected = picture
        if masks or bits == 16:  # what the masks keep of each channel, and alpha 255
            channel_masks = [*(masks or DEFAULT_MASKS[bits]), *([alpha] if alpha else [])]
            expected = [[tuple(_unscaled(_scaled(c, m), m) for c, m in zip(p + (255,),
                                                                           channel_masks))
                         for p in row] for row in picture]
        cases.append((dict(bits=bits, masks=masks, alpha_mask=alpha, header_size=size), picture,
                      expected))
    # RLE: runs, literals of odd and even length, skipped pixels (inside a
    # row, at its end, whole rows, the top rows), runs and literals past 255.
    holes = [[None] * 9, [3, 3, 3, 3, 9, 8, 7, 5, 5], [1, 2, 1, 2, 1, 4, 4, 4, 4],
             [None, None, 6, 6, 6, None, 2, 3, 4], [None] * 9, [7, 7, 1] + [None] * 6, [None] * 9]
    long_rows = [[5] * 300, list(range(9)) * 30 + [1] * 30]
    for bits in (8, 4):
        for rows in (holes, long_rows):
            cases.append((dict(bits=bits, palette=palette[:2**bits], rle=True), rows,
                          looked_up(rows)))

    for layout, rows, expected in cases:
        width, height = len(rows[0]), len(rows)
        assert decode(bitmap(width, height, rows, **layout)) == (width, height, expected), layout
    encoded = bitmap(9, len(holes), holes, bits=8, palette=palette, rle=True)
    stream = encoded[struct.unpack_from("<I", encoded, 10)[0]:]
    for escape in (b"\x00\x00", b"\x00\x01", b"\x00\x02", b"\x00\x05"):
        assert escape in stream, escape
    print(f"bmp_fixtures: {len(cases)} layouts written and read back")


if __name__ == "__main__":
    if sys.argv[1:] != ["--self-test"]:
        sys.exit("usage: bmp_fixtures.py --self-test")
    self_test()
