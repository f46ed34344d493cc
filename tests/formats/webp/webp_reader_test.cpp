// The WebP reader, through the whole program: files written by cwebp,
// webpmux and Pillow, converted and compared pixel for pixel with Pillow's
// decode of the same file (the same libwebp, so lossy pictures agree
// exactly), orientation applied; then cut, damaged and lying files.
#include <gtest/gtest.h>

#include <algorithm>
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

// A python3 with Pillow that reads and writes animated WebP files; empty
// when there is none.
const std::string& webp_python() {
  static const std::string python =
      python_where("from PIL import features; assert features.check(\"webp_anim\")");
  return python;
}

std::string test_ppm(int width, int height) { return to_ppm(test_picture(width, height)); }

// Noise that no encoder can shrink much, so that cuts land in the pixels.
std::string noise_ppm(int width, int height) {
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::uint32_t state = 12345;
  for (int i = 0; i < 3 * width * height; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 23);
  }
  return bytes;
}

// Pillow's decode of name, its first frame turned by its EXIF orientation,
// alpha dropped (not applied).
const char reference_script[] = R"(import sys
from PIL import Image, ImageOps
im = Image.open(sys.argv[1])
im.seek(0)
im = ImageOps.exif_transpose(im)
if im.mode in ("RGBA", "LA", "PA"):
    im = im.convert("RGBA")
im = im.convert("RGB")
sys.stdout.buffer.write(b"%d %d\n" % im.size + im.tobytes())
)";

bool pillow_decode(const fs::path& folder, const std::string& name, Shown& shown) {
  write_file(folder / "reference.py", reference_script);
  if (run_shell("cd '" + folder.string() + "' && " + webp_python() + " reference.py " + name +
                " > reference.out") != 0) {
    return false;
  }
  return from_sized_rgb(read_file(folder / "reference.out"), shown);
}

// Converts in.webp in folder with -g and checks the PIX file against
// Pillow's decode, and the copy, decoded by Pillow, as red = green = blue =
// the same gray levels; errors is the whole of standard error.
void expect_converted_as_pillow_shows(const fs::path& folder, const std::string& errors = "") {
  Shown shown;
  ASSERT_TRUE(pillow_decode(folder, "in.webp", shown));
  const auto result = run_program(folder, {"-g", "in.webp"});
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  EXPECT_EQ(result.errors, errors);
  EXPECT_EQ(result.console.substr(0, result.console.find('\n') + 1),
            detail_line("WebP", shown.width, shown.height));
  EXPECT_EQ(read_file(folder / "in.pix"), expected_pix(shown));
  Shown copy;
  ASSERT_TRUE(pillow_decode(folder, "g_in.bmp", copy));
  assert_gray_copy(copy, shown);
}

struct Encoded {
  std::string what;
  std::string tools;
  std::string script;    // Pillow's, written to make.py first when not empty
  std::string command;   // in the folder, in.ppm (37 x 23) -> in.webp; {P} is Pillow's python3
  std::string errors{};  // on standard error, whole
};

const char with_alpha[] =
    "from PIL import Image\n"
    "im = Image.open('in.ppm').convert('RGBA')\n"
    "im.putalpha(Image.linear_gradient('L').resize(im.size))\n";

std::string exif_script(int orientation, const std::string& save) {
  return "from PIL import Image\n"
         "exif = Image.Exif()\n"
         "exif[0x0112] = " +
         std::to_string(orientation) + "\nim = Image.open('in.ppm')\n" + save + "\n";
}

