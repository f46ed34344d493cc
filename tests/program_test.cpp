// Whole-program tests: the built binary in a fresh folder, checking the exit
// status, the console bytes and every file left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "command_line.h"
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

// Console text is expected with the platform's own line end, while the PIX and CSV expectations
// spell out \r\n, so a change to nl must not leak into the file contents.
const std::string nl(veldrix::native_rules.line_end);
const std::string here(veldrix::native_rules.default_directory);
// These are 29 bytes: 11 for the VERSION line and 3 for each of the six short lines. The closing S
// belongs to the header, so a picture without rows yields exactly this text.
const std::string pix_header = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";

// The text that ends a successful run. It starts with a line end because the progress values
// before it end in a bare \r and leave the cursor on their line. Failing runs are expected to end
// with their message instead.
std::string completion() {
  return nl + "Complate!" + nl + nl + veldrix::owner_notice + "\t\t" + veldrix::owner_web_address +
         nl;
}

// Builds binary text from numbers. Appending one char at a time keeps zero bytes, which a string
// made from a plain literal would cut at. Each value must fit in 8 bits, since the cast drops the
// rest.
std::string bytes_of(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (unsigned v : values) {
    bytes += static_cast<char>(v);
  }
  return bytes;
}

// Each pixel line is column, row, gray, and an S closes each row. The grays equal half the sum of
// blue and the larger of red and green: the last pixel has r=250, g=128, b=64, so (250 + 64) / 2 =
// 157. The trace test below lists the same colours in hexadecimal.
const std::string worked_pix = pix_header +
                               "0,0,32\r\n1,0,150\r\n2,0,255\r\nS\r\n"
                               "0,1,0\r\n1,1,5\r\n2,1,157\r\nS\r\n";
// The same six pixel lines as worked_pix, without the header and without the S lines between rows.
const std::string worked_csv = "0,0,32\r\n1,0,150\r\n2,0,255\r\n0,1,0\r\n1,1,5\r\n2,1,157\r\n";

// Each gray is stored three times, once per colour byte, so the picture stays at 24 bits. A row is
// 9 pixel bytes plus 3 alignment bytes. Those hold A1 A2 A3 and B1 B2 B3 rather than zeros, so
// output that zeroes them fails the comparison.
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
    Files files;  // besides w.bmp
  };
  const Case cases[] = {
      {{"w.bmp"}, {"w.pix"}},
      {{"-c", "-g", "w.bmp"}, {"g_w.bmp", "w.csv", "w.pix"}},
  };
  const std::map<std::string, std::string> expected = {
      {"w.pix", worked_pix}, {"w.csv", worked_csv}, {"g_w.bmp", worked_gray()}};
  // Guards the expectations themselves: 29 header bytes + 29 for row 0 + 26 for row 1 make 84, and
  // 54 header bytes + 2 rows of 12 make 78. ASSERT stops the test here, because comparing against
  // wrong constants would tell nothing.
  ASSERT_EQ(worked_pix.size(), 84u);
  ASSERT_EQ(worked_gray().size(), 78u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    ScratchFolder folder;
    write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
    const auto result = run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, 0);
    // One progress value per finished row, as a three-digit percentage: 1 of 2 rows gives 050 and
    // 2 of 2 gives 100.
    EXPECT_EQ(result.console, detail_line(3, 2) + "050%\r100%\r" + completion());
    // The listing is compared as a vector, so order counts. The source joins the expected names
    // and the whole list is sorted before the comparison.
    Files left = c.files;
    left.push_back("w.bmp");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files_in(folder.path), left);
    for (const std::string& name : c.files) {
      EXPECT_EQ(read_file(folder.path / name), expected.at(name)) << name;
    }
  }
}

