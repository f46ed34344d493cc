/*
 * Turns the first bytes of a file into a BitmapHeader and judges that record, with no file access
 * and no state kept between calls. decode_header accepts any length and rejects nothing;
 * check_header then stops at the first broken rule, so the order of its tests decides which
 * problem is reported. failure_of folds that problem into one of two failures, and failure_message
 * gives the text.
 */
#include "bmp_header.h"

namespace veldrix {

namespace {

// The bounds test comes before the access, so a length of 0 never touches bytes.
unsigned char byte_at(const unsigned char* bytes, std::size_t length, std::size_t offset) {
  return offset < length ? bytes[offset] : static_cast<unsigned char>(255);
}

std::uint32_t u32_at(const unsigned char* bytes, std::size_t length, std::size_t offset) {
  std::uint32_t value = 0;
  // Goes from the highest byte down: 36 00 00 00 (hex) gives 0x36, which is 54.
  for (std::size_t i = 4; i > 0; --i) {
    value = (value << 8) | byte_at(bytes, length, offset + i - 1);
  }
  return value;
}

std::uint32_t u16_at(const unsigned char* bytes, std::size_t length, std::size_t offset) {
  return static_cast<std::uint32_t>(byte_at(bytes, length, offset)) |
         static_cast<std::uint32_t>(byte_at(bytes, length, offset + 1)) << 8;
}

std::int32_t i32_at(const unsigned char* bytes, std::size_t length, std::size_t offset) {
  const std::uint32_t value = u32_at(bytes, length, offset);
  // Two's complement without relying on an implementation-defined cast.
  return value <= 0x7FFFFFFFu ? static_cast<std::int32_t>(value)
                              : -static_cast<std::int32_t>(~value) - 1;
}

}  // namespace

SourceFailure failure_of(SourceProblem problem) {
  switch (problem) {
    case SourceProblem::none:
      return SourceFailure::none;
    case SourceProblem::cannot_open:
    case SourceProblem::bad_signature:
      return SourceFailure::open_error;
    // Any problem not listed above lands here, including one newly added to the enum.
    default:
      return SourceFailure::format_error;
  }
}

const char* failure_message(SourceFailure failure) {
  switch (failure) {
    case SourceFailure::open_error:
      return "BMP file open error.";
    case SourceFailure::format_error:
      return "BMP file error.";
    default:
      return "";
  }
}

BitmapHeader decode_header(const unsigned char* bytes, std::size_t length) {
  BitmapHeader header;
  header.length = length < bitmap_header_size ? length : bitmap_header_size;
  header.signature[0] = byte_at(bytes, length, 0);
  header.signature[1] = byte_at(bytes, length, 1);
  header.data_offset = u32_at(bytes, length, 10);
  header.header_size_low = byte_at(bytes, length, 14);
  header.header_size = u32_at(bytes, length, 14);
  header.width = i32_at(bytes, length, 18);
  header.height = i32_at(bytes, length, 22);
  header.bits_per_pixel = u16_at(bytes, length, 28);
  header.compression = u32_at(bytes, length, 30);
  return header;
}

SourceProblem check_header(const BitmapHeader& header) {
  if (header.signature[0] != 0x42 || header.signature[1] != 0x4D) {
    return SourceProblem::bad_signature;
  }
  // Tested before the length, so a file of 14 bytes or fewer that starts with "BM" reads 255 here
  // and stops with header_size_byte.
  if (header.header_size_low != 40) {
    return SourceProblem::header_size_byte;
  }
  // Past this point every field comes from bytes the file really holds, not from the 255 filler.
  if (header.length < bitmap_header_size) {
    return SourceProblem::header_cut_short;
  }
  // Catches sizes such as 296 (0x128), whose low byte is 40.
  if (header.header_size != 40) {
    return SourceProblem::header_size;
  }
  if (header.bits_per_pixel != 24) {
    return SourceProblem::bits_per_pixel;
  }
  if (header.compression != 0) {
    return SourceProblem::compression;
  }
  if (header.data_offset != bitmap_header_size) {
    return SourceProblem::data_offset;
  }
  if (header.width < 0) {
    return SourceProblem::negative_width;
  }
  // Zero passes here and for the width, so a picture without pixels is accepted.
  if (header.height < 0) {
    return SourceProblem::negative_height;
  }
  return SourceProblem::none;
}

}  // namespace veldrix
