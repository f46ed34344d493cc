// One file's conversion through the library, with its console texts.
#pragma once

#include "cli/console.h"

namespace veldrix {

/// Converts one source file to the outputs settings name, with its messages
/// on the console; returns that file's exit status.
ExitStatus convert_file(const ConversionSettings& settings, Console& console);

/// The rest of convert_file() once the context's source is set (and maybe
/// open): its outputs set from settings, the conversion with its console
/// texts. For tests that hand in a source of their own.
ExitStatus convert_context(const ConversionSettings& settings, veldrix_context* context,
                           Console& console);

}  // namespace veldrix
