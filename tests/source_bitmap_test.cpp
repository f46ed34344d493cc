#include "source_bitmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using veldrix::RowRead;
using veldrix::SourceProblem;
using veldrix_test::bitmap_header;

// Everything the source hands out, put back together.
struct Walk {
  std::string bytes;                  // each row's pixels, then its alignment bytes, in PIX order
  std::vector<std::size_t> row_ends;  // length of bytes after each whole row
  std::size_t most_rows = 0;          // the largest batch
  RowRead last = RowRead::rows;
};

Walk walk(veldrix::SourceBitmap& source, std::size_t max_rows) {
  Walk result;
  while (static_cast<std::int32_t>(result.row_ends.size()) < source.height) {
    veldrix::PixelRows rows;
    result.last = veldrix::read_pixel_rows(source, rows, max_rows);
    EXPECT_LE(rows.rows * rows.count, veldrix::max_batch_pixels);
    EXPECT_LE(rows.rows, max_rows);
    result.most_rows = std::max(result.most_rows, rows.rows);
    for (std::size_t r = 0; r < rows.rows; ++r) {
      result.bytes.append(reinterpret_cast<const char*>(rows.pixels + r * rows.stride),
                          3 * rows.count);
      if (rows.rows_end) {
        result.bytes.append(reinterpret_cast<const char*>(rows.alignment + r * rows.stride),
                            rows.alignment_count);
        result.row_ends.push_back(result.bytes.size());
      }
    }
    if (result.last != RowRead::rows) {
      EXPECT_EQ(rows.rows, 0u) << "no pixels come with the end";
      break;
    }
  }
  return result;
}

std::string open_and_walk(const std::string& bytes, std::size_t max_rows, Walk& result) {
  veldrix_test::ScratchFolder folder;
  const auto path = (folder.path / "s.bmp").string();
  veldrix_test::write_file(path, bytes);
  veldrix::SourceBitmap source;
  EXPECT_EQ(veldrix::open_source_bitmap(path, source), SourceProblem::none);
  result = walk(source, max_rows);
  std::string header(reinterpret_cast<const char*>(source.header_bytes), 54);
  veldrix::close_source_bitmap(source);
  return header;
}

// Whole pictures, read in batches and row by row: every byte after the header
// comes back in order, whatever the widths, the read block boundaries and
// the batch sizes. Pixels straddle the 128 KiB blocks at 3001 and 4097 pixels
// per row; a narrow picture of 50000 rows fills batches to their limit.
TEST(SourceReading, HandsOutEveryRowWholeAndInOrder) {
  const struct {
    std::int32_t width, height;
  } sizes[] = {{1, 2},    {2, 3},     {3, 1},     {4, 2},     {5, 7},     {0, 3},    {1, 50000},
               {37, 900}, {1365, 40}, {3001, 20}, {4096, 12}, {4097, 12}, {20000, 3}};
  for (const auto& size : sizes) {
    for (const std::size_t max_rows : {std::size_t{1}, veldrix::max_batch_rows}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " by " +
                   std::to_string(max_rows));
      const std::string bytes =
          veldrix_test::make_bitmap(size.width, size.height, [](std::int32_t x, std::int32_t y) {
            return veldrix_test::Rgb{static_cast<unsigned char>(x * 7 + y),
                                     static_cast<unsigned char>(y * 3),
                                     static_cast<unsigned char>(x ^ y)};
          });
      Walk result;
      EXPECT_EQ(open_and_walk(bytes, max_rows, result), bytes.substr(0, 54));
      EXPECT_EQ(result.last, RowRead::rows);
      ASSERT_EQ(result.row_ends.size(), static_cast<std::size_t>(size.height));
      EXPECT_TRUE(result.bytes == bytes.substr(54)) << "bytes differ";
      const auto row_bytes = static_cast<std::size_t>(size.width * 3 + size.width % 4);
      for (std::size_t y = 0; y < result.row_ends.size(); ++y) {
        ASSERT_EQ(result.row_ends[y], (y + 1) * row_bytes);
      }
      if (size.width == 1 && size.height > 1000 && max_rows > 1) {
        EXPECT_EQ(result.most_rows, veldrix::max_batch_rows);
      }
    }
  }
}

// Where the file ends: a partial pixel is lost, alignment bytes missing after
// the last pixel of the picture read as 255, and anywhere else the end shows
// at the next pixel.
TEST(SourceReading, TheEndOfTheFile) {
  const std::string whole = veldrix_test::make_bitmap(2, 3, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 9};
  });
  const struct {
    const char* what;
    std::size_t length;
    std::size_t whole_rows;
    std::string bytes;  // handed out after the header
    RowRead last;
  } cases[] = {
      {"no pixel data", 54, 0, "", RowRead::ended},
      {"partial first pixel", 56, 0, "", RowRead::ended},
      {"one pixel and a half", 54 + 5, 0, whole.substr(54, 3), RowRead::ended},
      {"row 0 without its alignment", 54 + 6, 1, whole.substr(54, 6), RowRead::ended},
      {"row 0 and one alignment byte", 54 + 7, 1, whole.substr(54, 6), RowRead::ended},
      {"last row without its alignment", whole.size() - 2, 3,
       whole.substr(54, whole.size() - 56) + "\xFF\xFF", RowRead::rows},
      {"last row and one alignment byte", whole.size() - 1, 3,
       whole.substr(54, whole.size() - 55) + "\xFF", RowRead::rows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Walk result;
    open_and_walk(whole.substr(0, c.length), veldrix::max_batch_rows, result);
    EXPECT_EQ(result.last, c.last);
    EXPECT_EQ(result.row_ends.size(), c.whole_rows);
    EXPECT_EQ(result.bytes, c.bytes);
  }
}

TEST(SourceReading, OpenFailures) {
  veldrix_test::ScratchFolder folder;
  veldrix::SourceBitmap source;
  EXPECT_EQ(veldrix::open_source_bitmap((folder.path / "missing.bmp").string(), source),
            SourceProblem::cannot_open);
  EXPECT_EQ(veldrix::open_source_bitmap("", source), SourceProblem::cannot_open);
  // A folder opens on some systems but yields no bytes: still not a bitmap.
  const SourceProblem folder_problem = veldrix::open_source_bitmap(folder.path.string(), source);
  EXPECT_EQ(veldrix::failure_of(folder_problem), veldrix::SourceFailure::open_error);
  veldrix_test::write_file(folder.path / "short.bmp", bitmap_header(3, 2).substr(0, 40));
  EXPECT_EQ(veldrix::open_source_bitmap((folder.path / "short.bmp").string(), source),
            SourceProblem::header_cut_short);
}

}  // namespace
