/*
 * Feeds small PIX and CSV texts from memory to the text scanner and checks the size, gray levels,
 * cause, line number and wording it gives back. A sound 3 x 2 picture is built once from a header
 * and two rows; most of the faulty texts are that picture cut short or with one piece exchanged,
 * so the expected line can be counted by hand. The last test checks the signature functions, which
 * judge a file by its first bytes alone.
 */
#include "formats/pix/pix_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/byte_stream.h"

namespace {

using veldrix::Cause;

const std::string header = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";
// A 3 x 2 picture: lines 1-7 the header, 8-10 row 0, 11 its S, 12-14 row 1, 15 its S.
const std::string rows =
    "0,0,7\r\n1,0,255\r\n2,0,10\r\nS\r\n"
    "0,1,0\r\n1,1,99\r\n2,1,128\r\nS\r\n";
const std::string whole_pix = header + rows;
const std::string whole_csv =
    "0,0,7\r\n1,0,255\r\n2,0,10\r\n"
    "0,1,0\r\n1,1,99\r\n2,1,128\r\n";

// Scans a text as a file's content. Levels are collected only when a vector is given; without one
// the scan still checks the lines and finds the size.
veldrix::TextScan scanned(const std::string& text, bool csv,
                          std::vector<unsigned char>* levels = nullptr) {
  veldrix::ByteReader stream;
  EXPECT_TRUE(veldrix::open_memory_reader(stream, text.data(), text.size()));
  return veldrix::scan_text(stream, csv, levels);
}

// Exchanges the first occurrence only. A text that is not there is reported, and replace then
// throws std::out_of_range, so a case cannot quietly run on an unchanged picture.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(PixReader, WholeFilesGiveTheirSizeAndLevels) {
  std::vector<unsigned char> levels;
  const veldrix::TextScan pix = scanned(whole_pix, false, &levels);
  EXPECT_EQ(pix.cause, Cause::none) << pix.detail;
  EXPECT_EQ(pix.width, 3);
  EXPECT_EQ(pix.height, 2);
  EXPECT_EQ(levels, (std::vector<unsigned char>{7, 255, 10, 0, 99, 128}));
  const veldrix::TextScan csv = scanned(whole_csv, true);
  EXPECT_EQ(csv.cause, Cause::none) << csv.detail;
  EXPECT_EQ(csv.width, 3);
  EXPECT_EQ(csv.height, 2);
  // A picture of no pixels: the header alone; a CSV of one row.
  EXPECT_EQ(scanned(header, false).cause, Cause::none);
  // The width comes from the pixel lines, so a header without them is a valid picture of height 0.
  EXPECT_EQ(scanned(header, false).height, 0);
  const veldrix::TextScan one_row = scanned("0,0,1\r\n1,0,2\r\n", true);
  EXPECT_EQ(one_row.width, 2);
  EXPECT_EQ(one_row.height, 1);
}

struct FaultCase {
  const char* what;
  std::string text;
  bool csv;
  Cause cause;
  std::uint64_t line;
  const char* detail;
};

