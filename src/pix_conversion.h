// The conversion run: settings, source checks, output creation, one pass over
// the pixels, closing, and the console texts and exit status of the program.
//
// The PIX file (every line ends in CR LF):
//   VERSION=6, T, O, O, L, 1, S        the fixed header
//   x,y,g                              one line per pixel, row by row
//   S                                  after each row
// Rows are numbered in stored order (row 0 is the bottom row of the picture),
// and g = (largest of blue, green, red + smaller of blue and green) / 2.
//
// Exit status: 0 complete; 1 usage text, or source rejected before any output
// exists; 2 some output exists but is not whole (truncated source, an output
// that cannot be created or written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "command_line.h"
#include "pixel_text.h"

namespace veldrix {

enum ExitStatus { exit_complete = 0, exit_rejected = 1, exit_incomplete = 2 };

/// Runs the whole program on the argument vector; returns the exit status.
int run_conversion(int argc, const char* const* argv);

/// The same with explicit platform rules and console, for tests.
int run_conversion(int argc, const char* const* argv, const NameRules& rules, ByteWriter& console,
                   bool console_is_terminal);

/// Writes the trace line of one pixel (tab-separated labels, row and column
/// as 16-bit values, bytes in lower-case hex) without its line end to out,
/// which has room for 96 bytes; returns its length.
std::size_t format_trace_line(char* out, std::int32_t y, std::int32_t x, unsigned char first,
                              unsigned char second, unsigned char third, unsigned char gray);

}  // namespace veldrix
