#include "formats/bmp/row_decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Triples written as text "b,g,r b,g,r ..." for readable failures.
std::string triples(const unsigned char* bgr, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += (i > 0 ? " " : "") + std::to_string(bgr[3 * i]) + "," + std::to_string(bgr[3 * i + 1]) +
            "," + std::to_string(bgr[3 * i + 2]);
  }
  return text;
}

// Palette entry i is blue 10 + i, green 100 + i, red 200 - i, unused byte
// 0xEE (never read).
Bytes palette_entries(std::size_t count, std::size_t entry_size) {
  Bytes entries;
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back(static_cast<unsigned char>(10 + i));
    entries.push_back(static_cast<unsigned char>(100 + i));
    entries.push_back(static_cast<unsigned char>(200 - i));
    if (entry_size == 4) {
      entries.push_back(0xEE);
    }
  }
  return entries;
}

std::string entries_text(const std::vector<unsigned>& indices, std::size_t palette_size) {
  std::string text;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const unsigned index = indices[i];
    text += i > 0 ? " " : "";
    text += index < palette_size ? std::to_string(10 + index) + "," + std::to_string(100 + index) +
                                       "," + std::to_string(200 - index)
                                 : "0,0,0";
  }
  return text;
}

// Packed indices, high bits first, at widths 1 to 9: the first width
// indices come out, and nothing is written past them.
TEST(PaletteRows, UnpacksEveryDepthAtEveryWidth) {
  const struct {
    unsigned bits;
    Bytes stored;
    std::vector<unsigned> indices;  // of 9 pixels
  } cases[] = {
      {1, {0xB2, 0x80}, {1, 0, 1, 1, 0, 0, 1, 0, 1}},
      {2, {0x1B, 0xE4, 0x80}, {0, 1, 2, 3, 3, 2, 1, 0, 2}},
      {4, {0x01, 0x9F, 0xA2, 0x73, 0xC0}, {0, 1, 9, 15, 10, 2, 7, 3, 12}},
      {8, {7, 0, 255, 3, 1, 2, 200, 4, 6}, {7, 0, 255, 3, 1, 2, 200, 4, 6}},
  };
  const std::size_t palette_size = 13;  // 2 and 4 bits: some indices past it
  for (const auto& c : cases) {
    for (const std::size_t entry_size : {std::size_t{3}, std::size_t{4}}) {
      const Bytes entries = palette_entries(palette_size, entry_size);
      veldrix::PaletteRows rows;
      veldrix::make_palette_rows(rows, c.bits, entries.data(), palette_size, entry_size);
      for (std::size_t width = 1; width <= 9; ++width) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, entries of " + std::to_string(entry_size) +
                     ", width " + std::to_string(width));
        unsigned char bgr[3 * 9 + 3];
        std::fill(std::begin(bgr), std::end(bgr), 0x5A);
        veldrix::decode_palette_pixels(rows, c.stored.data(), width, bgr);
        const std::vector<unsigned> first(c.indices.begin(),
                                          c.indices.begin() + static_cast<std::ptrdiff_t>(width));
        EXPECT_EQ(triples(bgr, width), entries_text(first, palette_size));
        EXPECT_EQ(bgr[3 * width], 0x5A) << "written past the pixels";
      }
    }
  }
}

TEST(PaletteRows, IndexPastThePaletteIsBlack) {
  const Bytes entries = palette_entries(2, 4);
  for (const unsigned bits : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(bits);
    veldrix::PaletteRows rows;
    veldrix::make_palette_rows(rows, bits, entries.data(), 2, 4);
    const Bytes stored(2, 0xFF);  // the largest index there is
    unsigned char bgr[3];
    veldrix::decode_palette_pixels(rows, stored.data(), 1, bgr);
    EXPECT_EQ(triples(bgr, 1), bits == 1 ? "11,101,199" : "0,0,0");
  }
  // An empty palette: every index is black.
  veldrix::PaletteRows rows;
  veldrix::make_palette_rows(rows, 8, entries.data(), 0, 4);
  const unsigned char zero = 0;
  unsigned char bgr[3];
  veldrix::decode_palette_pixels(rows, &zero, 1, bgr);
  EXPECT_EQ(triples(bgr, 1), "0,0,0");
}

