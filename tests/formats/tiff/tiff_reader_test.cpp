// The TIFF reader, through the whole program: files written by Pillow,
// ImageMagick and tiffcp in every layout the reader decodes itself,
// converted and compared pixel for pixel with Pillow's decode, or
// ImageMagick's where the file has an orientation (Pillow's turns such
// files wrongly), or with the stored values where both decoders differ
// from the colour rules (16 bits, CMYK with black); then cut, damaged and
// lying files built here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "formats/codec_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace veldrix_test;

// Neither side is a multiple of 8 or 16, so partial tiles and padded rows occur: tiles of 16 leave
// 5 columns and 7 rows over, strips of 5 rows leave a last one of 3, and a 1-bit row ends with 3
// unused bits.
constexpr int test_width = 37;
constexpr int test_height = 23;

std::string test_ppm() { return to_ppm(test_picture(test_width, test_height)); }

// A 16-bit sample whose high byte is not its rounded value: the top row
// holds small values, where the two differ most.
unsigned sample16(int x, int row, int channel) {
  // On the top row the values stay at or below 9 * 36 + 200 = 524. At x 4, channel 1 the sample is
  // 136: its high byte is 0, but rounding gives 67447 / 65535 = 1.
  if (row == 0) {
    return static_cast<unsigned>(9 * x + 100 * channel);
  }
  return static_cast<unsigned>((1777 * x + 3001 * row + 12345 * channel + 40 * (x * row % 7)) %
                               65536);
}

// Scales to 0..255, rounded to nearest. The largest product, 65535 * 255 plus the half, fits in 32
// bits.
unsigned char scaled16(unsigned v) { return static_cast<unsigned char>((v * 255 + 32767) / 65535); }

// An ink amount of a CMYK picture, black included.
unsigned char ink(int x, int row, int channel) {
  // The cast keeps the sum modulo 256. At x 0, row 0 the inks are 0, 67, 134 and, for black, 201 +
  // 90 = 291, which becomes 35.
  return static_cast<unsigned char>(23 * x + 41 * row + 67 * channel + (channel == 3 ? 90 : 0));
}

// Input for ImageMagick: PGM for one channel, PPM for three, with the high byte of each sample
// first as Netpbm has it. One channel uses channel 0 of sample16, the same one from_stored takes
// for gray16.
std::string netpbm16(int channels) {
  std::string bytes = std::string(channels == 1 ? "P5\n" : "P6\n") + std::to_string(test_width) +
                      " " + std::to_string(test_height) + "\n65535\n";
  for (int row = 0; row < test_height; ++row) {
    for (int x = 0; x < test_width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const unsigned v = sample16(x, row, c);
        bytes += static_cast<char>(v >> 8);
        bytes += static_cast<char>(v & 0xFF);
      }
    }
  }
  return bytes;
}

// Four ink bytes a pixel with no header at all, so the convert command has to state the size. Its
// 37x23 is written out there and must change together with test_width and test_height.
std::string raw_cmyk() {
  std::string bytes;
  for (int row = 0; row < test_height; ++row) {
    for (int x = 0; x < test_width; ++x) {
      for (int c = 0; c < 4; ++c) {
        bytes += static_cast<char>(ink(x, row, c));
      }
    }
  }
  return bytes;
}

// pillow, magick: their decodes; rgba: libtiff's own RGBA conversion
// (tiff2rgba), read by Pillow, for the layouts the reader leaves to it.
enum class Reference { pillow, magick, rgba, gray16, rgb16, cmyk };

// The picture as the rules give it from the stored values.
Shown from_stored(Reference reference) {
  // Works from the same sample functions that made the input, so no decoder takes part. Rows go
  // from the top down, three bytes a pixel.
  Shown shown{test_width, test_height, {}};
  for (int row = 0; row < test_height; ++row) {
    for (int x = 0; x < test_width; ++x) {
      for (int c = 0; c < 3; ++c) {
        unsigned char value = 0;
        // Gray has a single stored channel, repeated for red, green and blue.
        if (reference == Reference::gray16) {
          value = scaled16(sample16(x, row, 0));
        } else if (reference == Reference::rgb16) {
          value = scaled16(sample16(x, row, c));
        } else {
          // Each colour is the light left by its ink times the light left by black, rounded. At
          // the top left pixel the second ink is 67 and black is 35: (188 * 220 + 127) / 255 =
          // 162.
          value = static_cast<unsigned char>(
              ((255u - ink(x, row, c)) * (255u - ink(x, row, 3)) + 127) / 255);
        }
        shown.rgb.push_back(value);
      }
    }
  }
  return shown;
}

