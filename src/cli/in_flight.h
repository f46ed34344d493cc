// The conversions in flight (one, or one per worker of "-j"), whose
// temporary files a stop signal removes: the registry the signal handler
// reads.
#pragma once

#include "veldrix.h"

namespace veldrix {

/// Notes and forgets a context whose conversion runs.
void note_in_flight(veldrix_context* context);
void forget_in_flight(veldrix_context* context);

/// Removes the temporary files of every conversion in flight: async-signal
/// safe, for the stop signals' handler.
void remove_files_in_flight();

}  // namespace veldrix
