#include "pixel_text.h"

#include <charconv>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELDRIX_SSE2 1
#endif

#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_WIN32)
#define VELDRIX_LITTLE_ENDIAN 1
#endif

#if defined(__GNUC__)
#define VELDRIX_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define VELDRIX_NOINLINE __declspec(noinline)
#else
#define VELDRIX_NOINLINE
#endif

namespace veldrix {

const GrayTexts& gray_texts() { return all_gray_texts; }

std::size_t format_progress(std::int64_t percent, char* out) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, percent).ptr;
  std::size_t length = static_cast<std::size_t>(end - digits);
  std::size_t written = 0;
  for (std::size_t pad = length; pad < 3; ++pad) {
    out[written++] = '0';
  }
  std::memcpy(out + written, digits, length);
  written += length;
  out[written++] = '%';
  out[written++] = '\r';
  return written;
}

void reset_column(ColumnText& column) {
  std::memset(column.digits, 0, sizeof column.digits);
  column.digits[0] = '0';
  column.length = 1;
}

void next_row(RowText& row) {
  // The digits are row.text[1] to row.text[length - 2].
  if (add_one(row.text + 1, row.length - 2)) {
    return;
  }
  // All nines: ",99," becomes ",100,".
  std::memmove(row.text + 2, row.text + 1, row.length - 1);
  row.text[1] = '1';
  ++row.length;
}

void start_progress(ProgressText& progress, std::int64_t height) {
  progress = ProgressText{};
  progress.height = height;
  progress.scaled = 100;
  update_progress(progress);
}

void update_progress(ProgressText& progress) {
  const std::int64_t percent = progress.scaled / progress.height;
  progress.next = (percent + 1) * progress.height;
  progress.length = format_progress(percent, progress.text);
}

void start_line(LineStart& start, const RowText& row) {
  // Whole blocks of the row text: its unused bytes are zeros too.
  std::memset(start.first, 0, sizeof start.first);
  std::memset(start.text, 0, sizeof start.text);
  start.first[0] = '0';
  std::memcpy(start.first + 1, row.text, sizeof row.text);
  start.first_length = 1 + row.length;
  start.text[0] = '0';
  start.text[1] = '0';
  std::memcpy(start.text + 2, row.text, sizeof row.text);
  start.hundreds_length = 0;
  start.length = 2 + row.length;
}

void start_line_at(LineStart& start, const RowText& row, std::uint32_t column) {
  start_line(start, row);
  if (column < 100) {
    return;
  }
  char* end = std::to_chars(start.text, start.text + 10, column / 100).ptr;
  start.hundreds_length = static_cast<std::size_t>(end - start.text);
  *end++ = '0';
  *end++ = '0';
  std::memcpy(end, row.text, sizeof row.text);
  start.length = start.hundreds_length + 2 + row.length;
}

