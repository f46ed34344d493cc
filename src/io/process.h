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
/// a signal finds either every earlier file or every new one; and while a
/// temporary file is created or removed, so that its name and the file come
/// and go together. A stop that comes while other threads hold them waits
/// for them to release; a thread that would hold them after a stop came
/// waits for the end instead.
struct HeldSignals {
#if !defined(_WIN32)
  sigset_t before;
#endif
  bool guarded = false;  // a stretch a stop waits for
};

HeldSignals hold_stop_signals();
void release_stop_signals(const HeldSignals& held);

#if !defined(_WIN32)
/// What the stop signals' handler does, for a thread that waits for them
/// itself (with every thread blocking them): begin_stop() lets the guarded
/// stretches under way end, keeps new ones from starting and runs
/// remove_files; end_as_signal() ends the program as the signal would.
/// wait_stop_signal() waits up to milliseconds (below 1000) for a stop
/// signal the program catches and takes it: its number, or 0.
void begin_stop(void (*remove_files)());
void end_as_signal(int number);
int wait_stop_signal(int milliseconds);
#endif

/// Blocks the stop signals in the calling thread alone (release with
/// release_stop_signals()): the threads it starts meanwhile inherit that,
/// so the signals go to the threads that do not block them.
HeldSignals block_stop_signals();

/// Makes writer a buffered stream over standard output (binary on every
/// platform). Closing it flushes but leaves standard output open. Returns
/// false if memory for its buffer runs out.
bool attach_standard_output(ByteWriter& writer);

/// True when standard output is a console, where progress must show at once.
bool standard_output_is_terminal();

/// Writes text to standard error at once (binary on every platform), or to
/// the calling thread's sink when it has one.
void put_standard_error(const char* text, std::size_t length);

/// Where a thread's standard-error text goes instead: take() gets every byte
/// in order and keeps them all (it may wait to).
struct ByteSink {
  void (*take)(void* context, const char* bytes, std::size_t count) = nullptr;
  void* context = nullptr;
};

/// Gives the calling thread a sink for its standard-error text (null: none;
/// the sink must outlive its use).
void divert_standard_error(const ByteSink* sink);

}  // namespace veldrix
