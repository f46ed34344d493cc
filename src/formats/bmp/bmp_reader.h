// The BMP reader: opens and checks the file (see bmp_header.h for the
// layouts it accepts), keeps its header bytes, and hands out its rows in PIX
// order as blue-green-red triples, each row followed by its alignment bytes:
// several whole rows at once, or a row in parts, as a row source
// (core/picture.h). This is the only unit that touches its read block.
//
// PIX row 0 is the bottom row of the picture and column 0 its left column.
// A canonical file (bmp_header.h) is handed out as it is stored: a view into
// the read block where the pixels lie whole in it, a copy of one pixel where
// that pixel straddles two blocks, and the file's own alignment bytes;
// alignment bytes missing at the very end of the file read as 255 (the last
// row is still whole), anywhere else they end the picture.
// Every other layout goes through the row decoders into a block of rows laid
// out as a canonical file's, with zero alignment bytes, and the grayscale
// copy gets a header of its own (a canonical file's); where the conversion
// allows it, the block holds the rows' gray levels instead (a byte a
// pixel, then the zero alignment bytes), made by the decoders straight from
// the stored pixels. Top-down files are read from their last
// stored row back to the first, a block of rows per seek. A pixel is there when all of its bytes
// are; the first one missing ends the picture.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/background.h"
#include "core/picture.h"
#include "core/problem.h"
#include "formats/bmp/bmp_header.h"
#include "formats/bmp/row_decoders.h"
#include "io/byte_stream.h"
#include "io/file_identity.h"

namespace veldrix {

/// "BM". Files of no kind the program knows go to this reader too, which
/// tells what they are not.
inline bool is_bmp(const unsigned char* bytes, std::size_t size) {
  return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

/// How the rows of a layout other than the canonical one are stored.
enum class RowFamily { palette, bit_fields, direct, rle, alpha_fields };

/// What a layout other than the canonical one needs for its rows.
struct DecodedRows {
  RowFamily family = RowFamily::direct;
  std::uint32_t bits_per_pixel = 24;
  bool top_down = false;
  std::uint64_t data_offset = 0;
  std::uint64_t row_size = 0;  // stored bytes of an uncompressed row
  PaletteRows palette;         // for RLE: of 8-bit indices
  BitFields fields;
  std::uint32_t alpha_masks[4] = {};  // red, green, blue, alpha: over a background
  Background background;
  RleDecoder rle;
  PaletteLevels palette_levels;
  FieldLevels field_levels;  // also of 32-bit pixels without bit fields
  // The rows handed out: each row's triples (or levels) and its zero
  // alignment bytes, and room for the RLE decoder's wide fills.
  unsigned char rows[3 * max_batch_pixels + 3 * max_batch_rows + rle_levels_reach] = {};
  unsigned char stored[4 * max_batch_pixels] = {};  // stored bytes split by a block end
  unsigned char indices[max_batch_pixels] = {};     // of an RLE window
  // Where the walk stands.
  std::uint32_t column = 0;  // first column of the next part of a row
  std::size_t cut_part = 0;  // pixels of a cut row still to hand out
  const unsigned char* cut_pixels = nullptr;
  bool cut = false;                   // the picture ends: nothing more to hand out
  RowRead cut_read = RowRead::ended;  // and how
};

struct SourceBitmap {
  std::string name;  // as the messages name it
  ByteReader stream;
  FileStamp opened;  // the file as it was when opened
  // As read, for a canonical file: the grayscale copy starts with them.
  unsigned char header_bytes[bitmap_header_size] = {};
  BitmapHeader header;
  std::int32_t width = 0;
  std::int32_t height = 0;    // the picture's: positive for top-down files too
  std::size_t alignment = 0;  // bytes after each row's pixels: width % 4
  bool canonical = true;
  // Where the walk through the rows stands.
  std::int32_t rows_done = 0;
  std::size_t row_left = 0;  // pixels of the current row not handed out yet
  bool in_row = false;
  unsigned char split_pixel[3] = {};
  unsigned char alignment_bytes[3] = {};
  std::unique_ptr<DecodedRows> decoded;  // for every layout but the canonical one
  bool levels = false;                   // decoded rows go out as gray levels, not triples
  Background background;                 // wanted: alpha bit fields are composited over it
};

/// Opens and checks name. Returns none and a bitmap positioned at its first
/// row, or the problem (about name, with its cause): nothing is left open
/// then, bitmap.header holds what was decoded and bitmap.stream.error the
/// errno of a failed open or read.
Problem open_source_bitmap(const std::string& name, SourceBitmap& bitmap);

/// The same for a file already open as stream, at its first byte (which it
/// takes over).
/// Alpha bit fields are composited over background when it is wanted.
Problem start_source_bitmap(ByteReader&& stream, const std::string& name, SourceBitmap& bitmap,
                            const Background& background = {});

/// The row source of an open bitmap (which must outlive it).
RowSource bitmap_row_source(SourceBitmap& bitmap);

/// read_pixel_rows() of a canonical file for every case but whole rows lying
/// in the read block.
RowRead read_pixel_rows_in_parts(SourceBitmap& bitmap, PixelRows& run);

/// read_pixel_rows() of every other layout.
RowRead read_decoded_rows(SourceBitmap& bitmap, PixelRows& rows, std::size_t max_rows);

/// The next pixels in PIX order, as RowSourceCalls::read_rows promises: as
/// many whole rows as lie in the read block (at most max_rows, at most
/// max_batch_rows, and max_batch_pixels pixels in all), else a part of the
/// current row.
inline RowRead read_pixel_rows(SourceBitmap& bitmap, PixelRows& rows, std::size_t max_rows) {
  if (!bitmap.canonical) {
    return read_decoded_rows(bitmap, rows, max_rows);
  }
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

/// After the rows (RowSourceCalls::finish): a read error, a change of the
/// file since it was opened, or where a cut file ended; or none.
Problem finish_source_bitmap(const SourceBitmap& bitmap, RowRead how, std::int32_t row);

void close_source_bitmap(SourceBitmap& bitmap);

/// From now on, hand out the gray levels of a layout other than the
/// canonical one (PixelRows::levels); a canonical file's rows stay triples,
/// as they lie in the read block. Call before the first row.
void allow_levels(SourceBitmap& bitmap);

}  // namespace veldrix
