/*
 * Turns the leading bytes of a BMP file into a BitmapHeader, judges whether that header can be
 * accepted, and words the refusal. decode_header() reads the fields without refusing anything,
 * check_header() returns the first rule the result breaks as a Cause, and describe_problem()
 * builds the text for that Cause from the same header. The three share no state beyond the
 * BitmapHeader, so the checks and the words rely on the values decoding left there. check_header()
 * depends on its own order, since later tests use fields that are only meaningful once earlier
 * ones have passed.
 */
#include "formats/bmp/bmp_header.h"

namespace veldrix {

namespace {

// A byte past the end reads as 255, so decoding never leaves the buffer, whatever its length. A
// wholly missing 32-bit field becomes 0xFFFFFFFF, or -1 when signed; the length tests in
// check_header() keep such fillers from being taken for real values.
unsigned char byte_at(const unsigned char* bytes, std::size_t length, std::size_t offset) {
  return offset < length ? bytes[offset] : static_cast<unsigned char>(255);
}

// Little-endian: the loop starts at the highest byte and shifts it up, so 36 04 00 00 gives 0x436,
// which is 1078.
std::uint32_t u32_at(const unsigned char* bytes, std::size_t length, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i > 0; --i) {
    value = (value << 8) | byte_at(bytes, length, offset + i - 1);
  }
  return value;
}

std::uint32_t u16_at(const unsigned char* bytes, std::size_t length, std::size_t offset) {
  return static_cast<std::uint32_t>(byte_at(bytes, length, offset)) |
         static_cast<std::uint32_t>(byte_at(bytes, length, offset + 1)) << 8;
}

// For 0xFFFFFFFD, ~value is 2 and the result is -2 - 1 = -3. Subtracting 1 last lets 0x80000000
// reach INT32_MIN without overflow.
std::int32_t as_signed(std::uint32_t value) {
  // Two's complement without relying on an implementation-defined cast.
  return value <= 0x7FFFFFFFu ? static_cast<std::int32_t>(value)
                              : -static_cast<std::int32_t>(~value) - 1;
}

std::int32_t i32_at(const unsigned char* bytes, std::size_t length, std::size_t offset) {
  return as_signed(u32_at(bytes, length, offset));
}

bool known_header_size(std::uint32_t size) {
  switch (size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      return true;
    default:
      return false;
  }
}

// Looks at the number alone, so it also holds for compression 3 under a 64-byte header;
// check_header() has turned that away through known_compression() before it asks about masks.
bool has_bit_fields(const BitmapHeader& header) {
  return header.compression == 3 || header.compression == 6;
}

bool is_rle(const BitmapHeader& header) {
  return header.compression == 1 || header.compression == 2;
}

// Compression 4 (JPEG), 5 (PNG) and the rest are other codings; under the
// 64-byte OS/2 header 3 is Huffman and 4 RLE24.
bool known_compression(const BitmapHeader& header) {
  switch (header.compression) {
    case 0:
    case 1:
    case 2:
      return true;
    case 3:
    case 6:
      return header.header_size != 64;
    default:
      return false;
  }
}

// The default case stands for bit fields: check_header() calls known_compression() first, so only
// 3 and 6 get that far.
bool depth_fits(const BitmapHeader& header) {
  const std::uint32_t bits = header.bits_per_pixel;
  switch (header.compression) {
    case 0:
      return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
             bits == 32;
    case 1:
      return bits == 8;
    case 2:
      return bits == 4;
    default:
      return bits == 16 || bits == 32;
  }
}

// Zero, or one run of contiguous bits inside a pixel of bits_per_pixel bits.
bool good_mask(std::uint32_t mask, std::uint32_t bits_per_pixel) {
  // Must come before the loop below, which would never end on a mask without a set bit.
  if (mask == 0) {
    return true;
  }
  if (bits_per_pixel == 16 && mask > 0xFFFFu) {
    return false;
  }
  while ((mask & 1u) == 0) {
    mask >>= 1;
  }
  // With the low zeros gone, one run is 2^n - 1, which shares no bit with its successor: 0xF800
  // becomes 0x1F, and 0x1F & 0x20 is 0. 0x0500 becomes 5, and 5 & 6 is 4, so it fails. A full
  // 32-bit mask wraps to 0 and passes.
  return (mask & (mask + 1u)) == 0;
}

std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }
std::size_t larger(std::size_t a, std::size_t b) { return a > b ? a : b; }

