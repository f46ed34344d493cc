/*
 * Draws fresh random bits for each name and spells them in hex behind one of two prefixes.
 */
#include "io/temporary_names.h"

#include <cstddef>
#include <cstdint>
#include <random>

namespace veldrix {

namespace {

// 64 unguessable bits as 16 hex digits.
std::string unguessable_text() {
  std::random_device device;
  const std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
  std::string text(16, '0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The lowest four bits come first: 0x1f gives "f1" and then fourteen zeros.
    text[i] = "0123456789abcdef"[(value >> (4 * i)) & 0xFu];
  }
  return text;
}

}  // namespace

std::string temporary_leaf() { return ".veldrix-" + unguessable_text(); }

std::string spool_leaf() { return ".veldrix-spool-" + unguessable_text(); }

}  // namespace veldrix