TEST(BitFields, ScaleByRepeatingTheBits) {
  const struct {
    std::uint32_t value;
    unsigned bits;
    unsigned level;
  } cases[] = {
      {0, 1, 0},
      {1, 1, 255},
      {1, 2, 0x55},
      {2, 2, 0xAA},
      {5, 3, 0xB6},
      {3, 3, 0x6D},
      {0x9, 4, 0x99},
      {0xF, 4, 255},
      {0x11, 5, 0x8C},
      {0x1F, 5, 255},
      {0x01, 5, 0x08},
      {0x21, 6, 0x86},
      {0x3F, 6, 255},
      {0x41, 7, 0x83},
      {0xA5, 8, 0xA5},
      {0x3FF, 10, 255},
      {0x201, 10, 0x80},
      {0x1FF, 10, 0x7F},
      {0xFFFF, 16, 255},
      {0x7FFFFFFF, 31, 255},
      {0xFFFFFFFF, 32, 255},
      {0x80000000, 32, 0x80},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veldrix::scale_field(c.value, c.bits), c.level)
        << c.value << " of " << c.bits << " bits";
  }
}

TEST(BitFields, MasksOfEveryShape) {
  const struct {
    const char* what;
    unsigned bits;
    std::uint32_t masks[3];  // red, green, blue
    Bytes stored;            // two pixels
    const char* expected;    // b,g,r b,g,r
  } cases[] = {
      {"5-5-5, the 16-bit default",
       16,
       {0x7C00, 0x03E0, 0x001F},
       {0x1F, 0x7C, 0x21, 0x04},
       "255,0,255 8,8,8"},
      {"5-6-5", 16, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0x1F, 0x00}, "0,255,0 255,0,0"},
      {"5-6-5 mixed",
       16,
       {0xF800, 0x07E0, 0x001F},
       {0x51, 0x8C, 0xFF, 0xFF},
       "140,138,140 255,255,255"},
      {"4-4-4 with 4 alpha bits unused",
       16,
       {0x0F00, 0x00F0, 0x000F},
       {0x9A, 0xF5, 0x30, 0x00},
       "170,153,85 0,51,0"},
      {"zero green", 16, {0x7C00, 0, 0x001F}, {0xFF, 0xFF, 0x00, 0x00}, "255,0,255 0,0,0"},
      {"1-bit red, 3-bit green, 2-bit blue",
       16,
       {0x0020, 0x001C, 0x0003},
       {0x3D, 0, 0x16, 0},
       "85,255,255 170,182,0"},
      {"10-10-10",
       32,
       {0x3FF00000, 0x000FFC00, 0x000003FF},
       {0xFF, 0x47, 0x10, 0x20, 0x00, 0x00, 0xF0, 0x3F},
       "255,4,128 0,0,255"},
      {"8-8-8 blue highest",
       32,
       {0x000000FF, 0x0000FF00, 0x00FF0000},
       {0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2, 0xC3, 0xD4},
       "51,34,17 195,178,161"},
      {"whole 32-bit red",
       32,
       {0xFFFFFFFF, 0, 0},
       {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x80},
       "0,0,127 0,0,128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    veldrix::BitFields fields;
    veldrix::make_bit_fields(fields, c.masks, c.bits);
    unsigned char bgr[6];
    veldrix::decode_bit_field_pixels(fields, c.stored.data(), 2, bgr);
    EXPECT_EQ(triples(bgr, 2), c.expected);
  }
}

TEST(DirectPixels, TwentyFourAndThirtyTwoBits) {
  const Bytes bgr24 = {1, 2, 3, 4, 5, 6};
  const Bytes bgrx32 = {1, 2, 3, 0xEE, 4, 5, 6, 0xFF};
  unsigned char out[6];
  veldrix::decode_direct_pixels(24, bgr24.data(), 2, out);
  EXPECT_EQ(triples(out, 2), "1,2,3 4,5,6");
  veldrix::decode_direct_pixels(32, bgrx32.data(), 2, out);
  EXPECT_EQ(triples(out, 2), "1,2,3 4,5,6");
}

