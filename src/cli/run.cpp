#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console_text.h"
#include "io/process.h"
#include "io/replacing_file.h"
#include "veldrix.h"

namespace veldrix {

namespace {

// The conversion in flight, whose temporary files a stop signal removes.
std::atomic<veldrix_context*> in_flight{nullptr};
static_assert(std::atomic<veldrix_context*>::is_always_lock_free,
              "safe to read in a signal handler");

void remove_files_in_flight() { veldrix_abandon(in_flight.load()); }

// The descriptor the console writes to, which no file of a conversion may be.
int console_descriptor(const ByteWriter& writer) {
  if (writer.file == nullptr) {
    return -1;
  }
#if defined(_WIN32)
  return _fileno(writer.file);
#else
  return fileno(writer.file);
#endif
}

// The outputs as the checks between the files of a call name them, in the
// order PIX, CSV, copy.
struct CallOutput {
  const char* what;                  // "PIX file"
  bool ConversionSettings::*wanted;  // null: always made
  std::string ConversionSettings::*name;
  veldrix_error in_call;  // would replace a file of the call
};
constexpr std::size_t output_count = 3;
const CallOutput call_outputs[output_count] = {
    {"PIX file", nullptr, &ConversionSettings::pix_name, VELDRIX_E_PIX_IN_CALL},
    {"CSV file", &ConversionSettings::csv_wanted, &ConversionSettings::csv_name,
     VELDRIX_E_CSV_IN_CALL},
    {"grayscale copy", &ConversionSettings::gray_wanted, &ConversionSettings::gry_name,
     VELDRIX_E_GRAY_IN_CALL},
};

bool wanted(const CallOutput& output, const ConversionSettings& settings) {
  return output.wanted == nullptr || settings.*output.wanted;
}

ExitStatus status_of(veldrix_error code) {
  return static_cast<ExitStatus>(veldrix_error_status(code));
}

// Standard output is a file that must not be written, or cannot be written
// at all: only standard error hears of it.
bool told_on_error_only(veldrix_error code) {
  return (code >= VELDRIX_E_CONSOLE_IS_SOURCE && code <= VELDRIX_E_CONSOLE_IS_GRAY) ||
         code == VELDRIX_E_CONSOLE_WRITE;
}

void say(Console& console, std::string_view text) {
  put_bytes(console.writer, text.data(), text.size());
}

void say_line(Console& console, std::string_view text) {
  say(console, text);
  say(console, console.rules.line_end);
}

void say_number(Console& console, std::int64_t value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  put_bytes(console.writer, digits, static_cast<std::size_t>(end - digits));
}

// A message on standard error, as "veldrix: " and the text: one write for
// the usual line, from a buffer on the stack (it may tell of no memory).
void tell_standard_error(const NameRules& rules, std::string_view message) {
  constexpr std::string_view name = "veldrix: ";
  char line[512];
  if (name.size() + message.size() + rules.line_end.size() > sizeof line) {
    put_standard_error(name.data(), name.size());
    put_standard_error(message.data(), message.size());
    put_standard_error(rules.line_end.data(), rules.line_end.size());
    return;
  }
  std::size_t length = 0;
  for (const std::string_view part : {name, message, rules.line_end}) {
    std::memcpy(line + length, part.data(), part.size());
    length += part.size();
  }
  put_standard_error(line, length);
}

// A line on standard error. What went to the console before goes first, so
// that the lines fall in order where both go to one terminal or file.
void tell(Console& console, std::string_view message) {
  flush_all(console.writer);
  tell_standard_error(console.rules, message);
}

// "veldrix: " + name + ": " + cause on standard error.
void tell_file(Console& console, std::string_view name, std::string_view cause) {
  std::string line(name);
  line += ": ";
  line += cause;
  tell(console, line);
}

// Tells the context's last error: its message on a line of its own and on
// standard error which file and why; or, when standard output is a file
// that must not be written, its message on standard error alone (and what
// is buffered for standard output is dropped).
void report(Console& console, const veldrix_context* context) {
  if (told_on_error_only(veldrix_last_error(context))) {
    drop_buffered(console.writer);
    tell_standard_error(console.rules, veldrix_error_message(context));
    return;
  }
  if (console.progress_showing) {
    say(console, console.rules.line_end);
    console.progress_showing = false;
  }
  say_line(console, veldrix_error_message(context));
  tell_file(console, veldrix_error_subject(context), veldrix_error_detail(context));
}

// What the console shows of a conversion.
struct ConsoleView {
  Console& console;
  const veldrix_context* context;
  ProgressText progress;
  std::int64_t rows_shown = -1;  // -1 before the conversion starts
  HeldSignals held{};
};

// The detail line once the conversion starts.
void show_start(ConsoleView& view, std::int64_t total) {
  Console& console = view.console;
  say(console, veldrix_format(view.context));
  say(console, " detail : width=");
  say_number(console, veldrix_width(view.context));
  say(console, ", height=");
  say_number(console, veldrix_height(view.context));
  say(console, console.rules.line_end);
  if (total > 0) {
    start_progress(view.progress, total);
  }
  view.rows_shown = 0;
}

// The progress values of the rows ended since the last call, from the row
// progress stands at.
void show_progress(void* user, std::int64_t done, std::int64_t total) {
  ConsoleView& view = *static_cast<ConsoleView*>(user);
  if (view.rows_shown < 0) {
    show_start(view, total);
    return;
  }
  Console& console = view.console;
  ProgressText& progress = view.progress;
  const auto count = static_cast<std::size_t>(done - view.rows_shown);
  view.rows_shown = done;
  char* room = writer_room(console.writer, count * sizeof progress.text);
  char* end = room;
  std::size_t left = count;
  while (left > 0) {
    // The rows up to the next change of value show the same text: copied
    // from a local, which stays in registers while the rows are written.
    char text[sizeof progress.text];
    std::memcpy(text, progress.text, sizeof text);
    const std::size_t length = progress.length;
    const auto same = static_cast<std::uint64_t>(rows_of_this_value(progress));
    const std::size_t rows = same < left ? static_cast<std::size_t>(same) : left;
    for (std::size_t i = 0; i < rows; ++i) {
      std::memcpy(end, text, sizeof text);
      end += length;
    }
    left -= rows;
    advance_progress(progress, static_cast<std::int64_t>(rows));
  }
  commit(console.writer, static_cast<std::size_t>(end - room));
  console.progress_showing = true;
  // On a console each value must show before the next row starts; into a
  // file or pipe a flush per row would only cost time.
  if (console.terminal) {
    flush_all(console.writer);
  }
}

// The trace line of one pixel.
void show_trace(void* user, std::int32_t row, std::int32_t column, unsigned char blue,
                unsigned char green, unsigned char red, unsigned char gray) {
  Console& console = static_cast<ConsoleView*>(user)->console;
  char* room = writer_room(console.writer, max_trace_line);
  commit(console.writer, format_trace_line(room, row, column, blue, green, red, gray));
  say(console, console.rules.line_end);
  console.progress_showing = false;
}

// The renames go with the stop signals held back, so that a signal finds
// either every earlier file or every new one.
void guard_placing(void* user, int begins) {
  ConsoleView& view = *static_cast<ConsoleView*>(user);
  if (begins != 0) {
    view.held = hold_stop_signals();
  } else {
    release_stop_signals(view.held);
  }
}

// The context's outputs: the names settings gives.
bool set_outputs(veldrix_context* context, const ConversionSettings& settings) {
  return veldrix_output_path(context, VELDRIX_PIX, settings.pix_name.c_str()) == VELDRIX_OK &&
         veldrix_output_path(context, VELDRIX_CSV,
                             settings.csv_wanted ? settings.csv_name.c_str() : nullptr) ==
             VELDRIX_OK &&
         veldrix_output_path(context, VELDRIX_GRAY,
                             settings.gray_wanted ? settings.gry_name.c_str() : nullptr) ==
             VELDRIX_OK;
}

// The console's texts after the conversion.
ExitStatus show_end(Console& console, const veldrix_context* context, veldrix_error converted) {
  if (veldrix_outputs_placed(context) == 0) {
    report(console, context);
    return status_of(converted);
  }
  say(console, console.rules.line_end);
  // The outputs hold what was read: a cut source's rows up to its last whole
  // pixel, a changed source's bytes as they were read.
  if (converted != VELDRIX_OK) {
    say_line(console, veldrix_error_message(context));
    tell_file(console, veldrix_error_subject(context), veldrix_error_detail(context));
    return status_of(converted);
  }
  say_line(console, "Complate!");
  say_line(console, "");
  say(console, owner_notice);
  say(console, "\t\t");
  say_line(console, owner_web_address);
  return ExitStatus::complete;
}

}  // namespace

ExitStatus convert_context(const ConversionSettings& settings, veldrix_context* context,
                           Console& console) {
  ConsoleView view{console, context, {}};
  // A console shows each row's progress before the next row starts.
  veldrix_set_progress(context, show_progress, &view, console.terminal ? 1 : 0);
  veldrix_set_trace(context, settings.trace_wanted ? show_trace : nullptr, &view);
  veldrix_set_placing(context, guard_placing, &view);
  veldrix_protect_descriptor(context, console_descriptor(console.writer));
  if (!set_outputs(context, settings)) {
    report(console, context);
    return status_of(veldrix_last_error(context));
  }
  in_flight.store(context);
  const veldrix_error converted = veldrix_convert(context);
  in_flight.store(nullptr);
  return show_end(console, context, converted);
}

namespace {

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
    tell_file(console, veldrix_error_subject(context), veldrix_error_detail(context));
  }
  return status_of(veldrix_last_error(context));
}

}  // namespace