TEST(Program, TraceListsNamesAndEveryPixel) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  const auto result = run_program(folder.path, {"-d", "-g", "w.bmp"});
  EXPECT_EQ(result.status, 0);
  // gry appears twice: first as the default folder alone, then with the file name added. csv is
  // listed but empty because -c was not given, and the PIX name carries no folder prefix.
  const std::string listing = "gry=" + here + nl + "argv=w.bmp" + nl + "src=w.bmp" + nl +
                              "pix=w.pix" + nl + "csv=" + nl + "gry=" + here + "g_w.bmp" + nl + nl;
  // Coordinates are followed by colours in lower-case hexadecimal without leading zeros, so
  // decimal 200 reads c8. A row's progress value comes after its pixels, which puts 050% directly
  // before the first line of row 1.
  const std::string trace =
      "\ty=0\tx=0\tr=30\tg=20\tb=10\tgray=20" + nl + "\ty=0\tx=1\tr=32\tg=64\tb=c8\tgray=96" + nl +
      "\ty=0\tx=2\tr=0\tg=ff\tb=ff\tgray=ff" + nl + "050%\r" + "\ty=1\tx=0\tr=0\tg=0\tb=0\tgray=0" +
      nl + "\ty=1\tx=1\tr=5\tg=5\tb=5\tgray=5" + nl + "\ty=1\tx=2\tr=fa\tg=80\tb=40\tgray=9d" + nl +
      "100%\r";
  EXPECT_EQ(result.console, listing + detail_line(3, 2) + trace + completion());
  // Tracing must add console text only; the converted file stays the same as in a run without -d.
  EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
}

TEST(Program, UsageWithoutArguments) {
  ScratchFolder folder;
  const auto result = run_program(folder.path, {});
  EXPECT_EQ(result.status, 1);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  // Text after the first usage line may change without breaking it.
  EXPECT_EQ(result.console.rfind("VELDRIX [-c] [-g] filename" + nl + nl, 0), 0u);
  EXPECT_TRUE(files_in(folder.path).empty());
}

// One file per rule a header can break (and per way of breaking it), each
// refused before anything is created.
TEST(Program, RejectedSourcesLeaveNoOutput) {
  struct Case {
    const char* what;
    // Edits a fresh copy of the worked bitmap in place, so each case departs from a valid file in
    // just the way it names.
    std::function<void(std::string&)> change;
    const char* message;
  };
  const auto good = [] { return veldrix_test::worked_example_bitmap(); };
  // Turns a complete file into a change that ignores the good bytes. The inner lambda holds its
  // own copy, because the argument is gone by the time the case runs.
  const auto replace = [](std::string bytes) { return [bytes](std::string& b) { b = bytes; }; };
  // Compression 1 is run-length coding, which goes with 8 bits per pixel. The top-down copy
  // differs in the row order alone, so its refusal can come only from that combination.
  veldrix_test::BitmapLayout rle;
  rle.bits = 8;
  rle.compression = 1;
  rle.palette.assign(4, veldrix_test::Rgb{1, 2, 3});
  veldrix_test::BitmapLayout rle_top_down = rle;
  rle_top_down.top_down = true;
  veldrix_test::BitmapLayout fields;
  fields.bits = 16;
  fields.compression = 3;
  // The third mask has bits 0 to 4 and 8 to 11 set, with a gap between them, so it does not
  // describe one continuous field.
  fields.masks = {0xF800, 0x07E0, 0x0F1F};
  const auto black = [](std::int32_t, std::int32_t) { return 0u; };
  // 2^20 + 1 pixels described by a 2-byte stream: an end of picture.
  const std::string huge_rle =
      veldrix_test::any_bitmap_head(1048577, 1, rle, 2) + std::string("\0\1", 2);
  // A bad signature or empty file gives the open error; later faults give the general one. Offsets
  // used: 10 data start, 14 header size, 18 width, 22 height, 28 bits, 30 compression. Lengths sit
  // just under a limit: 17 is one short of the 14-byte file header plus the 4-byte size field, 53
  // one short of both headers. With header size 12 the bit count is read at offset 24, the upper
  // half of the 32-bit height 2, hence 0. Height INT32_MIN has no positive counterpart in 32 bits.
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
    // Both switches are on, so all three outputs are requested and a folder holding only s.bmp
    // shows that none was begun.
    const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"});
    EXPECT_EQ(result.status, 1);
    // The message is the entire console text: a refused header does not even get the detail line
    // that other failures print first.
    EXPECT_EQ(result.console, c.message + nl);
    EXPECT_EQ(files_in(folder.path), (Files{"s.bmp"}));
    EXPECT_EQ(read_file(folder.path / "s.bmp"), bytes);
  }
}

