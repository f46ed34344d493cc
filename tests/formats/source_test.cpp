#include "formats/source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/conversion.h"
#include "core/outputs.h"
#include "format_samples.h"
#include "test_support.h"
#include "veldrix.h"

namespace {

// Opens bytes as a source named "s.bmp" and returns the problem; the source
// is closed again.
veldrix::Problem opened(const std::string& bytes) {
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

TEST(OpenSource, AFormatsProblemsNameIt) {
  const veldrix::Problem problem = opened("P6\n-1 2 255\n");
  EXPECT_EQ(problem.cause, veldrix::Cause::format_refused);
  EXPECT_EQ(veldrix::message_of(problem), "PNM file error.");
}

// A source handed out step bytes a call, as a pipe or a socket gives them.
struct Pieces {
  const std::string* bytes;
  std::size_t step;
  std::size_t at = 0;
};

std::ptrdiff_t read_pieces(void* user, void* buffer, std::size_t size) {
  Pieces& pieces = *static_cast<Pieces*>(user);
  std::size_t count = pieces.bytes->size() - pieces.at;
  count = std::min({count, size, pieces.step});
  std::memcpy(buffer, pieces.bytes->data() + pieces.at, count);
  pieces.at += count;
  return static_cast<std::ptrdiff_t>(count);
}

int append_text(void* user, const void* bytes, std::size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), size);
  return 0;
}

// Converts the sample through the C interface, its bytes from memory or
// (step > 0) from a read callback step bytes a call; the PIX text to pix,
// the format opened (or the message of the refusal) to format.
veldrix_error converted(const veldrix_test::FormatSample& sample, std::size_t step,
                        const std::string& spool, std::string& pix, std::string& format) {
  veldrix_context* context = veldrix_context_new();
  Pieces pieces{&sample.bytes, step};
  if (step == 0) {
    veldrix_source_memory(context, sample.bytes.data(), sample.bytes.size());
  } else {
    veldrix_source_callback(context, read_pieces, &pieces);
  }
  veldrix_source_name(context, sample.name.c_str());
  veldrix_spool_folder(context, spool.c_str());
  veldrix_output_callback(context, VELDRIX_PIX, append_text, &pix);
  veldrix_error error = veldrix_open(context);
  // A refusal names the format in its message: "TIFF file error.".
  format = error == VELDRIX_OK ? veldrix_format(context) : veldrix_error_message(context);
  if (error == VELDRIX_OK) {
    error = veldrix_convert(context);
  }
  veldrix_context_free(context);
  return error;
}

// However few bytes each read gives, the format is chosen by its whole
// signature and the picture read as from memory (TIFF, which must seek,
// refused as such).
TEST(OpenSource, ShortReadsOfACallbackFindEveryFormat) {
#if defined(__SANITIZE_ADDRESS__)
  // After these conversions LeakSanitizer's scan at the exit crashes on a
  // dynamic thread-local block of a loaded picture library (GCC 12's
  // runtime: "Tracer caught signal 11"); the release build runs it.
  GTEST_SKIP() << "LeakSanitizer crashes on a loaded library's thread-local block here";
#endif
  const veldrix_test::ScratchFolder folder;
  const std::vector<veldrix_test::FormatSample> samples = veldrix_test::format_samples();
  std::size_t readable = 0;
  const veldrix::FormatTable table = veldrix::formats();
  for (std::size_t i = 0; i < table.count; ++i) {
    readable += veldrix::is_readable(table.rows[i]) ? 1u : 0u;
  }
  EXPECT_EQ(samples.size(), readable) << "a format without a sample";
  for (const auto& sample : samples) {
    std::string whole;
    std::string format;
    ASSERT_EQ(converted(sample, 0, folder.path.string(), whole, format), VELDRIX_OK)
        << sample.format;
    ASSERT_EQ(format, sample.format);
    const bool seeks = format == "TIFF";
    for (const std::size_t step : {1u, 2u, 3u, 4u, 7u, 8u, 11u}) {
      SCOPED_TRACE(std::string(sample.format) + ", " + std::to_string(step) + " bytes a call");
      std::string pix;
      const veldrix_error error = converted(sample, step, folder.path.string(), pix, format);
      EXPECT_EQ(format, seeks ? "TIFF file error." : sample.format);
      EXPECT_EQ(error, seeks ? VELDRIX_E_CANNOT_SEEK : VELDRIX_OK);
      EXPECT_EQ(pix, seeks ? "" : whole);
    }
  }
}

