// The context's calls: made and freed, its source, outputs, callbacks and
// the texts of its last error.
#include "lib/context.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace veldrix {

// Every setter below ends here with an empty Problem, so a call that succeeds also replaces the
// texts of the error before it.
veldrix_error fail_with(veldrix_context& context, Problem problem) noexcept {
  // The code is stored before anything that may allocate, so it stands even when the texts below
  // cannot be made.
  context.error = code_of(problem.cause);
  context.problem = std::move(problem);
  // Building the strings may run out of memory, and an exception leaving a noexcept function would
  // end the program.
  try {
    context.message = message_of(context.problem);
    context.detail = context.problem.detail;
    // With detail "same file as" and named "a.pix", the text becomes "same file as a.pix"; named
    // also stays by itself for veldrix_error_other_file().
    if (!context.problem.named.empty()) {
      context.detail += ' ';
      context.detail += context.problem.named;
    }
  } catch (...) {
    context.message.clear();  // veldrix_error_message() falls back on the code's text
    // No words then, nor a file they would name.
    context.detail.clear();
    // The subject is kept: it was moved in, not copied, so it is still whole.
    context.problem.detail.clear();
    context.problem.named.clear();
  }
  return context.error;
}

// For errors without a Cause: the fresh Problem leaves subject and other file empty, so nothing of
// an earlier failure shows through. The detail must not be null, as strings are assigned from it.
veldrix_error fail_call(veldrix_context& context, veldrix_error code, const char* detail) noexcept {
  context.error = code;
  context.problem = Problem{};
  try {
    context.message = veldrix_strerror(code);
    context.problem.detail = detail;
    context.detail = detail;
  } catch (...) {
    context.message.clear();
    context.detail.clear();
  }
  return context.error;
}

namespace {

// Whether output names one of the three. A C caller may pass any int: its
// bytes are read as one, as a value outside the enumerators is no value of
// the type in C++.
bool is_output(const veldrix_output& output) {
  // The copy below takes sizeof(int) bytes from output, so equal sizes keep it inside the object.
  static_assert(sizeof(veldrix_output) == sizeof(int), "passed as an int");
  int number = 0;
  std::memcpy(&number, &output, sizeof number);
  return number == VELDRIX_PIX || number == VELDRIX_CSV || number == VELDRIX_GRAY;
}

// The settings' record of output: wanted and its name.
void set_wanted(veldrix_context& context, veldrix_output output, bool wanted,
                const std::string& name) {
  ConversionSettings& settings = context.settings;
  // The number indexes output_set, output_rules and, in the callers, the sinks, so output must
  // have passed is_output() first.
  const auto kind = static_cast<std::size_t>(output);
  context.output_set[kind] = wanted;
  settings.*output_rules[kind].name = name;
  // A rule may have no wanted member; the choice then stands in output_set alone, which
  // convert_context() reads for the PIX text.
  if (output_rules[kind].wanted != nullptr) {
    settings.*output_rules[kind].wanted = wanted;
  }
}

// The source and outputs forgotten; an open source closed.
void forget_conversion(veldrix_context& context) {
  // Closed before the next line overwrites the rows that the close needs.
  close_source(context.source.rows);
  context.source = OpenSource{};
  context.open = false;
  context.kind = SourceKind::none;
  context.name_given = false;
  context.settings.src_name.clear();
  for (auto output : {VELDRIX_PIX, VELDRIX_CSV, VELDRIX_GRAY}) {
    set_wanted(context, output, false, std::string());
    // Without this a later conversion would still hold the sink of an earlier callback.
    context.targets.sinks[static_cast<std::size_t>(output)] = OutputSink{};
  }
  context.placed = false;
  context.facts_format = "";
  context.facts_width = 0;
  context.facts_height = 0;
  // Clears gray.started too, as convert_context() refuses to run while it is set.
  context.gray = GrayCursor{};
  fail_with(context, Problem{});
}

veldrix_error set_source(veldrix_context& context, SourceKind kind, const char* name) {
  if (context.open) {
    return fail_usage(context, "the source is open already");
  }
  context.kind = kind;
  // A name given earlier outlives the choice of a source without a path: after
  // veldrix_source_name("x.bmp"), veldrix_source_memory() keeps "x.bmp". A path always replaces
  // it.
  if (kind == SourceKind::path || !context.name_given) {
    context.settings.src_name = name;
  }
  return fail_with(context, Problem{});
}

// Each step that creates or removes a temporary file goes to the placing
// callback too, so that a program holds its stop signals around it.
void tell_file_step(void* observed, bool begins) {
  // The registry hands back the guard_context that veldrix_context_new() set, which is the context
  // itself.
  tell_placing(*static_cast<veldrix_context*>(observed), begins);
}

}  // namespace

}  // namespace veldrix

