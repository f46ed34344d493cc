#include "pix_text.h"

#include <charconv>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELDRIX_SSE2 1
#endif

#if defined(__GNUC__)
#define VELDRIX_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define VELDRIX_NOINLINE __declspec(noinline)
#else
#define VELDRIX_NOINLINE
#endif

#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_WIN32)
#define VELDRIX_LITTLE_ENDIAN 1
#endif

namespace veldrix {

using pix_text_detail::gray_texts;
using pix_text_detail::GrayText;
using pix_text_detail::LineStart;
using pix_text_detail::put_first_pixel_line;
using pix_text_detail::RowText;

namespace {

// The longest "x,y,": ten digits, a comma, ten digits, a comma.
constexpr std::size_t max_line_start = 22;
static_assert(sizeof GrayText{} == 8, "gray texts are copied as one 8-byte block");
static_assert(max_line_start + 3 + 2 == max_pixel_line, "the longest line");
static_assert(sizeof LineStart{}.text <= pixel_line_reach, "a line start copy stays in reach");
static_assert(sizeof LineStart{}.first <= pixel_line_reach, "a line start copy stays in reach");
static_assert(max_line_start + sizeof(GrayText) <= pixel_line_reach,
              "the gray text copy stays in reach");
static_assert(sizeof RowText{}.text >= 12 + 1, "room for ',' + 11 digits + ','");
static_assert(2 + sizeof RowText{}.text <= sizeof LineStart{}.text,
              "two digits and the whole row text fit in a line start");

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

RowText row_text(std::int64_t y) {
  RowText row{};
  row.text[0] = ',';
  char* end = std::to_chars(row.text + 1, row.text + sizeof row.text - 1, y).ptr;
  *end++ = ',';
  row.length = static_cast<std::size_t>(end - row.text);
  return row;
}

// ",y+1," from ",y,", counted in place.
void next_row_text(RowText& row) {
  // The digits are row.text[1] to row.text[length - 2].
  if (add_one(row.text + 1, row.length - 2)) {
    return;
  }
  // All nines: ",99," becomes ",100,".
  std::memmove(row.text + 2, row.text + 1, row.length - 1);
  row.text[1] = '1';
  ++row.length;
}

// The line start of column 0 of a row.
void start_line(LineStart& start, const RowText& row) {
  // Whole blocks of the row text: its unused bytes are zeros too.
#if defined(VELDRIX_SSE2)
  // The row text ends well before its 16th byte, so shifting it by one or two
  // bytes loses nothing.
  static_assert(sizeof row.text == 16 && sizeof start.first == 32 && sizeof start.text == 32,
                "two 16-byte halves");
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.text));
  const __m128i zeros = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(start.first),
                   _mm_or_si128(_mm_slli_si128(text, 1), _mm_cvtsi32_si128('0')));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(start.first + 16), zeros);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(start.text),
                   _mm_or_si128(_mm_slli_si128(text, 2), _mm_cvtsi32_si128('0' | '0' << 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(start.text + 16), zeros);
#else
  std::memset(start.first, 0, sizeof start.first);
  std::memset(start.text, 0, sizeof start.text);
  start.first[0] = '0';
  std::memcpy(start.first + 1, row.text, sizeof row.text);
  start.text[0] = '0';
  start.text[1] = '0';
  std::memcpy(start.text + 2, row.text, sizeof row.text);
#endif
  start.first_length = 1 + row.length;
  start.hundreds_length = 0;
  start.length = 2 + row.length;
}

// From column 100k + 99 to column 100k + 100: counts the hundreds in place.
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

// The line of a pixel of column 10 or more whose last two digits are tens
// and ones. Returns the end.
inline char* put_pixel_line(char* out, const LineStart& start, unsigned tens, unsigned ones,
                            const GrayText& gray) {
  std::memcpy(out, start.text, sizeof start.text);
  const char digits[2] = {static_cast<char>('0' + tens), static_cast<char>('0' + ones)};
  std::memcpy(out + start.hundreds_length, digits, sizeof digits);
  out += start.length;
  std::memcpy(out, &gray, sizeof gray);
  return out + gray.length;
}

// One line after another (a narrow picture, a pixel split between read
// blocks): no set-up at all.
inline char* format_few(const unsigned char* levels, std::size_t count, LineStart& start,
                        std::uint32_t& column, char* out) {
  std::uint32_t next = column;
  for (std::size_t i = 0; i < count; ++i) {
    const GrayText& gray = gray_texts.level[levels[i]];
    const std::uint32_t x = next++;
    if (x < 10) {
      out = put_first_pixel_line(out, start, x, gray);
      continue;
    }
    const unsigned ones = x % 10;
    const unsigned tens = x / 10 % 10;
    out = put_pixel_line(out, start, tens, ones, gray);
    if (ones == 9 && tens == 9) {
      next_hundred(start);
    }
  }
  column = next;
  return out;
}

// 32 bytes held in registers (the line start within ten columns).
struct Block32 {
#if defined(VELDRIX_SSE2)
  __m128i low;
  __m128i high;
#else
  std::uint64_t words[4];
#endif
};

inline Block32 load_block(const char* from) {
  Block32 block;
#if defined(VELDRIX_SSE2)
  block.low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  block.high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
#else
  std::memcpy(block.words, from, sizeof block.words);
#endif
  return block;
}

inline void store_block(char* to, const Block32& block) {
#if defined(VELDRIX_SSE2)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block.low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), block.high);
#else
  std::memcpy(to, block.words, sizeof block.words);
#endif
}

