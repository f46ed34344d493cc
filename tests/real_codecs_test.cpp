// Pictures written and read by encoders and decoders nobody here wrote:
// ImageMagick and netpbm. The source pixels are known, so every PIX line can
// be checked, and the grayscale copy must decode to red = green = blue = the
// PIX gray level of the same pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::run_shell;
using veldrix_test::ScratchFolder;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // top row first, red, green, blue
};

// Distinct, asymmetric values so that a swapped channel, row or column shows.
Picture test_picture(int width, int height) {
  Picture picture{width, height, {}};
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      picture.rgb.push_back(static_cast<unsigned char>(37 * x + 11 * row + 5));
      picture.rgb.push_back(static_cast<unsigned char>(200 - 13 * x + 7 * row));
      picture.rgb.push_back(static_cast<unsigned char>(91 * row + 3 * x + 40));
    }
  }
  return picture;
}

std::string to_ppm(const Picture& picture) {
  std::string bytes =
      "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
  bytes.append(picture.rgb.begin(), picture.rgb.end());
  return bytes;
}

// Reads a binary PPM (P6, maxval 255); returns false if it is not one.
bool from_ppm(const std::string& bytes, Picture& picture) {
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> picture.width >> picture.height >> maxval;
  if (magic != "P6" || maxval != 255 || !in) {
    return false;
  }
  in.get();  // the single whitespace before the raster
  const std::size_t size = static_cast<std::size_t>(picture.width * picture.height * 3);
  const std::size_t start = static_cast<std::size_t>(in.tellg());
  if (bytes.size() < start + size) {
    return false;
  }
  picture.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                     bytes.begin() + static_cast<std::ptrdiff_t>(start + size));
  return true;
}

unsigned gray_of(const Picture& picture, int x, int top_row) {
  const std::size_t at = static_cast<std::size_t>((top_row * picture.width + x) * 3);
  return veldrix_test::reference_gray({picture.rgb[at + 2], picture.rgb[at + 1], picture.rgb[at]});
}

// The PIX file expected for a bottom-up bitmap of the picture: PIX row 0 is
// the bottom row.
std::string expected_pix(const Picture& picture) {
  std::string pix = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      pix += std::to_string(x) + "," + std::to_string(y) + "," +
             std::to_string(gray_of(picture, x, picture.height - 1 - y)) + "\r\n";
    }
    pix += "S\r\n";
  }
  return pix;
}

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

// Decodes the grayscale copy in folder with decoder; returns false if the
// decoder failed.
bool decode_copy(const fs::path& folder, const Decoder& decoder, Picture& decoded) {
  if (run_shell("cd '" + folder.string() + "' && " + decoder.command) != 0) {
    return false;
  }
  if (std::string(decoder.tool) == "convert") {
    std::istringstream size(read_file(folder / "out.size"));
    size >> decoded.width >> decoded.height;
    const std::string raw = read_file(folder / "out.rgb");
    decoded.rgb.assign(raw.begin(), raw.end());
    return decoded.rgb.size() == static_cast<std::size_t>(decoded.width * decoded.height * 3);
  }
  return from_ppm(read_file(folder / "out.ppm"), decoded);
}

bool tools_present(std::string& missing) {
#if defined(_WIN32)
  // The encoders and decoders are driven through a POSIX shell.
  missing = " a POSIX shell (not on Windows)";
  return false;
#endif
  for (const char* tool : {"convert", "identify", "ppmtobmp", "bmptopnm"}) {
    if (!veldrix_test::have_command(tool)) {
      missing += std::string(" ") + tool;
    }
  }
  return missing.empty();
}

TEST(RealCodecs, EncodedPicturesConvertAndTheCopyDecodesAsGray) {
  std::string missing;
  if (!tools_present(missing)) {
    GTEST_SKIP() << "ImageMagick and netpbm are needed; missing:" << missing;
  }
  const struct { int width, height; } sizes[] = {{1, 3}, {2, 3}, {3, 2}, {4, 3}, {5, 4}, {37, 23}};
  for (const auto& size : sizes) {
    const Picture picture = test_picture(size.width, size.height);
    for (const Encoder& encoder : encoders) {
      SCOPED_TRACE(std::string(encoder.name) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      ScratchFolder folder;
      veldrix_test::write_file(folder.path / "in.ppm", to_ppm(picture));
      ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && " + encoder.command), 0);

      const auto result = run_program(folder.path, {"-c", "-g", "in.bmp"});
      ASSERT_EQ(result.status, 0) << result.console;
      const std::string pix = read_file(folder.path / "in.pix");
      EXPECT_EQ(pix, expected_pix(picture));
      // The CSV is the PIX file's pixel lines.
      std::string lines;
      std::istringstream in(pix.substr(29));
      for (std::string line; std::getline(in, line);) {
        if (line != "S\r") {
          lines += line + "\n";
        }
      }
      EXPECT_EQ(read_file(folder.path / "in.csv"), lines);
      // Same length as the source: header and row layout are the source's.
      EXPECT_EQ(read_file(folder.path / "g_in.bmp").size(),
                read_file(folder.path / "in.bmp").size());

      for (const Decoder& decoder : decoders) {
        SCOPED_TRACE(decoder.name);
        Picture decoded;
        ASSERT_TRUE(decode_copy(folder.path, decoder, decoded));
        ASSERT_EQ(decoded.width, picture.width);
        ASSERT_EQ(decoded.height, picture.height);
        for (int row = 0; row < picture.height; ++row) {
          for (int x = 0; x < picture.width; ++x) {
            const std::size_t at = static_cast<std::size_t>((row * picture.width + x) * 3);
            const unsigned gray = gray_of(picture, x, row);
            EXPECT_EQ(decoded.rgb[at], gray) << "x=" << x << " top row " << row;
            EXPECT_EQ(decoded.rgb[at + 1], gray);
            EXPECT_EQ(decoded.rgb[at + 2], gray);
          }
        }
      }
    }
  }
}

TEST(RealCodecs, LargerHeaderIsRefused) {
  std::string missing;
  if (!tools_present(missing)) {
    GTEST_SKIP() << "ImageMagick is needed; missing:" << missing;
  }
  ScratchFolder folder;
  veldrix_test::write_file(folder.path / "in.ppm", to_ppm(test_picture(3, 2)));
  // ImageMagick's default BMP output carries a 124-byte header.
  ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && convert in.ppm -type TrueColor in.bmp"),
            0);
  ASSERT_NE(read_file(folder.path / "in.bmp")[14], 40);
  const auto result = run_program(folder.path, {"-c", "-g", "in.bmp"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.console, "BMP file error." + std::string(veldrix::native_rules.line_end));
  EXPECT_EQ(veldrix_test::files_in(folder.path), (std::vector<std::string>{"in.bmp", "in.ppm"}));
}

}  // namespace
