// The HEIF reader, through the whole program: HEIC files written by
// heif-enc and AVIF files written by avifenc, converted and compared pixel
// for pixel with heif-convert's output (the rules take colours and the
// container's transformations as libheif gives them), samples of more than
// 8 bits scaled by the rounding rule; AVIF files also against avifdec, whose
// own colour conversion rounds otherwise, within a level or two; then cut,
// damaged and lying files.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "formats/codec_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace veldrix_test;

struct Encoded {
  std::string what;
  std::string tools;
  // In the folder: in.png (37 x 23, 8 bits), in16.png (16 bits), big.png
  // (256 x 128) -> in.heic or in.avif; {P} is a python3.
  std::string command;
  std::string source;     // in.heic or in.avif
  std::string reference;  // the second decoder: source -> ref.png
  int bits;               // of the samples the reference writes
  std::string format;     // in the detail line
  std::string errors;     // on standard error, after "veldrix: SOURCE: "
};

// Rewrites the brands of the ftyp box: every "avif" or "heic" in it mif1.
const char only_mif1[] =
    "{P} -c \"import sys; d = bytearray(open(sys.argv[1], 'rb').read()); n = d[3]; "
    "d[8:n] = bytes(d[8:n]).replace(b'avif', b'mif1').replace(b'heic', b'mif1'); "
    "open(sys.argv[1], 'wb').write(d)\" ";

const std::vector<Encoded>& encoded_cases() {
  static const std::vector<Encoded> cases = {
      {"heif-enc HEIC, 8 bits", "heif-enc heif-convert", "heif-enc -q 80 in.png -o in.heic",
       "in.heic", "heif-convert in.heic ref.png", 8, "HEIC", ""},
      {"heif-enc HEIC, 10 bits", "heif-enc heif-convert",
       "heif-enc -b 10 -q 80 in16.png -o in.heic", "in.heic", "heif-convert in.heic ref.png", 10,
       "HEIC", ""},
      {"heif-enc HEIC, two images: the primary", "heif-enc heif-convert",
       "convert in.png -flop flop.png && heif-enc -q 80 in.png flop.png -o in.heic", "in.heic",
       "heif-convert in.heic each.png && mv each-1.png ref.png", 8, "HEIC", "image 1 of 2 read"},
      {"avifenc AVIF still, 8 bits", "avifenc heif-convert", "avifenc in.png in.avif", "in.avif",
       "heif-convert in.avif ref.png", 8, "AVIF", ""},
      {"avifenc AVIF, 10 bits", "avifenc heif-convert", "avifenc -d 10 in16.png in.avif", "in.avif",
       "heif-convert in.avif ref.png", 10, "AVIF", ""},
      {"avifenc AVIF, 12 bits", "avifenc heif-convert", "avifenc -d 12 in16.png in.avif", "in.avif",
       "heif-convert in.avif ref.png", 12, "AVIF", ""},
      {"avifenc AVIF, monochrome", "avifenc heif-convert", "avifenc --yuv 400 in.png in.avif",
       "in.avif", "heif-convert in.avif ref.png", 8, "AVIF", ""},
      {"avifenc AVIF, a grid of 2 x 2 tiles", "avifenc heif-convert",
       "avifenc --grid 2x2 big.png in.avif", "in.avif", "heif-convert in.avif ref.png", 8, "AVIF",
       ""},
      {"avifenc AVIF sequence of 3 frames: the primary image", "avifenc heif-convert",
       "convert in.png -flop flop.png && avifenc in.png flop.png in.png in.avif", "in.avif",
       // heif-convert refuses the major brand avis: a copy named avif.
       "{P} -c \"d = bytearray(open('in.avif', 'rb').read()); d[8:12] = b'avif'; "
       "open('still.avif', 'wb').write(d)\" && heif-convert still.avif ref.png",
       8, "AVIF", "frame 1 of 3 read"},
      {"avifenc AVIF, rotated a quarter turn", "avifenc heif-convert",
       "avifenc --irot 1 in.png in.avif", "in.avif", "heif-convert in.avif ref.png", 8, "AVIF", ""},
      {"avifenc AVIF, mirrored", "avifenc heif-convert", "avifenc --imir 1 in.png in.avif",
       "in.avif", "heif-convert in.avif ref.png", 8, "AVIF", ""},
      {"avifenc AVIF, rotated and mirrored", "avifenc heif-convert",
       "avifenc --irot 3 --imir 0 in.png in.avif", "in.avif", "heif-convert in.avif ref.png", 8,
       "AVIF", ""},
      {"avifenc AVIF, mif1 its only brand: named by its codec", "avifenc heif-convert",
       "avifenc in.png in.avif && " + std::string(only_mif1) + "in.avif", "in.avif",
       "heif-convert in.avif ref.png", 8, "AVIF", ""},
      {"heif-enc HEIC, mif1 its only brand: named by its codec", "heif-enc heif-convert",
       "heif-enc -q 80 in.png -o in.heic && " + std::string(only_mif1) + "in.heic", "in.heic",
       "heif-convert in.heic ref.png", 8, "HEIC", ""},
  };
  return cases;
}

