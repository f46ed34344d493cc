#include "cli/console_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string progress_texts(std::int64_t height) {
  std::string texts;
  for (std::int64_t y = 0; y < height; ++y) {
    char out[veldrix::max_progress_text];
    texts.append(out, veldrix::format_progress(veldrix::progress_percent(y, height), out));
  }
  return texts;
}

TEST(Progress, ValuesPerHeight) {
  EXPECT_EQ(progress_texts(1), "100%\r");
  EXPECT_EQ(progress_texts(2), "050%\r100%\r");
  EXPECT_EQ(progress_texts(3), "033%\r066%\r100%\r");
  EXPECT_EQ(progress_texts(7), "014%\r028%\r042%\r057%\r071%\r085%\r100%\r");
  // 64-bit: no overflow near the largest height.
  const std::int64_t height = 0x7FFFFFFF;
  EXPECT_EQ(veldrix::progress_percent(height - 1, height), 100);
  EXPECT_EQ(veldrix::progress_percent(height / 2, height), 50);
  char out[veldrix::max_progress_text];
  EXPECT_EQ(std::string(out, veldrix::format_progress(5, out)), "005%\r");
  const std::int64_t largest = 0x7FFFFFFFFFFFFFFF;
  EXPECT_EQ(std::string(out, veldrix::format_progress(largest, out)),
            std::to_string(largest) + "%\r");
}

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
      if (y > 0) {
        veldrix::advance_progress(progress, 1);
      }
      char expected[veldrix::max_progress_text];
      const std::size_t length =
          veldrix::format_progress(veldrix::progress_percent(y, height), expected);
      ASSERT_EQ(std::string(progress.text, progress.length), std::string(expected, length))
          << "row " << y;
    }
    // By runs of rows of one value, as the conversion shows them: each run
    // ends where the value changes.
    const auto text_of = [height](std::int64_t y) {
      char text[veldrix::max_progress_text];
      return std::string(text,
                         veldrix::format_progress(veldrix::progress_percent(y, height), text));
    };
    veldrix::start_progress(progress, height);
    for (std::int64_t y = 0; y < height;) {
      const std::int64_t rows = veldrix::rows_of_this_value(progress);
      ASSERT_GE(rows, 1);
      const std::string shown(progress.text, progress.length);
      ASSERT_EQ(shown, text_of(y)) << "row " << y;
      ASSERT_EQ(shown, text_of(y + rows - 1)) << "rows " << y << "+" << rows;
      if (y + rows < height) {
        ASSERT_NE(shown, text_of(y + rows)) << "rows " << y << "+" << rows;
      }
      veldrix::advance_progress(progress, rows);
      y += rows;
    }
  }
}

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
      // The longest line fills its room exactly.
      {32768, 32768, 255, 255, 255, 255, "\ty=-32768\tx=-32768\tr=ff\tg=ff\tb=ff\tgray=ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out(veldrix::max_trace_line + 1, '#');
    const std::size_t length =
        veldrix::format_trace_line(out.data(), c.y, c.x, c.blue, c.green, c.red, c.gray);
    EXPECT_EQ(out.substr(0, length), c.line);
    EXPECT_LE(length, veldrix::max_trace_line);
    EXPECT_EQ(out.back(), '#');
  }
}

}  // namespace
