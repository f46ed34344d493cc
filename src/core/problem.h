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

#include <string>

namespace veldrix {

enum class Cause {
  none,
  // The source cannot be opened or is not a picture the program reads.
  cannot_open,    // no such file, no permission, not readable
  bad_signature,  // not of a format the program reads
  // The BMP header, one value per rule in the order checked.
  file_too_short,    // fewer than 18 bytes
  header_size,       // not 12, 16, 40, 52, 56, 64, 108 or 124
  header_cut_short,  // the file ends inside the header
  compression,       // not one the program reads (under this header)
  bits_per_pixel,    // not a depth of that compression
  negative_width,
  zero_width,       // width 0 with rows
  height_too_low,   // height INT32_MIN, whose rows cannot be counted
  top_down_rle,     // run-length encoded rows stored top-down
  masks_cut_short,  // the file ends inside masks that follow the header
  bad_mask,         // a mask that is not one run of bits inside the pixel
  data_offset,      // the pixel data would start inside the header or masks
  rle_too_large,    // far more pixels than run-length data could describe
  cannot_seek,      // a top-down file read from a pipe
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
  // A cause's number is its C code (include/veldrix.h), and 42 is the C
  // interface's own VELDRIX_E_USAGE: a cause added here takes 43 on, and
  // becomes last_cause.
};

/// The cause with the highest number.
constexpr Cause last_cause = Cause::console_write;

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

/// The row of the table for cause.
CauseFacts facts_of(Cause cause);

struct Problem {
  Cause cause = Cause::none;
  std::string subject;         // the file it is about; empty when none is
  std::string detail;          // the cause in a few words, no full stop
  const char* format = "";  // of the source, for its causes' messages: set where it is opened
  std::string named{};         // a second file the detail ends with, if any
};

inline bool failed(const Problem& problem) { return problem.cause != Cause::none; }

/// The whole message of a problem: "PNG file is truncated.".
std::string message_of(Cause cause, const char* format);
inline std::string message_of(const Problem& problem) {
  return message_of(problem.cause, problem.format);
}

/// The system's words for errno, or otherwise when it left none.
std::string system_cause(int error, const char* otherwise);

}  // namespace veldrix
