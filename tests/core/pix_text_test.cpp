#include "core/pix_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

// The lines of count pixels from the cursor's place, by one formatter.
std::string lines_of(veldrix::LineCursor& cursor, const unsigned char* levels, std::size_t count,
                     bool plain) {
  std::vector<char> out(veldrix::lines_room(count));
  char* end = plain ? veldrix::format_lines_plain(cursor, levels, count, out.data())
                    : veldrix::format_lines(cursor, levels, count, out.data());
  return std::string(out.data(), end);
}

// Gray levels of every text length, in no order.
std::vector<unsigned char> noise_levels(std::size_t count) {
  std::mt19937 random(13);
  std::vector<unsigned char> levels(count);
  for (auto& level : levels) {
    level = static_cast<unsigned char>(random());
  }
  return levels;
}

// The lines of pixels from column first of row y, by the fast formatter in
// calls of parts[0], parts[1], ... lines, and by the plain one in one call.
struct TwoWays {
  std::string fast;
  std::string plain;
  std::uint32_t fast_column = 0;
};

TwoWays both_ways(std::int32_t y, std::uint32_t first, const unsigned char* levels,
                  std::initializer_list<std::size_t> parts) {
  TwoWays lines;
  veldrix::LineCursor fast;
  veldrix::place_cursor(fast, y, first);
  std::size_t count = 0;
  for (const std::size_t part : parts) {
    lines.fast += lines_of(fast, levels + count, part, false);
    count += part;
  }
  lines.fast_column = fast.column;
  veldrix::LineCursor plain;
  veldrix::place_cursor(plain, y, first);
  lines.plain = lines_of(plain, levels, count, true);
  return lines;
}

TEST(PixText, PlainLinesAreTheDecimalText) {
  veldrix::LineCursor cursor;
  veldrix::place_cursor(cursor, 2147483647, 2147483645);
  const unsigned char levels[] = {0, 9, 255};
  EXPECT_EQ(lines_of(cursor, levels, 3, true),
            "2147483645,2147483647,0\r\n2147483646,2147483647,9\r\n"
            "2147483647,2147483647,255\r\n");
  EXPECT_EQ(cursor.column, 2147483648u);
  veldrix::start_lines(cursor);
  EXPECT_EQ(lines_of(cursor, levels, 2, true), "0,0,0\r\n1,0,9\r\n");
}

// The fast formatter against the plain one from many places: counts below
// and above the few-line and ten-line steps, columns and rows where the digit
// count grows, and the largest columns and rows, where the line start no
// longer fits in 16 bytes. Each run is formatted in two parts, so that a run
// also starts inside a ten.
TEST(PixText, FastLinesMatchPlainLinesAnywhere) {
  std::mt19937 random(4);
  for (const std::int32_t y : {0, 7, 9, 10, 99, 100, 12345, 99999999, 2147483647}) {
    for (const std::uint32_t first : {0u, 5u, 9u, 10u, 95u, 99u, 100u, 990u, 12345u, 99990u,
                                      999999u, 9999999u, 99999990u, 999999950u, 2147483000u}) {
      for (const std::size_t count : {1u, 3u, 10u, 17u, 25u, 640u, 1500u, 4096u}) {
        SCOPED_TRACE("row " + std::to_string(y) + ", columns " + std::to_string(first) + "+" +
                     std::to_string(count));
        std::vector<unsigned char> levels(count);
        for (auto& level : levels) {
          level = static_cast<unsigned char>(random());
        }
        veldrix::LineCursor plain;
        veldrix::place_cursor(plain, y, first);
        const std::string expected = lines_of(plain, levels.data(), count, true);
        veldrix::LineCursor fast;
        veldrix::place_cursor(fast, y, first);
        const std::size_t part = count / 3;
        std::string got = lines_of(fast, levels.data(), part, false);
        got += lines_of(fast, levels.data() + part, count - part, false);
        ASSERT_EQ(got, expected);
        ASSERT_EQ(fast.column, first + count);
      }
    }
  }
}