// Pillow's decode of in.tif, or ImageMagick's turned by the orientation,
// both as ref.ppm.
const char pillow_script[] = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
im.save("ref.ppm")
)";

// Fills shown with what the file should look like, and returns false if a tool fails or its output
// cannot be parsed. The references taken from stored values never look at the file; the others
// leave ref.ppm in the folder, overwritten by the next call there.
bool reference_decode(const fs::path& folder, const std::string& name, Reference reference,
                      Shown& shown) {
  if (reference != Reference::pillow && reference != Reference::magick &&
      reference != Reference::rgba) {
    shown = from_stored(reference);
    return true;
  }
  std::string command;
  if (reference == Reference::pillow) {
    write_file(folder / "reference.py", pillow_script);
    command = pillow_python() + " reference.py " + name;
  } else if (reference == Reference::rgba) {
    write_file(folder / "reference.py", pillow_script);
    // tiff2rgba writes another TIFF, so Pillow is still needed to turn it into a PPM.
    command = "tiff2rgba " + name + " rgba.tif && " + pillow_python() + " reference.py rgba.tif";
  } else {
    // -auto-orient applies the orientation tag to the pixels. The same command also reads the BMP
    // copy later, which is why the name is a parameter.
    command = "convert " + name + " -auto-orient -depth 8 ppm:ref.ppm";
  }
  // ref.ppm is read only if the command succeeded, so an older one is not mistaken for its result.
  return run_shell("cd '" + folder.string() + "' && " + command) == 0 &&
         from_ppm(read_file(folder / "ref.ppm"), shown);
}

struct Encoded {
  std::string what;
  // Names separated by spaces, as missing_tools takes them; a case with one missing is skipped, so
  // each tool its command or reference runs belongs here.
  std::string tools;
  std::string command;  // in the folder: in.ppm, base.tif (Pillow's, RGB) -> in.tif
  std::string layout;   // what tiffinfo must say of in.tif, lines separated by |
  Reference reference;
  // 0 where the file is not expected to give a resolution. 300 dots an inch are 300 / 0.0254 =
  // 11811 a metre, 40 a centimetre are 4000.
  std::int32_t per_metre = 0;  // the resolution the copy must carry
};