// An RLE stream decoded window by window, the data given chunk bytes at a
// time: each row as a text of hexadecimal indices (bottom row first), up to
// the first pixel the data does not settle.
std::vector<std::string> decode_stream(const Bytes& stream, bool four_bits, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t window_size,
                                       std::size_t chunk) {
  veldrix::RleDecoder decoder;
  veldrix::start_rle(decoder, four_bits, width, height);
  std::vector<std::string> rows;
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.emplace_back();
    for (std::uint32_t begin = 0; begin < width; begin += window_size) {
      const veldrix::RleWindow window{y, begin, std::min(begin + window_size, width)};
      unsigned char indices[64] = {};
      while (!veldrix::rle_window_done(decoder, window)) {
        const std::size_t length = std::min(chunk, stream.size() - at);
        const std::size_t used =
            veldrix::decode_rle(decoder, window, stream.data() + at, length, indices);
        EXPECT_LE(used, length);
        at += used;
        if (at == stream.size() && !veldrix::rle_window_done(decoder, window)) {
          // Whatever is owed without data comes now; then the data has ended.
          veldrix::decode_rle(decoder, window, stream.data() + at, 0, indices);
          break;
        }
      }
      const std::uint32_t known = veldrix::rle_window_known(decoder, window);
      for (std::uint32_t i = 0; i < known; ++i) {
        rows.back() += "0123456789abcdef"[indices[i] & 15u];
      }
      if (known < window.end - window.begin) {
        return rows;
      }
    }
  }
  return rows;
}

// Every escape, odd literals, runs and literals past the row's end, moves
// past the top, and data that ends in each kind of command; the same rows
// whether the data comes whole or a byte at a time, and whatever the
// windows.
struct EscapeCase {
  const char* what;
  bool four_bits;
  std::uint32_t width, height;
  Bytes stream;
  std::vector<std::string> rows;  // bottom row first; a short row or a missing one: cut there
};

const EscapeCase escape_cases[] = {
    {"runs and end of line",
     false,
     6,
     3,
     {3, 5, 3, 7, 0, 0, 6, 1, 0, 0, 2, 2, 0, 1},
     {"555777", "111111", "220000"}},
    {"odd literals, padded",
     false,
     6,
     3,
     {0, 3, 1, 2, 3, 0, 2, 4, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 1},
     {"123440", "123450", "000000"}},
    {"even literal, not padded", false, 6, 2, {0, 4, 9, 8, 7, 6, 2, 1, 0, 1}, {"987611", "000000"}},
    {"run past the row's end is dropped",
     false,
     6,
     3,
     {8, 9, 0, 0, 0, 1},
     {"999999", "000000", "000000"}},
    {"no wrap after a full row", false, 6, 2, {6, 9, 2, 3, 0, 0, 1, 4, 0, 1}, {"999999", "400000"}},
    {"literal past the row's end",
     false,
     6,
     2,
     {0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 3, 10, 0, 1},
     {"123456", "aaa000"}},
    {"move right and up",
     false,
     6,
     3,
     {2, 1, 0, 2, 3, 1, 2, 2, 0, 1},
     {"110000", "000002", "000000"}},
    {"move past the top", false, 6, 3, {1, 1, 0, 2, 0, 9, 5, 5}, {"100000", "000000", "000000"}},
    {"move past the row's end",
     false,
     4,
     2,
     {1, 3, 0, 2, 200, 0, 1, 4, 0, 0, 2, 6},
     {"3000", "66"}},
    {"end of picture at once", false, 4, 2, {0, 1}, {"0000", "0000"}},
    {"end of line only", false, 4, 2, {0, 0, 0, 0}, {"0000", "0000"}},
    {"cut between a run's count and value", false, 6, 3, {3, 5, 0, 0, 2}, {"555000", ""}},
    {"cut inside a literal", false, 6, 3, {0, 5, 1, 2}, {"12"}},
    {"cut inside a move", false, 6, 3, {2, 4, 0, 2, 1}, {"44"}},
    {"cut inside an escape", false, 6, 3, {6, 4, 0}, {"444444", ""}},
    {"cut after a move", false, 6, 3, {2, 4, 0, 2, 2, 1}, {"440000", "0000"}},
    {"ends right after the last pixel", false, 2, 2, {2, 1, 0, 0, 2, 3}, {"11", "33"}},
    {"empty data", false, 2, 2, {}, {""}},
    {"RLE4 runs alternate their nibbles",
     true,
     6,
     2,
     {5, 0x12, 0, 0, 4, 0xAB, 0, 1},
     {"121210", "abab00"}},
    {"RLE4 odd literals",
     true,
     6,
     2,
     {0, 3, 0x12, 0x30, 0, 0, 0, 5, 0x45, 0x67, 0x80, 0, 0, 1},
     {"123000", "456780"}},
    {"RLE4 run past the row's end", true, 6, 2, {7, 0x12, 0, 1}, {"121212", "000000"}},
    {"RLE4 runs in a row", true, 5, 1, {3, 0x12, 2, 0x34, 0, 1}, {"12134"}},
    {"RLE4 cut inside a literal", true, 6, 1, {0, 5, 0x45}, {"45"}},
};

