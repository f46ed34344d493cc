#include "formats/colours.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define VELDRIX_SHUFFLE_PASS 1
#endif

namespace veldrix {

void rgb_to_bgr_plain(const unsigned char* rgb, std::size_t count, unsigned char* bgr) {
  for (std::size_t i = 0; i < count; ++i, rgb += 3, bgr += 3) {
    bgr[0] = rgb[2];
    bgr[1] = rgb[1];
    bgr[2] = rgb[0];
  }
}

namespace {

#if defined(VELDRIX_SHUFFLE_PASS)
// Five pixels a step: a 16-byte load, each triple reversed, a 16-byte store
// whose last byte the next step writes again. Stops while 16 bytes of both
// remain, so that neither reaches past its pixels. Returns the pixels done.
__attribute__((target("ssse3"))) std::size_t rgb_to_bgr_shuffled(const unsigned char* rgb,
                                                                 std::size_t count,
                                                                 unsigned char* bgr) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  std::size_t i = 0;
  for (; i + 6 <= count; i += 5) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 3 * i), _mm_shuffle_epi8(pixels, order));
  }
  return i;
}

bool have_shuffles() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

}  // namespace

void rgb_to_bgr(const unsigned char* rgb, std::size_t count, unsigned char* bgr) {
  std::size_t done = 0;
#if defined(VELDRIX_SHUFFLE_PASS)
  if (have_shuffles()) {
    done = rgb_to_bgr_shuffled(rgb, count, bgr);
  }
#endif
  rgb_to_bgr_plain(rgb + 3 * done, count - done, bgr + 3 * done);
}

}  // namespace veldrix
