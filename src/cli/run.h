// The command-line front end: reads the command line, converts each file
// named through the library's C interface (veldrix.h), and
// says how it went: the detail line, the progress after each row, the trace
// with "-d", the completion lines or the message of a problem (on standard
// output, its detail on standard error, both from the library's texts).
// It owns the console, the signals and the exit status; nothing below it
// prints.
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
// The stop signals remove the temporary files (io/process.h). A console
// that cannot be written never stops the conversion; the status tells of
// the files.
#pragma once

#include "cli/command_line.h"
#include "core/settings.h"
#include "io/byte_stream.h"
#include "veldrix.h"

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

/// The rest of convert_file() once the context's source is set (and maybe
/// open): its outputs set from settings, the conversion with its console
/// texts. For tests that hand in a source of their own.
ExitStatus convert_context(const ConversionSettings& settings, veldrix_context* context,
                           Console& console);

}  // namespace veldrix