TEST(RleDecoder, EveryEscape) {
  for (const auto& c : escape_cases) {
    for (const std::size_t chunk : {std::size_t{1000}, std::size_t{1}, std::size_t{3}}) {
      for (const std::uint32_t window : {c.width, 1u, 4u}) {
        SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk) +
                     ", windows of " + std::to_string(window));
        EXPECT_EQ(decode_stream(c.stream, c.four_bits, c.width, c.height, window, chunk), c.rows);
      }
    }
  }
}

// A run longer than a window goes on into the next window even when the
// data has ended right after it: its pixels are all in the file.
TEST(RleDecoder, RunOwedAcrossWindowsAfterTheData) {
  const Bytes stream = {200, 7};
  EXPECT_EQ(decode_stream(stream, false, 300, 1, 64, 1000),
            std::vector<std::string>{std::string(200, '7')});
}

// --- gray levels straight from the stored pixels, against the plain twins ---

// Bytes in which every value stands at every place of a pixel of up to 4
// bytes: all 256 values, then the same turned by one, two and three bytes.
Bytes every_byte_value() {
  Bytes bytes;
  for (unsigned turn = 0; turn < 4; ++turn) {
    for (unsigned i = 0; i < 256; ++i) {
      bytes.push_back(static_cast<unsigned char>((i * 37 + turn) % 256));
    }
    bytes.push_back(static_cast<unsigned char>(turn));  // out of step by one more
  }
  return bytes;
}

// A palette whose blue, green and red differ in order from entry to entry,
// so that the gray level's asymmetry (red outside the minimum) shows.
Bytes mixed_palette(std::size_t count) {
  Bytes entries;
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back(static_cast<unsigned char>(i * 151 + 7));
    entries.push_back(static_cast<unsigned char>(i * 43 + 200));
    entries.push_back(static_cast<unsigned char>(i * 89 + 30));
    entries.push_back(0xEE);
  }
  return entries;
}

// Every depth, palettes full and short (indices past them), every byte value
// at every start and every width from 1 to 70; nothing written past the
// pixels.
TEST(PaletteLevels, AsThePlainTwinForEveryByteAndWidth) {
  const Bytes stored = every_byte_value();
  for (const unsigned bits : {1u, 2u, 4u, 8u}) {
    for (const std::size_t entries_count : {std::size_t{1} << bits, std::size_t{3}}) {
      const Bytes entries = mixed_palette(entries_count);
      veldrix::PaletteRows rows;
      veldrix::make_palette_rows(rows, bits, entries.data(), entries_count, 4);
      veldrix::PaletteLevels levels;
      veldrix::make_palette_levels(levels, rows);
      for (std::size_t width = 1; width <= 70; ++width) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(entries_count) +
                     " entries, width " + std::to_string(width));
        const std::size_t bytes = (width * bits + 7) / 8;
        for (std::size_t start = 0; start + bytes <= stored.size(); start += bytes) {
          Bytes fast(width + 1, 0x5A);
          Bytes plain(width + 1, 0x5A);
          veldrix::decode_palette_levels(levels, stored.data() + start, width, fast.data());
          veldrix::decode_palette_levels_plain(rows, stored.data() + start, width, plain.data());
          ASSERT_EQ(fast, plain) << "from byte " << start;
        }
      }
    }
  }
}

struct FieldCase {
  const char* what;
  unsigned bits;
  std::uint32_t masks[3];  // red, green, blue
};

