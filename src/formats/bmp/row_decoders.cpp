#include "formats/bmp/row_decoders.h"

#include <cstring>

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

// Puts one pixel at the stream's place, where it is kept if it lies in the
// window; anywhere else (past the row's end) it is dropped.
void put_pixel(RleDecoder& d, const RleWindow& window, unsigned char* indices,
               unsigned char index) {
  if (d.y == window.row && d.x < window.end) {
    indices[d.x - window.begin] = index;
  }
  if (d.x < d.width) {
    ++d.x;
  }
}

// The rest of a run, as far as the window reaches.
void put_run(RleDecoder& d, const RleWindow& window, unsigned char* indices) {
  if (d.y != window.row || d.x >= window.end) {
    d.count = 0;  // past the row's end
  } else {
    const std::uint32_t take = least(d.count, window.end - d.x);
    unsigned char* out = indices + (d.x - window.begin);
    if (!d.four_bits) {
      std::memset(out, d.value, take);
    } else {
      const auto high = static_cast<unsigned char>(d.value >> 4);
      const auto low = static_cast<unsigned char>(d.value & 15u);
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
bool put_owed(RleDecoder& d, const RleWindow& window, unsigned char* indices) {
  if (d.step == RleDecoder::Step::run) {
    put_run(d, window, indices);
    return true;
  }
  if (d.step != RleDecoder::Step::held) {
    return false;
  }
  put_pixel(d, window, indices, d.value);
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
                  unsigned char byte) {
  put_pixel(d, window, indices, d.four_bits ? static_cast<unsigned char>(byte >> 4) : byte);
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

void read_byte(RleDecoder& d, const RleWindow& window, unsigned char* indices, unsigned char byte) {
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
      read_literal(d, window, indices, byte);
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

std::size_t decode_rle(RleDecoder& decoder, const RleWindow& window, const unsigned char* data,
                       std::size_t length, unsigned char* indices) {
  RleDecoder& d = decoder;
  std::size_t used = 0;
  while (!rle_window_done(d, window)) {
    if (put_owed(d, window, indices)) {
      continue;
    }
    if (used == length) {
      break;
    }
    if (d.step == RleDecoder::Step::literal && !d.four_bits && d.y == window.row &&
        d.x < window.end) {
      // RLE8 literal bytes inside the window, copied at once.
      std::size_t take = least(d.count, window.end - d.x);
      take = take < length - used ? take : length - used;
      std::memcpy(indices + (d.x - window.begin), data + used, take);
      used += take;
      d.x += static_cast<std::uint32_t>(take);
      d.count -= static_cast<std::uint32_t>(take);
      if (d.count == 0) {
        end_literal(d);
      }
      continue;
    }
    read_byte(d, window, indices, data[used++]);
  }
  return used;
}

}  // namespace veldrix
