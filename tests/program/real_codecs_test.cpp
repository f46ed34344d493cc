// Pictures written and read by encoders and decoders nobody here wrote:
// ImageMagick, GraphicsMagick, ffmpeg, Pillow and netpbm. Every PIX line is
// checked against the source pixels or an independent decode of the same file,
// and the grayscale copy must decode to red = green = blue = the PIX gray level
// of the same pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/codec_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace veldrix_test;

struct Picture : Shown {
  std::vector<unsigned char> alpha;  // one per pixel, top row first; empty when opaque
};

struct Encoder {
  const char* name;
  const char* tool;
  const char* command;  // in.ppm -> in.bmp
};

const Encoder encoders[] = {
    {"ImageMagick BMP3", "convert", "convert in.ppm -type TrueColor BMP3:in.bmp"},
    {"netpbm ppmtobmp", "ppmtobmp", "ppmtobmp -bpp=24 in.ppm > in.bmp 2>/dev/null"},
};

struct Decoder {
  const char* name;
  const char* tool;
  const char* command;  // g_in.bmp -> out.ppm
};

const Decoder decoders[] = {
    // stream hands out BMP rows in stored order, so convert decodes instead.
    {"ImageMagick convert", "convert",
     "convert g_in.bmp -depth 8 RGB:out.rgb && identify -format '%w %h' g_in.bmp > out.size"},
    {"netpbm bmptopnm", "bmptopnm", "bmptopnm g_in.bmp > out.ppm 2>/dev/null"},
};

// The independent decode of an encoder's file, top row first.
const Decoder reference_decoder = {
    "ImageMagick convert", "convert",
    "convert in.bmp -depth 8 RGB:out.rgb && identify -format '%w %h' in.bmp > out.size"};

// Decodes a file in folder with decoder; returns false if the decoder failed.
bool decode(const fs::path& folder, const Decoder& decoder, Picture& decoded) {
  if (run_shell("cd '" + folder.string() + "' && " + decoder.command) != 0) {
    return false;
  }
  if (std::string(decoder.tool) == "convert") {
    return read_raw_rgb(folder / "out.rgb", folder / "out.size", decoded);
  }
  return from_ppm(read_file(folder / "out.ppm"), decoded);
}

// Decodes the grayscale copy in folder with each decoder and expects red =
// green = blue = the gray level of the same pixel of expected.
void expect_copy_decodes_as_gray(const fs::path& folder, const Picture& expected) {
  for (const Decoder& decoder : decoders) {
    SCOPED_TRACE(decoder.name);
    Picture decoded;
    ASSERT_TRUE(decode(folder, decoder, decoded));
    ASSERT_EQ(decoded.width, expected.width);
    ASSERT_EQ(decoded.height, expected.height);
    for (int row = 0; row < expected.height; ++row) {
      for (int x = 0; x < expected.width; ++x) {
        const std::size_t at = static_cast<std::size_t>((row * expected.width + x) * 3);
        const unsigned gray = gray_at(expected, x, row);
        EXPECT_EQ(decoded.rgb[at], gray) << "x=" << x << " top row " << row;
        EXPECT_EQ(decoded.rgb[at + 1], gray);
        EXPECT_EQ(decoded.rgb[at + 2], gray);
      }
    }
  }
}

