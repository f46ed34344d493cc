/*
 * Pins down what the user and the calling shell get for each cause of failure: the message, the
 * streams it goes to and the exit status. The first test walks a full table with BMP as the source
 * format, the second repeats some causes with PNG to separate messages built from the format name
 * from fixed ones. The last test covers the text for a system error number.
 */
#include "core/problem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using veldrix::Cause;
using veldrix::Told;

// The whole table, each row written out: a changed text, stream or status
// of any cause fails here.
TEST(ProblemTable, EveryCauseWithItsMessageStreamAndStatus) {
  // Short names keep each table row on one line. In the table, error_only goes with the five
  // causes that concern console output; the others are told on both streams.
  constexpr Told both = Told::output_and_error;
  constexpr Told error = Told::error_only;
  // Status 2 stands for trouble while reading the picture's data or writing an output, status 1
  // for the other failures. Two rows have status 0: none, and console_write, which has a message
  // but does not turn the status into a failure.
  const struct {
    Cause cause;
    const char* message;
    Told told;
    int status;
  } rows[] = {
      {Cause::none, "", both, 0},
      {Cause::cannot_open, "BMP file open error.", both, 1},
      {Cause::bad_signature, "BMP file open error.", both, 1},
      {Cause::file_too_short, "BMP file error.", both, 1},
      {Cause::header_size, "BMP file error.", both, 1},
      {Cause::header_cut_short, "BMP file error.", both, 1},
      {Cause::compression, "BMP file error.", both, 1},
      {Cause::bits_per_pixel, "BMP file error.", both, 1},
      {Cause::negative_width, "BMP file error.", both, 1},
      {Cause::zero_width, "BMP file error.", both, 1},
      {Cause::height_too_low, "BMP file error.", both, 1},
      {Cause::top_down_rle, "BMP file error.", both, 1},
      {Cause::masks_cut_short, "BMP file error.", both, 1},
      {Cause::bad_mask, "BMP file error.", both, 1},
      {Cause::data_offset, "BMP file error.", both, 1},
      {Cause::rle_too_large, "BMP file error.", both, 1},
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
  // One row per cause, in the enum's order: a cause added without a row
  // shifts every later one.
  static_assert(sizeof rows / sizeof rows[0] == static_cast<std::size_t>(Cause::console_write) + 1,
                "a row for every cause");
  for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.message);
    // The row's position must equal the enum value. Together with the size check above, which
    // relies on console_write being the last enumerator, this rules out a missing, doubled or
    // swapped row. A cause inserted in the middle of the enum makes the table one row too short,
    // and the build stops.
    EXPECT_EQ(static_cast<std::size_t>(row.cause), i);
    const veldrix::CauseFacts facts = veldrix::facts_of(row.cause);
    // The message is asked for separately because it depends on the format name, while stream and
    // status come from facts_of by the cause alone.
    EXPECT_EQ(veldrix::message_of(row.cause, "BMP"), row.message);
    EXPECT_EQ(facts.told, row.told);
    EXPECT_EQ(facts.status, row.status);
  }
}

// The source's causes name its format; the rest are fixed texts.
TEST(ProblemTable, MessagesOfTheSourceNameItsFormat) {
  // The last two rows are the counterpart: their texts must not change with the format passed in.
  // The console_is_source message keeps the word BMP even when PNG is given, so it must not be
  // built from the format name.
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

// An error number of 0 means that no system error was recorded, and strerror(0) would describe
// success. The caller's own words are therefore returned in that case, and with a real number they
// give way to the system's text.
TEST(ProblemTable, SystemCauseFallsBackWhenNoErrorIsKnown) {
  EXPECT_EQ(veldrix::system_cause(0, "write error"), "write error");
  // The expected text comes from strerror and not from a literal, since its wording differs
  // between platforms.
  EXPECT_EQ(veldrix::system_cause(ENOENT, "write error"), std::string(std::strerror(ENOENT)));
}

}  // namespace