// Lists what to encode without running anything. In a command, {P} stands for the Python that has
// Pillow and is filled in by encode.
std::vector<Encoded> encoded_cases() {
  const std::string none = "Compression Scheme: None";
  const std::string rgb8 = "Bits/Sample: 8|Photometric Interpretation: RGB color";
  const std::string contig = "Planar Configuration: single image plane";
  const std::string separate = "Planar Configuration: separate image planes";
  // Builds layout text: 4 bits with white true gives "Bits/Sample: 4|Photometric Interpretation:
  // min-is-white".
  const auto gray = [](int bits, bool white) {
    return "Bits/Sample: " + std::to_string(bits) + "|Photometric Interpretation: min-is-" +
           (white ? "white" : "black");
  };
  // The layout lines keep a case honest: if an encoder silently chose another compression or
  // sample size, the case would fail instead of testing the wrong path. The rows without pillow
  // among their tools use neither {P} nor base.tif, so they can run where Pillow is absent.
  std::vector<Encoded> cases = {
      {"Pillow RGB, strips", "pillow tiffinfo", "cp base.tif in.tif",
       rgb8 + "|" + none + "|" + contig, Reference::pillow},
      {"Pillow LZW", "pillow tiffinfo",
       "{P} -c \"from PIL import Image; Image.open('in.ppm').save('in.tif', "
       "compression='tiff_lzw')\"",
       rgb8 + "|Compression Scheme: LZW", Reference::pillow},
      {"tiffcp Deflate", "pillow tiffcp tiffinfo", "tiffcp -c zip base.tif in.tif",
       rgb8 + "|Compression Scheme: AdobeDeflate", Reference::pillow},
      {"tiffcp PackBits", "pillow tiffcp tiffinfo", "tiffcp -c packbits base.tif in.tif",
       rgb8 + "|Compression Scheme: PackBits", Reference::pillow},
      {"tiffcp JPEG, YCbCr inside", "pillow tiffcp tiffinfo", "tiffcp -c jpeg base.tif in.tif",
       "Compression Scheme: JPEG|Photometric Interpretation: YCbCr", Reference::pillow},
      {"Pillow JPEG, RGB inside", "pillow tiffinfo",
       "{P} -c \"from PIL import Image; Image.open('in.ppm').save('in.tif', compression='jpeg', "
       "quality=90)\"",
       "Compression Scheme: JPEG|Photometric Interpretation: RGB color", Reference::pillow},
      {"tiffcp tiles of 16 x 16, LZW", "pillow tiffcp tiffinfo",
       "tiffcp -c lzw -t -w 16 -l 16 base.tif in.tif",
       rgb8 + "|Tile Width: 16 Tile Length: 16|" + contig, Reference::pillow},
      {"tiffcp separate planes in strips of 5 rows, PackBits", "pillow tiffcp tiffinfo",
       "tiffcp -p separate -r 5 -c packbits base.tif in.tif", rgb8 + "|Rows/Strip: 5|" + separate,
       Reference::pillow},
      {"tiffcp separate planes in tiles, Deflate", "pillow tiffcp tiffinfo",
       "tiffcp -p separate -t -w 16 -l 16 -c zip base.tif in.tif",
       rgb8 + "|Tile Width: 16|" + separate, Reference::pillow},
      {"ImageMagick Deflate", "pillow convert tiffinfo", "convert in.ppm -compress zip in.tif",
       rgb8 + "|Compression Scheme: AdobeDeflate", Reference::pillow},
      {"ImageMagick JPEG", "pillow convert tiffinfo", "convert in.ppm -compress jpeg in.tif",
       "Compression Scheme: JPEG", Reference::pillow},
      {"ImageMagick CCITT G4, bilevel", "pillow convert tiffinfo",
       "convert in.ppm -type bilevel -compress group4 in.tif",
       "Bits/Sample: 1|Compression Scheme: CCITT Group 4", Reference::pillow},
      {"tiffcp CCITT G4 of a min-is-black bilevel file", "pillow convert tiffcp tiffinfo",
       "convert in.ppm -type bilevel -depth 1 -define quantum:polarity=min-is-black mono.tif && "
       "tiffcp -c g4 mono.tif in.tif",
       gray(1, false) + "|Compression Scheme: CCITT Group 4", Reference::pillow},
      {"tiffcp palette 8 bits, LZW", "pillow convert tiffcp tiffinfo",
       "convert in.ppm -type Palette pal.tif && tiffcp -c lzw pal.tif in.tif",
       "Bits/Sample: 8|Photometric Interpretation: palette color", Reference::pillow},
      {"ImageMagick palette 4 bits", "pillow convert tiffinfo",
       "convert in.ppm -colors 14 -type Palette -depth 4 in.tif",
       "Bits/Sample: 4|Photometric Interpretation: palette color", Reference::pillow},
      {"ImageMagick CMYK, 8 bits with black", "convert tiffinfo",
       "convert -size 37x23 -depth 8 cmyk:in.cmyk in.tif",
       "Bits/Sample: 8|Photometric Interpretation: separated", Reference::cmyk},
      {"ImageMagick gray 16 bits", "convert tiffinfo", "convert in16.pgm in.tif", gray(16, false),
       Reference::gray16},
      {"ImageMagick RGB 16 bits, LZW", "convert tiffinfo", "convert in16.ppm -compress lzw in.tif",
       "Bits/Sample: 16|Photometric Interpretation: RGB color", Reference::rgb16},
      {"ImageMagick YCbCr, uncompressed: libtiff's RGBA conversion",
       "pillow convert tiff2rgba tiffinfo",
       "convert in.ppm -colorspace YCbCr -define tiff:photometric=ycbcr in.tif",
       "Photometric Interpretation: YCbCr|" + none, Reference::rgba},
      {"ImageMagick 300 dots an inch", "pillow convert tiffinfo",
       "convert in.ppm -units PixelsPerInch -density 300 in.tif",
       "Resolution: 300, 300 pixels/inch", Reference::pillow, 11811},
      {"ImageMagick 40 dots a centimetre", "pillow convert tiffinfo",
       "convert in.ppm -units PixelsPerCentimeter -density 40 in.tif",
       "Resolution: 40, 40 pixels/cm", Reference::pillow, 4000},
  };
  // Both polarities at each depth, eight cases. The picture is the same either way, so a reader
  // that ignored min-is-white would produce a negative.
  for (int bits : {1, 2, 4, 8}) {
    for (bool white : {false, true}) {
      const std::string polarity = white ? "min-is-white" : "min-is-black";
      // One bit needs -type bilevel besides the depth; the deeper grays only set the depth.
      cases.push_back({"ImageMagick gray " + std::to_string(bits) + " bits " + polarity,
                       "pillow convert tiffinfo",
                       "convert in.ppm -colorspace gray " +
                           std::string(bits == 1 ? "-type bilevel -depth 1"
                                                 : "-depth " + std::to_string(bits)) +
                           " -define quantum:polarity=" + polarity + " in.tif",
                       gray(bits, white), Reference::pillow});
    }
  }
  // tiffset rewrites only tag 274, the orientation, and leaves the stored pixels, so the turning
  // is left to the reader. Orientations 5 to 8 swap the sides: the picture shown is then 23 wide
  // and 37 high.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string o = std::to_string(orientation);
    cases.push_back({"orientation " + o + ", LZW", "pillow convert tiffcp tiffset tiffinfo",
                     "tiffcp -c lzw base.tif in.tif && tiffset -s 274 " + o + " in.tif",
                     "Compression Scheme: LZW", Reference::magick});
  }
  return cases;
}

