#include "formats/bmp/row_decoders.h"

#include <gtest/gtest.h>

#include <cstdint>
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
TEST(RleDecoder, EveryEscape) {
  const struct {
    const char* what;
    bool four_bits;
    std::uint32_t width, height;
    Bytes stream;
    std::vector<std::string> rows;  // bottom row first; a short row or a missing one: cut there
  } cases[] = {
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
      {"even literal, not padded",
       false,
       6,
       2,
       {0, 4, 9, 8, 7, 6, 2, 1, 0, 1},
       {"987611", "000000"}},
      {"run past the row's end is dropped",
       false,
       6,
       3,
       {8, 9, 0, 0, 0, 1},
       {"999999", "000000", "000000"}},
      {"no wrap after a full row",
       false,
       6,
       2,
       {6, 9, 2, 3, 0, 0, 1, 4, 0, 1},
       {"999999", "400000"}},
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
  for (const auto& c : cases) {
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

}  // namespace
