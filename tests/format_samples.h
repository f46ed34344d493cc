// One small picture of every format the build reads, each as its real
// encoder or its own rules write it, for the tests that run the same case
// over every format (short reads, read errors, allocation failures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veldrix_test {

struct FormatSample {
  const char* format;  // as the table of formats names it: "PNG"
  std::string name;    // a file name for it, its stem of its own: "c.png"
  std::string bytes;
};

/// The formats the build reads, in the table's order: a 5 x 3 BMP, and a
/// 3 x 2 picture of every other format (JPEG, WebP, GIF, HEIC, AVIF and
/// JPEG XL from their encoders, the rest built here).
std::vector<FormatSample> format_samples();

/// An uncompressed little-endian RGB TIFF file, pixel (x, y) of red 40x + 3,
/// green 50y + 7, blue 11(x + y), in one strip.
std::string make_tiff(std::uint16_t width, std::uint16_t height);

}  // namespace veldrix_test