// Ten lines, columns 10k to 10k + 9 (k >= 1), whose last two digits are tens
// and 0 to 9; everything but the ones digit is the same in all ten.
char* format_ten(const unsigned char* levels, const LineStart& start, unsigned tens, char* out) {
  const GrayText* texts = gray_texts.level;
#if defined(VELDRIX_LITTLE_ENDIAN)
  if (start.length <= 16 && start.hundreds_length + 2 <= 8) {
    // The usual case: "x,y," fits in two 8-byte words, the column's last two
    // digits in the first one. Each line is then three 8-byte stores, and
    // the first word only changes by one in the ones digit.
    std::uint64_t words[2];
    std::memcpy(words, start.text, sizeof words);
    const unsigned shift = 8 * static_cast<unsigned>(start.hundreds_length);
    const std::uint64_t digits_mask = std::uint64_t{0xFFFF} << shift;
    std::uint64_t first =
        (words[0] & ~digits_mask) | (std::uint64_t{'0' + tens} | std::uint64_t{'0'} << 8) << shift;
    const std::uint64_t step = std::uint64_t{1} << (shift + 8);
    const std::uint64_t second = words[1];
    const std::size_t length = start.length;
    for (unsigned k = 0; k < 10; ++k) {
      const GrayText& gray = texts[levels[k]];
      std::memcpy(out, &first, sizeof first);
      std::memcpy(out + 8, &second, sizeof second);
      std::memcpy(out + length, &gray, sizeof gray);
      out += length + gray.length;
      first += step;
    }
    return out;
  }
#endif
  // put_pixel_line() with the line start in registers.
  const Block32 text = load_block(start.text);
  const std::size_t digits_at = start.hundreds_length;
  const std::size_t length = start.length;
  for (unsigned k = 0; k < 10; ++k) {
    const GrayText& gray = texts[levels[k]];
    store_block(out, text);
    const char digits[2] = {static_cast<char>('0' + tens), static_cast<char>('0' + k)};
    std::memcpy(out + digits_at, digits, sizeof digits);
    out += length;
    std::memcpy(out, &gray, sizeof gray);
    out += gray.length;
  }
  return out;
}

// Below this many pixels the lines go one by one.
constexpr std::size_t few_pixels = 16;

// Many lines: one by one up to a column that ends in 0, then ten at a time.
// Kept out of format_lines(), so that a call for a few lines does not pay
// for its set-up.
VELDRIX_NOINLINE char* format_many(const unsigned char* levels, std::size_t count, LineStart& start,
                                   std::uint32_t& column, char* out) {
  std::uint32_t x = column;
  std::size_t i = 0;
  while (i < count) {
    const unsigned ones = x % 10;
    if (x >= 10 && ones == 0 && count - i >= 10) {
      const unsigned tens = x / 10 % 10;
      out = format_ten(levels + i, start, tens, out);
      x += 10;
      i += 10;
      if (tens == 9) {
        next_hundred(start);
      }
      continue;
    }
    std::uint32_t one = x;
    out = format_few(levels + i, 1, start, one, out);
    ++x;
    ++i;
  }
  column = x;
  return out;
}

}  // namespace

void start_lines(LineCursor& cursor) {
  cursor = LineCursor{};
  start_line(cursor.starts[0], row_text(0));
  cursor.next_text = row_text(1);
  enter_row(cursor);
}

void place_cursor(LineCursor& cursor, std::int32_t row, std::uint32_t column) {
  cursor = LineCursor{};
  cursor.row = row;
  cursor.column = column;
  const auto index = static_cast<std::uint32_t>(row) % 2;
  LineStart& start = cursor.starts[index];
  const RowText text = row_text(row);
  start_line(start, text);
  start_line(cursor.starts[1 - index], row_text(std::int64_t{row} + 1));
  cursor.next_text = row_text(std::int64_t{row} + 2);
  if (column >= 100) {
    char* end = std::to_chars(start.text, start.text + 10, column / 100).ptr;
    start.hundreds_length = static_cast<std::size_t>(end - start.text);
    *end++ = '0';
    *end++ = '0';
    std::memcpy(end, text.text, sizeof text.text);
    start.length = start.hundreds_length + 2 + text.length;
  }
}

void enter_row(LineCursor& cursor) {
  ++cursor.row;
  cursor.column = 0;
  const auto row = static_cast<std::uint32_t>(cursor.row);
  // The start of the row after this one, from the row text made a row ago.
  start_line(cursor.starts[(row + 1) % 2], cursor.next_text);
  next_row_text(cursor.next_text);
}

char* format_lines_past_ten(LineCursor& cursor, const unsigned char* levels, std::size_t count,
                            char* out) {
  LineStart& start = cursor.starts[static_cast<std::uint32_t>(cursor.row) % 2];
  if (count < few_pixels) {
    return format_few(levels, count, start, cursor.column, out);
  }
  return format_many(levels, count, start, cursor.column, out);
}

char* format_lines_plain(LineCursor& cursor, const unsigned char* levels, std::size_t count,
                         char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out = std::to_chars(out, out + 10, cursor.column++).ptr;
    *out++ = ',';
    out = std::to_chars(out, out + 10, cursor.row).ptr;
    *out++ = ',';
    out = std::to_chars(out, out + 3, levels[i]).ptr;
    *out++ = '\r';
    *out++ = '\n';
  }
  return out;
}

}  // namespace veldrix
