// Whole-program tests of --background: pictures with alpha of every format
// that has it, their expected levels computed from the stored samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/codec_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::nl;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::ScratchFolder;
using veldrix_test::Shown;
using veldrix_test::write_file;

// Other sizes need more than a change here: pam writes 5 and 3 as text, sample lists one alpha for
// each of the 15 pixels, and the GIF code stores each size in a single byte with a zero after it.
constexpr int width = 5;
constexpr int height = 3;

// Sample (x, top row) of channel c (0 red, 1 green, 2 blue, 3 alpha) at
// depth max: distinct colours, and alphas from none to whole.
std::uint32_t sample(int x, int row, int c, std::uint32_t max) {
  const std::uint32_t alphas[width * height] = {0,   1,   64, 128, 255, 200, 30, 255,
                                                127, 254, 2,  99,  180, 16,  77};
  if (c == 3) {
    return alphas[row * width + x] * max / 255;
  }
  // The modulo keeps levels within 0 to 255: blue of pixel (4, 2) is 160 + 140 + 110 + 9 = 419, so
  // 163. At 16 bits the level is multiplied by 257 and at most 14 is added, which stays within
  // 65535 because no level here is 255.
  const std::uint32_t v = (std::uint32_t(40 * x + 70 * row + 55 * c + 9) % 256);
  return v * max / 255 + (max > 255 ? std::uint32_t(x * 3 + row) : 0);  // low bits show at 16
}

// The picture shown over bg (red, green, blue; gray: channel 0 alone).
Shown composited(std::uint32_t max, bool gray, const unsigned (&bg)[3], bool over) {
  Shown shown{width, height, {}};
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t a = sample(x, row, 3, max);
      for (int c = 0; c < 3; ++c) {
        std::uint32_t v = sample(x, row, gray ? 0 : c, max);
        if (over) {
          // The background is brought to the file's depth first: 0x30 becomes 48 * 257 = 12336 at
          // 65535. The weights of colour and background add up to max, and half of max rounds the
          // quotient. At 255, red of pixel (2, 0) is 89 with alpha 64: (89 * 64 + 48 * 191 + 127)
          // / 255 = 58.
          const std::uint64_t b = (bg[c] * max + 127) / 255;
          v = static_cast<std::uint32_t>((std::uint64_t{v} * a + b * (max - a) + max / 2) / max);
        }
        shown.rgb.push_back(static_cast<unsigned char>((v * 255 + max / 2) / max));
      }
    }
  }
  return shown;
}

std::string pam(std::uint32_t max, bool gray) {
  std::string file = "P7\nWIDTH 5\nHEIGHT 3\nDEPTH " + std::string(gray ? "2" : "4") + "\nMAXVAL " +
                     std::to_string(max) + "\nTUPLTYPE " +
                     (gray ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      for (int c : gray ? std::vector<int>{0, 3} : std::vector<int>{0, 1, 2, 3}) {
        const std::uint32_t v = sample(x, row, c, max);
        // PAM stores samples of a depth above 255 as two bytes, the high one first: 12596 is
        // written as 0x31 0x34.
        if (max > 255) {
          file += static_cast<char>(v >> 8);
        }
        file += static_cast<char>(v & 0xFF);
      }
    }
  }
  return file;
}

// A BMP file of 124-byte header and alpha bit fields A8 R8 G8 B8.
std::string bmp_with_alpha() {
  veldrix_test::BitmapLayout layout;
  layout.header_size = 124;
  layout.bits = 32;
  layout.compression = 3;
  layout.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  // The shifts must match the masks above: alpha from bit 24, red from 16, green from 8 and blue
  // from 0.
  return veldrix_test::make_any_bitmap(width, height, layout, [](std::int32_t x, std::int32_t row) {
    return sample(x, row, 3, 255) << 24 | sample(x, row, 0, 255) << 16 |
           sample(x, row, 1, 255) << 8 | sample(x, row, 2, 255);
  });
}

// A palette PNG of three entries, two of them made transparent by tRNS:
// entry i has the colour and alpha of pixel (i, 0); pixel (x, row) is
// entry (x + row) % 3.
std::string png_with_trns() {
  std::string palette;
  std::string alphas;
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) {
      palette += static_cast<char>(sample(i, 0, c, 255));
    }
  }
  // The two values are 0 and 1, so entry 0 vanishes into the background and entry 1 nearly does.
  alphas += static_cast<char>(sample(0, 0, 3, 255));
  alphas += static_cast<char>(sample(1, 0, 3, 255));
  std::string rows;
  for (int row = 0; row < height; ++row) {
    rows += '\0';
    for (int x = 0; x < width; ++x) {
      rows += static_cast<char>((x + row) % 3);
    }
  }
  return veldrix_test::png_of(width, height, 3, 8, rows, {{"PLTE", palette}, {"tRNS", alphas}});
}

