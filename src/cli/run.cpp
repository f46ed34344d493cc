#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console_text.h"
#include "cli/jobs.h"
#include "io/destination.h"
#include "io/process.h"
#include "veldrix.h"

namespace veldrix {

namespace {

// The conversions in flight (one, or one per worker of -j), whose temporary
// files a stop signal removes.
constexpr std::size_t most_in_flight = max_jobs + 1;
std::atomic<veldrix_context*> in_flight[most_in_flight];
static_assert(std::atomic<veldrix_context*>::is_always_lock_free,
              "safe to read in a signal handler");

void note_in_flight(veldrix_context* context) {
  for (auto& slot : in_flight) {
    veldrix_context* empty = nullptr;
    if (slot.compare_exchange_strong(empty, context)) {
      return;
    }
  }
}

void forget_in_flight(veldrix_context* context) {
  for (auto& slot : in_flight) {
    veldrix_context* noted = context;
    slot.compare_exchange_strong(noted, nullptr);
  }
}

void remove_files_in_flight() {
  for (auto& slot : in_flight) {
    veldrix_abandon(slot.load());
  }
}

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
  return code == VELDRIX_E_CONSOLE_IS_SOURCE || code == VELDRIX_E_CONSOLE_IS_PIX ||
         code == VELDRIX_E_CONSOLE_IS_CSV || code == VELDRIX_E_CONSOLE_IS_GRAY ||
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

// A line on standard error, gathered on the stack (it may tell of no
// memory) and written at once when it fits, else in pieces.
struct ErrorLine {
  char text[1024];
  std::size_t length = 0;
};

void add_text(ErrorLine& line, std::string_view text) {
  while (!text.empty()) {
    if (line.length == sizeof line.text) {
      put_standard_error(line.text, line.length);
      line.length = 0;
    }
    const std::size_t part = std::min(text.size(), sizeof line.text - line.length);
    std::memcpy(line.text + line.length, text.data(), part);
    line.length += part;
    text.remove_prefix(part);
  }
}

// A piece of a line on standard error: text as it is, or a file's name as
// names are shown there (console_text.h).
struct Said {
  std::string_view text;
  bool name = false;
};

Said name_of(std::string_view name) { return {name, true}; }

// "veldrix: " and the pieces on standard error.
void tell_standard_error(const NameRules& rules, std::initializer_list<Said> pieces) {
  ErrorLine line;
  add_text(line, "veldrix: ");
  for (const Said& piece : pieces) {
    if (piece.name) {
      put_shown_name(
          piece.text,
          [](void* context, std::string_view text) {
            add_text(*static_cast<ErrorLine*>(context), text);
          },
          &line);
    } else {
      add_text(line, piece.text);
    }
  }
  add_text(line, rules.line_end);
  put_standard_error(line.text, line.length);
}

void tell_standard_error(const NameRules& rules, std::string_view message) {
  tell_standard_error(rules, {{message}});
}

// A line on standard error. What went to the console before goes first, so
// that the lines fall in order where both go to one terminal or file.
void tell(Console& console, std::initializer_list<Said> pieces) {
  flush_all(console.writer);
  tell_standard_error(console.rules, pieces);
}

void tell(Console& console, std::string_view message) { tell(console, {{message}}); }

// "veldrix: " + name + ": " + cause (+ " " + the other file it names) on
// standard error.
void tell_file(Console& console, std::string_view name, std::string_view cause,
               std::string_view named = {}) {
  if (named.empty()) {
    tell(console, {name_of(name), {": "}, {cause}});
  } else {
    tell(console, {name_of(name), {": "}, {cause}, {" "}, name_of(named)});
  }
}

// Tells on standard error which file the context's last error is about and
// why (file, when memory ran out even for those words). A second file the
// words end with is shown as names are.
void tell_problem(Console& console, const veldrix_context* context, std::string_view file) {
  const std::string_view subject = veldrix_error_subject(context);
  std::string_view detail = veldrix_error_detail(context);
  const std::string_view other = veldrix_error_other_file(context);
  if (subject.empty() && veldrix_last_error(context) == VELDRIX_E_NO_MEMORY) {
    tell_file(console, file, "not enough memory");
    return;
  }
  if (!other.empty() && detail.size() > other.size() &&
      detail[detail.size() - other.size() - 1] == ' ' &&
      detail.substr(detail.size() - other.size()) == other) {
    detail.remove_suffix(other.size() + 1);
    tell_file(console, subject, detail, other);
    return;
  }
  tell_file(console, subject, detail);
}

// Tells the context's last error, of the file named file: its message on a
// line of its own and on standard error which file and why; or, when
// standard output is a file that must not be written, its message on
// standard error alone (and what is buffered for standard output is
// dropped).
void report(Console& console, const veldrix_context* context, std::string_view file) {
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
  tell_problem(console, context, file);
}

// Tells that memory ran out for file, before or around its conversion.
void report_no_memory(Console& console, std::string_view file) {
  if (console.progress_showing) {
    say(console, console.rules.line_end);
    console.progress_showing = false;
  }
  say_line(console, veldrix_strerror(VELDRIX_E_NO_MEMORY));
  tell_file(console, file, "not enough memory");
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
ExitStatus show_end(const ConversionSettings& settings, Console& console,
                    const veldrix_context* context, veldrix_error converted) {
  if (veldrix_outputs_placed(context) == 0) {
    report(console, context, settings.src_name);
    return status_of(converted);
  }
  // From here on nothing allocates: the outputs are in place, and no
  // failure of memory may say otherwise.
  say(console, console.rules.line_end);
  console.progress_showing = false;
  // The outputs hold what was read: a cut source's rows up to its last whole
  // pixel, a changed source's bytes as they were read.
  if (converted != VELDRIX_OK) {
    say_line(console, veldrix_error_message(context));
    tell_problem(console, context, settings.src_name);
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
    report(console, context, settings.src_name);
    return status_of(veldrix_last_error(context));
  }
  note_in_flight(context);
  const veldrix_error converted = veldrix_convert(context);
  forget_in_flight(context);
  return show_end(settings, console, context, converted);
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
    tell_problem(console, context, settings.src_name);
  }
  return status_of(veldrix_last_error(context));
}

}  // namespace

ExitStatus convert_file(const ConversionSettings& settings, Console& console) {
  veldrix_context* const context = veldrix_context_new();
  if (context == nullptr) {
    report_no_memory(console, settings.src_name);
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
// with the source it was made from; and how many lost their copy.
struct CallFiles {
  std::vector<Destination> sources;
  std::vector<std::string> source_names;
  struct Written {
    Destination place;
    std::string source;
  };
  std::vector<Written> written;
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
  for (const CallOutput& rule : call_outputs) {
    if (!wanted(rule, settings)) {
      continue;
    }
    const std::string& name = settings.*rule.name;
    const Destination place = find_destination(name);
    if (place.in_place) {
      continue;  // a device takes every run's bytes
    }
    const char* whose = nullptr;
    const std::string* other = nullptr;
    for (std::size_t i = 0; i < call.sources.size() && other == nullptr; ++i) {
      // Its own source is the conversion's own check.
      if (call.source_names[i] != settings.src_name && same(place, call.sources[i])) {
        whose = " would replace the source ";
        other = &call.source_names[i];
      }
    }
    for (const CallFiles::Written& written : call.written) {
      if (other == nullptr && same(place, written.place)) {
        whose = " would replace the output written for ";
        other = &written.source;
      }
    }
    if (other != nullptr) {
      say_line(console, veldrix_strerror(rule.in_call));
      tell(console, {name_of(settings.src_name),
                     {": its "},
                     {rule.what},
                     {" "},
                     name_of(name),
                     {whose},
                     name_of(*other)});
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
// Whatever the call keeps of it is made before the conversion: once its
// outputs are in place, running out of memory must not lose them from view.
ExitStatus convert_in_call(const ConversionSettings& asked, CallFiles& call, Console& console) {
  ConversionSettings settings = asked;
  const InCall in_call = clashes_in_call(settings, call, console);
  if (in_call == InCall::refused) {
    return ExitStatus::rejected;
  }
  if (in_call == InCall::copy_refused) {
    settings.gray_wanted = false;
    settings.gry_name.clear();
    ++call.copies_refused;
  }
  const std::vector<Destination> places = places_of(settings);
  std::vector<CallFiles::Written> outputs;
  std::transform(places.begin(), places.end(), std::back_inserter(outputs),
                 [&](const Destination& place) {
                   return CallFiles::Written{place, settings.src_name};
                 });
  call.written.reserve(call.written.size() + output_count);
  const ExitStatus status = convert_file(settings, console);
  for (std::size_t i = 0; i < output_count; ++i) {
    Destination& place = outputs[i].place;
    const FileIdentity before = place.file;
    place.file = regular_file_identity(place.name);
    if (wanted(call_outputs[i], settings) && !place.in_place && place.file.known &&
        !same_file(place.file, before)) {
      call.written.push_back(std::move(outputs[i]));
    }
  }
  return in_call == InCall::copy_refused ? worse(status, ExitStatus::rejected) : status;
}

// One file of the call, with its heading line when the call has several.
// Running out of memory anywhere before its outputs are in place refuses
// the file alone (the conversion removes what it created); the call goes on.
ExitStatus convert_one_of_call(const CommandLine& line, const std::string& source, CallFiles* call,
                               Console& console) {
  // Each file's texts are as a call of its own would show them.
  console.progress_showing = false;
  if (line.sources.size() > 1) {
    say(console, source);
    say_line(console, ":");
  }
  try {
    if (call == nullptr) {
      throw std::bad_alloc();  // the call could not note its files
    }
    const ConversionSettings settings =
        settings_for(line.switches, source, line.switches.source_given, console.rules);
    say(console, name_listing(settings, console.rules));
    return convert_in_call(settings, *call, console);
  } catch (...) {  // std::bad_alloc, or what else a library may throw
    report_no_memory(console, source);
    return status_of(VELDRIX_E_NO_MEMORY);
  }
}

// Notes the outputs of a file that are new since before.
void note_written(const ConversionSettings& settings, const std::vector<Destination>& before,
                  CallFiles& call) {
  const std::vector<Destination> after = places_of(settings);
  for (std::size_t i = 0; i < output_count; ++i) {
    if (wanted(call_outputs[i], settings) && !after[i].in_place && after[i].file.known &&
        !same_file(after[i].file, before[i].file)) {
      call.written.push_back({after[i], settings.src_name});
    }
  }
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
  std::size_t not_whole = 0;  // files whose status is not complete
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
    file.earlier.resize(output_count);
    for (std::size_t kind = 0; kind < output_count; ++kind) {
      const Destination& place = file.places[kind];
      if (!wanted(call_outputs[kind], file.settings) || !place.folder.known || place.leaf.empty()) {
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
  for (std::size_t kind = 0; kind < output_count; ++kind) {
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

bool check_side_file(SideCall& side, std::size_t i, Console& console) {
  SideFile& file = side.files[i];
  say(console, side.line->sources[i]);
  say_line(console, ":");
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

bool side_check(void* context, std::size_t i, Console& console) {
  SideCall& side = *static_cast<SideCall*>(context);
  try {
    return check_side_file(side, i, console);
  } catch (...) {  // std::bad_alloc: the file is refused, nothing created
    side.files[i].before.clear();
    report_no_memory(console, side.line->sources[i]);
    return false;
  }
}

ExitStatus side_convert(void* context, std::size_t i, Console& console) {
  const SideCall& side = *static_cast<const SideCall*>(context);
  try {
    return convert_file(side.files[i].settings, console);
  } catch (...) {  // std::bad_alloc, or what else a library may throw
    report_no_memory(console, side.line->sources[i]);
    return status_of(VELDRIX_E_NO_MEMORY);
  }
}

void side_end(void* context, std::size_t i, ExitStatus status) {
  SideCall& side = *static_cast<SideCall*>(context);
  SideFile& file = side.files[i];
  if (!file.before.empty()) {
    try {
      note_written(file.settings, file.before, *side.call);
    } catch (...) {  // std::bad_alloc: a later file of its name is not held back
    }
  }
  if (file.copy_refused) {
    status = worse(status, ExitStatus::rejected);
  }
  if (status != ExitStatus::complete) {
    ++side.not_whole;
  }
  side.worst = worse(status, side.worst);
  file.ended = true;
}

// Converts the files of a call of "-j N" side by side; false, having done
// nothing, where the call runs one file after another (one worker or one
// file, standard output a file of the call, no thread to be had).
bool convert_call_side_by_side(const CommandLine& line, Console& console, CallFiles& call,
                               ExitStatus& worst, std::size_t& not_whole) {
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
  not_whole = side.not_whole;
  return true;
}

std::string_view count_text(std::size_t count, char (&digits)[24]) {
  const char* end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  return {digits, static_cast<std::size_t>(end - digits)};
}

// After a call of several files with any failure: how many, and the way out
// when copies were refused for their names.
void tell_call_summary(std::size_t files, std::size_t not_whole, std::size_t copies_refused,
                       const ConversionSettings& switches, Console& console) {
  if (files < 2 || not_whole == 0) {
    return;
  }
  char failures[24];
  char all[24];
  tell(console, {{count_text(not_whole, failures)},
                 {" of "},
                 {count_text(files, all)},
                 {" files not converted whole; the status is the highest of all files"}});
  if (copies_refused > 0 && !switches.long_names) {
    tell(console,
         "copies whose names another file of this call had were not made; --long-names names "
         "each copy after its whole name");
  }
}

// The command line, or false when memory ran out for it (told).
bool read_command_line(int argc, const char* const* argv, Console& console, CommandLine& line) {
  try {
    line = parse_command_line(argc, argv, console.rules);
    return true;
  } catch (...) {
    say_line(console, veldrix_strerror(VELDRIX_E_NO_MEMORY));
    tell(console, "not enough memory to read the command line");
    return false;
  }
}

// The files of the call in turn; returns the highest status.
ExitStatus convert_call(const CommandLine& line, Console& console) {
  std::optional<CallFiles> call;
  ExitStatus worst = ExitStatus::complete;
  std::size_t not_whole = 0;
  if (line.jobs != 1 && line.sources.size() > 1) {
    // Planned before any file starts; without memory for the plan, the
    // files go one after another.
    try {
      call = start_call(line.sources);
      if (convert_call_side_by_side(line, console, *call, worst, not_whole)) {
        tell_call_summary(line.sources.size(), not_whole, call->copies_refused, line.switches,
                          console);
        return worst;
      }
    } catch (...) {
      call.reset();
    }
  }
  for (const std::string& source : line.sources) {
    // Without memory to note the call's files, the file is refused; the
    // next one tries again.
    try {
      if (!call) {
        call = start_call(line.sources);
      }
    } catch (...) {
      call.reset();
    }
    const ExitStatus status = convert_one_of_call(line, source, call ? &*call : nullptr, console);
    if (status != ExitStatus::complete) {
      ++not_whole;
    }
    worst = worse(status, worst);
  }
  tell_call_summary(line.sources.size(), not_whole, call ? call->copies_refused : 0, line.switches,
                    console);
  return worst;
}

}  // namespace

ExitStatus run_conversion(int argc, const char* const* argv, const NameRules& rules,
                          ByteWriter& console_writer, bool console_is_terminal) {
  Console console{console_writer, rules, console_is_terminal};
  CommandLine line;
  if (!read_command_line(argc, argv, console, line)) {
    return status_of(VELDRIX_E_NO_MEMORY);
  }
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
  return convert_call(line, console);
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
