// PIX and CSV files read back, strictly as veldrix writes them
// (core/pix_text.h): a PIX file is the seven header lines, then for each
// row the lines "x,y,g" of x from 0 on and an "S" line; a CSV file the same
// pixel lines alone. Rows go from y 0 (the bottom row) up; numbers are
// decimal with no sign or leading zero; g is 0 to 255; every line ends in
// CR LF. The width is the first row's; a file that ends after a whole row
// is whole (neither says its height). Any other line is damaged; a file
// that ends inside a line, the header or a row is truncated.
//
// As a source, a PIX file is read whole first (its gray levels kept in
// memory: at most one byte for every 8 of the file) and its rows handed
// out as gray triples, stored bottom row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/problem.h"
#include "formats/top_first.h"
#include "io/byte_stream.h"

namespace veldrix {

/// "VERSION=6" and a line end: a PIX file (its line ends are checked when read).
bool is_pix(const unsigned char* bytes, std::size_t size);

/// "0,0," and a digit: a CSV file.
bool is_csv_text(const unsigned char* bytes, std::size_t size);

/// What a read of a PIX or CSV file found.
struct TextScan {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Cause cause = Cause::none;  // truncated, damaged, read_error or no_memory
  std::uint64_t line = 0;     // of the fault, from 1
  std::string detail;         // the fault in a few words
};

/// Reads the PIX (csv false) or CSV file open as stream to its end (and
/// closes it). Returns the size it holds, or the first fault and its line.
/// The gray levels go to levels, row after row, unless it is null.
TextScan scan_text(ByteReader& stream, bool csv, std::vector<unsigned char>* levels);

/// Opens the PIX file open as stream as a picture stored bottom row first.
/// Returns none, or the first fault as truncated, damaged, read_error or
/// no_memory (nothing is converted then: the file gives no outputs).
Problem open_pix(ByteReader& stream, const std::string& name, TopFirstPicture& picture);

}  // namespace veldrix
