// Whole-program tests of PIX files read back as sources and of --check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::files_in;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;
using Files = std::vector<std::string>;

// Ends the expected console and error lines; PIX and CSV bytes written by hand below spell out
// their own line ends.
const std::string nl(veldrix::native_rules.line_end);

// 5 x 3, every channel distinct, so that the copy's rows and columns show.
std::string fixture() {
  // The largest values are 40 * 4 + 3 = 163 and 70 * 2 + 20 = 160, and the smallest blue is 255 -
  // 120 - 22 = 113, so no cast to unsigned char wraps.
  return veldrix_test::make_bitmap(5, 3, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(40 * x + 3),
                             static_cast<unsigned char>(70 * y + 20),
                             static_cast<unsigned char>(255 - 30 * x - 11 * y)};
  });
}

// The pixels of a 24-bit copy, its rows without their alignment bytes.
std::string copy_pixels(const std::string& copy, std::size_t width, std::size_t height) {
  const std::size_t row = 3 * width;
  // Rounds the row up to a multiple of 4: 5 pixels take 15 bytes, stored as 16.
  const std::size_t stride = (row + 3) / 4 * 4;
  std::string pixels;
  for (std::size_t y = 0; y < height; ++y) {
    // The rows start after 54 header bytes. Only the start steps by the stride, so the alignment
    // bytes drop out.
    pixels += copy.substr(54 + y * stride, row);
  }
  return pixels;
}

TEST(ReadBack, APixFileGivesTheCsvAndCopyItsSourceGave) {
  ScratchFolder folder;
  const fs::path first = folder.path / "first";
  const fs::path again = folder.path / "again";
  fs::create_directories(first);
  fs::create_directories(again);
  write_file(first / "a.bmp", fixture());
  ASSERT_EQ(run_program(first, {"-c", "-g", "a.bmp"}).status, 0);
  const std::string pix = read_file(first / "a.pix");
  // Only the PIX file goes into the second folder, so the CSV and the copy made there cannot come
  // from the bitmap.
  write_file(again / "a.pix", pix);
  const veldrix_test::ProgramResult result = run_program(again, {"-c", "-g", "a.pix"});
  EXPECT_EQ(result.status, 0) << result.errors;
  // rfind from position 0 matches only at the very start, so this tests a prefix and lets more
  // console text follow.
  EXPECT_EQ(result.console.rfind("PIX detail : width=5, height=3" + nl, 0), 0U) << result.console;
  EXPECT_EQ(files_in(again), (Files{"a.csv", "a.pix", "g_a.bmp"}));
  EXPECT_EQ(read_file(again / "a.pix"), pix);  // never rewritten
  EXPECT_EQ(read_file(again / "a.csv"), read_file(first / "a.csv"));
  const std::string copy = read_file(again / "g_a.bmp");
  const std::string source_copy = read_file(first / "g_a.bmp");
  ASSERT_EQ(copy.size(), source_copy.size());
  EXPECT_EQ(copy.substr(0, 38), source_copy.substr(0, 38));  // all but the resolution
  EXPECT_EQ(copy_pixels(copy, 5, 3), copy_pixels(source_copy, 5, 3));
}

TEST(ReadBack, ADamagedPixSourceGivesNothing) {
  ScratchFolder folder;
  write_file(folder.path / "a.pix",
             "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n0,0,1\r\n1,0,2\r\nS\r\n0,1,3\r\nS\r\n");
  const veldrix_test::ProgramResult result = run_program(folder.path, {"-c", "-g", "a.pix"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.console, "PIX file is damaged." + nl);
  EXPECT_EQ(result.errors, "veldrix: a.pix: line 12: a row of 1 pixels after rows of 2" + nl);
  EXPECT_EQ(files_in(folder.path), (Files{"a.pix"}));
}

TEST(ReadBack, CheckTellsEachFileAndWritesNothing) {
  ScratchFolder folder;
  write_file(folder.path / "a.bmp", fixture());
  ASSERT_EQ(run_program(folder.path, {"-c", "a.bmp"}).status, 0);
  const std::string pix = read_file(folder.path / "a.pix");
  write_file(folder.path / "cut.pix", pix.substr(0, pix.size() - 3));
  write_file(folder.path / "lf.csv", "0,0,1\n");
  // Holds names, taken after the setup files exist, so a file added or removed by the check would
  // show.
  const Files before = files_in(folder.path);
  const veldrix_test::ProgramResult result = run_program(
      folder.path, {"--check", "a.pix", "a.csv", "cut.pix", "lf.csv", "a.bmp", "none.pix"});
  // Damage outranks a file that cannot be read: the status stays 2 although unreadable files come
  // last.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.console, "a.pix: whole: 5 x 3" + nl + "a.csv: whole: 5 x 3" + nl +
                                "cut.pix: line 25: PIX file is truncated." + nl +
                                "lf.csv: line 1: CSV file is damaged." + nl +
                                "a.bmp: PIX file open error." + nl +
                                "none.pix: PIX file open error." + nl);
  // The two whole files add nothing here; each of the others has a line in both outputs, in
  // argument order.
  EXPECT_EQ(result.errors, "veldrix: cut.pix: line 25: ends before the \"S\" of row 2" + nl +
                               "veldrix: lf.csv: line 1: ends in LF alone, not CR LF" + nl +
                               "veldrix: a.bmp: neither a PIX nor a CSV file" + nl +
                               "veldrix: none.pix: No such file or directory" + nl);
  EXPECT_EQ(files_in(folder.path), before);
  // Whole files alone give status 0; a file that is not read, 1.
  EXPECT_EQ(run_program(folder.path, {"--check", "a.pix", "a.csv"}).status, 0);
  EXPECT_EQ(run_program(folder.path, {"--check", "a.pix", "a.bmp"}).status, 1);
}

}  // namespace
