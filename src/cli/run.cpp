#include "cli/run.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "cli/call_checks.h"
#include "cli/conversion.h"
#include "cli/in_flight.h"
#include "cli/jobs_plan.h"
#include "cli/reports.h"

namespace veldrix {

namespace {

// Converts one file of the call, unless it clashes with the others (without
// its copy when only that does), and notes the outputs it put in place.
ExitStatus convert_in_call(FileInCall& file, CallFiles& call, Console& console) {
  if (!start_in_call(file, call, console)) {
    return ExitStatus::rejected;
  }
  const ExitStatus status = convert_file(file.settings, console);
  note_outputs(file, call);
  return status_in_call(file, status);
}

// One file of the call, with its heading line when the call has several.
// Running out of memory anywhere before its outputs are in place refuses
// the file alone (the conversion removes what it created); the call goes on.
ExitStatus convert_one_of_call(const CommandLine& line, const std::string& source, CallFiles* call,
                               Console& console) {
  // Each file's texts are as a call of its own would show them.
  console.progress_showing = false;
  if (line.sources.size() > 1) {
    say_heading(console, source);
  }
  try {
    if (call == nullptr) {
      throw std::bad_alloc();  // the call could not note its files
    }
    FileInCall file;
    file.settings = settings_for(line.switches, source, line.switches.source_given, console.rules);
    say(console, name_listing(file.settings, console.rules));
    return convert_in_call(file, *call, console);
  } catch (...) {  // std::bad_alloc, or what else a library may throw
    report_no_memory(console, source);
    return exit_status_of(VELDRIX_E_NO_MEMORY);
  }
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
      CallEnd end;
      if (convert_call_side_by_side(line, console, *call, end)) {
        tell_call_summary(line.sources.size(), end.not_whole, call->copies_refused, line.switches,
                          console);
        return end.worst;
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
      return ExitStatus::rejected;
    case Request::convert:
      break;
  }
  if (line.output_dir_given) {
    if (const int error = folder_error(line.switches.output_dir); error != 0) {
      say_line(console, veldrix_strerror(VELDRIX_E_OUTPUT_FOLDER));
      tell_file(console, line.switches.output_dir, std::strerror(error));
      return exit_status_of(VELDRIX_E_OUTPUT_FOLDER);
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
