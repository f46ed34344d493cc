// PNG pictures written by ImageMagick and Pillow, converted by the built
// program and compared pixel for pixel with a second decoder: Pillow, or for
// 16-bit samples (which Pillow cuts to their high byte) ImageMagick's stored
// values scaled by the rounding rule. The grayscale copy must decode as
// gray, gray, gray of each PIX level. Then cut, damaged, refused and
// oversized files, with the whole console texts and the files left.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/codec_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace veldrix_test;

// The tools a case needs, or what is missing of them.
std::string missing_tools() { return veldrix_test::missing_tools("convert identify Pillow"); }

// The command runs inside the folder, so it can use bare file names. The && keeps it from running
// elsewhere if the cd fails, and the failure becomes the status returned.
int shell_in(const fs::path& folder, const std::string& command) {
  return run_shell("cd '" + folder.string() + "' && " + command);
}

// Pillow's picture of a file, turned as its EXIF orientation says.
const char pillow_decode[] =
    "import sys, warnings\n"
    "warnings.simplefilter('ignore')  # palettes with tRNS\n"
    "from PIL import Image, ImageOps\n"
    "im = ImageOps.exif_transpose(Image.open(sys.argv[1])).convert('RGB')\n"
    "open(sys.argv[2], 'wb').write(b'%d %d\\n' % im.size + im.tobytes())\n";

// Runs the script above, which writes the size as a text line followed by the RGB bytes, and reads
// that back into the picture. False means that the script failed or its output did not parse.
bool decode_with_pillow(const fs::path& folder, const std::string& file, Shown& picture) {
  write_file(folder / "decode.py", pillow_decode);
  if (shell_in(folder, pillow_python() + " decode.py " + file + " out.raw") != 0) {
    return false;
  }
  return from_sized_rgb(read_file(folder / "out.raw"), picture);
}

// Scales to 0..255, rounding to nearest by adding half of maxval before dividing: 1 of 3 gives
// (255 + 1) / 3 = 85. With maxval 255 the value is unchanged, and 65535 * 255 still fits in 32
// bits.
unsigned scaled(unsigned value, unsigned maxval) { return (value * 255 + maxval / 2) / maxval; }

// ImageMagick's stored samples of a 16-bit file, scaled by the rule.
bool decode_16_bit_with_imagemagick(const fs::path& folder, Shown& picture) {
  if (shell_in(folder,
               "convert in.png -depth 16 -endian MSB RGB:out.rgb && "
               "identify -format '%w %h' in.png > out.size") != 0) {
    return false;
  }
  std::istringstream size(read_file(folder / "out.size"));
  size >> picture.width >> picture.height;
  const std::string raw = read_file(folder / "out.rgb");
  picture.rgb.clear();
  // Two bytes a sample, high byte first, as -endian MSB asked for; the signed char must pass
  // through unsigned char, or bytes from 0x80 up would spoil the sum.
  for (std::size_t at = 0; at + 1 < raw.size(); at += 2) {
    const unsigned value = unsigned{static_cast<unsigned char>(raw[at])} << 8 |
                           unsigned{static_cast<unsigned char>(raw[at + 1])};
    picture.rgb.push_back(static_cast<unsigned char>(scaled(value, 65535)));
  }
  // The size and the samples come from two separate commands; this catches output that was cut or
  // does not belong to that size.
  return picture.rgb.size() == static_cast<std::size_t>(picture.width * picture.height * 3);
}

// Samples chosen so that 16-bit rounding shows: 128 gives 0 and 129 gives 1
// (cutting to the high byte gives 0 for both), 386 gives 2, and so on.
const unsigned wide_samples[] = {0,     128,   129,   386,   32767, 32768, 32895, 32896,
                                 65407, 65408, 65534, 65535, 1000,  40000, 12345, 54321};

// What the source of a case holds.
enum class Drawing {
  gray,     // one channel from 0 to maxval
  colour,   // red, green, blue
  palette,  // at most 2^depth colours of 8 bits
};

// A picture as a formula rather than a buffer: the same sample function writes the encoder's input
// and later gives the colours expected, so both come from one place.
struct Source {
  int width;
  int height;
  unsigned channels;  // 1 gray, 3 colour; alpha adds one
  unsigned maxval;
  // Gives values from 0 to maxval; where there is alpha, it is the last channel.
  std::function<unsigned(int x, int y, unsigned channel)> sample;
};

