// The BMP header: a pure decode of the file's first bytes into a record, and
// a pure check of that record, one rule after another.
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

#include <cstddef>
#include <cstdint>

namespace veldrix {

constexpr std::size_t bitmap_header_size = 54;

/// The header fields the checks look at. Bytes past the end of a short file
/// read as 255, as reading past the end of a file yields.
struct BitmapHeader {
  std::size_t length = 0;  // bytes of the header the file holds (at most 54)
  unsigned char signature[2] = {};
  unsigned char header_size_low = 0;  // the low byte of header_size alone
  std::uint32_t header_size = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t compression = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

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

/// Decodes the first length bytes of a file (length may be below 54).
BitmapHeader decode_header(const unsigned char* bytes, std::size_t length);

/// Returns the first rule the header breaks, or none.
SourceProblem check_header(const BitmapHeader& header);

}  // namespace veldrix
