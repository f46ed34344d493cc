#include "core/pix_text.h"

#include <algorithm>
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

#if defined(VELDRIX_SSE2)
/// Adds one to the decimal number in bytes first to last of text, in the
/// register; byte first - 1 is a ','. Returns false, text unchanged, when
/// every digit is a 9 (the number needs a digit more).
inline bool add_one_in_register(__m128i& text, std::size_t first, std::size_t last) {
  const __m128i nines = _mm_cmpeq_epi8(text, _mm_set1_epi8('9'));
  const auto nine_bits = static_cast<unsigned>(_mm_movemask_epi8(nines));
  // The digit that goes up by one: the last that is not a 9; the ',' stops
  // the search.
  std::size_t place = last;
  while ((nine_bits >> place & 1U) != 0) {
    --place;
  }
  if (place < first) {
    return false;
  }
  const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i at = _mm_set1_epi8(static_cast<char>(place));
  // The nines after it become zeros.
  const __m128i to_zeros =
      _mm_and_si128(_mm_and_si128(nines, _mm_cmpgt_epi8(places, at)), _mm_set1_epi8(-9));
  const __m128i plus_one = _mm_and_si128(_mm_cmpeq_epi8(places, at), _mm_set1_epi8(1));
  text = _mm_add_epi8(text, _mm_or_si128(to_zeros, plus_one));
  return true;
}
#endif

// ",y+1," from ",y,", counted in place.
void next_row_text(RowText& row) {
  // The digits are row.text[1] to row.text[length - 2].
#if defined(VELDRIX_SSE2)
  // Counted in a register and stored whole: the next start_line() loads the
  // 16 bytes at once, and a load over bytes stored one by one waits until
  // they have reached the cache.
  __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.text));
  if (add_one_in_register(text, 1, row.length - 2)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.text), text);
    return;
  }
#endif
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

#if defined(VELDRIX_SSE2)
// Lines of one 16-byte store each: the line start "x,y," in a register, the
// ones and tens of the column counted on in it with byte adds, OR'd with the
// gray text shifted past it. A line start of up to 11 bytes ("9999,99999,")
// leaves room for the longest gray text, "255" CR LF.
constexpr std::size_t max_short_start = 11;
static_assert(max_short_start + 3 + 2 == sizeof(__m128i), "the longest short line is one store");
static_assert(sizeof(__m128i) <= pixel_line_reach, "a line store stays in reach");
static_assert(max_short_start < 16, "line lengths are found at 16g + L");

// The gray texts for the line stores, 16 bytes apart: text g at 16g + 11,
// after eleven zeros and with zeros after it, so that the 16 bytes from
// 16g + 11 - L hold text g shifted by L bytes, for any L up to 11.
struct ShiftedGrays {
  char bytes[16 * 257];
};

constexpr ShiftedGrays make_shifted_grays() {
  ShiftedGrays grays{};
  for (std::size_t g = 0; g < 256; ++g) {
    const GrayText& text = gray_texts.level[g];
    for (std::size_t k = 0; k < text.length; ++k) {
      grays.bytes[16 * g + max_short_start + k] = text.text[k];
    }
  }
  return grays;
}

constexpr ShiftedGrays shifted_grays = make_shifted_grays();
static_assert(std::size_t{16} * 255 + max_short_start + sizeof(__m128i) <=
                  sizeof shifted_grays.bytes,
              "the load of the last gray text stays in the table");

// The length of the line of gray level g after a line start of L bytes, at
// 16g + L: indexed like the gray texts.
struct LineLengths {
  unsigned char length[16 * 256];
};

constexpr LineLengths make_line_lengths() {
  LineLengths lengths{};
  for (std::size_t g = 0; g < 256; ++g) {
    for (std::size_t start = 0; start <= max_short_start; ++start) {
      lengths.length[16 * g + start] =
          static_cast<unsigned char>(start + gray_texts.level[g].length);
    }
  }
  return lengths;
}

constexpr LineLengths line_lengths = make_line_lengths();

// A vector of value in byte place (0 to 15) and zeros elsewhere, from a
// 16-byte window on one set byte.
constexpr unsigned char one_byte[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};

