#include "source_bitmap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_support.h"

namespace {

using veldrix::SourceFailure;
using veldrix::SourceProblem;
using veldrix_test::bitmap_header;
using veldrix_test::put_u16;
using veldrix_test::put_u32;

SourceProblem check(const std::string& bytes, veldrix::BitmapHeader& header) {
  return veldrix::check_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                               header);
}

TEST(HeaderCheck, EachRuleInOrder) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    SourceProblem expected;
  };
  const Case cases[] = {
      {"good", [](std::string&) {}, SourceProblem::none},
      {"BA", [](std::string& b) { b[1] = 'A'; }, SourceProblem::bad_signature},
      {"MB",
       [](std::string& b) {
         b[0] = 'M';
         b[1] = 'B';
       },
       SourceProblem::bad_signature},
      {"empty", [](std::string& b) { b.clear(); }, SourceProblem::bad_signature},
      {"only B", [](std::string& b) { b.resize(1); }, SourceProblem::bad_signature},
      {"old header 12", [](std::string& b) { b[14] = 12; }, SourceProblem::header_size_byte},
      {"ends before 14", [](std::string& b) { b.resize(14); }, SourceProblem::header_size_byte},
      {"ends at 26", [](std::string& b) { b.resize(26); }, SourceProblem::header_cut_short},
      {"ends at 53", [](std::string& b) { b.resize(53); }, SourceProblem::header_cut_short},
      {"header size 296", [](std::string& b) { put_u32(b, 14, 296); }, SourceProblem::header_size},
      {"header size 40 + 2^24", [](std::string& b) { put_u32(b, 14, 40 + (1u << 24)); },
       SourceProblem::header_size},
      {"8 bits", [](std::string& b) { put_u16(b, 28, 8); }, SourceProblem::bits_per_pixel},
      {"32 bits", [](std::string& b) { put_u16(b, 28, 32); }, SourceProblem::bits_per_pixel},
      {"24 + high byte", [](std::string& b) { put_u16(b, 28, 24 + 256); },
       SourceProblem::bits_per_pixel},
      {"RLE", [](std::string& b) { put_u32(b, 30, 1); }, SourceProblem::compression},
      {"bitfields", [](std::string& b) { put_u32(b, 30, 3); }, SourceProblem::compression},
      {"palette gap", [](std::string& b) { put_u32(b, 10, 54 + 1024); },
       SourceProblem::data_offset},
      {"offset 0", [](std::string& b) { put_u32(b, 10, 0); }, SourceProblem::data_offset},
      {"width -1", [](std::string& b) { put_u32(b, 18, 0xFFFFFFFFu); },
       SourceProblem::negative_width},
      {"width min", [](std::string& b) { put_u32(b, 18, 0x80000000u); },
       SourceProblem::negative_width},
      {"top-down", [](std::string& b) { put_u32(b, 22, 0xFFFFFFFEu); },
       SourceProblem::negative_height},
      // Earlier rules win: a short 8-bit file is reported as short.
      {"short and 8 bits",
       [](std::string& b) {
         put_u16(b, 28, 8);
         b.resize(40);
       },
       SourceProblem::header_cut_short},
      {"8 bits and RLE",
       [](std::string& b) {
         put_u16(b, 28, 8);
         put_u32(b, 30, 1);
       },
       SourceProblem::bits_per_pixel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = bitmap_header(3, 2);
    c.change(bytes);
    veldrix::BitmapHeader header;
    EXPECT_EQ(check(bytes, header), c.expected);
  }
}

TEST(HeaderCheck, ReadsSignedSizes) {
  const struct {
    std::int32_t width, height;
  } sizes[] = {{0, 0}, {1, 1}, {3, 2}, {0x7FFFFFFF, 0x7FFFFFFF}, {70000, 5}, {0, 1000000}};
  for (const auto& size : sizes) {
    veldrix::BitmapHeader header;
    ASSERT_EQ(check(bitmap_header(size.width, size.height), header), SourceProblem::none);
    EXPECT_EQ(header.width, size.width);
    EXPECT_EQ(header.height, size.height);
  }
}

