// A picture's alpha composited over a background colour before the gray
// level (--background). Each channel at the sample depth of the file, of
// largest value max: round(c * a / max + bg * (max - a) / max), with bg the
// background's channel at that depth, round(b * max / 255), and halves
// rounded up (they occur only for an even max). The result is then scaled
// to 8 bits as the format's samples always are. Without a background alpha
// is not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veldrix {

struct Background {
  bool wanted = false;
  unsigned char blue = 0;
  unsigned char green = 0;
  unsigned char red = 0;
};

/// The colour text names: "white", "black", "gray" (or "grey": 128),
/// "red", "green" (0, 128, 0), "blue", or "#RRGGBB" in hex digits of either
/// case. Returns false, and leaves background unchanged, for any other.
bool read_background(std::string_view text, Background& background);

/// A background channel of 8 bits at the depth of largest value max.
inline std::uint32_t background_at(unsigned char value, std::uint32_t max) {
  return (std::uint32_t{value} * max + 127) / 255;
}

/// The sample c of alpha a (both at most max, max at least 1) over the
/// background's sample bg at that depth.
inline std::uint32_t composite_sample(std::uint32_t c, std::uint32_t a, std::uint32_t max,
                                      std::uint32_t bg) {
  const std::uint64_t over = static_cast<std::uint64_t>(c) * a;
  const std::uint64_t under = static_cast<std::uint64_t>(bg) * (max - a);
  return static_cast<std::uint32_t>((over + under + max / 2) / max);
}

/// Pixels of 8-bit samples, blue, green, red and alpha, over the
/// background, as blue-green-red triples into bgr (which may be bgra
/// itself).
void composite_bgra(const unsigned char* bgra, std::size_t count, const Background& background,
                    unsigned char* bgr);

}  // namespace veldrix