// Writes the case's in.tif in folder; false if the encoder fails or the
// file is not of the layout the case names.
bool encode(const fs::path& folder, const Encoded& c) {
  // All inputs are written for every case, whichever of them its command uses.
  write_file(folder / "in.ppm", test_ppm());
  write_file(folder / "in16.pgm", netpbm16(1));
  write_file(folder / "in16.ppm", netpbm16(3));
  write_file(folder / "in.cmyk", raw_cmyk());
  // base.tif comes first because many commands start from it; && stops the chain if Pillow fails.
  std::string command =
      "{P} -c \"from PIL import Image; Image.open('in.ppm').save('base.tif')\" && " + c.command;
  // Looks for the marker again after each replacement until none is left, since the step that
  // makes base.tif and the case's own command can both hold one.
  for (std::size_t at; (at = command.find("{P}")) != std::string::npos;) {
    command.replace(at, 3, pillow_python().empty() ? "false" : pillow_python());
  }
  // Without Pillow the step that makes base.tif has to go, or it would fail the chain before the
  // case's own command.
  if (pillow_python().empty()) {
    command = c.command;  // the cases that need no Pillow
  }
  // The parentheses make the redirection cover every step of the command and not just the last.
  if (run_shell("cd '" + folder.string() + "' && (" + command + ") >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "the encoder failed: " << command;
    return false;
  }
  const std::string info = folder.string() + "/info.txt";
  // The exit status is not looked at: if tiffinfo fails, its output lacks the wanted lines and the
  // loop below reports that.
  run_shell("tiffinfo '" + folder.string() + "/in.tif' > '" + info + "' 2>/dev/null");
  const std::string said = read_file(info);
  // Each piece between bars must occur somewhere in tiffinfo's output, in any order. The loop goes
  // on after a miss so that one run names all of them.
  std::istringstream wanted(c.layout);
  bool all = true;
  for (std::string line; std::getline(wanted, line, '|');) {
    if (said.find(line) == std::string::npos) {
      ADD_FAILURE() << "tiffinfo does not say \"" << line << "\":\n" << said;
      all = false;
    }
  }
  return all;
}

// For each case: encode, get the reference, convert with -g, then compare the PIX file and the
// gray copy. A missing tool skips the case, while an encoder that fails is a failure.
TEST(TiffReader, EncodedFilesConvertAsTheReferenceShowsThem) {
  std::string skipped;
  for (const Encoded& c : encoded_cases()) {
    SCOPED_TRACE(c.what);
    const std::string missing = missing_tools(c.tools);
    if (!missing.empty()) {
      // Collected instead of skipping at once, because GTEST_SKIP would leave the test and drop
      // the remaining cases.
      skipped += " " + c.what + " (needs" + missing + ");";
      continue;
    }
    ScratchFolder folder;
    if (!encode(folder.path, c)) {
      continue;
    }
    Shown shown;
    ASSERT_TRUE(reference_decode(folder.path, "in.tif", c.reference, shown));
    const auto result = run_program(folder.path, {"-g", "in.tif"});
    ASSERT_EQ(result.status, 0) << result.console << result.errors;
    // No warning may be printed for a sound file either.
    EXPECT_EQ(result.errors, "");
    // The size is that of the picture as shown, so for a turned file it is the turned one.
    EXPECT_EQ(result.console.substr(0, result.console.find('\n') + 1),
              detail_line("TIFF", shown.width, shown.height));
    EXPECT_EQ(read_file(folder.path / "in.pix"), expected_pix(shown));
    // The copy: red = green = blue = the gray levels, and the resolution.
    const std::string copy_bytes = read_file(folder.path / "g_in.bmp");
    // Bytes 38 and 42 of a BMP file hold the horizontal and vertical resolution in pixels per
    // metre.
    EXPECT_EQ(read_u32(copy_bytes, 38), static_cast<std::uint32_t>(c.per_metre));
    EXPECT_EQ(read_u32(copy_bytes, 42), static_cast<std::uint32_t>(c.per_metre));
    Shown copy;
    ASSERT_TRUE(missing_tools("convert").empty());
    ASSERT_TRUE(reference_decode(folder.path, "g_in.bmp", Reference::magick, copy));
    // A fatal failure inside a helper only returns from the helper; this macro makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(assert_gray_copy(copy, shown));
  }
  // Reached after the runnable cases are done; a failure recorded before it still counts as a
  // failure.
  if (!skipped.empty()) {
    GTEST_SKIP() << "not run:" << skipped;
  }
}

// A little-endian TIFF of 8-bit gray, directory first, then the strips as
// given (rows_per_strip rows each), compression as given.
std::string le(std::uint32_t v, int bytes) {
  // Low byte first: le(300, 2) is 2C 01. bytes may be at most 4, as a wider shift of a 32-bit
  // value is undefined.
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>(v >> (8 * i));
  }
  return out;
}