Shown trns_shown(const unsigned (&bg)[3], bool over) {
  const Shown entries = composited(255, false, bg, over);  // row 0 holds the entries
  Shown shown{width, height, {}};
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      // This is the offset of the entry's first byte in row 0, from which three bytes are copied.
      // The conditional below makes a temporary copy on either side, and the const reference keeps
      // it alive to the end of the loop body.
      const std::size_t at = veldrix_test::at_pixel(width, (x + row) % 3, 0);
      // Entry 2 has no tRNS value: opaque.
      const Shown& from = (x + row) % 3 == 2 ? composited(255, false, bg, false) : entries;
      shown.rgb.insert(shown.rgb.end(), from.rgb.begin() + static_cast<long>(at),
                       from.rgb.begin() + static_cast<long>(at) + 3);
    }
  }
  return shown;
}

// A GIF file of the 5 x 3 picture's first three palette colours and a
// fourth that its graphic control block makes transparent: pixel (x, row)
// is index (x + 2 * row) % 4. Its LZW codes stay 3 bits wide: a clear code
// before every two pixels.
constexpr int gif_transparent = 3;

std::string gif_with_transparency() {
  std::string gif = "GIF89a";
  gif += std::string{static_cast<char>(width), 0, static_cast<char>(height), 0};
  // The length is given because the text holds zero bytes, and a string made from the literal
  // alone would stop at the first.
  gif += std::string("\xF1\x00\x00", 3);  // a global table of 4 entries
  for (int i = 0; i < 4; ++i) {
    for (int c = 0; c < 3; ++c) {
      gif += static_cast<char>(sample(i, 1, c, 255));
    }
  }
  gif += std::string("\x21\xF9\x04\x01\x00\x00", 6) + static_cast<char>(gif_transparent) + '\0';
  gif += std::string("\x2C\x00\x00\x00\x00", 5) +
         std::string{static_cast<char>(width), 0, static_cast<char>(height), 0, 0};
  // With four colours, codes 0 to 3 are pixels, 4 clears and 5 ends. The picture starts 4, 0, 1,
  // 4, 2, 3, and its 15 pixels, 8 clears and one end make 24 codes, or 72 bits.
  std::vector<unsigned> codes;
  for (int i = 0; i < width * height; ++i) {
    if (i % 2 == 0) {
      codes.push_back(4);  // clear
    }
    codes.push_back(static_cast<unsigned>((i % width + 2 * (i / width)) % 4));
  }
  codes.push_back(5);  // end
  std::string data;
  unsigned bits = 0;
  unsigned count = 0;
  for (unsigned code : codes) {
    // GIF packs codes from the lowest bit up: 4, 0 and 1 give 4 + 0 + 64 = 68 in nine bits, so
    // byte 0x44 goes out and one bit stays for the next code.
    bits |= code << count;
    for (count += 3; count >= 8; count -= 8, bits >>= 8) {
      data += static_cast<char>(bits & 0xFF);
    }
  }
  // The 72 bits fill nine bytes exactly, so no remainder is added here. One length byte precedes
  // the data, so this single block can hold 255 bytes at most; the zero after it ends the blocks
  // and 0x3B ends the file.
  data += count > 0 ? std::string(1, static_cast<char>(bits)) : std::string();
  gif +=
      std::string("\x02", 1) + static_cast<char>(data.size()) + data + std::string("\x00\x3B", 2);
  return gif;
}

Shown gif_shown(const unsigned (&bg)[3], bool over) {
  Shown shown{width, height, {}};
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      const int index = (x + 2 * row) % 4;
      for (int c = 0; c < 3; ++c) {
        // GIF transparency is all or nothing, so a clear pixel takes the background as it is, with
        // no blending.
        const bool clear = over && index == gif_transparent;
        shown.rgb.push_back(static_cast<unsigned char>(clear ? bg[c] : sample(index, 1, c, 255)));
      }
    }
  }
  return shown;
}

// One format's test picture. Either written returns the file's bytes, or command makes the file
// with the programs in tools; shown gives the expected pixels, composited or with alpha ignored.
// The name in file must be a, a dot and an ending, because the test builds the output names from
// its first two characters.
struct AlphaCase {
  const char* name;
  const char* file;
  std::function<std::string()> written;  // in code; or null: made by command
  const char* tools;
  const char* command;  // from in.pam or in16.pam
  std::function<Shown(const unsigned (&)[3], bool)> shown;
};

Shown rgba8(const unsigned (&bg)[3], bool over) { return composited(255, false, bg, over); }
Shown rgba16(const unsigned (&bg)[3], bool over) { return composited(65535, false, bg, over); }

