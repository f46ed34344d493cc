// The outputs of a conversion, each owning its file:
//   PIX file   the PIX header, then the pixel lines and an "S" line per row
//   CSV file   the same pixel lines, nothing else
//   gray copy  the source's 54 header bytes unchanged, then for every pixel
//              its gray level three times (blue, green, red) and after each
//              row the source's own alignment bytes, so the copy has the
//              source's header and row layout
// They are created in the order CSV, PIX, copy, and written row by row; the
// first failure of any of them ends the run.
//
// Each output that is (or would be) a regular file is written to a temporary
// file beside its final name and renamed over it only when every output is
// whole and closed; otherwise every temporary file is removed and the files
// under the final names stay as they were. A device or FIFO is written
// directly. Clashes are found on the files themselves (device and inode),
// before anything is created and again just before the renames: an output
// that is the source, two outputs that are one file, standard output that is
// the source or an output. The temporary files' blocks are reserved before
// they are written (see byte_stream.h), for every output or for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_stream.h"
#include "command_line.h"
#include "pix_text.h"
#include "source_bitmap.h"

namespace veldrix {

/// Why the outputs could not be made, one value per message.
enum class OutputProblem {
  none,
  pix_write,  // cannot be created, written, closed or put in place
  csv_write,
  gray_write,
  pix_is_source,  // the output is the source file itself
  csv_is_source,
  gray_is_source,
  csv_is_pix,  // two outputs are one file
  gray_is_pix,
  gray_is_csv,
  console_is_source,  // standard output is that file
  console_is_pix,
  console_is_csv,
  console_is_gray,
  no_memory,      // for the outputs' buffers
  console_write,  // standard output cannot be written (not a closed pipe)
};

/// The message for a problem ("PIX file write error.", ...; empty for none).
const char* output_message(OutputProblem problem);

/// True for the problems told on standard error: those where standard
/// output is a file that must not be written.
inline bool told_on_standard_error(OutputProblem problem) {
  return problem >= OutputProblem::console_is_source && problem <= OutputProblem::console_is_gray;
}

/// True for the clashes, found before anything replaced a file.
inline bool is_clash(OutputProblem problem) {
  return problem >= OutputProblem::pix_is_source && problem <= OutputProblem::console_is_gray;
}

struct PixOutput {
  ByteWriter file;
  Destination place;
  LineCursor lines;    // where the next pixel line stands
  bool plain = false;  // lines from the plain formatter
};

struct CsvOutput {
  ByteWriter file;
  Destination place;
};

struct GrayOutput {
  ByteWriter file;
  Destination place;
};

struct Outputs {
  bool csv_wanted = false;
  bool gray_wanted = false;
  PixOutput pix;
  CsvOutput csv;
  GrayOutput gray;
  FileIdentity source;            // the open source
  FileIdentity console;           // standard output, when it is a regular file
  std::uint64_t source_size = 0;  // of the source file; 0 where not known
};

/// Finds where each wanted output goes (links followed), checks the clashes
/// against source and console (the open files' identities), notes the size
/// of the source file (when its name still leads to it) and reserves every
/// buffer. Creates nothing. Returns none, the first clash in the order
/// PIX, CSV, copy against the source, against each other, then the console
/// against the source, PIX, CSV, copy; or no_memory.
OutputProblem prepare_outputs(Outputs& out, const ConversionSettings& settings,
                              const FileIdentity& source, const FileIdentity& console);

/// Creates the prepared outputs (CSV, PIX with its header, gray copy with
/// header_bytes, bitmap_header_size of them) and reserves the blocks of the
/// temporary files for the most the picture of header_bytes can write from a
/// source of its size, where the file systems can and have room for all of
/// them (nothing when the source's size is not known). Returns none, or the
/// problem of the first that cannot be created (abandon_outputs() then
/// removes the rest); a reservation refused is no problem.
OutputProblem create_outputs(Outputs& out, const unsigned char* header_bytes);

/// Writes what the source handed out, with levels[r * rows.count + i] the
/// gray level of pixel i of row r: the pixel lines to the PIX and CSV files
/// and the copy's bytes; where the rows end, each row's "S" line and its
/// alignment bytes in the copy.
void write_rows(Outputs& out, const unsigned char* levels, const PixelRows& rows);

/// Ends a row the source cut short: its "S" line.
void end_cut_row(Outputs& out);

/// The first output that has failed so far, in the order PIX, CSV, copy.
inline OutputProblem output_problem(const Outputs& out) {
  if (out.pix.file.failed) {
    return OutputProblem::pix_write;
  }
  if (out.csv.file.failed) {
    return OutputProblem::csv_write;
  }
  if (out.gray.file.failed) {
    return OutputProblem::gray_write;
  }
  return OutputProblem::none;
}

/// Flushes and closes every output (PIX, CSV, copy). Returns the first
/// problem in that order, or none.
OutputProblem close_outputs(Outputs& out);

/// After close_outputs(): checks the clashes again on the files now under the
/// final names, then renames each temporary file over its final name, PIX,
/// CSV, copy. Returns none; a clash (nothing renamed); or the write problem
/// of a rename that failed (the outputs renamed before it stay).
OutputProblem place_outputs(Outputs& out);

/// Closes what is open and removes every temporary file: the files under the
/// final names stay as they were.
void abandon_outputs(Outputs& out);

}  // namespace veldrix