using veldrix::guarded;

extern "C" {

veldrix_context* veldrix_context_new(void) {
  auto* context = new (std::nothrow) veldrix_context;
  if (context != nullptr) {
    // The context holds pointers to itself from here on, so it must stay at this address and never
    // be copied or moved.
    context->targets.temporaries = &context->temporaries;
    context->temporaries.guard = veldrix::tell_file_step;
    context->temporaries.guard_context = context;
  }
  return context;
}

void veldrix_context_free(veldrix_context* context) {
  if (context != nullptr) {
    veldrix::close_source(context->source.rows);
    delete context;
  }
}

// Callbacks, spool folder, protected descriptor and pixel and byte limits survive a reset; only
// the source, outputs, facts and last error go. A null context is ignored.
void veldrix_context_reset(veldrix_context* context) {
  (void)guarded(context, [](veldrix_context& c) {
    veldrix::forget_conversion(c);
    return VELDRIX_OK;
  });
}

veldrix_error veldrix_source_path(veldrix_context* context, const char* path) {
  return guarded(context, [&](veldrix_context& c) {
    if (path == nullptr) {
      return veldrix::fail_usage(c, "no path");
    }
    const veldrix_error set = veldrix::set_source(c, SourceKind::path, path);
    // A path is its own name. Were the flag left set, a memory source chosen after the path
    // "a.bmp" would keep "a.bmp" as if it had been given for it.
    c.name_given = false;
    return set;
  });
}

veldrix_error veldrix_source_memory(veldrix_context* context, const void* bytes, size_t size) {
  return guarded(context, [&](veldrix_context& c) {
    // Null is accepted for an empty source, with size 0.
    if (bytes == nullptr && size > 0) {
      return veldrix::fail_usage(c, "no bytes");
    }
    // Only the address and size are kept, so the bytes must still be there when the source is
    // opened.
    c.memory = bytes;
    c.memory_size = size;
    return veldrix::set_source(c, SourceKind::memory, "");
  });
}

veldrix_error veldrix_source_callback(veldrix_context* context, veldrix_read_fn read, void* user) {
  return guarded(context, [&](veldrix_context& c) {
    if (read == nullptr) {
      return veldrix::fail_usage(c, "no read function");
    }
    c.read = read;
    c.read_user = user;
    return veldrix::set_source(c, SourceKind::stream, "");
  });
}

int veldrix_source_descriptor(veldrix_context* context, int fd) {
  return guarded(context, [&](veldrix_context& c) {
    // Descriptor 0 is valid; only negative numbers are refused.
    if (fd < 0) {
      return veldrix::fail_usage(c, "no descriptor");
    }
    c.descriptor = fd;
    return veldrix::set_source(c, SourceKind::descriptor, "");
  });
}

veldrix_error veldrix_source_name(veldrix_context* context, const char* name) {
  return guarded(context, [&](veldrix_context& c) {
    if (c.open || c.kind == SourceKind::path) {
      return veldrix::fail_usage(c, "a source of a path, or an open source, has its name");
    }
    c.settings.src_name = name != nullptr ? name : "";
    // Null takes a given name back. While the flag is set, opening a memory or stream source uses
    // the name to find the file that no output may replace.
    c.name_given = name != nullptr;
    return veldrix::fail_with(c, veldrix::Problem{});
  });
}

veldrix_error veldrix_output_path(veldrix_context* context, veldrix_output output,
                                  const char* path) {
  return guarded(context, [&](veldrix_context& c) {
    if (!veldrix::is_output(output)) {
      return veldrix::fail_usage(c, "no such output");
    }
    veldrix::set_wanted(c, output, path != nullptr, path != nullptr ? path : "");
    // The last call for an output wins: a path drops the callback's sink here, and a callback
    // clears the path's name in veldrix_output_callback().
    c.targets.sinks[static_cast<std::size_t>(output)] = veldrix::OutputSink{};
    return veldrix::fail_with(c, veldrix::Problem{});
  });
}

veldrix_error veldrix_output_callback(veldrix_context* context, veldrix_output output,
                                      veldrix_write_fn write, void* user) {
  return guarded(context, [&](veldrix_context& c) {
    if (!veldrix::is_output(output)) {
      return veldrix::fail_usage(c, "no such output");
    }
    veldrix::set_wanted(c, output, write != nullptr, std::string());
    const auto kind = static_cast<std::size_t>(output);
    // The sink's user pointer is this entry, not the caller's: write_to_caller() finds there the
    // function, its user and the context in which to note an exception.
    c.caller_sinks[kind] = {write, user, &c};
    c.targets.sinks[kind] = {write != nullptr ? veldrix::write_to_caller : nullptr,
                             &c.caller_sinks[kind]};
    return veldrix::fail_with(c, veldrix::Problem{});
  });
}

veldrix_error veldrix_protect_descriptor(veldrix_context* context, int fd) {
  return guarded(context, [&](veldrix_context& c) {
    // Just the number is noted; convert_context() looks up which file it is when the conversion
    // starts.
    c.protected_descriptor = fd;
    return veldrix::fail_with(c, veldrix::Problem{});
  });
}

veldrix_error veldrix_spool_folder(veldrix_context* context, const char* folder) {
  return guarded(context, [&](veldrix_context& c) {
    // Read when the source is opened, so a later change does not move a spool already made. Null
    // goes back to the place beside the PIX file.
    c.spool_folder = folder != nullptr ? folder : "";
    return veldrix::fail_with(c, veldrix::Problem{});
  });
}

veldrix_error veldrix_set_progress(veldrix_context* context, veldrix_progress_fn progress,
                                   void* user, int every_row) {
  return guarded(context, [&](veldrix_context& c) {
    c.progress = progress;
    // Both kinds share progress_user, and tell_progress() prefers the cancellable one, so one left
    // here would be called instead, with the wrong user.
    c.cancel_progress = nullptr;
    c.progress_user = user;
    c.every_row = every_row != 0;
    return veldrix::fail_with(c, veldrix::Problem{});
  });
}

int veldrix_set_cancellable_progress(veldrix_context* context, veldrix_cancel_progress_fn progress,
                                     void* user, int every_row) {
  return guarded(context, [&](veldrix_context& c) {
    // Cleared so that a null cancellable callback turns progress off, rather than letting
    // tell_progress() fall back on the old function with the new user.
    c.progress = nullptr;
    c.cancel_progress = progress;
    c.progress_user = user;
    c.every_row = every_row != 0;
    return veldrix::fail_with(c, veldrix::Problem{});
  });
}

veldrix_error veldrix_set_trace(veldrix_context* context, veldrix_trace_fn trace, void* user) {
  return guarded(context, [&](veldrix_context& c) {
    // Null turns tracing off: observer_of() then sets no traced function and the conversion is
    // told that no trace is wanted.
    c.trace = trace;
    c.trace_user = user;
    return veldrix::fail_with(c, veldrix::Problem{});
  });
}

veldrix_error veldrix_set_placing(veldrix_context* context, veldrix_placing_fn placing,
                                  void* user) {
  return guarded(context, [&](veldrix_context& c) {
    // Reached by two ways, the registry's guard and the conversion's observer, so it can be called
    // for temporary files outside a conversion too.
    c.placing = placing;
    c.placing_user = user;
    return veldrix::fail_with(c, veldrix::Problem{});
  });
}

const char* veldrix_format(const veldrix_context* context) {
  // The facts outlive the source, which convert_context() drops at its end; the next open or a
  // reset clears them.
  return context != nullptr ? context->facts_format : "";
}

int32_t veldrix_width(const veldrix_context* context) {
  return context != nullptr ? context->facts_width : 0;
}

int32_t veldrix_height(const veldrix_context* context) {
  return context != nullptr ? context->facts_height : 0;
}

int veldrix_outputs_placed(const veldrix_context* context) {
  return context != nullptr && context->placed ? 1 : 0;
}

veldrix_error veldrix_last_error(const veldrix_context* context) {
  // A null context gives the same code as guarded() returns for one.
  return context != nullptr ? context->error : VELDRIX_E_USAGE;
}

const char* veldrix_error_message(const veldrix_context* context) {
  if (context == nullptr) {
    return veldrix_strerror(VELDRIX_E_USAGE);
  }
  // The text belongs to the context and lasts only until its next call that notes a result, even a
  // successful one, so a caller that needs it longer copies it.
  return context->message.empty() ? veldrix_strerror(context->error) : context->message.c_str();
}

const char* veldrix_error_subject(const veldrix_context* context) {
  return context != nullptr ? context->problem.subject.c_str() : "";
}

const char* veldrix_error_detail(const veldrix_context* context) {
  return context != nullptr ? context->detail.c_str() : "";
}

const char* veldrix_error_other_file(const veldrix_context* context) {
  return context != nullptr ? context->problem.named.c_str() : "";
}

}  // extern "C"
