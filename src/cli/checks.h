// --check: PIX and CSV files read to their end, nothing written. For each
// file one line on standard output, "NAME: whole: W x H" or
// "NAME: line N: PIX file is damaged." (or "is truncated."), with the
// fault's words on standard error.
#pragma once

#include "cli/command_line.h"
#include "cli/console.h"

namespace veldrix {

/// Checks each of line.sources in turn. Returns the highest status: 2 for a
/// damaged or truncated file, 1 for one that cannot be read or is neither.
ExitStatus check_files(const CommandLine& line, Console& console);

}  // namespace veldrix