// The layout is fixed: an 8-byte header, the directory, the two strip arrays, then the strips. The
// width, height and compression are written as given and not checked against the strips, which is
// what lets the tests build files that lie.
std::string gray_tiff(std::uint32_t width, std::uint32_t height, std::uint32_t rows_per_strip,
                      std::uint16_t compression, const std::vector<std::string>& strips) {
  const auto count = static_cast<std::uint32_t>(strips.size());
  constexpr std::uint32_t entries = 9;
  // 8 + 2 + 12 * 9 + 4 = 122, just past the directory. The arrays take 4 bytes a strip for offsets
  // and 4 for sizes, so four strips start at 154 and a single one at 130. A tenth entry would need
  // entries raised, or every offset would be wrong.
  const std::uint32_t arrays = 8 + 2 + 12 * entries + 4;
  const std::uint32_t data = arrays + 8 * count;
  std::string offsets;
  std::string sizes;
  std::uint32_t at = data;
  // at is the file position of the next strip, so the offsets follow the strips without gaps.
  for (const std::string& strip : strips) {
    offsets += le(at, 4);
    sizes += le(static_cast<std::uint32_t>(strip.size()), 4);
    at += static_cast<std::uint32_t>(strip.size());
  }
  const auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t n,
                        std::uint32_t value) {
    // An entry is always 12 bytes. A single 16-bit value (type 3) takes the first two bytes of the
    // value field, and two zero bytes fill the rest.
    return le(tag, 2) + le(type, 2) + le(n, 4) + le(value, type == 3 && n == 1 ? 2 : 4) +
           (type == 3 && n == 1 ? std::string(2, '\0') : std::string());
  };
  std::string file = "II*" + std::string(1, '\0') + le(8, 4) + le(entries, 2);
  // TIFF wants the entries in ascending tag order. An array that fits in the value field is stored
  // there, so for one strip tags 273 and 279 hold the offset and size themselves; for more they
  // hold the positions of the arrays.
  file += entry(256, 4, 1, width) + entry(257, 4, 1, height) + entry(258, 3, 1, 8) +
          entry(259, 3, 1, compression) + entry(262, 3, 1, 1) +
          entry(273, 4, count, count == 1 ? data : arrays) + entry(277, 3, 1, 1) +
          entry(278, 4, 1, rows_per_strip) +
          entry(279, 4, count,
                count == 1 ? static_cast<std::uint32_t>(strips[0].size()) : arrays + 4 * count);
  // The zero offset ends the chain of directories. For one strip, 8 zero bytes stand in place of
  // the arrays, so that data is right for either layout.
  file += le(0, 4) + (count == 1 ? std::string(8, '\0') : offsets + sizes);
  for (const std::string& strip : strips) {
    file += strip;
  }
  return file;
}