TEST(TransparentPictures, CompositesEveryFormatsAlpha) {
  const AlphaCase cases[] = {
      {"PAM RGB_ALPHA", "a.pam", [] { return pam(255, false); }, "", "", rgba8},
      {"PAM RGB_ALPHA 16-bit", "a.pam", [] { return pam(65535, false); }, "", "", rgba16},
      {"PAM GRAYSCALE_ALPHA", "a.pam", [] { return pam(255, true); }, "", "",
       [](const unsigned(&bg)[3], bool over) { return composited(255, true, bg, over); }},
      {"BMP alpha bit fields", "a.bmp", bmp_with_alpha, "", "", rgba8},
      {"PNG palette tRNS", "a.png", png_with_trns, "", "", trns_shown},
      {"PNG RGBA", "a.png", nullptr, "convert", "convert in.pam a.png", rgba8},
      {"PNG RGBA 16-bit", "a.png", nullptr, "convert", "convert in16.pam a.png", rgba16},
      {"TIFF RGBA", "a.tif", nullptr, "convert", "convert in.pam a.tif", rgba8},
      {"TIFF RGBA 16-bit", "a.tif", nullptr, "convert", "convert in16.pam a.tif", rgba16},
      {"WebP lossless", "a.webp", nullptr, "convert cwebp",
       "convert in.pam a.png && cwebp -quiet -lossless -exact a.png -o a.webp", rgba8},
      {"GIF transparent index", "a.gif", gif_with_transparency, "", "", gif_shown},
      {"JPEG XL lossless", "a.jxl", nullptr, "convert cjxl",
       "convert in.pam in.png && cjxl -q 100 in.png a.jxl", rgba8},
      {"AVIF lossless", "a.avif", nullptr, "convert avifenc",
       "convert in.pam in.png && avifenc -l in.png a.avif", rgba8},
  };
  const unsigned bg[3] = {0x30, 0x80, 0xF0};
  std::string not_run;
  for (const AlphaCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    if (c.written) {
      write_file(folder.path / c.file, c.written());
    } else {
      const std::string missing = veldrix_test::missing_tools(c.tools);
      if (!missing.empty()) {
        // Missing tools leave out this case alone. The names are gathered and reported after the
        // loop, since a skip here would leave the whole test.
        not_run += std::string(" ") + c.name + " (needs" + missing + ")";
        continue;
      }
      write_file(folder.path / "in.pam", pam(255, false));
      write_file(folder.path / "in16.pam", pam(65535, false));
      ASSERT_EQ(std::system(("cd '" + folder.path.string() + "' && " + c.command).c_str()), 0);
    }
    const veldrix_test::ProgramResult result =
        run_program(folder.path, {"--background", "#3080F0", "-c", "-g", c.file});
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::string stem = std::string(c.file).substr(0, 2);
    const std::string pix = read_file(folder.path / (stem + "pix"));
    EXPECT_EQ(pix, veldrix_test::expected_pix(c.shown(bg, true)));
    EXPECT_EQ(read_file(folder.path / (stem + "csv")), veldrix_test::pixel_lines(pix));
    // The copy's first pixel is PIX pixel (0, 0).
    const std::string copy = read_file(folder.path / "g_a.bmp");
    ASSERT_GT(copy.size(), 54U);
    EXPECT_EQ(
        std::to_string(static_cast<unsigned char>(copy[54])),
        pix.substr(pix.find("0,0,") + 4, pix.find('\r', pix.find("0,0,")) - pix.find("0,0,") - 4));
    if (c.written) {
      // Without the switch alpha is not used.
      ASSERT_EQ(run_program(folder.path, {c.file}).status, 0);
      EXPECT_EQ(read_file(folder.path / (stem + "pix")),
                veldrix_test::expected_pix(c.shown(bg, false)));
    }
  }
  if (!not_run.empty()) {
    GTEST_SKIP() << "not run:" << not_run;
  }
}

TEST(TransparentPictures, RefusesAColourItDoesNotKnow) {
  ScratchFolder folder;
  write_file(folder.path / "a.pam", pam(255, false));
  // The first is one digit short of #RRGGBB, the second a name outside the list in the message.
  for (const char* colour : {"#12345", "purple"}) {
    SCOPED_TRACE(colour);
    const veldrix_test::ProgramResult result =
        run_program(folder.path, {"--background", colour, "a.pam"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "veldrix: --background: white, black, gray, red, green, blue or #RRGGBB must follow "
              "it" +
                  nl);
    // The input is still the only file, so a refused run leaves no output behind.
    EXPECT_EQ(veldrix_test::files_in(folder.path), std::vector<std::string>{"a.pam"});
  }
  EXPECT_EQ(run_program(folder.path, {"--background"}).status, 1);
}

}  // namespace
