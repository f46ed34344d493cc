/*
 * Hands short byte strings to open_stream_source from memory and checks the problem it returns.
 * The first bytes decide the outcome: a known but unread kind is named with advice on converting
 * it, a PNM header gets PNM's own problem, and whatever is not recognised is reported as a bad BMP
 * file. No files on disk are needed, as the names s.bmp and s.pix only serve the messages.
 */
#include "formats/source.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Opens bytes as a source named "s.bmp" and returns the problem; the source
// is closed again.
veldrix::Problem opened(const std::string& bytes) {
  // The reader is moved into the source, so closing the source is the one cleanup needed, and it
  // is done whether or not opening succeeded.
  veldrix::ByteReader stream;
  EXPECT_TRUE(veldrix::open_memory_reader(stream, bytes.data(), bytes.size()));
  veldrix::OpenSource source;
  veldrix::Problem problem =
      veldrix::open_stream_source(std::move(stream), "s.bmp", "s.pix", nullptr, source);
  veldrix::close_source(source.rows);
  return problem;
}

TEST(OpenSource, KindsNotReadAreRefusedWithWhatTheyAre) {
  // On Windows a picture tool of that system, naming the first page of a
  // kind that can hold several.
#if defined(_WIN32)
  const std::string advice = "; convert it first, e.g. magick FILE FILE.bmp";
  const std::string first_page = "; convert it first, e.g. magick FILE[0] FILE.bmp";
#else
  const std::string advice = "; convert it first, e.g. convert FILE -auto-orient FILE.bmp";
  const std::string& first_page = advice;
#endif
  const struct {
    std::string bytes;
    std::string detail;
  } rows[] = {
      {"%PDF-1.7\n", "a PDF picture, which is not read" + first_page},
      {"v/1\x01" + std::string(8, '\0'), "an OpenEXR picture, which is not read" + advice},
      {"8BPS", "a Photoshop picture, which is not read" + advice},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.detail);
    const veldrix::Problem problem = opened(row.bytes);
    EXPECT_EQ(problem.cause, veldrix::Cause::bad_signature);
    EXPECT_EQ(problem.subject, "s.bmp");
    EXPECT_EQ(problem.detail, row.detail);
    // The kind shows only in the detail; the message itself stays the BMP one, even for a PDF
    // file.
    EXPECT_EQ(veldrix::message_of(problem), "BMP file open error.");
  }
}

TEST(OpenSource, ShortAndUnknownFilesGoToTheBmpReader) {
  const struct {
    std::string bytes;
    veldrix::Cause cause;
    std::string detail;
  } rows[] = {
      {"", veldrix::Cause::bad_signature, "not a BMP file (empty)"},
      {"\x89PNG", veldrix::Cause::bad_signature, "not a BMP file (starts with 89 50)"},
      {"P6", veldrix::Cause::bad_signature, "not a BMP file (starts with 50 36)"},
      {"BM", veldrix::BmpCause::file_too_short, "not a BMP file (2 bytes)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.detail);
    const veldrix::Problem problem = opened(row.bytes);
    EXPECT_EQ(problem.cause, row.cause);
    EXPECT_EQ(problem.detail, row.detail);
    EXPECT_STREQ(problem.format, "BMP");
  }
}

// Here P6 is followed by a line end and a header, so PNM takes the file and refuses its width of
// -1 under its own name.
TEST(OpenSource, AFormatsProblemsNameIt) {
  const veldrix::Problem problem = opened("P6\n-1 2 255\n");
  EXPECT_EQ(problem.cause, veldrix::Cause::format_refused);
  EXPECT_EQ(veldrix::message_of(problem), "PNM file error.");
}

}  // namespace