// Around every column where the column's digit count grows, in rows of every
// digit count (so that the line start passes the length that still fits one
// store with the gray text, and the longest ones), each run formatted in two
// calls split at every offset.
TEST(PixText, FastLinesMatchPlainLinesWhereTheDigitCountGrows) {
  const std::vector<unsigned char> levels = noise_levels(64);
  const std::int32_t rows[] = {0,        9,         10,        99,         100,
                               999,      1000,      9999,      10000,      99999,
                               100000,   999999,    1000000,   9999999,    10000000,
                               99999999, 100000000, 999999999, 1000000000, 2147483647};
  const std::uint32_t changes[] = {10,      100,      1000,      10000,     100000,
                                   1000000, 10000000, 100000000, 1000000000};
  constexpr std::uint32_t run = 60;
  for (const std::int32_t y : rows) {
    for (const std::uint32_t change : changes) {
      const std::uint32_t first = change < run / 2 ? 0 : change - run / 2;
      for (std::size_t split = 0; split <= run; ++split) {
        SCOPED_TRACE("row " + std::to_string(y) + ", columns " + std::to_string(first) + "+" +
                     std::to_string(split) + "+" + std::to_string(run - split));
        const TwoWays lines = both_ways(y, first, levels.data(), {split, run - split});
        ASSERT_EQ(lines.fast, lines.plain);
        ASSERT_EQ(lines.fast_column, first + run);
      }
    }
  }
}

// Runs of 1 to 40 lines from every column of a few tens on either side of
// columns 100, 200, 1000 and 10000, so that a run starts and ends at every
// place in a ten and the column's hundreds are counted on with and without a
// new digit; each run is followed by a second one, which starts from what
// the first left in the cursor. Row 12345 reaches the longest line start that
// fits one store at column 1000 and the longer ones at 10000; row 123456
// passes from the short line starts to the long ones at column 1000.
TEST(PixText, FastLinesMatchPlainLinesForEveryRunStartAndEnd) {
  const std::vector<unsigned char> levels = noise_levels(50 + 40 + 25);
  struct Columns {
    std::uint32_t first;
    std::uint32_t last;
  };
  const Columns starts[] = {{0, 29}, {80, 129}, {180, 229}, {980, 1029}, {9980, 10029}};
  for (const std::int32_t y : {0, 7, 12345, 123456, 1234567890}) {
    for (const Columns& columns : starts) {
      for (std::uint32_t first = columns.first; first <= columns.last; ++first) {
        for (std::size_t count = 1; count <= 40; ++count) {
          SCOPED_TRACE("row " + std::to_string(y) + ", columns " + std::to_string(first) + "+" +
                       std::to_string(count));
          const TwoWays lines = both_ways(y, first, levels.data() + first % 50, {count, 25});
          ASSERT_EQ(lines.fast, lines.plain);
          ASSERT_EQ(lines.fast_column, first + count + 25);
        }
      }
    }
  }
}

// Whole rows on either side of each row where the row's digit count grows,
// with enter_row() between them: each row crosses columns 10, 100 and 1000.
TEST(PixText, FastRowsMatchPlainRowsWhereTheRowDigitCountGrows) {
  const std::vector<unsigned char> levels = noise_levels(1050);
  for (const std::int32_t y :
       {10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000}) {
    veldrix::LineCursor fast;
    veldrix::place_cursor(fast, y - 2, 0);
    for (std::int32_t row = y - 2; row <= y; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      veldrix::LineCursor plain;
      veldrix::place_cursor(plain, row, 0);
      ASSERT_EQ(lines_of(fast, levels.data(), levels.size(), false),
                lines_of(plain, levels.data(), levels.size(), true));
      veldrix::enter_row(fast);
    }
  }
}

// Whole rows in one call as the conversion makes them, by each formatter:
// the text, where each row's pixel lines end and the cursor after them.
struct Rows {
  std::string text;
  std::vector<std::size_t> line_ends;
  std::int32_t row_after = 0;
  std::uint32_t column_after = 0;
};

Rows rows_of(veldrix::LineCursor& cursor, const unsigned char* levels, std::size_t count,
             std::size_t rows, bool plain) {
  std::vector<char> out(veldrix::rows_room(count, rows));
  std::vector<char*> ends(rows);
  char* end = plain
                  ? veldrix::format_rows_plain(cursor, levels, count, rows, out.data(), ends.data())
                  : veldrix::format_rows(cursor, levels, count, rows, out.data(), ends.data());
  Rows made{std::string(out.data(), end), {}, cursor.row, cursor.column};
  for (const char* row_end : ends) {
    made.line_ends.push_back(static_cast<std::size_t>(row_end - out.data()));
  }
  return made;
}

void expect_same_rows(const Rows& fast, const Rows& plain) {
  ASSERT_EQ(fast.text, plain.text);
  ASSERT_EQ(fast.line_ends, plain.line_ends);
  ASSERT_EQ(fast.row_after, plain.row_after);
  ASSERT_EQ(fast.column_after, plain.column_after);
}

