/*
 * Runs the whole program on small PNM files and compares what it leaves with bytes worked out
 * here. A table puts each good file next to its pixels, and from those pixels come both the
 * expected PIX text and the gray bytes of the BMP copy, so the two outputs are held to one source.
 * The other tests put an earlier PIX file in the folder first and require that a refused, damaged
 * or unwritable conversion leaves it as it was. Each run has a scratch folder of its own, so no
 * case sees the files of another.
 */
#include "formats/pnm/pnm_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "test_support.h"

namespace {

// A picture as its samples give it: red, green, blue from 0 to 255 after
// scaling, row 0 on top.
struct Shown {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<veldrix_test::Rgb> pixels;  // top row first
};

// Adding half of maxval before dividing rounds to the nearest level: at maxval 1000, 499 gives
// 127745 / 1000 = 127 and 500 gives 128000 / 1000 = 128. maxval must not be 0.
unsigned scaled(unsigned value, unsigned maxval) { return (value * 255 + maxval / 2) / maxval; }

// The PIX file of a picture shown so: rows from the bottom up.
std::string expected_pix(const Shown& shown) {
  // PIX lines end in CR LF on every platform, unlike the console text, whose line end is taken
  // from native_rules.
  std::string pix = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";
  for (std::int32_t y = 0; y < shown.height; ++y) {
    for (std::int32_t x = 0; x < shown.width; ++x) {
      // y counts from the bottom but pixels starts at the top, so the row is turned: in a 3 x 2
      // picture, x 0 at y 0 takes index (2 - 1 - 0) * 3 + 0 = 3.
      const veldrix_test::Rgb& p =
          shown.pixels[static_cast<std::size_t>((shown.height - 1 - y) * shown.width + x)];
      pix += std::to_string(x) + "," + std::to_string(y) + "," +
             std::to_string(veldrix_test::reference_gray(p)) + "\r\n";
    }
    // The S line closes each row, the last one included.
    pix += "S\r\n";
  }
  return pix;
}

veldrix_test::Rgb gray(unsigned level) {
  const auto v = static_cast<unsigned char>(level);
  return {v, v, v};
}

// Takes the colours in the order a PPM file has them but fills Rgb by position with blue first, so
// the cases can be written as their files read.
veldrix_test::Rgb rgb(unsigned red, unsigned green, unsigned blue) {
  return {static_cast<unsigned char>(blue), static_cast<unsigned char>(green),
          static_cast<unsigned char>(red)};
}

// The sample order of PNM files with a maxval above 255: high byte first, so 1000 becomes 03 E8.
// Values above 65535 would lose their upper bits.
std::string big_endian(unsigned value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 255)};
}