TEST(Program, UnopenableSourceNames) {
  ScratchFolder folder;
  fs::create_directory(folder.path / "d.bmp");
  // A switch with no name after it and an empty name both count as a source that cannot be opened,
  // not as a call for the usage text. d.bmp exists but is a folder.
  const std::vector<std::vector<std::string>> cases = {
      {"missing.bmp"}, {"-c"}, {""}, {"d.bmp"}, {"-g", "/no/such/dir/pic.bmp"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.back());
    const auto result = run_program(folder.path, arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, "BMP file open error." + nl);
    EXPECT_EQ(files_in(folder.path), (Files{"d.bmp"}));
  }
}

TEST(Program, AbsoluteSourcePathWorks) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  // The program runs in a second, empty folder, so the checks can tell outputs placed beside the
  // source from outputs placed in the working folder.
  ScratchFolder elsewhere;
  const auto result = run_program(elsewhere.path, {(folder.path / "w.bmp").string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
  EXPECT_TRUE(files_in(elsewhere.path).empty());
}

// POSIX takes "/w.bmp" as a path (a file at the root that is not there);
// Windows ignores it as an unknown switch and converts the next argument.
TEST(Program, SlashArgumentFollowsThePlatform) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  const auto result = run_program(folder.path, {"/w.bmp", "w.bmp"});
  if (veldrix::native_rules.slash_starts_path) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, "BMP file open error." + nl);
    EXPECT_EQ(files_in(folder.path), (Files{"w.bmp"}));
  } else {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, detail_line(3, 2) + "050%\r100%\r" + completion());
    EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
  }
}

TEST(Program, HeightZero) {
  ScratchFolder folder;
  write_file(folder.path / "h.bmp", bitmap_header(5, 0));
  auto result = run_program(folder.path, {"-c", "-g", "h.bmp"});
  EXPECT_EQ(result.status, 0);
  // With no rows there is no progress value at all, so a percentage of zero rows is never printed,
  // and the run still counts as a success.
  EXPECT_EQ(result.console, detail_line(5, 0) + completion());
  EXPECT_EQ(read_file(folder.path / "h.pix"), pix_header);
  EXPECT_EQ(read_file(folder.path / "h.pix").size(), 29u);
  EXPECT_EQ(read_file(folder.path / "h.csv"), "");
  EXPECT_EQ(read_file(folder.path / "g_h.bmp"), bitmap_header(5, 0));

  // Width 0 is accepted here because there are no rows either; the same width with 3 rows is
  // refused in RejectedSourcesLeaveNoOutput.
  write_file(folder.path / "z.bmp", bitmap_header(0, 0));
  result = run_program(folder.path, {"-c", "-g", "z.bmp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.console, detail_line(0, 0) + completion());
  EXPECT_EQ(read_file(folder.path / "z.pix"), pix_header);
  EXPECT_EQ(read_file(folder.path / "g_z.bmp"), bitmap_header(0, 0));
}

TEST(Program, ReplacesExistingOutputs) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  // The old files are far longer than the 84 and 78 bytes that replace them, so output written
  // over them without emptying them first would leave a tail of x and fail.
  write_file(folder.path / "w.pix", std::string(5000, 'x'));
  write_file(folder.path / "g_w.bmp", std::string(5000, 'x'));
  EXPECT_EQ(run_program(folder.path, {"-g", "w.bmp"}).status, 0);
  EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
  EXPECT_EQ(read_file(folder.path / "g_w.bmp"), worked_gray());
}

// A 2 x 3 picture (two alignment bytes per row) cut at various points.
TEST(Program, TruncatedSource) {
  // The expected grays come out as (60 + 10x + y) / 2 rounded down: 30 and 35 in row 0, and 30 for
  // x=0, y=1, where 30.5 loses its half.
  const std::string whole = veldrix_test::make_bitmap(2, 3, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(10 * x + y), 50, 60};
  });
  const std::size_t row = 8;  // 2 pixels + 2 alignment bytes
  const std::string row0_pix = "0,0,30\r\n1,0,35\r\nS\r\n";
  const std::string row0_gray = bytes_of({30, 30, 30, 35, 35, 35, 0xA0, 0xA1});
  struct Case {
    const char* what;
    std::size_t length;
    std::string pix;       // after the header
    std::string progress;  // values shown
    std::string csv;
    std::string gray;  // after the header
  };
  // The row where the data ends still gets its closing S and its progress value, and then the run
  // stops. Cut at 54 + 8 + 3 + 2 = 67 bytes, row 1 has one whole pixel and two stray bytes: the
  // pixel is written, the stray bytes are not. Cut at 61 bytes, row 0 has both pixels but one of
  // two alignment bytes, and that lone byte stays out of the gray file.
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
    // Status 2 stands for a run that fails after the detail line was printed; sources refused
    // earlier end with 1. The partial outputs stay in the folder and are compared below.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.console, detail_line(2, 3) + c.progress + nl + "BMP file is truncated." + nl);
    EXPECT_EQ(read_file(folder.path / "t.pix"), pix_header + c.pix);
    EXPECT_EQ(read_file(folder.path / "t.csv"), c.csv);
    EXPECT_EQ(read_file(folder.path / "g_t.bmp"), bytes.substr(0, 54) + c.gray);
    EXPECT_EQ(read_file(folder.path / "t.bmp"), bytes);
  }
}