namespace {

// The gray levels of count pixels (3 bytes each from in), written to
// levels[3 * i] for pixel i (the other bytes of levels are scratch).
// With SSE2 sixteen byte positions are done at once: at a pixel's first byte
// the maximum of the bytes at +0, +1 and +2 and the minimum of those at +0
// and +1 are its largest value and its smaller of blue and green.
void gray_levels(const unsigned char* in, std::size_t count, unsigned char* levels) {
  const std::size_t bytes = count * 3;
  std::size_t done = 0;
#if defined(VELDRIX_SSE2)
  const __m128i ones = _mm_set1_epi8(1);
  // Every load stays inside the count pixels.
  for (; done + 18 <= bytes; done += 16) {
    const auto* at = in + done;
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
    const __m128i high = _mm_max_epu8(_mm_max_epu8(first, second), third);
    const __m128i low = _mm_min_epu8(first, second);
    // (high + low) / 2 rounded down: the rounded-up average less the odd bit.
    const __m128i odd = _mm_and_si128(_mm_xor_si128(high, low), ones);
    const __m128i level = _mm_sub_epi8(_mm_avg_epu8(high, low), odd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + done), level);
  }
  // Continue at the next pixel's first byte.
  done = (done + 2) / 3 * 3;
#endif
  for (; done < bytes; done += 3) {
    levels[done] = gray_level(in[done], in[done + 1], in[done + 2]);
  }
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

// Pixels per pass: their levels are worked out first, then the lines.
constexpr std::size_t pass_pixels = 1024;

template <bool with_gray>
char* format_pass(const unsigned char* levels, std::size_t count, LineStart& start,
                  std::uint32_t& column, char* pix, char*& gray) {
  const GrayText* texts = all_gray_texts.level;
  std::uint32_t x = column;
  std::size_t i = 0;
  while (i < count) {
    if (x < 10) {
      const unsigned char level = levels[3 * i];
      pix = put_first_pixel_line(pix, start, x, texts[level]);
      put_gray_copy<with_gray>(gray, level);
      ++x;
      ++i;
      continue;
    }
    const unsigned ones = x % 10;
    const unsigned tens = x / 10 % 10;
    if (ones == 0 && count - i >= 10) {
#if defined(VELDRIX_LITTLE_ENDIAN)
      if (start.length <= 16 && start.hundreds_length + 2 <= 8) {
        // The usual case: "x,y," fits in two 8-byte words, the column's
        // last two digits in the first one. Each line is then three 8-byte
        // stores, and the first word only changes by one in the ones digit.
        std::uint64_t words[2];
        std::memcpy(words, start.text, sizeof words);
        const unsigned shift = 8 * static_cast<unsigned>(start.hundreds_length);
        const std::uint64_t digits_mask = std::uint64_t{0xFFFF} << shift;
        std::uint64_t first = (words[0] & ~digits_mask) |
                              (std::uint64_t{'0' + tens} | std::uint64_t{'0'} << 8) << shift;
        const std::uint64_t step = std::uint64_t{1} << (shift + 8);
        const std::uint64_t second = words[1];
        const std::size_t length = start.length;
        for (unsigned k = 0; k < 10; ++k) {
          const unsigned char level = levels[3 * (i + k)];
          const GrayText& gray_text = texts[level];
          std::memcpy(pix, &first, sizeof first);
          std::memcpy(pix + 8, &second, sizeof second);
          std::memcpy(pix + length, &gray_text, sizeof gray_text);
          pix += length + gray_text.length;
          first += step;
          put_gray_copy<with_gray>(gray, level);
        }
      } else
#endif
      {
        // put_pixel_line() with the line start in registers.
        const Block32 text = load_block(start.text);
        const std::size_t digits_at = start.hundreds_length;
        const std::size_t length = start.length;
        for (unsigned k = 0; k < 10; ++k) {
          const unsigned char level = levels[3 * (i + k)];
          const GrayText& gray_text = texts[level];
          store_block(pix, text);
          const char digits[2] = {static_cast<char>('0' + tens), static_cast<char>('0' + k)};
          std::memcpy(pix + digits_at, digits, sizeof digits);
          pix += length;
          std::memcpy(pix, &gray_text, sizeof gray_text);
          pix += gray_text.length;
          put_gray_copy<with_gray>(gray, level);
        }
      }
      x += 10;
      i += 10;
      if (tens == 9) {
        next_hundred(start);
      }
      continue;
    }
    const unsigned char level = levels[3 * i];
    pix = put_pixel_line(pix, start, tens, ones, texts[level]);
    put_gray_copy<with_gray>(gray, level);
    ++x;
    ++i;
    if (ones == 9 && tens == 9) {
      next_hundred(start);
    }
  }
  column = x;
  return pix;
}

// Kept out of format_pixels(), so that a call for a few pixels does not pay
// for the set-up of the large pass buffer.
template <bool with_gray>
VELDRIX_NOINLINE char* format_passes(const unsigned char* in, std::size_t count, LineStart& start,
                                     std::uint32_t& column, char* pix, char* gray) {
  // Zeroed only so that static analysis sees every level written: the
  // vector code fills all of them before they are read.
  unsigned char levels[3 * pass_pixels + 16] = {};
  while (count > 0) {
    const std::size_t pass = count < pass_pixels ? count : pass_pixels;
    gray_levels(in, pass, levels);
    pix = format_pass<with_gray>(levels, pass, start, column, pix, gray);
    in += 3 * pass;
    count -= pass;
  }
  return pix;
}

}  // namespace

char* format_pixels(const unsigned char* in, std::size_t count, LineStart& start,
                    std::uint32_t& column, char* pix, char* gray) {
  if (count < few_pixels) {
    return gray != nullptr ? format_few_pixels<true>(in, count, start, column, pix, gray)
                           : format_few_pixels<false>(in, count, start, column, pix, gray);
  }
  return gray != nullptr ? format_passes<true>(in, count, start, column, pix, gray)
                         : format_passes<false>(in, count, start, column, pix, gray);
}

RowText row_text(std::int32_t y) {
  RowText row{};
  row.text[0] = ',';
  char* end = std::to_chars(row.text + 1, row.text + sizeof row.text - 1, y).ptr;
  *end++ = ',';
  row.length = static_cast<std::size_t>(end - row.text);
  return row;
}

}  // namespace veldrix
