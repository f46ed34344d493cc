/*
 * Reads each named file through check_text_file and prints a verdict, while the detail of a fault
 * goes out through tell_file. check_files folds the statuses into the worst one, and a faulty file
 * does not stop the ones after it.
 */
#include "cli/checks.h"

#include <charconv>
#include <numeric>
#include <string_view>

#include "cli/reports.h"

namespace veldrix {

namespace {

// The view returned points into digits, so it holds only until the caller reuses or leaves that
// array.
std::string_view number_text(std::uint64_t number, char (&digits)[24]) {
  const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  return {digits, static_cast<std::size_t>(end - digits)};
}

ExitStatus check_file(const std::string& name, Console& console) {
  FileCheck check;
  try {
    check = check_text_file(name);
  } catch (...) {  // std::bad_alloc, for a name or the words of a fault
    // Caught for each file, so running out of memory on one name still lets the next be checked.
    report_no_memory(console, name);
    return exit_status_of(VELDRIX_E_NO_MEMORY);
  }
  char first[24];
  say(console, shown_name(name));
  if (check.code == VELDRIX_OK) {
    char second[24];
    say(console, ": whole: ");
    say(console, number_text(static_cast<std::uint64_t>(check.width), first));
    say(console, " x ");
    say_line(console, number_text(static_cast<std::uint64_t>(check.height), second));
    return ExitStatus::complete;
  }
  say(console, ": ");
  if (check.line != 0) {
    say(console, "line ");
    say(console, number_text(check.line, first));
    say(console, ": ");
  }
  say_line(console, check.message);
  tell_file(console, name, check.detail);
  return exit_status_of(check.code);
}

}  // namespace

ExitStatus check_files(const CommandLine& line, Console& console) {
  return std::accumulate(line.sources.begin(), line.sources.end(), ExitStatus::complete,
                         [&](ExitStatus worst, const std::string& name) {
                           return worse(worst, check_file(name, console));
                         });
}

}  // namespace veldrix