// Builds the formula for one kind of drawing. The samples depend on nothing but position and
// channel, so each run and each call gives the same picture.
Source make_source(Drawing drawing, int depth, bool alpha, int width, int height) {
  Source source{width, height, drawing == Drawing::gray ? 1u : 3u, 255, nullptr};
  // A palette may hold no more than 2^depth entries, so depth 2 gets 4 colours; at 8 bits 40 are
  // enough.
  const unsigned colours = depth >= 8 ? 40u : 1u << depth;
  if (drawing == Drawing::gray) {
    // Depth 4 gives 15 and depth 16 gives 65535. A palette keeps 255 at each depth, as its entries
    // are 8-bit colours whatever the size of the index.
    source.maxval = (1u << depth) - 1;
  } else if (drawing == Drawing::colour) {
    source.maxval = depth == 16 ? 65535 : 255;
  }
  const unsigned maxval = source.maxval;
  // Copied before alpha is added to the source's count, so inside the function a channel equal to
  // this number is the alpha channel: 1 for gray, 3 for colour.
  const unsigned channels = source.channels;
  // Captures by value because the function outlives these locals. The coordinates are made
  // unsigned so that sums which go below zero wrap in a defined way.
  source.sample = [=](int x, int y, unsigned channel) -> unsigned {
    const auto ux = static_cast<unsigned>(x);
    const auto uy = static_cast<unsigned>(y);
    const unsigned k = (ux + 2 * uy + ux * uy) % colours;
    if (channel == channels) {  // alpha: never used, but varied (one per colour of a palette)
      if (drawing == Drawing::palette) {
        return k % 3 == 0 ? 128 : 255;
      }
      // Runs from 1 to 255 and is never 0. Times 257 it spans 16 bits by repeating the byte: at
      // (1, 1) it is 49, or 12593 = 0x3131.
      return (1 + (ux * 31 + uy * 17) % 255) * (maxval == 65535 ? 257 : 1);
    }
    if (drawing == Drawing::palette) {
      // 37 is odd, so red alone already differs for each k and no two entries merge. 200 - 13 * k
      // wraps from k = 16 on, but 256 divides 2^32, so the remainder holds: k = 20 gives -60,
      // which becomes 196.
      const unsigned values[] = {37 * k + 5, 200 - 13 * k, 91 * k + 40};
      return values[channel] % 256;
    }
    if (maxval == 65535) {
      // The steps 1, 3 and 5 shift the list by column, row and channel, so the channels of a pixel
      // differ: (0, 0) holds 0, 32768 and 65534.
      return wide_samples[(ux + 3 * uy + 5 * channel) % std::size(wide_samples)];
    }
    // The three channels have different slopes, so swapped channels, rows or columns show up in
    // the comparison.
    const unsigned values[] = {37 * ux + 11 * uy + 5, 200 - 13 * ux + 7 * uy,
                               91 * uy + 3 * ux + 40};
    // Gray is held within its depth: at (2, 1) with maxval 3 it is 19 % 4 = 3, which scales to
    // 255.
    return channels == 1 ? (ux * 7 + uy * 3 + ux * uy) % (maxval + 1) : values[channel] % 256;
  };
  source.channels += alpha ? 1 : 0;
  return source;
}

// PAM is used since it carries alpha and any maxval up to 65535, which a PPM with maxval 255
// cannot.
std::string to_pam(const Source& source) {
  const bool colour = source.channels >= 3;
  const bool alpha = source.channels == 2 || source.channels == 4;
  std::string bytes = "P7\nWIDTH " + std::to_string(source.width) + "\nHEIGHT " +
                      std::to_string(source.height) + "\nDEPTH " + std::to_string(source.channels) +
                      "\nMAXVAL " + std::to_string(source.maxval) + "\nTUPLTYPE " +
                      (colour ? "RGB" : "GRAYSCALE") + (alpha ? "_ALPHA" : "") + "\nENDHDR\n";
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      for (unsigned c = 0; c < source.channels; ++c) {
        const unsigned v = source.sample(x, y, c);
        // Above 255 a sample takes two bytes, high byte first: 54321 = 0xD431 is written as D4 31.
        if (source.maxval > 255) {
          bytes += static_cast<char>(v >> 8);
        }
        bytes += static_cast<char>(v & 0xFF);
      }
    }
  }
  return bytes;
}

