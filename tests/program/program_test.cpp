// Whole-program tests: the built binary in a fresh folder, checking the exit
// status, the console bytes and every file left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "formats/source.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::bitmap_header;
using veldrix_test::detail_line;
using veldrix_test::files_in;
using veldrix_test::put_u16;
using veldrix_test::put_u32;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;
using Files = std::vector<std::string>;

// The program's console and error text ends its lines the platform's way, so expected messages are
// built with this string. The PIX and CSV files are expected with "\r\n" everywhere, which is why
// their constants spell it out instead of using this.
const std::string nl(veldrix::native_rules.line_end);
// Names the current folder with its separator at the end: it goes straight in front of a file name
// below, and OutputFolder takes its last character as the platform's separator.
const std::string here(veldrix::native_rules.default_directory);
// 29 bytes: 11 for the version line and 3 for each of the six lines after it. The closing "S"
// belongs to the header. Each row then adds an "S" line of its own, so a picture without rows
// gives exactly this text.
const std::string pix_header = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";

// Text written with "\n" for line ends, with the platform's instead.
std::string with_line_ends(const std::string& text) {
  // Needed because what the program writes to the console and to standard error is compared byte
  // for byte. Giving this function text that already holds the platform's line ends would, where
  // those are "\r\n", double the "\r".
  std::string result;
  for (char c : text) {
    result += c == '\n' ? nl : std::string(1, c);
  }
  return result;
}

// The text that ends a successful conversion. It opens with a line end because the progress values
// before it end in "\r" alone and leave the cursor on their line. With no rows and so no progress,
// that same line end shows as an empty line. The spelling is what the program prints and is
// compared literally.
std::string completion() {
  return nl + "Complate!" + nl + nl + veldrix::owner_notice + "\t\t" + veldrix::owner_web_address +
         nl;
}

// Takes unsigned values so that bytes above 127, such as 0xFF, can be listed without a cast: a
// braced list of char would refuse them as narrowing. A value above 255 would lose its high bits
// without a warning.
std::string bytes_of(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (unsigned v : values) {
    bytes += static_cast<char>(v);
  }
  return bytes;
}

// Rows run bottom first and a line reads column, row, gray level. The size is 29 for the header, 8
// + 9 + 9 + 3 for row 0 and 7 + 7 + 9 + 3 for row 1, which makes the 84 that WorkedExample
// asserts.
const std::string worked_pix = pix_header +
                               "0,0,32\r\n1,0,150\r\n2,0,255\r\nS\r\n"
                               "0,1,0\r\n1,1,5\r\n2,1,157\r\nS\r\n";
// The same pixel lines as the PIX file, without its header and without the "S" lines.
const std::string worked_csv = "0,0,32\r\n1,0,150\r\n2,0,255\r\n0,1,0\r\n1,1,5\r\n2,1,157\r\n";

// The grayscale copy stays a 24-bit file, so a level appears three times per pixel: 150 is 0x96
// 0x96 0x96. A row of three pixels takes 9 bytes plus 3 alignment bytes, and those (A1 A2 A3, B1
// B2 B3) are expected as the source holds them. Two rows of 12 after a 54-byte header make 78
// bytes.
std::string worked_gray() {
  return bitmap_header(3, 2) +
         bytes_of({0x20, 0x20, 0x20, 0x96, 0x96, 0x96, 0xFF, 0xFF, 0xFF, 0xA1, 0xA2, 0xA3,
                   0x00, 0x00, 0x00, 0x05, 0x05, 0x05, 0x9D, 0x9D, 0x9D, 0xB1, 0xB2, 0xB3});
}

// The worked example with and without the CSV file and the copy: every
// file compared byte for byte, and nothing else left in the folder.
TEST(Program, WorkedExample) {
  struct Case {
    std::vector<std::string> arguments;
    // These names serve twice: they are the outputs to compare with the expected bytes and, with
    // the source added, the complete folder listing.
    Files files;  // besides w.bmp
  };
  const Case cases[] = {
      {{"w.bmp"}, {"w.pix"}},
      {{"-c", "-g", "w.bmp"}, {"g_w.bmp", "w.csv", "w.pix"}},
  };
  const std::map<std::string, std::string> expected = {
      {"w.pix", worked_pix}, {"w.csv", worked_csv}, {"g_w.bmp", worked_gray()}};
  // Guards the constants themselves: a slip in the expected text stops the test here and is not
  // taken for a fault of the program.
  ASSERT_EQ(worked_pix.size(), 84u);
  ASSERT_EQ(worked_gray().size(), 78u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    ScratchFolder folder;
    write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
    const auto result = run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, 0);
    // Two rows give 1 * 100 / 2 = 50 and then 100. The console text is the same in both cases, so
    // asking for the CSV file and the copy adds nothing to it.
    EXPECT_EQ(result.console, detail_line(3, 2) + "050%\r100%\r" + completion());
    // The listing is compared as an ordered list, so the source has to be sorted in among the
    // outputs. A temporary file left behind would make the lists differ.
    Files left = c.files;
    left.push_back("w.bmp");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files_in(folder.path), left);
    for (const std::string& name : c.files) {
      EXPECT_EQ(read_file(folder.path / name), expected.at(name)) << name;
    }
  }
}

// The colours are shown in hexadecimal, the positions in decimal. The gray levels fit half the sum
// of the largest channel and the smaller of green and blue, rounded down: for r=32 g=64 b=c8 that
// is (200 + 100) / 2 = 150, shown as 96.
TEST(Program, TraceListsNamesAndEveryPixel) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  const auto result = run_program(folder.path, {"-d", "-g", "w.bmp"});
  EXPECT_EQ(result.status, 0);
  // With -g the listing names "gry" twice: the folder alone at the start, the full name of the
  // copy at the end. "csv=" stays empty because -c is not given.
  const std::string listing = "gry=" + here + nl + "argv=w.bmp" + nl + "src=w.bmp" + nl +
                              "pix=w.pix" + nl + "csv=" + nl + "gry=" + here + "g_w.bmp" + nl + nl;
  // A row's pixel lines come before its progress value. That value ends in "\r" without a line
  // end, so the first pixel line of row 1 follows "050%\r" directly.
  const std::string trace =
      "\ty=0\tx=0\tr=30\tg=20\tb=10\tgray=20" + nl + "\ty=0\tx=1\tr=32\tg=64\tb=c8\tgray=96" + nl +
      "\ty=0\tx=2\tr=0\tg=ff\tb=ff\tgray=ff" + nl + "050%\r" + "\ty=1\tx=0\tr=0\tg=0\tb=0\tgray=0" +
      nl + "\ty=1\tx=1\tr=5\tg=5\tb=5\tgray=5" + nl + "\ty=1\tx=2\tr=fa\tg=80\tb=40\tgray=9d" + nl +
      "100%\r";
  EXPECT_EQ(result.console, listing + detail_line(3, 2) + trace + completion());
  EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
}

