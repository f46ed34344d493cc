// The outputs of a conversion, each owning its file:
//   PIX file   the PIX header, then the pixel lines and an "S" line per row
//   CSV file   the same pixel lines, nothing else
//   gray copy  the source's 54 header bytes unchanged, then for every pixel
//              its gray level three times (blue, green, red) and after each
//              row the source's own alignment bytes, so the copy has the
//              source's header and row layout
// They are created in the order CSV, PIX, copy, and written row by row; the
// first failure of any of them ends the run.
#pragma once

#include <cstddef>
#include <string>

#include "byte_stream.h"
#include "command_line.h"
#include "pix_text.h"
#include "source_bitmap.h"

namespace veldrix {

/// Why an output could not be made, one value per message.
enum class OutputProblem {
  none,
  pix_write,  // cannot be created, written or closed
  csv_write,
  gray_write,
  pix_is_source,  // the output name names the source file itself
  csv_is_source,
  gray_is_source,
};

/// The message for a problem ("PIX file write error.", ...; empty for none).
const char* output_message(OutputProblem problem);

struct PixOutput {
  ByteWriter file;
  LineCursor lines;    // where the next pixel line stands
  bool plain = false;  // lines from the plain formatter
};

struct CsvOutput {
  ByteWriter file;
};

struct GrayOutput {
  ByteWriter file;
};

struct Outputs {
  bool csv_wanted = false;
  bool gray_wanted = false;
  PixOutput pix;
  CsvOutput csv;
  GrayOutput gray;
};

/// Returns the problem if an output name names the source file itself (same
/// file, so hard and symbolic links count), or none.
OutputProblem check_outputs_against_source(const ConversionSettings& settings);

/// Creates the wanted outputs (CSV, PIX with its header, gray copy with
/// header_bytes, bitmap_header_size of them), replacing files of their names.
/// Returns none, or the problem of the first that cannot be created.
OutputProblem create_outputs(Outputs& out, const ConversionSettings& settings,
                             const unsigned char* header_bytes);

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
OutputProblem finish_outputs(Outputs& out);

}  // namespace veldrix