TEST(RealCodecs, EncodedPicturesConvertAndTheCopyDecodesAsGray) {
  const std::string missing = missing_tools("convert identify ppmtobmp bmptopnm");
  if (!missing.empty()) {
    GTEST_SKIP() << "ImageMagick and netpbm are needed; missing:" << missing;
  }
  const struct { int width, height; } sizes[] = {{1, 3}, {2, 3}, {3, 2}, {4, 3}, {5, 4}, {37, 23}};
  for (const auto& size : sizes) {
    const Picture picture{test_picture(size.width, size.height), {}};
    for (const Encoder& encoder : encoders) {
      SCOPED_TRACE(std::string(encoder.name) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      ScratchFolder folder;
      write_file(folder.path / "in.ppm", to_ppm(picture));
      ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && " + encoder.command), 0);

      const auto result = run_program(folder.path, {"-c", "-g", "in.bmp"});
      ASSERT_EQ(result.status, 0) << result.console;
      const std::string pix = read_file(folder.path / "in.pix");
      EXPECT_EQ(pix, expected_pix(picture));
      EXPECT_EQ(read_file(folder.path / "in.csv"), pixel_lines(pix));
      // Same length as the source: header and row layout are the source's.
      EXPECT_EQ(read_file(folder.path / "g_in.bmp").size(),
                read_file(folder.path / "in.bmp").size());
      expect_copy_decodes_as_gray(folder.path, picture);
    }
  }
}

// The whole BMP family as encoders write it by default or on request: each
// row names the layout its command is known to produce, so the table shows
// which layout each case covers, and the file is checked to be that layout
// before it is converted. None of these encoders writes a top-down or an RLE4
// file.

struct Colour {
  unsigned char red, green, blue;
};

Colour colour(int red, int green, int blue) {
  return {static_cast<unsigned char>(red), static_cast<unsigned char>(green),
          static_cast<unsigned char>(blue)};
}

Picture paint(int width, int height, const std::function<Colour(int x, int top_row)>& pixel) {
  Picture picture{{width, height, {}}, {}};
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      const Colour c = pixel(x, row);
      picture.rgb.insert(picture.rgb.end(), {c.red, c.green, c.blue});
    }
  }
  return picture;
}

enum class Drawing {
  colours_7x5,   // 35 distinct colours; rows need padding at every bpp below 32
  colours_13x4,  // 52 distinct colours; other padding counts
  photo,         // 61 x 43, smooth gradients with a little noise, 2623 colours
  transparent,   // 13 x 6, alpha from 0 to 255
  gray,          // 13 x 5, red = green = blue, 0 to 255
  few_colours,   // 13 x 7 drawing of 6 colours with runs, for 4-bit palettes and RLE
  two_colours,   // 9 x 5, two colours, for 1-bit palettes
};

Picture drawing(Drawing which) {
  switch (which) {
    case Drawing::colours_7x5:
      return {test_picture(7, 5), {}};
    case Drawing::colours_13x4:
      return {test_picture(13, 4), {}};
    case Drawing::photo:
      return paint(61, 43, [](int x, int row) {
        return colour(20 + 3 * x + row, 240 - 2 * x - 2 * row, 60 + x * row / 16 + ((x ^ row) & 3));
      });
    case Drawing::transparent: {
      Picture picture{test_picture(13, 6), {}};
      for (int row = 0; row < picture.height; ++row) {
        for (int x = 0; x < picture.width; ++x) {
          const int alpha = x == 0 ? 0 : x == picture.width - 1 ? 255 : (29 * x + 71 * row) % 256;
          picture.alpha.push_back(static_cast<unsigned char>(alpha));
        }
      }
      return picture;
    }
    case Drawing::gray:
      return paint(13, 5, [](int x, int row) {
        const int level = x == 12 && row == 4 ? 255 : (19 * x + 53 * row) % 256;
        return colour(level, level, level);
      });
    case Drawing::few_colours:
      return paint(13, 7, [](int x, int row) {
        if (x == 12 && row == 0) return colour(255, 255, 255);
        if ((x + row) % 11 == 0) return colour(0, 0, 0);
        if (x == row + 6) return colour(20, 60, 180);
        if (row == 5 && x < 10) return colour(30, 160, 70);
        if (x >= 2 && x <= 6 && row >= 1 && row <= 4) return colour(200, 30, 40);
        return colour(250, 240, 200);
      });
    case Drawing::two_colours:
      return paint(9, 5, [](int x, int row) {
        return (x / 2 + row) % 3 == 0 ? colour(200, 30, 40) : colour(20, 180, 60);
      });
  }
  return {};
}

bool is_gray(const Picture& picture) {
  for (std::size_t at = 0; at < picture.rgb.size(); at += 3) {
    if (picture.rgb[at] != picture.rgb[at + 1] || picture.rgb[at] != picture.rgb[at + 2]) {
      return false;
    }
  }
  return true;
}

