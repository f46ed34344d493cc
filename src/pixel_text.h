// The texts the conversion writes, made fast: the pixel lines "x,y,g" + CR LF,
// the row text ",y,", the gray level texts and the progress text of each row.
//
// Every piece is copied as a fixed-size block (the writers keep slack past
// their blocks for the over-long copies), and the counters (column, row,
// progress) are counted on in place, so that no line needs a division.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// For the few small functions that the row loop needs inlined.
#if defined(__GNUC__)
#define VELDRIX_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define VELDRIX_ALWAYS_INLINE __forceinline
#else
#define VELDRIX_ALWAYS_INLINE inline
#endif

namespace veldrix {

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

// The simple pixel line (used with the trace, where each pixel has its own
// console line anyway) is built from three pieces copied as fixed 16- and
// 8-byte blocks: the column digits, ",y," of the row, and "g" + CR LF. The
// writer's slack makes the over-long copies safe.
struct ColumnText {
  char digits[16];
  std::size_t length;
};

struct RowText {
  char text[16];
  std::size_t length;
};

// Eight bytes, copied whole: the text, then its length in the last byte.
struct GrayText {
  char text[7];
  unsigned char length;
};

/// "g" + CR LF for every gray level.
struct GrayTexts {
  GrayText level[256];
};
const GrayTexts& gray_texts();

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
inline constexpr GrayTexts all_gray_texts = make_gray_texts();

/// Adds one to the decimal number in digits[0] to digits[count - 1], in place.
/// Returns false when every digit was a nine: they are all zeros now, and the
/// caller puts a "1" in front.
inline bool add_one(char* digits, std::size_t count) {
  while (count > 0 && digits[count - 1] == '9') {
    digits[--count] = '0';
  }
  if (count == 0) {
    return false;
  }
  ++digits[count - 1];
  return true;
}

/// Sets the column text to 0.
void reset_column(ColumnText& column);

/// Adds one to the decimal column text in place.
inline void next_column(ColumnText& column) {
  if (add_one(column.digits, column.length)) {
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
  std::memcpy(end, &gray, sizeof gray);
  end += gray.length;
  return static_cast<std::size_t>(end - out);
}

/// ",y+1," from ",y,", counted in place (no division per row).
void next_row(RowText& row);

/// The progress text of each row, kept up to date without a division per
/// row: the value only changes when (y + 1) * 100 passes the next multiple
/// of the height.
struct ProgressText {
  std::int64_t height = 1;
  std::int64_t scaled = 0;  // (y + 1) * 100 for the row shown
  std::int64_t next = 1;    // (percent + 1) * height: where the value grows
  char text[24] = {};       // format_progress() of the value
  std::size_t length = 0;
};

/// Prepares the text for row 0 of height (>= 1) rows.
void start_progress(ProgressText& progress, std::int64_t height);

/// Recomputes the value and its text from progress.scaled.
void update_progress(ProgressText& progress);

/// Moves on to the next row (call start_progress, then once per further row).
inline void next_progress(ProgressText& progress) {
  progress.scaled += 100;
  if (progress.scaled >= progress.next) {
    update_progress(progress);
  }
}

// The fast pixel loop works in passes of up to 1024 pixels: first the gray
// levels of the pass (sixteen bytes at a time with SSE2), then the lines.
// Each line is built from a few pieces stored as fixed blocks: "x,y," (32
// bytes), the last two digits of x (2 bytes, over the block) and "g" + CR LF
// (8 bytes); on little-endian machines the usual lines ("x,y," of at most 16
// bytes) are one 16-byte store and one 8-byte store. Within a hundred columns
// only those two digits change, so the line start keeps the other digits and
// the row text and is counted on once per hundred columns. The line starts are
// written well before they are read (the next row's while a row is
// converted), so that a read never waits for the bytes just stored.

/// The longest pixel line ("2147483647,2147483647,255" + CR LF) and how far
/// past the start of a line the copies may reach.
constexpr std::size_t max_pixel_line = 27;
constexpr std::size_t pixel_line_reach = 32;

struct LineStart {
  char first[32];  // columns 0 to 9: a byte for the digit, ",y,", zeros
  char text[32];   // column / 100 (no digits below 100), 2 bytes for the last two, ",y,", zeros
  std::size_t first_length;     // length of "x,y," for columns 0 to 9
  std::size_t hundreds_length;  // digits of column / 100
  std::size_t length;           // length of "x,y," from column 10 on
};

/// The line start of column 0 of a row.
void start_line(LineStart& start, const RowText& row);

/// The line start of any column of a row (for tests and benchmarks).
void start_line_at(LineStart& start, const RowText& row, std::uint32_t column);

/// From column 100k + 99 to column 100k + 100: counts the hundreds in place.
inline void next_hundred(LineStart& start) {
  if (add_one(start.text, start.hundreds_length)) {
    return;
  }
  // No hundreds yet, or all nines: one digit more.
  std::memmove(start.text + 1, start.text, start.length);
  start.text[0] = '1';
  ++start.hundreds_length;
  ++start.length;
}

/// Writes the line of a pixel of column 10 or more whose last two digits are
/// tens and ones; out has room for pixel_line_reach bytes. Returns the end.
inline char* put_pixel_line(char* out, const LineStart& start, unsigned tens, unsigned ones,
                            const GrayText& gray) {
  std::memcpy(out, start.text, sizeof start.text);
  const char digits[2] = {static_cast<char>('0' + tens), static_cast<char>('0' + ones)};
  std::memcpy(out + start.hundreds_length, digits, sizeof digits);
  out += start.length;
  std::memcpy(out, &gray, sizeof gray);
  return out + gray.length;
}

/// The same for a column from 0 to 9.
inline char* put_first_pixel_line(char* out, const LineStart& start, unsigned column,
                                  const GrayText& gray) {
  std::memcpy(out, start.first, sizeof start.first);
  out[0] = static_cast<char>('0' + column);
  out += start.first_length;
  std::memcpy(out, &gray, sizeof gray);
  return out + gray.length;
}

/// The pixel lines (and, with a gray output, the gray copy's bytes) of count
/// pixels of one row, 3 bytes each from in, the first at column. start is the
/// line start of that column; start and column move on past the pixels. pix
/// needs room for count * max_pixel_line + pixel_line_reach bytes and gray
/// (if not null) for count * 3 + 1. Returns the end of the lines in pix.
char* format_pixels(const unsigned char* in, std::size_t count, LineStart& start,
                    std::uint32_t& column, char* pix, char* gray);

/// The gray copy's three bytes of a pixel (a 4-byte store: room for one
/// more byte is needed).
template <bool with_gray>
inline void put_gray_copy(char*& gray, unsigned char level) {
  if constexpr (with_gray) {
    // Four copies of the level; the fourth is overwritten by the next pixel.
    const std::uint32_t copies = level * 0x01010101u;
    std::memcpy(gray, &copies, sizeof copies);
    gray += 3;
  }
}

/// Below this many pixels format_pixels() goes pixel by pixel.
constexpr std::size_t few_pixels = 16;

/// format_pixels() for a few pixels (a narrow picture, a pixel split between
/// read blocks): one by one, without the set-up of the passes. Inline, for
/// the row loop of narrow pictures. gray must be null unless with_gray.
template <bool with_gray>
VELDRIX_ALWAYS_INLINE char* format_few_pixels(const unsigned char* in, std::size_t count,
                                              LineStart& start, std::uint32_t& column, char* pix,
                                              char* gray) {
  const GrayText* texts = all_gray_texts.level;
  for (; count > 0; --count, in += 3) {
    const unsigned char level = gray_level(in[0], in[1], in[2]);
    const std::uint32_t x = column++;
    if (x < 10) {
      pix = put_first_pixel_line(pix, start, x, texts[level]);
    } else {
      const unsigned ones = x % 10;
      const unsigned tens = x / 10 % 10;
      pix = put_pixel_line(pix, start, tens, ones, texts[level]);
      if (ones == 9 && tens == 9) {
        next_hundred(start);
      }
    }
    put_gray_copy<with_gray>(gray, level);
  }
  return pix;
}

}  // namespace veldrix