// The trace shows the colour a pixel reads as, whatever its layout: here a
// palette entry and a 5-6-5 pixel widened to 8 bits a channel.
TEST(Program, TraceShowsTheColoursRead) {
  // A palette entry is written blue, green, red: {0x10, 0x20, 0x30} is expected in the trace as
  // r=30 g=20 b=10.
  veldrix_test::BitmapLayout palette;
  palette.bits = 8;
  palette.palette = {{0x10, 0x20, 0x30}, {0xC8, 0x64, 0x32}};
  // Compression 3 means that the masks say which bits hold which channel, here five for red, six
  // for green and five for blue.
  veldrix_test::BitmapLayout fields;
  fields.bits = 16;
  fields.compression = 3;
  fields.masks = {0xF800, 0x07E0, 0x001F};
  // The index 1 - x makes the first pixel use entry 1, so a reader that ignored the index would
  // show the colours swapped. In the second case 0x8C51 splits into 17, 34 and 17. Widened, 17 of
  // 31 becomes 8c and 34 of 63 becomes 8a, and the level is (140 + 138) / 2 = 139, shown as 8b.
  // 0x07E0 is full green alone and gives 255 / 2 = 7f.
  const struct {
    const char* what;
    std::string bytes;
    std::string trace;
  } cases[] = {
      {"palette",
       veldrix_test::make_any_bitmap(
           2, 1, palette,
           [](std::int32_t x, std::int32_t) { return static_cast<std::uint32_t>(1 - x); }),
       "\ty=0\tx=0\tr=32\tg=64\tb=c8\tgray=96" + nl + "\ty=0\tx=1\tr=30\tg=20\tb=10\tgray=20" + nl},
      {"5-6-5",
       veldrix_test::make_any_bitmap(
           2, 1, fields, [](std::int32_t x, std::int32_t) { return x == 0 ? 0x8C51u : 0x07E0u; }),
       "\ty=0\tx=0\tr=8c\tg=8a\tb=8c\tgray=8b" + nl + "\ty=0\tx=1\tr=0\tg=ff\tb=0\tgray=7f" + nl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    write_file(folder.path / "t.bmp", c.bytes);
    const auto result = run_program(folder.path, {"-d", "t.bmp"});
    EXPECT_EQ(result.status, 0);
    // Without -g the listing starts at "argv=", with no folder line before it, and the name of the
    // copy stays empty.
    const std::string listing =
        "argv=t.bmp" + nl + "src=t.bmp" + nl + "pix=t.pix" + nl + "csv=" + nl + "gry=" + nl + nl;
    // A single row goes straight to 100%, so no other progress value stands between the trace and
    // the closing text.
    EXPECT_EQ(result.console, listing + detail_line(2, 1) + c.trace + "100%\r" + completion());
  }
}

// A row wider than the pixels handed out at a time comes in parts: the
// trace counts the columns on across them, as 16-bit values (column 32768
// reads -32768).
TEST(Program, TraceOfRowsHandedOutInParts) {
  using veldrix_test::Rgb;
  // The second byte takes in x >> 8, so columns 256 apart differ although their first byte is
  // equal. A part of a row handed out twice or at the wrong column would therefore show in the
  // trace.
  const auto colour = [](std::int32_t x, std::int32_t top) {
    return Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(x >> 8 ^ top * 90),
               static_cast<unsigned char>(x * 7 + top)};
  };
  std::vector<Rgb> palette;
  for (unsigned i = 0; i < 256; ++i) {
    palette.push_back(Rgb{static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                          static_cast<unsigned char>(i * 3)});
  }
  // x * 5 alone repeats after 256 columns. Adding x / 256 shifts the sequence: column 0 gives 0,
  // while column 256 gives (1280 + 1) & 0xFF = 1. The row below the top one is moved on by 11.
  const auto index = [](std::int32_t x, std::int32_t top) {
    return static_cast<std::uint32_t>((x * 5 + x / 256 + top * 11) & 0xFF);
  };
  veldrix_test::BitmapLayout eight_bits;
  eight_bits.bits = 8;
  eight_bits.palette = palette;
  veldrix_test::BitmapLayout rle8 = eight_bits;
  rle8.compression = 1;
  // The function computes the colour expected at a column and a row counted from the top,
  // independent of the stored bytes. The lambdas refer to the palette and to index by reference,
  // which holds because the cases are used within this test alone.
  const struct {
    const char* what;
    std::int32_t width, height;
    std::string bytes;
    std::function<Rgb(std::int32_t x, std::int32_t top)> colour;
  } cases[] = {
      {"24 bits, 4100 x 1", 4100, 1,
       veldrix_test::make_bitmap(4100, 1,
                                 [&](std::int32_t x, std::int32_t) { return colour(x, 0); }),
       colour},
      {"24 bits, 32770 x 1", 32770, 1,
       veldrix_test::make_bitmap(32770, 1,
                                 [&](std::int32_t x, std::int32_t) { return colour(x, 0); }),
       colour},
      {"8-bit palette, 4100 x 2", 4100, 2,
       veldrix_test::make_any_bitmap(4100, 2, eight_bits, index),
       [&](std::int32_t x, std::int32_t top) { return palette[index(x, top)]; }},
      {"RLE8, 8200 x 2", 8200, 2, veldrix_test::make_any_bitmap(8200, 2, rle8, index),
       [&](std::int32_t x, std::int32_t top) { return palette[index(x, top)]; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string trace;
    // The trace counts rows from the bottom while the colour functions count them from the top,
    // hence c.height - 1 - y below. In a picture of two rows, y=0 is the row with top 1.
    for (std::int32_t y = 0; y < c.height; ++y) {
      for (std::int32_t x = 0; x < c.width; ++x) {
        const Rgb p = c.colour(x, c.height - 1 - y);
        char line[80];
        // Columns from 32768 on are expected as signed 16-bit values: 32768 prints as -32768 and
        // 32769 as -32767. The 32770-pixel case is just wide enough to show both.
        std::snprintf(line, sizeof line, "\ty=%d\tx=%d\tr=%x\tg=%x\tb=%x\tgray=%x", y,
                      x < 32768 ? x : x - 65536, unsigned{p.red}, unsigned{p.green},
                      unsigned{p.blue}, veldrix_test::reference_gray(p));
        trace += line + nl;
      }
      // Holds for pictures of one or two rows, which is what the cases have. A taller one would
      // need the values that progress_of computes.
      trace += y + 1 < c.height ? "050%\r" : "100%\r";
    }
    ScratchFolder folder;
    write_file(folder.path / "w.bmp", c.bytes);
    const auto result = run_program(folder.path, {"-d", "w.bmp"});
    EXPECT_EQ(result.status, 0);
    const std::string listing =
        "argv=w.bmp" + nl + "src=w.bmp" + nl + "pix=w.pix" + nl + "csv=" + nl + "gry=" + nl + nl;
    const std::string expected = listing + detail_line(c.width, c.height) + trace + completion();
    // Compared whole, but only the first difference shown.
    const auto differ = std::mismatch(result.console.begin(), result.console.end(),
                                      expected.begin(), expected.end());
    EXPECT_TRUE(result.console == expected)
        << result.console.size() << " bytes instead of " << expected.size()
        << "; from the first difference: "
        << result.console.substr(static_cast<std::size_t>(differ.first - result.console.begin()),
                                 120);
  }
}

// A call without arguments counts as a failure, status 1, yet the usage text goes to standard
// output and standard error stays empty.
TEST(Program, UsageWithoutArguments) {
  ScratchFolder folder;
  const auto result = run_program(folder.path, {});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.console, veldrix::usage_text(veldrix::native_rules));
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(files_in(folder.path).empty());
}

// One file per rule a header can break (and per way of breaking it), each
// refused before anything is created.
TEST(Program, RejectedSourcesLeaveNoOutput) {
  // The change is applied to a fresh copy of the worked example, so a case alters one thing in a
  // file that would otherwise convert. The message is given without its line end.
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    const char* message;
  };
  const auto good = [] { return veldrix_test::worked_example_bitmap(); };
  // Returns a change that swaps in a whole file. The lambda keeps its own copy of the bytes, since
  // the string passed in is gone by the time the change runs.
  const auto replace = [](std::string bytes) { return [bytes](std::string& b) { b = bytes; }; };
  veldrix_test::BitmapLayout rle;
  rle.bits = 8;
  rle.compression = 1;
  rle.palette.assign(4, veldrix_test::Rgb{1, 2, 3});
  // A run-length stream is packed from the bottom row up, and the format does not allow it
  // together with the negative height of a top-down file.
  veldrix_test::BitmapLayout rle_top_down = rle;
  rle_top_down.top_down = true;
  veldrix_test::BitmapLayout fields;
  fields.bits = 16;
  fields.compression = 3;
  // 0x0F1F has bits 0 to 4 and bits 8 to 11 set, with a gap between them. The other two masks are
  // whole runs, so this one is the sole reason for the refusal.
  fields.masks = {0xF800, 0x07E0, 0x0F1F};
  // Serves both layouts: 0 is a valid palette index and also a valid 16-bit pixel, so the pixel
  // values give no cause for a refusal.
  const auto black = [](std::int32_t, std::int32_t) { return 0u; };
  // 2^20 + 1 pixels described by a 2-byte stream: an end of picture.
  const std::string huge_rle =
      veldrix_test::any_bitmap_head(1048577, 1, rle, 2) + std::string("\0\1", 2);
  // Two messages are told apart: a file that does not begin with "BM" gives the open error, one
  // that does but breaks a later rule gives the file error. The lengths sit on the edges: 17 bytes
  // end one short of the header size field at 14 to 17, and 53 end one short of a 54-byte header.
  // With size 12 written over a 40-byte header, the depth is read from bytes 24 and 25, which hold
  // the upper half of the height, 0.
  const Case cases[] = {
      {"BA", [](std::string& b) { b[1] = 'A'; }, "BMP file open error."},
      {"MB",
       [](std::string& b) {
         b[0] = 'M';
         b[1] = 'B';
       },
       "BMP file open error."},
      {"empty file", [](std::string& b) { b.clear(); }, "BMP file open error."},
      {"17 bytes", [](std::string& b) { b.resize(17); }, "BMP file error."},
      {"header size 20", [](std::string& b) { put_u32(b, 14, 20); }, "BMP file error."},
      {"header size 296", [](std::string& b) { put_u32(b, 14, 296); }, "BMP file error."},
      {"header 12 read from a 40-byte one: 0 bits", [](std::string& b) { b[14] = 12; },
       "BMP file error."},
      {"V5 header cut short", [](std::string& b) { put_u32(b, 14, 124); }, "BMP file error."},
      {"20 bytes", [](std::string& b) { b.resize(20); }, "BMP file error."},
      {"53 bytes", [](std::string& b) { b.resize(53); }, "BMP file error."},
      {"JPEG inside", [](std::string& b) { put_u32(b, 30, 4); }, "BMP file error."},
      {"RLE of 24 bits", [](std::string& b) { put_u32(b, 30, 1); }, "BMP file error."},
      {"bit fields of 24 bits", [](std::string& b) { put_u32(b, 30, 3); }, "BMP file error."},
      {"7 bits", [](std::string& b) { put_u16(b, 28, 7); }, "BMP file error."},
      {"64 bits", [](std::string& b) { put_u16(b, 28, 64); }, "BMP file error."},
      {"width -3", [](std::string& b) { put_u32(b, 18, static_cast<std::uint32_t>(-3)); },
       "BMP file error."},
      {"width -1", [](std::string& b) { put_u32(b, 18, 0xFFFFFFFFu); }, "BMP file error."},
      // Converted before into height "S" lines from no pixel data at all.
      {"width 0 with rows", replace(bitmap_header(0, 3)), "BMP file error."},
      {"height INT32_MIN", [](std::string& b) { put_u32(b, 22, 0x80000000u); }, "BMP file error."},
      {"RLE top-down", replace(veldrix_test::make_any_bitmap(3, 2, rle_top_down, black)),
       "BMP file error."},
      {"mask of two runs", replace(veldrix_test::make_any_bitmap(3, 2, fields, black)),
       "BMP file error."},
      {"masks cut short", replace(veldrix_test::any_bitmap_head(3, 2, fields, 0).substr(0, 60)),
       "BMP file error."},
      {"data offset inside the header", [](std::string& b) { put_u32(b, 10, 50); },
       "BMP file error."},
      {"RLE claiming far more pixels than its data holds", replace(huge_rle), "BMP file error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    std::string bytes = good();
    c.change(bytes);
    write_file(folder.path / "s.bmp", bytes);
    // Asks for the CSV file and the copy as well, so the listing below shows that none of the
    // three outputs was begun.
    const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, c.message + nl);
    EXPECT_EQ(files_in(folder.path), (Files{"s.bmp"}));
    // The source has to survive a refusal unchanged, too.
    EXPECT_EQ(read_file(folder.path / "s.bmp"), bytes);
  }
}

// A switch with no file after it, "-c", ends in the open error and not in the usage text, and so
// does an empty argument. The last case names a folder that does not exist and asks for a copy,
// which must not be created anywhere in the test's folder either.
TEST(Program, UnopenableSourceNames) {
  ScratchFolder folder;
  fs::create_directory(folder.path / "d.bmp");
  const std::vector<std::vector<std::string>> cases = {
      {"missing.bmp"}, {"-c"}, {""}, {"-g", "/no/such/dir/pic.bmp"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.back());
    const auto result = run_program(folder.path, arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, "BMP file open error." + nl);
    EXPECT_EQ(files_in(folder.path), (Files{"d.bmp"}));
  }
}

// Outputs go beside the source, not into the folder the program runs in: the PIX file turns up in
// the first folder and the second stays empty.
TEST(Program, AbsoluteSourcePathWorks) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  ScratchFolder elsewhere;
  const auto result = run_program(elsewhere.path, {(folder.path / "w.bmp").string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
  EXPECT_TRUE(files_in(elsewhere.path).empty());
}

// POSIX takes "/w.bmp" as a path (a file at the root that is not there),
// the first of two files; Windows ignores it as an unknown switch and
// converts the next argument alone.
TEST(Program, SlashArgumentFollowsThePlatform) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  // The file name after the slash is that of a file that exists here. If the slash were dropped,
  // the first argument would convert too and the expected text would not match.
  const auto result = run_program(folder.path, {"/w.bmp", "w.bmp"});
  if (veldrix::native_rules.slash_starts_path) {
    EXPECT_EQ(result.status, 1);
    // With two files, a line with its name goes before the output of each. The refused one does
    // not stop the other: w.bmp is converted and status 1 still reports the refusal.
    EXPECT_EQ(result.console, "/w.bmp:" + nl + "BMP file open error." + nl + "w.bmp:" + nl +
                                  detail_line(3, 2) + "050%\r100%\r" + completion());
    EXPECT_EQ(files_in(folder.path), (Files{"w.bmp", "w.pix"}));
  } else {
    EXPECT_EQ(result.status, 0);
    // The ignored switch does not count as a file, so one file remains and its output has no name
    // line.
    EXPECT_EQ(result.console, detail_line(3, 2) + "050%\r100%\r" + completion());
    EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
  }
}

// No rows is a valid picture when the width is 5 and also when it is 0, whereas
// RejectedSourcesLeaveNoOutput expects width 0 with three rows to be refused.
TEST(Program, HeightZero) {
  ScratchFolder folder;
  write_file(folder.path / "h.bmp", bitmap_header(5, 0));
  auto result = run_program(folder.path, {"-c", "-g", "h.bmp"});
  EXPECT_EQ(result.status, 0);
  // Without rows there is no progress value, so the closing text follows the detail line directly.
  EXPECT_EQ(result.console, detail_line(5, 0) + completion());
  // The PIX file is its header alone and the CSV file is empty. The copy is the source's 54-byte
  // header with nothing after it.
  EXPECT_EQ(read_file(folder.path / "h.pix"), pix_header);
  EXPECT_EQ(read_file(folder.path / "h.pix").size(), 29u);
  EXPECT_EQ(read_file(folder.path / "h.csv"), "");
  EXPECT_EQ(read_file(folder.path / "g_h.bmp"), bitmap_header(5, 0));

  // Runs in the same folder as the first picture, under another name, so that the results of both
  // stay apart.
  write_file(folder.path / "z.bmp", bitmap_header(0, 0));
  result = run_program(folder.path, {"-c", "-g", "z.bmp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.console, detail_line(0, 0) + completion());
  EXPECT_EQ(read_file(folder.path / "z.pix"), pix_header);
  EXPECT_EQ(read_file(folder.path / "g_z.bmp"), bitmap_header(0, 0));
}

// The files a picture gives, formed from its colours (top row first): the
// PIX and CSV lines bottom row first, and a grayscale copy that is a
// canonical file of its own with the given resolution.
using Expected = veldrix_test::ReferenceOutputs;

// Builds the expected files from the colours alone, without reading any bitmap bytes, so the tests
// can hold both the program and their own reference reader against it. colours must hold width *
// height entries.
Expected expected_files(std::int32_t width, std::int32_t height,
                        const std::vector<veldrix_test::Rgb>& colours, std::int32_t x_resolution,
                        std::int32_t y_resolution) {
  Expected out;
  out.pix = pix_header;
  out.gray = bitmap_header(width, height);
  // Offsets 38 and 42 of a 54-byte header hold the horizontal and vertical resolution. Everything
  // else in the header depends on the picture's size alone.
  put_u32(out.gray, 38, static_cast<std::uint32_t>(x_resolution));
  put_u32(out.gray, 42, static_cast<std::uint32_t>(y_resolution));
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      // Turns a row counted from the bottom into a place in the top-first list. For 7 x 5 pixels,
      // y = 0 and x = 0 give (5 - 1 - 0) * 7 + 0 = 28, the first pixel of the last row in the
      // list.
      const auto at = static_cast<std::size_t>((height - 1 - y) * width + x);
      veldrix_test::add_reference_pixel(out, x, y, veldrix_test::reference_gray(colours[at]));
    }
    // Closes the row in the PIX file; the CSV file has no such line.
    out.pix += "S\r\n";
    // A 24-bit row of width pixels needs width % 4 bytes to reach a multiple of four: for 7
    // pixels, 21 + 3 = 24. They are zero here because the layouts that use this function are not
    // copied byte for byte.
    out.gray.append(static_cast<std::size_t>(width % 4), '\0');
  }
  return out;
}

