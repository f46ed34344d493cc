/*
 * Checks the blue, green, red to gray conversion in three layers. Hand-computed colours pin down
 * the scalar gray_level, which then serves as the yardstick for the vector passes over the full
 * colour space. Short runs finally compare gray_levels with the scalar level, and each available
 * pass with gray_levels. Pixels are packed as three bytes in the order blue, green, red, and each
 * yields one level byte.
 */
#include "core/gray_level.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The level is the largest of the three channels plus the smaller of blue and green, halved and
// rounded down. Red never counts towards the minimum: blue 200, green 150, red 0 gives (200 + 150)
// / 2 = 175, where a minimum over all three would give 100. Blue 254, green 255, red 1 gives 509 /
// 2 = 254, which shows the rounding.
TEST(GrayLevel, MaxOfThreePlusMinOfBlueAndGreenHalved) {
  const struct {
    unsigned char blue, green, red, gray;
  } cases[] = {
      {10, 20, 30, 20},
      {200, 150, 0, 175},
      {0, 0, 255, 127},
      {255, 255, 255, 255},
      {7, 7, 7, 7},
      {90, 60, 10, 75},
      {0x10, 0x20, 0x30, 32},
      {0xC8, 0x64, 0x32, 150},
      {0xFF, 0xFF, 0x00, 255},
      {0x40, 0x80, 0xFA, 157},
      {255, 0, 0, 127},
      {0, 255, 0, 127},
      {254, 255, 1, 254},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.blue) + "," + std::to_string(c.green) + "," +
                 std::to_string(c.red));
    EXPECT_EQ(veldrix::gray_level(c.blue, c.green, c.red), c.gray);
    EXPECT_EQ(veldrix::gray_level(c.blue, c.green, c.red),
              veldrix_test::reference_gray({c.blue, c.green, c.red}));
  }
}

struct NamedPass {
  const char* name;
  veldrix::VectorPass pass;
};

const NamedPass vector_passes[] = {{"SSE2", veldrix::VectorPass::sse2},
                                   {"SSSE3", veldrix::VectorPass::ssse3},
                                   {"AVX2", veldrix::VectorPass::avx2}};

class VectorPasses : public testing::TestWithParam<NamedPass> {};

// Each vector pass against the plain definition on every one of the 2^24
// colours, 65536 pixels (one red value) per call.
TEST_P(VectorPasses, MatchThePlainLevelOnEveryColour) {
  const NamedPass& pass = GetParam();
  std::vector<unsigned char> pixels(3 * 65536);
  std::vector<unsigned char> levels(65536);
  // A call for zero pixels converts nothing and serves as a probe: false means the pass cannot run
  // here, so the test is skipped instead of failed.
  if (!veldrix::gray_levels_by(pass.pass, pixels.data(), 0, levels.data())) {
    GTEST_SKIP() << "no " << pass.name << " pass in this build or on this processor";
  }
  for (unsigned red = 0; red < 256; ++red) {
    for (unsigned i = 0; i < 65536; ++i) {
      // The low byte of i is blue and the high byte is green, so i = 0x1234 gives blue 0x34 and
      // green 0x12, and one buffer holds each pair once.
      pixels[3 * i] = static_cast<unsigned char>(i & 0xFF);
      pixels[3 * i + 1] = static_cast<unsigned char>(i >> 8);
      pixels[3 * i + 2] = static_cast<unsigned char>(red);
    }
    ASSERT_TRUE(veldrix::gray_levels_by(pass.pass, pixels.data(), 65536, levels.data()));
    for (unsigned i = 0; i < 65536; ++i) {
      // ASSERT stops at the first wrong colour; EXPECT could print millions of failures for one
      // broken pass.
      ASSERT_EQ(levels[i], veldrix::gray_level(pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]))
          << "blue " << (i & 0xFF) << ", green " << (i >> 8) << ", red " << red;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(GrayLevel, VectorPasses, testing::ValuesIn(vector_passes),
                         [](const testing::TestParamInfo<NamedPass>& test) {
                           return std::string(test.param.name);
                         });

// Every count from 0 to 70, so each way the vector steps and the plain tail
// can share a run shows; the byte after the run stays untouched, and the
// pixels lie in a block of exactly their size, so that a pass reading past
// them shows under the address sanitizer.
TEST(GrayLevel, RunsOfEveryShortLength) {
  for (std::size_t count = 0; count <= 70; ++count) {
    SCOPED_TRACE(count);
    const auto pixels = std::make_unique<unsigned char[]>(3 * count);
    for (std::size_t i = 0; i < 3 * count; ++i) {
      // The factor 97 is odd, so the bytes repeat only after 256 steps. The longest run has 210
      // bytes, all different, and a pass that mixes up channels or pixels is likely to show.
      pixels[i] = static_cast<unsigned char>(i * 97 + 13);
    }
    for (const veldrix::VectorPass pass :
         {veldrix::VectorPass::sse2, veldrix::VectorPass::ssse3, veldrix::VectorPass::avx2}) {
      // One byte more than the run needs, preset to 0xEE, reveals a write past the end.
      std::vector<unsigned char> levels(count + 1, 0xEE);
      std::vector<unsigned char> by_pass(count + 1, 0xEE);
      veldrix::gray_levels(pixels.get(), count, levels.data());
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(levels[i],
                  veldrix::gray_level(pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]));
      }
      EXPECT_EQ(levels[count], 0xEE);
      if (veldrix::gray_levels_by(pass, pixels.get(), count, by_pass.data())) {
        // Comparing whole vectors covers the guard byte as well, so an overrun by the pass fails
        // here too.
        EXPECT_EQ(by_pass, levels);
      }
    }
  }
}

}  // namespace
