#include "formats/bmp/row_decoders.h"

#include <cstring>

#include "core/gray_level.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELDRIX_FIELD_VECTORS 1
#endif

namespace veldrix {

void make_palette_rows(PaletteRows& rows, unsigned bits, const unsigned char* entries,
                       std::size_t entry_count, std::size_t entry_size) {
  rows.bits = bits;
  const unsigned per_byte = 8 / bits;
  const unsigned index_mask = (1u << bits) - 1;
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned char triples[sizeof rows.triples[0]] = {};
    for (unsigned i = 0; i < per_byte; ++i) {
      const unsigned index = (byte >> (8 - bits * (i + 1))) & index_mask;
      if (index < entry_count) {
        std::memcpy(triples + std::size_t{3} * i, entries + index * entry_size, 3);
      }
    }
    std::memcpy(rows.triples[byte], triples, sizeof triples);
  }
}

void decode_palette_pixels(const PaletteRows& rows, const unsigned char* stored, std::size_t count,
                           unsigned char* bgr) {
  if (rows.bits == 8) {
    // Four bytes per pixel (an entry is followed by zeros), the fourth
    // overwritten by the next pixel; the last pixel's three alone.
    for (std::size_t i = 0; i + 1 < count; ++i) {
      std::memcpy(bgr + 3 * i, rows.triples[stored[i]], 4);
    }
    if (count > 0) {
      std::memcpy(bgr + 3 * (count - 1), rows.triples[stored[count - 1]], 3);
    }
    return;
  }
  const std::size_t per_byte = 8 / rows.bits;
  const std::size_t whole = count / per_byte;
  const std::size_t bytes = 3 * per_byte;
  for (std::size_t i = 0; i < whole; ++i) {
    std::memcpy(bgr + bytes * i, rows.triples[stored[i]], bytes);
  }
  const std::size_t rest = count - whole * per_byte;
  if (rest > 0) {
    std::memcpy(bgr + bytes * whole, rows.triples[stored[whole]], 3 * rest);
  }
}

namespace {

unsigned char entry_level(const unsigned char* triple) {
  return gray_level(triple[0], triple[1], triple[2]);
}

}  // namespace

void make_palette_levels(PaletteLevels& levels, const PaletteRows& rows) {
  levels.bits = rows.bits;
  const unsigned per_byte = 8 / rows.bits;
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned i = 0; i < per_byte; ++i) {
      levels.packed[byte][i] = entry_level(rows.triples[byte] + std::size_t{3} * i);
    }
    levels.level[byte] = levels.packed[byte][0];
  }
  // RLE4's nibbles are indices of the 8-bit palette's first 16 entries.
  for (unsigned byte = 0; byte < 256; ++byte) {
    levels.pair[byte][0] = levels.level[byte >> 4];
    levels.pair[byte][1] = levels.level[byte & 15u];
  }
}

namespace {

// out[i] = level[stored[i]], 8 pixels to a store: byte by byte, each store
// might change the table or the indices for all the compiler knows, and
// the loop runs at a third of the pace.
void decode_byte_levels(const unsigned char* level, const unsigned char* stored, std::size_t count,
                        unsigned char* out) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t indices = 0;
    std::memcpy(&indices, stored + i, 8);
    std::uint64_t eight = 0;
    for (unsigned k = 0; k < 64; k += 8) {
      eight |= std::uint64_t{level[(indices >> k) & 0xFFu]} << k;
    }
    std::memcpy(out + i, &eight, 8);
  }
  for (; i < count; ++i) {
    out[i] = level[stored[i]];
  }
}

}  // namespace

void decode_palette_levels(const PaletteLevels& levels, const unsigned char* stored,
                           std::size_t count, unsigned char* out) {
  const std::size_t per_byte = 8 / levels.bits;
  const std::size_t whole = count / per_byte;
  // A fixed size per depth, so that each byte's levels are one store.
  switch (levels.bits) {
    case 8:
      decode_byte_levels(levels.level, stored, count, out);
      return;
    case 4:
      for (std::size_t i = 0; i < whole; ++i) {
        std::memcpy(out + 2 * i, levels.packed[stored[i]], 2);
      }
      break;
    case 2:
      for (std::size_t i = 0; i < whole; ++i) {
        std::memcpy(out + 4 * i, levels.packed[stored[i]], 4);
      }
      break;
    default:
      for (std::size_t i = 0; i < whole; ++i) {
        std::memcpy(out + 8 * i, levels.packed[stored[i]], 8);
      }
      break;
  }
  const std::size_t rest = count - whole * per_byte;
  if (rest > 0) {
    std::memcpy(out + per_byte * whole, levels.packed[stored[whole]], rest);
  }
}

