// The run: reads the command line, opens and checks the source, creates the
// outputs, converts the rows in one loop (read a run of pixels, gray levels,
// pixel lines to each output; progress after each row; the trace with "-d"),
// closes everything, puts the outputs in place and says how it went. It owns
// the console, the signals and the exit status; nothing below it prints.
//
// Exit status:
//   0  complete: every output is in place and whole
//   1  usage text; source rejected; a clash (an output is the source, two
//      outputs are one file, standard output is one of them); no memory.
//      No file was replaced.
//   2  not whole. After a write failure (an output that cannot be created,
//      written, closed or renamed) no file was replaced: the earlier files
//      are as they were. After a truncated source, a read error or a source
//      changed while it was read, the outputs hold what was read.
// SIGINT, SIGTERM and SIGHUP remove the temporary files and then end the
// program as the signal would; SIGPIPE and SIGXFSZ are ignored, so that the
// write that meets them fails instead. A console that cannot be written
// never stops the conversion; the status tells of the files.
#pragma once

#include "byte_stream.h"
#include "command_line.h"
#include "source_bitmap.h"

namespace veldrix {

enum class ExitStatus { complete = 0, rejected = 1, incomplete = 2 };

/// Where the console texts go, and how they are shown.
struct Console {
  ByteWriter& writer;
  const NameRules& rules;
  bool terminal = false;
  bool progress_showing = false;  // the line holds a progress value
};

/// Runs the whole program on the argument vector; returns the exit status.
/// Before anything else, a closed standard descriptor (0, 1 or 2) is opened
/// on the null device, so that no output file can become the console.
ExitStatus run_conversion(int argc, const char* const* argv);

/// The same with explicit platform rules and console, for tests.
ExitStatus run_conversion(int argc, const char* const* argv, const NameRules& rules,
                          ByteWriter& console, bool console_is_terminal);

/// Converts one source file to the outputs settings name, with its messages
/// on the console; returns that file's exit status.
ExitStatus convert_file(const ConversionSettings& settings, Console& console);

/// The rest of convert_file() once the source is open and checked; closes
/// the source. For tests that hand in a source whose reads fail.
ExitStatus convert_source(const ConversionSettings& settings, SourceBitmap& source,
                          Console& console);

}  // namespace veldrix
