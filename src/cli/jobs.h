// The files of one call converted side by side ("-j N"): worker threads take
// the files in call order, and each file's console texts (its standard-output
// bytes and its standard-error lines, in their order) are recorded and given
// out whole, in call order, by the calling thread. The record of the file at
// the head of that order is given out as it grows, so that its progress
// shows on a terminal; the others wait for their turn.
//
// Memory: the records of files not at the head hold at most about
// record_budget bytes together; a worker whose file is not at the head
// waits, at the write that would pass it, until its file is at the head
// (where its record is given out as it grows). The same wait stands in for
// a record that runs out of memory.
//
// The stop signals are blocked in the workers, so they are handled by the
// calling thread (lib/program.h). What a file does is the caller's, through
// CallSteps: the checks between the files of the call run under one lock,
// each conversion without it.
#pragma once

#include <cstddef>

#include "cli/console.h"

namespace veldrix {

/// The most workers of one call.
constexpr unsigned max_jobs = 64;

/// What the records of the files not at the head hold at most, about.
constexpr std::size_t record_budget = std::size_t{64} << 20;

/// What a call does with each of its files, on the worker threads.
struct CallSteps {
  void* context = nullptr;
  std::size_t files = 0;
  bool quiet = false;  // "-q": the files' consoles show no detail, progress or completion
  /// Under the call's lock: whether file i can be checked now; if not, its
  /// worker waits until another file ends and asks again.
  bool (*ready)(void* context, std::size_t i) = nullptr;
  /// Under the call's lock: the first texts and the checks of file i
  /// against the other files of the call; false when it is not converted.
  bool (*check)(void* context, std::size_t i, Console& console) = nullptr;
  /// Without the lock: converts file i; returns its status.
  ExitStatus (*convert)(void* context, std::size_t i, Console& console) = nullptr;
  /// Under the call's lock: file i ended with status (rejected when check
  /// refused it).
  void (*end)(void* context, std::size_t i, ExitStatus status) = nullptr;
};

/// The processors this program may run on (at least 1).
unsigned processor_count();

/// Converts the files of steps on up to workers threads (at most max_jobs,
/// at most one per file), their console texts onto console as one file
/// after another would write them (flushed after each piece when terminal).
/// Returns false, having done nothing, when not even one worker can start.
bool convert_side_by_side(const CallSteps& steps, unsigned workers, ByteWriter& console,
                          const NameRules& rules, bool terminal);

}  // namespace veldrix
