// The source bitmap: opens and checks the file (see bmp_header.h for the
// layout it accepts), keeps its header bytes, and hands out its rows in PIX
// order as blue-green-red triples, each row followed by its alignment bytes:
// several whole rows at once, or a row in parts. This is the only unit that
// touches the read block: what it hands out is a view into the block where
// the pixels lie whole in it, and a copy of one pixel where that pixel
// straddles two blocks.
//
// Rows are handed out in stored order, which is PIX order: row 0 is the first
// row stored (the bottom row of the picture). A pixel is there when all three
// of its bytes are; alignment bytes missing at the very end of the file read
// as 255 (the last row is still whole), anywhere else they end the picture.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bmp_header.h"
#include "byte_stream.h"

namespace veldrix {

/// The most pixels, and the most rows, that one batch of rows holds.
constexpr std::size_t max_batch_pixels = 4096;
constexpr std::size_t max_batch_rows = 256;

struct SourceBitmap {
  ByteReader stream;
  unsigned char header_bytes[bitmap_header_size] = {};  // as read
  BitmapHeader header;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t alignment = 0;  // bytes after each row's pixels: width % 4
  // Where the walk through the rows stands.
  std::int32_t rows_done = 0;
  std::size_t row_left = 0;  // pixels of the current row not handed out yet
  bool in_row = false;
  unsigned char split_pixel[3] = {};
  unsigned char alignment_bytes[3] = {};
};

/// Pixels handed out at once: one or more whole rows, or a part of one row.
struct PixelRows {
  const unsigned char* pixels = nullptr;     // blue, green, red for each pixel
  std::size_t count = 0;                     // pixels of each row
  std::size_t rows = 0;                      // 1, or more whole rows
  std::size_t stride = 0;                    // from one row's pixels to the next's
  bool rows_end = false;                     // the rows end here: their alignment follows
  const unsigned char* alignment = nullptr;  // each row's, at the same stride
  std::size_t alignment_count = 0;           // 0 when the file ended in the alignment
};

/// What read_pixel_rows() found.
enum class RowRead { rows, ended, failed };

/// Opens and checks name. Returns none and a bitmap positioned at its first
/// row, or the problem (nothing is left open then).
SourceProblem open_source_bitmap(const std::string& name, SourceBitmap& bitmap);

/// read_pixel_rows() for every case but whole rows lying in the read block.
RowRead read_pixel_rows_in_parts(SourceBitmap& bitmap, PixelRows& run);

/// The next pixels in PIX order: as many whole rows as lie in the read block
/// (at most max_rows, at most max_batch_rows, and max_batch_pixels pixels in
/// all), else a part
/// of the current row (a row of no pixels is one empty row). Returns rows;
/// or ended when the file ends before the next pixel, failed on a read
/// error, with no pixels in either case. Call it only while rows are left;
/// what it hands out stays valid until the next call.
inline RowRead read_pixel_rows(SourceBitmap& bitmap, PixelRows& rows, std::size_t max_rows) {
  // The usual case of narrow pictures, without a function call: whole rows,
  // alignment included, in the block.
  const auto width = static_cast<std::size_t>(bitmap.width);
  const std::size_t row_bytes = 3 * width + bitmap.alignment;
  ByteReader& in = bitmap.stream;
  if (!bitmap.in_row && width - 1 < max_batch_pixels && bytes_ready(in) >= row_bytes &&
      max_rows > 0) {
    const auto left = static_cast<std::size_t>(bitmap.height - bitmap.rows_done);
    const std::size_t count = std::min(
        {bytes_ready(in) / row_bytes, max_batch_pixels / width, max_rows, max_batch_rows, left});
    rows.pixels = read_pointer(in);
    rows.count = width;
    rows.rows = count;
    rows.stride = row_bytes;
    rows.rows_end = true;
    rows.alignment = rows.pixels + 3 * width;
    rows.alignment_count = bitmap.alignment;
    skip(in, row_bytes * count);
    bitmap.rows_done += static_cast<std::int32_t>(count);
    return RowRead::rows;
  }
  return read_pixel_rows_in_parts(bitmap, rows);
}

/// True once a read of the source has failed (not just ended).
bool source_read_failed(const SourceBitmap& bitmap);

void close_source_bitmap(SourceBitmap& bitmap);

}  // namespace veldrix