// The alpha mask of a header with bit fields that has one, when it is one
// run of bits inside the pixel; else 0.
std::uint32_t alpha_mask_of(const BitmapHeader& header, std::uint32_t size,
                            const unsigned char* bytes, std::size_t length) {
  if (size != 56 && size != 108 && size != 124 && !(size == 40 && header.compression == 6)) {
    return 0;
  }
  // The fourth mask follows the three colour masks at 54, 58 and 62. A 52-byte header ends at byte
  // 66, so there these bytes lie outside it.
  const std::uint32_t alpha = u32_at(bytes, length, 66);
  return good_mask(alpha, header.bits_per_pixel) ? alpha : 0;
}

}  // namespace

// Never fails: bad or missing fields are stored as read, for check_header() to judge. The extent
// it returns says how many leading bytes the header, masks and palette take up, which may be more
// than the length given.
BitmapHeader decode_header(const unsigned char* bytes, std::size_t length, std::int64_t file_size) {
  BitmapHeader header;
  header.length = length;
  header.file_size = file_size;
  header.signature[0] = byte_at(bytes, length, 0);
  header.signature[1] = byte_at(bytes, length, 1);
  header.data_offset = u32_at(bytes, length, 10);
  header.header_size = u32_at(bytes, length, 14);
  const std::uint32_t size = header.header_size;
  // The 12-byte header has 16-bit unsigned sizes, so its width and height cannot be negative, and
  // its depth stands at 24 instead of 28.
  if (size == 12) {
    header.width = static_cast<std::int32_t>(u16_at(bytes, length, 18));
    header.height = static_cast<std::int32_t>(u16_at(bytes, length, 20));
    header.bits_per_pixel = u16_at(bytes, length, 24);
  } else {
    header.width = i32_at(bytes, length, 18);
    header.height = i32_at(bytes, length, 22);
    header.bits_per_pixel = u16_at(bytes, length, 28);
    // A 16-byte header ends at byte 30, so the fields from there on are not its own and keep their
    // initial values.
    if (size != 16) {
      header.compression = u32_at(bytes, length, 30);
      header.x_resolution = i32_at(bytes, length, 38);
      header.y_resolution = i32_at(bytes, length, 42);
      header.colours_used = u32_at(bytes, length, 46);
    }
  }
  // Without a known header size nothing after it can be located. masks_end stays unset here, and
  // check_header() refuses both cases before using it.
  if (length < 18 || !known_header_size(size)) {
    header.extent = 18;
    return header;
  }

  header.masks_end = 14 + std::size_t{size};
  if (has_bit_fields(header)) {
    for (std::size_t i = 0; i < 3; ++i) {
      header.masks[i] = u32_at(bytes, length, 54 + 4 * i);
    }
    header.alpha_mask = alpha_mask_of(header, size, bytes, length);
    // Only the 40-byte header has its masks after it, three or four of 4 bytes, moving masks_end
    // from 54 to 66 or 70. The longer headers hold them inside.
    if (size == 40) {
      header.masks_end += header.compression == 6 ? 16 : 12;
    }
  } else if (header.bits_per_pixel == 16) {
    header.masks[0] = 0x7C00;
    header.masks[1] = 0x03E0;
    header.masks[2] = 0x001F;
  } else if (header.bits_per_pixel == 32) {
    header.masks[0] = 0xFF0000;
    header.masks[1] = 0x00FF00;
    header.masks[2] = 0x0000FF;
  }

  std::size_t wanted = header.masks_end;
  if (header.bits_per_pixel <= 8) {
    // The depth is not checked yet, but at most 8 here, so the shift stays small. A colours_used
    // of 1000 at 8 bits is cut to 256.
    const std::size_t most = std::size_t{1} << header.bits_per_pixel;
    std::size_t count = header.colours_used != 0 ? header.colours_used : most;
    count = smaller(count, most);
    header.palette_offset = header.masks_end;
    header.palette_entry_size = size == 12 ? 3 : 4;
    // Only whole entries before the data offset, and in the bytes decoded.
    const std::size_t palette_end = header.palette_offset + count * header.palette_entry_size;
    // What is wanted follows from the header's claims, what is held also from the bytes at hand.
    // For a 40-byte header with 8 bits and data at 1078, palette_end is 54 + 256 * 4 = 1078; with
    // only 54 bytes decoded, 1078 are wanted and no entry is counted.
    wanted = larger(wanted, smaller(palette_end, header.data_offset));
    const std::size_t held = smaller(smaller(palette_end, header.data_offset), length);
    // Keeps the unsigned subtraction from wrapping when the data offset or the length lies before
    // the palette. A partial entry is dropped: 46 bytes of 3-byte entries make 15.
    if (held > header.palette_offset) {
      header.palette_entries =
          static_cast<std::uint32_t>((held - header.palette_offset) / header.palette_entry_size);
    }
  }
  header.extent = smaller(wanted, max_header_extent);
  return header;
}