namespace {

// The gray level of each of count triples.
void levels_of_triples(const unsigned char* bgr, std::size_t count, unsigned char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = gray_level(bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]);
  }
}

// Pixels the plain twins take at a time: a whole number of bytes of indices.
constexpr std::size_t plain_step = 64;

}  // namespace

void decode_palette_levels_plain(const PaletteRows& rows, const unsigned char* stored,
                                 std::size_t count, unsigned char* out) {
  unsigned char bgr[3 * plain_step + 1];
  for (std::size_t done = 0; done < count; done += plain_step) {
    const std::size_t take = count - done < plain_step ? count - done : plain_step;
    decode_palette_pixels(rows, stored + done * rows.bits / 8, take, bgr);
    levels_of_triples(bgr, take, out + done);
  }
}

void decode_alpha_field_pixels(const std::uint32_t masks[4], unsigned bits_per_pixel,
                               const unsigned char* stored, std::size_t count,
                               const Background& background, unsigned char* bgr) {
  const unsigned bytes = bits_per_pixel / 8;
  unsigned shift[4] = {};
  unsigned width[4] = {};
  for (std::size_t f = 0; f < 4; ++f) {
    for (std::uint32_t mask = masks[f]; mask != 0 && (mask & 1u) == 0; mask >>= 1) {
      ++shift[f];
    }
    for (std::uint32_t mask = masks[f] >> shift[f]; (mask & 1u) != 0; mask >>= 1) {
      ++width[f];
    }
  }
  for (std::size_t i = 0; i < count; ++i, stored += bytes) {
    std::uint32_t word = 0;
    for (unsigned k = 0; k < bytes; ++k) {
      word |= std::uint32_t{stored[k]} << (8 * k);
    }
    unsigned char bgra[4];
    for (std::size_t f = 0; f < 4; ++f) {
      // Red, green, blue, alpha to blue, green, red, alpha.
      const std::size_t to = f < 3 ? 2 - f : 3;
      bgra[to] = width[f] == 0 ? 0 : scale_field((word & masks[f]) >> shift[f], width[f]);
    }
    composite_bgra(bgra, 1, background, bgr + 3 * i);
  }
}

unsigned char scale_field(std::uint32_t v, unsigned n) {
  if (n >= 8) {
    return static_cast<unsigned char>(v >> (n - 8));
  }
  // The n-bit pattern repeated from the top: v << (8 - n) | v << (8 - 2n) ...
  unsigned level = 0;
  for (int at = 8 - static_cast<int>(n); at > -static_cast<int>(n); at -= static_cast<int>(n)) {
    level |= at >= 0 ? v << at : v >> -at;
  }
  return static_cast<unsigned char>(level);
}

namespace {

// A channel's mask made ready: the shift and mask that take its top 8 bits
// at most, and the level of each such value.
struct Channel {
  unsigned shift = 0;
  std::uint32_t mask = 0;
  unsigned char level[256] = {};
};

Channel channel_of(std::uint32_t bits) {
  Channel channel;
  unsigned low = 0;
  unsigned n = 0;
  if (bits != 0) {
    while ((bits & 1u) == 0) {
      bits >>= 1;
      ++low;
    }
    while (n < 32 && (bits >> n & 1u) != 0) {
      ++n;
    }
  }
  channel.shift = n >= 8 ? low + n - 8 : low;
  channel.mask = n >= 8 ? 0xFFu : (1u << n) - 1;
  for (std::uint32_t v = 0; n > 0 && v <= channel.mask; ++v) {
    channel.level[v] = scale_field(v, n < 8 ? n : 8);
  }
  return channel;
}

}  // namespace

void make_bit_fields(BitFields& fields, const std::uint32_t masks[3],
                     std::uint32_t bits_per_pixel) {
  fields.bytes = bits_per_pixel / 8;
  const Channel channels[3] = {channel_of(masks[2]), channel_of(masks[1]), channel_of(masks[0])};
  for (unsigned k = 0; k < 4; ++k) {
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t value = k < fields.bytes ? byte << (8 * k) : 0;
      unsigned char triple[4] = {};  // blue, green, red
      for (unsigned c = 0; c < 3; ++c) {
        triple[c] = channels[c].level[(value >> channels[c].shift) & channels[c].mask];
      }
      std::memcpy(&fields.triples[k][byte], triple, 4);
    }
  }
}

