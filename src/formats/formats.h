// The one table of formats: each row a format's name as the messages give
// it, its signature test (its first bytes, never its name), its opener,
// the library it is read through, what it reads and the rows of its own
// causes in the problem table. The sniffer, the
// formats --version and --help list, veldrix_formats(), the fuzzers and the
// tests read it; a format's signature and opener live in its own folder
// beside its reader. A second table lists the kinds the program knows but
// does not read, so that they are refused with what they are.
//
// The first row is BMP's: files of no kind listed go to its reader, which
// tells what they are not, and its name is the source's before its kind is
// known ("BMP file open error.").
#pragma once

#include <cstddef>
#include <string>

#include "core/problem.h"
#include "formats/top_first.h"

namespace veldrix {

struct Format {
  const char* name;  // as the messages name it: "PNG"
  bool (*is_a)(const unsigned char* bytes, std::size_t size);
  std::size_t signature_size;  // the most first bytes is_a looks at
  // Null where this build does not read the format, and for BMP's row,
  // which has a reader of its own (formats/bmp/bmp_reader.h).
  TopFirstOpener open;
  const char* library;  // read through; "" for none
  const char* reads;    // what of it is read
  CauseRows causes;     // its own causes' rows: none, or its header's rules
};

/// A kind of file known but not read.
struct UnreadKind {
  const char* name;  // "PDF"
  bool (*is_a)(const unsigned char* bytes, std::size_t size);
  std::size_t signature_size;
};

struct FormatTable {
  const Format* rows;
  std::size_t count;
};

struct UnreadKinds {
  const UnreadKind* rows;
  std::size_t count;
};

/// The formats, BMP's row first.
FormatTable formats();

/// The kinds known but not read.
UnreadKinds unread_kinds();

/// What the first bytes of a file are.
struct Sniffed {
  const Format* format = nullptr;  // BMP's row for a file of no kind listed
  const char* unread = nullptr;    // else a kind not read: "PDF"
};

/// The format of the file whose first size bytes are bytes: the first row
/// whose signature they match, else a kind not read, else BMP's row.
Sniffed sniff(const unsigned char* bytes, std::size_t size);

/// The longest signature of either table: the sniffer reads this many
/// first bytes before it chooses (fewer only where the file has fewer).
std::size_t longest_signature();

/// Whether format is read by this build (BMP always is).
bool is_readable(const Format& format);

/// The formats this build reads, as --version lists them: "BMP, PNM, PNG".
const char* readable_formats();

/// The one problem table: core's rows (core/problem.h) and each format's.
/// Whether number is a cause's.
bool is_cause(int number);

/// The row of the table for cause (all empty, status 1, for a number that
/// is no cause's).
CauseFacts facts_of(Cause cause);

/// The whole message of a problem: "PNG file is truncated.".
std::string message_of(Cause cause, const char* format);
inline std::string message_of(const Problem& problem) {
  return message_of(problem.cause, problem.format);
}

}  // namespace veldrix