const FieldCase field_cases[] = {
    {"5-6-5", 16, {0xF800, 0x07E0, 0x001F}},
    {"5-5-5", 16, {0x7C00, 0x03E0, 0x001F}},
    {"4-4-4", 16, {0x0F00, 0x00F0, 0x000F}},
    {"1-bit red, 3-bit green, 2-bit blue", 16, {0x0020, 0x001C, 0x0003}},
    {"7-bit red, zero green, 9-bit blue", 16, {0xFE00, 0, 0x01FF}},
    {"16-bit green, masks past the pixel", 16, {0x00FF0000, 0xFFFF, 0x10000}},
    {"8-8-8 without bit fields", 32, {0xFF0000, 0xFF00, 0xFF}},
    {"8-8-8 blue highest", 32, {0x000000FF, 0x0000FF00, 0x00FF0000}},
    {"10-10-10", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}},
    {"whole 32-bit red, 1-bit blue", 32, {0xFFFFFFFF, 0, 0x80000000}},
    {"6-bit green at the top, 3-bit red", 32, {0x7, 0xFC000000, 0x0000FF00}},
};

// Every 16-bit pixel value, and every byte value at every place of 32-bit
// pixels, at every width from 1 to 70 and over a long row.
TEST(FieldLevels, AsThePlainTwinForEveryValueAndWidth) {
  Bytes every16;
  for (unsigned v = 0; v < 65536; ++v) {
    every16.push_back(static_cast<unsigned char>(v));
    every16.push_back(static_cast<unsigned char>(v >> 8));
  }
  const Bytes bytes32 = every_byte_value();
  for (const FieldCase& c : field_cases) {
    SCOPED_TRACE(c.what);
    veldrix::BitFields fields;
    veldrix::make_bit_fields(fields, c.masks, c.bits);
    veldrix::FieldLevels levels;
    veldrix::make_field_levels(levels, c.masks, c.bits);
    const Bytes& stored = c.bits == 16 ? every16 : bytes32;
    const std::size_t size = c.bits / 8;
    const std::size_t all = stored.size() / size;
    std::vector<std::size_t> widths{all};
    for (std::size_t width = 1; width <= 70; ++width) {
      widths.push_back(width);
    }
    for (const std::size_t width : widths) {
      for (std::size_t start = 0; start + width <= all; start += width) {
        Bytes fast(width + 1, 0x5A);
        Bytes plain(width + 1, 0x5A);
        veldrix::decode_field_levels(levels, stored.data() + size * start, width, fast.data());
        veldrix::decode_field_levels_plain(fields, stored.data() + size * start, width,
                                           plain.data());
        ASSERT_EQ(fast, plain) << "width " << width << " from pixel " << start;
      }
    }
  }
}

// An RLE stream decoded window by window by the fast decoder of levels and
// by its plain twin, the data given chunk bytes at a time: the levels each
// settles, row after row, and the bytes each used.
struct LevelsWalk {
  std::vector<Bytes> rows;
  std::size_t used = 0;
  bool operator==(const LevelsWalk& other) const {
    return rows == other.rows && used == other.used;
  }
};

LevelsWalk decode_levels(const Bytes& stream, bool four_bits, std::uint32_t width,
                         std::uint32_t height, std::uint32_t window_size, std::size_t chunk,
                         const veldrix::PaletteRows& palette, bool fast) {
  veldrix::PaletteLevels levels;
  veldrix::make_palette_levels(levels, palette);
  veldrix::RleDecoder decoder;
  veldrix::start_rle(decoder, four_bits, width, height);
  LevelsWalk walk;
  for (std::uint32_t y = 0; y < height; ++y) {
    walk.rows.emplace_back();
    for (std::uint32_t begin = 0; begin < width; begin += window_size) {
      const veldrix::RleWindow window{y, begin, std::min(begin + window_size, width)};
      const std::uint32_t size = window.end - window.begin;
      // Room past the window, with bytes that must not show.
      Bytes out(size + veldrix::rle_levels_reach, 0xA5);
      std::fill_n(out.begin(), size, levels.level[0]);
      Bytes indices(size, 0);
      for (;;) {
        const std::size_t length = std::min(chunk, stream.size() - walk.used);
        const unsigned char* data = stream.data() + walk.used;
        walk.used +=
            fast ? veldrix::decode_rle_levels(decoder, window, data, length, levels, out.data())
                 : veldrix::decode_rle_levels_plain(decoder, window, data, length, palette,
                                                    indices.data(), out.data());
        if (veldrix::rle_window_done(decoder, window) || length == 0) {
          break;
        }
      }
      const std::uint32_t known = veldrix::rle_window_known(decoder, window);
      walk.rows.back().insert(walk.rows.back().end(), out.begin(), out.begin() + known);
      if (known < size) {
        return walk;
      }
    }
  }
  return walk;
}