// Needs a source of three colour channels with maxval 255: alpha is left out and no scaling is
// done.
std::string to_ppm(const Source& source) {
  std::string bytes =
      "P6\n" + std::to_string(source.width) + " " + std::to_string(source.height) + "\n255\n";
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      for (unsigned c = 0; c < 3; ++c) {
        bytes += static_cast<char>(source.sample(x, y, c));
      }
    }
  }
  return bytes;
}

// The source's colours under the rules: gray to red = green = blue, a
// channel scaled from its maxval, alpha left out.
Shown stored_colours(const Source& source) {
  Shown picture{source.width, source.height, {}};
  // One or two channels mean gray without or with alpha; channel 0 is then read three times, so
  // that the alpha in channel 1 is not taken for green.
  const bool gray = source.channels <= 2;
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      for (unsigned c = 0; c < 3; ++c) {
        picture.rgb.push_back(
            static_cast<unsigned char>(scaled(source.sample(x, y, gray ? 0 : c), source.maxval)));
      }
    }
  }
  return picture;
}

struct PngCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores. It is a bare pointer: a literal, or a string that png_cases keeps alive.
  const char* name;
  Drawing drawing;
  int depth;  // of the PNG's samples
  int colour_type;
  bool interlaced;
  int width;
  int height;
  // Written in an eXIf chunk by Pillow; 0: written by ImageMagick; -1: a
  // palette with tRNS written by Pillow.
  int orientation;
};

// IHDR's depth, colour type and interlace method as text, to compare.
std::string ihdr_of(const std::string& png) {
  // The signature takes 8 bytes, the chunk's length and type 8 more, width and height another 8:
  // depth is at 24, colour type at 25 and the interlace method at 28, so 29 bytes must be there.
  if (png.size() < 29) {
    return "no IHDR";
  }
  return "depth " + std::to_string(static_cast<unsigned char>(png[24])) + " colour type " +
         std::to_string(static_cast<unsigned char>(png[25])) + " interlace " +
         std::to_string(static_cast<unsigned char>(png[28]));
}

std::vector<PngCase> png_cases() {
  struct Kind {
    const char* name;
    Drawing drawing;
    int depth;
    int colour_type;
  };
  const Kind kinds[] = {
      {"gray_1", Drawing::gray, 1, 0},         {"gray_2", Drawing::gray, 2, 0},
      {"gray_4", Drawing::gray, 4, 0},         {"gray_8", Drawing::gray, 8, 0},
      {"gray_16", Drawing::gray, 16, 0},       {"rgb_8", Drawing::colour, 8, 2},
      {"rgb_16", Drawing::colour, 16, 2},      {"palette_1", Drawing::palette, 1, 3},
      {"palette_2", Drawing::palette, 2, 3},   {"palette_4", Drawing::palette, 4, 3},
      {"palette_8", Drawing::palette, 8, 3},   {"gray_alpha_8", Drawing::gray, 8, 4},
      {"gray_alpha_16", Drawing::gray, 16, 4}, {"rgba_8", Drawing::colour, 8, 6},
      {"rgba_16", Drawing::colour, 16, 6},
  };
  static std::vector<std::string> names;  // the cases point into it
  // The cases hold pointers into these strings, and growing the vector would move them. One call
  // adds 15 kinds * 2 + 8 orientations = 38 names, which must stay within the room reserved.
  names.reserve(64);
  std::vector<PngCase> cases;
  for (const Kind& kind : kinds) {
    for (const bool interlaced : {false, true}) {
      names.push_back(std::string(kind.name) + (interlaced ? "_interlaced" : ""));
      cases.push_back(
          {names.back().c_str(), kind.drawing, kind.depth, kind.colour_type, interlaced, 13, 7, 0});
    }
  }
  cases.push_back({"palette_8_tRNS", Drawing::palette, 8, 3, false, 13, 7, -1});
  cases.push_back({"palette_4_tRNS", Drawing::palette, 4, 3, false, 13, 7, -1});
  // Tiny interlaced pictures leave passes empty: 1 x 1 has pixels in pass 1 only, and 2 x 3 in
  // passes 1, 5, 6 and 7, with 1, 1, 2 and 2 pixels.
  cases.push_back({"interlaced_1x1", Drawing::colour, 8, 2, true, 1, 1, 0});
  cases.push_back({"interlaced_2x3", Drawing::colour, 8, 2, true, 2, 3, 0});
  cases.push_back({"wide", Drawing::colour, 8, 2, false, 4099, 3, 0});
  cases.push_back({"wide_interlaced", Drawing::colour, 16, 2, true, 4099, 2, 0});
  cases.push_back({"tall", Drawing::colour, 8, 2, false, 3, 4099, 0});
  // 5 x 3 is not square, so orientations 5 to 8, which swap the sides, must also turn the size
  // into 3 x 5.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    names.push_back("exif_orientation_" + std::to_string(orientation));
    cases.push_back({names.back().c_str(), Drawing::colour, 8, 2, false, 5, 3, orientation});
  }
  return cases;
}

