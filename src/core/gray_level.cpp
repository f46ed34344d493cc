#include "core/gray_level.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELDRIX_SSE2 1
#if defined(__GNUC__) || defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__GNUC__) || defined(__AVX2__)
#include <immintrin.h>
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

// Each wider pass is compiled in where the compiler targets it, or with GCC
// and Clang for dispatch at run time.
#if defined(VELDRIX_SSE2) && (defined(__SSSE3__) || defined(__GNUC__))
#define VELDRIX_SSSE3_PASS 1
#if !defined(__SSSE3__)
#define VELDRIX_SSSE3_DISPATCH 1
#endif
#endif
#if defined(VELDRIX_SSE2) && (defined(__AVX2__) || defined(__GNUC__))
#define VELDRIX_AVX2_PASS 1
#if !defined(__AVX2__)
#define VELDRIX_AVX2_DISPATCH 1
#endif
#endif

#if defined(VELDRIX_SSSE3_PASS)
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

#if defined(VELDRIX_AVX2_PASS)
#if defined(VELDRIX_AVX2_DISPATCH)
#define VELDRIX_AVX2_TARGET __attribute__((target("avx2")))
#else
#define VELDRIX_AVX2_TARGET
#endif

// 16 bytes from each of two places, one in each half of the register.
VELDRIX_AVX2_TARGET inline __m256i load_both(const unsigned char* low, const unsigned char* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// levels_at() for two places at once, one in each half of the register.
VELDRIX_AVX2_TARGET inline __m256i levels_at_both(const unsigned char* low_at,
                                                  const unsigned char* high_at) {
  const __m256i first = load_both(low_at, high_at);
  const __m256i second = load_both(low_at + 1, high_at + 1);
  const __m256i third = load_both(low_at + 2, high_at + 2);
  const __m256i high = _mm256_max_epu8(_mm256_max_epu8(first, second), third);
  const __m256i low = _mm256_min_epu8(first, second);
  const __m256i odd = _mm256_and_si256(_mm256_xor_si256(high, low), _mm256_set1_epi8(1));
  return _mm256_sub_epi8(_mm256_avg_epu8(high, low), odd);
}

// The SSSE3 steps on 32 pixels (96 bytes) at a time, sixteen in each half
// of the 256-bit registers, whose byte shuffles stay within their half. The
// loads reach two bytes past the pixels, as there. Returns the pixels done.
VELDRIX_AVX2_TARGET std::size_t levels_avx2(const unsigned char* bgr, std::size_t count,
                                            unsigned char* levels) {
  const __m256i first =
      _mm256_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12,
                       15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i second =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m256i third =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  std::size_t i = 0;
  for (; i + 33 <= count; i += 32) {
    const unsigned char* at = bgr + 3 * i;
    const __m256i gathered = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(levels_at_both(at, at + 48), first),
                        _mm256_shuffle_epi8(levels_at_both(at + 16, at + 64), second)),
        _mm256_shuffle_epi8(levels_at_both(at + 32, at + 80), third));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + i), gathered);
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

namespace {

// Whether this build and processor have the pass.
bool have_pass(VectorPass pass) {
  switch (pass) {
    case VectorPass::sse2:
#if defined(VELDRIX_SSE2)
      return true;
#else
      return false;
#endif
    case VectorPass::ssse3:
#if defined(VELDRIX_SSSE3_DISPATCH)
      return __builtin_cpu_supports("ssse3");
#elif defined(VELDRIX_SSSE3_PASS)
      return true;
#else
      return false;
#endif
    case VectorPass::avx2:
#if defined(VELDRIX_AVX2_DISPATCH)
      return __builtin_cpu_supports("avx2");
#elif defined(VELDRIX_AVX2_PASS)
      return true;
#else
      return false;
#endif
  }
  return false;
}

// Runs pass (which this processor has) over as many pixels as it can, then
// the next narrower pass over what is left; returns the pixels done.
std::size_t vector_levels(VectorPass pass, const unsigned char* bgr, std::size_t count,
                          unsigned char* levels) {
  std::size_t done = 0;
#if defined(VELDRIX_AVX2_PASS)
  if (pass == VectorPass::avx2) {
    done = levels_avx2(bgr, count, levels);
#if defined(VELDRIX_SSSE3_PASS)
    pass = VectorPass::ssse3;
#else
    pass = VectorPass::sse2;
#endif
  }
#endif
#if defined(VELDRIX_SSSE3_PASS)
  if (pass == VectorPass::ssse3) {
    return done + levels_ssse3(bgr + 3 * done, count - done, levels + done);
  }
#endif
#if defined(VELDRIX_SSE2)
  if (pass == VectorPass::sse2) {
    done += levels_sse2(bgr + 3 * done, count - done, levels + done);
  }
#endif
  (void)pass;
  (void)bgr;
  (void)count;
  (void)levels;
  return done;
}

// The widest pass of this processor, found once.
VectorPass best_pass() {
  if (have_pass(VectorPass::avx2)) {
    return VectorPass::avx2;
  }
  return have_pass(VectorPass::ssse3) ? VectorPass::ssse3 : VectorPass::sse2;
}

}  // namespace

bool gray_levels_by(VectorPass pass, const unsigned char* bgr, std::size_t count,
                    unsigned char* levels) {
  if (!have_pass(pass)) {
    return false;
  }
  plain_levels(bgr, vector_levels(pass, bgr, count, levels), count, levels);
  return true;
}

void gray_levels_of_many(const unsigned char* bgr, std::size_t count, unsigned char* levels) {
  static const VectorPass best = best_pass();
  plain_levels(bgr, vector_levels(best, bgr, count, levels), count, levels);
}

}  // namespace veldrix
