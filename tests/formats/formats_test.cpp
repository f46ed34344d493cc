/*
 * Pins down two tables of the library: the one that finds a format from a file's first bytes, and
 * the one that gives each cause its message, stream and exit status. The format tests go both
 * ways: samples written out here are sniffed, then the library's own rows are walked to see that
 * each had a sample. Row 0 of the format table is where unrecognised bytes end up, so many checks
 * compare a pointer with formats().rows. The cause tests rely on the numbers of the causes, which
 * double as indexes into the list written here.
 */
#include "formats/formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "formats/bmp/bmp_header.h"

namespace {

using veldrix::BmpCause;
using veldrix::Cause;
using veldrix::Told;

const unsigned char* bytes_of(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The size is passed along with the pointer, so zero bytes inside a start count like others. The
// pointer is good only while start lives, which covers this call.
veldrix::Sniffed sniffed(const std::string& start) {
  return veldrix::sniff(bytes_of(start), start.size());
}

// The first bytes of a file of each format.
const struct {
  const char* format;
  // Starts with a zero byte give their length, as a conversion from a plain literal would stop
  // there: "II*\0" would become three bytes. The literals are split before "ftyp" because a hex
  // escape takes every hex digit that follows, and the f would join \x1C or \x18.
  std::string start;
} format_starts[] = {
    {"BMP", "BM"},
    {"PNM", "P6\n"},
    {"PNM", "P1 "},
    {"PNM", "P7\t"},
    {"PNG", "\x89PNG\r\n\x1A\n"},
    {"JPEG", "\xFF\xD8\xFF"},
    {"WebP", std::string("RIFF\x10\x00\x00\x00WEBP", 12)},
    {"TIFF", std::string("II*\0", 4)},
    {"TIFF", std::string("MM\0*", 4)},
    {"GIF", "GIF87a"},
    {"GIF", "GIF89a"},
    {"AVIF", std::string("\0\0\0\x1C"
                         "ftypavif",
                         12)},
    {"AVIF", std::string("\0\0\0\x1C"
                         "ftypavis",
                         12)},
    {"HEIC", std::string("\0\0\0\x18"
                         "ftypheic",
                         12)},
    {"HEIC", std::string("\0\0\0\x18"
                         "ftyphevx",
                         12)},
    // mif1 or msf1 alone: by the primary image's codec, HEVC without a meta box.
    {"HEIC", std::string("\0\0\0\x18"
                         "ftypmif1",
                         12)},
    {"HEIC", std::string("\0\0\0\x18"
                         "ftypmsf1",
                         12)},
    {"JXL", "\xFF\x0A"},
    {"JXL", std::string("\0\0\0\x0CJXL \r\n\x87\n", 12)},
    {"PIX", "VERSION=6\r"},
    {"PIX", "VERSION=6\n"},  // read, and refused for its line ends
};

TEST(FormatTable, EveryFormatIsFoundByItsSignatureAndNotByLess) {
  std::set<std::string> seen;
  for (const auto& row : format_starts) {
    SCOPED_TRACE(row.format);
    const veldrix::Sniffed found = sniffed(row.start);
    // Fatal, since the next line reads through the pointer.
    ASSERT_NE(found.format, nullptr);
    EXPECT_STREQ(found.format->name, row.format);
    EXPECT_EQ(found.unread, nullptr);
    seen.insert(row.format);
    // One byte short: a file of no kind known, for the BMP reader.
    const veldrix::Sniffed short_one = sniffed(row.start.substr(0, row.start.size() - 1));
    // Losing the last byte must lose the match: "P6\n" cut to "P6" falls to row 0. For the BMP
    // sample, "B" reaches the same row as the whole signature did, this time as the fallback.
    EXPECT_EQ(short_one.format, veldrix::formats().rows);
  }
  // A row of the table without a start here fails: every signature is tried.
  const veldrix::FormatTable table = veldrix::formats();
  // The other direction: a format added to the library's table without a sample above is missing
  // from seen and fails by name.
  for (std::size_t i = 0; i < table.count; ++i) {
    EXPECT_EQ(seen.count(table.rows[i].name), 1u) << table.rows[i].name;
  }
}

// A kind that is known but not read comes back with no format and its name in unread; the two
// pointers are never both set in these cases. As with the formats, one byte less must send the
// start to row 0, and the walk at the end finds kinds that have no sample.
TEST(FormatTable, KindsNotReadAreNamed) {
  const struct {
    const char* kind;
    std::string start;
  } rows[] = {
      {"PDF", "%PDF"},
      {"Photoshop", "8BPS"},
      {"JPEG 2000", std::string("\0\0\0\x0CjP  \r\n\x87\n", 12)},
      {"QOI", "qoif"},
      {"OpenEXR", "v/1\x01"},
  };
  std::set<std::string> seen;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    const veldrix::Sniffed found = sniffed(row.start);
    EXPECT_EQ(found.format, nullptr);
    ASSERT_NE(found.unread, nullptr);
    EXPECT_STREQ(found.unread, row.kind);
    seen.insert(row.kind);
    EXPECT_EQ(sniffed(row.start.substr(0, row.start.size() - 1)).format, veldrix::formats().rows);
  }
  const veldrix::UnreadKinds kinds = veldrix::unread_kinds();
  for (std::size_t i = 0; i < kinds.count; ++i) {
    EXPECT_EQ(seen.count(kinds.rows[i].name), 1u) << kinds.rows[i].name;
  }
}

TEST(FormatTable, AnythingElseGoesToTheBmpReader) {
  for (const std::string& start :
       {std::string(), std::string("B"), std::string("P8\n"), std::string("P6x"),
        std::string("\x89PNX\r\n\x1A\n"), std::string("RIFF\x10\x00\x00\x00WAVE", 12),
        std::string("\0\0\0\x18"
                    "ftypmp42",
                    12),
        std::string("GIF90a")}) {
    SCOPED_TRACE(start);
    const veldrix::Sniffed found = sniffed(start);
    EXPECT_EQ(found.format, veldrix::formats().rows);
    EXPECT_EQ(found.unread, nullptr);
  }
  // Ties the pointer comparisons to a name: if another format moved to row 0, they would still
  // hold, and this line would fail.
  EXPECT_STREQ(veldrix::formats().rows[0].name, "BMP");
}

// The list --version gives: the table's readable rows in its order.
TEST(FormatTable, ReadableFormatsAreTheReadableRows) {
  std::string expected;
  const veldrix::FormatTable table = veldrix::formats();
  for (std::size_t i = 0; i < table.count; ++i) {
    if (veldrix::is_readable(table.rows[i])) {
      // The separator goes before each name but the first, so the list neither starts nor ends
      // with a comma.
      expected += (expected.empty() ? "" : ", ") + std::string(table.rows[i].name);
    }
  }
  EXPECT_EQ(veldrix::readable_formats(), expected);
  // rfind with position 0 can match only at the start, so this is a prefix test. It fixes the
  // first two names independently of the table, from which expected was built.
  EXPECT_EQ(expected.rfind("BMP, PNM", 0), 0u);
  EXPECT_TRUE(veldrix::is_readable(table.rows[0]));
  // Starts at 1 because row 0 is checked apart: it must be readable, and nothing is asked here of
  // its open pointer. For the other rows, readable means that open is set.
  for (std::size_t i = 1; i < table.count; ++i) {
    EXPECT_EQ(veldrix::is_readable(table.rows[i]), table.rows[i].open != nullptr);
  }
}

// The whole table, each row written out: a changed text, stream or status
// of any cause fails here.
TEST(ProblemTable, EveryCauseWithItsMessageStreamAndStatus) {
  constexpr Told both = Told::output_and_error;
  constexpr Told error = Told::error_only;
  // The order of the rows is part of the test, since the loop compares each cause's number with
  // its index. The BmpCause values sit among the general ones and share their numbering:
  // file_too_short must be 3, right after bad_signature at 2, and cannot_seek follows
  // rle_too_large as 16. A new cause needs its row at the place of its number.
  const struct {
    Cause cause;
    const char* message;
    Told told;
    int status;
  } rows[] = {
      {Cause::none, "", both, 0},
      {Cause::cannot_open, "BMP file open error.", both, 1},
      {Cause::bad_signature, "BMP file open error.", both, 1},
      {BmpCause::file_too_short, "BMP file error.", both, 1},
      {BmpCause::header_size, "BMP file error.", both, 1},
      {BmpCause::header_cut_short, "BMP file error.", both, 1},
      {BmpCause::compression, "BMP file error.", both, 1},
      {BmpCause::bits_per_pixel, "BMP file error.", both, 1},
      {BmpCause::negative_width, "BMP file error.", both, 1},
      {BmpCause::zero_width, "BMP file error.", both, 1},
      {BmpCause::height_too_low, "BMP file error.", both, 1},
      {BmpCause::top_down_rle, "BMP file error.", both, 1},
      {BmpCause::masks_cut_short, "BMP file error.", both, 1},
      {BmpCause::bad_mask, "BMP file error.", both, 1},
      {BmpCause::data_offset, "BMP file error.", both, 1},
      {BmpCause::rle_too_large, "BMP file error.", both, 1},
      {Cause::cannot_seek, "BMP file error.", both, 1},
      {Cause::format_refused, "BMP file error.", both, 1},
      {Cause::too_large, "BMP file error.", both, 1},
      {Cause::read_error, "BMP file read error.", both, 2},
      {Cause::source_changed, "BMP file changed while it was read.", both, 2},
      {Cause::truncated, "BMP file is truncated.", both, 2},
      {Cause::damaged, "BMP file is damaged.", both, 2},
      {Cause::pix_write, "PIX file write error.", both, 2},
      {Cause::csv_write, "CSV file write error.", both, 2},
      {Cause::gray_write, "GrayscaleBMP file write error.", both, 2},
      {Cause::pix_is_source, "PIX file would replace the source.", both, 1},
      {Cause::csv_is_source, "CSV file would replace the source.", both, 1},
      {Cause::gray_is_source, "GrayscaleBMP file would replace the source.", both, 1},
      {Cause::csv_is_pix, "CSV file would replace the PIX file.", both, 1},
      {Cause::gray_is_pix, "GrayscaleBMP file would replace the PIX file.", both, 1},
      {Cause::gray_is_csv, "GrayscaleBMP file would replace the CSV file.", both, 1},
      {Cause::console_is_source, "BMP file would receive the console output.", error, 1},
      {Cause::console_is_pix, "PIX file would receive the console output.", error, 1},
      {Cause::console_is_csv, "CSV file would receive the console output.", error, 1},
      {Cause::console_is_gray, "GrayscaleBMP file would receive the console output.", error, 1},
      {Cause::pix_in_call, "PIX file would replace a file of this call.", both, 1},
      {Cause::csv_in_call, "CSV file would replace a file of this call.", both, 1},
      {Cause::gray_in_call, "GrayscaleBMP file would replace a file of this call.", both, 1},
      {Cause::output_folder, "Output folder error.", both, 1},
      {Cause::no_memory, "Not enough memory.", both, 1},
      {Cause::console_write, "Console write error.", error, 0},
  };
  // One row per number, in order, past the reserved one: a cause added
  // without a row shifts every later one.
  for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.message);
    EXPECT_EQ(static_cast<std::size_t>(row.cause), i);
    EXPECT_TRUE(veldrix::is_cause(static_cast<int>(i)));
    const veldrix::CauseFacts facts = veldrix::facts_of(row.cause);
    EXPECT_EQ(veldrix::message_of(row.cause, "BMP"), row.message);
    EXPECT_EQ(facts.told, row.told);
    EXPECT_EQ(facts.status, row.status);
  }
}