inline __m128i byte_at(std::size_t place, int value) {
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(one_byte + 16 - place));
  return _mm_and_si128(mask, _mm_set1_epi8(static_cast<char>(value)));
}

// What the lines of one line start length share.
struct ShortLines {
  const char* grays;             // shifted_grays for this length
  const unsigned char* lengths;  // line_lengths for this length
  __m128i one;                   // one in the ones digit of the column
};

inline char* put_short_line(char* out, __m128i start, const ShortLines& lines,
                            unsigned char level) {
  const std::size_t at = 16 * std::size_t{level};
  const __m128i gray = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines.grays + at));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(start, gray));
  return out + lines.lengths[at];
}

// The lines of count pixels (at most ten) within a ten: the line start is
// line for the first and counts the ones digit on. Returns the end.
inline char* put_short_lines(char* out, __m128i line, const ShortLines& lines,
                             const unsigned char* levels, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    out = put_short_line(out, line, lines, levels[k]);
    line = _mm_add_epi8(line, lines.one);
  }
  return out;
}

// The lines of count pixels from column column (10 or more, so that the line
// start's last two digits belong to the column), as long as the line start
// fits in max_short_start bytes. Moves column on and sets done to the number
// of lines written; returns the end.
char* format_short(const unsigned char* levels, std::size_t count, LineStart& start,
                   std::uint32_t& column, std::size_t& done, char* out) {
  std::uint32_t x = column;
  std::size_t i = 0;
  // The hundreds digits of start.text are counted in memory as the general
  // path does, and in the register too; it is read again from memory only
  // when they grow by a digit or a carry runs past the last one.
  while (i < count && start.length <= max_short_start) {
    const std::size_t hundreds = start.hundreds_length;
    const ShortLines lines{shifted_grays.bytes + (max_short_start - start.length),
                           line_lengths.length + start.length, byte_at(hundreds + 1, 1)};
    const __m128i next_ten = byte_at(hundreds, 1);
    const __m128i next_hundred_carry =
        hundreds > 0 ? _mm_or_si128(byte_at(hundreds - 1, 1), byte_at(hundreds, -9))
                     : _mm_setzero_si128();
    unsigned tens = x / 10 % 10;
    unsigned ones = x % 10;
    // start.text holds "00" for the last two digits of the column.
    __m128i ten_start = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(start.text)),
                                     byte_at(hundreds, static_cast<int>(tens)));
    while (i < count) {
      if (ones == 0 && count - i >= 10) {
        out = put_short_lines(out, ten_start, lines, levels + i, 10);
        i += 10;
        x += 10;
      } else {
        // Part of a ten, at the start or the end of the run.
        const std::size_t part = std::min<std::size_t>(10 - ones, count - i);
        const __m128i line = _mm_add_epi8(ten_start, byte_at(hundreds + 1, static_cast<int>(ones)));
        out = put_short_lines(out, line, lines, levels + i, part);
        i += part;
        x += static_cast<std::uint32_t>(part);
        ones += static_cast<unsigned>(part);
        if (ones < 10) {
          break;  // the run ends inside the ten
        }
      }
      ones = 0;
      if (tens < 9) {
        ++tens;
        ten_start = _mm_add_epi8(ten_start, next_ten);
        continue;
      }
      // From column 100k + 99 to 100k + 100.
      tens = 0;
      const bool carry_in_place = hundreds > 0 && start.text[hundreds - 1] != '9';
      next_hundred(start);
      if (!carry_in_place) {
        break;  // one digit more, or a carry past the last one: read the line start again
      }
      ten_start = _mm_add_epi8(ten_start, next_hundred_carry);
    }
  }
  column = x;
  done = i;
  return out;
}
#endif

// Below this many pixels the lines go one by one.
constexpr std::size_t few_pixels = 16;

