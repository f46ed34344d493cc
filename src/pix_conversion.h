// The conversion run: settings, source checks, output creation, one pass over
// the pixels, closing, and the console texts and exit status of the program.
//
// The PIX file (every line ends in CR LF):
//   VERSION=6, T, O, O, L, 1, S        the fixed header
//   x,y,g                              one line per pixel, row by row
//   S                                  after each row
// Rows are numbered in stored order (row 0 is the bottom row of the picture),
// and g = (largest of blue, green, red + smaller of blue and green) / 2.
//
// Exit status: 0 complete; 1 usage text, or source rejected before any output
// exists; 2 some output exists but is not whole (truncated source, an output
// that cannot be created or written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "command_line.h"

namespace veldrix {

enum ExitStatus { exit_complete = 0, exit_rejected = 1, exit_incomplete = 2 };

/// Runs the whole program on the argument vector; returns the exit status.
int run_conversion(int argc, const char* const* argv);

/// The same with explicit platform rules and console, for tests.
int run_conversion(int argc, const char* const* argv, const NameRules& rules, ByteWriter& console,
                   bool console_is_terminal);

/// The gray level of a pixel given in stored order (blue, green, red).
/// The minimum deliberately leaves red out.
inline unsigned char gray_level(unsigned char first, unsigned char second, unsigned char third) {
  unsigned max = first > second ? first : second;
  max = third > max ? third : max;
  const unsigned min = first < second ? first : second;
  return static_cast<unsigned char>((max + min) / 2);
}

/// The progress value after row y of height rows: (y + 1) * 100 / height.
inline std::int64_t progress_percent(std::int64_t y, std::int64_t height) {
  return (y + 1) * 100 / height;
}

/// Writes the progress text ("007%" + CR, at least three digits) to out;
/// returns its length (at most 24).
std::size_t format_progress(std::int64_t percent, char* out);

// The pixel line is built from three pieces copied as fixed 16- and 8-byte
// blocks: the column digits, ",y," of the row, and "g" + CR LF. The writer's
// slack makes the over-long copies safe.
struct ColumnText {
  char digits[16];
  std::size_t length;
};

struct RowText {
  char text[16];
  std::size_t length;
};

struct GrayText {
  char text[8];
  std::size_t length;
};

/// "g" + CR LF for every gray level.
struct GrayTexts {
  GrayText level[256];
};
const GrayTexts& gray_texts();

/// Sets the column text to 0.
void reset_column(ColumnText& column);

/// Adds one to the decimal column text in place.
inline void next_column(ColumnText& column) {
  std::size_t i = column.length;
  while (i > 0 && column.digits[i - 1] == '9') {
    column.digits[--i] = '0';
  }
  if (i > 0) {
    ++column.digits[i - 1];
    return;
  }
  // All nines: 99 becomes 100.
  std::memmove(column.digits + 1, column.digits, column.length);
  column.digits[0] = '1';
  ++column.length;
}

/// ",y," for row y.
RowText row_text(std::int32_t y);

/// Writes the line for one pixel to out (which has room for 40 bytes);
/// returns its length.
inline std::size_t format_pixel_line(char* out, const ColumnText& column, const RowText& row,
                                     const GrayText& gray) {
  std::memcpy(out, column.digits, sizeof column.digits);
  char* end = out + column.length;
  std::memcpy(end, row.text, sizeof row.text);
  end += row.length;
  std::memcpy(end, gray.text, sizeof gray.text);
  end += gray.length;
  return static_cast<std::size_t>(end - out);
}

/// Writes the trace line of one pixel (tab-separated labels, row and column
/// as 16-bit values, bytes in lower-case hex) without its line end to out,
/// which has room for 96 bytes; returns its length.
std::size_t format_trace_line(char* out, std::int32_t y, std::int32_t x, unsigned char first,
                              unsigned char second, unsigned char third, unsigned char gray);

}  // namespace veldrix