std::string with_python(std::string command) {
  for (std::size_t at; (at = command.find("{P}")) != std::string::npos;) {
    command.replace(at, 3, pillow_python().empty() ? "python3" : pillow_python());
  }
  return command;
}

void write_inputs(const fs::path& folder) {
  write_file(folder / "in.ppm", to_ppm(test_picture(37, 23)));
  write_file(folder / "big.ppm", to_ppm(test_picture(256, 128)));
  ASSERT_EQ(run_shell("cd '" + folder.string() +
                      "' && convert in.ppm -depth 8 in.png && convert in.ppm -depth 16 "
                      "-evaluate add 300 in16.png && convert big.ppm -depth 8 big.png"),
            0);
}

TEST(HeifReader, EncodedFilesConvertAsTheSecondDecoderShowsThem) {
  std::string skipped;
  for (const Encoded& c : encoded_cases()) {
    SCOPED_TRACE(c.what);
    const std::string missing = missing_tools(c.tools + " convert identify");
    if (!missing.empty()) {
      skipped += " " + c.what + " (needs" + missing + ");";
      continue;
    }
    ScratchFolder folder;
    ASSERT_NO_FATAL_FAILURE(write_inputs(folder.path));
    ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && (" + with_python(c.command) +
                        ") >/dev/null 2>&1"),
              0)
        << c.command;
    Shown shown;
    ASSERT_TRUE(decode_scaled(folder.path, with_python(c.reference), "ref.png", c.bits, shown));
    expect_converted(folder.path, c.source, c.format, shown,
                     c.errors.empty() ? "" : "veldrix: " + c.source + ": " + c.errors + "\n");
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "not run:" << skipped;
  }
}

// The gray levels of a PIX file, top row first, as gray_at() indexes them.
std::vector<int> pix_levels(const std::string& pix, int width, int height) {
  std::vector<int> levels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), -1);
  std::istringstream lines(pix);
  for (std::string line; std::getline(lines, line);) {
    int x = 0;
    int y = 0;
    int level = 0;
    if (std::sscanf(line.c_str(), "%d,%d,%d", &x, &y, &level) == 3 && x < width && y < height) {
      levels[static_cast<std::size_t>((height - 1 - y) * width + x)] = level;
    }
  }
  return levels;
}

// avifdec converts colours with libavif's own rounding: its picture and
// the program's agree within 2 gray levels at every pixel.
TEST(HeifReader, AvifFilesAgreeWithAvifdec) {
  const std::string missing = missing_tools("avifenc avifdec convert identify");
  if (!missing.empty()) {
    GTEST_SKIP() << "needs" << missing;
  }
  for (const char* options : {"", "-d 10", "-d 12", "--yuv 400", "--grid 2x2", "--yuv 444"}) {
    SCOPED_TRACE(options);
    ScratchFolder folder;
    ASSERT_NO_FATAL_FAILURE(write_inputs(folder.path));
    const bool grid = std::string(options) == "--grid 2x2";
    const std::string input = grid                                     ? "big.png"
                              : options[0] == '-' && options[1] == 'd' ? "in16.png"
                                                                       : "in.png";
    ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && avifenc " + options + " " + input +
                        " in.avif >/dev/null 2>&1"),
              0);
    Shown shown;
    ASSERT_TRUE(decode_scaled(folder.path, "avifdec -d 16 in.avif ref.png", "ref.png", 16, shown));
    ASSERT_EQ(run_program(folder.path, {"in.avif"}).status, 0);
    const std::vector<int> levels =
        pix_levels(read_file(folder.path / "in.pix"), shown.width, shown.height);
    int apart = 0;
    for (int row = 0; row < shown.height; ++row) {
      for (int x = 0; x < shown.width; ++x) {
        const int level = levels[static_cast<std::size_t>(row * shown.width + x)];
        apart += std::abs(level - static_cast<int>(gray_at(shown, x, row))) > 2 ? 1 : 0;
      }
    }
    EXPECT_EQ(apart, 0) << "pixels more than 2 gray levels from avifdec's";
  }
}

