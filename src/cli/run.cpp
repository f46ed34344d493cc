#include "cli/run.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console_text.h"
#include "cli/jobs.h"
#include "core/conversion.h"
#include "core/outputs.h"
#include "core/problem.h"
#include "formats/source.h"
#include "io/process.h"
#include "io/replacing_file.h"

namespace veldrix {

namespace {

ExitStatus status_of(Cause cause) { return static_cast<ExitStatus>(facts_of(cause).status); }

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
void tell_file(Console& console, const std::string& name, const std::string& cause) {
  tell(console, name + ": " + cause);
}

// Tells a problem: its message on a line of its own and on standard error
// which file and why; or, when standard output is a file that must not be
// written, its message on standard error alone (and what is buffered for
// standard output is dropped).
void report(Console& console, const Problem& problem) {
  const CauseFacts facts = facts_of(problem.cause);
  if (facts.told == Told::error_only) {
    drop_buffered(console.writer);
    tell_standard_error(console.rules, message_of(problem));
    return;
  }
  if (console.progress_showing) {
    say(console, console.rules.line_end);
    console.progress_showing = false;
  }
  say_line(console, message_of(problem));
  tell_file(console, problem.subject, problem.detail);
}

// What the console shows of a conversion.
struct ConsoleView {
  Console& console;
  ProgressText progress;
  HeldSignals held{};
};

void show_start(void* context, const PictureFacts& facts) {
  ConsoleView& view = *static_cast<ConsoleView*>(context);
  Console& console = view.console;
  say(console, facts.format);
  say(console, " detail : width=");
  say_number(console, facts.width);
  say(console, ", height=");
  say_number(console, facts.height);
  say(console, console.rules.line_end);
  if (facts.height > 0) {
    start_progress(view.progress, facts.height);
  }
}

// The progress values of count rows, from the row progress stands at.
void show_progress(void* context, std::size_t count) {
  ConsoleView& view = *static_cast<ConsoleView*>(context);
  Console& console = view.console;
  ProgressText& progress = view.progress;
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

// The trace lines of the pixels handed out, whose first stands at column x
// of row y.
void show_trace(void* context, const PixelRows& rows, const unsigned char* levels, std::int32_t y,
                std::uint32_t x) {
  Console& console = static_cast<ConsoleView*>(context)->console;
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const unsigned char* pixel = rows.pixels + r * rows.stride;
    for (std::size_t i = 0; i < rows.count; ++i, pixel += 3) {
      const auto column = static_cast<std::int32_t>(x + i);
      const auto row = static_cast<std::int32_t>(y + static_cast<std::int32_t>(r));
      char* room = writer_room(console.writer, max_trace_line);
      commit(console.writer, format_trace_line(room, row, column, pixel[0], pixel[1], pixel[2],
                                               levels[r * rows.count + i]));
      say(console, console.rules.line_end);
    }
  }
  console.progress_showing = false;
}

// The renames go with the stop signals held back, so that a signal finds
// either every earlier file or every new one.
void guard_placing(void* context, bool begins) {
  ConsoleView& view = *static_cast<ConsoleView*>(context);
  if (begins) {
    view.held = hold_stop_signals();
  } else {
    release_stop_signals(view.held);
  }
}

}  // namespace

ExitStatus convert_source(const ConversionSettings& settings, RowSource& source, Console& console) {
  ConsoleView view{console, {}};
  ConversionObserver observer;
  observer.context = &view;
  // A console shows each row's progress before the next row starts.
  observer.row_by_row = console.terminal;
  observer.started = show_start;
  observer.rows_ended = show_progress;
  observer.traced = show_trace;
  observer.placing = guard_placing;
  const ConversionResult result =
      convert_picture(settings, source, writer_identity(console.writer), observer);
  if (!result.placed) {
    report(console, result.problem);
    return status_of(result.problem.cause);
  }
  say(console, console.rules.line_end);
  // The outputs hold what was read: a cut source's rows up to its last whole
  // pixel, a changed source's bytes as they were read.
  if (failed(result.problem)) {
    say_line(console, message_of(result.problem));
    tell_file(console, result.problem.subject, result.problem.detail);
    return status_of(result.problem.cause);
  }
  say_line(console, "Complate!");
  say_line(console, "");
  say(console, owner_notice);
  say(console, "\t\t");
  say_line(console, owner_web_address);
  return ExitStatus::complete;
}

ExitStatus convert_file(const ConversionSettings& settings, Console& console) {
  OpenSource source;
  const Problem problem = open_source(settings.src_name, settings.pix_name, source);
  if (failed(problem)) {
    // Not even the message goes into the source.
    if (same_file(writer_identity(console.writer), regular_file_identity(settings.src_name))) {
      drop_buffered(console.writer);
      tell_standard_error(console.rules, facts_of(Cause::console_is_source).message);
    } else {
      say_line(console, message_of(problem));
    }
    if (!settings.source_given) {
      tell(console, "no file named; see veldrix --help");
    } else {
      tell_file(console, problem.subject, problem.detail);
    }
    return status_of(problem.cause);
  }
  return convert_source(settings, source.rows, console);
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
  std::vector<Destination> places(output_kinds);
  for (std::size_t i = 0; i < output_kinds; ++i) {
    if (output_wanted(output_rules[i], settings)) {
      places[i] = find_destination(settings.*output_rules[i].name);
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
  for (std::size_t kind = 0; kind < output_kinds; ++kind) {
    const OutputRule& rule = output_rules[kind];
    if (!output_wanted(rule, settings)) {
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
      say_line(console, facts_of(rule.in_call).message);
      tell_file(console, settings.src_name, std::string("its ") + rule.what + " " + told);
      return kind == static_cast<std::size_t>(OutputKind::gray) ? InCall::copy_refused
                                                                : InCall::refused;
    }
  }
  return InCall::free;
}

ExitStatus worse(ExitStatus a, ExitStatus b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

// Notes the outputs of a file that are new since before.
void note_written(const ConversionSettings& settings, const std::vector<Destination>& before,
                  CallFiles& call) {
  const std::vector<Destination> after = places_of(settings);
  for (std::size_t i = 0; i < output_kinds; ++i) {
    if (output_wanted(output_rules[i], settings) && !after[i].in_place && after[i].file.known &&
        !same_file(after[i].file, before[i].file)) {
      call.written.push_back({after[i], settings.src_name});
    }
  }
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
  note_written(settings, before, call);
  return in_call == InCall::copy_refused ? worse(status, ExitStatus::rejected) : status;
}

// Files converted side by side ("-j N", cli/jobs.h). The clashes between the
// files of the call are found before any file starts: with the other
// sources at once, and with the outputs of earlier files by the places
// those would write. A file that shares a place with earlier ones is
// checked, as in a call that converts one file after another, once the
// earlier file that wrote there has ended, or all of them have without
// writing there; the texts and files are then those of that call.

// A place of the call: its folder and its name there.
struct PlaceKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string leaf;
  bool operator<(const PlaceKey& other) const {
    if (device != other.device) {
      return device < other.device;
    }
    return inode != other.inode ? inode < other.inode : leaf < other.leaf;
  }
};

// The files with an output in one place, in call order: a file's earlier
// ones are the first count.
struct Sharing {
  const std::vector<std::size_t>* files = nullptr;
  std::size_t count = 0;
};

struct SideFile {
  ConversionSettings settings;
  std::vector<Destination> places;  // of the outputs asked for
  std::vector<Sharing> earlier;     // by kind
  std::vector<Destination> before;
  bool copy_refused = false;
  bool ended = false;
};

struct SideCall {
  const CommandLine* line = nullptr;
  const NameRules* rules = nullptr;
  CallFiles* call = nullptr;
  std::vector<SideFile> files;
  std::map<PlaceKey, std::vector<std::size_t>> planned;  // the files of each place
  ExitStatus worst = ExitStatus::complete;
};

// Plans the call: each file's settings and output places, and which
// earlier files have an output in the same place.
void plan_side_call(SideCall& side) {
  const CommandLine& line = *side.line;
  side.files.resize(line.sources.size());
  for (std::size_t i = 0; i < side.files.size(); ++i) {
    SideFile& file = side.files[i];
    file.settings = settings_for(line.switches, line.sources[i], true, *side.rules);
    file.places = places_of(file.settings);
    file.earlier.resize(output_kinds);
    for (std::size_t kind = 0; kind < output_kinds; ++kind) {
      const Destination& place = file.places[kind];
      if (!output_wanted(output_rules[kind], file.settings) || !place.folder.known ||
          place.leaf.empty()) {
        continue;
      }
      std::vector<std::size_t>& there =
          side.planned[PlaceKey{place.folder.device, place.folder.inode, place.leaf}];
      file.earlier[kind] = {&there, there.size()};
      if (there.empty() || there.back() != i) {
        there.push_back(i);
      }
    }
  }
}

// Whether standard output is a file of the call: the texts of a file that
// would write into it are dropped, which only one file after another shows
// as such a call does.
bool console_in_call(const SideCall& side, const Console& console) {
  const FileIdentity identity = writer_identity(console.writer);
  if (!identity.known) {
    return false;
  }
  const auto is_console = [&](const Destination& place) { return same_file(identity, place.file); };
  for (std::size_t i = 0; i < side.files.size(); ++i) {
    const std::vector<Destination>& places = side.files[i].places;
    if (is_console(side.call->sources[i]) ||
        std::any_of(places.begin(), places.end(), is_console)) {
      return true;
    }
  }
  return false;
}

bool side_ready(void* context, std::size_t i) {
  const SideCall& side = *static_cast<const SideCall*>(context);
  const SideFile& file = side.files[i];
  for (std::size_t kind = 0; kind < output_kinds; ++kind) {
    const Sharing& earlier = file.earlier[kind];
    if (earlier.count == 0) {
      continue;
    }
    const auto first = earlier.files->begin();
    const bool all_ended = std::all_of(first, first + static_cast<std::ptrdiff_t>(earlier.count),
                                       [&](std::size_t e) { return side.files[e].ended; });
    const bool written =
        std::any_of(side.call->written.begin(), side.call->written.end(),
                    [&](const CallFiles::Written& w) { return same(file.places[kind], w.place); });
    if (!all_ended && !written) {
      return false;
    }
  }
  return true;
}

bool side_check(void* context, std::size_t i, Console& console) {
  SideCall& side = *static_cast<SideCall*>(context);
  SideFile& file = side.files[i];
  say_line(console, side.line->sources[i] + ":");
  say(console, name_listing(file.settings, *side.rules));
  const InCall in_call = clashes_in_call(file.settings, *side.call, console);
  if (in_call == InCall::refused) {
    return false;
  }
  if (in_call == InCall::copy_refused) {
    file.settings.gray_wanted = false;
    file.settings.gry_name.clear();
    file.copy_refused = true;
    ++side.call->copies_refused;
  }
  file.before = places_of(file.settings);
  return true;
}

ExitStatus side_convert(void* context, std::size_t i, Console& console) {
  const SideCall& side = *static_cast<const SideCall*>(context);
  return convert_file(side.files[i].settings, console);
}

void side_end(void* context, std::size_t i, ExitStatus status) {
  SideCall& side = *static_cast<SideCall*>(context);
  SideFile& file = side.files[i];
  if (!file.before.empty()) {
    note_written(file.settings, file.before, *side.call);
  }
  if (file.copy_refused) {
    status = worse(status, ExitStatus::rejected);
  }
  if (status != ExitStatus::complete) {
    ++side.call->not_whole;
  }
  side.worst = worse(status, side.worst);
  file.ended = true;
}

// Converts the files of a call of "-j N" side by side; false, having done
// nothing, where the call runs one file after another (one worker or one
// file, standard output a file of the call, no thread to be had).
bool convert_call_side_by_side(const CommandLine& line, Console& console, CallFiles& call,
                               ExitStatus& worst) {
  if (line.jobs == 1 || line.sources.size() < 2) {
    return false;
  }
  SideCall side;
  side.line = &line;
  side.rules = &console.rules;
  side.call = &call;
  plan_side_call(side);
  if (console_in_call(side, console)) {
    return false;
  }
  CallSteps steps;
  steps.context = &side;
  steps.files = side.files.size();
  steps.ready = side_ready;
  steps.check = side_check;
  steps.convert = side_convert;
  steps.end = side_end;
  const unsigned workers = line.jobs == 0 ? processor_count() : line.jobs;
  if (!convert_side_by_side(steps, workers, console.writer, console.rules, console.terminal)) {
    return false;
  }
  worst = side.worst;
  return true;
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
      say_line(console, message_of(Cause::output_folder, ""));
      tell_file(console, line.switches.output_dir, system_cause(error, "not a folder"));
      return status_of(Cause::output_folder);
    }
  }
  CallFiles call = start_call(line.sources);
  ExitStatus worst = ExitStatus::complete;
  if (convert_call_side_by_side(line, console, call, worst)) {
    tell_call_summary(call, line.switches, console);
    return worst;
  }
  for (const std::string& source : line.sources) {
    const ConversionSettings settings =
        settings_for(line.switches, source, line.switches.source_given, rules);
    if (line.sources.size() > 1) {
      say_line(console, source + ":");
    }
    say(console, name_listing(settings, rules));
    // Each file's texts are as a call of its own would show them.
    console.progress_showing = false;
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
  catch_stop_signals();
  ByteWriter console;
  if (!attach_standard_output(console)) {
    tell_standard_error(native_rules, facts_of(Cause::no_memory).message);
    return ExitStatus::rejected;
  }
  const ExitStatus status =
      run_conversion(argc, argv, native_rules, console, standard_output_is_terminal());
  // A closed pipe is the reader's choice (as with "| head"); any other
  // failure is told, after the texts it lost.
  if (!close_writer(console) && console.error != EPIPE) {
    tell_standard_error(native_rules, facts_of(Cause::console_write).message);
  }
  return status;
}

}  // namespace veldrix