// Rows of 64 gray values: strips of 12 rows each, 4 strips.
std::vector<std::string> gray_strips() {
  // The 31 * strip makes the strips differ, so one read twice or out of order shows. Each has 12 *
  // 64 = 768 bytes, and the cast keeps the values modulo 256.
  std::vector<std::string> strips;
  for (int strip = 0; strip < 4; ++strip) {
    std::string rows;
    for (int i = 0; i < 12 * 64; ++i) {
      rows += static_cast<char>(7 * i + 31 * strip);
    }
    strips.push_back(rows);
  }
  return strips;
}

// A file the fuzzer found: 65286 x 4 pixels whose header claims rows of
// gigabytes.
std::string lying_samples() {
  // The length is given because the data holds zero bytes, at the first of which a plain literal
  // would end.
  return std::string(
      "\x49\x49\x2A\x00\x38\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
      "\xFF\xFF\xFF\xFF\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA"
      "\x55\x55\x55\x55\x55\x55\x55\x55\x55\x55\x55\x55\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x0D\x00\x00\x01\x03\x00\x01\x00"
      "\x00\x00\x06\xFF\x0A\x00\x01\x01\x03\x00\x01\x00\x00\x00\x04\x00"
      "\x00\x00\x02\x01\x03\x00\x01\x00\x00\x00\x10\x00\x00\x00\x03\x01"
      "\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x06\x01\x03\x00\x01\x00"
      "\x00\x00\x01\x00\x00\x00\x0A\x01\x03\x00\x01\x00\x00\x00\x01\x00"
      "\x00\x00\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00\x12\x01"
      "\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x15\x01\x03\x00\x01\x00"
      "\x00\x00\x01\x6D\x00\x00\x16\x01\x03\x00\x01\x00\x00\x00\x04\x00"
      "\x00\x00\x17\x01\x04\x00\x01\x00\x00\x00\x30\x00\x00\x00\x1C\x01"
      "\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x29\x01\x03\x00\x0B\x02"
      "\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00",
      219);
}

// Strips of 16 rows of 64 pixels, the last claiming 2,000,000 bytes, which
// makes libtiff limit its read with a message of its own; the file ends 100
// bytes into that strip.
std::string strip_past_the_end() {
  // Three strips of 1024 bytes make up the 48 rows; resize fills the bytes past the first 768 with
  // zeros.
  std::vector<std::string> strips = gray_strips();
  strips.resize(3);
  for (std::string& strip : strips) {
    strip.resize(16 * 64);
  }
  std::string file = gray_tiff(64, 48, 16, 1, strips);
  // Where the array of sizes starts: 122 plus three 4-byte offsets, 134. The third size, at 134 +
  // 8, is overwritten with one of equal length, so nothing moves.
  const std::size_t sizes = 8 + 2 + 12 * 9 + 4 + 4 * 3;
  file.replace(sizes + 8, 4, le(2000000, 4));
  // Drops the last strip except for its first 100 bytes, the count the expected message reports.
  return file.substr(0, file.size() - 16 * 64 + 100);
}

