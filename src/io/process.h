// The process: its standard descriptors, standard output as a buffered
// stream, standard error, and the stop signals.
//
// SIGINT, SIGTERM and SIGHUP call the program's function that removes its
// temporary files and then end the program as the signal would; a stop signal ignored when
// the program started (nohup) stays ignored. SIGPIPE and SIGXFSZ are
// ignored, so that the write that meets them fails instead.
#pragma once

#include <cstddef>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include "io/byte_stream.h"

namespace veldrix {

/// Opens each closed standard descriptor (0, 1, 2) on the null device: the
/// next file opened would otherwise get its number and receive the console
/// texts. Returns false if that fails.
bool open_standard_descriptors();

/// Installs the handlers of the stop signals (see above); remove_files
/// (only async-signal-safe calls) runs in them before the program ends.
void catch_stop_signals(void (*remove_files)());

/// The stop signals held back while the outputs are put in place, so that
/// a signal finds either every earlier file or every new one.
struct HeldSignals {
#if !defined(_WIN32)
  sigset_t before;
#endif
};

HeldSignals hold_stop_signals();
void release_stop_signals(const HeldSignals& held);

/// Makes writer a buffered stream over standard output (binary on every
/// platform). Closing it flushes but leaves standard output open. Returns
/// false if memory for its buffer runs out.
bool attach_standard_output(ByteWriter& writer);

/// True when standard output is a console, where progress must show at once.
bool standard_output_is_terminal();

/// Writes text to standard error at once (binary on every platform).
void put_standard_error(const char* text, std::size_t length);

}  // namespace veldrix