// Gives the whole progress text of a conversion that reaches its last row, and an empty string for
// height 0. The percentage is rounded down: three rows show 033%, 066% and 100%.
std::string progress_of(std::int32_t height) {
  std::string text;
  for (std::int32_t y = 1; y <= height; ++y) {
    const std::string value = std::to_string(y * 100 / height);
    // A value has one to three digits since y never exceeds height, so the subtraction cannot go
    // below zero.
    text += std::string(3 - value.size(), '0') + value + "%\r";
  }
  return text;
}

// One picture of four colours stored in every layout of the family that
// holds it exactly: each gives the same PIX and CSV files, and a grayscale
// copy that is a canonical file with the source's resolution (none under the
// 12- and 16-byte headers). Seven columns leave part of a byte, of a word and
// of a copy's row over in every layout; a second picture of two colours goes
// through the 1-bit layouts.
TEST(Program, EveryLayoutOfOnePictureGivesTheSameFiles) {
  using veldrix_test::BitmapLayout;
  using veldrix_test::Rgb;
  const std::int32_t width = 7;
  const std::int32_t height = 5;
  // Red takes no part in the minimum: each colour shows a mix-up of channels.
  const std::vector<Rgb> palette = {{10, 20, 30}, {200, 150, 0}, {90, 60, 10}, {0, 0, 255}};
  // The product x * top keeps the rows from being plain shifts of one another, so rows read in the
  // wrong order or from the wrong column give a different picture.
  const auto index4 = [](std::int32_t x, std::int32_t top) {
    return static_cast<std::uint32_t>((x * 3 + top * 2 + x * top) % 4);
  };
  const auto index2 = [](std::int32_t x, std::int32_t top) {
    return static_cast<std::uint32_t>((x + top / 2) % 2);
  };
  struct Case {
    const char* what;
    BitmapLayout layout;
    // Chooses which of the two pictures the layout stores. The one-bit layouts cannot hold four
    // colours and take the second.
    bool two_colours;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* what, std::uint32_t header_size, std::uint32_t bits,
                       std::uint32_t compression, bool top_down) {
    BitmapLayout layout;
    layout.header_size = header_size;
    layout.bits = bits;
    layout.compression = compression;
    layout.top_down = top_down;
    if (bits <= 8) {
      layout.palette = palette;
      // Fills the palette up to the full number of entries for the depth, 256 for 8 bits, with
      // black. The pictures do not use these entries, so a wrong index shows as black.
      layout.palette.resize(std::size_t{1} << bits, Rgb{0, 0, 0});
      if (bits == 1) {
        // The one-bit palette is entries 1 and 2 of the four. The pixel colours below are looked
        // up with 1 + index2 for that reason, and the two places have to change together.
        layout.palette.assign(palette.begin() + 1, palette.begin() + 3);
      }
    }
    if (compression == 3) {
      // Puts the three channels one byte higher than usual and leaves the lowest byte without a
      // mask.
      layout.masks = {0xFF000000, 0x00FF0000, 0x0000FF00};
    } else if (compression == 6) {
      // The usual places for the channels, with a fourth mask for alpha in the top byte.
      layout.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    }
    cases.push_back({what, layout, bits == 1});
  };
  // Eight header sizes by six depths, less the canonical pair of 40 bytes and 24 bits, make 47
  // cases before the compressed, masked and top-down ones are added.
  for (const std::uint32_t size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    for (const std::uint32_t bits : {1u, 2u, 4u, 8u, 24u, 32u}) {
      if (size != 40 || bits != 24) {  // the canonical layout has tests of its own
        add("header and depth", size, bits, 0, false);
      }
    }
  }
  add("RLE8", 40, 8, 1, false);
  add("RLE4", 40, 4, 2, false);
  add("RLE8 under a V5 header", 124, 8, 1, false);
  add("RLE8 under the 64-byte header", 64, 8, 1, false);
  add("bit fields, the lowest byte in no mask", 40, 32, 3, false);
  add("bit fields, alpha after the header", 40, 32, 6, false);
  add("bit fields, V4 header", 108, 32, 3, false);
  add("bit fields with alpha, 56-byte header", 56, 32, 6, false);
  for (const std::uint32_t bits : {1u, 2u, 4u, 8u, 24u, 32u}) {
    add("top-down", 40, bits, 0, true);
  }
  add("top-down bit fields", 124, 32, 3, true);
  BitmapLayout gap;  // a 24-bit file whose pixel data does not start at 54
  gap.gap = 10;
  cases.push_back({"24 bits after a gap", gap, false});
  BitmapLayout few = cases.front().layout;  // colours used: 4 of an 8-bit palette
  few.bits = 8;
  few.palette = palette;
  few.colours_used = 4;
  cases.push_back({"colours used", few, false});

  for (const Case& c : cases) {
    const BitmapLayout& layout = c.layout;
    // Names the failing case by its numbers as well, since the 47 plain layouts share one title.
    SCOPED_TRACE(std::string(c.what) + ": header " + std::to_string(layout.header_size) + ", " +
                 std::to_string(layout.bits) + " bits, compression " +
                 std::to_string(layout.compression) + (layout.top_down ? ", top-down" : ""));
    // The picture as colours, top row first, in the order that expected_files reads.
    std::vector<Rgb> colours;
    for (std::int32_t top = 0; top < height; ++top) {
      for (std::int32_t x = 0; x < width; ++x) {
        colours.push_back(c.two_colours ? palette[1 + index2(x, top)] : palette[index4(x, top)]);
      }
    }
    // Gives what the file stores for a pixel: a palette index up to 8 bits, otherwise the packed
    // channels. It has to produce the same colours as the list above, or the expected files would
    // describe another picture.
    const auto stored = [&](std::int32_t x, std::int32_t top) {
      if (layout.bits <= 8) {
        return c.two_colours ? index2(x, top) : index4(x, top);
      }
      const Rgb p = colours[static_cast<std::size_t>(top * width + x)];
      const std::uint32_t rgb = std::uint32_t{p.red} << 16 | std::uint32_t{p.green} << 8 | p.blue;
      if (layout.compression == 3) {
        // The shift matches the masks one byte higher. The value 0x5A fills the byte without a
        // mask, so a reader that takes channels from fixed places and ignores the masks gets wrong
        // colours.
        return rgb << 8 | 0x5Au;  // the lowest byte is not in any mask
      }
      // Sets the top byte to 0x80, which must not change the colour, whether that byte is alpha
      // under a mask or unused. A 24-bit pixel has no such byte.
      return layout.bits == 32 ? rgb | 0x80000000u : rgb;  // alpha or the unused byte
    };
    // The resolution fields belong to headers of 40 bytes and more. Under the 12- and 16-byte ones
    // the copy is expected to carry zeros.
    const bool resolution = layout.header_size >= 40;
    const Expected expected =
        expected_files(width, height, colours, resolution ? layout.x_resolution : 0,
                       resolution ? layout.y_resolution : 0);
    ScratchFolder folder;
    const std::string bytes = veldrix_test::make_any_bitmap(width, height, layout, stored);
    write_file(folder.path / "l.bmp", bytes);
    const auto result = run_program(folder.path, {"-c", "-g", "l.bmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, detail_line(width, height) + progress_of(height) + completion());
    EXPECT_EQ(read_file(folder.path / "l.pix"), expected.pix);
    EXPECT_EQ(read_file(folder.path / "l.csv"), expected.csv);
    EXPECT_EQ(read_file(folder.path / "g_l.bmp"), expected.gray);
    // Holds the reference reader against the same expectation. Other tests take their expected
    // files from it, so an error there would otherwise pass for one in the program.
    EXPECT_EQ(veldrix_test::reference_outputs(bytes).pix, expected.pix) << "the tests' reference";
  }
}

// A canonical file turned top-down by hand (rows reversed, height negated)
// gives the PIX and CSV files of the bottom-up one, at every alignment
// count; its copy is canonical again, with zero alignment bytes.
TEST(Program, TopDownFilesGiveTheFilesOfTheirBottomUpTwin) {
  // Widths 1 to 5 give 1, 2, 3, 0 and 1 alignment bytes per row, so each possible count occurs.
  for (std::int32_t width = 1; width <= 5; ++width) {
    for (std::int32_t height = 1; height <= 3; ++height) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
      // The colours depend on column and row, each channel in a different way, so rows left in the
      // stored order cannot give the twin's files.
      const std::string bottom_up =
          veldrix_test::make_bitmap(width, height, [](std::int32_t x, std::int32_t y) {
            return veldrix_test::Rgb{static_cast<unsigned char>(40 * x + y),
                                     static_cast<unsigned char>(200 - 9 * y),
                                     static_cast<unsigned char>(x * y + 7)};
          });
      const std::string top_down = veldrix_test::top_down_copy(bottom_up);
      // Checks the test's own input: offset 22 holds the height, and the cast gives the two's
      // complement form in which a negative one is stored.
      ASSERT_EQ(veldrix_test::read_u32(top_down, 22), static_cast<std::uint32_t>(-height));
      const veldrix_test::ReferenceOutputs twin = veldrix_test::reference_outputs(bottom_up);
      ScratchFolder folder;
      write_file(folder.path / "t.bmp", top_down);
      const auto result = run_program(folder.path, {"-c", "-g", "t.bmp"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.console, detail_line(width, height) + progress_of(height) + completion());
      EXPECT_EQ(read_file(folder.path / "t.pix"), twin.pix);
      EXPECT_EQ(read_file(folder.path / "t.csv"), twin.csv);
      // The twin's copy keeps the alignment bytes of the bottom-up source, while the copy of a
      // top-down file has zeros there. Only these bytes are changed before the comparison.
      std::string gray = twin.gray;
      for (std::int32_t y = 0; y < height; ++y) {  // zero alignment bytes
        // The end of row y in the copy. For width 2 a row takes 6 + 2 = 8 bytes, so row 0 ends at
        // 54 + 8 = 62 and bytes 60 and 61 become zero. For width 4 the count is 0 and nothing is
        // replaced.
        const auto row_end = static_cast<std::size_t>(54 + (y + 1) * (3 * width + width % 4));
        gray.replace(row_end - static_cast<std::size_t>(width % 4),
                     static_cast<std::size_t>(width % 4), static_cast<std::size_t>(width % 4),
                     '\0');
      }
      EXPECT_EQ(read_file(folder.path / "g_t.bmp"), gray);
    }
  }
}

// Layouts cut short: rows are processed in PIX order and the first pixel the
// file does not hold ends the run as in a canonical file.
TEST(Program, CutLayoutsEndAtTheFirstMissingPixel) {
  // Palette entries 0, 1 and 5 give gray levels 20, 175 and 75.
  const auto& [rle8, rle4, four_bits, eight_bits, fields, top_down] = veldrix_test::cut_layouts();
  const auto stream = veldrix_test::bitmap_with_data;
  // 2 x 3, top-down: rows stored top first, each a pixel of level 20 and one
  // of 175 (the second row's swapped), and two alignment bytes.
  const std::string stored_rows = bytes_of({10,  20,  30, 200, 150, 0,  0, 0,    //
                                            200, 150, 0,  10,  20,  30, 0, 0,    //
                                            10,  20,  30, 200, 150, 0,  0, 0});  //
  const std::string whole_top_down = stream(2, 3, top_down, stored_rows);
  struct Case {
    const char* what;
    std::int32_t width, height;
    std::string bytes;
    std::string pix;  // after the header
    std::string progress;
    // The bytes end where the source does: a row that is complete has its alignment bytes, the row
    // that breaks off has none.
    std::string gray;  // after the copy's header
  };
  // The row with the missing pixel is still closed with "S" and still gets its progress value. In
  // the first case, {3, 5} is a run of three pixels, {0, 0} ends the row and the last 2 is a count
  // without its value, so row 1 closes empty. In the 4-bit case 0x10 0x51 0x00 holds the indexes
  // 1, 0, 5, 1, 0. For the top-down picture, 4 bytes less leave one whole pixel of the last stored
  // row, which is PIX row 0; 20 bytes less leave that row out altogether.
  const Case cases[] = {
      {"RLE8 between a run's count and value", 3, 2, stream(3, 2, rle8, bytes_of({3, 5, 0, 0, 2})),
       "0,0,75\r\n1,0,75\r\n2,0,75\r\nS\r\nS\r\n", "050%\r100%\r",
       std::string(9, '\x4B') + std::string(3, '\0')},
      {"RLE8 inside a literal", 6, 2, stream(6, 2, rle8, bytes_of({0, 5, 1, 0})),
       "0,0,175\r\n1,0,20\r\nS\r\n", "050%\r", bytes_of({175, 175, 175, 20, 20, 20})},
      {"RLE8 before its end of picture", 3, 2, stream(3, 2, rle8, bytes_of({3, 1, 0, 0, 2, 5})),
       "0,0,175\r\n1,0,175\r\n2,0,175\r\nS\r\n0,1,75\r\n1,1,75\r\nS\r\n", "050%\r100%\r",
       std::string(9, '\xAF') + std::string(3, '\0') + std::string(6, '\x4B')},
      {"4 bits inside row 1", 5, 2,
       stream(5, 2, four_bits, bytes_of({0x10, 0x51, 0x00, 0xEE, 0x51})),
       "0,0,175\r\n1,0,20\r\n2,0,75\r\n3,0,175\r\n4,0,20\r\nS\r\n0,1,75\r\n1,1,175\r\nS\r\n",
       "050%\r100%\r", bytes_of({175, 175, 175, 20, 20, 20, 75, 75, 75,  175, 175,
                                 175, 20,  20,  20, 0,  75, 75, 75, 175, 175, 175})},
      {"top-down inside its last stored row, PIX row 0", 2, 3,
       whole_top_down.substr(0, whole_top_down.size() - 4), "0,0,20\r\nS\r\n", "033%\r",
       bytes_of({20, 20, 20})},
      {"top-down inside its first stored row", 2, 3,
       whole_top_down.substr(0, whole_top_down.size() - 20), "S\r\n", "033%\r", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    write_file(folder.path / "t.bmp", c.bytes);
    const auto result = run_program(folder.path, {"-c", "-g", "t.bmp"});
    // Status 2 marks a run that failed after it had begun its outputs, unlike the status 1 of a
    // source refused beforehand. What was written up to that point is kept, as the checks below
    // show.
    EXPECT_EQ(result.status, 2);
    // The extra line end moves off the progress line, which ended in "\r", before the message is
    // printed.
    EXPECT_EQ(result.console,
              detail_line(c.width, c.height) + c.progress + nl + "BMP file is truncated." + nl);
    const std::string pix = read_file(folder.path / "t.pix");
    EXPECT_EQ(pix, pix_header + c.pix);
    // Derives the CSV text from the PIX text by taking out the row ends. The pixel lines hold
    // digits and commas alone, so "S" cannot match inside one.
    std::string lines = c.pix;
    for (std::size_t at = lines.find("S\r\n"); at != std::string::npos; at = lines.find("S\r\n")) {
      lines.erase(at, 3);
    }
    EXPECT_EQ(read_file(folder.path / "t.csv"), lines);
    std::string header = bitmap_header(c.width, c.height);
    // The copy carries over the source's vertical resolution at offset 42, so the plain header
    // needs this one field changed.
    put_u32(header, 42, 3780);
    EXPECT_EQ(read_file(folder.path / "g_t.bmp"), header + c.gray);
    // The reference reader has to break off at the same pixel as the program.
    EXPECT_EQ(veldrix_test::reference_outputs(c.bytes).pix, pix_header + c.pix)
        << "the tests' reference";
  }
}

// Read from a pipe, which cannot seek: bottom-up layouts and RLE convert as
// from a file, a top-down one is refused before anything is written.
TEST(Program, SourceThatIsAPipe) {
#if defined(_WIN32)
  GTEST_SKIP() << "named pipes are made with mkfifo, a POSIX command";
#else
  using veldrix_test::BitmapLayout;
  // Three entries are enough, since the pixel function gives 0, 1 or 2.
  BitmapLayout palette;
  palette.bits = 8;
  palette.palette = {{1, 2, 3}, {200, 100, 50}, {9, 8, 7}};
  BitmapLayout rle = palette;
  rle.compression = 1;
  // PIX files start with the bottom row, which a top-down file stores last. Reaching it first
  // means moving about in the file, and a pipe cannot do that.
  BitmapLayout top_down;
  top_down.top_down = true;
  const auto pixel = [](std::int32_t x, std::int32_t y) {
    return static_cast<std::uint32_t>((x + y) % 3);
  };
  const struct {
    const char* what;
    std::string bytes;
    bool converts;
  } cases[] = {
      {"8-bit palette", veldrix_test::make_any_bitmap(5, 3, palette, pixel), true},
      {"RLE8", veldrix_test::make_any_bitmap(5, 3, rle, pixel), true},
      {"top-down", veldrix_test::make_any_bitmap(5, 3, top_down, pixel), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    write_file(folder.path / "f.bmp", c.bytes);
    // The writer waits for the program to open the pipe; a program that
    // stops reading ends it with SIGPIPE.
    const auto result = run_program(folder.path, {"-c", "-g", "p.bmp"},
                                    "mkfifo p.bmp && { cat f.bmp > p.bmp 2>/dev/null & } && ");
    if (!c.converts) {
      EXPECT_EQ(result.status, 1);
      // Refused with the message of an unreadable header. The pipe and the file that feeds it are
      // all that is left, so no output was begun.
      EXPECT_EQ(result.console, "BMP file error." + nl);
      EXPECT_EQ(files_in(folder.path), (Files{"f.bmp", "p.bmp"}));
      continue;
    }
    // The expected files come from the same bytes read as a whole, so converting from the pipe has
    // to give what converting from a file would.
    const veldrix_test::ReferenceOutputs expected = veldrix_test::reference_outputs(c.bytes);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, detail_line(5, 3) + progress_of(3) + completion());
    EXPECT_EQ(read_file(folder.path / "p.pix"), expected.pix);
    EXPECT_EQ(read_file(folder.path / "p.csv"), expected.csv);
    EXPECT_EQ(read_file(folder.path / "g_p.bmp"), expected.gray);
  }
#endif
}

// The earlier files are 5000 bytes long, the new ones 84 and 78. If the program wrote over the
// start of an old file without cutting it, the rest of the old bytes would remain and the
// comparison would fail.
TEST(Program, ReplacesExistingOutputs) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  write_file(folder.path / "w.pix", std::string(5000, 'x'));
  write_file(folder.path / "g_w.bmp", std::string(5000, 'x'));
  EXPECT_EQ(run_program(folder.path, {"-g", "w.bmp"}).status, 0);
  EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
  EXPECT_EQ(read_file(folder.path / "g_w.bmp"), worked_gray());
}

// A 2 x 3 picture (two alignment bytes per row) cut at various points.
TEST(Program, TruncatedSource) {
  // The channels are blue, green, red, so the level is (60 + 10 * x + y) / 2, rounded down: 30 and
  // 35 in row 0. The first pixel of row 1 gives 61 / 2 = 30 again.
  const std::string whole = veldrix_test::make_bitmap(2, 3, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(10 * x + y), 50, 60};
  });
  const std::size_t row = 8;  // 2 pixels + 2 alignment bytes
  const std::string row0_pix = "0,0,30\r\n1,0,35\r\nS\r\n";
  // Ends with the two alignment bytes of the source's row 0, which a complete row passes on to the
  // copy.
  const std::string row0_gray = bytes_of({30, 30, 30, 35, 35, 35, 0xA0, 0xA1});
  struct Case {
    const char* what;
    std::size_t length;
    std::string pix;       // after the header
    std::string progress;  // values shown
    std::string csv;
    std::string gray;  // after the header
  };
  // The first length, 54 + 8 + 3 + 2 = 67, holds one whole pixel of row 1 and two bytes of the
  // next, and the incomplete pixel is dropped. A cut at the end of row 0 or within its alignment
  // still opens row 1, which closes empty and shows 066%. With the alignment cut at its first
  // byte, the copy ends after the last whole pixel and leaves out that byte.
  const Case cases[] = {
      {"inside row 1", 54 + row + 3 + 2, row0_pix + "0,1,30\r\nS\r\n", "033%\r066%\r",
       "0,0,30\r\n1,0,35\r\n0,1,30\r\n", row0_gray + bytes_of({30, 30, 30})},
      {"at the end of row 0", 54 + row, row0_pix + "S\r\n", "033%\r066%\r", "0,0,30\r\n1,0,35\r\n",
       row0_gray},
      {"inside row 0's alignment", 54 + 6 + 1, row0_pix + "S\r\n", "033%\r066%\r",
       "0,0,30\r\n1,0,35\r\n", bytes_of({30, 30, 30, 35, 35, 35})},
      {"no pixel data", 54, "S\r\n", "033%\r", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const std::string bytes = whole.substr(0, c.length);
    write_file(folder.path / "t.bmp", bytes);
    const auto result = run_program(folder.path, {"-c", "-g", "t.bmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.console, detail_line(2, 3) + c.progress + nl + "BMP file is truncated." + nl);
    EXPECT_EQ(read_file(folder.path / "t.pix"), pix_header + c.pix);
    EXPECT_EQ(read_file(folder.path / "t.csv"), c.csv);
    // The copy's header is the source's own 54 bytes and keeps claiming three rows, although fewer
    // follow.
    EXPECT_EQ(read_file(folder.path / "g_t.bmp"), bytes.substr(0, 54) + c.gray);
    EXPECT_EQ(read_file(folder.path / "t.bmp"), bytes);
  }
}

// The alignment of the last row carries no pixel, so a file without it still counts as whole:
// status 0 and the normal closing text.
TEST(Program, MissingAlignmentAfterTheLastPixelIsNotTruncation) {
  const std::string whole = veldrix_test::make_bitmap(3, 2, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 9};
  });
  for (std::size_t missing = 1; missing <= 3; ++missing) {
    SCOPED_TRACE(missing);
    ScratchFolder folder;
    write_file(folder.path / "p.bmp", whole.substr(0, whole.size() - missing));
    const auto result = run_program(folder.path, {"-c", "-g", "p.bmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, detail_line(3, 2) + "050%\r100%\r" + completion());
    const auto expected = veldrix_test::reference_outputs(whole);
    EXPECT_EQ(read_file(folder.path / "p.pix"), expected.pix);
    EXPECT_EQ(read_file(folder.path / "p.csv"), expected.csv);
    std::string gray = expected.gray;
    // The copy keeps its full length. Alignment bytes that the source has are copied, the missing
    // ones are written as 0xFF. With two missing, the first of the three comes from the source and
    // the other two are 0xFF.
    gray.replace(gray.size() - missing, missing, std::string(missing, '\xFF'));
    EXPECT_EQ(read_file(folder.path / "g_p.bmp"), gray);
  }
}

TEST(Program, HugeClaimedSizeEndsPromptly) {
  ScratchFolder folder;
  // The claimed size is near 2^62 pixels with 6 bytes of data behind it. The program must not
  // reserve memory or run loops by that claim: it stops after the two pixels present.
  std::string bytes = bitmap_header(0x7FFFFFFF, 0x7FFFFFFF) + "abcdef";
  write_file(folder.path / "big.bmp", bytes);
  const auto result = run_program(folder.path, {"big.bmp"});
  EXPECT_EQ(result.status, 2);
  // One row of 2147483647 is 100 / 2147483647, which rounds down to 000%.
  EXPECT_EQ(result.console,
            detail_line(0x7FFFFFFF, 0x7FFFFFFF) + "000%\r" + nl + "BMP file is truncated." + nl);
  // The text bytes serve as colours: 97, 98, 99 give (99 + 97) / 2 = 98, and 100, 101, 102 give
  // 101.
  EXPECT_EQ(read_file(folder.path / "big.pix"), pix_header + "0,0,98\r\n1,0,101\r\nS\r\n");
}

TEST(Program, OutputThatWouldReplaceTheSource) {
  struct Case {
    const char* source;
    std::vector<std::string> arguments;
    const char* message;
  };
  // The output names follow from the source's name. scan.pix would give itself as PIX file, and
  // t.csv itself as CSV file. A copy is named "g_", the first five characters of the name and
  // ".bmp", so g_g_g_g.bmp gives "g_" + "g_g_g" + ".bmp", its own name.
  const Case cases[] = {
    {"scan.pix", {"scan.pix"}, "PIX file would replace the source."},
    {"t.csv", {"-c", "t.csv"}, "CSV file would replace the source."},
    {"g_g_g_g.bmp", {"-g", "g_g_g_g.bmp"}, "GrayscaleBMP file would replace the source."},
#if !defined(_WIN32)
    // Windows resolves ".." before it looks for x.pix, so there this
    // names the source itself and the run converts it.
    {"x.bmp", {"-c", "./x.pix/../x.bmp"}, "BMP file open error."},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ScratchFolder folder;
    const std::string bytes = veldrix_test::worked_example_bitmap();
    write_file(folder.path / c.source, bytes);
    const auto result = run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, c.message + nl);
    // The refusal comes before anything is created, even for outputs whose names do not clash:
    // with -c on t.csv there is no t.pix either.
    EXPECT_EQ(files_in(folder.path), (Files{c.source}));
    EXPECT_EQ(read_file(folder.path / c.source), bytes);
  }
}

// Here the names differ and the files are the same one, so comparing names would not find the
// clash. A hard link has no path to follow, which means that the files themselves have to be
// compared.
TEST(Program, LinkedOutputThatWouldReplaceTheSource) {
  const std::string bytes = veldrix_test::worked_example_bitmap();
  struct Case {
    const char* link;
    bool hard;
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {"s.pix", true, {"s.bmp"}, "PIX file would replace the source."},
      {"s.csv", true, {"-c", "s.bmp"}, "CSV file would replace the source."},
      {"g_s.bmp", true, {"-g", "s.bmp"}, "GrayscaleBMP file would replace the source."},
      {"s.pix", false, {"s.bmp"}, "PIX file would replace the source."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", bytes);
    std::error_code error;
    if (c.hard) {
      fs::create_hard_link(folder.path / "s.bmp", folder.path / c.link, error);
    } else {
      // The target is relative to the folder of the link, so the link leads to the s.bmp beside it
      // whatever the current folder is.
      fs::create_symlink("s.bmp", folder.path / c.link, error);
    }
    // Some file systems and accounts do not allow links. Skipping ends the whole test, including
    // the cases not yet run.
    if (error) {
      GTEST_SKIP() << (c.hard ? "hard" : "symbolic")
                   << " links are not available here: " << error.message();
    }
    const auto result = run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, c.message + nl);
    EXPECT_EQ(read_file(folder.path / "s.bmp"), bytes);
    // The source and the link are the two entries expected; a third would be an output or a
    // temporary file.
    EXPECT_EQ(files_in(folder.path).size(), 2u);
  }
}

// The earlier files of a run with -c -g on s.bmp, one per output name.
const std::map<std::string, std::string> earlier_outputs = {
    {"s.pix", "earlier PIX file\r\n"},
    {"s.csv", "earlier CSV file\r\n"},
    {"g_s.bmp", "earlier copy"},
};

// Every file of a folder with its bytes (links followed).
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> bytes;
  for (const std::string& name : files_in(folder)) {
    if (fs::is_regular_file(folder / name)) {
      bytes[name] = read_file(folder / name);
    }
  }
  return bytes;
}

// An output that cannot be created (a folder of its name stands in the way,
// or no file descriptor is left for it) stops the run before the first row:
// the temporary files of the others are removed, and the earlier file under
// every output name stays as it was.
TEST(Program, OutputThatCannotBeCreated) {
  struct Case {
    const char* blocked;  // a folder of this name stands in the way, or ""
    const char* setup;    // shell text before the program
    const char* message;
  };
  const Case cases[] = {
    {"s.csv", "", "CSV file write error."},
    {"s.pix", "", "PIX file write error."},
    {"g_s.bmp", "", "GrayscaleBMP file write error."},
#if !defined(_WIN32)
    // Nine descriptors: the standard three, the source, the folder of each
    // output (held from the start), the CSV and PIX files. The limit is set
    // by a shell of its own, which then becomes the program (the shell that
    // redirects the console needs more), after it has closed what the
    // test's own process may have passed on.
    {"", "sh -c 'exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n 9 && exec \"$0\" \"$@\"'",
     "GrayscaleBMP file write error."},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.blocked) + c.setup);
    ScratchFolder folder;
    const std::string bytes = veldrix_test::worked_example_bitmap();
    write_file(folder.path / "s.bmp", bytes);
    // Gives the outputs that are not blocked an earlier file, so the comparison at the end can
    // tell a file left alone from one replaced or removed.
    for (const auto& [name, earlier] : earlier_outputs) {
      if (name != c.blocked) {
        write_file(folder.path / name, earlier);
      }
    }
    if (*c.blocked != '\0') {
      fs::create_directory(folder.path / c.blocked);
    }
    const auto before = folder_bytes(folder.path);
    const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"}, c.setup);
    EXPECT_EQ(result.status, 2);
    // The detail line has already been printed when the output fails, and there is no progress
    // value. The status is 2, not the 1 of a refused source.
    EXPECT_EQ(result.console, detail_line(3, 2) + c.message + nl);
    // The same four names fit every case, because the blocking folder takes the place of the
    // earlier file. A temporary file that was not removed would be a fifth.
    EXPECT_EQ(files_in(folder.path), (Files{"g_s.bmp", "s.bmp", "s.csv", "s.pix"}));
    EXPECT_EQ(folder_bytes(folder.path), before);
  }
}

