// The text of the PIX file (every line ends in CR LF):
//   VERSION=6, T, O, O, L, 1, S        the fixed header
//   x,y,g                              one line per pixel, row by row
//   S                                  after each row
// in decimal without signs or leading zeros; the CSV file holds the same
// pixel lines. Two formatters of pixel lines: format_lines(), fast, which
// counts the column and row texts on in place and copies fixed-size blocks
// (with SSE2, one 16-byte store per line while "x,y," has at most 11 bytes),
// and format_lines_plain(), with std::to_chars, which the tests hold the fast
// one against and the trace uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace veldrix {

constexpr std::string_view pix_header = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";
constexpr std::string_view pix_row_end = "S\r\n";

/// The longest pixel line ("2147483647,2147483647,255" + CR LF), and how far
/// past the start of a line the fast formatter's block copies may reach.
constexpr std::size_t max_pixel_line = 27;
constexpr std::size_t pixel_line_reach = 32;

/// The room the formatters need for count pixel lines.
constexpr std::size_t lines_room(std::size_t count) {
  return count * max_pixel_line + pixel_line_reach;
}

// The fast formatter's pieces, kept here only because LineCursor holds them.
namespace pix_text_detail {

struct RowText {  // ",y,"
  alignas(16) char text[16];
  std::size_t length;
};

// A line start "x,y," in two forms. Columns 0 to 9 use first: one byte for
// the digit, then ",y,". Later columns use text: the digits of column / 100
// (none below 100), "00" in place of the last two digits, ",y,". Both are
// zero past their length and copied whole.
struct LineStart {
  alignas(16) char first[32];
  alignas(16) char text[32];
  std::size_t first_length;     // length of "x,y," for columns 0 to 9
  std::size_t hundreds_length;  // digits of column / 100
  std::size_t length;           // length of "x,y," from column 10 on
};

// Eight bytes, copied whole: "g" + CR LF, then its length in the last byte.
struct GrayText {
  char text[7];
  unsigned char length;
};

struct GrayTexts {
  GrayText level[256];
};

constexpr GrayTexts make_gray_texts() {
  GrayTexts texts{};
  for (int g = 0; g < 256; ++g) {
    GrayText& text = texts.level[g];
    std::size_t length = 0;
    if (g >= 100) {
      text.text[length++] = static_cast<char>('0' + g / 100);
    }
    if (g >= 10) {
      text.text[length++] = static_cast<char>('0' + g / 10 % 10);
    }
    text.text[length++] = static_cast<char>('0' + g % 10);
    text.text[length++] = '\r';
    text.text[length++] = '\n';
    text.length = static_cast<unsigned char>(length);
  }
  return texts;
}

// Made by the compiler: no initialisation check at run time.
inline constexpr GrayTexts gray_texts = make_gray_texts();

// The line of a pixel of column 0 to 9. Returns the end.
inline char* put_first_pixel_line(char* out, const LineStart& start, unsigned column,
                                  const GrayText& gray) {
  std::memcpy(out, start.first, sizeof start.first);
  out[0] = static_cast<char>('0' + column);
  out += start.first_length;
  std::memcpy(out, &gray, sizeof gray);
  return out + gray.length;
}

}  // namespace pix_text_detail

/// Where the next pixel line stands: its row and column, and the fast
/// formatter's line starts. The line start of each row is made one row
/// ahead, so that it is never read right after it was stored.
struct LineCursor {
  std::int32_t row = -1;
  std::uint32_t column = 0;
  pix_text_detail::LineStart starts[2];
  pix_text_detail::RowText next_text;  // ",y," of the row after the next
};

/// Puts the cursor at column 0 of row 0.
void start_lines(LineCursor& cursor);

/// Puts the cursor at any column of any row (for tests and benchmarks).
void place_cursor(LineCursor& cursor, std::int32_t row, std::uint32_t column);

/// Moves the cursor to column 0 of the next row.
void enter_row(LineCursor& cursor);

/// format_lines() for lines that do not all lie in the first ten columns.
char* format_lines_past_ten(LineCursor& cursor, const unsigned char* levels, std::size_t count,
                            char* out);

/// Writes the lines of count pixels of the cursor's row from its column on,
/// with gray levels levels[0] to levels[count - 1], to out (lines_room(count)
/// bytes of room); moves the cursor's column on. Returns the end of the text.
inline char* format_lines(LineCursor& cursor, const unsigned char* levels, std::size_t count,
                          char* out) {
  // The first ten columns without a call: most lines of narrow pictures.
  if (cursor.column + count <= 10) {
    const pix_text_detail::LineStart& start = cursor.starts[cursor.row & 1];
    for (std::size_t i = 0; i < count; ++i) {
      out = put_first_pixel_line(out, start, cursor.column + static_cast<unsigned>(i),
                                 pix_text_detail::gray_texts.level[levels[i]]);
    }
    cursor.column += static_cast<std::uint32_t>(count);
    return out;
  }
  return format_lines_past_ten(cursor, levels, count, out);
}

/// The room the formatters need for rows rows of count pixel lines and their
/// "S" lines.
constexpr std::size_t rows_room(std::size_t count, std::size_t rows) {
  return rows * (lines_room(count) + pix_row_end.size());
}

/// Writes the ends of rows rows, count pixels each, from the cursor's place:
/// each row's pixel lines (gray levels count apart in levels) and its "S"
/// line, to out (rows_room(count, rows) bytes of room). The first row may be
/// the end of a row begun by format_lines(); the others start at column 0.
/// line_ends[r] gets the end of row r's pixel lines, where its "S" line
/// starts. The cursor ends at column 0 of the row after the last. Returns
/// the end.
char* format_rows(LineCursor& cursor, const unsigned char* levels, std::size_t count,
                  std::size_t rows, char* out, char** line_ends);

/// The same lines the plain way. A row uses one of the two formatters
/// throughout (the plain one does not keep the fast one's line starts).
char* format_lines_plain(LineCursor& cursor, const unsigned char* levels, std::size_t count,
                         char* out);
char* format_rows_plain(LineCursor& cursor, const unsigned char* levels, std::size_t count,
                        std::size_t rows, char* out, char** line_ends);

}  // namespace veldrix
