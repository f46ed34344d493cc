/*
 * Checks the converter from its smallest pieces up to a whole run: the gray level of one pixel,
 * the text of one line, runs of lines, then complete files. Expected values come from literals,
 * from std::to_string or from the reference code in test_support.h. The counters under test
 * (column, row, progress) keep their decimal text between calls, so these tests set one up and
 * then step it once per pixel or row, comparing along the way. The last test calls run_conversion
 * in this process and compares the files it leaves with the reference outputs.
 */
#include "pix_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The level is (max(blue, green, red) + min(blue, green)) / 2, rounded down. Red counts for the
// maximum only: 200,150,0 gives (200 + 150) / 2 = 175, where a minimum over all three would give
// 100. The sum needs more than 8 bits: 254,255,1 gives 509 / 2 = 254.
TEST(GrayLevel, MaxOfThreePlusMinOfBlueAndGreenHalved) {
  const struct {
    unsigned char blue, green, red, gray;
  } cases[] = {
      {10, 20, 30, 20},
      {200, 150, 0, 175},
      {0, 0, 255, 127},
      {255, 255, 255, 255},
      {7, 7, 7, 7},
      {90, 60, 10, 75},
      {0x10, 0x20, 0x30, 32},
      {0xC8, 0x64, 0x32, 150},
      {0xFF, 0xFF, 0x00, 255},
      {0x40, 0x80, 0xFA, 157},
      {255, 0, 0, 127},
      {0, 255, 0, 127},
      {254, 255, 1, 254},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.blue) + "," + std::to_string(c.green) + "," +
                 std::to_string(c.red));
    EXPECT_EQ(veldrix::gray_level(c.blue, c.green, c.red), c.gray);
  }
}

TEST(GrayLevel, AgreesWithTheReferenceOnEveryMaxMinPair) {
  // The strides 5, 3 and 7 keep this to 52 * 86 * 37 = 165464 combinations. Blue and green reach
  // 255, red ends at 252.
  for (unsigned b = 0; b < 256; b += 5) {
    for (unsigned g = 0; g < 256; g += 3) {
      for (unsigned r = 0; r < 256; r += 7) {
        const veldrix_test::Rgb p{static_cast<unsigned char>(b), static_cast<unsigned char>(g),
                                  static_cast<unsigned char>(r)};
        ASSERT_EQ(veldrix::gray_level(p.blue, p.green, p.red), veldrix_test::reference_gray(p));
      }
    }
  }
}

// Joins the progress texts of all rows of a picture in row order. Each text is taken by the length
// format_progress returns, so nothing here relies on a terminating zero.
std::string progress_texts(std::int64_t height) {
  std::string texts;
  for (std::int64_t y = 0; y < height; ++y) {
    char out[32];
    texts.append(out, veldrix::format_progress(veldrix::progress_percent(y, height), out));
  }
  return texts;
}

TEST(Progress, ValuesPerHeight) {
  // A row counts as done in its own value: row y of height h shows (y + 1) * 100 / h, rounded
  // down, so the last row shows 100. With 7 rows, row 3 gives 400 / 7 = 57.
  EXPECT_EQ(progress_texts(1), "100%\r");
  EXPECT_EQ(progress_texts(2), "050%\r100%\r");
  EXPECT_EQ(progress_texts(3), "033%\r066%\r100%\r");
  EXPECT_EQ(progress_texts(7), "014%\r028%\r042%\r057%\r071%\r085%\r100%\r");
  // 64-bit: no overflow near the largest height.
  const std::int64_t height = 0x7FFFFFFF;
  EXPECT_EQ(veldrix::progress_percent(height - 1, height), 100);
  // height / 2 is 1073741823. Counting that row as done gives just over 50 percent; without the +
  // 1 it would round down to 49.
  EXPECT_EQ(veldrix::progress_percent(height / 2, height), 50);
  char out[32];
  // Values are padded to three digits, so each text has the same width and, after the carriage
  // return, covers the one before it on a console.
  EXPECT_EQ(std::string(out, veldrix::format_progress(5, out)), "005%\r");
}