// Two outputs that are one file, through a link or a link that dangles:
// refused before anything is created, every file as it was.
TEST(Program, OutputsThatAreOneFile) {
  struct Case {
    const char* what;
    const char* link;
    const char* target;
    bool hard;
    // False leaves the link dangling. The two outputs would become one file as soon as the first
    // was created, so they have to be recognised as one before that.
    bool target_exists;
    const char* message;
  };
  const Case cases[] = {
      {"copy a hard link of the PIX", "g_s.bmp", "s.pix", true, true,
       "GrayscaleBMP file would replace the PIX file."},
      {"CSV a link to the PIX", "s.csv", "s.pix", false, true,
       "CSV file would replace the PIX file."},
      {"CSV a link to a PIX not there yet", "s.csv", "s.pix", false, false,
       "CSV file would replace the PIX file."},
      {"copy a link to the CSV", "g_s.bmp", "s.csv", false, true,
       "GrayscaleBMP file would replace the CSV file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", veldrix_test::worked_example_bitmap());
    // The target has to exist before the hard link is made, since a hard link is a second name for
    // an existing file. A symbolic link can be made without it.
    if (c.target_exists) {
      write_file(folder.path / c.target, earlier_outputs.at(c.target));
    }
    std::error_code error;
    if (c.hard) {
      fs::create_hard_link(folder.path / c.target, folder.path / c.link, error);
    } else {
      fs::create_symlink(c.target, folder.path / c.link, error);
    }
    if (error) {
      GTEST_SKIP() << "links are not available here: " << error.message();
    }
    // The names are kept beside the bytes because folder_bytes leaves out a dangling link. Its
    // removal, or a target created through it, shows in one of the two comparisons.
    const Files names = files_in(folder.path);
    const auto before = folder_bytes(folder.path);
    const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, c.message + nl);
    EXPECT_EQ(files_in(folder.path), names);
    EXPECT_EQ(folder_bytes(folder.path), before);
  }
}