std::string to_pgm(const Picture& picture) {
  std::string bytes =
      "P5\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
  for (std::size_t at = 0; at < picture.rgb.size(); at += 3) {
    bytes += static_cast<char>(picture.rgb[at]);
  }
  return bytes;
}

// PAM, with an alpha channel when the picture has one.
std::string to_pam(const Picture& picture) {
  const bool alpha = !picture.alpha.empty();
  std::string bytes = "P7\nWIDTH " + std::to_string(picture.width) + "\nHEIGHT " +
                      std::to_string(picture.height) + (alpha ? "\nDEPTH 4" : "\nDEPTH 3") +
                      "\nMAXVAL 255\nTUPLTYPE " + (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
  for (std::size_t pixel = 0; pixel < picture.rgb.size() / 3; ++pixel) {
    bytes.append(picture.rgb.begin() + static_cast<std::ptrdiff_t>(3 * pixel),
                 picture.rgb.begin() + static_cast<std::ptrdiff_t>(3 * pixel + 3));
    if (alpha) {
      bytes += static_cast<char>(picture.alpha[pixel]);
    }
  }
  return bytes;
}

// Raw red, green, blue, alpha (255 when opaque), top row first: Pillow reads
// no PAM with alpha.
std::string to_rgba(const Picture& picture) {
  std::string bytes;
  for (std::size_t pixel = 0; pixel < picture.rgb.size() / 3; ++pixel) {
    bytes.append(picture.rgb.begin() + static_cast<std::ptrdiff_t>(3 * pixel),
                 picture.rgb.begin() + static_cast<std::ptrdiff_t>(3 * pixel + 3));
    bytes += static_cast<char>(picture.alpha.empty() ? 255 : picture.alpha[pixel]);
  }
  return bytes;
}

// What decides a file's layout: header size (u32 at 14); bits per pixel (u16
// at 24 under the 12-byte header, at 28 otherwise); compression (u32 at 30,
// none under the 12- and 16-byte headers).
struct Layout {
  std::uint32_t header_size;
  std::uint32_t bpp;
  std::uint32_t compression;
};

std::uint32_t u16_at(const std::string& bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + 1])) << 8;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  return u16_at(bytes, offset) | u16_at(bytes, offset + 2) << 16;
}

std::string describe(Layout layout) {
  return "header " + std::to_string(layout.header_size) + ", " + std::to_string(layout.bpp) +
         " bpp, compression " + std::to_string(layout.compression);
}

std::string describe_file(const std::string& bmp) {
  if (bmp.size() < 34 || bmp.compare(0, 2, "BM") != 0) {
    return "no BMP file of " + std::to_string(bmp.size()) + " bytes";
  }
  const std::uint32_t header_size = u32_at(bmp, 14);
  if (header_size == 12) {
    return describe({header_size, u16_at(bmp, 24), 0});
  }
  return describe({header_size, u16_at(bmp, 28), header_size == 16 ? 0 : u32_at(bmp, 30)});
}

// Today's layout, whose grayscale copy keeps the source's header and
// alignment bytes.
bool is_canonical(const std::string& bmp) {
  return u32_at(bmp, 14) == 40 && u16_at(bmp, 28) == 24 && u32_at(bmp, 30) == 0 &&
         u32_at(bmp, 10) == 54 && static_cast<std::int32_t>(u32_at(bmp, 22)) >= 0;
}

// The grayscale copy of any other layout: a 54-byte header of its own (the
// source's resolution, none under the 12- and 16-byte headers), then the rows
// bottom-up, each pixel gray, gray, gray, the alignment bytes zero.
std::string expected_copy(const std::string& source, const Picture& picture) {
  const auto width = static_cast<std::uint32_t>(picture.width);
  const std::uint32_t row_size = (3 * width + 3) / 4 * 4;
  const bool resolution = u32_at(source, 14) >= 40;
  std::string copy = bitmap_header(picture.width, picture.height,
                                   resolution ? static_cast<std::int32_t>(u32_at(source, 38)) : 0,
                                   resolution ? static_cast<std::int32_t>(u32_at(source, 42)) : 0);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      copy.append(3, static_cast<char>(gray_at(picture, x, picture.height - 1 - y)));
    }
    copy.append(row_size - 3 * width, '\0');
  }
  return copy;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += {digits[byte >> 4], digits[byte & 15], ' '};
  }
  return text;
}