// A random stream of what encoders write and what they should not: runs of
// 1 to 20 pixels (some of up to 255), literals of odd and even lengths
// (some of 255), moves, ends of line, runs and literals past the row's end,
// and sometimes an end of picture before the rows are done.
Bytes random_stream(std::mt19937& random, bool four_bits, std::uint32_t width,
                    std::uint32_t height) {
  Bytes stream;
  const auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t x = 0;
    while (x < width + 5) {
      const unsigned kind = below(20);
      if (kind < 9) {
        const unsigned count = below(10) == 0 ? 1 + below(255) : 1 + below(20);
        stream.push_back(static_cast<unsigned char>(count));
        stream.push_back(static_cast<unsigned char>(random()));
        x += count;
      } else if (kind < 17) {
        const unsigned count = below(10) == 0 ? 255 : 3 + below(20);
        const unsigned bytes = four_bits ? (count + 1) / 2 : count;
        stream.push_back(0);
        stream.push_back(static_cast<unsigned char>(count));
        for (unsigned i = 0; i < bytes + bytes % 2; ++i) {
          stream.push_back(static_cast<unsigned char>(random()));
        }
        x += count;
      } else if (kind < 19) {
        const unsigned dx = below(12);
        const unsigned dy = below(8) == 0 ? 1 : 0;
        stream.insert(stream.end(),
                      {0, 2, static_cast<unsigned char>(dx), static_cast<unsigned char>(dy)});
        x += dx;
        if (dy != 0) {
          break;
        }
      } else {
        break;
      }
    }
    stream.insert(stream.end(), {0, static_cast<unsigned char>(below(40) == 0 ? 1 : 0)});
  }
  stream.insert(stream.end(), {0, 1});
  return stream;
}

// The fast decoder of levels against its plain twin: the escapes' streams
// above and random ones at every width from 1 to 70, whole and cut at every
// byte, in windows of the row, of 1, 7 and 16 pixels, with the data whole, a
// byte at a time and in pieces of 5.
TEST(RleLevels, AsThePlainTwinForEveryEscapeWidthAndCut) {
  const Bytes entries = mixed_palette(256);
  veldrix::PaletteRows palette;
  veldrix::make_palette_rows(palette, 8, entries.data(), 256, 4);
  std::mt19937 random(20261221);
  for (const bool four_bits : {false, true}) {
    for (std::uint32_t width = 1; width <= 70; ++width) {
      const std::uint32_t height = 3;
      const Bytes stream = random_stream(random, four_bits, width, height);
      // Every cut of the narrow ones; every fifth of the others.
      const std::size_t cut_step = width <= 8 ? 1 : 5;
      for (std::size_t length = stream.size() + 1; length-- > 0;) {
        if (length % cut_step != 0 && length != stream.size()) {
          continue;
        }
        const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
        for (const std::uint32_t window : {width, 1u, 7u, 16u}) {
          for (const std::size_t chunk : {std::size_t{100000}, std::size_t{1}, std::size_t{5}}) {
            SCOPED_TRACE((four_bits ? "RLE4 " : "RLE8 ") + std::to_string(width) +
                         " wide, cut at " + std::to_string(length) + ", windows of " +
                         std::to_string(window) + ", chunks of " + std::to_string(chunk));
            const LevelsWalk fast =
                decode_levels(cut, four_bits, width, height, window, chunk, palette, true);
            const LevelsWalk plain =
                decode_levels(cut, four_bits, width, height, window, chunk, palette, false);
            ASSERT_TRUE(fast == plain);
          }
        }
      }
    }
  }
  for (const auto& c : escape_cases) {
    for (const std::uint32_t window : {c.width, 1u, 4u}) {
      for (const std::size_t chunk : {std::size_t{1000}, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(std::string(c.what) + ", windows of " + std::to_string(window) +
                     ", chunks of " + std::to_string(chunk));
        EXPECT_TRUE(
            decode_levels(c.stream, c.four_bits, c.width, c.height, window, chunk, palette, true) ==
            decode_levels(c.stream, c.four_bits, c.width, c.height, window, chunk, palette, false));
      }
    }
  }
}

}  // namespace