TEST(PixReader, TellsTheFirstFaultAndItsLine) {
  // The width is not known until the first row ends, at its S in a PIX or at the next x of 0 in a
  // CSV. That is why a first row running on is told as a wrong x one past the last one read, while
  // a later row is measured against the first.
  const FaultCase cases[] = {
      {"empty", "", false, Cause::truncated, 1, "line 1: ends in the header"},
      {"cut in a header line", header.substr(0, 13), false, Cause::truncated, 2,
       "line 2: ends inside the line"},
      {"cut after a header line", header.substr(0, 14), false, Cause::truncated, 3,
       "line 3: ends in the header"},
      {"cut in a pixel line", whole_pix.substr(0, whole_pix.size() - 5), false, Cause::truncated,
       14, "line 14: ends inside the line"},
      {"cut after a pixel line", whole_pix.substr(0, whole_pix.size() - 3), false, Cause::truncated,
       15, "line 15: ends before the \"S\" of row 1"},
      {"cut in an S line", whole_pix.substr(0, whole_pix.size() - 1), false, Cause::truncated, 15,
       "line 15: ends inside the line"},
      {"a wrong header", replaced(whole_pix, "L\r\n", "l\r\n"), false, Cause::damaged, 5,
       "line 5: not the PIX header's line"},
      {"a wrong x", replaced(whole_pix, "1,1,99", "2,1,99"), false, Cause::damaged, 13,
       "line 13: x is 2, 1 expected"},
      {"a wrong y", replaced(whole_pix, "1,1,99", "1,0,99"), false, Cause::damaged, 13,
       "line 13: y is 0, 1 expected"},
      {"a missing S", replaced(whole_pix, "2,1,128\r\nS\r\n", "2,1,128\r\n0,2,5\r\nS\r\n"), false,
       Cause::damaged, 15, "line 15: \"S\" expected after 3 pixels"},
      // Without its S the first row runs on: the next row's first line is wrong.
      {"the first S missing", replaced(whole_pix, "2,0,10\r\nS\r\n", "2,0,10\r\n"), false,
       Cause::damaged, 11, "line 11: x is 0, 3 expected"},
      {"a short row", replaced(whole_pix, "2,1,128\r\n", ""), false, Cause::damaged, 14,
       "line 14: a row of 2 pixels after rows of 3"},
      {"LF line ends", replaced(whole_pix, "1,0,255\r\n", "1,0,255\n"), false, Cause::damaged, 9,
       "line 9: ends in LF alone, not CR LF"},
      {"a level above 255", replaced(whole_pix, "1,0,255", "1,0,256"), false, Cause::damaged, 9,
       "line 9: gray level 256 above 255"},
      {"a leading zero", replaced(whole_pix, "2,1,128", "2,1,0128"), false, Cause::damaged, 14,
       "line 14: neither a pixel line nor \"S\""},
      {"a long line", header + "0,0,1" + std::string(40, ' ') + "\r\n", false, Cause::damaged, 8,
       "line 8: longer than any line of a PIX or CSV file"},
      {"a CSV cut in a row", whole_csv.substr(0, whole_csv.size() - 9), true, Cause::truncated, 6,
       "line 6: ends inside row 1"},
      {"a CSV with a wrong x", replaced(whole_csv, "1,1,99", "3,1,99"), true, Cause::damaged, 5,
       "line 5: x is 3, 1 expected"},
      {"a CSV whose first row runs on", replaced(whole_csv, "0,1,0", "3,0,0"), true, Cause::damaged,
       5, "line 5: x is 1, 4 expected"},
      {"a CSV row too long", whole_csv + "0,2,1\r\n1,2,1\r\n2,2,1\r\n3,2,1\r\n", true,
       Cause::damaged, 10, "line 10: x is 3, 0 expected"},
      {"an S in a CSV", replaced(whole_csv, "0,1,0", "S"), true, Cause::damaged, 4,
       "line 4: not a pixel line"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    const veldrix::TextScan scan = scanned(c.text, c.csv);
    EXPECT_EQ(scan.cause, c.cause);
    EXPECT_EQ(scan.line, c.line);
    EXPECT_EQ(scan.detail, c.detail);
  }
}

TEST(PixReader, KnowsItsSignatures) {
  const auto bytes = [](const char* text) { return reinterpret_cast<const unsigned char*>(text); };
  EXPECT_TRUE(veldrix::is_pix(bytes("VERSION=6\r\n"), 11));
  // The byte after the 6 must be a line end, CR or LF: a further digit, as in VERSION=60, makes it
  // another file.
  EXPECT_TRUE(veldrix::is_pix(bytes("VERSION=6\nT"), 11));  // read, then refused as damaged
  EXPECT_FALSE(veldrix::is_pix(bytes("VERSION=60\r"), 11));
  EXPECT_FALSE(veldrix::is_pix(bytes("VERSION=6"), 9));
  EXPECT_TRUE(veldrix::is_csv_text(bytes("0,0,12\r\n"), 8));
  EXPECT_FALSE(veldrix::is_csv_text(bytes("0,1,12\r\n"), 8));
  // The comma after the second zero is not enough; a CSV is known only once something of its gray
  // level is there.
  EXPECT_FALSE(veldrix::is_csv_text(bytes("0,0,"), 4));
}

}  // namespace