// A source of the tests: its bytes step at a time, seekable, whose read
// number fail (counted from 1) fails with EIO; 0: none fails.
struct FailingSource {
  const std::string* bytes;
  std::size_t step;
  unsigned fail;
  std::size_t at = 0;
  unsigned reads = 0;
  bool failed_at_end = false;  // the failing read came after every byte
};

std::ptrdiff_t read_failing(void* user, void* buffer, std::size_t size) {
  FailingSource& source = *static_cast<FailingSource*>(user);
  if (++source.reads == source.fail) {
    source.failed_at_end = source.at >= source.bytes->size();
    return -EIO;
  }
  const std::size_t left = source.at < source.bytes->size() ? source.bytes->size() - source.at : 0;
  const std::size_t count = std::min({left, size, source.step});
  std::memcpy(buffer, source.bytes->data() + source.at, count);
  source.at += count;
  return static_cast<std::ptrdiff_t>(count);
}

bool seek_failing(void* user, std::uint64_t offset) {
  static_cast<FailingSource*>(user)->at = static_cast<std::size_t>(offset);
  return true;
}

// Opens and converts sample from source, by the gray levels' route or the
// trace's; returns the problem, the PIX text in pix.
veldrix::Problem convert_from(const veldrix_test::FormatSample& sample, FailingSource& source,
                              bool trace, const std::string& spool, std::string& pix) {
  veldrix::ByteReader stream;
  EXPECT_TRUE(veldrix::open_seekable_pull_reader(stream, read_failing, seek_failing, &source,
                                                 sample.bytes.size()));
  veldrix::OpenSource opened;
  veldrix::Problem problem = veldrix::open_stream_source(std::move(stream), sample.name,
                                                         spool + "/s.pix", nullptr, opened);
  if (failed(problem)) {
    return problem;
  }
  veldrix::ConversionSettings settings;
  settings.trace_wanted = trace;
  veldrix::OutputTargets targets;
  const auto pix_kind = static_cast<std::size_t>(veldrix::OutputKind::pix);
  targets.sinks[pix_kind] = {append_text, &pix};
  veldrix::ConversionObserver observer;
  veldrix::ConversionResult result =
      veldrix::convert_picture(settings, opened.rows, targets, observer);
  return std::move(result.problem);
}

// Every read of every format made to fail in turn, by both routes: the
// first read is the source's open error, every later one its format's read
// error, never a refusal, damage or a whole conversion.
TEST(OpenSource, EveryReadOfEveryFormatFailsInTurn) {
  const veldrix_test::ScratchFolder folder;
  for (const auto& sample : veldrix_test::format_samples()) {
    for (const bool trace : {false, true}) {
      std::string whole;
      FailingSource clean{&sample.bytes, 16, 0};
      ASSERT_FALSE(failed(convert_from(sample, clean, trace, folder.path.string(), whole)))
          << sample.format;
      unsigned failures = 0;
      for (unsigned fail = 1; fail <= clean.reads; ++fail) {
        SCOPED_TRACE(std::string(sample.format) + (trace ? ", traced" : "") + ", read " +
                     std::to_string(fail) + " of " + std::to_string(clean.reads) + " fails");
        FailingSource source{&sample.bytes, 16, fail};
        std::string pix;
        const veldrix::Problem problem =
            convert_from(sample, source, trace, folder.path.string(), pix);
        if (source.reads < fail || (source.failed_at_end && !failed(problem))) {
          // Read no further, or only to find the end after the picture's
          // last byte: the picture is whole.
          EXPECT_FALSE(failed(problem)) << problem.detail;
          continue;
        }
        ++failures;
        // The first read, and BMP's header, are the source's opening (the
        // BMP reader's rule); every other read is the format's read error.
        const bool opening = problem.cause == veldrix::Cause::cannot_open;
        EXPECT_TRUE(opening ? fail == 1 || std::string(sample.format) == "BMP"
                            : problem.cause == veldrix::Cause::read_error)
            << static_cast<int>(problem.cause) << " " << problem.detail;
        EXPECT_EQ(
            veldrix::message_of(problem),
            opening ? "BMP file open error." : std::string(sample.format) + " file read error.");
        // The system's words, after where the reader was ("line 3: ").
        const std::string words = "Input/output error";
        EXPECT_TRUE(
            problem.detail.size() >= words.size() &&
            problem.detail.compare(problem.detail.size() - words.size(), words.size(), words) == 0)
            << problem.detail;
      }
      EXPECT_GT(failures, 2u) << sample.format;
    }
  }
}

}  // namespace
