// The library's context: one conversion's source, outputs, callbacks and
// last problem, behind the C interface (include/veldrix.h). Everything a
// conversion needs lives here, so that contexts on two threads share
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "core/conversion.h"
#include "core/outputs.h"
#include "core/problem.h"
#include "core/settings.h"
#include "formats/source.h"
#include "io/temporary_registry.h"
#include "lib/veldrix_program.h"
#include "veldrix.h"

enum class SourceKind { none, path, memory, stream, descriptor };

// A caller's write function, called through the library's own so that a
// C++ exception it lets out stops at the library's edge.
struct CallerSink {
  veldrix_write_fn write = nullptr;
  void* user = nullptr;
  veldrix_context* context = nullptr;
};

// Where the gray levels read so far stand (lib/gray.cpp).
struct GrayCursor {
  std::int32_t row = 0;                          // PIX row of the next pixel
  std::uint32_t x = 0;                           // its column
  bool started = false;                          // the first rows have been asked for
  bool done = false;                             // every row read, the source closed
  unsigned char own[veldrix::max_batch_pixels];  // a batch's levels made here
};

struct veldrix_context {
  // The names of the outputs to files and of the source; the PIX text is
  // always made (to nowhere when it is not wanted).
  veldrix::ConversionSettings settings;
  veldrix::OutputTargets targets;
  veldrix::TemporaryFiles temporaries;  // targets.temporaries points here
  std::string spool_folder;
  veldrix::OpenSource source;
  veldrix::Problem problem;  // of a cause
  std::string message;       // of the last error
  std::string detail;        // its words and the other file they name, for veldrix_error_detail()

  const void* memory = nullptr;
  std::size_t memory_size = 0;
  veldrix_read_fn read = nullptr;
  void* read_user = nullptr;
  int descriptor = -1;  // of a descriptor source, the caller's
  veldrix_progress_fn progress = nullptr;
  veldrix_cancel_progress_fn cancel_progress = nullptr;  // instead of progress
  void* progress_user = nullptr;
  CallerSink caller_sinks[veldrix::output_kinds];
  GrayCursor gray;
  // The open (or last opened) source's facts, for veldrix_format() and the
  // messages after converting.
  const char* facts_format = "";
  std::int32_t facts_width = 0;
  std::int32_t facts_height = 0;
  std::uint64_t most_pixels = 0;  // 0: no limit of the caller's
  std::uint64_t most_bytes = 0;   // 0: the readers' defaults
  veldrix_trace_fn trace = nullptr;
  void* trace_user = nullptr;
  veldrix_placing_fn placing = nullptr;
  void* placing_user = nullptr;
  std::int64_t rows_done = 0;
  std::int64_t rows_total = 0;

  SourceKind kind = SourceKind::none;
  veldrix_error error = VELDRIX_OK;  // the last: a cause's code, or a usage error
  int protected_descriptor = -1;
  bool output_set[veldrix::output_kinds] = {};
  bool name_given = false;
  bool open = false;
  bool every_row = false;
  bool placed = false;
  bool cancelled = false;       // the progress callback asked to stop
  bool callback_threw = false;  // a callback let an exception out
};

namespace veldrix {

/// The code of a cause: the same number (see errors.cpp).
inline veldrix_error code_of(Cause cause) { return static_cast<veldrix_error>(cause); }

/// Notes problem as the context's last error and returns its code (none:
/// VELDRIX_OK).
veldrix_error fail_with(veldrix_context& context, Problem problem) noexcept;

/// Notes an error of the library's own (no cause of core's: a usage error,
/// a cancel, a callback that threw) with its detail.
veldrix_error fail_call(veldrix_context& context, veldrix_error code, const char* detail) noexcept;

/// Notes a call out of order or with a wrong argument, for detail.
inline veldrix_error fail_usage(veldrix_context& context, const char* detail) noexcept {
  return fail_call(context, VELDRIX_E_USAGE, detail);
}

/// Runs call(context) with no exception let out: running out of memory is
/// VELDRIX_E_NO_MEMORY, anything else thrown came from a caller's callback
/// (nothing of the library's throws else); a null context is a usage error.
template <typename Call>
veldrix_error guarded(veldrix_context* context, Call call) noexcept {
  if (context == nullptr) {
    return VELDRIX_E_USAGE;
  }
  try {
    return call(*context);
  } catch (const std::bad_alloc&) {
    Problem problem;
    problem.cause = Cause::no_memory;
    return fail_with(*context, std::move(problem));
  } catch (...) {
    return fail_call(*context, VELDRIX_E_CALLBACK, "a callback threw an exception");
  }
}

/// The caller's write function of a CallerSink (user), as an output's sink.
int write_to_caller(void* user, const void* bytes, std::size_t size) noexcept;

/// The caller's read function of the context (user), as a pull stream's.
std::ptrdiff_t read_from_caller(void* user, void* buffer, std::size_t size) noexcept;

/// Calls the progress callback set, if any (rows done of total); returns
/// whether the conversion must stop: the caller cancelled, or the callback
/// threw (noted in the context).
bool tell_progress(veldrix_context& context, std::int64_t done, std::int64_t total) noexcept;

/// Calls the placing callback set, if any.
void tell_placing(veldrix_context& context, bool begins) noexcept;

/// Calls the trace callback with one pixel (blue, green, red at pixel);
/// returns false if it threw (noted in the context).
bool tell_pixel(veldrix_context& context, std::int32_t row, std::int32_t column,
                const unsigned char* pixel, unsigned char level) noexcept;

/// The code a conversion that stopped early ends with, noted in the context.
veldrix_error fail_stopped(veldrix_context& context) noexcept;

/// After a successful open: notes the facts and applies the caller's pixel
/// limit (the source closed when it is passed).
veldrix_error note_opened(veldrix_context& context);

/// Opens the context's source, its last problem set on a failure.
veldrix_error open_context_source(veldrix_context& context);

/// Converts the open source to the outputs.
veldrix_error convert_context(veldrix_context& context);

}  // namespace veldrix
