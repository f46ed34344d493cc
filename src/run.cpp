#include "run.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "console_text.h"
#include "gray_level.h"
#include "outputs.h"
#include "pix_text.h"
#include "source_bitmap.h"

#if !defined(_WIN32)
// Removes the temporary files, then ends the program as the signal would.
// The signal is blocked while this runs; it is delivered again once it is
// back to its default action and unblocked.
extern "C" void veldrix_stop_on_signal(int number) {
  veldrix::remove_temporary_files();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;  // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
  sigemptyset(&plain.sa_mask);
  sigaction(number, &plain, nullptr);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, number);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
  (void)raise(number);
}
#endif

namespace veldrix {

namespace {

#if !defined(_WIN32)
const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : stop_signals) {
    sigaddset(&set, number);
  }
  return set;
}

// A stop signal that was ignored when the program started (nohup, a
// background job of a shell without job control) stays ignored.
void catch_stop_signals() {
  for (const int number : stop_signals) {
    struct sigaction action {};
    if (sigaction(number, nullptr, &action) != 0 ||
        action.sa_handler == SIG_IGN) {  // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
      continue;
    }
    action = {};
    action.sa_handler = veldrix_stop_on_signal;
    action.sa_mask = stop_signal_set();
    sigaction(number, &action, nullptr);
  }
  // A closed pipe or a file size limit then fails the write that meets it.
  (void)signal(SIGPIPE, SIG_IGN);  // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
  (void)signal(SIGXFSZ, SIG_IGN);  // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
}

// Opens each closed standard descriptor on the null device: the next file
// opened would otherwise get its number and receive the console texts.
bool open_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened != descriptor) {
      if (opened >= 0) {
        close(opened);
      }
      return false;
    }
  }
  return true;
}
#endif

// The stop signals held back while the outputs are put in place, so that
// a signal finds either every earlier file or every new one.
struct HeldSignals {
#if !defined(_WIN32)
  sigset_t before;
#endif
};

HeldSignals hold_stop_signals() {
  HeldSignals held{};
#if !defined(_WIN32)
  const sigset_t set = stop_signal_set();
  sigprocmask(SIG_BLOCK, &set, &held.before);
#endif
  return held;
}

