// The run: reads the command line, opens and checks the source, creates the
// outputs, converts the rows in one loop (read a run of pixels, gray levels,
// pixel lines to each output; progress after each row; the trace with "-d"),
// closes everything and says how it went. It owns the console and the exit
// status; nothing below it prints.
//
// Exit status: 0 complete; 1 usage text, or source rejected before any output
// exists; 2 some output exists but is not whole (truncated source, an output
// that cannot be created or written).
#pragma once

#include "byte_stream.h"
#include "command_line.h"

namespace veldrix {

enum class ExitStatus { complete = 0, rejected = 1, incomplete = 2 };

/// Runs the whole program on the argument vector; returns the exit status.
ExitStatus run_conversion(int argc, const char* const* argv);

/// The same with explicit platform rules and console, for tests.
ExitStatus run_conversion(int argc, const char* const* argv, const NameRules& rules,
                          ByteWriter& console, bool console_is_terminal);

}  // namespace veldrix