// An output name that is a symbolic link: the link stays and the file it
// leads to is replaced, or created when it is not there yet.
TEST(Program, OutputThroughASymbolicLink) {
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "replaced" : "created");
    ScratchFolder folder;
    write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
    fs::create_directory(folder.path / "kept");
    if (target_exists) {
      write_file(folder.path / "kept" / "real.pix", "earlier");
    }
    std::error_code error;
    // The target is relative to the folder the link stands in, so it means kept/real.pix there.
    fs::create_symlink(fs::path("kept") / "real.pix", folder.path / "w.pix", error);
    if (error) {
      GTEST_SKIP() << "symbolic links are not available here: " << error.message();
    }
    EXPECT_EQ(run_program(folder.path, {"w.bmp"}).status, 0);
    // Renaming a finished file onto w.pix itself would put a plain file in the link's place and
    // leave kept/real.pix with its old contents.
    EXPECT_TRUE(fs::is_symlink(folder.path / "w.pix"));
    EXPECT_EQ(read_file(folder.path / "kept" / "real.pix"), worked_pix);
    // A temporary file left beside the link's target would show here, one left beside the link in
    // the check after it.
    EXPECT_EQ(files_in(folder.path / "kept"), Files{"real.pix"});
    EXPECT_EQ(files_in(folder.path), (Files{"kept", "w.bmp", "w.pix"}));
  }
}