// Status 1 goes with a refusal before the detail line is printed, status 2 with damage met after
// it. The details are mostly libtiff's own words, so another version of the library may need other
// texts here.
TEST(TiffReader, CutDamagedAndLyingFilesAreTold) {
  const std::string whole = gray_tiff(64, 48, 12, 1, gray_strips());
  // PackBits: a literal run of 5 bytes in a row of 4, then a row of its own.
  const std::vector<std::string> packbits_overrun = {
      std::string("\x04\x0A\x14\x1E\x28\x32\x03\x3C\x46\x50\x5A", 11)};
  // Deflate (8) and LZW (5) strips that their decoders refuse.
  std::vector<std::string> bad_zip = {std::string("\x78\x9c", 2) + std::string(40, '\xFF')};
  // LZW codes start at 9 bits, so the first one read is all ones, 511, long before the table has
  // such an entry. In the Deflate strip the same bytes give the reserved block type.
  std::vector<std::string> bad_lzw = {std::string(40, '\xFF')};
  const std::string detail = "TIFF detail : width=64, height=48" + nl;
  const std::string cut = detail + "TIFF file is truncated." + nl;
  const std::string damaged = detail + "TIFF file is damaged." + nl;
  const std::string refused = "TIFF file error." + nl;
  // Where the first strip starts: 3226 - 3072 = 154. The cuts count from here, so data + 2 * 768 +
  // 5 leaves 5 bytes of the third strip, whose first row is 24.
  const std::size_t data = whole.size() - 4 * 12 * 64;
  expect_told_and_nothing_left(
      "s.tif",
      {
          {"cut inside the header", whole.substr(0, 6), 1, refused, "Cannot read TIFF header"},
          {"cut inside the directory", whole.substr(0, 40), 1, refused,
           "Can not read TIFF directory"},
          {"cut inside the first strip", whole.substr(0, data + 100), 2, cut,
           "Read error at scanline 4294967295; got 100 bytes, expected 768"},
          {"cut inside the third strip", whole.substr(0, data + 2 * 768 + 5), 2, cut,
           "Read error at scanline 24; got 5 bytes, expected 768"},
          {"one byte short", whole.substr(0, whole.size() - 1), 2, cut,
           "Read error at scanline 36; got 767 bytes, expected 768"},
          {"Deflate strip damaged", gray_tiff(64, 48, 48, 8, bad_zip), 2, damaged,
           "Decoding error at scanline 0, invalid block type"},
          {"LZW strip damaged", gray_tiff(64, 48, 48, 5, bad_lzw), 2, damaged,
           "Using code not yet in table"},
          {"a PackBits run past its row", gray_tiff(4, 2, 2, 32773, packbits_overrun), 2,
           "TIFF detail : width=4, height=2" + nl + "TIFF file is damaged." + nl,
           "Discarding 1 bytes to avoid buffer overrun"},
          {"a strip past the end whose count libtiff limits", strip_past_the_end(), 2, cut,
           "Read error at scanline 32; got 100 bytes, expected 14336"},
          {"a header claiming 100000 x 100000 pixels",
           gray_tiff(100000, 100000, 100000, 1, {std::string(16, '\0')}), 1, refused,
           "claims 100000 x 100000 pixels, more than its 146 bytes can hold"},
          // A few pixels of thousands of samples each: rows of gigabytes.
          {"rows far larger than the file", lying_samples(), 1, refused,
           "a band of its rows would take more than 256 MiB"},
      });
}

// The file of the cut cases, whole: its values as stored.
TEST(TiffReader, TheWholeFileOfTheCutCasesConverts) {
  // Shows that the file is good before it is cut, so the failures in the test above come from the
  // cuts and not from how gray_tiff builds it.
  ScratchFolder folder;
  write_file(folder.path / "s.tif", gray_tiff(64, 48, 12, 1, gray_strips()));
  const auto result = run_program(folder.path, {"s.tif"});
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  Shown shown{64, 48, {}};
  const std::vector<std::string> strips = gray_strips();
  for (int row = 0; row < 48; ++row) {
    for (int x = 0; x < 64; ++x) {
      // Row 30, x 5 is in strip 30 / 12 = 2 at index 6 * 64 + 5 = 389. The level goes in three
      // times, as red, green and blue.
      shown.rgb.insert(shown.rgb.end(), 3,
                       static_cast<unsigned char>(strips[static_cast<std::size_t>(
                           row / 12)][static_cast<std::size_t>(row % 12 * 64 + x)]));
    }
  }
  EXPECT_EQ(read_file(folder.path / "s.pix"), expected_pix(shown));
}

