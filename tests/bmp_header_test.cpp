/*
 * Tests the decoding and checking of a bitmap header on byte strings in memory. The tests take the
 * header that bitmap_header() builds for a width and height, overwrite fields or cut the string
 * short, and pass it through decode() to check_header(), which yields one problem. The unchanged
 * header has to be accepted, so that a case's own change is the sole cause of its result. The last
 * test follows the problems on to the kind of failure and its message.
 */
#include "bmp_header.h"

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

// The size goes along with the bytes, because a header contains zero bytes and a shortened string
// stands for a file that ends early.
veldrix::BitmapHeader decode(const std::string& bytes) {
  return veldrix::decode_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(HeaderCheck, EachRuleInOrder) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    SourceProblem expected;
  };
  // 296 is 256 + 40, and 40 + 2^24 also has 40 as its low byte: both pass a look at that byte and
  // need the full 32-bit comparison. 24 + 256 does the same for the 16-bit pixel size. A missing
  // byte counts as 255, so with 14 bytes the byte at offset 14 is not 40; with 26 it is there, and
  // the length rule answers.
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
         // The pixel size lies at offsets 28 and 29, within the 40 bytes kept, so both problems
         // are present and the order of the rules decides.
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
    // A new header for each case, so that no change carries over to the next.
    std::string bytes = bitmap_header(3, 2);
    c.change(bytes);
    EXPECT_EQ(veldrix::check_header(decode(bytes)), c.expected);
  }
}

TEST(HeaderDecode, ReadsSignedSizesAndCountsMissingBytesAs255) {
  const struct {
    std::int32_t width, height;
  } sizes[] = {{0, 0}, {1, 1}, {3, 2}, {0x7FFFFFFF, 0x7FFFFFFF}, {70000, 5}, {0, 1000000}};
  for (const auto& size : sizes) {
    const veldrix::BitmapHeader header = decode(bitmap_header(size.width, size.height));
    ASSERT_EQ(veldrix::check_header(header), SourceProblem::none);
    EXPECT_EQ(header.width, size.width);
    EXPECT_EQ(header.height, size.height);
    EXPECT_EQ(header.length, 54u);
  }
  // A file of 25 bytes lacks the height's top byte: it reads as 0xFF.
  const veldrix::BitmapHeader cut = decode(bitmap_header(3, 2).substr(0, 25));
  EXPECT_EQ(cut.length, 25u);
  // The height starts at offset 22: 25 bytes hold its 02 00 00, and FF fills the fourth, which
  // makes -16777214 as a signed value. Both bytes of the pixel size are missing, hence 0xFFFF.
  EXPECT_EQ(cut.height, static_cast<std::int32_t>(0xFF000002u));
  EXPECT_EQ(cut.bits_per_pixel, 0xFFFFu);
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
  // EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare addresses.
  EXPECT_STREQ(veldrix::failure_message(SourceFailure::open_error), "BMP file open error.");
  EXPECT_STREQ(veldrix::failure_message(SourceFailure::format_error), "BMP file error.");
}

}  // namespace