void decode_bit_field_pixels(const BitFields& fields, const unsigned char* stored,
                             std::size_t count, unsigned char* bgr) {
  if (count == 0) {
    return;
  }
  const auto& t = fields.triples;
  const std::size_t bytes = fields.bytes;
  const auto triple_of = [&](const unsigned char* pixel) {
    std::uint32_t triple = t[0][pixel[0]] | t[1][pixel[1]];
    if (bytes == 4) {
      triple |= t[2][pixel[2]] | t[3][pixel[3]];
    }
    return triple;
  };
  // Four bytes per pixel, the fourth overwritten by the next pixel; the last
  // pixel's three alone.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const std::uint32_t triple = triple_of(stored + bytes * i);
    std::memcpy(bgr + 3 * i, &triple, 4);
  }
  const std::uint32_t last = triple_of(stored + bytes * (count - 1));
  std::memcpy(bgr + 3 * (count - 1), &last, 3);
}

void decode_field_levels_plain(const BitFields& fields, const unsigned char* stored,
                               std::size_t count, unsigned char* out) {
  unsigned char bgr[3 * plain_step + 1];
  for (std::size_t done = 0; done < count; done += plain_step) {
    const std::size_t take = count - done < plain_step ? count - done : plain_step;
    decode_bit_field_pixels(fields, stored + done * fields.bytes, take, bgr);
    levels_of_triples(bgr, take, out + done);
  }
}

namespace {

// Where a mask's run of bits starts and how many it has (0 for no bits).
struct FieldRun {
  unsigned low = 0;
  unsigned n = 0;
};

FieldRun run_of(std::uint32_t mask) {
  FieldRun run;
  if (mask == 0) {
    return run;
  }
  while ((mask >> run.low & 1u) == 0) {
    ++run.low;
  }
  while (run.low + run.n < 32 && (mask >> (run.low + run.n) & 1u) != 0) {
    ++run.n;
  }
  return run;
}

// kept bits repeated from the top: terms kept bits apart, as many as reach
// bit 0 of the level, then the lowest shifted out.
void set_widening(FieldLevels& fields, unsigned c, unsigned kept) {
  fields.times[c] = 0;
  fields.down[c] = 0;
  if (kept == 0) {
    return;
  }
  const unsigned terms = (8 + kept - 1) / kept;
  for (unsigned k = 0; k < terms; ++k) {
    fields.times[c] = fields.times[c] << kept | 1u;
  }
  fields.down[c] = terms * kept - 8;
}

}  // namespace

void make_field_levels(FieldLevels& fields, const std::uint32_t masks[3],
                       std::uint32_t bits_per_pixel) {
  fields.bytes = bits_per_pixel / 8;
  for (unsigned c = 0; c < 3; ++c) {
    const FieldRun run = run_of(masks[2 - c]);  // blue first
    const unsigned low = run.low;
    const unsigned n = run.n;
    const unsigned kept = n < 8 ? n : 8;
    fields.shift[c] = n >= 8 ? low + n - 8 : low;
    fields.mask[c] = (1u << kept) - 1;
    set_widening(fields, c, kept);
  }
}

namespace {

inline unsigned field_level(const FieldLevels& fields, unsigned c, std::uint32_t value) {
  return ((value >> fields.shift[c]) & fields.mask[c]) * fields.times[c] >> fields.down[c];
}

// The gray level of each of count pixels, one at a time.
void field_levels_one_by_one(const FieldLevels& fields, const unsigned char* stored,
                             std::size_t count, unsigned char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* pixel = stored + fields.bytes * i;
    std::uint32_t value = pixel[0] | std::uint32_t{pixel[1]} << 8;
    if (fields.bytes == 4) {
      value |= std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[3]} << 24;
    }
    out[i] = gray_level(static_cast<unsigned char>(field_level(fields, 0, value)),
                        static_cast<unsigned char>(field_level(fields, 1, value)),
                        static_cast<unsigned char>(field_level(fields, 2, value)));
  }
}