TEST(PixelLine, ColumnCounterMatchesDecimal) {
  veldrix::ColumnText column;
  veldrix::reset_column(column);
  const veldrix::RowText row = veldrix::row_text(12);
  const auto& grays = veldrix::gray_texts();
  // Going to 1100000 takes the counter through every carry that adds a digit, up to 999999 to
  // 1000000.
  for (std::int64_t x = 0; x < 1100000; ++x) {
    char line[64];
    const std::size_t length = veldrix::format_pixel_line(line, column, row, grays.level[x % 256]);
    const std::string expected = std::to_string(x) + ",12," + std::to_string(x % 256) + "\r\n";
    ASSERT_EQ(std::string(line, length), expected);
    // The step comes after the line is formatted: the counter holds the column of the line about
    // to be written, starting from 0.
    veldrix::next_column(column);
  }
  // The counter goes on past the 32-bit range of the trace without change.
  veldrix::reset_column(column);
  // The counter had grown to seven digits above, so this also shows that a reset brings the length
  // back to one. Nine steps reach "9" and the tenth must add a digit.
  for (int i = 0; i < 9; ++i) {
    veldrix::next_column(column);
  }
  EXPECT_EQ(std::string(column.digits, column.length), "9");
  veldrix::next_column(column);
  EXPECT_EQ(std::string(column.digits, column.length), "10");
}

// The row text includes the commas on both sides, so it goes between column and gray level as it
// is. The longest is 12 bytes: ten digits and two commas.
TEST(PixelLine, RowTextAtTheLimits) {
  for (std::int32_t y : {0, 9, 10, 2147483647}) {
    const veldrix::RowText row = veldrix::row_text(y);
    EXPECT_EQ(std::string(row.text, row.length), "," + std::to_string(y) + ",");
  }
}

// Coordinates are shown as signed 16-bit values: 32768 becomes -32768, 65535 becomes -1 and 65541
// becomes 5. Colors and gray are lowercase hexadecimal without leading zeros, in the order red,
// green, blue although the arguments come blue first. The text has no line end.
TEST(TraceLine, Format) {
  const struct {
    std::int32_t y, x;
    unsigned char blue, green, red, gray;
    const char* line;
  } cases[] = {
      {0, 2, 10, 20, 30, 20, "\ty=0\tx=2\tr=1e\tg=14\tb=a\tgray=14"},
      {1, 0, 0, 0, 0, 0, "\ty=1\tx=0\tr=0\tg=0\tb=0\tgray=0"},
      {0, 32767, 255, 255, 255, 255, "\ty=0\tx=32767\tr=ff\tg=ff\tb=ff\tgray=ff"},
      {0, 32768, 1, 2, 3, 2, "\ty=0\tx=-32768\tr=3\tg=2\tb=1\tgray=2"},
      {65536 + 5, 65535, 1, 2, 3, 2, "\ty=5\tx=-1\tr=3\tg=2\tb=1\tgray=2"},
  };
  for (const auto& c : cases) {
    char out[128];
    const std::size_t length =
        veldrix::format_trace_line(out, c.y, c.x, c.blue, c.green, c.red, c.gray);
    EXPECT_EQ(std::string(out, length), c.line);
  }
}

TEST(PixelLine, RowCounterMatchesDecimal) {
  veldrix::RowText row = veldrix::row_text(0);
  for (std::int32_t y = 1; y < 1100000; ++y) {
    veldrix::next_row(row);
    ASSERT_EQ(std::string(row.text, row.length), "," + std::to_string(y) + ",");
  }
  // Starts again close to the largest row, since counting there from 0 would take two billion
  // steps.
  row = veldrix::row_text(2147483600);
  // y is 64 bits wide because the last ++y goes to 2147483648, which a 32-bit signed counter
  // cannot hold.
  for (std::int64_t y = 2147483601; y <= 2147483647; ++y) {
    veldrix::next_row(row);
    ASSERT_EQ(std::string(row.text, row.length), "," + std::to_string(y) + ",");
  }
}

