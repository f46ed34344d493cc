#include "gray_level.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELDRIX_SSE2 1
#if defined(__GNUC__) || defined(__SSSE3__)
#include <tmmintrin.h>
#endif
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

namespace {

#if defined(VELDRIX_SSE2)
// Sixteen pixels (48 bytes) per step; the loads reach two bytes past them,
// so the last pixel is always left to the plain loop. Returns the pixels done.
std::size_t levels_sse2(const unsigned char* bgr, std::size_t count, unsigned char* levels) {
  alignas(16) unsigned char spread[48];
  std::size_t i = 0;
  for (; i + 17 <= count; i += 16) {
    const unsigned char* at = bgr + 3 * i;
    _mm_store_si128(reinterpret_cast<__m128i*>(spread), levels_at(at));
    _mm_store_si128(reinterpret_cast<__m128i*>(spread + 16), levels_at(at + 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(spread + 32), levels_at(at + 32));
    for (std::size_t k = 0; k < 16; ++k) {
      levels[i + k] = spread[3 * k];
    }
  }
  return i;
}
#endif

#if defined(VELDRIX_SSE2) && defined(__GNUC__) && !defined(__SSSE3__)
#define VELDRIX_SSSE3_DISPATCH 1
#endif

#if defined(__SSSE3__) || defined(VELDRIX_SSSE3_DISPATCH)
#if defined(VELDRIX_SSSE3_DISPATCH)
__attribute__((target("ssse3")))
#endif
// The same steps with the levels gathered by byte shuffles instead of one by
// one: every x86-64 processor since 2006 has them, and they make this pass
// several times faster.
std::size_t
levels_ssse3(const unsigned char* bgr, std::size_t count, unsigned char* levels) {
  // The first byte of pixel k of the step lies at 3k of the 48 bytes: six in
  // the first 16, five in each of the others.
  const __m128i first = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i second = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m128i third = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  std::size_t i = 0;
  for (; i + 17 <= count; i += 16) {
    const unsigned char* at = bgr + 3 * i;
    const __m128i gathered =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(levels_at(at), first),
                                  _mm_shuffle_epi8(levels_at(at + 16), second)),
                     _mm_shuffle_epi8(levels_at(at + 32), third));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i), gathered);
  }
  return i;
}
#endif

}  // namespace

namespace {

void plain_levels(const unsigned char* bgr, std::size_t from, std::size_t count,
                  unsigned char* levels) {
  for (std::size_t i = from; i < count; ++i) {
    levels[i] = gray_level(bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]);
  }
}

}  // namespace

bool gray_levels_by(VectorPass pass, const unsigned char* bgr, std::size_t count,
                    unsigned char* levels) {
  std::size_t done = 0;
  if (pass == VectorPass::sse2) {
#if defined(VELDRIX_SSE2)
    done = levels_sse2(bgr, count, levels);
#else
    return false;
#endif
  } else {
#if defined(__SSSE3__)
    done = levels_ssse3(bgr, count, levels);
#elif defined(VELDRIX_SSSE3_DISPATCH)
    if (!__builtin_cpu_supports("ssse3")) {
      return false;
    }
    done = levels_ssse3(bgr, count, levels);
#else
    return false;
#endif
  }
  plain_levels(bgr, done, count, levels);
  return true;
}

void gray_levels_of_many(const unsigned char* bgr, std::size_t count, unsigned char* levels) {
  std::size_t i = 0;
#if defined(__SSSE3__)
  i = levels_ssse3(bgr, count, levels);
#elif defined(VELDRIX_SSSE3_DISPATCH)
  static const bool have_ssse3 = __builtin_cpu_supports("ssse3");
  i = have_ssse3 ? levels_ssse3(bgr, count, levels) : levels_sse2(bgr, count, levels);
#elif defined(VELDRIX_SSE2)
  i = levels_sse2(bgr, count, levels);
#endif
  plain_levels(bgr, i, count, levels);
}

}  // namespace veldrix