// Batches of rows of 1 to 12 pixels (narrow rows are counted on in registers
// up to the longest line start that fits one store) across each row where
// the row's digit count grows, in batches of every size up to 40; a second
// batch goes on from where the first left the cursor.
TEST(PixText, FastRowsMatchPlainRowsInBatches) {
  const std::vector<unsigned char> levels = noise_levels(12 * 80);
  for (const std::int32_t change :
       {10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000}) {
    for (std::size_t width = 1; width <= 12; ++width) {
      for (std::size_t rows = 1; rows <= 40; ++rows) {
        const std::int32_t first = change < 20 ? 0 : change - 20;
        SCOPED_TRACE("rows " + std::to_string(first) + "+" + std::to_string(rows) + ", width " +
                     std::to_string(width));
        veldrix::LineCursor fast;
        veldrix::place_cursor(fast, first, 0);
        veldrix::LineCursor plain;
        veldrix::place_cursor(plain, first, 0);
        for (const std::size_t offset : {std::size_t{0}, rows * width}) {
          ASSERT_NO_FATAL_FAILURE(
              expect_same_rows(rows_of(fast, levels.data() + offset, width, rows, false),
                               rows_of(plain, levels.data() + offset, width, rows, true)));
        }
      }
    }
  }
}

// The end of a row begun by an earlier call (a wide row split between
// batches), then a batch of narrow rows from the next row on.
TEST(PixText, FastRowsMatchPlainRowsAfterAPartOfARow) {
  const std::vector<unsigned char> levels = noise_levels(200);
  for (const std::int32_t y : {0, 9, 99, 12345, 99999999, 123456789}) {
    for (const std::uint32_t column : {1u, 5u, 9u, 10u, 99u, 4097u}) {
      for (const std::size_t tail : {std::size_t{1}, std::size_t{3}, std::size_t{12}}) {
        SCOPED_TRACE("row " + std::to_string(y) + " from column " + std::to_string(column) + ", " +
                     std::to_string(tail) + " pixels");
        veldrix::LineCursor fast;
        veldrix::place_cursor(fast, y, column);
        veldrix::LineCursor plain;
        veldrix::place_cursor(plain, y, column);
        ASSERT_NO_FATAL_FAILURE(expect_same_rows(rows_of(fast, levels.data(), tail, 1, false),
                                                 rows_of(plain, levels.data(), tail, 1, true)));
        ASSERT_NO_FATAL_FAILURE(
            expect_same_rows(rows_of(fast, levels.data() + tail, 3, 12, false),
                             rows_of(plain, levels.data() + tail, 3, 12, true)));
      }
    }
  }
}

// Row after row from the start, as the conversion goes: the row text counted
// on in place through every digit-count change up to 1,100,000, and in
// lines of a long row, the column counted through every hundred.
TEST(PixText, CountsRowsAndColumnsOnFromTheStart) {
  veldrix::LineCursor fast;
  veldrix::start_lines(fast);
  veldrix::LineCursor plain;
  veldrix::start_lines(plain);
  const unsigned char levels[12] = {1, 22, 133, 4, 5, 6, 7, 8, 9, 10, 11, 200};
  for (std::int32_t y = 0; y < 1100000; ++y) {
    const std::size_t count = 1 + static_cast<std::size_t>(y) % 12;
    ASSERT_EQ(lines_of(fast, levels, count, false), lines_of(plain, levels, count, true))
        << "row " << y;
    veldrix::enter_row(fast);
    plain.row = y + 1;
    plain.column = 0;
  }
  std::vector<unsigned char> row(4096);
  for (std::size_t i = 0; i < row.size(); ++i) {
    row[i] = static_cast<unsigned char>(i);
  }
  while (fast.column < 1100000) {
    ASSERT_EQ(lines_of(fast, row.data(), row.size(), false),
              lines_of(plain, row.data(), row.size(), true))
        << "column " << plain.column;
  }
  // The same rows in the conversion's batches of whole rows.
  const std::vector<unsigned char> batch_levels = noise_levels(256);
  veldrix::start_lines(fast);
  veldrix::start_lines(plain);
  for (std::int32_t y = 0; y < 1100000;) {
    const std::size_t width = 1 + static_cast<std::size_t>(y) % 12;
    const std::size_t rows = 256 / width;
    ASSERT_NO_FATAL_FAILURE(
        expect_same_rows(rows_of(fast, batch_levels.data(), width, rows, false),
                         rows_of(plain, batch_levels.data(), width, rows, true)))
        << "rows from " << y;
    y += static_cast<std::int32_t>(rows);
  }
  // The last rows a picture can have.
  veldrix::place_cursor(fast, 2147483600, 0);
  for (std::int64_t y = 2147483600; y <= 2147483647; ++y) {
    plain.row = static_cast<std::int32_t>(y);
    plain.column = 0;
    ASSERT_EQ(lines_of(fast, levels, 3, false), lines_of(plain, levels, 3, true)) << "row " << y;
    if (y < 2147483647) {
      veldrix::enter_row(fast);
    }
  }
}

}  // namespace