// The file is a std::string, not a C string, because raw samples may be zero bytes.
struct Case {
  const char* name;
  std::string file;
  Shown shown;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  // PBM: 1 is black; plain digits with and without spaces, comments in
  // the header; raw rows padded to whole bytes.
  all.push_back({"P1 plain",
                 "P1\n# a comment\n3 2 # width and height\n1 0\n1\n010",
                 {3, 2, {gray(0), gray(255), gray(0), gray(255), gray(0), gray(255)}}});
  // Ten bits need two bytes a row, and the last six bits are padding. A5 C0 is 10100101 11, so the
  // top row is black, white, black, white, white, black, white and three black; a reader that ran
  // on into the padding would shift the second row.
  all.push_back({"P4 raw, 10 wide",
                 std::string("P4 10 2\n") + "\xA5\xC0" + "\x0F\x40",
                 {10, 2, {gray(0), gray(255), gray(0), gray(255), gray(255), gray(0),   gray(255),
                          gray(0), gray(0),   gray(0), gray(255), gray(255), gray(255), gray(255),
                          gray(0), gray(0),   gray(0), gray(0),   gray(255), gray(0)}}});
  // PGM: every maxval is scaled by rounding; two-byte samples from 256 on.
  all.push_back({"P2 plain, maxval 1000",
                 "P2 2 2 1000\n0 1000\n  499 500\n",
                 {2, 2, {gray(0), gray(255), gray(scaled(499, 1000)), gray(scaled(500, 1000))}}});
  // The length 3 is given because the first sample is a zero byte, at which a plain literal would
  // end. The middle sample becomes (3 * 255 + 3) / 7 = 109.
  all.push_back({"P5 raw, maxval 7",
                 "P5 3 1 7\n" + std::string("\x00\x03\x07", 3),
                 {3, 1, {gray(0), gray(scaled(3, 7)), gray(255)}}});
  // 128 and 129 lie on either side of the first rounding step: 32640 + 32767 is still below 65535
  // and gives 0, while 32895 + 32767 = 65662 gives 1. Taking the high byte alone would give 0 for
  // both.
  all.push_back({"P5 raw, maxval 65535",
                 "P5 3 1 65535\n" + big_endian(128) + big_endian(129) + big_endian(65535),
                 {3, 1, {gray(0), gray(1), gray(255)}}});
  // PPM: red, green, blue in the file.
  all.push_back(
      {"P3 plain", "P3 2 1 255 10 20 30\n200 150 0", {2, 1, {rgb(10, 20, 30), rgb(200, 150, 0)}}});
  // The sixth sample is 0, hence the explicit length of 12: four pixels of three bytes.
  all.push_back({"P6 raw",
                 std::string("P6\n2 2\n255\n") +
                     std::string("\x0A\x14\x1E\xC8\x96\x00\x01\x02\x03\xFF\xFE\xFD", 12),
                 {2, 2, {rgb(10, 20, 30), rgb(200, 150, 0), rgb(1, 2, 3), rgb(255, 254, 253)}}});
  // 1 rounds down, 755 / 1000 = 0, and 2 rounds up, 1010 / 1000 = 1, so swapped channels or
  // swapped bytes would both show.
  all.push_back({"P6 raw, maxval 1000",
                 "P6 1 1 1000\n" + big_endian(1000) + big_endian(1) + big_endian(2),
                 {1, 1, {rgb(255, scaled(1, 1000), scaled(2, 1000))}}});
  // The bytes after the first picture are not an error, and none of the 9, 9, 9 of the second may
  // reach the output.
  all.push_back({"P6, the first of two pictures",
                 std::string("P6 1 1 255\n") + "\x01\x02\x03" + "P6 1 1 255\n\x09\x09\x09",
                 {1, 1, {rgb(1, 2, 3)}}});
  // PAM: the tuple types, alpha not used; BLACKANDWHITE's 0 is black.
  all.push_back(
      {"P7 GRAYSCALE",
       std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n") +
           "\x10\x20",
       {2, 1, {gray(16), gray(32)}}});
  // Alpha is 0 here, so blending with it would change the level; the expected gray is the stored
  // 0x33 alone.
  all.push_back(
      {"P7 GRAYSCALE_ALPHA",
       std::string(
           "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
           std::string("\x33\x00", 2),
       {1, 1, {gray(0x33)}}});
  // Samples below a maxval of 15 are scaled too: 1 gives 262 / 15 = 17, 2 gives 517 / 15 = 34, and
  // 15 gives 255.
  all.push_back(
      {"P7 RGB_ALPHA, maxval 15",
       std::string(
           "P7\n# comment\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 15\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
           std::string("\x01\x02\x0F\x00", 4),
       {1, 1, {rgb(scaled(1, 15), scaled(2, 15), 255)}}});
  // Four bytes a pixel at maxval 255: the alpha byte is skipped, never read
  // as the next pixel's red.
  all.push_back(
      {"P7 RGB_ALPHA, maxval 255, 4 x 1",
       std::string("P7\nWIDTH 4\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
           "\x0A\x14\x1E\x28\x32\x3C\x46\x50\x5A\x64\x6E\x78\x82\x8C\x96\xA0",
       {4, 1, {rgb(10, 20, 30), rgb(50, 60, 70), rgb(90, 100, 110), rgb(130, 140, 150)}}});
  all.push_back(
      {"P7 BLACKANDWHITE",
       std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n") +
           std::string("\x00\x01", 2),
       {2, 1, {gray(0), gray(255)}}});
  // With no TUPLTYPE line the depth decides: three samples are taken as red, green and blue.
  all.push_back(
      {"P7 without a tuple type, depth 3",
       std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n") + "\x05\x06\x07",
       {1, 1, {rgb(5, 6, 7)}}});
  return all;
}

TEST(PnmReader, EveryKindPixelForPixel) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    veldrix_test::ScratchFolder folder;
    veldrix_test::write_file(folder.path / "s.pnm", c.file);
    const veldrix_test::ProgramResult result =
        veldrix_test::run_program(folder.path, {"-g", "s.pnm"});
    EXPECT_EQ(result.status, 0) << result.errors;
    // The console uses the platform's line end, so the expected text is built with it instead of a
    // fixed newline.
    const std::string nl(veldrix::native_rules.line_end);
    // Compares the first console line only. If there is no line end, npos plus its size wraps
    // round to a small number, so the comparison fails without an exception.
    EXPECT_EQ(result.console.substr(0, result.console.find(nl) + nl.size()),
              "PNM detail : width=" + std::to_string(c.shown.width) +
                  ", height=" + std::to_string(c.shown.height) + nl);
    EXPECT_EQ(veldrix_test::read_file(folder.path / "s.pix"), expected_pix(c.shown));
    // The copy: a 24-bit bottom-up BMP file of the gray levels.
    const std::string copy = veldrix_test::read_file(folder.path / "g_s.bmp");
    // Fatal, because the reads at 18 and 22 below need the 54 bytes of the two BMP headers.
    ASSERT_GE(copy.size(), 54u);
    EXPECT_EQ(copy.substr(0, 2), "BM");
    EXPECT_EQ(veldrix_test::read_u32(copy, 18), static_cast<std::uint32_t>(c.shown.width));
    // A positive height is what makes a BMP file bottom-up; a top-down one would store it
    // negative.
    EXPECT_EQ(veldrix_test::read_u32(copy, 22), static_cast<std::uint32_t>(c.shown.height));
    // BMP rows are padded to a multiple of four bytes: width 3 needs 9 and takes 12, width 10
    // needs 30 and takes 32.
    const std::size_t row = (3 * static_cast<std::size_t>(c.shown.width) + 3) / 4 * 4;
    // Also fatal: it guarantees that each offset taken in the loops below lies inside the copy.
    ASSERT_EQ(copy.size(), 54 + row * static_cast<std::size_t>(c.shown.height));
    const std::string pix = expected_pix(c.shown);
    for (std::int32_t y = 0; y < c.shown.height; ++y) {
      for (std::int32_t x = 0; x < c.shown.width; ++x) {
        const veldrix_test::Rgb& p =
            c.shown.pixels[static_cast<std::size_t>((c.shown.height - 1 - y) * c.shown.width + x)];
        const auto level = static_cast<char>(veldrix_test::reference_gray(p));
        // Blue, green and red must all equal the gray level; the padding bytes are not compared.
        EXPECT_EQ(copy.substr(
                      54 + static_cast<std::size_t>(y) * row + 3 * static_cast<std::size_t>(x), 3),
                  std::string(3, level));
      }
    }
  }
}

// Refusals create nothing (status 1); a file cut short or with a sample past
// its maxval replaces nothing (status 2), and leaves no temporary file.
TEST(PnmReader, ProblemsAndWhatIsLeft) {
  // message is looked for on the console, detail must be the whole error text after the program
  // and file names. The last row has 21 header bytes and 3 of samples, the 24 its detail speaks
  // of.
  const struct {
    const char* name;
    std::string file;
    const char* message;
    const char* detail;
    int status;
  } rows[] = {
      {"maxval 0", "P5 1 1 0\n\x00", "PNM file error.", "maxval not from 1 to 65535", 1},
      {"maxval 70000", "P5 1 1 70000\n\x00", "PNM file error.", "maxval not from 1 to 65535", 1},
      {"width without height", "P6 3 x", "PNM file error.", "its width or height is not a number",
       1},
      {"cut in the header", "P6 3", "PNM file is truncated.", "ends inside its header", 2},
      {"cut in the samples", "P6 2 2 255\n\x01\x02\x03\x04", "PNM file is truncated.",
       "ends before its last pixel", 2},
      {"a sample past maxval", "P2 2 1 10\n3 11\n", "PNM file is damaged.",
       "a sample is larger than its maxval", 2},
      {"a negative sample", "P2 2 1 10\n3 -5\n", "PNM file is damaged.", "a negative sample", 2},
      {"a P1 digit 2", "P1 3 1\n0 2 1\n", "PNM file is damaged.", "a P1 digit other than 0 or 1",
       2},
      {"a letter for a sample", "P2 2 1 10\n3 x\n", "PNM file is damaged.",
       "a character that is not a digit", 2},
      {"a sign for a sample", "P3 1 1 255\n1 +2 3\n", "PNM file is damaged.",
       "a character that is not a digit", 2},
      {"a letter for a P1 digit", "P1 3 1\n0 1 o\n", "PNM file is damaged.",
       "a character that is not a digit", 2},
      {"a PAM tuple type not read",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", "PNM file error.",
       "a PAM tuple type other than BLACKANDWHITE, GRAYSCALE or RGB", 1},
      {"a bomb", "P6 100000 100000 255\n\x01\x02\x03", "PNM file error.",
       "claims 100000 x 100000 pixels, more than its 24 bytes can hold", 1},
  };
  const std::string nl(veldrix::native_rules.line_end);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    veldrix_test::ScratchFolder folder;
    veldrix_test::write_file(folder.path / "s.pnm", row.file);
    // Known contents from before the run, so that a replaced or emptied file can be told from one
    // left alone.
    veldrix_test::write_file(folder.path / "s.pix", "earlier");
    const veldrix_test::ProgramResult result =
        veldrix_test::run_program(folder.path, {"-c", "-g", "s.pnm"});
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.errors, std::string("veldrix: s.pnm: ") + row.detail + nl);
    // A search, not an equality, since other console text may come before the message.
    EXPECT_NE(result.console.find(row.message + nl), std::string::npos) << result.console;
    EXPECT_EQ(veldrix_test::read_file(folder.path / "s.pix"), "earlier");
    // The exact list rules out a gray copy, which -g asks for, as well as a temporary file.
    EXPECT_EQ(veldrix_test::files_in(folder.path), (std::vector<std::string>{"s.pix", "s.pnm"}));
  }
}

