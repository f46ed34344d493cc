#include "formats/formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

const unsigned char* bytes_of(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

veldrix::Sniffed sniffed(const std::string& start) {
  return veldrix::sniff(bytes_of(start), start.size());
}

// The first bytes of a file of each format.
const struct {
  const char* format;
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
};

TEST(FormatTable, EveryFormatIsFoundByItsSignatureAndNotByLess) {
  std::set<std::string> seen;
  for (const auto& row : format_starts) {
    SCOPED_TRACE(row.format);
    const veldrix::Sniffed found = sniffed(row.start);
    ASSERT_NE(found.format, nullptr);
    EXPECT_STREQ(found.format->name, row.format);
    EXPECT_EQ(found.unread, nullptr);
    seen.insert(row.format);
    // One byte short: a file of no kind known, for the BMP reader.
    const veldrix::Sniffed short_one = sniffed(row.start.substr(0, row.start.size() - 1));
    EXPECT_EQ(short_one.format, veldrix::formats().rows);
  }
  // A row of the table without a start here fails: every signature is tried.
  const veldrix::FormatTable table = veldrix::formats();
  for (std::size_t i = 0; i < table.count; ++i) {
    EXPECT_EQ(seen.count(table.rows[i].name), 1u) << table.rows[i].name;
  }
}

TEST(FormatTable, KindsNotReadAreNamed) {
  const struct {
    const char* kind;
    std::string start;
  } rows[] = {
      {"GIF", "GIF87a"},
      {"GIF", "GIF89a"},
      {"PDF", "%PDF"},
      {"Photoshop", "8BPS"},
      {"AVIF", std::string("\0\0\0\x1C" "ftypavif", 12)},
      {"AVIF", std::string("\0\0\0\x1C" "ftypavis", 12)},
      {"HEIC", std::string("\0\0\0\x18" "ftypheic", 12)},
      {"HEIC", std::string("\0\0\0\x18" "ftypmif1", 12)},
      {"HEIC", std::string("\0\0\0\x18" "ftypmsf1", 12)},
      {"JPEG 2000", std::string("\0\0\0\x0CjP  \r\n\x87\n", 12)},
      {"JPEG XL", "\xFF\x0A"},
      {"JPEG XL", std::string("\0\0\0\x0CJXL \r\n\x87\n", 12)},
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
  for (const std::string& start : {std::string(), std::string("B"), std::string("P8\n"),
                                  std::string("P6x"), std::string("\x89PNX\r\n\x1A\n"),
                                  std::string("RIFF\x10\x00\x00\x00WAVE", 12),
                                  std::string("\0\0\0\x18" "ftypmp42", 12), std::string("GIF90a")}) {
    SCOPED_TRACE(start);
    const veldrix::Sniffed found = sniffed(start);
    EXPECT_EQ(found.format, veldrix::formats().rows);
    EXPECT_EQ(found.unread, nullptr);
  }
  EXPECT_STREQ(veldrix::formats().rows[0].name, "BMP");
}

// The list --version gives: the table's readable rows in its order.
TEST(FormatTable, ReadableFormatsAreTheReadableRows) {
  std::string expected;
  const veldrix::FormatTable table = veldrix::formats();
  for (std::size_t i = 0; i < table.count; ++i) {
    if (veldrix::is_readable(table.rows[i])) {
      expected += (expected.empty() ? "" : ", ") + std::string(table.rows[i].name);
    }
  }
  EXPECT_EQ(veldrix::readable_formats(), expected);
  EXPECT_EQ(expected.rfind("BMP, PNM", 0), 0u);
  EXPECT_TRUE(veldrix::is_readable(table.rows[0]));
  for (std::size_t i = 1; i < table.count; ++i) {
    EXPECT_EQ(veldrix::is_readable(table.rows[i]), table.rows[i].open != nullptr);
  }
}

}  // namespace
