// The GIF reader, through the whole program: files written by ImageMagick,
// Pillow and giflib's gifbuild, converted and compared pixel for pixel with
// Pillow's decode of the first frame, placed on the logical screen as the
// rules say (the rest of the screen the global table's background colour,
// read from the file's header); then cut, damaged and lying files.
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

const char reference_script[] = R"(import sys
from PIL import Image
data = open(sys.argv[1], "rb").read()
width, height = data[6] | data[7] << 8, data[8] | data[9] << 8
flags, background = data[10], data[11]
colour = (0, 0, 0)
if flags & 0x80 and background < 2 << (flags & 7):
    colour = tuple(data[13 + 3 * background:16 + 3 * background])
im = Image.open(sys.argv[1])
box = im.tile[0][1]
frame = im.convert("RGB").crop(box)
screen = Image.new("RGB", (width, height), colour)
screen.paste(frame, box[:2])
sys.stdout.buffer.write(b"%d %d\n" % screen.size + screen.tobytes())
)";

bool pillow_decode(const fs::path& folder, const std::string& name, Shown& shown) {
  write_file(folder / "reference.py", reference_script);
  return run_shell("cd '" + folder.string() + "' && " + pillow_python() + " reference.py " + name +
                   " > reference.out") == 0 &&
         from_sized_rgb(read_file(folder / "reference.out"), shown);
}

// A screen of 6 x 5 with a background index of 2 in its global table, and
// an interlaced image of 4 x 3 at (1, 2) with a local table whose index 1
// is transparent: giflib's gifbuild compiles it.
const char built_gif[] = R"(screen width 6
screen height 5
screen colors 4
screen background 2
pixel aspect byte 0
screen map
	rgb 010 020 030 is 0
	rgb 040 050 060 is 1
	rgb 070 080 090 is 2
	rgb 100 110 120 is 3
end
graphics control
	disposal mode 0
	user input flag off
	delay 0
	transparent index 1
end
image # 1
image left 1
image top 2
image interlaced
image map
	rgb 200 010 020 is 0
	rgb 030 210 040 is 1
	rgb 050 060 220 is 2
	rgb 250 240 230 is 3
end
image bits 4 by 3
0123
1230
3012
)";

// The same as the rules give it, top row first.
Shown built_shown() {
  const unsigned char background[3] = {70, 80, 90};
  const unsigned char local[4][3] = {{200, 10, 20}, {30, 210, 40}, {50, 60, 220}, {250, 240, 230}};
  const char* const rows[3] = {"0123", "1230", "3012"};
  Shown shown{6, 5, {}};
  for (int row = 0; row < 5; ++row) {
    for (int x = 0; x < 6; ++x) {
      const bool in = row >= 2 && x >= 1 && x <= 4;
      const unsigned char* rgb = in ? local[rows[row - 2][x - 1] - '0'] : background;
      shown.rgb.insert(shown.rgb.end(), rgb, rgb + 3);
    }
  }
  return shown;
}

struct Encoded {
  std::string what;
  std::string tools;
  std::string command;  // in the folder: in.ppm (37 x 23), in.txt -> in.gif; {P} Pillow's python3
  std::string errors;   // on standard error, after "veldrix: in.gif: "
};

const std::vector<Encoded>& encoded_cases() {
  static const std::vector<Encoded> cases = {
      {"ImageMagick, a global table", "convert", "convert in.ppm -colors 100 in.gif", ""},
      {"ImageMagick, interlaced", "convert", "convert in.ppm -colors 64 -interlace GIF in.gif", ""},
      {"Pillow, a local table", "pillow",
       "{P} -c \"from PIL import Image; Image.open('in.ppm').quantize(40).save('in.gif', "
       "include_color_table=True, interlace=False)\"",
       ""},
      {"Pillow, interlaced, a transparent index", "pillow",
       "{P} -c \"from PIL import Image; Image.open('in.ppm').quantize(20).save('in.gif', "
       "transparency=3, interlace=True)\"",
       ""},
      {"ImageMagick, a first frame smaller than the screen", "convert",
       "convert in.ppm -colors 30 -background '#3366cc' -repage 50x41+6+9 in.gif", ""},
      {"ImageMagick, an animation of 3 frames", "convert",
       "convert in.ppm -flop flop.ppm && convert -delay 10 in.ppm flop.ppm in.ppm -colors 50 "
       "in.gif",
       "frame 1 of 3 read"},
      {"gifbuild, an interlaced image with a local table on a larger screen", "gifbuild",
       "gifbuild in.txt > in.gif", ""},
  };
  return cases;
}