// Many lines: one by one up to a column that ends in 0, then ten at a time
// (in one store per line where the line start is short enough). Kept out of
// format_lines(), so that a call for a few lines does not pay for its set-up.
VELDRIX_NOINLINE char* format_many(const unsigned char* levels, std::size_t count, LineStart& start,
                                   std::uint32_t& column, char* out) {
  std::uint32_t x = column;
  std::size_t i = 0;
#if defined(VELDRIX_SSE2)
  if (x < 10) {
    const std::size_t first = std::min<std::size_t>(10 - x, count);
    out = format_few(levels, first, start, x, out);
    i = first;
  }
  if (i < count) {
    std::size_t done = 0;
    out = format_short(levels + i, count - i, start, x, done, out);
    i += done;
  }
#endif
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

#if defined(VELDRIX_SSE2)
// "S" CR LF as one 4-byte store; the byte after it is overwritten by the
// next line, or lies in the reach of the last.
constexpr char row_end_store[4] = {'S', '\r', '\n', 0};
static_assert(pix_row_end == std::string_view(row_end_store, 3), "the S line");

// Rows of at most ten pixels, from column 0 of the cursor's row: each line
// one store from the row's line start "0,y,", which is counted on from row
// to row in a register. Stops before all rows are done where the line start
// does not fit ("0,99999999," is the longest that does) or the row number
// gains a digit. Sets done to the rows written and line_ends as
// format_rows() does; leaves the cursor to the caller. Returns the end.
char* format_narrow_rows(const LineCursor& cursor, const unsigned char* levels, std::size_t count,
                         std::size_t rows, char* out, char** line_ends, std::size_t& done) {
  const LineStart& start = cursor.starts[static_cast<std::uint32_t>(cursor.row) % 2];
  const std::size_t length = start.first_length;
  done = 0;
  if (length > max_short_start) {
    return out;
  }
  const ShortLines lines{shifted_grays.bytes + (max_short_start - length),
                         line_lengths.length + length, _mm_cvtsi32_si128(1)};
  __m128i line = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start.first));
  // The row digits are bytes 2 to length - 2. The ones digit is also
  // counted in a plain register: nine rows in ten, the next row's line start
  // is then one byte add away, and only a carry looks at the digits.
  const std::size_t last_digit = length - 2;
  const __m128i next_one = byte_at(last_digit, 1);
  unsigned ones = static_cast<unsigned>(start.first[last_digit] - '0');
  while (done < rows) {
    out = put_short_lines(out, line, lines, levels + done * count, count);
    line_ends[done] = out;
    std::memcpy(out, row_end_store, sizeof row_end_store);
    out += pix_row_end.size();
    ++done;
    if (++ones < 10) {
      line = _mm_add_epi8(line, next_one);
    } else if (ones = 0; !add_one_in_register(line, 2, last_digit)) {
      break;  // a digit more
    }
  }
  return out;
}
#endif

// Rows first to rows - 1 of format_rows(), one after another, their lines by
// the plain or the fast formatter.
char* rows_one_by_one(bool plain, LineCursor& cursor, const unsigned char* levels,
                      std::size_t count, std::size_t first, std::size_t rows, char* out,
                      char** line_ends) {
  for (std::size_t r = first; r < rows; ++r) {
    const unsigned char* row = levels + r * count;
    out =
        plain ? format_lines_plain(cursor, row, count, out) : format_lines(cursor, row, count, out);
    line_ends[r] = out;
    std::memcpy(out, pix_row_end.data(), pix_row_end.size());
    out += pix_row_end.size();
    enter_row(cursor);
  }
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

char* format_rows(LineCursor& cursor, const unsigned char* levels, std::size_t count,
                  std::size_t rows, char* out, char** line_ends) {
  std::size_t r = 0;
#if defined(VELDRIX_SSE2)
  // Narrow pictures: every row in registers, the cursor made again from the
  // row number at the end, which costs more than a few rows save.
  if (count <= 10 && cursor.column == 0 && rows >= 8) {
    out = format_narrow_rows(cursor, levels, count, rows, out, line_ends, r);
    if (r > 0) {
      place_cursor(cursor, cursor.row + static_cast<std::int32_t>(r), 0);
    }
  }
#endif
  return rows_one_by_one(false, cursor, levels, count, r, rows, out, line_ends);
}

char* format_rows_plain(LineCursor& cursor, const unsigned char* levels, std::size_t count,
                        std::size_t rows, char* out, char** line_ends) {
  return rows_one_by_one(true, cursor, levels, count, 0, rows, out, line_ends);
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