// Compares the stepped progress text with the one computed from the row number. Below 100 rows the
// value jumps by more than one per row (14, 28, 42 with 7 rows); above 100 it stays the same over
// several rows, so both kinds of step are covered.
TEST(Progress, CountedTextMatchesFormula) {
  std::vector<std::int64_t> heights;
  for (std::int64_t h = 1; h <= 400; ++h) {
    heights.push_back(h);
  }
  for (std::int64_t h : {999, 1000, 1001, 65536, 99999, 1000000}) {
    heights.push_back(h);
  }
  for (const std::int64_t height : heights) {
    SCOPED_TRACE(height);
    veldrix::ProgressText progress;
    veldrix::start_progress(progress, height);
    for (std::int64_t y = 0; y < height; ++y) {
      // start_progress already gives the text of row 0, so the first step belongs to row 1.
      if (y > 0) {
        veldrix::next_progress(progress);
      }
      char expected[32];
      const std::size_t length =
          veldrix::format_progress(veldrix::progress_percent(y, height), expected);
      ASSERT_EQ(std::string(progress.text, progress.length), std::string(expected, length))
          << "row " << y;
    }
  }
}

// format_pixels() from any column of any row against std::to_string, with
// and without the grayscale copy's bytes: counts below and above the few-pixel
// and pass sizes, columns where the digit count grows, and the largest
// columns and rows, where the line start no longer fits in 16 bytes.
TEST(PixelLine, FormattedRunsMatchDecimal) {
  std::mt19937 random(4);
  for (const std::int32_t y : {0, 7, 12345, 99999999, 2147483647}) {
    for (const std::uint32_t first : {0u, 5u, 9u, 95u, 99u, 100u, 990u, 12345u, 99990u, 999999u,
                                      9999999u, 99999990u, 999999950u, 2147483000u}) {
      for (const std::size_t count :
           {std::size_t{1}, std::size_t{3}, std::size_t{10}, std::size_t{17}, std::size_t{25},
            std::size_t{640}, std::size_t{1500}, std::size_t{3000}}) {
        // Leaves out runs that would end past the largest 32-bit signed column: from 2147483000,
        // 640 pixels end at 2147483640 and run, 1500 do not.
        if (first + count > 2147483647u) {
          continue;
        }
        SCOPED_TRACE("row " + std::to_string(y) + ", columns " + std::to_string(first) + "+" +
                     std::to_string(count));
        std::vector<unsigned char> pixels(count * 3);
        for (auto& byte : pixels) {
          byte = static_cast<unsigned char>(random());
        }
        std::string expected;
        std::string expected_gray;
        for (std::size_t i = 0; i < count; ++i) {
          const veldrix_test::Rgb p{pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]};
          const unsigned g = veldrix_test::reference_gray(p);
          expected += std::to_string(first + i) + "," + std::to_string(y) + "," +
                      std::to_string(g) + "\r\n";
          // The grayscale copy holds the level three times per pixel, once for each color byte.
          expected_gray.append(3, static_cast<char>(g));
        }
        for (const bool with_gray : {false, true}) {
          std::vector<char> pix(count * veldrix::max_pixel_line + veldrix::pixel_line_reach);
          std::vector<char> gray(count * 3 + 1);
          veldrix::LineStart start;
          // The line start and the column number describe the same position, so both begin at
          // first. Both then go into the second call below as the first one left them.
          veldrix::start_line_at(start, veldrix::row_text(y), first);
          std::uint32_t column = first;
          // In two parts, so that a run also starts inside a ten.
          const std::size_t part = count / 3;
          char* end = veldrix::format_pixels(pixels.data(), part, start, column, pix.data(),
                                             with_gray ? gray.data() : nullptr);
          end = veldrix::format_pixels(pixels.data() + 3 * part, count - part, start, column, end,
                                       with_gray ? gray.data() + 3 * part : nullptr);
          ASSERT_EQ(std::string(pix.data(), end), expected);
          ASSERT_EQ(column, first + count);
          if (with_gray) {
            ASSERT_EQ(std::string(gray.data(), count * 3), expected_gray);
          }
        }
      }
    }
  }
}

