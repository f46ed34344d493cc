// The source bitmap: accepts a 24-bit BMP and hands out its pixels one colour
// triple at a time, in stored order.
//
// Accepted layout (offsets from the start, little-endian):
//   0 "B", 1 "M", 10 data offset = 54 (32-bit), 14 header size = 40 (32-bit),
//   18 width >= 0 (signed 32-bit), 22 height >= 0 (signed 32-bit),
//   28 bits per pixel = 24 (16-bit), 30 compression = 0 (32-bit).
// Pixel data starts at 54: each row is width triples of blue, green, red,
// then width % 4 alignment bytes, so every row is a multiple of four bytes.
// Row 0 is the first row stored, which is the bottom row of the picture.
// Nothing else of the file (file size, planes, resolution, palette) is used.
#pragma once

#include <cstdint>
#include <string>

#include "byte_stream.h"

namespace veldrix {

constexpr std::size_t bitmap_header_size = 54;

/// Why a source was rejected, one value per rule in the order checked.
enum class SourceProblem {
  none,
  cannot_open,       // no such file, no permission, or not readable
  bad_signature,     // does not start with "BM"
  header_size_byte,  // low byte of the header size is not 40
  header_cut_short,  // the file ends before offset 54
  header_size,       // the whole 32-bit header size is not 40
  bits_per_pixel,    // not 24
  compression,       // not 0 (uncompressed)
  data_offset,       // pixel data does not start at 54
  negative_width,
  negative_height,  // a top-down bitmap
};

/// The two failures the program reports for a source.
enum class SourceFailure { none, open_error, format_error };

SourceFailure failure_of(SourceProblem problem);

/// "BMP file open error." or "BMP file error." (empty for none).
const char* failure_message(SourceFailure failure);

struct BitmapHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

/// Checks the first bytes of a file (length may be below 54; bytes past the
/// end count as 255, as reading past the end yields). Returns the first rule
/// broken, or none with the size filled in.
SourceProblem check_header(const unsigned char* bytes, std::size_t length, BitmapHeader& header);

struct SourceBitmap {
  ByteReader stream;
  std::int32_t width = 0;
  std::int32_t height = 0;
  int alignment = 0;  // bytes after each row's pixels: width % 4
};

struct Pixel {
  unsigned char first;   // blue
  unsigned char second;  // green
  unsigned char third;   // red
};

/// Opens and checks name. Returns none and an open bitmap positioned at the
/// pixel data, or the problem (nothing is left open then).
SourceProblem open_source_bitmap(const std::string& name, SourceBitmap& bitmap);

/// Positions the stream at offset 0. Returns false if it cannot seek.
bool rewind_to_start(SourceBitmap& bitmap);

/// Positions the stream at offset 54. Returns false if it cannot seek.
bool seek_pixel_data(SourceBitmap& bitmap);

/// Reads the next three bytes. Returns false, and no pixel, when the file
/// ended during or before them (a partial pixel is lost).
inline bool read_pixel(SourceBitmap& bitmap, Pixel& pixel) {
  ByteReader& in = bitmap.stream;
  if (in.filled - in.position >= 3) {
    const unsigned char* bytes = in.buffer.get() + in.position;
    pixel = Pixel{bytes[0], bytes[1], bytes[2]};
    in.position += 3;
    return true;
  }
  unsigned char blue = 0;
  unsigned char green = 0;
  unsigned char red = 0;
  // All three reads are made even if the first one ends the file.
  const bool have_blue = next_byte(in, blue);
  const bool have_green = next_byte(in, green);
  const bool have_red = next_byte(in, red);
  if (!(have_blue && have_green && have_red)) {
    return false;
  }
  pixel = Pixel{blue, green, red};
  return true;
}

/// Reads one byte: 0 to 255, or 255 at the end of the file (which then
/// stays ended; see source_ended).
inline unsigned char read_byte(SourceBitmap& bitmap) {
  unsigned char value = 255;
  return next_byte(bitmap.stream, value) ? value : static_cast<unsigned char>(255);
}

inline bool source_ended(const SourceBitmap& bitmap) { return bitmap.stream.ended; }

void close_source_bitmap(SourceBitmap& bitmap);

}  // namespace veldrix