// The source's causes name its format; the rest are fixed texts.
TEST(ProblemTable, MessagesOfTheSourceNameItsFormat) {
  // The same cause gives "PNG file error." here and "BMP file error." in the table above, as the
  // name passed in fills the text. The last two rows show texts that ignore it: console_is_source
  // still says BMP for a PNG source.
  const struct {
    Cause cause;
    const char* message;
  } rows[] = {
      {Cause::format_refused, "PNG file error."},
      {Cause::too_large, "PNG file error."},
      {Cause::truncated, "PNG file is truncated."},
      {Cause::damaged, "PNG file is damaged."},
      {Cause::read_error, "PNG file read error."},
      {Cause::pix_write, "PIX file write error."},
      {Cause::console_is_source, "BMP file would receive the console output."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(veldrix::message_of(row.cause, "PNG"), row.message);
  }
}

// Numbers that are no cause's: the reserved one and those past the last.
TEST(ProblemTable, NumbersOfNoCause) {
  // Walks down from cause_room until the number below is a cause, so past_last ends as one more
  // than the highest cause under that limit. With console_write at 41 as the last, it stops at 42.
  // Numbers without a cause in the middle do not matter, since the walk comes from above.
  int past_last = veldrix::cause_room;
  while (!veldrix::is_cause(past_last - 1)) {
    --past_last;
  }
  EXPECT_GE(past_last, static_cast<int>(Cause::console_write) + 1);
  for (const int number :
       {-1, static_cast<int>(veldrix::reserved_cause), past_last, veldrix::cause_room}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(veldrix::is_cause(number));
    // An unknown number has an empty message, just as Cause::none has. The status tells them
    // apart: 1 here against 0 for none, so a number of no cause never passes for success.
    EXPECT_EQ(veldrix::message_of(static_cast<Cause>(number), "BMP"), "");
    EXPECT_EQ(veldrix::facts_of(static_cast<Cause>(number)).status, 1);
  }
}

}  // namespace
