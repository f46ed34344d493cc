#include "cli/conversion.h"

#include "cli/in_flight.h"
#include "cli/reports.h"

namespace veldrix {

namespace {

// The context's outputs: the names settings gives (no PIX file when its
// name is empty), or standard output for the PIX text.
bool set_outputs(veldrix_context* context, const FileInCall& file) {
  const ConversionSettings& settings = file.settings;
  const veldrix_error pix =
      file.pix_to_stdout
          ? veldrix_output_callback(context, VELDRIX_PIX, write_standard_output, nullptr)
          : veldrix_output_path(context, VELDRIX_PIX,
                                settings.pix_name.empty() ? nullptr : settings.pix_name.c_str());
  return pix == VELDRIX_OK &&
         veldrix_output_path(context, VELDRIX_CSV,
                             settings.csv_wanted ? settings.csv_name.c_str() : nullptr) ==
             VELDRIX_OK &&
         veldrix_output_path(context, VELDRIX_GRAY,
                             settings.gray_wanted ? settings.gry_name.c_str() : nullptr) ==
             VELDRIX_OK;
}

// Tells why the source cannot be converted.
ExitStatus report_source(const ConversionSettings& settings, const veldrix_context* context,
                         Console& console) {
  // Not even the message goes into the source.
  if (same_file(writer_identity(console.writer), regular_file_identity(settings.src_name))) {
    drop_buffered(console.writer);
    tell_standard_error(console.rules, veldrix_strerror(VELDRIX_E_CONSOLE_IS_SOURCE));
  } else {
    say_line(console, veldrix_error_message(context));
  }
  if (!settings.source_given) {
    tell(console, "no file named; see veldrix --help");
  } else {
    tell_problem(console, context, settings.src_name);
  }
  return exit_status_of(veldrix_last_error(context));
}

// The source: standard input, or the file named. Standard input redirected
// from a file is read as that file (a top-down BMP needs to seek); a pipe or
// a terminal as a stream.
veldrix_error set_source(veldrix_context* context, const FileInCall& file) {
  if (!file.from_stdin) {
    return veldrix_source_path(context, file.settings.src_name.c_str());
  }
  const veldrix_error set = standard_input_is_file()
                                ? static_cast<veldrix_error>(veldrix_source_descriptor(context, 0))
                                : veldrix_source_callback(context, read_standard_input, nullptr);
  return set != VELDRIX_OK ? set : veldrix_source_name(context, file.settings.src_name.c_str());
}

}  // namespace

ExitStatus convert_context(const FileInCall& file, veldrix_context* context, Console& console) {
  const ConversionSettings& settings = file.settings;
  ConsoleView view{console, context, {}};
  // A console shows each row's progress before the next row starts; -q
  // shows neither the detail line nor progress.
  veldrix_set_progress(context, show_progress, &view, console.terminal && !console.quiet ? 1 : 0);
  veldrix_set_trace(context, settings.trace_wanted ? show_trace : nullptr, &view);
  veldrix_set_placing(context, guard_placing, &view);
  protect_console(context, console.writer);
  if (!set_outputs(context, file)) {
    report(console, context, settings.src_name);
    return exit_status_of(veldrix_last_error(context));
  }
  note_in_flight(context);
  const veldrix_error converted = veldrix_convert(context);
  forget_in_flight(context);
  if (view.counted && converted != VELDRIX_OK) {
    forget_file_converted();
  }
  return show_end(settings.src_name, console, context, converted);
}

ExitStatus convert_file(const FileInCall& file, Console& console) {
  const ConversionSettings& settings = file.settings;
  veldrix_context* const context = veldrix_context_new();
  if (context == nullptr) {
    report_no_memory(console, settings.src_name);
    return exit_status_of(VELDRIX_E_NO_MEMORY);
  }
  ExitStatus status = ExitStatus::complete;
  set_background(context, settings.background);
  if (set_source(context, file) != VELDRIX_OK || !set_outputs(context, file) ||
      veldrix_open(context) != VELDRIX_OK) {
    status = report_source(settings, context, console);
  } else {
    status = convert_context(file, context, console);
  }
  veldrix_context_free(context);
  return status;
}

}  // namespace veldrix