// The reference pixels are ImageMagick's decode of the encoder's file (it
// decodes 5- and 6-bit fields by bit replication, as the program does); what
// the decode is checked against or corrected by:
enum class Pixels {
  source,     // the file holds the picture's own colours: the decode gives them back
  quantised,  // the encoder chose the colours (palette, dithering, fewer bits)
  // 16-bit 4-4-4 fields: ImageMagick widens v to v << 4, the program repeats
  // the bits (v << 4 | v)
  four_bit_fields,
};

struct EncodedLayout {
  const char* name;
  const char* tools;    // commands the encoder needs; "pillow" is a python3 with Pillow
  const char* command;  // in.ppm, in.pgm (gray pictures), in.pam or in.rgba -> in.bmp;
                        // {python}, {w} and {h} are filled in
  Drawing drawing;
  // The layout the command writes of that picture.
  std::uint32_t header_size;
  std::uint32_t bpp;
  std::uint32_t compression;
  Pixels pixels;
};

void PrintTo(const EncodedLayout& row, std::ostream* out) { *out << row.name; }

#define PILLOW(mode_and_save) "{python} -c \"from PIL import Image; " mode_and_save "\""

const EncodedLayout encoded_layouts[] = {
    // ImageMagick writes a palette when asked or when a PNG source has few
    // colours; a palette of more than 16 colours is RLE8 unless -compress None.
    {"ImageMagick_BMP3", "convert", "convert in.ppm -type TrueColor BMP3:in.bmp",
     Drawing::colours_7x5, 40, 24, 0, Pixels::source},
    {"ImageMagick_default", "convert", "convert in.ppm in.bmp", Drawing::photo, 124, 24, 0,
     Pixels::source},
    {"ImageMagick_default_13x4", "convert", "convert in.ppm in.bmp", Drawing::colours_13x4, 124, 24,
     0, Pixels::source},
    {"ImageMagick_default_transparent", "convert", "convert in.pam in.bmp", Drawing::transparent,
     124, 32, 3, Pixels::source},
    {"ImageMagick_default_gray", "convert", "convert in.pgm in.bmp", Drawing::gray, 108, 24, 0,
     Pixels::source},
    {"ImageMagick_default_gray_PNG", "convert", "convert in.pgm in.png && convert in.png in.bmp",
     Drawing::gray, 108, 8, 1, Pixels::source},
    {"ImageMagick_default_few_colours_PNG", "convert",
     "convert in.ppm in.png && convert in.png in.bmp", Drawing::few_colours, 124, 4, 0,
     Pixels::source},
    {"ImageMagick_BMP2", "convert", "convert in.ppm BMP2:in.bmp", Drawing::photo, 12, 24, 0,
     Pixels::source},
    {"ImageMagick_BMP2_palette_4_bit", "convert", "convert in.ppm -type Palette BMP2:in.bmp",
     Drawing::few_colours, 12, 4, 0, Pixels::source},
    {"ImageMagick_BMP2_palette_8_bit", "convert", "convert in.ppm -type Palette BMP2:in.bmp",
     Drawing::colours_13x4, 12, 8, 0, Pixels::source},
    {"ImageMagick_palette_4_bit", "convert", "convert in.ppm -type Palette in.bmp",
     Drawing::few_colours, 124, 4, 0, Pixels::source},
    {"ImageMagick_palette_1_bit", "convert", "convert in.ppm -type Palette in.bmp",
     Drawing::two_colours, 124, 1, 0, Pixels::source},
    {"ImageMagick_palette_many_colours", "convert", "convert in.ppm -type Palette in.bmp",
     Drawing::photo, 124, 8, 1, Pixels::quantised},
    {"ImageMagick_palette_RLE", "convert", "convert in.ppm -type Palette -compress RLE in.bmp",
     Drawing::few_colours, 124, 8, 1, Pixels::source},
    {"ImageMagick_palette_RLE_7x5", "convert", "convert in.ppm -type Palette -compress RLE in.bmp",
     Drawing::colours_7x5, 124, 8, 1, Pixels::source},
    {"ImageMagick_palette_uncompressed", "convert",
     "convert in.ppm -type Palette -compress None in.bmp", Drawing::photo, 124, 8, 0,
     Pixels::quantised},
    {"ImageMagick_monochrome", "convert", "convert in.ppm -monochrome in.bmp", Drawing::photo, 108,
     1, 0, Pixels::quantised},

    {"GraphicsMagick_default", "gm", "gm convert in.ppm in.bmp", Drawing::colours_13x4, 40, 24, 0,
     Pixels::source},
    {"GraphicsMagick_default_transparent", "gm", "gm convert in.pam in.bmp", Drawing::transparent,
     108, 32, 3, Pixels::source},
    {"GraphicsMagick_default_gray_PNG", "gm",
     "gm convert in.pgm in.png && gm convert in.png in.bmp", Drawing::gray, 40, 8, 1,
     Pixels::source},
    {"GraphicsMagick_palette_4_bit", "gm", "gm convert in.ppm -type Palette in.bmp",
     Drawing::few_colours, 40, 4, 0, Pixels::source},
    {"GraphicsMagick_palette_RLE", "gm", "gm convert in.ppm -type Palette in.bmp",
     Drawing::colours_7x5, 40, 8, 1, Pixels::source},

    {"ffmpeg_default", "ffmpeg", "ffmpeg -v error -i in.ppm in.bmp", Drawing::colours_7x5, 40, 24,
     0, Pixels::source},
    {"ffmpeg_bgra", "ffmpeg", "ffmpeg -v error -i in.pam -pix_fmt bgra in.bmp",
     Drawing::transparent, 40, 32, 0, Pixels::source},
    {"ffmpeg_rgb555le", "ffmpeg", "ffmpeg -v error -i in.ppm -pix_fmt rgb555le in.bmp",
     Drawing::photo, 40, 16, 0, Pixels::quantised},
    {"ffmpeg_rgb555le_7x5", "ffmpeg", "ffmpeg -v error -i in.ppm -pix_fmt rgb555le in.bmp",
     Drawing::colours_7x5, 40, 16, 0, Pixels::quantised},
    {"ffmpeg_rgb565le", "ffmpeg", "ffmpeg -v error -i in.ppm -pix_fmt rgb565le in.bmp",
     Drawing::photo, 40, 16, 3, Pixels::quantised},
    {"ffmpeg_rgb444le", "ffmpeg", "ffmpeg -v error -i in.ppm -pix_fmt rgb444le in.bmp",
     Drawing::photo, 40, 16, 3, Pixels::four_bit_fields},
    {"ffmpeg_rgb444le_13x4", "ffmpeg", "ffmpeg -v error -i in.ppm -pix_fmt rgb444le in.bmp",
     Drawing::colours_13x4, 40, 16, 3, Pixels::four_bit_fields},
    {"ffmpeg_pal8", "ffmpeg", "ffmpeg -v error -i in.ppm -pix_fmt pal8 in.bmp", Drawing::photo, 40,
     8, 0, Pixels::quantised},
    {"ffmpeg_gray", "ffmpeg", "ffmpeg -v error -i in.pgm -pix_fmt gray in.bmp", Drawing::gray, 40,
     8, 0, Pixels::source},
    {"ffmpeg_monob", "ffmpeg", "ffmpeg -v error -i in.ppm -pix_fmt monob in.bmp", Drawing::photo,
     40, 1, 0, Pixels::quantised},

    {"Pillow_RGB", "pillow", PILLOW("Image.open('in.ppm').save('in.bmp')"), Drawing::colours_7x5,
     40, 24, 0, Pixels::source},
    {"Pillow_RGBA", "pillow",
     PILLOW("Image.frombytes('RGBA', ({w}, {h}), open('in.rgba', 'rb').read()).save('in.bmp')"),
     Drawing::transparent, 40, 32, 0, Pixels::source},
    {"Pillow_L", "pillow", PILLOW("Image.open('in.pgm').save('in.bmp')"), Drawing::gray, 40, 8, 0,
     Pixels::source},
    {"Pillow_P", "pillow", PILLOW("Image.open('in.ppm').convert('P').save('in.bmp')"),
     Drawing::photo, 40, 8, 0, Pixels::quantised},
    {"Pillow_P_few_colours", "pillow",
     PILLOW("Image.open('in.ppm').convert('P', palette=Image.ADAPTIVE).save('in.bmp')"),
     Drawing::few_colours, 40, 8, 0, Pixels::source},
    {"Pillow_1", "pillow", PILLOW("Image.open('in.ppm').convert('1').save('in.bmp')"),
     Drawing::photo, 40, 1, 0, Pixels::quantised},

    // ppmtobmp picks the smallest palette that holds the picture's colours.
    {"ppmtobmp_default", "ppmtobmp", "ppmtobmp in.ppm > in.bmp 2>/dev/null", Drawing::photo, 40, 24,
     0, Pixels::source},
    {"ppmtobmp_default_8_bit", "ppmtobmp", "ppmtobmp in.ppm > in.bmp 2>/dev/null",
     Drawing::colours_13x4, 40, 8, 0, Pixels::source},
    {"ppmtobmp_default_4_bit", "ppmtobmp", "ppmtobmp in.ppm > in.bmp 2>/dev/null",
     Drawing::few_colours, 40, 4, 0, Pixels::source},
    {"ppmtobmp_default_1_bit", "ppmtobmp", "ppmtobmp in.ppm > in.bmp 2>/dev/null",
     Drawing::two_colours, 40, 1, 0, Pixels::source},
    {"ppmtobmp_default_gray", "ppmtobmp", "ppmtobmp in.pgm > in.bmp 2>/dev/null", Drawing::gray, 40,
     8, 0, Pixels::source},
    {"ppmtobmp_bpp_1", "ppmtobmp", "ppmtobmp -bpp=1 in.ppm > in.bmp 2>/dev/null",
     Drawing::two_colours, 40, 1, 0, Pixels::source},
    {"ppmtobmp_bpp_4", "ppmtobmp", "ppmtobmp -bpp=4 in.ppm > in.bmp 2>/dev/null",
     Drawing::few_colours, 40, 4, 0, Pixels::source},
    {"ppmtobmp_bpp_4_two_colours", "ppmtobmp", "ppmtobmp -bpp=4 in.ppm > in.bmp 2>/dev/null",
     Drawing::two_colours, 40, 4, 0, Pixels::source},
    {"ppmtobmp_bpp_8", "ppmtobmp", "ppmtobmp -bpp=8 in.ppm > in.bmp 2>/dev/null",
     Drawing::colours_7x5, 40, 8, 0, Pixels::source},
    {"ppmtobmp_bpp_24", "ppmtobmp", "ppmtobmp -bpp=24 in.ppm > in.bmp 2>/dev/null",
     Drawing::colours_13x4, 40, 24, 0, Pixels::source},
    {"ppmtobmp_os2", "ppmtobmp", "ppmtobmp -os2 in.ppm > in.bmp 2>/dev/null", Drawing::photo, 12,
     24, 0, Pixels::source},
    {"ppmtobmp_os2_8_bit", "ppmtobmp", "ppmtobmp -os2 in.ppm > in.bmp 2>/dev/null",
     Drawing::colours_7x5, 12, 8, 0, Pixels::source},
    {"ppmtobmp_os2_4_bit", "ppmtobmp", "ppmtobmp -os2 in.ppm > in.bmp 2>/dev/null",
     Drawing::few_colours, 12, 4, 0, Pixels::source},
    {"ppmtobmp_os2_1_bit", "ppmtobmp", "ppmtobmp -os2 in.ppm > in.bmp 2>/dev/null",
     Drawing::two_colours, 12, 1, 0, Pixels::source},
};