ExitStatus convert_file(const ConversionSettings& settings, Console& console) {
  veldrix_context* const context = veldrix_context_new();
  if (context == nullptr) {
    say_line(console, veldrix_strerror(VELDRIX_E_NO_MEMORY));
    tell_file(console, settings.src_name, "not enough memory");
    return status_of(VELDRIX_E_NO_MEMORY);
  }
  ExitStatus status = ExitStatus::complete;
  if (veldrix_source_path(context, settings.src_name.c_str()) != VELDRIX_OK ||
      !set_outputs(context, settings) || veldrix_open(context) != VELDRIX_OK) {
    status = report_source(settings, context, console);
  } else {
    status = convert_context(settings, context, console);
  }
  veldrix_context_free(context);
  return status;
}

namespace {

// What one call has named and written, so that no file of it is replaced by
// another's output: each source's place, and each output it has put in place
// with the source it was made from; and how its files went.
struct CallFiles {
  std::vector<Destination> sources;
  std::vector<std::string> source_names;
  struct Written {
    Destination place;
    std::string source;
  };
  std::vector<Written> written;
  std::size_t not_whole = 0;       // files whose status is not complete
  std::size_t copies_refused = 0;  // files converted without their copy
};

CallFiles start_call(const std::vector<std::string>& sources) {
  CallFiles call;
  for (const std::string& source : sources) {
    call.sources.push_back(find_destination(source));
    call.source_names.push_back(source);
  }
  return call;
}

// The places of the outputs settings asks for, in the table's order (an
// empty place for an output not asked for).
std::vector<Destination> places_of(const ConversionSettings& settings) {
  std::vector<Destination> places(output_count);
  for (std::size_t i = 0; i < output_count; ++i) {
    if (wanted(call_outputs[i], settings)) {
      places[i] = find_destination(settings.*call_outputs[i].name);
    }
  }
  return places;
}

bool same(const Destination& a, const Destination& b) {
  return same_place(a, b) || same_file(a.file, b.file);
}

// What the call's other files leave of one file.
enum class InCall {
  free,
  copy_refused,  // only its copy would replace a file of the call
  refused,       // its PIX or CSV file would
};

// Finds the first output of a file (in the table's order) that would replace
// another source of the call, or an output the call has written already, and
// tells it. A copy is refused alone; a PIX or CSV file refuses the file.
InCall clashes_in_call(const ConversionSettings& settings, const CallFiles& call,
                       Console& console) {
  for (std::size_t kind = 0; kind < output_count; ++kind) {
    const CallOutput& rule = call_outputs[kind];
    if (!wanted(rule, settings)) {
      continue;
    }
    const std::string& name = settings.*rule.name;
    const Destination place = find_destination(name);
    if (place.in_place) {
      continue;  // a device takes every run's bytes
    }
    std::string told;
    for (std::size_t i = 0; i < call.sources.size() && told.empty(); ++i) {
      // Its own source is the conversion's own check.
      if (call.source_names[i] != settings.src_name && same(place, call.sources[i])) {
        told = name + " would replace the source " + call.source_names[i];
      }
    }
    for (const CallFiles::Written& written : call.written) {
      if (told.empty() && same(place, written.place)) {
        told = name + " would replace the output written for " + written.source;
      }
    }
    if (!told.empty()) {
      say_line(console, veldrix_strerror(rule.in_call));
      tell_file(console, settings.src_name, std::string("its ") + rule.what + " " + told);
      return rule.in_call == VELDRIX_E_GRAY_IN_CALL ? InCall::copy_refused : InCall::refused;
    }
  }
  return InCall::free;
}

ExitStatus worse(ExitStatus a, ExitStatus b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

// Converts one file of the call, unless it clashes with the others (without
// its copy when only that does), and notes the outputs it put in place.
ExitStatus convert_in_call(const ConversionSettings& asked, CallFiles& call, Console& console) {
  const InCall in_call = clashes_in_call(asked, call, console);
  if (in_call == InCall::refused) {
    return ExitStatus::rejected;
  }
  ConversionSettings settings = asked;
  if (in_call == InCall::copy_refused) {
    settings.gray_wanted = false;
    settings.gry_name.clear();
    ++call.copies_refused;
  }
  const std::vector<Destination> before = places_of(settings);
  const ExitStatus status = convert_file(settings, console);
  const std::vector<Destination> after = places_of(settings);
  for (std::size_t i = 0; i < output_count; ++i) {
    if (wanted(call_outputs[i], settings) && !after[i].in_place && after[i].file.known &&
        !same_file(after[i].file, before[i].file)) {
      call.written.push_back({after[i], settings.src_name});
    }
  }
  return in_call == InCall::copy_refused ? worse(status, ExitStatus::rejected) : status;
}

// After a call of several files with any failure: how many, and the way out
// when copies were refused for their names.
void tell_call_summary(const CallFiles& call, const ConversionSettings& switches,
                       Console& console) {
  if (call.source_names.size() < 2 || call.not_whole == 0) {
    return;
  }
  tell(console, std::to_string(call.not_whole) + " of " + std::to_string(call.source_names.size()) +
                    " files not converted whole; the status is the highest of all files");
  if (call.copies_refused > 0 && !switches.long_names) {
    tell(console,
         "copies whose names another file of this call had were not made; --long-names names "
         "each copy after its whole name");
  }
}

}  // namespace

ExitStatus run_conversion(int argc, const char* const* argv, const NameRules& rules,
                          ByteWriter& console_writer, bool console_is_terminal) {
  Console console{console_writer, rules, console_is_terminal};
  const CommandLine line = parse_command_line(argc, argv, rules);
  say(console, line.text);
  for (const std::string& warning : line.warnings) {
    tell(console, warning);
  }
  switch (line.request) {
    case Request::help:
    case Request::version:
      return ExitStatus::complete;
    case Request::usage:
    case Request::misplaced_switch:
    case Request::missing_folder:
      return ExitStatus::rejected;
    case Request::convert:
      break;
  }
  if (line.output_dir_given) {
    if (const int error = folder_error(line.switches.output_dir); error != 0) {
      say_line(console, veldrix_strerror(VELDRIX_E_OUTPUT_FOLDER));
      tell_file(console, line.switches.output_dir, std::strerror(error));
      return status_of(VELDRIX_E_OUTPUT_FOLDER);
    }
  }
  CallFiles call = start_call(line.sources);
  ExitStatus worst = ExitStatus::complete;
  for (const std::string& source : line.sources) {
    const ConversionSettings settings =
        settings_for(line.switches, source, line.switches.source_given, rules);
    if (line.sources.size() > 1) {
      say_line(console, source + ":");
    }
    say(console, name_listing(settings, rules));
    const ExitStatus status = convert_in_call(settings, call, console);
    if (status != ExitStatus::complete) {
      ++call.not_whole;
    }
    worst = worse(status, worst);
  }
  tell_call_summary(call, line.switches, console);
  return worst;
}

ExitStatus run_conversion(int argc, const char* const* argv) {
  if (!open_standard_descriptors()) {
    return ExitStatus::rejected;
  }
  catch_stop_signals(remove_files_in_flight);
  ByteWriter console;
  if (!attach_standard_output(console)) {
    tell_standard_error(native_rules, veldrix_strerror(VELDRIX_E_NO_MEMORY));
    return ExitStatus::rejected;
  }
  const ExitStatus status =
      run_conversion(argc, argv, native_rules, console, standard_output_is_terminal());
  // A closed pipe is the reader's choice (as with "| head"); any other
  // failure is told, after the texts it lost.
  if (!close_writer(console) && console.error != EPIPE) {
    tell_standard_error(native_rules, veldrix_strerror(VELDRIX_E_CONSOLE_WRITE));
  }
  return status;
}

}  // namespace veldrix
