// Opening the source and converting: the conversion's observer turned into
// the caller's callbacks, and the temporary files removed on demand.
#include <cerrno>
#include <utility>

#include "lib/context.h"

namespace veldrix {

namespace {

// An output that is not wanted still runs through the conversion, whose
// other texts are copied from the PIX text: its bytes go nowhere.
int drop_bytes(void* /*user*/, const void* /*bytes*/, std::size_t /*size*/) { return 0; }

// Where a picture stored top first is spooled: the folder asked for, or
// beside the PIX file, or the current folder. The spool's failures name it.
std::string spool_name(const veldrix_context& context) {
  if (!context.spool_folder.empty()) {
    const char last = context.spool_folder.back();
    return last == '/' || last == '\\' ? context.spool_folder : context.spool_folder + "/";
  }
  return context.settings.pix_name;
}

// The stream of the context's source, or its problem.
Problem open_stream(veldrix_context& context, ByteReader& stream) {
  const std::string& name = context.settings.src_name;
  switch (context.kind) {
    case SourceKind::path:
      if (!open_reader(stream, name)) {
        // No memory for its block or stream, or the system's reason.
        return open_failure(name, stream.error);
      }
      return {};
    case SourceKind::memory:
      if (!open_memory_reader(stream, context.memory, context.memory_size)) {
        return {Cause::no_memory, name, "not enough memory"};
      }
      return {};
    case SourceKind::stream:
      if (!open_pull_reader(stream, read_from_caller, &context)) {
        return {Cause::no_memory, name, "not enough memory"};
      }
      return {};
    case SourceKind::descriptor:
      if (!open_descriptor_reader(stream, context.descriptor)) {
        return open_failure(name, stream.error);
      }
      return {};
    case SourceKind::none:
      break;
  }
  return {Cause::none, name, std::string()};
}

void tell_started(void* observed, const PictureFacts& facts) {
  veldrix_context& context = *static_cast<veldrix_context*>(observed);
  context.rows_done = 0;
  context.rows_total = facts.height;
  (void)tell_progress(context, 0, context.rows_total);
}

void tell_rows_ended(void* observed, std::size_t rows) {
  veldrix_context& context = *static_cast<veldrix_context*>(observed);
  context.rows_done += static_cast<std::int64_t>(rows);
  (void)tell_progress(context, context.rows_done, context.rows_total);
}

bool tell_stopped(void* observed) {
  const veldrix_context& context = *static_cast<const veldrix_context*>(observed);
  return context.cancelled || context.callback_threw;
}

// Each pixel handed out, the first at column x of row y.
void tell_traced(void* observed, const PixelRows& rows, const unsigned char* levels, std::int32_t y,
                 std::uint32_t x) {
  veldrix_context& context = *static_cast<veldrix_context*>(observed);
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const unsigned char* pixel = rows.pixels + r * rows.stride;
    const auto row = static_cast<std::int32_t>(y + static_cast<std::int32_t>(r));
    for (std::size_t i = 0; i < rows.count; ++i, pixel += 3) {
      if (!tell_pixel(context, row, static_cast<std::int32_t>(x + i), pixel,
                      levels[r * rows.count + i])) {
        return;
      }
    }
  }
}

void tell_placing_step(void* observed, bool begins) {
  tell_placing(*static_cast<veldrix_context*>(observed), begins);
}

ConversionObserver observer_of(veldrix_context& context) {
  ConversionObserver observer;
  observer.context = &context;
  observer.row_by_row = context.every_row;
  observer.started = tell_started;
  observer.rows_ended = tell_rows_ended;
  observer.traced = context.trace != nullptr ? tell_traced : nullptr;
  observer.placing = tell_placing_step;
  observer.stopped = tell_stopped;
  return observer;
}

}  // namespace

veldrix_error open_context_source(veldrix_context& context) {
  if (context.open) {
    return fail_with(context, Problem{});
  }
  if (context.kind == SourceKind::none) {
    return fail_usage(context, "no source");
  }
  context.cancelled = false;
  context.callback_threw = false;
  context.facts_format = "";
  context.facts_width = 0;
  context.facts_height = 0;
  context.gray = GrayCursor{};
  // A FIFO or device that is its own output would be opened twice, or wait
  // for a writer that never comes.
  if (context.kind == SourceKind::path) {
    if (Problem clash = special_source_clash(context.settings); failed(clash)) {
      return fail_with(context, std::move(clash));
    }
  }
  ByteReader stream;
  if (Problem problem = open_stream(context, stream); failed(problem)) {
    return fail_with(context, std::move(problem));
  }
  const std::string& name = context.settings.src_name;
  Problem problem =
      open_stream_source(std::move(stream), name, spool_name(context), &context.temporaries,
                         context.source, context.most_bytes, context.settings.background);
  if (failed(problem)) {
    context.source = OpenSource{};
    if (context.callback_threw) {
      return fail_stopped(context);
    }
    return fail_with(context, std::move(problem));
  }
  // A source in memory or a stream named after a file is that file for the
  // clashes: no output may replace it; a descriptor's file is its own.
  if (context.kind == SourceKind::descriptor) {
    context.source.rows.identity = descriptor_identity(context.descriptor);
  } else if (context.kind != SourceKind::path && context.name_given) {
    context.source.rows.identity = regular_file_identity(name);
  }
  context.open = true;
  return note_opened(context);
}

veldrix_error convert_context(veldrix_context& context) {
  if (context.gray.started) {
    return fail_usage(context, "the rows are being read as gray levels");
  }
  if (const veldrix_error opened = open_context_source(context); opened != VELDRIX_OK) {
    return opened;
  }
  ConversionSettings& settings = context.settings;
  OutputTargets& targets = context.targets;
  const auto pix = static_cast<std::size_t>(OutputKind::pix);
  if (!context.output_set[pix]) {
    targets.sinks[pix] = {drop_bytes, nullptr};
  }
  settings.trace_wanted = context.trace != nullptr;
  targets.console = descriptor_identity(context.protected_descriptor);
  ConversionResult result =
      convert_picture(settings, context.source.rows, targets, observer_of(context));
  if (!context.output_set[pix]) {
    targets.sinks[pix] = OutputSink{};
  }
  context.source = OpenSource{};
  context.open = false;
  context.placed = result.placed;
  if (result.stopped || context.callback_threw) {
    return fail_stopped(context);
  }
  return fail_with(context, std::move(result.problem));
}

}  // namespace veldrix

extern "C" {

veldrix_error veldrix_open(veldrix_context* context) {
  return veldrix::guarded(context, veldrix::open_context_source);
}

veldrix_error veldrix_convert(veldrix_context* context) {
  return veldrix::guarded(context, veldrix::convert_context);
}

void veldrix_abandon(veldrix_context* context) {
  if (context != nullptr) {
    veldrix::remove_temporary_files(context->temporaries);
  }
}

}  // extern "C"
