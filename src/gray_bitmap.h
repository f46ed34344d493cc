// The grayscale copy: the source's first 54 bytes unchanged, then for every
// pixel its gray level three times (as blue, green and red), and after each
// row the source's own alignment bytes, so the copy has the source's header
// and row layout and any bitmap viewer shows it as the same picture in gray.
#pragma once

#include <string>

#include "byte_stream.h"
#include "source_bitmap.h"

namespace veldrix {

/// Creates or truncates name and copies the source's first 54 bytes into it,
/// read through the source's own stream from where it stands (offset 0).
/// Returns false if the file cannot be created.
bool create_gray_bitmap(ByteWriter& gray, const std::string& name, SourceBitmap& source);

inline void write_gray_pixel(ByteWriter& gray, unsigned char level) {
  char* out = reserve(gray);
  out[0] = static_cast<char>(level);
  out[1] = static_cast<char>(level);
  out[2] = static_cast<char>(level);
  commit(gray, 3);
}

inline void write_alignment_byte(ByteWriter& gray, unsigned char value) {
  put_byte(gray, static_cast<char>(value));
}

/// Flushes and closes. Returns false if any write or the close failed.
bool close_gray_bitmap(ByteWriter& gray);

}  // namespace veldrix
