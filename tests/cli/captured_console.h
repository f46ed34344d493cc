// A console for the command line's units in this process: its standard
// output and this thread's standard error, each gathered in a string.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/console.h"

namespace veldrix_test {

struct CapturedConsole {
  CapturedConsole(bool terminal = false);
  ~CapturedConsole();
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  /// What standard output got (flushed first), and standard error.
  const std::string& output();
  const std::string& errors() const { return error_text; }

  veldrix::ByteWriter writer;
  veldrix::Console console;

 private:
  std::string output_text;
  std::string error_text;
  veldrix::ByteSink error_sink{};
};

/// Runs the whole program in this process with its console going to the
/// file console_path.
veldrix::ExitStatus run_in_process(const std::vector<const char*>& argv,
                                   const std::filesystem::path& console_path, bool terminal);

}  // namespace veldrix_test
