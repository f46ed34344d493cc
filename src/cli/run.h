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
// The stop signals remove the temporary files (cli/in_flight.h). A console
// that cannot be written never stops the conversion; the status tells of
// the files.
#pragma once

#include "cli/command_line.h"
#include "lib/program.h"

namespace veldrix {

/// Runs the whole program on the argument vector; returns the exit status.
/// Before anything else, a closed standard descriptor (0, 1 or 2) is opened
/// on the null device, so that no output file can become the console.
ExitStatus run_conversion(int argc, const char* const* argv);

/// The same with explicit platform rules and console, for tests.
ExitStatus run_conversion(int argc, const char* const* argv, const NameRules& rules,
                          ByteWriter& console, bool console_is_terminal);

}  // namespace veldrix