TEST(GifReader, EncodedFilesConvertAsTheRulesPlacePillowsDecode) {
  if (pillow_python().empty()) {
    GTEST_SKIP() << "needs Pillow, the second decoder";
  }
  std::string skipped;
  for (const Encoded& c : encoded_cases()) {
    SCOPED_TRACE(c.what);
    const std::string missing = missing_tools(c.tools);
    if (!missing.empty()) {
      skipped += " " + c.what + " (needs" + missing + ");";
      continue;
    }
    ScratchFolder folder;
    write_file(folder.path / "in.ppm", to_ppm(test_picture(37, 23)));
    write_file(folder.path / "in.txt", built_gif);
    std::string command = c.command;
    if (const std::size_t at = command.find("{P}"); at != std::string::npos) {
      command.replace(at, 3, pillow_python());
    }
    ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && " + command), 0) << command;
    Shown shown;
    ASSERT_TRUE(pillow_decode(folder.path, "in.gif", shown));
    expect_converted(folder.path, "in.gif", "GIF", shown,
                     c.errors.empty() ? "" : "veldrix: in.gif: " + c.errors + "\n");
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "not run:" << skipped;
  }
}

// The hand-made file as the rules give it, whatever Pillow does.
TEST(GifReader, AnImageOnALargerScreenWithALocalTable) {
  if (!missing_tools("gifbuild").empty()) {
    GTEST_SKIP() << "needs giflib's gifbuild";
  }
  ScratchFolder folder;
  write_file(folder.path / "in.txt", built_gif);
  ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && gifbuild in.txt > in.gif"), 0);
  expect_converted(folder.path, "in.gif", "GIF", built_shown());
}

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A GIF89a header of that screen, a global table of two colours and one
// image of 1 x 1 pixels.
std::string gif_header(unsigned width, unsigned height) {
  return "GIF89a" + le16(width) + le16(height) + std::string("\x80\x00\x00", 3) +
         std::string("\x00\x00\x00\xFF\xFF\xFF", 6) + "," + le16(0) + le16(0) + le16(1) + le16(1) +
         std::string("\x00\x02\x02\x44\x01\x00;", 7);
}

// Noise, which no table can shrink: the image data is most of the file.
std::string noise_ppm(int width, int height) {
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::uint32_t state = 99;
  for (int i = 0; i < 3 * width * height; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 23);
  }
  return bytes;
}

TEST(GifReader, CutDamagedAndLyingFilesAreTold) {
  if (!missing_tools("convert").empty()) {
    GTEST_SKIP() << "needs ImageMagick";
  }
  ScratchFolder made;
  write_file(made.path / "in.ppm", noise_ppm(64, 48));
  ASSERT_EQ(run_shell("cd '" + made.path.string() + "' && convert in.ppm -colors 256 in.gif"), 0);
  const std::string whole = read_file(made.path / "in.gif");
  ASSERT_GT(whole.size(), 2000u);
  // The image data past its first bytes made all ones: codes not yet in the table.
  std::string damaged = whole;
  damaged.replace(whole.size() / 2, 40, 40, '\xFF');
  const std::string detail = "GIF detail : width=64, height=48" + nl;
  const std::string cut = detail + "GIF file is truncated." + nl;
  expect_told_and_nothing_left(
      "s.gif",
      {
          {"cut inside the screen descriptor", whole.substr(0, 9), 2, "GIF file is truncated." + nl,
           "ends inside its header"},
          {"cut inside the global table", whole.substr(0, 300), 2, "GIF file is truncated." + nl,
           "ends inside its header"},
          {"cut in the middle of the image", whole.substr(0, whole.size() / 2), 2, cut,
           "ends before its last pixel"},
          {"cut before its block terminator", whole.substr(0, whole.size() - 2), 2, cut,
           "ends before its last pixel"},
          {"image data damaged", damaged, 2, detail + "GIF file is damaged." + nl,
           "Image is defective, decoding aborted"},
          {"a screen of 65535 x 65535 pixels", gif_header(65535, 65535), 1, "GIF file error." + nl,
           "claims 65535 x 65535 pixels, more than its 35 bytes can hold"},
      });
}

// Only the trailer missing: the first image is whole, and so is the picture.
TEST(GifReader, AFileWithoutItsTrailerIsWhole) {
  if (pillow_python().empty() || !missing_tools("convert").empty()) {
    GTEST_SKIP() << "needs ImageMagick and Pillow";
  }
  ScratchFolder folder;
  write_file(folder.path / "in.ppm", noise_ppm(64, 48));
  ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && convert in.ppm -colors 256 in.gif"), 0);
  Shown shown;
  ASSERT_TRUE(pillow_decode(folder.path, "in.gif", shown));
  const std::string whole = read_file(folder.path / "in.gif");
  write_file(folder.path / "cut.gif", whole.substr(0, whole.size() - 1));
  expect_converted(folder.path, "cut.gif", "GIF", shown);
}

}  // namespace