// The first broken rule wins, so the order decides which cause is told.
Cause check_header(const BitmapHeader& header) {
  if (header.signature[0] != 0x42 || header.signature[1] != 0x4D) {
    return Cause::bad_signature;
  }
  if (header.length < 18) {
    return BmpCause::file_too_short;
  }
  if (!known_header_size(header.header_size)) {
    return BmpCause::header_size;
  }
  // From here on the fields inside the header are real bytes, not fillers.
  if (header.length < 14 + std::size_t{header.header_size}) {
    return BmpCause::header_cut_short;
  }
  if (!known_compression(header)) {
    return BmpCause::compression;
  }
  if (!depth_fits(header)) {
    return BmpCause::bits_per_pixel;
  }
  if (header.width < 0) {
    return BmpCause::negative_width;
  }
  // A picture of 0 x 0 passes.
  if (header.width == 0 && header.height != 0) {
    return BmpCause::zero_width;
  }
  // The one height whose negation does not fit in 32 bits.
  if (header.height == INT32_MIN) {
    return BmpCause::height_too_low;
  }
  if (header.height < 0 && is_rle(header)) {
    return BmpCause::top_down_rle;
  }
  if (has_bit_fields(header) && header.length < header.masks_end) {
    return BmpCause::masks_cut_short;
  }
  if (has_bit_fields(header) && !(good_mask(header.masks[0], header.bits_per_pixel) &&
                                  good_mask(header.masks[1], header.bits_per_pixel) &&
                                  good_mask(header.masks[2], header.bits_per_pixel))) {
    return BmpCause::bad_mask;
  }
  if (header.data_offset < header.masks_end) {
    return BmpCause::data_offset;
  }
  // Two bytes of RLE data describe at most 255 pixels, or a whole picture's
  // worth with an early end, which would let a tiny file write gigabytes.
  const std::int64_t data_bytes =
      header.file_size < 0 ? 0 : header.file_size - std::int64_t{header.data_offset};
  // The two bounds meet at 4096 bytes, as 256 * 4096 is 1 << 20; 5000 bytes allow 1,280,000
  // pixels. A negative file size, or a data offset past the end, gets the fixed bound.
  const std::int64_t bound = data_bytes > 4096 ? 256 * data_bytes : std::int64_t{1} << 20;
  if (is_rle(header) && std::int64_t{header.width} * header.height > bound) {
    return BmpCause::rle_too_large;
  }
  return Cause::none;
}

bool is_canonical(const BitmapHeader& header) {
  return header.header_size == 40 && header.bits_per_pixel == 24 && header.compression == 0 &&
         header.data_offset == bitmap_header_size && header.height >= 0;
}

// Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 is 4
// units, so 16 bytes. The product is taken in 64 bits because a large width times 32 exceeds 32
// bits.
std::uint64_t stored_row_size(std::uint32_t width, std::uint32_t bits_per_pixel) {
  return (std::uint64_t{width} * bits_per_pixel + 31) / 32 * 4;
}

}  // namespace veldrix

