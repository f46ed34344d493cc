// A call of "-j N" planned and handed to the workers (cli/jobs.h). The
// clashes between the files of the call are found before any file starts:
// with the other sources at once, and with the outputs of earlier files by
// the places those would write. A file that shares a place with earlier ones
// is checked, as in a call that converts one file after another, once the
// earlier file that wrote there has ended, or all of them have without
// writing there; the texts and files are then those of that call.
#pragma once

#include <cstddef>

#include "cli/call_checks.h"
#include "cli/command_line.h"
#include "cli/console.h"

namespace veldrix {

/// What a call converted side by side ended with.
struct CallEnd {
  CallTally tally;
};

/// Converts the files of line (of "-j N") side by side; false, having done
/// nothing, where the call runs one file after another (one worker or one
/// file, standard output a file of the call, no thread to be had). Throws
/// std::bad_alloc before any file starts.
bool convert_call_side_by_side(const CommandLine& line, Console& console, CallFiles& call,
                               CallEnd& end);

}  // namespace veldrix
