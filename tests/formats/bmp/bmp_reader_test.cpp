#include "formats/bmp/bmp_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/gray_level.h"
#include "core/outputs.h"
#include "formats/formats.h"
#include "test_support.h"

namespace {

using veldrix::BmpCause;
using veldrix::Cause;
using veldrix::RowRead;
using veldrix_test::bitmap_header;

// Everything the source hands out, put back together.
struct Walk {
  std::string
      bytes;  // each row's pixels (triples or levels), then its alignment bytes, in PIX order
  std::vector<std::size_t> row_ends;  // length of bytes after each whole row
  std::size_t most_rows = 0;          // the largest batch
  RowRead last = RowRead::rows;
};

Walk walk(veldrix::RowSource& source, std::size_t max_rows) {
  Walk result;
  while (static_cast<std::int32_t>(result.row_ends.size()) < source.facts.height) {
    veldrix::PixelRows rows;
    result.last = veldrix::read_rows(source, rows, max_rows);
    EXPECT_LE(rows.rows * rows.count, veldrix::max_batch_pixels);
    EXPECT_LE(rows.rows, max_rows);
    result.most_rows = std::max(result.most_rows, rows.rows);
    for (std::size_t r = 0; r < rows.rows; ++r) {
      result.bytes.append(reinterpret_cast<const char*>(rows.pixels + r * rows.stride),
                          (rows.levels ? 1 : 3) * rows.count);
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

// With levels, the source is allowed to hand out gray levels.
std::string open_and_walk(const std::string& bytes, std::size_t max_rows, Walk& result,
                          bool levels = false) {
  veldrix_test::ScratchFolder folder;
  const auto path = (folder.path / "s.bmp").string();
  veldrix_test::write_file(path, bytes);
  veldrix::SourceBitmap bitmap;
  EXPECT_EQ(veldrix::open_source_bitmap(path, bitmap).cause, Cause::none);
  veldrix::RowSource source = veldrix::bitmap_row_source(bitmap);
  if (levels) {
    source.calls->allow_levels(source.reader);
  }
  result = walk(source, max_rows);
  // The header the grayscale copy starts with.
  unsigned char own[veldrix::copy_header_size];
  const unsigned char* header = source.facts.copy_header;
  if (header == nullptr) {
    veldrix::make_copy_header(source.facts, own);
    header = own;
  }
  veldrix::close_source(source);
  return std::string(reinterpret_cast<const char*>(header), veldrix::copy_header_size);
}

// Whole pictures, read in batches and row by row: every byte after the header
// comes back in order, whatever the widths, the read block boundaries and
// the batch sizes. Pixels straddle the read blocks at 1365, 4096, 4097 and
// 20000 pixels per row; a narrow picture of 50000 rows fills batches to
// their limit.
TEST(SourceReading, HandsOutEveryRowWholeAndInOrder) {
  const struct {
    std::int32_t width, height;
  } sizes[] = {{1, 2},    {2, 3},     {3, 1},     {4, 2},     {5, 7},     {0, 0},    {1, 50000},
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

// A pixel's stored value and colour in a layout of the family; pictures
// are made of values from a hash of the place, so that every row, column
// and channel differs.
std::uint32_t hash(std::int32_t x, std::int32_t y) {
  auto h = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
  h ^= h >> 15;
  return h * 2246822519u ^ h >> 13;
}

unsigned char widened(std::uint32_t v, unsigned bits) {
  return static_cast<unsigned char>(v << (8 - bits) | v >> (2 * bits - 8));
}

veldrix_test::Rgb entry(std::uint32_t index) {
  return {static_cast<unsigned char>(index * 7 + 1), static_cast<unsigned char>(255 - index),
          static_cast<unsigned char>(index * 3)};
}

struct LayoutCase {
  const char* name;
  veldrix_test::BitmapLayout layout;
  veldrix_test::StoredPixel stored;
  std::function<veldrix_test::Rgb(std::int32_t x, std::int32_t top_row)> colour;
};

std::vector<LayoutCase> layout_cases() {
  using veldrix_test::BitmapLayout;
  using veldrix_test::Rgb;
  const auto rgb24 = [](std::int32_t x, std::int32_t y) { return hash(x, y) & 0xFFFFFFu; };
  const auto colour24 = [](std::int32_t x, std::int32_t y) {
    const std::uint32_t v = hash(x, y);
    return Rgb{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
               static_cast<unsigned char>(v >> 16)};
  };
  // Runs of 7 and stretches of literals, for RLE.
  const auto runs = [](std::int32_t x, std::int32_t y) {
    return x % 40 < 25 ? hash(x / 7, y) : hash(x, y);
  };
  std::vector<LayoutCase> cases;
  BitmapLayout v5;
  v5.header_size = 124;
  cases.push_back({"124-byte header", v5, rgb24, colour24});
  BitmapLayout top_down;
  top_down.top_down = true;
  cases.push_back({"top-down", top_down, rgb24, colour24});
  BitmapLayout b32;
  b32.bits = 32;
  cases.push_back(
      {"32 bits", b32, [](std::int32_t x, std::int32_t y) { return hash(x, y); }, colour24});
  BitmapLayout b16;
  b16.bits = 16;
  b16.compression = 3;
  b16.masks = {0xF800, 0x07E0, 0x001F};
  b16.top_down = true;
  cases.push_back(
      {"16 bits 5-6-5 top-down", b16,
       [](std::int32_t x, std::int32_t y) { return hash(x, y) & 0xFFFFu; },
       [](std::int32_t x, std::int32_t y) {
         const std::uint32_t v = hash(x, y);
         return Rgb{widened(v & 31u, 5), widened(v >> 5 & 63u, 6), widened(v >> 11 & 31u, 5)};
       }});
  for (const std::uint32_t bits : {1u, 4u, 8u}) {
    BitmapLayout palette;
    palette.bits = bits;
    for (std::uint32_t i = 0; i < (1u << bits); ++i) {
      palette.palette.push_back(entry(i));
    }
    const std::uint32_t mask = (1u << bits) - 1;
    cases.push_back({bits == 1   ? "1 bit"
                     : bits == 4 ? "4 bits"
                                 : "8 bits",
                     palette, [mask](std::int32_t x, std::int32_t y) { return hash(x, y) & mask; },
                     [mask](std::int32_t x, std::int32_t y) { return entry(hash(x, y) & mask); }});
    if (bits > 1) {
      palette.compression = bits == 8 ? 1 : 2;
      cases.push_back(
          {bits == 8 ? "RLE8" : "RLE4", palette,
           [runs, mask](std::int32_t x, std::int32_t y) { return runs(x, y) & mask; },
           [runs, mask](std::int32_t x, std::int32_t y) { return entry(runs(x, y) & mask); }});
    }
  }
  return cases;
}

// Every layout but the canonical one, in sizes whose rows straddle the read
// blocks and the batches' 4096 pixels (50000 pixels of 24 bits are a row
// longer than a block): its rows come out in PIX order as the
// canonical file of the same picture would give them, with zero alignment
// bytes, and its header bytes are that file's header. Allowed to, it hands
// out their gray levels instead, with the same alignment bytes.
TEST(SourceReading, EveryLayoutAsTheCanonicalFileOfItsPicture) {
  const struct {
    std::int32_t width, height;
  } sizes[] = {{1, 2},    {5, 7},     {33, 9},    {1365, 40}, {4096, 5},
               {4097, 7}, {20000, 3}, {50000, 2}, {1, 40000}};
  for (const LayoutCase& c : layout_cases()) {
    for (const auto& size : sizes) {
      const std::string bytes =
          veldrix_test::make_any_bitmap(size.width, size.height, c.layout, c.stored);
      std::string expected;
      std::string expected_levels;
      for (std::int32_t y = 0; y < size.height; ++y) {
        for (std::int32_t x = 0; x < size.width; ++x) {
          const veldrix_test::Rgb p = c.colour(x, size.height - 1 - y);
          expected +=
              {static_cast<char>(p.blue), static_cast<char>(p.green), static_cast<char>(p.red)};
          expected_levels += static_cast<char>(veldrix::gray_level(p.blue, p.green, p.red));
        }
        expected.append(static_cast<std::size_t>(size.width % 4), '\0');
        expected_levels.append(static_cast<std::size_t>(size.width % 4), '\0');
      }
      std::string header = bitmap_header(size.width, size.height);
      veldrix_test::put_u32(header, 42, 3780);
      for (const std::size_t max_rows : {std::size_t{1}, veldrix::max_batch_rows}) {
        for (const bool levels : {false, true}) {
          SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size.width) + "x" +
                       std::to_string(size.height) + " by " + std::to_string(max_rows) +
                       (levels ? ", levels" : ""));
          Walk result;
          EXPECT_EQ(open_and_walk(bytes, max_rows, result, levels), header);
          EXPECT_EQ(result.last, RowRead::rows);
          EXPECT_EQ(result.row_ends.size(), static_cast<std::size_t>(size.height));
          EXPECT_TRUE(result.bytes == (levels ? expected_levels : expected)) << "bytes differ";
        }
      }
    }
  }
}

// A file cut anywhere: the pixels all of whose bytes are there come out, in
// PIX order, up to the first that is not, and complete rows keep their zero
// alignment bytes. A top-down file's first row in PIX order is its last
// stored one, so there the first cut ends the picture at once. The same
// with gray levels handed out.
TEST(SourceReading, CutLayoutsEndAtTheFirstMissingPixel) {
  for (const LayoutCase& c : layout_cases()) {
    if (c.layout.compression == 1 || c.layout.compression == 2) {
      continue;  // where an RLE stream ends is tested with the decoder
    }
    // Every cut of a narrow picture; cuts every 97 bytes of one whose rows
    // go out in parts.
    for (const std::int32_t width : {7, 9000}) {
      const std::int32_t height = 3;
      const std::string whole = veldrix_test::make_any_bitmap(width, height, c.layout, c.stored);
      Walk all;
      open_and_walk(whole, veldrix::max_batch_rows, all);
      Walk all_levels;
      open_and_walk(whole, veldrix::max_batch_rows, all_levels, true);
      const std::uint32_t offset = veldrix_test::read_u32(whole, 10);
      const std::size_t row = (whole.size() - offset) / height;
      const std::size_t step = width == 7 ? 1 : 97;
      for (std::size_t length = offset; length < whole.size(); length += step) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + " wide, cut at " +
                     std::to_string(length));
        // The pixels there, in PIX order, up to the first missing one.
        std::size_t present = 0;
        for (std::int32_t y = 0; y < height && present == static_cast<std::size_t>(y * width);
             ++y) {
          const std::size_t stored = c.layout.top_down ? static_cast<std::size_t>(height - 1 - y)
                                                       : static_cast<std::size_t>(y);
          for (std::int32_t x = 0; x < width; ++x, ++present) {
            const std::size_t end =
                offset + stored * row + (static_cast<std::size_t>(x + 1) * c.layout.bits + 7) / 8;
            if (end > length) {
              break;
            }
          }
        }
        const auto columns = static_cast<std::size_t>(width);
        const std::size_t rows = present / columns;
        for (const bool levels : {false, true}) {
          const std::size_t pixel_size = levels ? 1 : 3;
          const std::size_t row_out = pixel_size * columns + columns % 4;
          const std::string expected =
              (levels ? all_levels : all)
                  .bytes.substr(0, rows * row_out + pixel_size * (present - rows * columns));
          Walk result;
          open_and_walk(whole.substr(0, length), veldrix::max_batch_rows, result, levels);
          EXPECT_EQ(result.last, present < static_cast<std::size_t>(width * height)
                                     ? RowRead::ended
                                     : RowRead::rows);
          EXPECT_EQ(result.row_ends.size(), rows);
          EXPECT_TRUE(result.bytes == expected) << "bytes differ" << (levels ? ", levels" : "");
        }
      }
    }
  }
}

TEST(SourceReading, OpenFailures) {
  veldrix_test::ScratchFolder folder;
  veldrix::SourceBitmap source;
  EXPECT_EQ(veldrix::open_source_bitmap((folder.path / "missing.bmp").string(), source).cause,
            Cause::cannot_open);
  EXPECT_EQ(veldrix::open_source_bitmap("", source).cause, Cause::cannot_open);
  // A folder opens on some systems but yields no bytes: still not a bitmap.
  const Cause folder_problem = veldrix::open_source_bitmap(folder.path.string(), source).cause;
  EXPECT_EQ(veldrix::message_of(folder_problem, "BMP"), "BMP file open error.");
  veldrix_test::write_file(folder.path / "short.bmp", bitmap_header(3, 2).substr(0, 40));
  const veldrix::Problem short_problem =
      veldrix::open_source_bitmap((folder.path / "short.bmp").string(), source);
  EXPECT_EQ(short_problem.cause, BmpCause::header_cut_short);
  EXPECT_EQ(short_problem.subject, (folder.path / "short.bmp").string());
  EXPECT_EQ(short_problem.detail, "ends at byte 40, inside its 40-byte header");
}

}  // namespace