std::vector<Encoded> encoded_cases() {
  std::vector<Encoded> cases = {
      {"cwebp lossy", "cwebp", "", "cwebp -quiet -q 75 in.ppm -o in.webp"},
      {"cwebp lossless", "cwebp", "", "cwebp -quiet -lossless in.ppm -o in.webp"},
      {"Pillow lossy with alpha", "pillow",
       std::string(with_alpha) + "im.save('in.webp', quality=70)\n", "{P} make.py"},
      {"Pillow lossless with alpha, colour kept under it", "pillow",
       std::string(with_alpha) + "im.save('in.webp', lossless=True, exact=True)\n", "{P} make.py"},
      {"Pillow animation, its first frame", "pillow",
       "from PIL import Image\n"
       "im = Image.open('in.ppm')\n"
       "other = im.transpose(Image.FLIP_LEFT_RIGHT)\n"
       "im.save('in.webp', save_all=True, append_images=[other], duration=80, quality=80)\n",
       "{P} make.py", "veldrix: in.webp: frame 1 of 2 read\n"},
      // The first frame covers part of the canvas: the rest shows black, not
      // the background colour (a hint that libwebp's compositing ignores).
      {"webpmux animation, its first frame at an offset", "pillow webpmux",
       "from PIL import Image\n"
       "Image.open('in.ppm').crop((0, 0, 20, 12)).save('f1.webp', lossless=True)\n"
       "Image.new('RGB', (37, 23), (10, 220, 60)).save('f2.webp', lossless=True)\n",
       "{P} make.py && webpmux -frame f1.webp +100+8+6 -frame f2.webp +100 "
       "-bgcolor 255,255,255,255 -o in.webp >/dev/null 2>&1",
       "veldrix: in.webp: frame 1 of 2 read\n"},
      {"cwebp, EXIF orientation 6 of a JPEG", "cwebp pillow",
       exif_script(6, "im.save('in.jpg', quality=95, exif=exif)"),
       "{P} make.py && cwebp -quiet -metadata exif in.jpg -o in.webp"},
  };
  // Pillow's EXIF block keeps the "Exif\0\0" of JPEG's APP1 before the
  // TIFF structure, and webpmux stores it as it is given.
  cases.push_back({"webpmux, an EXIF chunk of orientation 5 starting Exif\\0\\0",
                   "cwebp webpmux pillow",
                   exif_script(5, "open('exif.bin', 'wb').write(exif.tobytes())"),
                   "{P} make.py && cwebp -quiet -q 80 in.ppm -o plain.webp && webpmux -set exif "
                   "exif.bin plain.webp -o in.webp >/dev/null 2>&1"});
  for (int orientation = 1; orientation <= 8; ++orientation) {
    cases.push_back({"Pillow lossy, EXIF orientation " + std::to_string(orientation), "pillow",
                     exif_script(orientation, "im.save('in.webp', quality=80, exif=exif)"),
                     "{P} make.py"});
  }
  return cases;
}

// Writes the case's files in folder, from in.ppm.
bool encode(const fs::path& folder, const Encoded& c) {
  std::string command = c.command;
  const std::size_t at = command.find("{P}");
  if (at != std::string::npos) {
    command.replace(at, 3, webp_python());
  }
  if (!c.script.empty()) {
    write_file(folder / "make.py", c.script);
  }
  return run_shell("cd '" + folder.string() + "' && " + command) == 0;
}

TEST(WebpReader, EncodedFilesConvertAsPillowShowsThem) {
  std::string skipped;
  for (const Encoded& c : encoded_cases()) {
    SCOPED_TRACE(c.what);
    const std::string missing = missing_tools(c.tools, webp_python());
    if (!missing.empty()) {
      skipped += " " + c.what + " (needs" + missing + ");";
      continue;
    }
    ScratchFolder folder;
    write_file(folder.path / "in.ppm", test_ppm(37, 23));
    ASSERT_TRUE(encode(folder.path, c));
    expect_converted_as_pillow_shows(folder.path, c.errors);
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "not run:" << skipped;
  }
}