TEST(Program, MissingAlignmentAfterTheLastPixelIsNotTruncation) {
  const std::string whole = veldrix_test::make_bitmap(3, 2, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 9};
  });
  // A row is 9 pixel bytes plus 3 alignment bytes, so cutting 1 to 3 bytes from the end never
  // touches a pixel. At 3 the file stops right after the last one.
  for (std::size_t missing = 1; missing <= 3; ++missing) {
    SCOPED_TRACE(missing);
    ScratchFolder folder;
    write_file(folder.path / "p.bmp", whole.substr(0, whole.size() - missing));
    const auto result = run_program(folder.path, {"-c", "-g", "p.bmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, detail_line(3, 2) + "050%\r100%\r" + completion());
    // The reference is computed from the uncut picture, so the PIX and CSV files must show no
    // trace of the cut.
    const auto expected = veldrix_test::reference_outputs(whole);
    EXPECT_EQ(read_file(folder.path / "p.pix"), expected.pix);
    EXPECT_EQ(read_file(folder.path / "p.csv"), expected.csv);
    std::string gray = expected.gray;
    // Alignment bytes that the source still has are copied, and the absent ones appear as FF. With
    // missing = 2, the first of the last three bytes is kept and the other two become FF.
    gray.replace(gray.size() - missing, missing, std::string(missing, '\xFF'));
    EXPECT_EQ(read_file(folder.path / "g_p.bmp"), gray);
  }
}

TEST(Program, HugeClaimedSizeEndsPromptly) {
  ScratchFolder folder;
  // 2147483647 squared times 3 bytes is about 1.38e19, more than a signed 64-bit number holds. The
  // header is still accepted and the picture converted as far as its data goes.
  std::string bytes = bitmap_header(0x7FFFFFFF, 0x7FFFFFFF) + "abcdef";
  write_file(folder.path / "big.bmp", bytes);
  const auto result = run_program(folder.path, {"big.bmp"});
  EXPECT_EQ(result.status, 2);
  // One row out of 2147483647 rounds down to 000%, and the run ends there instead of stepping
  // through the remaining rows.
  EXPECT_EQ(result.console,
            detail_line(0x7FFFFFFF, 0x7FFFFFFF) + "000%\r" + nl + "BMP file is truncated." + nl);
  // The six letters are two pixels with byte values 97 to 99 and 100 to 102, giving (99 + 97) / 2
  // = 98 and (102 + 100) / 2 = 101.
  EXPECT_EQ(read_file(folder.path / "big.pix"), pix_header + "0,0,98\r\n1,0,101\r\nS\r\n");
}

TEST(Program, OutputThatWouldReplaceTheSource) {
  struct Case {
    const char* source;
    std::vector<std::string> arguments;
    const char* message;
  };
  // Each source is named so that its own derived output name is the same. For g_g_g_g.bmp, g_ is
  // put before the stem and the result is cut to 7 characters: g_g_g_g_g becomes g_g_g_g, and with
  // .bmp that is the source again.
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
    // Nothing but the source may exist afterwards. For the path through x.pix this also shows that
    // no x.pix was created: POSIX needs that component to exist before it can follow the "..", so
    // opening fails.
    EXPECT_EQ(files_in(folder.path), (Files{c.source}));
    EXPECT_EQ(read_file(folder.path / c.source), bytes);
  }
}

