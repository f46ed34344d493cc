#include "gray_level.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELDRIX_SSE2 1
#endif

namespace veldrix {

#if defined(VELDRIX_SSE2)
namespace {

// At each byte position p: the gray level of the pixel whose first byte is p,
// given the bytes at p, p + 1 and p + 2. Only every third position is a
// pixel's; the others are scratch.
inline __m128i levels_at(const unsigned char* at) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
  const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
  const __m128i high = _mm_max_epu8(_mm_max_epu8(first, second), third);
  const __m128i low = _mm_min_epu8(first, second);
  // (high + low) / 2 rounded down: the rounded-up average less the odd bit.
  const __m128i odd = _mm_and_si128(_mm_xor_si128(high, low), _mm_set1_epi8(1));
  return _mm_sub_epi8(_mm_avg_epu8(high, low), odd);
}

}  // namespace
#endif

void gray_levels_of_many(const unsigned char* bgr, std::size_t count, unsigned char* levels) {
  std::size_t i = 0;
#if defined(VELDRIX_SSE2)
  // Sixteen pixels (48 bytes) per step; the loads reach two bytes past them,
  // so the last pixel is always left to the plain loop.
  alignas(16) unsigned char spread[48];
  for (; i + 17 <= count; i += 16) {
    const unsigned char* at = bgr + 3 * i;
    _mm_store_si128(reinterpret_cast<__m128i*>(spread), levels_at(at));
    _mm_store_si128(reinterpret_cast<__m128i*>(spread + 16), levels_at(at + 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(spread + 32), levels_at(at + 32));
    for (std::size_t k = 0; k < 16; ++k) {
      levels[i + k] = spread[3 * k];
    }
  }
#endif
  for (; i < count; ++i) {
    levels[i] = gray_level(bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]);
  }
}

}  // namespace veldrix