// The EXIF chunk is really there and read: a file turned by its orientation
// shows other pixels than the same file without it.
TEST(WebpReader, OrientationTurnsThePicture) {
  const std::string missing = missing_tools("pillow", webp_python());
  if (!missing.empty()) {
    GTEST_SKIP() << "needs" << missing;
  }
  ScratchFolder folder;
  write_file(folder.path / "in.ppm", test_ppm(37, 23));
  const Encoded both = {"orientation 8 and none", "pillow",
                        exif_script(8,
                                    "im.save('in.webp', lossless=True, exif=exif)\n"
                                    "im.save('plain.webp', lossless=True)"),
                        "{P} make.py"};
  ASSERT_TRUE(encode(folder.path, both));
  ASSERT_EQ(run_program(folder.path, {"in.webp"}).status, 0);
  ASSERT_EQ(run_program(folder.path, {"plain.webp"}).status, 0);
  Shown plain;
  ASSERT_TRUE(pillow_decode(folder.path, "plain.webp", plain));
  // Orientation 8: the stored top row is the left column, read upward.
  Shown turned{plain.height, plain.width, std::vector<unsigned char>(plain.rgb.size())};
  for (int row = 0; row < plain.height; ++row) {
    for (int x = 0; x < plain.width; ++x) {
      const std::size_t from = at_pixel(plain.width, x, row);
      const std::size_t to = at_pixel(turned.width, row, plain.width - 1 - x);
      std::copy_n(plain.rgb.begin() + static_cast<std::ptrdiff_t>(from), 3,
                  turned.rgb.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  EXPECT_EQ(read_file(folder.path / "plain.pix"), expected_pix(plain));
  EXPECT_EQ(read_file(folder.path / "in.pix"), expected_pix(turned));
}

// A source read from a pipe is read whole into memory, grown block by
// block (its size is not known).
TEST(WebpReader, ReadsFromAPipe) {
#if defined(_WIN32)
  GTEST_SKIP() << "named pipes are made with mkfifo, which Windows lacks";
#else
  const std::string missing = missing_tools("cwebp mkfifo pillow", webp_python());
  if (!missing.empty()) {
    GTEST_SKIP() << "needs" << missing;
  }
  ScratchFolder folder;
  write_file(folder.path / "in.ppm", noise_ppm(256, 200));
  ASSERT_EQ(run_shell("cd '" + folder.path.string() +
                      "' && cwebp -quiet -lossless in.ppm -o in.webp && mkfifo pipe.webp"),
            0);
  ASSERT_GT(fs::file_size(folder.path / "in.webp"), std::uintmax_t{2} << 16);
  const auto result = run_program(folder.path, {"pipe.webp"}, "(cat in.webp > pipe.webp &) &&");
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  Shown shown;
  ASSERT_TRUE(pillow_decode(folder.path, "in.webp", shown));
  EXPECT_EQ(read_file(folder.path / "pipe.pix"), expected_pix(shown));
#endif
}

std::string le32(std::uint32_t v) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) {
    bytes += static_cast<char>(v >> (8 * i));
  }
  return bytes;
}

std::string riff(const std::string& chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
}

// A lossless header of that size (its 14-bit fields hold width - 1 and
// height - 1) with a few zero bytes of data.
std::string lossless_header(std::uint32_t width, std::uint32_t height, char signature = '\x2F') {
  const std::string body =
      std::string(1, signature) + le32((width - 1) | (height - 1) << 14) + std::string(8, '\0');
  return riff("VP8L" + le32(static_cast<std::uint32_t>(body.size())) + body);
}

// An extended header with the animation flag and a canvas of that size
// (24-bit fields), and an empty animation chunk: no frame at all.
std::string animation_header(std::uint32_t width, std::uint32_t height) {
  std::string vp8x =
      std::string("\x02\0\0\0", 4) + le32(width - 1).substr(0, 3) + le32(height - 1).substr(0, 3);
  return riff("VP8X" + le32(10) + vp8x + "ANIM" + le32(6) + std::string(6, '\0'));
}

TEST(WebpReader, CutDamagedAndLyingFilesAreTold) {
  const std::string missing = missing_tools("cwebp webpmux", webp_python());
  if (!missing.empty()) {
    GTEST_SKIP() << "needs" << missing;
  }
  std::string lossless;
  std::string lossy;
  {
    ScratchFolder folder;
    write_file(folder.path / "in.ppm", noise_ppm(64, 48));
    ASSERT_EQ(run_shell("cd '" + folder.path.string() +
                        "' && cwebp -quiet -lossless in.ppm -o ll.webp && cwebp -quiet -q 90 "
                        "in.ppm -o lossy.webp"),
              0);
    lossless = read_file(folder.path / "ll.webp");
    lossy = read_file(folder.path / "lossy.webp");
  }
  // An EXIF chunk after the pixels (orientation 6), cut short.
  std::string exif_cut;
  {
    ScratchFolder folder;
    write_file(folder.path / "ll.webp", lossless);
    write_file(folder.path / "exif.bin",
               std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26));
    ASSERT_EQ(run_shell("cd '" + folder.path.string() +
                        "' && webpmux -set exif exif.bin ll.webp -o exif.webp >/dev/null 2>&1"),
              0);
    exif_cut = read_file(folder.path / "exif.webp");
    ASSERT_EQ(exif_cut.compare(exif_cut.size() - 34, 4, "EXIF"), 0);
    exif_cut.resize(exif_cut.size() - 4);
  }
  // The lossless body past its first bytes made all ones: no valid code.
  std::string damaged = lossless;
  damaged.replace(64, std::string::npos, damaged.size() - 64, '\xFF');

  const std::string detail = "WebP detail : width=64, height=48" + nl;
  const std::string cut = detail + "WebP file is truncated." + nl;
  const std::string refused = "WebP file error." + nl;
  expect_told_and_nothing_left(
      "s.webp",
      {
          {"lossless cut inside its header", lossless.substr(0, 20), 2,
           "WebP file is truncated." + nl, "ends inside its header"},
          {"lossless cut early in its pixels", lossless.substr(0, 40), 2, cut,
           "ends before its last pixel"},
          {"lossless cut in the middle", lossless.substr(0, lossless.size() / 2), 2, cut,
           "ends before its last pixel"},
          {"lossless one byte short", lossless.substr(0, lossless.size() - 1), 2, cut,
           "ends before its last pixel"},
          {"lossy cut in the middle", lossy.substr(0, lossy.size() / 2), 2, cut,
           "ends before its last pixel"},
          {"lossy one byte short", lossy.substr(0, lossy.size() - 1), 2, cut,
           "ends before its last pixel"},
          {"cut inside the EXIF chunk after the pixels", exif_cut, 2, cut,
           "ends inside its chunks"},
          {"lossless codes damaged", damaged, 2, detail + "WebP file is damaged." + nl,
           "bitstream error"},
          {"lossless header claiming 16383 x 16383 pixels", lossless_header(16383, 16383), 1,
           refused, "claims 16383 x 16383 pixels, more than its 33 bytes can hold"},
          {"animation canvas of 100000 x 40000 pixels", animation_header(100000, 40000), 1, refused,
           "claims 100000 x 40000 pixels, more than its 44 bytes can hold"},
          {"animation canvas of 100000 x 100000 pixels, past libwebp's limit",
           animation_header(100000, 100000), 1, refused, "header not accepted: bitstream error"},
          {"lossless header with a wrong signature byte", lossless_header(5, 4, '\x2E'), 1, refused,
           "header not accepted: bitstream error"},
      });
}

// The whole file, converted: the same header at its full length is read.
TEST(WebpReader, TheUncutFilesOfTheFailureCasesConvert) {
  const std::string missing = missing_tools("cwebp pillow", webp_python());
  if (!missing.empty()) {
    GTEST_SKIP() << "needs" << missing;
  }
  for (const char* options : {"-lossless", "-q 90"}) {
    SCOPED_TRACE(options);
    ScratchFolder folder;
    write_file(folder.path / "in.ppm", noise_ppm(64, 48));
    ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && cwebp -quiet " + options +
                        " in.ppm -o in.webp"),
              0);
    expect_converted_as_pillow_shows(folder.path);
  }
}

}  // namespace
