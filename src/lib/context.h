// The library's context: one conversion's source, outputs, callbacks and
// last problem, behind the C interface (include/veldrix.h). Everything a
// conversion needs lives here, so that contexts on two threads share
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/conversion.h"
#include "core/outputs.h"
#include "core/problem.h"
#include "core/settings.h"
#include "formats/source.h"
#include "io/temporary_registry.h"
#include "veldrix.h"

enum class SourceKind { none, path, memory, stream };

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
  std::string detail;        // its words, with the other file they name

  const void* memory = nullptr;
  std::size_t memory_size = 0;
  veldrix_read_fn read = nullptr;
  void* read_user = nullptr;
  veldrix_progress_fn progress = nullptr;
  void* progress_user = nullptr;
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
};

namespace veldrix {

/// The code of a cause: the same number (see errors.cpp).
inline veldrix_error code_of(Cause cause) { return static_cast<veldrix_error>(cause); }

/// Notes problem as the context's last error and returns its code (none:
/// VELDRIX_OK).
veldrix_error fail_with(veldrix_context& context, Problem problem) noexcept;

/// Notes a call out of order or with a wrong argument, for detail.
veldrix_error fail_usage(veldrix_context& context, const char* detail) noexcept;

/// Runs call(context) with no exception let out (running out of memory is
/// VELDRIX_E_NO_MEMORY); a null context is a usage error.
template <typename Call>
veldrix_error guarded(veldrix_context* context, Call call) noexcept {
  if (context == nullptr) {
    return VELDRIX_E_USAGE;
  }
  try {
    return call(*context);
  } catch (...) {
    // Only memory runs out below: nothing else throws.
    Problem problem;
    problem.cause = Cause::no_memory;
    return fail_with(*context, std::move(problem));
  }
}

/// Opens the context's source, its last problem set on a failure.
veldrix_error open_context_source(veldrix_context& context);

/// Converts the open source to the outputs.
veldrix_error convert_context(veldrix_context& context);

}  // namespace veldrix
