/*
 * Gathers what the console units write in two strings, and runs the whole program with a file as
 * its console.
 */
#include "cli/captured_console.h"

#include <gtest/gtest.h>

#include "cli/run.h"

namespace veldrix_test {

namespace {

int take_output(void* user, const void* bytes, std::size_t count) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), count);
  return 0;
}

void take_error(void* user, const char* bytes, std::size_t count) {
  static_cast<std::string*>(user)->append(bytes, count);
}

}  // namespace

// The console refers to this object's writer and the sinks point at its strings, so the object
// must stay where it was built.
CapturedConsole::CapturedConsole(bool terminal) : console{writer, veldrix::posix_rules, terminal} {
  // The capacity comes first: make_write_buffer() gets only the writer to go by.
  writer.capacity = veldrix::console_block_size;
  veldrix::make_write_buffer(writer);
  writer.sink = take_output;
  writer.sink_user = &output_text;
  error_sink = {take_error, &error_text};
  veldrix::divert_standard_error(&error_sink);
}

// Otherwise later error texts would go through a pointer to a destroyed member.
CapturedConsole::~CapturedConsole() { veldrix::divert_standard_error(nullptr); }

const std::string& CapturedConsole::output() {
  veldrix::flush_all(writer);
  return output_text;
}

veldrix::ExitStatus run_in_process(const std::vector<const char*>& argv,
                                   const std::filesystem::path& console_path, bool terminal) {
  veldrix::ByteWriter console;
  EXPECT_TRUE(veldrix::open_writer(console, console_path.string()));
  const veldrix::ExitStatus status = veldrix::run_conversion(
      static_cast<int>(argv.size()), argv.data(), veldrix::posix_rules, console, terminal);
  // Closing comes before the return, so that the caller can read the file whole.
  EXPECT_TRUE(veldrix::close_writer(console));
  return status;
}

}  // namespace veldrix_test
