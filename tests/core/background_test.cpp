/*
 * Checks how a background colour is read from text and how samples are blended over it. The
 * formula for one sample is first held to values worked out by hand, and then serves as the
 * reference for the faster pass over whole rows of 8-bit pixels.
 */
#include "core/background.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using veldrix::Background;

TEST(Background, ReadsTheNamesAndHexColours) {
  struct Case {
    const char* text;
    bool read;
    unsigned red, green, blue;
  };
  // Names match whole and in either case, so "whites" fails; a hex colour needs the # and exactly
  // six digits. Plain green is 128, not 255.
  const Case cases[] = {
      {"white", true, 255, 255, 255},   {"Black", true, 0, 0, 0},
      {"GRAY", true, 128, 128, 128},    {"grey", true, 128, 128, 128},
      {"red", true, 255, 0, 0},         {"green", true, 0, 128, 0},
      {"blue", true, 0, 0, 255},        {"#FF8001", true, 255, 128, 1},
      {"#a0b1c2", true, 160, 177, 194}, {"#12345", false, 0, 0, 0},
      {"#1234567", false, 0, 0, 0},     {"#12345G", false, 0, 0, 0},
      {"123456", false, 0, 0, 0},       {"", false, 0, 0, 0},
      {"whites", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new object for each case: after a refused text it must still be unwanted and all zero.
    Background background;
    EXPECT_EQ(veldrix::read_background(c.text, background), c.read);
    EXPECT_EQ(background.wanted, c.read);
    EXPECT_EQ(background.red, c.red);
    EXPECT_EQ(background.green, c.green);
    EXPECT_EQ(background.blue, c.blue);
  }
}

TEST(Background, CompositesBySampleDepth) {
  struct Case {
    unsigned c, a, max, bg, expected;
  };
  // The third case gives (200 * 128 + 255 * 127) / 255 = 227.4, so 227. An alpha of 0 gives the
  // background alone, and an alpha equal to the maximum gives the sample alone.
  const Case cases[] = {
      {200, 0, 255, 255, 255},
      {200, 255, 255, 0, 200},
      {200, 128, 255, 255, 227},
      {1, 50, 100, 0, 1},  // 0.5 rounds up
      {65535, 32768, 65535, 0, 32768},
      {0, 1, 1, 1, 0},
      {3, 2, 3, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.c) + " " + std::to_string(c.a) + " " + std::to_string(c.max));
    EXPECT_EQ(veldrix::composite_sample(c.c, c.a, c.max, c.bg), c.expected);
  }
  EXPECT_EQ(veldrix::background_at(255, 65535), 65535U);
  // 128 * 65535 / 255 is exactly 32896, while 128 * 3 / 255 is about 1.5 and rounds up to 2.
  EXPECT_EQ(veldrix::background_at(128, 65535), 32896U);
  EXPECT_EQ(veldrix::background_at(128, 3), 2U);
}

// The 8-bit pass against composite_sample() on every colour and alpha.
TEST(Background, EightBitRowsMatchThePlainFormula) {
  const Background backgrounds[] = {{true, 0, 128, 255}, {true, 255, 1, 37}};
  for (const Background& background : backgrounds) {
    std::vector<unsigned char> bgra;
    for (unsigned c = 0; c < 256; ++c) {
      for (unsigned a = 0; a < 256; ++a) {
        // As c runs from 0 to 255, so do 255 - c and c ^ 0x5A, each in its own order. All three
        // channels therefore meet every pair of value and alpha in 65536 pixels, and a mix-up of
        // channels shows.
        bgra.insert(bgra.end(),
                    {static_cast<unsigned char>(c), static_cast<unsigned char>(255 - c),
                     static_cast<unsigned char>(c ^ 0x5A), static_cast<unsigned char>(a)});
      }
    }
    const std::size_t count = bgra.size() / 4;
    std::vector<unsigned char> bgr(3 * count);
    veldrix::composite_bgra(bgra.data(), count, background, bgr.data());
    // In the byte order of the pixels, blue first, so that k picks the same channel in both.
    const unsigned bg[3] = {background.blue, background.green, background.red};
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(bgr[3 * i + k],
                  veldrix::composite_sample(bgra[4 * i + k], bgra[4 * i + 3], 255, bg[k]))
            << "pixel " << i << " channel " << k;
      }
    }
    // In place, as the readers use it.
    veldrix::composite_bgra(bgra.data(), count, background, bgra.data());
    // The result takes three bytes a pixel and the source four, so only the first 3 * count bytes
    // are compared; what lies behind them is left open.
    EXPECT_TRUE(std::equal(bgr.begin(), bgr.end(), bgra.begin()));
  }
}

}  // namespace
