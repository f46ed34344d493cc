// The JPEG XL reader, through the whole program: files written by cjxl
// (lossless, lossy, 16 bits, gray, a JPEG kept for reconstruction with its
// EXIF orientation, an animation), converted and compared pixel for pixel
// with djxl's decode, deeper samples scaled by the rounding rule; then cut,
// damaged and lying files.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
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
  // In the folder: in.png (37 x 23, 8 bits), in16.png (16 bits), in.gif (3
  // frames), in.jpg (EXIF orientation 6) -> in.jxl.
  std::string command;
  int bits;            // of djxl's PNG
  std::string errors;  // on standard error, after "veldrix: in.jxl: "
};

const std::vector<Encoded>& encoded_cases() {
  static const std::vector<Encoded> cases = {
      {"cjxl lossless", "cjxl", "cjxl in.png in.jxl -d 0", 8, ""},
      {"cjxl lossy", "cjxl", "cjxl in.png in.jxl -d 1.5", 8, ""},
      {"cjxl lossless, 16 bits", "cjxl", "cjxl in16.png in.jxl -d 0", 16, ""},
      {"cjxl lossy, 16 bits", "cjxl", "cjxl in16.png in.jxl -d 1", 16, ""},
      {"cjxl lossless gray", "cjxl",
       "convert in.png -colorspace gray gray.png && "
       "cjxl gray.png in.jxl -d 0",
       8, ""},
      {"cjxl, a JPEG kept for reconstruction, EXIF orientation 6", "cjxl pillow",
       "cjxl in.jpg in.jxl", 8, ""},
      {"cjxl lossless animation of 3 frames", "cjxl", "cjxl in.gif in.jxl -d 0", 8,
       "frame 1 of 3 read"},
  };
  return cases;
}

void write_inputs(const fs::path& folder) {
  write_file(folder / "in.ppm", to_ppm(test_picture(37, 23)));
  ASSERT_EQ(run_shell("cd '" + folder.string() +
                      "' && convert in.ppm -depth 8 in.png && convert in.ppm -depth 16 "
                      "-evaluate add 300 in16.png && convert -delay 10 in.ppm \\( in.ppm -flop "
                      "\\) \\( in.ppm -flip \\) -colors 60 in.gif"),
            0);
  if (!pillow_python().empty()) {
    ASSERT_EQ(run_shell("cd '" + folder.string() + "' && " + pillow_python() +
                        " -c \"from PIL import Image; e = Image.Exif(); e[0x0112] = 6; "
                        "Image.open('in.ppm').save('in.jpg', quality=90, exif=e)\""),
              0);
  }
}

TEST(JxlReader, EncodedFilesConvertAsDjxlShowsThem) {
  std::string skipped;
  for (const Encoded& c : encoded_cases()) {
    SCOPED_TRACE(c.what);
    const std::string missing = missing_tools(c.tools + " djxl convert identify");
    if (!missing.empty()) {
      skipped += " " + c.what + " (needs" + missing + ");";
      continue;
    }
    ScratchFolder folder;
    ASSERT_NO_FATAL_FAILURE(write_inputs(folder.path));
    ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && (" + c.command + ") >/dev/null 2>&1"),
              0)
        << c.command;
    Shown shown;
    // An animation's PNG holds its frames: the first is compared.
    ASSERT_TRUE(decode_scaled(folder.path, "djxl in.jxl ref.png", "'ref.png[0]'", c.bits, shown));
    expect_converted(folder.path, "in.jxl", "JXL", shown,
                     c.errors.empty() ? "" : "veldrix: in.jxl: " + c.errors + "\n");
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "not run:" << skipped;
  }
}