// Every "ispe" box (the sizes of the images) set to width x height.
std::string with_sizes(std::string file, std::uint32_t width, std::uint32_t height) {
  const auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  for (std::size_t at = 0; (at = file.find("ispe", at)) != std::string::npos; at += 4) {
    file.replace(at + 8, 8, be(width) + be(height));
  }
  return file;
}

// Noise, which no encoder can shrink: the image data is most of the file.
std::string noise_ppm(int width, int height) {
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::uint32_t state = 7;
  for (int i = 0; i < 3 * width * height; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 23);
  }
  return bytes;
}

TEST(HeifReader, CutDamagedAndLyingFilesAreTold) {
  const std::string missing = missing_tools("heif-enc avifenc convert");
  if (!missing.empty()) {
    GTEST_SKIP() << "needs" << missing;
  }
  ScratchFolder made;
  write_file(made.path / "in.ppm", noise_ppm(64, 48));
  ASSERT_EQ(run_shell("cd '" + made.path.string() +
                      "' && convert in.ppm in.png && heif-enc -q 90 in.png -o in.heic "
                      ">/dev/null 2>&1 && avifenc in.png in.avif >/dev/null 2>&1"),
            0);
  const std::string heic = read_file(made.path / "in.heic");
  const std::string avif = read_file(made.path / "in.avif");
  ASSERT_GT(heic.size(), 2000u);
  ASSERT_GT(avif.size(), 2000u);
  // The first coded unit's length and header overwritten: the decoder
  // refuses it (damage further in, HEVC's decoder conceals).
  std::string damaged = heic;
  damaged.replace(heic.find("mdat") + 4, 40, 40, '\x5A');
  // A file cut inside its boxes or before its image data is truncated as
  // libheif reads it, before any output is made.
  const std::string cut_heic = "HEIC file is truncated." + nl;
  const std::string outside =
      "Invalid input: Unexpected end of file: Extent in iloc box "
      "references data outside of file bounds (points to file position ";
  const std::string limit =
      "Memory allocation error: Security limit exceeded: Image size "
      "100000x100000 exceeds the maximum image size 32768x32768";
  expect_told_and_nothing_left(
      "s.heic",
      {
          {"cut inside its ftyp box", heic.substr(0, 20), 2, cut_heic,
           "Invalid input: No 'ftyp' box"},
          {"cut inside its meta box", heic.substr(0, 200), 2, cut_heic,
           "Invalid input: No 'meta' box"},
          {"cut in the middle of its image data", heic.substr(0, heic.size() / 2), 2, cut_heic,
           outside + "465)"},
          {"one byte short", heic.substr(0, heic.size() - 1), 2, cut_heic, outside + "465)"},
          {"image data damaged", damaged, 2,
           "HEIC detail : width=64, height=48" + nl + "HEIC file is damaged." + nl,
           "Invalid input: Unspecified: NAL stream was rejected because a NAL unit size is "
           "invalid."},
          {"images claiming 100000 x 100000 pixels, past libheif's limit",
           with_sizes(heic, 100000, 100000), 1, "HEIC file error." + nl, limit},
          {"images claiming 30000 x 30000 pixels", with_sizes(heic, 30000, 30000), 1,
           "HEIC file error." + nl,
           "claims 30000 x 30000 pixels, more than its " + std::to_string(heic.size()) +
               " bytes can hold"},
      });
  expect_told_and_nothing_left(
      "s.avif", {
                    {"AVIF cut in the middle of its image data", avif.substr(0, avif.size() / 2), 2,
                     "AVIF file is truncated." + nl, outside + "282)"},
                    {"AVIF images claiming 100000 x 100000 pixels, past libheif's limit",
                     with_sizes(avif, 100000, 100000), 1, "AVIF file error." + nl, limit},
                });
}

}  // namespace