// Names in several scripts, one of them past the Basic Multilingual Plane
// (so outside every ANSI code page), given as they are, inside folders
// whose path is past 300 characters, and that path made absolute. On
// Windows the arguments, the opening, the temporary files and the renames
// all go through the wide calls.
TEST(Program, NamesInAnyScriptAndLongPaths) {
  const std::string source = "\xd0\x96\xd1\x83\xd0\xba \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x90\x9e";
  fs::path nested;
  for (int level = 0; level < 7; ++level) {
    // 50 characters a level, in UTF-16 units as Windows counts them.
    nested /= fs::u8path("\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0-" + std::to_string(level) +
                         std::string(44, 'x'));
  }
  // The size is in the units of the platform's own paths, bytes on POSIX and UTF-16 units on
  // Windows, and passes 300 in either. No single folder name comes near 255, a common limit for
  // one name.
  ASSERT_GT(nested.native().size(), 300u);
  const std::string bitmap = veldrix_test::worked_example_bitmap();
  const veldrix_test::ReferenceOutputs expected = veldrix_test::reference_outputs(bitmap);
  // The five characters are counted as characters and not as bytes: three Cyrillic letters, a
  // space and one ideograph take 10 bytes. Cutting at five bytes would split a letter in two.
  const std::string gray = "g_\xd0\x96\xd1\x83\xd0\xba \xe6\x97\xa5.bmp";  // five characters
  for (const int where : {0, 1, 2}) {
    SCOPED_TRACE(where == 0 ? "in the current folder" : where == 1 ? "nested" : "absolute");
    ScratchFolder folder;
    const fs::path place = where == 0 ? fs::path() : nested;
    fs::create_directories(folder.path / place);
    write_file(folder.path / place / fs::u8path(source + ".bmp"), bitmap);
    // The file is written through its full path, but the program is given the path as a user would
    // type it: relative to the current folder in the first two cases, absolute in the third.
    const fs::path named = (where == 2 ? folder.path / place : place) / fs::u8path(source + ".bmp");
    const auto result = run_program(folder.path, {"-c", "-g", "-d", named.u8string()});
    EXPECT_EQ(result.status, 0) << result.errors;
    // The trace is searched for the source's name alone. It must come out as the same UTF-8 bytes
    // that were passed in.
    EXPECT_NE(result.console.find("src=" + named.u8string() + nl), std::string::npos)
        << result.console;
    EXPECT_EQ(read_file(folder.path / place / fs::u8path(source + ".pix")), expected.pix);
    EXPECT_EQ(read_file(folder.path / place / fs::u8path(source + ".csv")), expected.csv);
    EXPECT_EQ(read_file(folder.path / place / fs::u8path(gray)), expected.gray);
    EXPECT_EQ(files_in(folder.path / place),
              (Files{gray, source + ".bmp", source + ".csv", source + ".pix"}));
  }
}