#if defined(VELDRIX_FIELD_VECTORS)
// One channel's levels in 16-bit lanes from its field's bits (at most 8, in
// the low bits of each lane).
inline __m128i widen(__m128i bits, __m128i times, __m128i down) {
  return _mm_srl_epi16(_mm_mullo_epi16(bits, times), down);
}

// The gray levels of 8 pixels from their channels' levels in 16-bit lanes,
// in the low bytes.
inline __m128i levels_of(__m128i blue, __m128i green, __m128i red) {
  const __m128i high = _mm_max_epi16(_mm_max_epi16(blue, green), red);
  const __m128i low = _mm_min_epi16(blue, green);
  return _mm_srli_epi16(_mm_add_epi16(high, low), 1);
}

// The per-file numbers in registers.
struct FieldVectors {
  __m128i shift[3];
  __m128i mask[3];
  __m128i times[3];
  __m128i down[3];
};

FieldVectors field_vectors(const FieldLevels& fields, bool wide) {
  FieldVectors v{};
  for (unsigned c = 0; c < 3; ++c) {
    v.shift[c] = _mm_cvtsi32_si128(static_cast<int>(fields.shift[c]));
    v.mask[c] = wide ? _mm_set1_epi32(static_cast<int>(fields.mask[c]))
                     : _mm_set1_epi16(static_cast<short>(fields.mask[c]));
    v.times[c] = _mm_set1_epi16(static_cast<short>(fields.times[c]));
    v.down[c] = _mm_cvtsi32_si128(static_cast<int>(fields.down[c]));
  }
  return v;
}

// 8 pixels of 16 bits.
inline __m128i narrow_levels(const FieldVectors& v, const unsigned char* stored) {
  const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored));
  __m128i channel[3];
  for (unsigned c = 0; c < 3; ++c) {
    channel[c] =
        widen(_mm_and_si128(_mm_srl_epi16(pixels, v.shift[c]), v.mask[c]), v.times[c], v.down[c]);
  }
  return levels_of(channel[0], channel[1], channel[2]);
}

// 8 pixels of 32 bits: each field's bits in 32-bit lanes, narrowed to 16.
inline __m128i wide_levels(const FieldVectors& v, const unsigned char* stored) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored + 16));
  __m128i channel[3];
  for (unsigned c = 0; c < 3; ++c) {
    const __m128i low = _mm_and_si128(_mm_srl_epi32(first, v.shift[c]), v.mask[c]);
    const __m128i high = _mm_and_si128(_mm_srl_epi32(second, v.shift[c]), v.mask[c]);
    channel[c] = widen(_mm_packs_epi32(low, high), v.times[c], v.down[c]);
  }
  return levels_of(channel[0], channel[1], channel[2]);
}

// 16 pixels per step; returns the pixels done.
std::size_t field_levels_by_vectors(const FieldLevels& fields, const unsigned char* stored,
                                    std::size_t count, unsigned char* out) {
  const FieldVectors v = field_vectors(fields, fields.bytes == 4);
  std::size_t i = 0;
  if (fields.bytes == 4) {
    for (; i + 16 <= count; i += 16) {
      const unsigned char* at = stored + 4 * i;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_packus_epi16(wide_levels(v, at), wide_levels(v, at + 32)));
    }
    return i;
  }
  for (; i + 16 <= count; i += 16) {
    const unsigned char* at = stored + 2 * i;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(narrow_levels(v, at), narrow_levels(v, at + 16)));
  }
  return i;
}
#else
std::size_t field_levels_by_vectors(const FieldLevels&, const unsigned char*, std::size_t,
                                    unsigned char*) {
  return 0;
}
#endif

}  // namespace

void decode_field_levels(const FieldLevels& fields, const unsigned char* stored, std::size_t count,
                         unsigned char* out) {
  const std::size_t done = field_levels_by_vectors(fields, stored, count, out);
  field_levels_one_by_one(fields, stored + fields.bytes * done, count - done, out + done);
}

void decode_direct_pixels(unsigned bits_per_pixel, const unsigned char* stored, std::size_t count,
                          unsigned char* bgr) {
  if (bits_per_pixel == 24) {
    std::memcpy(bgr, stored, 3 * count);
    return;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    std::memcpy(bgr + 3 * i, stored + 4 * i, 4);  // the fourth byte is overwritten next
  }
  if (count > 0) {
    std::memcpy(bgr + 3 * (count - 1), stored + 4 * (count - 1), 3);
  }
}

