// The conversions in flight (one, or one per worker of "-j"), whose
// temporary files a stop signal removes: the registry the signal handler
// reads.
#pragma once

#include <cstddef>

#include "veldrix.h"

namespace veldrix {

/// Notes and forgets a context whose conversion runs.
void note_in_flight(veldrix_context* context);
void forget_in_flight(veldrix_context* context);

/// The count of files of the call that a stop tells of, and one more of
/// them converted.
void note_call_files(std::size_t files);
void note_file_converted();
void forget_file_converted();  // its outputs could not be placed after all

/// The line a stop tells: "stopped: 21 of 205 files converted; the others
/// were not" ("stopped: the file was not converted" for one), with
/// "veldrix: " and line_end; returns its length (at most size).
std::size_t stopped_line(char* text, std::size_t size, std::size_t converted, std::size_t files,
                         const char* line_end);

/// Removes the temporary files of every conversion in flight; the stopped
/// line on standard error; both, for the stop signals' handler. Each is
/// async-signal safe.
void remove_files_in_flight();
void tell_stopped();
void stop_in_flight();

/// The files noted converted so far.
std::size_t files_converted_so_far();

}  // namespace veldrix