TEST(HeaderCheck, ProblemsMapToTheTwoMessages) {
  EXPECT_EQ(veldrix::failure_of(SourceProblem::none), SourceFailure::none);
  EXPECT_EQ(veldrix::failure_of(SourceProblem::cannot_open), SourceFailure::open_error);
  EXPECT_EQ(veldrix::failure_of(SourceProblem::bad_signature), SourceFailure::open_error);
  for (SourceProblem problem : {SourceProblem::header_size_byte, SourceProblem::header_cut_short,
                                SourceProblem::header_size, SourceProblem::bits_per_pixel,
                                SourceProblem::compression, SourceProblem::data_offset,
                                SourceProblem::negative_width, SourceProblem::negative_height}) {
    EXPECT_EQ(veldrix::failure_of(problem), SourceFailure::format_error);
  }
  EXPECT_STREQ(veldrix::failure_message(SourceFailure::open_error), "BMP file open error.");
  EXPECT_STREQ(veldrix::failure_message(SourceFailure::format_error), "BMP file error.");
}

TEST(SourceReading, PixelsAndAlignmentForWidthsOneToFive) {
  for (std::int32_t width = 1; width <= 5; ++width) {
    SCOPED_TRACE(width);
    veldrix_test::ScratchFolder folder;
    const auto path = (folder.path / "s.bmp").string();
    const auto pixel = [](std::int32_t x, std::int32_t y) {
      return veldrix_test::Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(10 + y),
                               static_cast<unsigned char>(20 + x + y)};
    };
    veldrix_test::write_file(path, veldrix_test::make_bitmap(width, 2, pixel));
    veldrix::SourceBitmap source;
    ASSERT_EQ(veldrix::open_source_bitmap(path, source), SourceProblem::none);
    EXPECT_EQ(source.alignment, width % 4);
    // The header can be read again through the same stream.
    ASSERT_TRUE(veldrix::rewind_to_start(source));
    EXPECT_EQ(veldrix::read_byte(source), 'B');
    EXPECT_EQ(veldrix::read_byte(source), 'M');
    ASSERT_TRUE(veldrix::seek_pixel_data(source));
    for (std::int32_t y = 0; y < 2; ++y) {
      for (std::int32_t x = 0; x < width; ++x) {
        veldrix::Pixel p{};
        ASSERT_TRUE(veldrix::read_pixel(source, p));
        EXPECT_EQ(p.first, x);
        EXPECT_EQ(p.second, 10 + y);
        EXPECT_EQ(p.third, 20 + x + y);
      }
      for (int i = 0; i < source.alignment; ++i) {
        EXPECT_EQ(veldrix::read_byte(source), 0xA0 + y + i);
      }
    }
    EXPECT_FALSE(veldrix::source_ended(source));
    EXPECT_EQ(veldrix::read_byte(source), 255);
    EXPECT_TRUE(veldrix::source_ended(source));
    veldrix::close_source_bitmap(source);
  }
}

TEST(SourceReading, PartialPixelAtTheEndIsLost) {
  veldrix_test::ScratchFolder folder;
  const auto path = (folder.path / "s.bmp").string();
  std::string bytes = bitmap_header(2, 1) + std::string("\x01\x02\x03\x04\x05", 5);
  veldrix_test::write_file(path, bytes);
  veldrix::SourceBitmap source;
  ASSERT_EQ(veldrix::open_source_bitmap(path, source), SourceProblem::none);
  veldrix::Pixel p{};
  ASSERT_TRUE(veldrix::read_pixel(source, p));
  EXPECT_EQ(p.third, 3);
  EXPECT_FALSE(veldrix::read_pixel(source, p));
  EXPECT_TRUE(veldrix::source_ended(source));
  EXPECT_FALSE(veldrix::read_pixel(source, p));
  veldrix::close_source_bitmap(source);
}

TEST(SourceReading, OpenFailures) {
  veldrix_test::ScratchFolder folder;
  veldrix::SourceBitmap source;
  EXPECT_EQ(veldrix::open_source_bitmap((folder.path / "missing.bmp").string(), source),
            SourceProblem::cannot_open);
  EXPECT_EQ(veldrix::open_source_bitmap("", source), SourceProblem::cannot_open);
  // A folder opens on some systems but yields no bytes: still not a bitmap.
  const SourceProblem folder_problem = veldrix::open_source_bitmap(folder.path.string(), source);
  EXPECT_EQ(veldrix::failure_of(folder_problem), SourceFailure::open_error);
}

}  // namespace