void start_rle(RleDecoder& decoder, bool four_bits, std::uint32_t width, std::uint32_t height) {
  decoder = RleDecoder{};
  decoder.four_bits = four_bits;
  decoder.width = width;
  decoder.height = height;
}

namespace {

std::uint32_t least(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

// The byte steps below put map[index] for each pixel: the index itself, or
// its gray level.
struct IdentityMap {
  unsigned char of[256] = {};
  constexpr IdentityMap() {
    for (unsigned i = 0; i < 256; ++i) {
      of[i] = static_cast<unsigned char>(i);
    }
  }
};
constexpr IdentityMap identity_map;

// Puts one pixel at the stream's place, where it is kept if it lies in the
// window; anywhere else (past the row's end) it is dropped.
void put_pixel(RleDecoder& d, const RleWindow& window, unsigned char* indices,
               const unsigned char* map, unsigned char index) {
  if (d.y == window.row && d.x < window.end) {
    indices[d.x - window.begin] = map[index];
  }
  if (d.x < d.width) {
    ++d.x;
  }
}

// The rest of a run, as far as the window reaches.
void put_run(RleDecoder& d, const RleWindow& window, unsigned char* indices,
             const unsigned char* map) {
  if (d.y != window.row || d.x >= window.end) {
    d.count = 0;  // past the row's end
  } else {
    const std::uint32_t take = least(d.count, window.end - d.x);
    unsigned char* out = indices + (d.x - window.begin);
    if (!d.four_bits) {
      std::memset(out, map[d.value], take);
    } else {
      const unsigned char high = map[d.value >> 4];
      const unsigned char low = map[d.value & 15u];
      for (std::uint32_t i = 0; i < take; ++i) {
        out[i] = (i % 2 == 0) == d.high ? high : low;
      }
      d.high = d.high == (take % 2 == 0);
    }
    d.x += take;
    d.count -= take;
  }
  if (d.count == 0) {
    d.step = RleDecoder::Step::command;
  }
}

void end_literal(RleDecoder& d) {
  d.step = d.padded ? RleDecoder::Step::pad : RleDecoder::Step::command;
}

// Pixels owed without reading: the rest of a run, or a held nibble. Returns
// false when nothing is owed.
bool put_owed(RleDecoder& d, const RleWindow& window, unsigned char* indices,
              const unsigned char* map) {
  if (d.step == RleDecoder::Step::run) {
    put_run(d, window, indices, map);
    return true;
  }
  if (d.step != RleDecoder::Step::held) {
    return false;
  }
  put_pixel(d, window, indices, map, d.value);
  --d.count;
  if (d.count == 0) {
    end_literal(d);
  } else {
    d.step = RleDecoder::Step::literal;
  }
  return true;
}

// The byte after a 0: end of line, end of picture, a move or a literal.
void read_escape(RleDecoder& d, unsigned char byte) {
  d.step = RleDecoder::Step::command;
  if (byte == 0) {  // end of line
    d.x = 0;
    d.y = least(d.y + 1, d.height);
  } else if (byte == 1) {  // end of picture
    d.ended = true;
  } else if (byte == 2) {
    d.step = RleDecoder::Step::delta_x;
  } else {
    d.count = byte;
    const std::uint32_t bytes = d.four_bits ? (d.count + 1) / 2 : d.count;
    d.padded = bytes % 2 != 0;
    d.step = RleDecoder::Step::literal;
  }
}

// One byte of a literal, one pixel or (RLE4) two, the second held until
// it may be put.
void read_literal(RleDecoder& d, const RleWindow& window, unsigned char* indices,
                  const unsigned char* map, unsigned char byte) {
  put_pixel(d, window, indices, map, d.four_bits ? static_cast<unsigned char>(byte >> 4) : byte);
  --d.count;
  if (d.four_bits && d.count > 0) {
    d.value = static_cast<unsigned char>(byte & 15u);
    d.step = RleDecoder::Step::held;
  } else if (d.count == 0) {
    end_literal(d);
  }
}

// Moves right dx and up dy; far past the row's end or the top is the same
// as just past it.
void move(RleDecoder& d, unsigned dx, unsigned dy) {
  d.x = static_cast<std::uint32_t>(std::uint64_t{d.x} + dx < d.width ? d.x + dx : d.width);
  d.y = static_cast<std::uint32_t>(std::uint64_t{d.y} + dy < d.height ? d.y + dy : d.height);
  d.step = RleDecoder::Step::command;
}

void read_byte(RleDecoder& d, const RleWindow& window, unsigned char* indices,
               const unsigned char* map, unsigned char byte) {
  using Step = RleDecoder::Step;
  switch (d.step) {
    case Step::command:
      d.count = byte;
      d.step = byte != 0 ? Step::run_value : Step::escape;
      break;
    case Step::run_value:
      d.value = byte;
      d.high = true;
      d.step = Step::run;
      break;
    case Step::escape:
      read_escape(d, byte);
      break;
    case Step::delta_x:
      d.delta_x = byte;
      d.step = Step::delta_y;
      break;
    case Step::delta_y:
      move(d, d.delta_x, byte);
      break;
    case Step::literal:
      read_literal(d, window, indices, map, byte);
      break;
    case Step::pad:
      d.step = Step::command;
      break;
    case Step::run:
    case Step::held:
      break;  // owed, never read
  }
}

}  // namespace

namespace {

// RLE8 literal bytes inside the window, put at once; false when the stream
// is not in such a literal.
bool put_literal_bytes(RleDecoder& d, const RleWindow& window, const unsigned char* data,
                       std::size_t length, std::size_t& used, const unsigned char* map,
                       unsigned char* indices) {
  if (d.step != RleDecoder::Step::literal || d.four_bits || d.y != window.row ||
      d.x >= window.end) {
    return false;
  }
  std::size_t take = least(d.count, window.end - d.x);
  take = take < length - used ? take : length - used;
  unsigned char* out = indices + (d.x - window.begin);
  const unsigned char* bytes = data + used;
  if (map == identity_map.of) {
    std::memcpy(out, bytes, take);
  } else {
    for (std::size_t i = 0; i < take; ++i) {
      out[i] = map[bytes[i]];
    }
  }
  used += take;
  d.x += static_cast<std::uint32_t>(take);
  d.count -= static_cast<std::uint32_t>(take);
  if (d.count == 0) {
    end_literal(d);
  }
  return true;
}

// The fast steps' state: the stream's place, in locals while they run.
struct Commands {
  const unsigned char* at;
  const unsigned char* end;
  std::uint32_t x;
  unsigned char* out;  // the pixel at x
};

// Level 0 (index 0's) over the 16 bytes from the stream's place, where a
// wide fill may have left other bytes: every pixel the stream skips, or
// stops before, must hold it.
inline void clear_ahead(unsigned char* out, unsigned char zero) {
  const std::uint64_t eight = zero * 0x0101010101010101u;
  std::memcpy(out, &eight, 8);
  std::memcpy(out + 8, &eight, 8);
}

// count pixels of the 16-bit pattern two (a run's levels as they alternate),
// 16 bytes at a time.
inline void fill_run(unsigned char* out, unsigned count, std::uint16_t two) {
  const std::uint64_t eight = two * 0x0001000100010001u;
  for (unsigned i = 0; i < count; i += 16) {
    std::memcpy(out + i, &eight, 8);
    std::memcpy(out + i + 8, &eight, 8);
  }
}

// A literal of count pixels whose bytes follow at bytes, all in the window.
inline void put_literal(unsigned char* out, const unsigned char* bytes, unsigned count,
                        bool four_bits, const PaletteLevels& levels) {
  if (four_bits) {
    for (unsigned k = 0; k < (count + 1) / 2; ++k) {
      std::memcpy(out + std::size_t{2} * k, levels.pair[bytes[k]],
                  2);  // one byte past an odd count
    }
  } else {
    for (unsigned i = 0; i < count; ++i) {
      out[i] = levels.level[bytes[i]];
    }
  }
}

// An escape (the byte after a 0) with its bytes in the data. Returns false
// when the fast steps must stop: the window is done, or the escape's bytes
// are not all there.
inline bool fast_escape(RleDecoder& d, const RleWindow& window, Commands& c,
                        const PaletteLevels& levels) {
  const unsigned kind = c.at[1];
  const unsigned char zero = levels.level[0];
  if (kind >= 3) {  // a literal
    const unsigned bytes = d.four_bits ? (kind + 1) / 2 : kind;
    if (static_cast<std::size_t>(c.end - c.at) < 2u + bytes + bytes % 2 ||
        kind > window.end - c.x) {
      return false;
    }
    put_literal(c.out, c.at + 2, kind, d.four_bits, levels);
    c.at += 2 + bytes + bytes % 2;
    c.x += kind;
    c.out += kind;
    return true;
  }
  if (kind == 2 && c.end - c.at < 4) {
    return false;
  }
  clear_ahead(c.out, zero);
  if (kind == 0) {  // end of line
    c.x = 0;
    d.y = least(d.y + 1, d.height);
    c.at += 2;
    return false;
  }
  if (kind == 1) {  // end of picture
    d.ended = true;
    c.at += 2;
    return false;
  }
  const std::uint32_t dx = c.at[2];
  const std::uint32_t dy = c.at[3];
  c.at += 4;
  const std::uint32_t x = c.x + dx < d.width ? c.x + dx : d.width;
  d.y = d.y + dy < d.height ? d.y + dy : d.height;
  if (dy != 0 || x >= window.end) {
    c.x = x;
    return false;  // out stays: the window is done
  }
  c.out += x - c.x;
  c.x = x;
  return true;
}

// Whole commands from c on (the stream at the command step, in the window's
// row). Returns the bytes used.
std::size_t fast_commands(RleDecoder& d, const RleWindow& window, Commands c,
                          const PaletteLevels& levels) {
  const unsigned char* const data = c.at;
  while (c.end - c.at >= 2 && c.x < window.end) {
    const unsigned count = c.at[0];
    if (count == 0) {
      if (!fast_escape(d, window, c, levels)) {
        break;
      }
      continue;
    }
    if (count > window.end - c.x) {
      break;  // past the window: the byte steps keep what is left of it
    }
    std::uint16_t two = static_cast<std::uint16_t>(levels.level[c.at[1]] * 0x0101u);
    if (d.four_bits) {
      std::memcpy(&two, levels.pair[c.at[1]], 2);
    }
    fill_run(c.out, count, two);
    c.at += 2;
    c.x += count;
    c.out += count;
  }
  if (d.y == window.row && !d.ended && c.x < window.end) {
    clear_ahead(c.out, levels.level[0]);
  }
  d.x = c.x;
  return static_cast<std::size_t>(c.at - data);
}

// The byte steps, with the fast steps wherever the stream stands at a
// command in the window's row (levels given).
std::size_t rle_steps(RleDecoder& d, const RleWindow& window, const unsigned char* data,
                      std::size_t length, const unsigned char* map, const PaletteLevels* levels,
                      unsigned char* out) {
  std::size_t used = 0;
  while (!rle_window_done(d, window)) {
    if (levels != nullptr && d.step == RleDecoder::Step::command && d.y == window.row) {
      const Commands at{data + used, data + length, d.x, out + (d.x - window.begin)};
      used += fast_commands(d, window, at, *levels);
      if (rle_window_done(d, window)) {
        break;
      }
    }
    if (put_owed(d, window, out, map)) {
      continue;
    }
    if (used == length) {
      break;
    }
    if (!put_literal_bytes(d, window, data, length, used, map, out)) {
      read_byte(d, window, out, map, data[used++]);
    }
  }
  return used;
}

}  // namespace

std::size_t decode_rle(RleDecoder& decoder, const RleWindow& window, const unsigned char* data,
                       std::size_t length, unsigned char* indices) {
  return rle_steps(decoder, window, data, length, identity_map.of, nullptr, indices);
}

std::size_t decode_rle_levels(RleDecoder& decoder, const RleWindow& window,
                              const unsigned char* data, std::size_t length,
                              const PaletteLevels& levels, unsigned char* out) {
  return rle_steps(decoder, window, data, length, levels.level, &levels, out);
}

std::size_t decode_rle_levels_plain(RleDecoder& decoder, const RleWindow& window,
                                    const unsigned char* data, std::size_t length,
                                    const PaletteRows& rows, unsigned char* indices,
                                    unsigned char* out) {
  const std::size_t used = decode_rle(decoder, window, data, length, indices);
  for (std::uint32_t i = 0; i < window.end - window.begin; ++i) {
    const unsigned char* triple = rows.triples[indices[i]];
    out[i] = gray_level(triple[0], triple[1], triple[2]);
  }
  return used;
}

}  // namespace veldrix
