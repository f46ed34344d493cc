/*
 * Turns a colour's text into a background and blends 8-bit pixels over it. Reading tries the fixed
 * names first and then seven-character hex notation, filling the background only once the whole
 * text has proved valid. Blending takes that background's channels in the pixels' own
 * blue-green-red order.
 */
#include "core/background.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace veldrix {

namespace {

struct NamedColour {
  const char* name;
  unsigned char red, green, blue;
};

constexpr NamedColour named_colours[] = {
    {"white", 255, 255, 255}, {"black", 0, 0, 0}, {"gray", 128, 128, 128},
    {"grey", 128, 128, 128},  {"red", 255, 0, 0}, {"green", 0, 128, 0},
    {"blue", 0, 0, 255},
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Only text is folded to lower case, so name must already be lower case.
bool same_letters(std::string_view text, const char* name) {
  if (text.size() != std::strlen(name)) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != name[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool read_background(std::string_view text, Background& background) {
  const NamedColour* const named =
      std::find_if(std::begin(named_colours), std::end(named_colours),
                   [&](const NamedColour& colour) { return same_letters(text, colour.name); });
  if (named != std::end(named_colours)) {
    background = {true, named->blue, named->green, named->red};
    return true;
  }
  if (text.size() != 7 || text[0] != '#') {
    return false;
  }
  // Collected here first, so that a bad digit in a later pair leaves background untouched.
  unsigned char channels[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = hex_value(text[1 + 2 * i]);
    const int low = hex_value(text[2 + 2 * i]);
    if (high < 0 || low < 0) {
      return false;
    }
    channels[i] = static_cast<unsigned char>(high * 16 + low);
  }
  // The text gives red first, the struct blue: "#FF8000" becomes blue 0, green 128, red 255.
  background = {true, channels[2], channels[1], channels[0]};
  return true;
}

// Working forwards allows bgr to be bgra: each write at 3 * i + c lands at or before the sample
// just read.
void composite_bgra(const unsigned char* bgra, std::size_t count, const Background& background,
                    unsigned char* bgr) {
  const unsigned char bg[3] = {background.blue, background.green, background.red};
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned alpha = bgra[4 * i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // An exact integer form of composite_sample() at max 255.
      const unsigned sum = bgra[4 * i + c] * alpha + bg[c] * (255 - alpha) + 127;
      // Divides by 255 without a division: sample 200, alpha 128 over 255 gives sum 58112, then
      // 58340 >> 8 = 227.
      bgr[3 * i + c] = static_cast<unsigned char>((sum + (sum >> 8) + 1) >> 8);
    }
  }
}

}  // namespace veldrix