class PngConformance : public testing::TestWithParam<PngCase> {};

// Goes in four steps: an encoder writes the case, the IHDR proves it is the case meant, a second
// decoder gives the reference, and the program's output is compared with it. The reference is
// checked against the source first, so that a fault of the tools is not taken for one of the
// program.
TEST_P(PngConformance, ConvertsPixelForPixelAndTheCopyDecodesAsGray) {
  const PngCase& c = GetParam();
  const std::string missing = missing_tools();
  if (!missing.empty()) {
    GTEST_SKIP() << "ImageMagick and Pillow write and decode the files; missing:" << missing;
  }
  const bool alpha = c.colour_type == 4 || c.colour_type == 6;
  const Source source = make_source(c.drawing, c.depth, alpha, c.width, c.height);
  ScratchFolder folder;
  std::string command;
  if (c.orientation == 0) {
    write_file(folder.path / "in.pam", to_pam(source));
    // A bKGD colour would take a palette entry of its own.
    command = "convert in.pam -define png:exclude-chunk=bKGD -define png:bit-depth=" +
              std::to_string(c.depth) + " -define png:color-type=" + std::to_string(c.colour_type) +
              (c.interlaced ? " -interlace PNG" : " -interlace none") + " in.png";
  } else if (c.orientation < 0) {
    // Pillow reduces the picture to a palette itself, so it gets plain RGB of no more colours than
    // the palette has entries, and nothing is lost.
    write_file(folder.path / "in.ppm", to_ppm(source));
    // Every third entry half transparent, one wholly.
    command = pillow_python() +
              " -W ignore -c \"from PIL import Image; im = Image.open('in.ppm').convert('P', "
              "palette=Image.ADAPTIVE, colors=" +
              std::to_string(c.depth == 8 ? 40 : 1 << c.depth) +
              "); im.save('in.png', bits=" + std::to_string(c.depth) +
              ", transparency=bytes([0] + [128, 255, 255] * 85))\"";
  } else {
    write_file(folder.path / "in.ppm", to_ppm(source));
    command = pillow_python() + " -c \"from PIL import Image; e = Image.Exif(); e[0x0112] = " +
              std::to_string(c.orientation) + "; Image.open('in.ppm').save('in.png', exif=e)\"";
  }
  ASSERT_EQ(shell_in(folder.path, command), 0) << command;
  const std::string png = read_file(folder.path / "in.png");
  // An encoder may choose another depth or colour type that holds the same pixels; the case would
  // then pass without testing what its name says.
  ASSERT_EQ(ihdr_of(png), "depth " + std::to_string(c.depth) + " colour type " +
                              std::to_string(c.colour_type) + " interlace " +
                              (c.interlaced ? "1" : "0"))
      << "the encoder did not write the case";
  if (c.orientation > 0) {
    // Without the chunk the picture would be read unturned by both decoders, and the comparison
    // would prove nothing.
    ASSERT_NE(png.find("eXIf"), std::string::npos);
  }
  if (c.orientation < 0) {
    ASSERT_NE(png.find("tRNS"), std::string::npos);
  }

  Shown reference;
  if (c.depth == 16) {
    ASSERT_TRUE(decode_16_bit_with_imagemagick(folder.path, reference));
  } else {
    ASSERT_TRUE(decode_with_pillow(folder.path, "in.png", reference));
  }
  // With an orientation the reference is already turned while the source is not, so the two can
  // only be compared without one.
  if (c.orientation <= 0) {
    const Shown stored = stored_colours(source);
    ASSERT_EQ(reference.width, stored.width);
    ASSERT_EQ(reference.height, stored.height);
    ASSERT_TRUE(reference.rgb == stored.rgb) << "the second decoder and the source disagree";
  }

  ASSERT_NO_FATAL_FAILURE(expect_converted(folder.path, "in.png", "PNG", reference));

  Shown copy;
  // The grayscale copy is decoded by Pillow too, and must have the size of the picture as shown,
  // after turning.
  ASSERT_TRUE(decode_with_pillow(folder.path, "g_in.bmp", copy));
  ASSERT_EQ(copy.width, reference.width);
  ASSERT_EQ(copy.height, reference.height);
  pixels_not_gray(copy, reference, 5);
}