namespace veldrix {

namespace {

std::string compression_name(const BitmapHeader& header) {
  if (header.header_size == 64 && (header.compression == 3 || header.compression == 4)) {
    return header.compression == 3 ? "Huffman 1D" : "RLE24";
  }
  switch (header.compression) {
    case 0:
      return "none";
    case 1:
      return "RLE8";
    case 2:
      return "RLE4";
    case 3:
      return "bit fields";
    case 4:
      return "JPEG inside the file";
    case 5:
      return "PNG inside the file";
    case 6:
      return "bit fields with alpha";
    case 11:
    case 12:
    case 13:
      return "CMYK";
    default:
      return "unknown";
  }
}

std::string hex_byte(unsigned char byte) {
  const char digits[] = "0123456789ABCDEF";
  return {digits[byte >> 4], digits[byte & 15]};
}

// Writes eight digits whatever the value, so 0x7C00 reads "0x00007C00".
std::string hex_mask(std::uint32_t mask) {
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) {
    text += "0123456789ABCDEF"[(mask >> shift) & 15];
  }
  return text;
}

// constexpr, so that its results can serve as case labels.
constexpr int code(Cause cause) { return static_cast<int>(cause); }

}  // namespace

// Expects the header the cause was found in, as the words quote its fields.
std::string describe_problem(Cause problem, const BitmapHeader& header) {
  const auto number = [](auto value) { return std::to_string(value); };
  // By number: the BMP header's causes are no enumerators of Cause.
  switch (static_cast<int>(problem)) {
    case code(Cause::bad_signature):
      if (header.length == 0) {
        return "not a BMP file (empty)";
      }
      // The second byte is shown only if the file has one; otherwise it would be the filler FF.
      return "not a BMP file (starts with " + hex_byte(header.signature[0]) +
             (header.length > 1 ? " " + hex_byte(header.signature[1]) : std::string()) + ")";
    case code(BmpCause::file_too_short):
      return "not a BMP file (" + number(header.length) + " bytes)";
    case code(BmpCause::header_size):
      return "header size " + number(header.header_size) + " is not read";
    case code(BmpCause::header_cut_short):
      return "ends at byte " + number(header.length) + ", inside its " +
             number(header.header_size) + "-byte header";
    case code(BmpCause::compression):
      return "compression " + number(header.compression) + " (" + compression_name(header) +
             ") is not read";
    case code(BmpCause::bits_per_pixel):
      return number(header.bits_per_pixel) + " bits per pixel with compression " +
             number(header.compression) + " (" + compression_name(header) + ") are not read";
    case code(BmpCause::negative_width):
      return "negative width " + number(header.width);
    case code(BmpCause::zero_width):
      // Negated in 64 bits: the zero width test runs before the one for INT32_MIN, so that height
      // can arrive here.
      return "width 0 with " +
             number(header.height < 0 ? -std::int64_t{header.height}
                                      : std::int64_t{header.height}) +
             " rows";
    case code(BmpCause::height_too_low):
      return "height " + number(header.height) + " is not read";
    case code(BmpCause::top_down_rle):
      return "run-length encoded rows stored top-down are not read";
    case code(BmpCause::masks_cut_short):
      return "ends at byte " + number(header.length) + ", inside its bit-field masks";
    case code(BmpCause::bad_mask):
      // Repeats the test to name the first bad mask, in the order red, green, blue.
      for (int channel = 0; channel < 3; ++channel) {
        if (!good_mask(header.masks[channel], header.bits_per_pixel)) {
          return std::string(channel == 0   ? "red"
                             : channel == 1 ? "green"
                                            : "blue") +
                 " mask " + hex_mask(header.masks[channel]) + " is not one run of bits in " +
                 number(header.bits_per_pixel) + " bits";
        }
      }
      return "a bit-field mask is not one run of bits";
    case code(BmpCause::data_offset):
      return "pixel data at byte " + number(header.data_offset) +
             " would start inside its header (" + number(header.masks_end) + " bytes)";
    case code(BmpCause::rle_too_large):
      return "claims " + number(header.width) + " x " + number(header.height) +
             " pixels, more than its run-length data can hold";
    // check_header() never returns this cause; it is worded here for callers that find it
    // themselves.
    case code(Cause::cannot_seek):
      return "its rows are stored top-down, which cannot be read from a pipe";
    default:
      return "";
  }
}

}  // namespace veldrix