#undef PILLOW

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

class EncodedLayouts : public testing::TestWithParam<EncodedLayout> {};

TEST_P(EncodedLayouts, ConvertPixelForPixelAndTheCopyDecodesAsGray) {
  const EncodedLayout& row = GetParam();
  // ImageMagick gives the reference pixels; ImageMagick and netpbm decode the copy.
  const std::string missing = missing_tools(std::string(row.tools) + " convert identify bmptopnm");
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << row.tools << " convert identify bmptopnm; missing:" << missing;
  }
  const Picture picture = drawing(row.drawing);
  ScratchFolder folder;
  write_file(folder.path / "in.ppm", to_ppm(picture));
  write_file(folder.path / "in.pam", to_pam(picture));
  write_file(folder.path / "in.rgba", to_rgba(picture));
  if (is_gray(picture)) {
    write_file(folder.path / "in.pgm", to_pgm(picture));
  }
  std::string command = row.command;
  replace_all(command, "{python}", pillow_python());
  replace_all(command, "{w}", std::to_string(picture.width));
  replace_all(command, "{h}", std::to_string(picture.height));
  ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && " + command), 0) << command;
  const std::string bmp = read_file(folder.path / "in.bmp");
  ASSERT_EQ(describe_file(bmp), describe({row.header_size, row.bpp, row.compression}));

  Picture reference;
  ASSERT_TRUE(decode(folder.path, reference_decoder, reference));
  ASSERT_EQ(reference.width, picture.width);
  ASSERT_EQ(reference.height, picture.height);
  if (row.pixels == Pixels::four_bit_fields) {
    for (unsigned char& value : reference.rgb) {
      ASSERT_EQ(value & 0x0F, 0) << "ImageMagick no longer widens 4-bit fields to v << 4";
      value = static_cast<unsigned char>(value | value >> 4);
    }
  }
  if (row.pixels == Pixels::source) {
    EXPECT_EQ(reference.rgb, picture.rgb) << "the reference decode lost the source pixels";
  }

  const auto result = run_program(folder.path, {"-c", "-g", "in.bmp"});
  ASSERT_EQ(result.status, 0) << result.console;
  const std::string detail = detail_line(picture.width, picture.height);
  EXPECT_EQ(result.console.substr(0, detail.size()), detail);
  const std::string pix = read_file(folder.path / "in.pix");
  EXPECT_EQ(pix, expected_pix(reference));
  EXPECT_EQ(read_file(folder.path / "in.csv"), pixel_lines(pix));

  const std::string copy = read_file(folder.path / "g_in.bmp");
  if (is_canonical(bmp)) {
    EXPECT_EQ(copy, reference_outputs(bmp).gray);
  } else {
    const std::string expected = expected_copy(bmp, reference);
    EXPECT_EQ(hex(copy.substr(0, 54)), hex(expected.substr(0, 54))) << "the copy's header";
    ASSERT_GE(copy.size(), 54u);
    EXPECT_EQ(hex(copy.substr(54)), hex(expected.substr(54))) << "the copy's rows";
  }
  expect_copy_decodes_as_gray(folder.path, reference);
}