// A spool that cannot be written (here a file size limit; a full disk alike)
// is a write error of the PIX file: nothing replaced, nothing left.
TEST(PnmReader, ASpoolThatCannotBeWrittenIsAWriteErrorOfThePixFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell's ulimit";
#else
  // Plain samples go through the spool: 120000 bytes of it.
  std::string file = "P2 200 200 255\n";
  // i % 256 stays within the maxval of 255, so the samples are valid and only the write limit can
  // stop the run.
  for (int i = 0; i < 200 * 200; ++i) {
    file += std::to_string(i % 256) + " ";
  }
  veldrix_test::ScratchFolder folder;
  veldrix_test::write_file(folder.path / "s.pnm", file);
  veldrix_test::write_file(folder.path / "s.pix", "earlier");
  // The limit is set in the shell that starts the program, after the test has written s.pnm
  // itself. Shells count 64 blocks of 512 or 1024 bytes, at most 65536 bytes, well under what the
  // spool needs.
  const veldrix_test::ProgramResult result =
      veldrix_test::run_program(folder.path, {"s.pnm"}, "ulimit -f 64 && ");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.console, "PNM detail : width=200, height=200\nPIX file write error.\n");
  // The system's own wording for EFBIG is asked for, as it differs between platforms. The file
  // named is s.pix, the output, not the spool or the input.
  EXPECT_EQ(result.errors, "veldrix: s.pix: " + std::string(std::strerror(EFBIG)) + "\n");
  EXPECT_EQ(veldrix_test::read_file(folder.path / "s.pix"), "earlier");
  EXPECT_EQ(veldrix_test::files_in(folder.path), (std::vector<std::string>{"s.pix", "s.pnm"}));
#endif
}

}  // namespace
