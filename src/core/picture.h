// The seam between reading and converting: a picture's facts and a row
// source that hands out its pixels in PIX order as blue-green-red triples,
// whatever the format, or, where the conversion allows it (no trace), as
// their gray levels when the source has them at less cost. Each format's reader (formats/) is one
// row source; the conversion (conversion.h) never knows which it reads.
//
// PIX row 0 is the bottom row of the picture as shown and column 0 its left
// column. Rows go out several whole rows at once, or a row in parts; after
// each whole row come its alignment bytes, which the grayscale copy repeats
// (a canonical BMP file's own; zeros for every other source).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/problem.h"
#include "io/file_identity.h"

namespace veldrix {

/// The most pixels, and the most rows, that one batch of rows holds.
constexpr std::size_t max_batch_pixels = 4096;
constexpr std::size_t max_batch_rows = 256;

/// The grayscale copy's header: 54 bytes of a 24-bit bottom-up BMP file.
constexpr std::size_t copy_header_size = 54;

struct PictureFacts {
  const char* format = "";  // as the detail line names it
  std::int32_t width = 0;
  std::int32_t height = 0;        // rows handed out (never negative)
  std::int32_t x_resolution = 0;  // pixels per metre, 0 when not stated
  std::int32_t y_resolution = 0;
  // The copy's header as the source has it (a canonical BMP file's first
  // bytes); null: the copy's writer makes one of its own from the facts.
  const unsigned char* copy_header = nullptr;
  // A source that ends early or fails leaves the rows read so far in the
  // outputs, in PIX order (a BMP file's salvage); otherwise none of its
  // outputs is replaced then.
  bool keeps_cut_rows = false;
  // The most pixels the source's bytes can hold (whatever the header
  // claims), which bounds the outputs' sizes; 0 when not known.
  std::uint64_t most_pixels = 0;
};

/// What a read of rows found.
enum class RowRead { rows, ended, failed };

/// Pixels handed out at once: one or more whole rows, or a part of one row.
struct PixelRows {
  const unsigned char* pixels = nullptr;     // blue, green, red for each pixel (or see levels)
  std::size_t count = 0;                     // pixels of each row
  std::size_t rows = 0;                      // 1, or more whole rows
  std::size_t stride = 0;                    // from one row's pixels to the next's
  bool rows_end = false;                     // the rows end here: their alignment follows
  const unsigned char* alignment = nullptr;  // each row's, at the same stride
  std::size_t alignment_count = 0;           // 0 when the file ended in the alignment
  bool levels = false;                       // pixels holds each pixel's gray level instead
};

/// A format's reader as the conversion drives it.
struct RowSourceCalls {
  /// The next pixels in PIX order: at most max_rows (>= 1) whole rows, at
  /// most max_batch_pixels pixels in all, or a part of the current row (a
  /// row of no pixels is one empty row). Returns rows; or ended when the
  /// source ends before the next pixel, failed on a read error, with no
  /// pixels in either case. Called only while rows are left; what it hands
  /// out stays valid until the next call.
  RowRead (*read_rows)(void* reader, PixelRows& rows, std::size_t max_rows);
  /// After the rows: why the source ended before its last pixel (row is the
  /// PIX row it ended in, how what read_rows() last returned), or failed
  /// reading after the last row, or changed while it was read; none when it
  /// was read whole and unchanged.
  Problem (*finish)(void* reader, RowRead how, std::int32_t row);
  /// Closes the source; safe to call more than once.
  void (*close)(void* reader);
  /// Called before the first read_rows() when no triples are needed: the
  /// source may hand out gray levels from then on. Null: it never does.
  void (*allow_levels)(void* reader);
};

struct RowSource {
  PictureFacts facts;
  FileIdentity identity;  // of the open file: unknown for a pipe or device
  void* reader = nullptr;
  const RowSourceCalls* calls = nullptr;
};

inline RowRead read_rows(RowSource& source, PixelRows& rows, std::size_t max_rows) {
  return source.calls->read_rows(source.reader, rows, max_rows);
}

/// Closes the reader; a second call does nothing.
inline void close_source(RowSource& source) {
  if (source.calls != nullptr) {
    source.calls->close(source.reader);
    source.calls = nullptr;
  }
}

}  // namespace veldrix
