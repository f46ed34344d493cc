// The gray level of a pixel: (the largest of blue, green and red + the
// smaller of blue and green) / 2, rounded down. Red takes no part in the
// minimum. gray_level() is the plain definition; gray_levels() does a whole
// run of pixels with the widest vector pass of the processor, and is tested
// against gray_level() on every colour.
#pragma once

#include <cstddef>

namespace veldrix {

/// The gray level of a pixel given in stored order (blue, green, red).
inline unsigned char gray_level(unsigned char first, unsigned char second, unsigned char third) {
  unsigned max = first > second ? first : second;
  max = third > max ? third : max;
  const unsigned min = first < second ? first : second;
  return static_cast<unsigned char>((max + min) / 2);
}

/// The vector passes gray_levels() chooses from, each tested against
/// gray_level(): SSE2 everywhere on x86, with byte shuffles (SSSE3) where the
/// processor has them, and those on 32 pixels at a time with AVX2.
enum class VectorPass { sse2, ssse3, avx2 };

/// Runs one pass over count pixels as gray_levels() would; returns false if
/// this build or processor lacks it.
bool gray_levels_by(VectorPass pass, const unsigned char* bgr, std::size_t count,
                    unsigned char* levels);

/// gray_levels() for 17 or more pixels.
void gray_levels_of_many(const unsigned char* bgr, std::size_t count, unsigned char* levels);

/// levels[i] = the gray level of pixel i of count pixels (3 bytes each, blue,
/// green, red, from bgr). Reads only the count pixels.
inline void gray_levels(const unsigned char* bgr, std::size_t count, unsigned char* levels) {
  if (count >= 17) {
    gray_levels_of_many(bgr, count, levels);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    levels[i] = gray_level(bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]);
  }
}

}  // namespace veldrix
