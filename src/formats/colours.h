// Colour helpers the readers share: red-green-blue samples into the
// blue-green-red triples the row sources hand out. rgb_to_bgr() takes the
// widest pass the processor has (SSSE3 byte shuffles, five pixels a step);
// rgb_to_bgr_plain() is its plain twin, which the tests hold it against.
#pragma once

#include <cstddef>

namespace veldrix {

/// bgr[3i..3i+2] = rgb[3i+2], rgb[3i+1], rgb[3i] for count pixels. The two
/// may not overlap.
void rgb_to_bgr(const unsigned char* rgb, std::size_t count, unsigned char* bgr);
void rgb_to_bgr_plain(const unsigned char* rgb, std::size_t count, unsigned char* bgr);

}  // namespace veldrix
