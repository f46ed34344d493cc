/*
 * Begins and ends the gray copy; its pixel rows are written between the two calls.
 */
#include "gray_bitmap.h"

namespace veldrix {

bool create_gray_bitmap(ByteWriter& gray, const std::string& name, SourceBitmap& source) {
  if (!open_writer(gray, name)) {
    return false;
  }
  for (std::size_t i = 0; i < bitmap_header_size; ++i) {
    put_byte(gray, static_cast<char>(read_byte(source)));
  }
  // A failed header write surfaces at close, not here.
  return true;
}

bool close_gray_bitmap(ByteWriter& gray) { return close_writer(gray); }

}  // namespace veldrix