// A bare codestream whose size header claims width x height (each fewer
// than 2^18 pixels), with default metadata and zeros after it.
std::string codestream_header(std::uint32_t width, std::uint32_t height) {
  std::vector<bool> bits;
  const auto put = [&bits](std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      bits.push_back(((value >> i) & 1) != 0);
    }
  };
  put(0, 1);  // not small
  put(2, 2);  // height: 18 bits and 1
  put(height - 1, 18);
  put(0, 3);  // no ratio: a width follows
  put(2, 2);
  put(width - 1, 18);
  put(1, 1);  // all metadata default
  std::string bytes = "\xFF\x0A";
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    unsigned char byte = 0;
    for (std::size_t b = 0; b < 8 && i + b < bits.size(); ++b) {
      byte = static_cast<unsigned char>(byte | (bits[i + b] ? 1u << b : 0u));
    }
    bytes += static_cast<char>(byte);
  }
  return bytes + std::string(32, '\0');
}

std::string noise_ppm(int width, int height) {
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::uint32_t state = 5;
  for (int i = 0; i < 3 * width * height; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 23);
  }
  return bytes;
}

TEST(JxlReader, CutDamagedAndLyingFilesAreTold) {
  const std::string missing = missing_tools("cjxl convert");
  if (!missing.empty()) {
    GTEST_SKIP() << "needs" << missing;
  }
  ScratchFolder made;
  write_file(made.path / "in.ppm", noise_ppm(64, 48));
  ASSERT_EQ(run_shell("cd '" + made.path.string() +
                      "' && convert in.ppm in.png && cjxl in.png in.jxl -d 0 >/dev/null 2>&1 && "
                      "cjxl in.png lossy.jxl -d 2 >/dev/null 2>&1"),
            0);
  const std::string lossless = read_file(made.path / "in.jxl");
  const std::string lossy = read_file(made.path / "lossy.jxl");
  ASSERT_GT(lossless.size(), 4000u);
  std::string damaged = lossless;
  damaged.replace(lossless.size() / 2, 200, 200, '\x5A');
  const std::string detail = "JXL detail : width=64, height=48" + nl;
  const std::string cut = detail + "JXL file is truncated." + nl;
  expect_told_and_nothing_left(
      "s.jxl", {
                   {"cut inside its header", lossless.substr(0, 4), 2,
                    "JXL file is truncated." + nl, "ends inside its header"},
                   {"lossless cut in the middle", lossless.substr(0, lossless.size() / 2), 2, cut,
                    "ends before its last pixel"},
                   {"lossless one byte short", lossless.substr(0, lossless.size() - 1), 2, cut,
                    "ends before its last pixel"},
                   {"lossy cut in the middle", lossy.substr(0, lossy.size() / 2), 2, cut,
                    "ends before its last pixel"},
                   {"a header claiming 100000 x 100000 pixels", codestream_header(100000, 100000),
                    1, "JXL file error." + nl,
                    "claims 100000 x 100000 pixels, more than its 40 bytes can hold"},
               });
}

// libjxl 0.7 as Debian builds it writes its own trace of a decoding
// failure on standard error ("...: JXL_FAILURE: ..."), which the program
// cannot stop: the program's own line comes last.
TEST(JxlReader, DamagedDataIsToldLast) {
  if (!missing_tools("cjxl convert").empty()) {
    GTEST_SKIP() << "needs cjxl and ImageMagick";
  }
  ScratchFolder folder;
  write_file(folder.path / "in.ppm", noise_ppm(64, 48));
  ASSERT_EQ(run_shell("cd '" + folder.path.string() +
                      "' && convert in.ppm in.png && cjxl in.png in.jxl -d 0 >/dev/null 2>&1"),
            0);
  std::string damaged = read_file(folder.path / "in.jxl");
  damaged.replace(damaged.size() / 2, 200, 200, '\x5A');
  write_file(folder.path / "s.jxl", damaged);
  const auto result = run_program(folder.path, {"-c", "-g", "s.jxl"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.console, "JXL detail : width=64, height=48" + nl + "JXL file is damaged." + nl);
  const std::string last = "veldrix: s.jxl: libjxl cannot decode it\n";
  ASSERT_GE(result.errors.size(), last.size());
  EXPECT_EQ(result.errors.substr(result.errors.size() - last.size()), last);
  EXPECT_EQ(files_in(folder.path),
            (std::vector<std::string>{"in.jxl", "in.png", "in.ppm", "s.jxl"}));
}

}  // namespace