INSTANTIATE_TEST_SUITE_P(Png, PngConformance, testing::ValuesIn(png_cases()),
                         [](const testing::TestParamInfo<PngCase>& test) {
                           return std::string(test.param.name);
                         });

// Where a chunk of that type starts (its length field); npos if none.
std::size_t chunk_at(const std::string& png, const char* type, int which = 0) {
  // Starts after the 8-byte signature and steps over length, type and CRC (12 bytes) plus the
  // data: the IHDR's 13 bytes of data lead from 8 to 33. A last chunk that is cut ends the walk.
  for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + read_be32(png, at)) {
    // The count goes down only when the type matches, as && leaves it alone otherwise; which = 1
    // thus finds the second chunk of that type.
    if (png.compare(at + 4, 4, type) == 0 && which-- == 0) {
      return at;
    }
  }
  return std::string::npos;
}

// The resolution of the program's grayscale copy, per metre.
TEST(Png, PhysInMetresGivesTheResolutionAndOtherUnitsNone) {
  const std::string missing = missing_tools();
  if (!missing.empty()) {
    GTEST_SKIP() << "Pillow writes the files; missing:" << missing;
  }
  struct Case {
    const char* what;
    int orientation;
    bool unit_metre;
    std::uint32_t x, y;  // in the copy's header
  };
  // An inch is 0.0254 m, so 72 dpi is 2834.6 and 96 dpi 3779.5 per metre, rounded to 2835 and
  // 3780. Orientation 6 swaps the sides, and the two resolutions with them.
  const Case cases[] = {
      {"72 x 96 dpi", 1, true, 2835, 3780},
      {"72 x 96 dpi, turned by orientation 6", 6, true, 3780, 2835},
      {"aspect ratio only (unit 0)", 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    write_file(folder.path / "in.ppm", to_ppm(make_source(Drawing::colour, 8, false, 4, 3)));
    ASSERT_EQ(shell_in(folder.path, pillow_python() +
                                        " -c \"from PIL import Image; e = Image.Exif(); "
                                        "e[0x0112] = " +
                                        std::to_string(c.orientation) +
                                        "; Image.open('in.ppm').save('in.png', dpi=(72, 96), "
                                        "exif=e)\""),
              0);
    std::string png = read_file(folder.path / "in.png");
    const std::size_t phys = chunk_at(png, "pHYs");
    ASSERT_NE(phys, std::string::npos);
    // The data follow length and type: x at 8, y at 12, and the unit at 16, where 1 stands for the
    // metre.
    ASSERT_EQ(read_be32(png, phys + 8), 2835u);
    ASSERT_EQ(png[phys + 16], 1);
    if (!c.unit_metre) {
      png[phys + 16] = 0;
      // The CRC covers the unit byte just changed; left as it was, the chunk would be a damaged
      // one and not one without a unit.
      fix_png_crc(png, phys);
      write_file(folder.path / "in.png", png);
    }
    const auto result = run_program(folder.path, {"-g", "in.png"});
    ASSERT_EQ(result.status, 0) << result.errors;
    const std::string copy = read_file(folder.path / "g_in.bmp");
    ASSERT_GE(copy.size(), 54u);
    // In a BMP the 14-byte file header is followed by the info header, whose horizontal and
    // vertical resolutions stand at file offsets 38 and 42.
    EXPECT_EQ(read_u32(copy, 38), c.x);
    EXPECT_EQ(read_u32(copy, 42), c.y);
  }
}

// Cut, damaged, refused and oversized files: the message, the cause on
// standard error, the status, and no file left but the source (an older
// PIX file is kept as it was).
TEST(Png, BrokenFilesAreToldAndLeaveNothing) {
  const std::string missing = missing_tools();
  if (!missing.empty()) {
    GTEST_SKIP() << "ImageMagick writes the files; missing:" << missing;
  }
  // 200 x 120 of noise, not compressed: Pillow's IDAT chunks (64 KiB) are
  // small enough that the first one ends before the last row.
  ScratchFolder maker;
  const int w = 200;
  const int h = 120;
  Source noise{w, h, 3, 255, [](int x, int y, unsigned c) {
                 const std::uint32_t v = (static_cast<std::uint32_t>(x) * 7919 +
                                          static_cast<std::uint32_t>(y) * 104729 + c * 31) *
                                         2654435761u;
                 return (v >> 13) % 256;
               }};
  write_file(maker.path / "in.pam", to_pam(noise));
  write_file(maker.path / "in.ppm", to_ppm(noise));
  ASSERT_EQ(shell_in(maker.path,
                     pillow_python() +
                         " -c \"from PIL import Image; "
                         "Image.open('in.ppm').save('plain.png', compress_level=0)\" && "
                         "convert in.pam -define png:color-type=2 -interlace PNG interlaced.png"),
            0);
  const std::string plain = read_file(maker.path / "plain.png");
  const std::string interlaced = read_file(maker.path / "interlaced.png");
  const std::size_t idat = chunk_at(plain, "IDAT");
  ASSERT_NE(idat, std::string::npos);
  // A row is a filter byte and 200 * 3 samples, 601 bytes; 120 rows make 72120, more than 65536,
  // so stored data needs a second chunk. The cases for the last IDAT depend on it.
  ASSERT_NE(chunk_at(plain, "IDAT", 1), std::string::npos) << "one IDAT chunk only";
  const std::size_t idat_data = idat + 8;
  // The end of the data is also where the chunk's 4-byte CRC begins.
  const std::size_t idat_end = idat_data + read_be32(plain, idat);
  std::size_t last_idat = idat;
  for (int which = 1; chunk_at(plain, "IDAT", which) != std::string::npos; ++which) {
    last_idat = chunk_at(plain, "IDAT", which);
  }
  const std::size_t last_idat_end = last_idat + 8 + read_be32(plain, last_idat);

  // Each broken file differs from the sound one in a single respect. Where a field is changed its
  // CRC is made right again, so that the field is refused and not the checksum.
  std::string bad_depth = plain;
  bad_depth[24] = 7;
  fix_png_crc(bad_depth, 8);
  std::string bad_type = plain;
  bad_type[25] = 5;
  fix_png_crc(bad_type, 8);
  std::string zero_width = plain;
  put_be32(zero_width, 16, 0);
  fix_png_crc(zero_width, 8);
  // Signature and IHDR end at byte 33; joining the IDAT directly leaves out the chunks between.
  // Width is at 16 and height at 20.
  std::string bomb = plain.substr(0, 33) + plain.substr(idat);
  put_be32(bomb, 16, 100000);
  put_be32(bomb, 20, 100000);
  fix_png_crc(bomb, 8);
  std::string ihdr_crc = plain;
  // The IHDR's CRC follows its 13 bytes of data: 8 + 8 + 13 = 29.
  ihdr_crc[29] = static_cast<char>(ihdr_crc[29] ^ 0x55);
  std::string idat_crc = plain;
  idat_crc[idat_end] = static_cast<char>(idat_crc[idat_end] ^ 1);
  std::string last_crc = plain;
  last_crc[last_idat_end + 3] = static_cast<char>(last_crc[last_idat_end + 3] ^ 0x80);
  std::string idat_data_bit = plain;
  // Stored (level 0) deflate blocks: a flipped byte of a row's filter type.
  idat_data_bit[idat_data + 2 + 5] = 9;
  fix_png_crc(idat_data_bit, idat);
  std::string unknown =
      plain.substr(0, 33) + std::string("\0\0\0\0CRIT\0\0\0\0", 12) + plain.substr(33);
  fix_png_crc(unknown, 33);

  const std::string refused = "PNG file error." + nl;
  const std::string cut = "PNG file is truncated." + nl;
  const std::string damaged = "PNG file is damaged." + nl;
  // This line comes on the console once the image data are reached; the cases that fail earlier
  // expect the error alone.
  const std::string in_rows = detail_line("PNG", w, h);
  struct Case {
    const char* what;
    std::string png;
    // 1 for a file that is refused, 2 for one that is cut or damaged.
    int status;
    std::string console;
    std::string errors;  // after "veldrix: in.png: "
    bool row_follows;    // the errors end "R of 30", R a row
  };
  const std::string size = std::to_string(bomb.size());
  const Case cases[] = {
      {"cut in IHDR", plain.substr(0, 20), 2, cut, "ends at byte 20, before its image data", false},
      {"cut before IDAT", plain.substr(0, idat), 2, cut,
       "ends at byte " + std::to_string(idat) + ", before its image data", false},
      {"cut in the first IDAT", plain.substr(0, idat_data + 100), 2, in_rows + cut,
       "ends at byte " + std::to_string(idat_data + 100) + ", in row ", true},
      {"cut in the last IDAT", plain.substr(0, last_idat + 20), 2, in_rows + cut,
       "ends at byte " + std::to_string(last_idat + 20) + ", in row ", true},
      {"interlaced, cut in its image data", interlaced.substr(0, interlaced.size() / 2), 2,
       in_rows + cut, "ends at byte " + std::to_string(interlaced.size() / 2) + ", in pass ",
       false},
      {"bit depth 7", bad_depth, 1, refused, "invalid bit depth", false},
      {"colour type 5", bad_type, 1, refused, "invalid color type", false},
      {"width 0", zero_width, 1, refused, "invalid image width", false},
      {"an unknown critical chunk", unknown, 1, refused, "unknown critical chunk", false},
      {"100000 x 100000 pixels in a small file", bomb, 1, refused,
       "claims 100000 x 100000 pixels, more than its " + size + " bytes can hold", false},
      {"IHDR's CRC", ihdr_crc, 2, damaged, "invalid chunk checksum, before its image data", false},
      {"the first IDAT's CRC", idat_crc, 2, in_rows + damaged, "invalid chunk checksum, in row ",
       true},
      {"the last IDAT's CRC, checked after the last row", last_crc, 2, in_rows + damaged,
       "invalid chunk checksum, after its last row", false},
      {"a row's filter type", idat_data_bit, 2, in_rows + damaged,
       "invalid scanline filter, in row ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool older_pix : {false, true}) {
      ScratchFolder folder;
      write_file(folder.path / "in.png", c.png);
      std::vector<std::string> expected_files = {"in.png"};
      if (older_pix) {
        write_file(folder.path / "in.pix", "older");
        // Goes in front because the lists are compared in order, and in.pix sorts before in.png.
        expected_files.insert(expected_files.begin(), "in.pix");
      }
      const auto result = run_program(folder.path, {"-c", "-g", "in.png"});
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.console, c.console);
      const std::string prefix = "veldrix: in.png: " + c.errors;
      // substr stops at the end of the text, so an error shorter than expected fails the
      // comparison instead of throwing.
      EXPECT_EQ(result.errors.substr(0, prefix.size()), prefix) << result.errors;
      // An expected text that ends in a space is only a beginning, as a row or pass follows; the
      // others must match to the last character.
      if (!c.row_follows && c.errors.back() != ' ') {
        EXPECT_EQ(result.errors, prefix + "\n");
      }
      if (c.row_follows) {
        // The start is limited to the text's length, because substr throws when it begins beyond
        // the end.
        std::istringstream rest(
            result.errors.substr(std::min(prefix.size(), result.errors.size())));
        int row = 0;
        std::string of;
        int height = 0;
        // Reads texts such as "57 of 120". The row itself is not fixed, since it depends on how
        // far the decoder got, but it must lie in the picture, and the height must be the
        // picture's own.
        rest >> row >> of >> height;
        EXPECT_TRUE(row >= 1 && row <= h && of == "of" && height == h) << result.errors;
      }
      EXPECT_EQ(result.errors.back(), '\n');
      EXPECT_EQ(files_in(folder.path), expected_files);
      if (older_pix) {
        EXPECT_EQ(read_file(folder.path / "in.pix"), "older");
      }
    }
  }

  // Every pixel there and the file cut after them, as the common decoders
  // show it whole: read whole.
  ScratchFolder whole;
  write_file(whole.path / "in.png", plain);
  // The uncut file gives the PIX that both shortened files must match byte for byte.
  ASSERT_EQ(run_program(whole.path, {"in.png"}).status, 0);
  const std::string pix = read_file(whole.path / "in.pix");
  const struct {
    const char* what;
    std::size_t size;
  } after_pixels[] = {
      {"cut in the last IDAT's CRC", last_idat_end + 2},
      {"no IEND", last_idat_end + 4},
  };
  for (const auto& c : after_pixels) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    write_file(folder.path / "in.png", plain.substr(0, c.size));
    const auto result = run_program(folder.path, {"in.png"});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(read_file(folder.path / "in.pix") == pix);
  }
}

}  // namespace
