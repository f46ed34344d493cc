#include "cli/run.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "cli/call_checks.h"
#include "cli/checks.h"
#include "cli/conversion.h"
#include "cli/folders.h"
#include "cli/in_flight.h"
#include "cli/jobs_plan.h"
#include "cli/reports.h"

namespace veldrix {

namespace {

// Converts one file of the call, unless it clashes with the others (without
// its copy when only that does), and notes the outputs it put in place;
// with -n, only the outputs missing. Returns the conversion's status.
ExitStatus convert_in_call(const CommandLine& line, FileInCall& file, CallFiles& call,
                           Console& console) {
  if (line.no_clobber) {
    keep_existing_outputs(file, console);
    if (file.skipped) {
      return ExitStatus::complete;
    }
  }
  if (!prepare_output_folder(file.settings, console) || !start_in_call(file, call, console)) {
    return ExitStatus::rejected;
  }
  const ExitStatus status = convert_file(file, console);
  note_outputs(file, call);
  return status;
}

// File i of the call, with its heading line when the call has several.
// Running out of memory anywhere before its outputs are in place refuses
// the file alone (the conversion removes what it created); the call goes on.
void convert_one_of_call(const CommandLine& line, std::size_t i, CallFiles* call, Console& console,
                         CallTally& tally) {
  // Each file's texts are as a call of its own would show them.
  console.progress_showing = false;
  const std::string& source = line.sources[i];
  if (line.sources.size() > 1) {
    say_heading(console, source);
  }
  FileInCall file;
  ExitStatus status = ExitStatus::complete;
  try {
    if (call == nullptr) {
      throw std::bad_alloc();  // the call could not note its files
    }
    file.from_stdin = line.from_stdin[i];
    file.pix_to_stdout = line.to_stdout;
    file.settings = settings_of(line, i, console.rules);
    say(console, name_listing(file.settings, console.rules));
    status = convert_in_call(line, file, *call, console);
  } catch (...) {  // std::bad_alloc, or what else a library may throw
    report_no_memory(console, source);
    status = exit_status_of(VELDRIX_E_NO_MEMORY);
  }
  count_file(tally, file, status);
  // A stop shows the texts of every file that ended before it.
  flush_all(console.writer);
}

// After a call of several files: what happened to them, in words that
// match the status.
void tell_call_summary(const CallTally& tally, const CommandLine& line, Console& console) {
  const SummaryLine summary = summary_text(tally, line.switches.long_names, line.quiet);
  if (summary.length > 0) {
    tell(console, std::string_view(summary.text, summary.length));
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
  note_call_files(line.sources.size());
  if (line.jobs != 1 && line.sources.size() > 1) {
    // Planned before any file starts; without memory for the plan, the
    // files go one after another.
    try {
      call = start_call(line.sources);
      CallEnd end;
      if (convert_call_side_by_side(line, console, *call, end)) {
        tell_call_summary(end.tally, line, console);
        return end.tally.worst;
      }
    } catch (...) {
      call.reset();
    }
  }
  CallTally tally;
  for (std::size_t i = 0; i < line.sources.size(); ++i) {
    // Without memory to note the call's files, the file is refused; the
    // next one tries again.
    try {
      if (!call) {
        call = start_call(line.sources);
      }
    } catch (...) {
      call.reset();
    }
    convert_one_of_call(line, i, call ? &*call : nullptr, console, tally);
  }
  tell_call_summary(tally, line, console);
  return tally.worst;
}

// Replaces the folders named by their pictures; false, told, when a folder
// gave none or memory ran out.
bool take_folders(CommandLine& line, Console& console) {
  if (!names_a_folder(line)) {
    return true;
  }
  std::vector<std::string> empty;
  try {
    expand_folders(line, console.rules, empty);
  } catch (...) {
    say_line(console, veldrix_strerror(VELDRIX_E_NO_MEMORY));
    tell(console, "not enough memory to list the folders named");
    return false;
  }
  for (const std::string& folder : empty) {
    tell_file(console, folder, "no picture in this folder");
  }
  return empty.empty();
}

// The call once its switches are read: the folders named, -o DIR made,
// and the files converted, with the console texts on console.
ExitStatus convert_named(CommandLine& line, Console& console) {
  const bool folders_given = take_folders(line, console);
  if (line.sources.empty()) {
    return ExitStatus::rejected;
  }
  if (line.to_stdout && line.sources.size() > 1) {
    say(console, usage_text(console.rules));
    tell(console, "--stdout takes one file a call");
    return ExitStatus::rejected;
  }
  if (line.output_dir_given && !prepare_output_folder(line.switches, console)) {
    return exit_status_of(VELDRIX_E_OUTPUT_FOLDER);
  }
  const ExitStatus status = convert_call(line, console);
  return folders_given ? status : worse(status, ExitStatus::rejected);
}

// "--stdout": the PIX text goes to standard output, and every console
// text to standard error through a writer of its own.
ExitStatus convert_to_standard_output(CommandLine& line, Console& console) {
  ByteWriter errors;
  errors.capacity = console_block_size;
  if (!make_write_buffer(errors)) {
    tell_standard_error(console.rules, veldrix_strerror(VELDRIX_E_NO_MEMORY));
    return exit_status_of(VELDRIX_E_NO_MEMORY);
  }
  // Standard output stays protected from being the source or an output.
  errors.file = console.writer.file;
  errors.sink = write_standard_error;
  Console texts{errors, console.rules, standard_error_is_terminal()};
  texts.quiet = line.quiet;
  const ExitStatus status = convert_named(line, texts);
  flush_all(errors);
  return status;
}

}  // namespace

ExitStatus run_conversion(int argc, const char* const* argv, const NameRules& rules,
                          ByteWriter& console_writer, bool console_is_terminal) {
  Console console{console_writer, rules, console_is_terminal};
  CommandLine line;
  if (!read_command_line(argc, argv, console, line)) {
    return exit_status_of(VELDRIX_E_NO_MEMORY);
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
    case Request::bad_colour:
    case Request::stdout_with_many:
      return ExitStatus::rejected;
    case Request::convert:
      break;
  }
  if (line.check) {
    return check_files(line, console);
  }
  console.quiet = line.quiet;
  return line.to_stdout ? convert_to_standard_output(line, console) : convert_named(line, console);
}

ExitStatus run_conversion(int argc, const char* const* argv) {
  if (!open_standard_descriptors()) {
    return ExitStatus::rejected;
  }
  catch_stop_signals(stop_in_flight);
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