// The program against the obvious implementation, byte for byte, on random
// pictures of every alignment and of sizes around the block boundaries, with
// each set of switches (the PIX-only path, the CSV and grayscale copies, and
// the traced path): every row width from 0 to 12, rows of 5 and 6 digits,
// columns of 6 digits, and pictures larger than a 1 MiB read block, with a
// pixel (600 x 601, 3001 x 120, 1 x 300000) or a row's alignment bytes
// (3 x 90000) split between two blocks.
TEST(Conversion, MatchesReferenceOnRandomPictures) {
  // A fixed seed gives the same pictures in each run. One generator serves both the sizes and the
  // pixels, so adding a size or a draw changes the pictures after it.
  std::mt19937 random(20261220);
  struct Size {
    std::int32_t width, height;
  };
  std::vector<Size> sizes = {{1, 1},      {2, 3},      {3, 2},     {4, 4},    {5, 7},
                             {0, 3},      {7, 0},      {1023, 17}, {4097, 3}, {600, 601},
                             {3001, 120}, {1, 300000}, {3, 90000}, {9, 2000}, {1234, 5},
                             {100001, 2}, {1, 20000}};
  for (std::int32_t width = 6; width <= 12; ++width) {
    sizes.push_back({width, 11});
  }
  for (int i = 0; i < 12; ++i) {
    sizes.push_back(
        {static_cast<std::int32_t>(random() % 300), static_cast<std::int32_t>(random() % 300)});
  }
  // "-d" has to stay first in its set, because the trace check below looks only at switches[0].
  const std::vector<std::vector<std::string>> switch_sets = {
      {"-c", "-g"}, {}, {"-c"}, {"-g"}, {"-d", "-c", "-g"}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const std::string bitmap =
        veldrix_test::make_bitmap(size.width, size.height, [&](std::int32_t, std::int32_t) {
          const auto v = random();
          return veldrix_test::Rgb{static_cast<unsigned char>(v),
                                   static_cast<unsigned char>(v >> 8),
                                   static_cast<unsigned char>(v >> 16)};
        });
    // Computed once per picture: the switches decide which files are written, not what is in them.
    const veldrix_test::ReferenceOutputs expected = veldrix_test::reference_outputs(bitmap);
    for (const auto& switches : switch_sets) {
      const bool trace = !switches.empty() && switches[0] == "-d";
      if (trace && std::int64_t{size.width} * size.height > 20000) {
        continue;  // one console line per pixel
      }
      std::string listed;
      for (const std::string& s : switches) {
        listed += s + " ";
      }
      SCOPED_TRACE("switches: " + listed);
      // A new folder for each set of switches; files left by an earlier set would defeat the
      // checks that the CSV file or the copy is absent.
      veldrix_test::ScratchFolder folder;
      const auto source = folder.path / "r.bmp";
      veldrix_test::write_file(source, bitmap);
      const std::string src = source.string();
      // Holds borrowed pointers into switches and src, which must both outlive the call of
      // run_conversion.
      std::vector<const char*> argv = {"veldrix"};
      for (const std::string& s : switches) {
        argv.push_back(s.c_str());
      }
      argv.push_back(src.c_str());
      veldrix::ByteWriter console;
      ASSERT_TRUE(veldrix::open_writer(console, (folder.path / "console").string()));
      EXPECT_EQ(veldrix::run_conversion(static_cast<int>(argv.size()), argv.data(),
                                        veldrix::posix_rules, console, false),
                0);
      EXPECT_TRUE(veldrix::close_writer(console));
      const bool csv = std::find(switches.begin(), switches.end(), "-c") != switches.end();
      const bool gray = std::find(switches.begin(), switches.end(), "-g") != switches.end();
      // Compared inside EXPECT_TRUE so that a difference does not print whole files, which can be
      // megabytes long.
      EXPECT_TRUE(veldrix_test::read_file(folder.path / "r.pix") == expected.pix);
      EXPECT_EQ(std::filesystem::exists(folder.path / "r.csv"), csv);
      EXPECT_EQ(std::filesystem::exists(folder.path / "g_r.bmp"), gray);
      if (csv) {
        EXPECT_TRUE(veldrix_test::read_file(folder.path / "r.csv") == expected.csv);
      }
      if (gray) {
        EXPECT_TRUE(veldrix_test::read_file(folder.path / "g_r.bmp") == expected.gray);
      }
    }
  }
}

}  // namespace
