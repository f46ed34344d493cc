#include "source_bitmap.h"

namespace veldrix {

namespace {

unsigned char byte_at(const unsigned char* bytes, std::size_t length, std::size_t offset) {
  return offset < length ? bytes[offset] : static_cast<unsigned char>(255);
}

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

SourceProblem check_header(const unsigned char* bytes, std::size_t length, BitmapHeader& header) {
  if (byte_at(bytes, length, 0) != 0x42 || byte_at(bytes, length, 1) != 0x4D) {
    return SourceProblem::bad_signature;
  }
  if (byte_at(bytes, length, 14) != 40) {
    return SourceProblem::header_size_byte;
  }
  if (length < bitmap_header_size) {
    return SourceProblem::header_cut_short;
  }
  if (u32_at(bytes, length, 14) != 40) {
    return SourceProblem::header_size;
  }
  if (u16_at(bytes, length, 28) != 24) {
    return SourceProblem::bits_per_pixel;
  }
  if (u32_at(bytes, length, 30) != 0) {
    return SourceProblem::compression;
  }
  if (u32_at(bytes, length, 10) != bitmap_header_size) {
    return SourceProblem::data_offset;
  }
  header.width = i32_at(bytes, length, 18);
  header.height = i32_at(bytes, length, 22);
  if (header.width < 0) {
    return SourceProblem::negative_width;
  }
  if (header.height < 0) {
    return SourceProblem::negative_height;
  }
  return SourceProblem::none;
}

SourceProblem open_source_bitmap(const std::string& name, SourceBitmap& bitmap) {
  bitmap = SourceBitmap{};
  if (!open_reader(bitmap.stream, name)) {
    return SourceProblem::cannot_open;
  }
  unsigned char header_bytes[bitmap_header_size];
  std::size_t length = 0;
  while (length < bitmap_header_size && next_byte(bitmap.stream, header_bytes[length])) {
    ++length;
  }
  BitmapHeader header;
  const SourceProblem problem = check_header(header_bytes, length, header);
  if (problem != SourceProblem::none) {
    close_source_bitmap(bitmap);
    return problem;
  }
  bitmap.width = header.width;
  bitmap.height = header.height;
  bitmap.alignment = static_cast<int>(header.width % 4);
  return SourceProblem::none;
}

bool rewind_to_start(SourceBitmap& bitmap) { return seek_reader(bitmap.stream, 0); }

bool seek_pixel_data(SourceBitmap& bitmap) {
  return seek_reader(bitmap.stream, bitmap_header_size);
}

void close_source_bitmap(SourceBitmap& bitmap) { close_reader(bitmap.stream); }

}  // namespace veldrix
