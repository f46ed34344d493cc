// One file's conversion through the library, with its console texts.
#pragma once

#include "cli/call_checks.h"
#include "cli/console.h"

namespace veldrix {

/// Converts one source (a file named, or standard input) to the outputs
/// file.settings names (the PIX text to standard output with
/// file.pix_to_stdout), with its messages on the console; returns that
/// file's exit status.
ExitStatus convert_file(const FileInCall& file, Console& console);

/// The rest of convert_file() once the context's source is set (and maybe
/// open): its outputs set from file, the conversion with its console
/// texts. For tests that hand in a source of their own.
ExitStatus convert_context(const FileInCall& file, veldrix_context* context, Console& console);

}  // namespace veldrix