// Standard output that is the source or an output (appended to, so the
// shell keeps its bytes): refused with the message on standard error,
// nothing written into any file.
TEST(Program, ConsoleThatIsAFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell's redirections";
#else
  struct Case {
    const char* console;  // standard output appends to this file
    std::vector<std::string> arguments;
    std::string errors;
  };
  const Case cases[] = {
      {"s.bmp", {"-c", "-g", "s.bmp"}, "BMP file would receive the console output.\n"},
      {"s.bmp", {"-d", "s.bmp"}, "BMP file would receive the console output.\n"},
      {"s.pix", {"s.bmp"}, "PIX file would receive the console output.\n"},
      {"s.csv", {"-c", "s.bmp"}, "CSV file would receive the console output.\n"},
      {"g_s.bmp", {"-g", "-d", "s.bmp"}, "GrayscaleBMP file would receive the console output.\n"},
      // A source refused, and why.
      {"other",
       {"other"},
       "BMP file would receive the console output.\nveldrix: other: not a BMP file (starts with "
       "6E 6F)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.console) + " " + c.arguments.back());
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", veldrix_test::worked_example_bitmap());
    // Gives the redirection a file to append to. ">>" keeps these bytes, so whatever the program
    // printed would show as an addition at the end.
    for (const auto& [name, earlier] : earlier_outputs) {
      write_file(folder.path / name, earlier);
    }
    write_file(folder.path / "other", "not a bitmap");
    const auto before = folder_bytes(folder.path);
    // The command is put together here because standard output has to go into a file of the test's
    // choice, while run_program captures it itself.
    std::string command = "cd " + veldrix_test::quoted(folder.path.string()) + " && " +
                          veldrix_test::quoted(veldrix_test::program_path());
    for (const std::string& argument : c.arguments) {
      command += " " + veldrix_test::quoted(argument);
    }
    // Collects standard error outside the folder, so that this file does not appear in the
    // comparison of the folder's contents.
    const fs::path errors = folder.path.parent_path() / (folder.path.filename().string() + ".err");
    command += std::string(" >> ") + c.console + " 2> " + veldrix_test::quoted(errors.string());
    EXPECT_EQ(veldrix_test::run_shell(command), 1);
    EXPECT_EQ(read_file(errors), "veldrix: " + c.errors);
    fs::remove(errors);
    // No added console text, no output and no change to the source. The message could therefore go
    // nowhere but to standard error.
    EXPECT_EQ(folder_bytes(folder.path), before);
  }
#endif
}

// Standard error that is the source or an output, appended to or reached
// through a link to /dev/stderr: refused as standard output is, so that no
// rename replaces the file standard error writes into.
TEST(Program, ErrorsThatGoIntoAFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell's redirections";
#else
  struct Case {
    const char* errors;  // standard error appends to this file
    const char* link;    // made a link to /dev/stderr, if any
    std::vector<std::string> arguments;
    std::string told;
  };
  const Case cases[] = {
      {"s.bmp", nullptr, {"-c", "s.bmp"}, "BMP file would receive the console output.\n"},
      {"s.pix", nullptr, {"s.bmp"}, "PIX file would receive the console output.\n"},
      {"s.csv", nullptr, {"-c", "-d", "s.bmp"}, "CSV file would receive the console output.\n"},
      {"g_s.bmp",
       nullptr,
       {"-g", "s.bmp"},
       "GrayscaleBMP file would receive the console output.\n"},
      {"log", "s.pix", {"s.bmp"}, "PIX file would receive the console output.\n"},
      {"log", "s.csv", {"-c", "s.bmp"}, "CSV file would receive the console output.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.errors) + " " + (c.link != nullptr ? c.link : ""));
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", veldrix_test::worked_example_bitmap());
    // A file for standard error is made beforehand if it does not exist. The map taken next then
    // has an entry to compare it with.
    if (!fs::exists(folder.path / c.errors)) {
      write_file(folder.path / c.errors, "earlier\n");
    }
    if (c.link != nullptr) {
      // The link leads to the program's own standard error, so in these cases writing s.pix or
      // s.csv would end in the log file.
      fs::create_symlink("/dev/stderr", folder.path / c.link);
    }
    const auto before = folder_bytes(folder.path);
    std::string command = "cd " + veldrix_test::quoted(folder.path.string()) + " && " +
                          veldrix_test::quoted(veldrix_test::program_path());
    for (const std::string& argument : c.arguments) {
      command += " " + veldrix_test::quoted(argument);
    }
    const fs::path console = folder.path.parent_path() / (folder.path.filename().string() + ".out");
    command += " > " + veldrix_test::quoted(console.string()) + " 2>> " + c.errors;
    EXPECT_EQ(veldrix_test::run_shell(command), 1);
    // The message is not repeated on standard output, which stays empty.
    EXPECT_EQ(read_file(console), "");
    fs::remove(console);
    auto after = folder_bytes(folder.path);
    const std::string told = "veldrix: " + c.told;
    // Standard error is the file under test here, so the message itself is expected at its end. It
    // is checked and cut off, and what remains has to equal the earlier contents. std::min keeps
    // the subtraction from wrapping when the file is shorter than the message.
    for (auto& [name, bytes] : after) {
      if (name == c.errors) {
        EXPECT_EQ(bytes.substr(bytes.size() - std::min(bytes.size(), told.size())), told);
        bytes.resize(bytes.size() - std::min(bytes.size(), told.size()));
      }
    }
    EXPECT_EQ(after, before);
  }
#endif
}

// "--max-pixels N" refuses a larger picture of any format before anything
// is written; one of N pixels goes through.
TEST(Program, PixelLimit) {
  // Both pictures have 3 x 2 = 6 pixels, so 5 is the largest limit that refuses them and 6 the
  // smallest that lets them through. The PPM file holds 18 bytes of data, three per pixel.
  const struct {
    std::string name;
    std::string bytes;
    const char* format;
  } sources[] = {
      {"s.bmp", veldrix_test::worked_example_bitmap(), "BMP"},
      {"s.ppm", "P6\n3 2\n255\n" + std::string(18, 'x'), "PNM"},
  };
  for (const auto& source : sources) {
    for (const char* most : {"5", "6"}) {
      SCOPED_TRACE(source.name + " --max-pixels " + most);
      ScratchFolder folder;
      write_file(folder.path / source.name, source.bytes);
      const auto result =
          veldrix_test::run_program(folder.path, {"--max-pixels", most, "-c", source.name});
      if (std::string(most) == "6") {
        EXPECT_EQ(result.status, 0) << result.errors;
        // The source, the PIX file and the CSV file.
        EXPECT_EQ(files_in(folder.path).size(), 3u);
        continue;
      }
      EXPECT_EQ(result.status, 1);
      // The message on standard output names the format that was recognised, so a refused PPM file
      // reports a PNM error. Standard error gives the size and the limit.
      EXPECT_EQ(result.console, std::string(source.format) + " file error." + nl);
      EXPECT_EQ(result.errors,
                "veldrix: " + source.name + ": 3 x 2 pixels, more than the limit of 5" + nl);
      EXPECT_EQ(files_in(folder.path), std::vector<std::string>{source.name});
    }
  }
}

TEST(Program, OutputNamesAsRealFiles) {
  struct Case {
    const char* source;
    std::vector<std::string> switches;
    Files created;  // relative to the folder, sorted
  };
  // The extension is what follows the last dot: my.pic.bmp gives my.pic.pix. A name without a dot
  // gets the letters added without one, photopix. The copy takes at most five characters of the
  // name before the extension, so picture1 becomes g_pictu.bmp and my.pic becomes g_my.pi.bmp.
  const Case cases[] = {
      {"photo.bmp", {"-c", "-g"}, {"g_photo.bmp", "photo.bmp", "photo.csv", "photo.pix"}},
      {"picture1.bmp", {"-g"}, {"g_pictu.bmp", "picture1.bmp", "picture1.pix"}},
      {"my.pic.bmp", {"-g"}, {"g_my.pi.bmp", "my.pic.bmp", "my.pic.pix"}},
      {"photo", {"-c", "-g"}, {"g_photo.bmp", "photo", "photocsv", "photopix"}},
      {veldrix::native_rules.slash_separates ? "dir/pic.bmp" : "dir\\pic.bmp",
       {"-c", "-g"},
       {"dir/g_pic.bmp", "dir/pic.bmp", "dir/pic.csv", "dir/pic.pix"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ScratchFolder folder;
    fs::create_directory(folder.path / "dir");
    write_file(folder.path / c.source, veldrix_test::worked_example_bitmap());
    std::vector<std::string> arguments = c.switches;
    arguments.push_back(c.source);
    const auto result = run_program(folder.path, arguments);
    EXPECT_EQ(result.status, 0);
    Files found;
    // Folders are skipped, so the empty "dir" of the other cases does not count. The generic form
    // writes "/" on every platform, which lets one list serve both.
    for (const auto& entry : fs::recursive_directory_iterator(folder.path)) {
      if (entry.is_regular_file()) {
        found.push_back(fs::relative(entry.path(), folder.path).generic_string());
      }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.created);
  }
}

// Calls with several files, each checked on its status, standard output
// byte for byte, standard error line by line and the files left.
TEST(Program, SeveralFilesPerCall) {
  const std::string good = veldrix_test::worked_example_bitmap();
  const std::string done = detail_line(3, 2) + "050%\r100%\r" + completion();
  // 71 of the 78 bytes: the header, row 0 with its alignment (12 bytes), one pixel of row 1 and
  // two bytes of the next.
  const std::string cut = good.substr(0, 54 + 12 + 5);
  const auto summary = [](const std::string& words) { return "veldrix: " + words + "\n"; };
  const std::string copy_not_made =
      "1 copy not made (--long-names names each copy after its whole name)";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string console;
    std::string errors;
    Files files;  // all files left, sorted
  };
  // A file that fails does not stop the ones after it. The status is 1 when a file or a copy was
  // refused and 2 when a source broke off. Name lines and the summary belong to calls with several
  // files: "--" with one file has neither. A group of switches with an unknown letter is ignored
  // as a whole, so -cx makes no CSV file, while -cg makes both the CSV file and the copy.
  const Case cases[] = {
      {"all good",
       {"-c", "a.bmp", "b.bmp"},
       0,
       "a.bmp:" + nl + done + "b.bmp:" + nl + done,
       summary("2 files converted"),
       {"a.bmp", "a.csv", "a.pix", "b.bmp", "b.csv", "b.pix"}},
      {"one missing in the middle",
       {"a.bmp", "missing.bmp", "b.bmp"},
       1,
       "a.bmp:" + nl + done + "missing.bmp:" + nl + "BMP file open error." + nl + "b.bmp:" + nl +
           done,
       "veldrix: missing.bmp: No such file or directory\n" +
           summary("3 files: 2 converted, 1 refused"),
       {"a.bmp", "a.pix", "b.bmp", "b.pix"}},
      {"one truncated",
       {"cut.bmp", "a.bmp"},
       2,
       "cut.bmp:" + nl + detail_line(3, 2) + "050%\r100%\r" + nl + "BMP file is truncated." + nl +
           "a.bmp:" + nl + done,
       "veldrix: cut.bmp: ends at byte 71 of 78, in row 2 of 2\n" +
           summary("2 files: 1 converted, 1 not converted whole"),
       {"a.bmp", "a.pix", "cut.bmp", "cut.pix"}},
      {"copies of one name",
       {"-g", "scan_001.bmp", "scan_002.bmp"},
       1,
       "scan_001.bmp:" + nl + done + "scan_002.bmp:" + nl +
           "GrayscaleBMP file would replace a file of this call." + nl + done,
       "veldrix: scan_002.bmp: its grayscale copy " + here +
           "g_scan_.bmp would replace the output written for scan_001.bmp\n" +
           summary("2 files: 1 converted, " + copy_not_made),
       {"g_scan_.bmp", "scan_001.bmp", "scan_001.pix", "scan_002.bmp", "scan_002.pix"}},
      {"an output that is an earlier source",
       {"-g", "g_ab.bmp", "ab.bmp"},
       1,
       "g_ab.bmp:" + nl + done + "ab.bmp:" + nl +
           "GrayscaleBMP file would replace a file of this call." + nl + done,
       "veldrix: ab.bmp: its grayscale copy " + here +
           "g_ab.bmp would replace the source g_ab.bmp\n" +
           summary("2 files: 1 converted, " + copy_not_made),
       {"ab.bmp", "ab.pix", "g_ab.bmp", "g_ab.pix", "g_g_ab.bmp"}},
      // Its message on a line of its own, as in a call of its own, though the
      // file before ended on a progress value.
      {"a later file refused before its rows",
       {"a.bmp", "x.pix"},
       1,
       "a.bmp:" + nl + done + "x.pix:" + nl + "PIX file would replace the source." + nl,
       "veldrix: x.pix: is the source x.pix\n" + summary("2 files: 1 converted, 1 refused"),
       {"a.bmp", "a.pix"}},
      {"a switch after the first file",
       {"a.bmp", "-c"},
       1,
       veldrix::usage_text(veldrix::native_rules),
       "veldrix: switches go before the files: -c after a.bmp\n",
       {"a.bmp"}},
      {"a dash-named file after --", {"--", "-x.bmp"}, 0, done, "", {"-x.bmp", "-x.pix"}},
      {"unknown switches",
       {"-cx", "--csv", "a.bmp"},
       0,
       done,
       "veldrix: -cx: unknown switch, ignored\nveldrix: --csv: unknown switch, ignored\n",
       {"a.bmp", "a.pix"}},
      // "veldrix *" in a folder holding "-x.bmp".
      {"an unknown switch that names a file",
       {"-x.bmp", "a.bmp"},
       0,
       done,
       "veldrix: -x.bmp: unknown switch, ignored; a file of that name exists: put \"--\" before "
       "it to convert it\n",
       {"a.bmp", "a.pix"}},
      {"grouped switches",
       {"-cg", "--csv", "a.bmp"},
       0,
       done,
       "veldrix: --csv: unknown switch, ignored\n",
       {"a.bmp", "a.csv", "a.pix", "g_a.bmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    // The folder holds the sources of every case, so files that a call does not name are there as
    // well and must stay untouched.
    for (const char* name : {"a.bmp", "b.bmp", "scan_001.bmp", "scan_002.bmp", "g_ab.bmp", "ab.bmp",
                             "-x.bmp", "x.pix"}) {
      write_file(folder.path / name, good);
    }
    write_file(folder.path / "cut.bmp", cut);
    const auto result = run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.console, c.console);
    EXPECT_EQ(result.errors, with_line_ends(c.errors));
    Files expected = c.files;
    // Adds the sources that a case does not list, so its own list can stay with the files that
    // matter to it. The search keeps a source that is listed already from being added twice.
    for (const char* source : {"a.bmp", "b.bmp", "scan_001.bmp", "scan_002.bmp", "g_ab.bmp",
                               "ab.bmp", "-x.bmp", "cut.bmp", "x.pix"}) {
      if (std::find(expected.begin(), expected.end(), std::string(source)) == expected.end()) {
        expected.push_back(source);
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(folder.path), expected);
    // In one case the copy of ab.bmp would take this name. A source converted earlier in the call
    // must not be replaced by a later output.
    EXPECT_EQ(read_file(folder.path / "g_ab.bmp"), good) << "a source of the call is kept";
  }
}

TEST(Program, HelpAndVersion) {
  ScratchFolder folder;
  for (const char* asked : {"--help", "-h"}) {
    SCOPED_TRACE(asked);
    // Help wins over the other arguments: a.bmp does not exist here and no error is reported.
    const auto result = run_program(folder.path, {"-c", asked, "a.bmp"});
    EXPECT_EQ(result.status, 0);
    // The texts themselves are compared literally in the command line's tests.
    const char* const argv[] = {"veldrix", "--help"};
    EXPECT_EQ(result.console, veldrix::parse_command_line(2, argv, veldrix::native_rules).text);
    EXPECT_EQ(result.errors, "");
  }
  const auto version = run_program(folder.path, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.console, std::string("veldrix ") + veldrix::program_version + nl + "Reads " +
                                 veldrix::readable_formats() + nl + veldrix::owner_notice + "\t\t" +
                                 veldrix::owner_web_address + nl);
  EXPECT_TRUE(files_in(folder.path).empty());
}

// Every failure gets one line on standard error naming the file and the
// cause; standard output keeps its message.
TEST(Program, DiagnosticsNameTheFileAndTheCause) {
  const std::string good = veldrix_test::worked_example_bitmap();
  std::string jpeg = good;
  put_u32(jpeg, 30, 4);
  std::string header_20 = good;
  put_u32(header_20, 14, 20);
  // Builds a 16-bit file with masks by hand: depth 16 at offset 28, compression 3 at offset 30 and
  // three masks after the header. The pixel data moves from 54 to 54 + 12 = 66, which is then
  // written at offset 10. The green mask 0x0505 has four separate bits set. The length 12 is
  // passed because the text holds zero bytes.
  std::string mask = veldrix_test::bitmap_header(3, 2);
  put_u16(mask, 28, 16);
  put_u32(mask, 30, 3);
  mask += std::string("\x00\xF8\x00\x00\x05\x05\x00\x00\x1F\x00\x00\x00", 12) + good.substr(54);
  put_u32(mask, 10, 66);
  struct Case {
    const char* what;
    std::string source;  // bytes of s.bmp; empty: none
    std::string console;
    std::string errors;
  };
  const std::string refused = "BMP file error." + nl;
  // On Windows a picture tool of that system, and the first page of a
  // kind that can hold several.
#if defined(_WIN32)
  const std::string pdf_advice = "magick FILE[0] FILE.bmp";
  const std::string photoshop_advice = "magick FILE FILE.bmp";
#else
  const std::string pdf_advice = "convert FILE -auto-orient FILE.bmp";
  const std::string photoshop_advice = pdf_advice;
#endif
  // The zero bytes after the first letters keep these files from being too short, so the starting
  // bytes decide the message. Rows are counted from 1 in the diagnostics: the cut in row 1 is
  // reported as "row 2 of 2".
  const Case cases[] = {
      {"no such file", "", "BMP file open error." + nl,
       "veldrix: s.bmp: No such file or directory\n"},
      {"a PDF", "%PDF-1.7" + std::string(40, '\0'), "BMP file open error." + nl,
       "veldrix: s.bmp: a PDF picture, which is not read; convert it first, e.g. " + pdf_advice +
           "\n"},
      {"a Photoshop file", "8BPS" + std::string(40, '\0'), "BMP file open error." + nl,
       "veldrix: s.bmp: a Photoshop picture, which is not read; convert it first, e.g. " +
           photoshop_advice + "\n"},
      {"an unknown kind", "\x89PNX" + std::string(40, '\0'), "BMP file open error." + nl,
       "veldrix: s.bmp: not a BMP file (starts with 89 50)\n"},
      {"an empty file", std::string(1, '\0').substr(1), "BMP file open error." + nl,
       "veldrix: s.bmp: not a BMP file (empty)\n"},
      {"JPEG inside", jpeg, refused,
       "veldrix: s.bmp: compression 4 (JPEG inside the file) is not read\n"},
      {"an unknown header", header_20, refused, "veldrix: s.bmp: header size 20 is not read\n"},
      {"a broken mask", mask, refused,
       "veldrix: s.bmp: green mask 0x00000505 is not one run of bits in 16 bits\n"},
      {"cut in row 1", good.substr(0, 54 + 12 + 5),
       detail_line(3, 2) + "050%\r100%\r" + nl + "BMP file is truncated." + nl,
       "veldrix: s.bmp: ends at byte 71 of 78, in row 2 of 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    // Decided by the case's title, because its bytes are empty both for the missing file and for
    // the file that exists with nothing in it.
    if (std::string(c.what) != "no such file") {
      write_file(folder.path / "s.bmp", c.source);
    }
    const auto result = run_program(folder.path, {"s.bmp"});
    EXPECT_EQ(result.console, c.console);
    EXPECT_EQ(result.errors, with_line_ends(c.errors));
  }
#if !defined(_WIN32)
  ScratchFolder folder;
  // A folder given as a source is searched for pictures. This one is empty, so the message goes to
  // standard error and nothing to standard output.
  fs::create_directory(folder.path / "d.bmp");
  auto result = run_program(folder.path, {"d.bmp"});
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(result.errors, with_line_ends("veldrix: d.bmp: no picture in this folder\n"));
  // /dev/full is a Linux device that accepts being opened and fails writes with "No space left on
  // device". Where it does not exist, this part is passed over.
  if (fs::exists("/dev/full")) {
    write_file(folder.path / "s.bmp", good);
    // Through the link the PIX output ends at the device. The diagnostic is expected to name
    // s.pix, the output's own name, and not the device.
    fs::create_symlink("/dev/full", folder.path / "s.pix");
    result = run_program(folder.path, {"s.bmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, with_line_ends("veldrix: s.pix: No space left on device\n"));
  }
#endif
}

// What the console and standard error show of a call of several files in
// which some copies are refused: refused[i] is what the copy of sources[i]
// would replace ("" when it is made).
struct CallShown {
  std::string console;
  std::string errors;
};

// Both lists must have the same length, and at least two sources are assumed, since a single file
// has no name line and no summary.
CallShown call_shown(const std::vector<std::string>& sources,
                     const std::vector<std::string>& refused) {
  const std::string done = detail_line(3, 2) + "050%\r100%\r" + completion();
  CallShown shown;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    shown.console += sources[i] + ":" + nl;
    if (!refused[i].empty()) {
      shown.console += "GrayscaleBMP file would replace a file of this call." + nl;
      shown.errors += "veldrix: " + sources[i] + ": its grayscale copy " + refused[i] + nl;
      ++failed;
    }
    // Added for a refused copy too: the refusal concerns the copy alone and the file's PIX output
    // is still made.
    shown.console += done;
  }
  // Three forms of the summary follow: "2 files converted", "200 files: 1 converted, 199 copies
  // not made ...", and, with no file converted whole, "2 files: 2 copies not made ...".
  shown.errors += "veldrix: " + std::to_string(sources.size()) + " files";
  if (failed == 0) {
    shown.errors += " converted" + nl;
  } else {
    if (failed < sources.size()) {
      shown.errors += ": " + std::to_string(sources.size() - failed) + " converted,";
    } else {
      shown.errors += ":";
    }
    shown.errors += " " + std::to_string(failed) + (failed == 1 ? " copy" : " copies") +
                    " not made (--long-names names each copy after its whole name)" + nl;
  }
  return shown;
}

// A call of 200 files whose copies all have the name g_scan_.bmp: every PIX
// and CSV file is made, every copy but the first refused alone. With
// --long-names every copy is made. Then the same command once more in the
// same folder: with --long-names it converts all 200 again; with the
// five-character names "*.bmp" now holds the first run's g_scan_.bmp, which
// is a source of the call like any other: it is converted, and no copy may
// replace it.
TEST(Program, TwoHundredFilesWhoseCopiesShareAName) {
  constexpr std::size_t count = 200;
  std::vector<std::string> names;
  std::vector<veldrix_test::ReferenceOutputs> made;
  std::vector<std::string> bitmaps;
  for (std::size_t n = 1; n <= count; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "scan_%03zu.bmp", n);
    names.emplace_back(name);
    // The number goes into the blue and the red channel, so the files differ from one another and
    // an output written from the wrong source is noticed. Up to 200 both values fit a byte.
    bitmaps.push_back(veldrix_test::make_bitmap(3, 2, [n](std::int32_t x, std::int32_t y) {
      return veldrix_test::Rgb{static_cast<unsigned char>(n),
                               static_cast<unsigned char>(x * 70 + y),
                               static_cast<unsigned char>(255 - n)};
    }));
    made.push_back(veldrix_test::reference_outputs(bitmaps.back()));
  }
  const std::string copy_name = here + "g_scan_.bmp";
  for (const bool long_names : {false, true}) {
    SCOPED_TRACE(long_names ? "--long-names" : "five-character names");
    ScratchFolder folder;
    for (std::size_t i = 0; i < count; ++i) {
      write_file(folder.path / names[i], bitmaps[i]);
    }
    std::vector<std::string> arguments{"-c", "-g"};
    if (long_names) {
      arguments.emplace_back("--long-names");
    }
    arguments.insert(arguments.end(), names.begin(), names.end());
    std::vector<std::string> refused(count);
    // The first entry stays empty because the first file gets its copy. The loop does nothing with
    // long names, where no two copies share a name.
    for (std::size_t i = 1; i < count && !long_names; ++i) {
      refused[i] = copy_name + " would replace the output written for scan_001.bmp";
    }
    Files expected = names;
    for (std::size_t i = 0; i < count; ++i) {
      // Nine characters are "scan_001." with the dot, so an extension can be added directly. With
      // long names the copy is "g_scan_001.bmp".
      const std::string stem = names[i].substr(0, 9);
      expected.push_back(stem + "pix");
      expected.push_back(stem + "csv");
      if (long_names) {
        expected.push_back("g_" + stem + "bmp");
      }
    }
    if (!long_names) {
      expected.push_back("g_scan_.bmp");
    }
    std::sort(expected.begin(), expected.end());
    for (const int run : {1, 2}) {
      SCOPED_TRACE(run == 1 ? "first run" : "second run");
      std::vector<std::string> sources = names;
      std::vector<std::string> refused_now = refused;
      std::vector<std::string> run_arguments = arguments;
      if (run == 2 && !long_names) {
        // What "veldrix -c -g *.bmp" receives: the .bmp files in byte order.
        run_arguments = {"-c", "-g"};
        sources.clear();
        for (const std::string& name : files_in(folder.path)) {
          if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0) {
            sources.push_back(name);
          }
        }
        std::sort(sources.begin(), sources.end());
        // "g" sorts before "s", so the first run's copy leads the list and is a source before the
        // others are reached.
        ASSERT_EQ(sources.front(), "g_scan_.bmp");
        run_arguments.insert(run_arguments.end(), sources.begin(), sources.end());
        // Leaves the first entry empty and fills the rest with the message. The copy of
        // g_scan_.bmp is g_g_sca.bmp, a name nobody else wants, so it is made, and the 200 copies
        // after it are refused.
        refused_now.assign(1, "");
        refused_now.resize(sources.size(), copy_name + " would replace the source g_scan_.bmp");
        // The three outputs of the extra source. The list is sorted again because it is compared
        // in order.
        for (const char* name : {"g_scan_.pix", "g_scan_.csv", "g_g_sca.bmp"}) {
          expected.emplace_back(name);
        }
        std::sort(expected.begin(), expected.end());
      }
      const auto result = run_program(folder.path, run_arguments);
      const CallShown shown = call_shown(sources, refused_now);
      EXPECT_EQ(result.status, long_names ? 0 : 1);
      EXPECT_EQ(result.console, shown.console);
      EXPECT_EQ(result.errors, shown.errors);
      EXPECT_EQ(files_in(folder.path), expected);
      // Checked after both runs: the second one writes the PIX and CSV files anew and must arrive
      // at the same bytes.
      for (std::size_t i = 0; i < count; ++i) {
        const std::string stem = names[i].substr(0, 9);
        EXPECT_EQ(read_file(folder.path / (stem + "pix")), made[i].pix) << names[i];
        EXPECT_EQ(read_file(folder.path / (stem + "csv")), made[i].csv) << names[i];
        if (long_names) {
          EXPECT_EQ(read_file(folder.path / ("g_" + names[i].substr(0, 9) + "bmp")), made[i].gray);
        }
      }
      if (!long_names) {
        // After the second run this still has to be the copy from the first, since it was a source
        // of that call.
        EXPECT_EQ(read_file(folder.path / "g_scan_.bmp"), made[0].gray) << "the first file's copy";
      }
      if (run == 2 && !long_names) {
        // The extra source is itself a grayscale bitmap, so its expected files come from reading
        // the first copy back in.
        const auto of_copy = veldrix_test::reference_outputs(made[0].gray);
        EXPECT_EQ(read_file(folder.path / "g_scan_.pix"), of_copy.pix);
        EXPECT_EQ(read_file(folder.path / "g_g_sca.bmp"), of_copy.gray);
      }
    }
  }
}

// -o DIR: every output in DIR, a folder that exists; the clash checks of the
// call and of the conversion see the outputs there.
TEST(Program, OutputFolder) {
  const std::string good = veldrix_test::worked_example_bitmap();
  // Differs from the other picture, so the bytes found in out tell which of the two files named
  // b.bmp they were made from.
  const std::string other = veldrix_test::make_bitmap(3, 2, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x), 9, static_cast<unsigned char>(y * 99)};
  });
  // The separator as the platform writes it, taken from the end of the default folder's name.
  const std::string sep(1, here.back());
  const std::string done = detail_line(3, 2) + "050%\r100%\r" + completion();
  const std::string summary = "veldrix: 2 files: 1 converted, 1 refused\n";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string console;
    std::string errors;
    // An empty map means that the run must leave the output folder empty.
    std::map<std::string, std::string> in_out;  // every file left in out, with its bytes
  };
  const veldrix_test::ReferenceOutputs of_good = veldrix_test::reference_outputs(good);
  const veldrix_test::ReferenceOutputs of_other = veldrix_test::reference_outputs(other);
  // The folder part of a source is dropped: sub/b.bmp gives out/b.pix. Two sources of one file
  // name therefore clash on the PIX file, and then the second is refused whole, not just its copy.
  // A bad output folder is reported once, before the first file and without a name line or
  // summary, even with two sources.
  const Case cases[] = {
      {"every output",
       {"-c", "-g", "-o", "out", "a.bmp"},
       0,
       done,
       "",
       {{"a.csv", of_good.csv}, {"a.pix", of_good.pix}, {"g_a.bmp", of_good.gray}}},
      {"from a folder, named with its separator at the end",
       {"-g", "--output-dir", "out" + sep, "sub" + sep + "b.bmp"},
       0,
       done,
       "",
       {{"b.pix", of_other.pix}, {"g_b.bmp", of_other.gray}}},
      {"grouped, long names",
       {"-cg", "--long-names", "-o", "out", "sub" + sep + "b.bmp"},
       0,
       done,
       "",
       {{"b.csv", of_other.csv}, {"b.pix", of_other.pix}, {"g_b.bmp", of_other.gray}}},
      {"two sources of one file name",
       {"-g", "-o", "out", "sub" + sep + "b.bmp", "b.bmp"},
       1,
       "sub" + sep + "b.bmp:" + nl + done + "b.bmp:" + nl +
           "PIX file would replace a file of this call." + nl,
       "veldrix: b.bmp: its PIX file out" + sep + "b.pix would replace the output written for sub" +
           sep + "b.bmp\n" + summary,
       {{"b.pix", of_other.pix}, {"g_b.bmp", of_other.gray}}},
      {"a folder that cannot be made",
       {"-c", "-g", "-o", "a.bmp" + sep + "sub", "a.bmp", "b.bmp"},
       1,
       "Output folder error." + nl,
       "veldrix: a.bmp" + sep + "sub: Not a directory\n",
       {}},
      {"a file that is not a folder",
       {"-g", "-o", "a.bmp", "b.bmp"},
       1,
       "Output folder error." + nl,
       "veldrix: a.bmp: Not a directory\n",
       {}},
      {"no folder after -o",
       {"-c", "-o"},
       1,
       veldrix::usage_text(veldrix::native_rules),
       "veldrix: -o: a folder must follow it\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    write_file(folder.path / "a.bmp", good);
    write_file(folder.path / "b.bmp", good);
    fs::create_directory(folder.path / "sub");
    write_file(folder.path / "sub" / "b.bmp", other);
    fs::create_directory(folder.path / "out");
    const auto result = run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.console, c.console);
    EXPECT_EQ(result.errors, with_line_ends(c.errors));
    // With -o the folders of the sources have to stay as they were, so the listings here and of
    // sub name the inputs alone.
    EXPECT_EQ(files_in(folder.path), (Files{"a.bmp", "b.bmp", "out", "sub"}))
        << "nothing beside the sources";
    EXPECT_EQ(files_in(folder.path / "sub"), Files{"b.bmp"});
    std::map<std::string, std::string> in_out;
    for (const std::string& name : files_in(folder.path / "out")) {
      in_out[name] = read_file(folder.path / "out" / name);
    }
    EXPECT_EQ(in_out, c.in_out);
  }
#if !defined(_WIN32)
  // The conversion's own check: out/s.pix leads to the source.
  ScratchFolder folder;
  write_file(folder.path / "s.bmp", good);
  fs::create_directory(folder.path / "out");
  std::error_code error;
  // The target is relative to out, the folder of the link, and so leads back to the source one
  // level up.
  fs::create_symlink("../s.bmp", folder.path / "out" / "s.pix", error);
  if (error) {
    GTEST_SKIP() << "symbolic links are not available here: " << error.message();
  }
  const auto result = run_program(folder.path, {"-o", "out", "s.bmp"});
  EXPECT_EQ(result.status, 1);
  // The names out/s.pix and s.bmp have nothing in common, and the clash is found through the link.
  // Standard error names the output as it was formed, with the folder given after -o.
  EXPECT_EQ(result.console, "PIX file would replace the source." + nl);
  EXPECT_EQ(result.errors, with_line_ends("veldrix: out/s.pix: is the source s.bmp\n"));
  EXPECT_EQ(read_file(folder.path / "s.bmp"), good);
#endif
}

}  // namespace
