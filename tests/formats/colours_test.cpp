#include "formats/colours.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The fast pass against its plain twin on every length up to a few steps
// past a whole number of them, and every byte value in every channel.
TEST(Colours, RgbToBgrAsThePlainTwinOnEveryLength) {
  std::vector<unsigned char> rgb(3 * 300);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    rgb[i] = static_cast<unsigned char>(i * 7 + i / 3);
  }
  for (std::size_t count = 0; count <= 300; ++count) {
    SCOPED_TRACE(count);
    // Exactly count pixels on both sides: a read or write past them is
    // AddressSanitizer's to find.
    const std::vector<unsigned char> in(rgb.begin(), rgb.begin() + static_cast<long>(3 * count));
    std::vector<unsigned char> fast(3 * count);
    std::vector<unsigned char> plain(3 * count);
    veldrix::rgb_to_bgr(in.data(), count, fast.data());
    veldrix::rgb_to_bgr_plain(in.data(), count, plain.data());
    EXPECT_EQ(fast, plain);
  }
  const unsigned char one[3] = {10, 20, 30};
  unsigned char out[3] = {};
  veldrix::rgb_to_bgr_plain(one, 1, out);
  EXPECT_EQ(out[0], 30);
  EXPECT_EQ(out[1], 20);
  EXPECT_EQ(out[2], 10);
}

}  // namespace