INSTANTIATE_TEST_SUITE_P(RealCodecs, EncodedLayouts, testing::ValuesIn(encoded_layouts),
                         [](const testing::TestParamInfo<EncodedLayout>& test) {
                           return std::string(test.param.name);
                         });

// The layouts no encoder here writes, made by the tests' own writer from a
// picture they hold exactly: RLE4, top-down rows, 2-bit palettes, bit fields
// with alpha (compression 6) and the 16- and 64-byte OS/2 headers. The PIX
// file must be the picture's, and the grayscale copy must decode in
// ImageMagick and netpbm as gray, gray, gray of each PIX level.
TEST(RealCodecs, HandMadeLayoutsConvertAndTheCopyDecodesAsGray) {
  const std::string missing = missing_tools("convert identify bmptopnm");
  if (!missing.empty()) {
    GTEST_SKIP() << "ImageMagick and netpbm decode the copies; missing:" << missing;
  }
  struct Case {
    const char* name;
    Drawing drawing;
    std::uint32_t header_size;
    std::uint32_t bits;
    std::uint32_t compression;
    bool top_down;
  };
  const Case cases[] = {
      {"RLE4", Drawing::few_colours, 40, 4, 2, false},
      {"RLE4 under a V5 header", Drawing::few_colours, 124, 4, 2, false},
      {"top-down 24 bits", Drawing::photo, 40, 24, 0, true},
      {"top-down 8 bits", Drawing::colours_13x4, 40, 8, 0, true},
      {"top-down 1 bit", Drawing::two_colours, 108, 1, 0, true},
      {"top-down 32-bit bit fields with alpha", Drawing::transparent, 124, 32, 6, true},
      {"2 bits", Drawing::two_colours, 40, 2, 0, false},
      {"2 bits under the 64-byte header", Drawing::two_colours, 64, 2, 0, false},
      {"bit fields with alpha after the header", Drawing::transparent, 40, 32, 6, false},
      {"bit fields with alpha, 56-byte header", Drawing::transparent, 56, 32, 6, false},
      {"16-byte header, 24 bits", Drawing::photo, 16, 24, 0, false},
      {"16-byte header, 8 bits", Drawing::colours_13x4, 16, 8, 0, false},
      {"16-byte header, 4 bits", Drawing::few_colours, 16, 4, 0, false},
      {"64-byte header, 24 bits", Drawing::photo, 64, 24, 0, false},
      {"64-byte header, 8 bits", Drawing::colours_7x5, 64, 8, 0, false},
      {"64-byte header, RLE8", Drawing::few_colours, 64, 8, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture = drawing(c.drawing);
    BitmapLayout layout;
    layout.header_size = c.header_size;
    layout.bits = c.bits;
    layout.compression = c.compression;
    layout.top_down = c.top_down;
    if (c.compression == 6) {
      layout.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    }
    // The palette: the picture's colours in order of appearance.
    std::vector<std::uint32_t> colours;
    std::vector<std::uint32_t> indices;
    for (std::size_t at = 0; at < picture.rgb.size(); at += 3) {
      const std::uint32_t rgb = std::uint32_t{picture.rgb[at]} << 16 |
                                std::uint32_t{picture.rgb[at + 1]} << 8 | picture.rgb[at + 2];
      std::size_t index = 0;
      while (index < colours.size() && colours[index] != rgb) {
        ++index;
      }
      if (index == colours.size()) {
        colours.push_back(rgb);
      }
      indices.push_back(static_cast<std::uint32_t>(index));
    }
    if (c.bits <= 8) {
      ASSERT_LE(colours.size(), std::size_t{1} << c.bits);
      for (const std::uint32_t rgb : colours) {
        layout.palette.push_back({static_cast<unsigned char>(rgb),
                                  static_cast<unsigned char>(rgb >> 8),
                                  static_cast<unsigned char>(rgb >> 16)});
      }
    }
    const std::string bmp = make_any_bitmap(
        picture.width, picture.height, layout, [&](std::int32_t x, std::int32_t top) {
          const auto at = static_cast<std::size_t>(top * picture.width + x);
          if (c.bits <= 8) {
            return indices[at];
          }
          const std::uint32_t rgb = std::uint32_t{picture.rgb[3 * at]} << 16 |
                                    std::uint32_t{picture.rgb[3 * at + 1]} << 8 |
                                    picture.rgb[3 * at + 2];
          const std::uint32_t alpha = picture.alpha.empty() ? 255u : picture.alpha[at];
          return c.bits == 32 ? rgb | alpha << 24 : rgb;
        });
    ScratchFolder folder;
    write_file(folder.path / "in.bmp", bmp);
    const auto result = run_program(folder.path, {"-c", "-g", "in.bmp"});
    ASSERT_EQ(result.status, 0) << result.console;
    const std::string pix = read_file(folder.path / "in.pix");
    EXPECT_EQ(pix, expected_pix(picture));
    EXPECT_EQ(read_file(folder.path / "in.csv"), pixel_lines(pix));
    EXPECT_EQ(hex(read_file(folder.path / "g_in.bmp")), hex(expected_copy(bmp, picture)));
    expect_copy_decodes_as_gray(folder.path, picture);
  }
}

}  // namespace