// Here the output name differs from the source name but leads to the same file, so comparing names
// alone would not notice the clash and writing would destroy the source.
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
    // With an error code these calls report failure instead of throwing, so a file system without
    // links leads to a skip and not to a failed test.
    std::error_code error;
    if (c.hard) {
      fs::create_hard_link(folder.path / "s.bmp", folder.path / c.link, error);
    } else {
      // The target is relative to the folder that holds the link, so the bare name s.bmp reaches
      // the source from any working folder.
      fs::create_symlink("s.bmp", folder.path / c.link, error);
    }
    if (error) {
      // The skip returns from the whole test, so the cases after the first unavailable kind of
      // link are not run either.
      GTEST_SKIP() << (c.hard ? "hard" : "symbolic")
                   << " links are not available here: " << error.message();
    }
    const auto result = run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, c.message + nl);
    EXPECT_EQ(read_file(folder.path / "s.bmp"), bytes);
    EXPECT_EQ(files_in(folder.path).size(), 2u);
  }
}

TEST(Program, OutputThatCannotBeCreated) {
  struct Case {
    const char* blocked;  // a folder of this name stands in the way
    const char* message;
    Files left;  // besides the source and the blocking folder
  };
  // The leftovers show the order of creation: CSV, then PIX, then the gray copy. A failure stops
  // the run at that point and leaves the files already created in place.
  const Case cases[] = {
      {"s.csv", "CSV file write error.", {}},
      {"s.pix", "PIX file write error.", {"s.csv"}},
      {"g_s.bmp", "GrayscaleBMP file write error.", {"s.csv", "s.pix"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    ScratchFolder folder;
    const std::string bytes = veldrix_test::worked_example_bitmap();
    write_file(folder.path / "s.bmp", bytes);
    fs::create_directory(folder.path / c.blocked);
    const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"});
    EXPECT_EQ(result.status, 2);
    // The detail line comes first, so the header has been read and accepted before any output is
    // opened.
    EXPECT_EQ(result.console, detail_line(3, 2) + c.message + nl);
    Files expected = c.left;
    expected.push_back("s.bmp");
    expected.push_back(c.blocked);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(folder.path), expected);
    EXPECT_EQ(read_file(folder.path / "s.bmp"), bytes);
  }
}

TEST(Program, OutputNamesAsRealFiles) {
  struct Case {
    const char* source;
    std::vector<std::string> switches;
    Files created;  // relative to the folder, sorted
  };
  // The PIX and CSV names replace what follows the last dot; a name without a dot gets the letters
  // appended directly, as in photopix. The gray name takes g_ plus the stem, cut to 7 characters,
  // then .bmp: picture1 gives g_pictu.bmp while picture1.pix stays whole. Outputs for a source in
  // a subfolder land in that subfolder.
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
    // Created for every case though only the last one uses it; the regular-file test below keeps
    // the folder itself out of the list.
    fs::create_directory(folder.path / "dir");
    write_file(folder.path / c.source, veldrix_test::worked_example_bitmap());
    std::vector<std::string> arguments = c.switches;
    arguments.push_back(c.source);
    const auto result = run_program(folder.path, arguments);
    EXPECT_EQ(result.status, 0);
    Files found;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path)) {
      if (entry.is_regular_file()) {
        // generic_string writes forward slashes on every platform, which lets one expected list
        // such as dir/pic.pix serve Windows too.
        found.push_back(fs::relative(entry.path(), folder.path).generic_string());
      }
    }
    // Directory iteration has no fixed order, so the names must be sorted to match the sorted
    // lists in the cases.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.created);
  }
}

}  // namespace