// The pages after the first are told, once; the first is read.
TEST(TiffReader, AFileOfSeveralPagesSaysWhichWasRead) {
  ScratchFolder folder;
  const std::string first = gray_tiff(64, 48, 12, 1, gray_strips());
  std::string pages = first;
  // A second directory, a copy of the first at the end, linked from it.
  const std::uint32_t second = static_cast<std::uint32_t>(pages.size());
  // Position 118, the link to the next directory, right behind the nine entries.
  const std::size_t next = 8 + 2 + 12 * 9;
  // Offsets in a TIFF directory count from the start of the file, so the copy points at the same
  // strips and no pixels need repeating. It is taken from first, whose link is still 0, so the
  // chain ends at two pages.
  std::string directory = first.substr(8, 2 + 12 * 9 + 4);
  pages += directory;
  pages.replace(next, 4, le(second, 4));
  write_file(folder.path / "s.tif", pages);
  write_file(folder.path / "one.tif", first);
  const auto result = run_program(folder.path, {"s.tif"});
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  // The whole error text is compared, so the note must appear exactly once, and a file of two
  // pages still succeeds.
  EXPECT_EQ(result.errors, "veldrix: s.tif: page 1 of 2 read\n");
  // The same picture with a single page gives no note, and its PIX file serves as the reference
  // for the first page.
  ASSERT_EQ(run_program(folder.path, {"one.tif"}).errors, "");
  EXPECT_EQ(read_file(folder.path / "s.pix"), read_file(folder.path / "one.pix"));
}

TEST(TiffReader, APipeIsRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "named pipes are made with mkfifo, which Windows lacks";
#else
  if (!have_command("mkfifo")) {
    GTEST_SKIP() << "needs mkfifo";
  }
  ScratchFolder folder;
  write_file(folder.path / "in.tif", gray_tiff(64, 48, 12, 1, gray_strips()));
  ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && mkfifo pipe.tif"), 0);
  // Opening a named pipe waits for the other end, so cat is put in the background first; in the
  // foreground it would block and the program would never start.
  const auto result = run_program(folder.path, {"pipe.tif"}, "(cat in.tif > pipe.tif &) &&");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.console, "TIFF file error." + nl);
  EXPECT_EQ(result.errors,
            "veldrix: pipe.tif: a TIFF file is read with seeks, which a pipe does not allow\n");
  // Both inputs are still there and no PIX file was begun.
  EXPECT_EQ(files_in(folder.path), (std::vector<std::string>{"in.tif", "pipe.tif"}));
#endif
}

// Damage inside the strip that only libtiff's error and warning handlers
// hear of: a fax code error and JPEG data ended early inside a file that
// is whole, written by Pillow (its one strip starts at byte 8).
const char damaged_script[] = R"(import sys
from PIL import Image
im = Image.new("L", (128, 128))
im.putdata([(i * 7 + i // 128) % 256 for i in range(128 * 128)])
im.point(lambda v: 255 if v > 128 else 0).convert("1").save("fax.tif", compression="group4")
im.convert("RGB").save("jpeg.tif", compression="jpeg")
fax = bytearray(open("fax.tif", "rb").read())
fax[28:34] = b"\xff" * 6
open("fax.tif", "wb").write(fax)
jpeg = bytearray(open("jpeg.tif", "rb").read())
jpeg[9008:9010] = b"\xff\xd9"
open("jpeg.tif", "wb").write(jpeg)
)";

TEST(TiffReader, DamageTheLibraryOnlyWarnsOfIsTold) {
  if (pillow_python().empty()) {
    GTEST_SKIP() << "needs Pillow";
  }
  // The damaged files are made in a folder of their own, apart from the runs, which get the bytes
  // under the name s.tif.
  ScratchFolder made;
  write_file(made.path / "damage.py", damaged_script);
  ASSERT_EQ(run_shell("cd '" + made.path.string() + "' && " + pillow_python() + " damage.py"), 0);
  const std::string damaged = detail_line("TIFF", 128, 128) + "TIFF file is damaged." + nl;
  // Each patch replaces bytes with as many others, so all offsets and sizes stay true and only the
  // strip's contents are bad. The fax file is hit from byte 28, 20 bytes into its strip; the JPEG
  // data gets an end-of-image marker, FF D9, 9000 bytes in. Both must give status 2 although the
  // file itself is complete.
  expect_told_and_nothing_left(
      "s.tif", {
                   {"a fax code error", read_file(made.path / "fax.tif"), 2, damaged,
                    "Bad code word at line 15 of strip 0 (x 0)"},
                   {"JPEG data ended inside the strip", read_file(made.path / "jpeg.tif"), 2,
                    damaged, "Corrupt JPEG data: premature end of data segment"},
               });
}

}  // namespace
