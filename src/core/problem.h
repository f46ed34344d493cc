// Every way a conversion can go wrong, one value per cause, and the one
// table of what is told of each: the message on standard output (the
// program's fixed texts, byte for byte), whether standard output hears of
// it at all, and the exit status it gives the file.
//
// A cause travels as a Problem, with the file it is about and the cause in
// a few words for standard error ("negative width -3"), and the other file
// the words name ("is the source" x.bmp); the front ends say them as they
// like. A Problem of no_memory with no subject comes from where even its
// words could not be had: it is about the file being converted.
#pragma once

#include <cstddef>
#include <string>

namespace veldrix {

// A cause's number is its C code (include/veldrix.h), which never moves.
// A format's own causes (the rules of its header) are numbered and given
// their rows by the format: 3 to 15 are the BMP header's
// (formats/bmp/bmp_header.h). The one table, core's rows and each format's,
// is facts_of() (formats/formats.h).
enum class Cause : int {
  none = 0,
  // The source cannot be opened or is not a picture the program reads.
  cannot_open = 1,    // no such file, no permission, not readable
  bad_signature = 2,  // not of a format the program reads
  cannot_seek = 16,   // the source must seek and cannot (a pipe)
  // Other formats' headers.
  format_refused,  // the header of a PNG, JPEG, ... file not accepted
  too_large,       // more pixels than the file's size can honestly hold
  // The rows, once the outputs are in place with what was read.
  read_error,
  source_changed,  // changed while it was read
  truncated,       // ends before its last pixel
  damaged,         // a checksum or a code that is wrong
  // An output cannot be created, written, closed or put in place.
  pix_write,
  csv_write,
  gray_write,
  // Clashes, found before any file is replaced.
  pix_is_source,
  csv_is_source,
  gray_is_source,
  csv_is_pix,  // two outputs are one file
  gray_is_pix,
  gray_is_csv,
  console_is_source,  // standard output is that file
  console_is_pix,
  console_is_csv,
  console_is_gray,
  pix_in_call,  // would replace another source or output of the same call
  csv_in_call,
  gray_in_call,
  // The command line.
  output_folder,  // the folder of -o is missing or not a folder
  // The program itself.
  no_memory,
  console_write,  // standard output cannot be written (not a closed pipe)
  // No cause: the C interface's own code for a call it refuses
  // (VELDRIX_E_USAGE), which has no row; a cause added after it takes the
  // next code.
  usage_code,
  // A caller's callback ended the call: its progress asked to stop, or it
  // let an exception out.
  cancelled,
  callback_failed,
};

/// The number no cause has.
constexpr Cause reserved_cause = Cause::usage_code;

/// Every cause's number is below this.
constexpr int cause_room = 64;

/// Where a cause is told: on standard output with its detail line on
/// standard error, or on standard error alone (standard output is a file
/// that must not be written, or cannot be written at all).
enum class Told { output_and_error, error_only };

struct CauseFacts {
  // "BMP file error."; for a cause of the source, what follows the name of
  // its format (" file error."); empty for none.
  const char* message;
  bool of_source;  // the message starts with the source's format
  Told told;
  int status;  // of the file: 0 none, 1 refused (nothing replaced), 2 not whole
};

/// One row of the problem table.
struct CauseRow {
  Cause cause;
  CauseFacts facts;
};

/// Some rows of the table: core's, or a format's own.
struct CauseRows {
  const CauseRow* rows;
  std::size_t count;
};

template <std::size_t count>
constexpr CauseRows rows_of(const CauseRow (&rows)[count]) {
  return {rows, count};
}

/// The row of a cause of a source's header: a file error, refused.
constexpr CauseRow header_cause(Cause cause) {
  return {cause, {" file error.", true, Told::output_and_error, 1}};
}

namespace core_rows {
constexpr Told both = Told::output_and_error;
constexpr Told error = Told::error_only;
// Core's rows of the table, in number order.
inline constexpr CauseRow rows[] = {
    {Cause::none, {"", false, both, 0}},
    {Cause::cannot_open, {" file open error.", true, both, 1}},
    {Cause::bad_signature, {" file open error.", true, both, 1}},
    header_cause(Cause::cannot_seek),
    header_cause(Cause::format_refused),
    header_cause(Cause::too_large),
    {Cause::read_error, {" file read error.", true, both, 2}},
    {Cause::source_changed, {" file changed while it was read.", true, both, 2}},
    {Cause::truncated, {" file is truncated.", true, both, 2}},
    {Cause::damaged, {" file is damaged.", true, both, 2}},
    {Cause::pix_write, {"PIX file write error.", false, both, 2}},
    {Cause::csv_write, {"CSV file write error.", false, both, 2}},
    {Cause::gray_write, {"GrayscaleBMP file write error.", false, both, 2}},
    {Cause::pix_is_source, {"PIX file would replace the source.", false, both, 1}},
    {Cause::csv_is_source, {"CSV file would replace the source.", false, both, 1}},
    {Cause::gray_is_source, {"GrayscaleBMP file would replace the source.", false, both, 1}},
    {Cause::csv_is_pix, {"CSV file would replace the PIX file.", false, both, 1}},
    {Cause::gray_is_pix, {"GrayscaleBMP file would replace the PIX file.", false, both, 1}},
    {Cause::gray_is_csv, {"GrayscaleBMP file would replace the CSV file.", false, both, 1}},
    {Cause::console_is_source, {"BMP file would receive the console output.", false, error, 1}},
    {Cause::console_is_pix, {"PIX file would receive the console output.", false, error, 1}},
    {Cause::console_is_csv, {"CSV file would receive the console output.", false, error, 1}},
    {Cause::console_is_gray,
     {"GrayscaleBMP file would receive the console output.", false, error, 1}},
    {Cause::pix_in_call, {"PIX file would replace a file of this call.", false, both, 1}},
    {Cause::csv_in_call, {"CSV file would replace a file of this call.", false, both, 1}},
    {Cause::gray_in_call, {"GrayscaleBMP file would replace a file of this call.", false, both, 1}},
    {Cause::output_folder, {"Output folder error.", false, both, 1}},
    {Cause::no_memory, {"Not enough memory.", false, both, 1}},
    // The files are what the status tells of; the console's loss is told.
    {Cause::console_write, {"Console write error.", false, error, 0}},
    {Cause::cancelled, {"Conversion cancelled.", false, both, 1}},
    {Cause::callback_failed, {"A callback failed.", false, both, 1}},
};
}  // namespace core_rows

/// Core's rows of the problem table.
constexpr CauseRows core_causes() { return rows_of(core_rows::rows); }

struct Problem {
  Cause cause = Cause::none;
  std::string subject;      // the file it is about; empty when none is
  std::string detail;       // the cause in a few words, no full stop
  const char* format = "";  // of the source, for its causes' messages: set where it is opened
  std::string named{};      // a second file the detail ends with, if any
};

inline bool failed(const Problem& problem) { return problem.cause != Cause::none; }

/// The system's words for errno, or otherwise when it left none.
std::string system_cause(int error, const char* otherwise);

}  // namespace veldrix
