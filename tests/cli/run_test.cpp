/*
 * Runs whole command lines through run_conversion() in this process and compares the exit status,
 * standard output and standard error. Each run has a console of its own, so texts of one call
 * cannot slip into the next. One test mixes a good, a missing and a shortened picture, with one
 * job and with three; the other covers calls that are settled before a picture is opened.
 */
#include "cli/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/captured_console.h"
#include "test_support.h"

namespace {

struct RunResult {
  veldrix::ExitStatus status;
  std::string output;
  std::string errors;
};

// The vector gets no closing null pointer, so the count passed along is the only end of the
// arguments. The strings behind the pointers must outlive the call.
RunResult run(std::vector<const char*> argv) {
  veldrix_test::CapturedConsole captured;
  const veldrix::ExitStatus status = veldrix::run_conversion(
      static_cast<int>(argv.size()), argv.data(), veldrix::posix_rules, captured.writer, false);
  return {status, captured.output(), captured.errors()};
}

// A call of several files: each file's heading, the status the highest of
// all, and the summary on standard error after any failure; with one file,
// no summary.
TEST(Run, CallOfSeveralFiles) {
  veldrix_test::ScratchFolder folder;
  const std::string good = (folder.path / "g.bmp").string();
  const std::string cut = (folder.path / "c.bmp").string();
  const std::string gone = (folder.path / "gone.bmp").string();
  const std::string bitmap = veldrix_test::make_bitmap(4, 4, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 3};
  });
  veldrix_test::write_file(good, bitmap);
  // Without its last 20 bytes the picture still opens but ends too early, so it counts as not
  // converted whole, where the missing file counts as refused.
  veldrix_test::write_file(cut, bitmap.substr(0, bitmap.size() - 20));
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const RunResult several = run({"veldrix", "-j", jobs, good.c_str(), gone.c_str(), cut.c_str()});
    // The good file gives complete, the missing one rejected and the shortened one incomplete,
    // which outranks the other two.
    EXPECT_EQ(several.status, veldrix::ExitStatus::incomplete);
    // Position 0, not merely found: no text may come before the first heading.
    EXPECT_EQ(several.output.find(good + ":\n"), 0u);
    EXPECT_NE(several.output.find(gone + ":\nBMP file open error.\n"), std::string::npos);
    EXPECT_NE(several.output.find(cut + ":\n"), std::string::npos);
    // The message for the shortened file is compared only up to its byte number. The fixed start,
    // the fixed end and the count of three newlines together leave no room for a further line.
    const std::string first = "veldrix: " + gone + ": No such file or directory\n" +
                              "veldrix: " + cut + ": ends at byte ";
    const std::string last = "veldrix: 3 files: 1 converted, 1 not converted whole, 1 refused\n";
    ASSERT_GT(several.errors.size(), first.size() + last.size());
    EXPECT_EQ(several.errors.substr(0, first.size()), first);
    EXPECT_EQ(several.errors.substr(several.errors.size() - last.size()), last);
    EXPECT_EQ(std::count(several.errors.begin(), several.errors.end(), '\n'), 3);
  }
  const RunResult one = run({"veldrix", gone.c_str()});
  EXPECT_EQ(one.status, veldrix::ExitStatus::rejected);
  EXPECT_EQ(one.output, "BMP file open error.\n");
  EXPECT_EQ(one.errors, "veldrix: " + gone + ": No such file or directory\n");
}

// What is decided before any file: texts asked for, and the folder of -o.
TEST(Run, BeforeAnyFile) {
  EXPECT_EQ(run({"veldrix", "--version"}).status, veldrix::ExitStatus::complete);
  const RunResult usage = run({"veldrix"});
  EXPECT_EQ(usage.status, veldrix::ExitStatus::rejected);
  EXPECT_EQ(usage.output, veldrix::usage_text(veldrix::posix_rules));
  veldrix_test::ScratchFolder folder;
  // -o makes its folder and those above it, unless a file stands there.
  veldrix_test::write_file(folder.path / "plain", "x");
  // A folder cannot be made below a plain file, so this path fails on any system that follows
  // POSIX, whatever the user's rights.
  const std::string blocked = (folder.path / "plain" / "sub").string();
  const RunResult no_folder = run({"veldrix", "-o", blocked.c_str(), "x.bmp"});
  EXPECT_EQ(no_folder.status, veldrix::ExitStatus::rejected);
  EXPECT_EQ(no_folder.output, "Output folder error.\n");
  EXPECT_EQ(no_folder.errors, "veldrix: " + blocked + ": Not a directory\n");
  // The failed call leaves the plain file where it was and adds nothing beside it. As x.bmp is not
  // mentioned in the errors, the call ended at the folder.
  EXPECT_EQ(veldrix_test::files_in(folder.path), (std::vector<std::string>{"plain"}));
}

}  // namespace