void release_stop_signals(const HeldSignals& held) {
#if !defined(_WIN32)
  sigprocmask(SIG_SETMASK, &held.before, nullptr);
#else
  (void)held;
#endif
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

// The progress values of count rows, from the row progress stands at.
void show_progress(Console& console, ProgressText& progress, std::size_t count) {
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
void show_trace(Console& console, const PixelRows& rows, const unsigned char* levels,
                std::int32_t y, std::uint32_t x) {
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

// Converts the rows one batch after another: gray levels, trace, outputs,
// progress. Returns rows when every row was read (or an output failed: the
// caller finds that in the outputs), else how the source ended.
RowRead convert_rows(SourceBitmap& source, Outputs& out, Console& console, bool trace,
                     std::int32_t& row_reached) {
  row_reached = 0;
  if (source.height <= 0) {
    return RowRead::rows;
  }
  ProgressText progress;
  start_progress(progress, source.height);
  // A console shows each row's progress before the next row starts, and the
  // trace puts each row's progress after that row's pixels.
  const std::size_t batch_rows = console.terminal || trace ? 1 : max_batch_rows;
  unsigned char levels[max_batch_pixels];
  std::int32_t y = 0;
  std::uint32_t x = 0;  // column of the next pixel
  while (y < source.height) {
    PixelRows rows;
    const RowRead read = read_pixel_rows(source, rows, batch_rows);
    for (std::size_t r = 0; r < rows.rows && rows.count > 0; ++r) {
      gray_levels(rows.pixels + r * rows.stride, rows.count, levels + r * rows.count);
    }
    if (trace) {
      show_trace(console, rows, levels, y, x);
    }
    write_rows(out, levels, rows);
    if (read != RowRead::rows) {
      row_reached = y;
      // The cut row ends as every row does.
      show_progress(console, progress, 1);
      end_cut_row(out);
      return read;
    }
    if (rows.rows_end) {
      show_progress(console, progress, rows.rows);
      y += static_cast<std::int32_t>(rows.rows);
      x = 0;
    } else {
      x += static_cast<std::uint32_t>(rows.count);
    }
    if (output_problem(out) != OutputProblem::none) {
      return RowRead::rows;
    }
  }
  return source_read_failed(source) ? RowRead::failed : RowRead::rows;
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

// The system's words for errno, or what failed when it left none.
std::string system_cause(int error, const char* otherwise) {
  return error != 0 ? std::string(std::strerror(error)) : std::string(otherwise);
}

// The output a problem is about, its writer, and what standard error says.
std::string output_cause(const ConversionSettings& settings, const Outputs& out,
                         OutputProblem problem, std::string& name) {
  switch (problem) {
    case OutputProblem::pix_write:
      name = settings.pix_name;
      return system_cause(out.pix.file.error, "write error");
    case OutputProblem::csv_write:
      name = settings.csv_name;
      return system_cause(out.csv.file.error, "write error");
    case OutputProblem::gray_write:
      name = settings.gry_name;
      return system_cause(out.gray.file.error, "write error");
    case OutputProblem::pix_is_source:
      name = settings.pix_name;
      return "is the source " + settings.src_name;
    case OutputProblem::csv_is_source:
      name = settings.csv_name;
      return "is the source " + settings.src_name;
    case OutputProblem::gray_is_source:
      name = settings.gry_name;
      return "is the source " + settings.src_name;
    case OutputProblem::csv_is_pix:
      name = settings.csv_name;
      return "is the same file as the PIX file " + settings.pix_name;
    case OutputProblem::gray_is_pix:
      name = settings.gry_name;
      return "is the same file as the PIX file " + settings.pix_name;
    case OutputProblem::gray_is_csv:
      name = settings.gry_name;
      return "is the same file as the CSV file " + settings.csv_name;
    default:
      name = settings.src_name;
      return "not enough memory";
  }
}

// Tells a problem of the outputs on a line of its own, and on standard error
// which file and why. When standard output is the file it names, only
// standard error hears of it (and what is buffered for standard output is
// dropped).
void report(Console& console, const ConversionSettings& settings, const Outputs& out,
            OutputProblem problem) {
  if (told_on_standard_error(problem)) {
    drop_buffered(console.writer);
    tell_standard_error(console.rules, output_message(problem));
    return;
  }
  if (console.progress_showing) {
    say(console, console.rules.line_end);
    console.progress_showing = false;
  }
  say_line(console, output_message(problem));
  std::string name;
  const std::string cause = output_cause(settings, out, problem, name);
  tell_file(console, name, cause);
}

// Where a cut source ended, for standard error: the byte, of how many an
// uncompressed file of that header has, and the row it was in.
std::string truncation_cause(const SourceBitmap& source, std::int32_t row) {
  const BitmapHeader& header = source.header;
  const std::uint64_t end = header.file_size >= 0 ? static_cast<std::uint64_t>(header.file_size)
                                                  : source.stream.offset + source.stream.filled;
  const bool uncompressed =
      header.compression == 0 || header.compression == 3 || header.compression == 6;
  const std::uint64_t whole =
      header.data_offset +
      static_cast<std::uint64_t>(source.height) *
          stored_row_size(static_cast<std::uint32_t>(source.width), header.bits_per_pixel);
  std::string text = "ends at byte ";
  text += std::to_string(end);
  if (uncompressed) {
    text += " of ";
    text += std::to_string(whole);
  }
  text += ", in row ";
  text += std::to_string(row + std::int64_t{1});
  text += " of ";
  text += std::to_string(source.height);
  return text;
}

// Ends the run after an output failed: closes the source, removes the
// temporary files (the earlier files stay), reports it and returns the
// exit status.
ExitStatus fail_output(Console& console, const ConversionSettings& settings, SourceBitmap& source,
                       Outputs& out, OutputProblem problem) {
  close_source_bitmap(source);
  abandon_outputs(out);
  report(console, settings, out, problem);
  return ExitStatus::incomplete;
}

}  // namespace

ExitStatus convert_source(const ConversionSettings& settings, SourceBitmap& source,
                          Console& console) {
  const FileStamp start = reader_stamp(source.stream);
  Outputs out;
  if (const OutputProblem problem =
          prepare_outputs(out, settings, start.identity, writer_identity(console.writer));
      problem != OutputProblem::none) {
    close_source_bitmap(source);
    report(console, settings, out, problem);
    return ExitStatus::rejected;
  }

  say(console, "BMP detail : width=");
  say_number(console, source.width);
  say(console, ", height=");
  say_number(console, source.height);
  say(console, console.rules.line_end);

  if (const OutputProblem created = create_outputs(out, source.header_bytes);
      created != OutputProblem::none) {
    return fail_output(console, settings, source, out, created);
  }
  std::int32_t row_reached = 0;
  const RowRead read = convert_rows(source, out, console, settings.trace_wanted, row_reached);
  if (const OutputProblem failed = output_problem(out); failed != OutputProblem::none) {
    return fail_output(console, settings, source, out, failed);
  }
  const bool changed = !same_stamp(start, reader_stamp(source.stream));
  close_source_bitmap(source);
  if (const OutputProblem failed = close_outputs(out); failed != OutputProblem::none) {
    return fail_output(console, settings, source, out, failed);
  }
  const HeldSignals held = hold_stop_signals();
  const OutputProblem placed = place_outputs(out);
  if (placed != OutputProblem::none) {
    abandon_outputs(out);
  }
  release_stop_signals(held);
  if (placed != OutputProblem::none) {
    report(console, settings, out, placed);
    return is_clash(placed) ? ExitStatus::rejected : ExitStatus::incomplete;
  }

  say(console, console.rules.line_end);
  // The outputs hold what was read: a cut source's rows up to its last whole
  // pixel, a changed source's bytes as they were read.
  if (read == RowRead::failed) {
    say_line(console, "BMP file read error.");
    tell_file(console, settings.src_name, system_cause(source.stream.error, "read error"));
    return ExitStatus::incomplete;
  }
  if (changed) {
    say_line(console, "BMP file changed while it was read.");
    tell_file(console, settings.src_name, "changed while it was read");
    return ExitStatus::incomplete;
  }
  if (read != RowRead::rows) {
    say_line(console, "BMP file is truncated.");
    tell_file(console, settings.src_name, truncation_cause(source, row_reached));
    return ExitStatus::incomplete;
  }
  say_line(console, "Complate!");
  say_line(console, "");
  say(console, owner_notice);
  say(console, "\t\t");
  say_line(console, owner_web_address);
  return ExitStatus::complete;
}

ExitStatus convert_file(const ConversionSettings& settings, Console& console) {
  SourceBitmap source;
  const SourceProblem problem = open_source_bitmap(settings.src_name, source);
  if (problem != SourceProblem::none) {
    // Not even the message goes into the source.
    if (same_file(writer_identity(console.writer), regular_file_identity(settings.src_name))) {
      drop_buffered(console.writer);
      tell_standard_error(console.rules, output_message(OutputProblem::console_is_source));
    } else {
      say_line(console, failure_message(failure_of(problem)));
    }
    if (!settings.source_given) {
      tell(console, "no file named; see veldrix --help");
      return ExitStatus::rejected;
    }
    tell_file(console, settings.src_name,
              problem == SourceProblem::cannot_open
                  ? system_cause(source.stream.error, "cannot be opened")
                  : describe_problem(problem, source.header));
    return ExitStatus::rejected;
  }
  return convert_source(settings, source, console);
}

namespace {

// What one call has named and written, so that no file of it is replaced by
// another's output: each source's place, and each output it has put in place
// with the source it was made from.
struct CallFiles {
  std::vector<Destination> sources;
  std::vector<std::string> source_names;
  struct Written {
    Destination place;
    std::string source;
  };
  std::vector<Written> written;
};

CallFiles start_call(const std::vector<std::string>& sources) {
  CallFiles call;
  for (const std::string& source : sources) {
    call.sources.push_back(find_destination(source));
    call.source_names.push_back(source);
  }
  return call;
}

struct NamedOutput {
  const char* kind;  // as the console messages name it
  const char* what;  // as standard error names it
  std::string name;
};

std::vector<NamedOutput> outputs_of(const ConversionSettings& settings) {
  std::vector<NamedOutput> outputs = {{"PIX", "PIX file", settings.pix_name}};
  if (settings.csv_wanted) {
    outputs.push_back({"CSV", "CSV file", settings.csv_name});
  }
  if (settings.gray_wanted) {
    outputs.push_back({"GrayscaleBMP", "grayscale copy", settings.gry_name});
  }
  return outputs;
}

std::vector<Destination> places_of(const std::vector<NamedOutput>& outputs) {
  std::vector<Destination> places(outputs.size());
  std::transform(outputs.begin(), outputs.end(), places.begin(),
                 [](const NamedOutput& output) { return find_destination(output.name); });
  return places;
}

bool same(const Destination& a, const Destination& b) {
  return same_place(a, b) || same_file(a.file, b.file);
}

// Refuses a file whose output would replace another source of the call, or
// an output the call has written already: returns true after telling it.
bool clashes_in_call(const ConversionSettings& settings, const CallFiles& call, Console& console) {
  for (const NamedOutput& output : outputs_of(settings)) {
    const Destination place = find_destination(output.name);
    if (place.in_place) {
      continue;  // a device takes every run's bytes
    }
    std::string told;
    for (std::size_t i = 0; i < call.sources.size() && told.empty(); ++i) {
      // Its own source is the conversion's own check.
      if (call.source_names[i] != settings.src_name && same(place, call.sources[i])) {
        told = output.name + " would replace the source " + call.source_names[i];
      }
    }
    for (const CallFiles::Written& written : call.written) {
      if (told.empty() && same(place, written.place)) {
        told = output.name + " would replace the output written for " + written.source;
      }
    }
    if (!told.empty()) {
      say_line(console, std::string(output.kind) + " file would replace a file of this call.");
      tell_file(console, settings.src_name, std::string("its ") + output.what + " " + told);
      return true;
    }
  }
  return false;
}

// Converts one file of the call, unless it clashes with the others, and
// notes the outputs it put in place.
ExitStatus convert_in_call(const ConversionSettings& settings, CallFiles& call, Console& console) {
  if (clashes_in_call(settings, call, console)) {
    return ExitStatus::rejected;
  }
  const std::vector<NamedOutput> outputs = outputs_of(settings);
  const std::vector<Destination> before = places_of(outputs);
  const ExitStatus status = convert_file(settings, console);
  const std::vector<Destination> after = places_of(outputs);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!after[i].in_place && after[i].file.known && !same_file(after[i].file, before[i].file)) {
      call.written.push_back({after[i], settings.src_name});
    }
  }
  return status;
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
      return ExitStatus::rejected;
    case Request::convert:
      break;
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
    worst = static_cast<int>(status) > static_cast<int>(worst) ? status : worst;
  }
  return worst;
}

ExitStatus run_conversion(int argc, const char* const* argv) {
#if !defined(_WIN32)
  if (!open_standard_descriptors()) {
    return ExitStatus::rejected;
  }
  catch_stop_signals();
#endif
  ByteWriter console;
  if (!attach_standard_output(console)) {
    tell_standard_error(native_rules, output_message(OutputProblem::no_memory));
    return ExitStatus::rejected;
  }
  const ExitStatus status =
      run_conversion(argc, argv, native_rules, console, standard_output_is_terminal());
  // A closed pipe is the reader's choice (as with "| head"); any other
  // failure is told, after the texts it lost.
  if (!close_writer(console) && console.error != EPIPE) {
    tell_standard_error(native_rules, output_message(OutputProblem::console_write));
  }
  return status;
}

}  // namespace veldrix
