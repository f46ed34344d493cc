// Pipes: "-" reads the picture from standard input, "--stdout" writes the
// PIX text to standard output (and every console text to standard error),
// and an output that is a pipe reached through /dev/fd or /proc/self/fd is
// written where it is. Each compared byte for byte with the file case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::files_in;
using veldrix_test::quoted;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::run_program_fed;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;
using Files = std::vector<std::string>;

const std::string nl(veldrix::native_rules.line_end);

std::string picture() {
  return veldrix_test::make_bitmap(5, 3, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x * 40), static_cast<unsigned char>(y * 90),
                             static_cast<unsigned char>(200 - x)};
  });
}

// Standard input gives the texts and files of a file named stdin.bmp, with
// the outputs named after "stdin"; a cut or foreign one the same message.
// Redirected from a file it is read as that file, a top-down one too.
TEST(Pipes, StandardInputAsTheFileCase) {
  const std::string whole = picture();
  const std::string redirected = "<in";
  struct Case {
    const char* what;
    std::string bytes;
    std::string how;  // how the bytes reach standard input: "" through a pipe
    int status;
  };
  const Case cases[] = {
      {"whole", whole, "", 0},
      {"cut in its rows", whole.substr(0, whole.size() - 7), "", 2},
      {"no picture", "hello", "", 1},
      {"whole, redirected", whole, redirected, 0},
      {"top-down, redirected", veldrix_test::top_down_copy(whole), redirected, 0},
      {"top-down and cut, redirected", veldrix_test::top_down_copy(whole).substr(0, 60), redirected,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder piped;
    ScratchFolder named;
    write_file(piped.path / "in", c.bytes);
    write_file(named.path / "stdin.bmp", c.bytes);
    const auto from_pipe = c.how.empty() ? run_program_fed(piped.path, {"-c", "-g", "-"}, c.bytes)
                                         : run_program(piped.path, {"-c", "-g", "-"}, c.how);
    const auto from_file = run_program(named.path, {"-c", "-g", "stdin.bmp"});
    EXPECT_EQ(from_pipe.status, c.status);
    EXPECT_EQ(from_file.status, c.status);
    EXPECT_EQ(from_pipe.console, from_file.console);
    // Standard error names the source as it was given.
    std::string errors = from_file.errors;
    if (const std::size_t at = errors.find("stdin.bmp"); at != std::string::npos) {
      errors.replace(at, 9, "-");
    }
    EXPECT_EQ(from_pipe.errors, errors);
    Files outputs = files_in(named.path);
    outputs.erase(std::find(outputs.begin(), outputs.end(), "stdin.bmp"));
    Files expected = outputs;
    expected.emplace_back("in");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(piped.path), expected);
    for (const std::string& name : outputs) {
      EXPECT_EQ(read_file(piped.path / name), read_file(named.path / name)) << name;
    }
  }
}

// A top-down picture through a pipe cannot be read out of order: refused,
// nothing made.
TEST(Pipes, TopDownThroughAPipeIsRefused) {
  ScratchFolder folder;
  const auto result =
      run_program_fed(folder.path, {"-c", "-"}, veldrix_test::top_down_copy(picture()));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.console, "BMP file error." + nl);
  EXPECT_EQ(result.errors,
            "veldrix: -: its rows are stored top-down, which cannot be read from a pipe" + nl);
  EXPECT_EQ(files_in(folder.path), Files{});
}

// The process's own standard input named as a file is read as "-" (outputs
// named after "stdin"); another name among the devices gives outputs named
// after its last part in the current folder (or -o's), never in /dev.
TEST(Pipes, DeviceNamesAsSources) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs /dev/stdin, /dev/fd and /proc/self/fd";
#else
  // The references: "-" from each (the copy keeps each one's row padding).
  ScratchFolder piped;
  ScratchFolder redirected;
  write_file(piped.path / "in", picture());
  write_file(redirected.path / "td", veldrix_test::top_down_copy(picture()));
  const auto reference = run_program(piped.path, {"-c", "-g", "-"}, "cat in |");
  ASSERT_EQ(reference.status, 0);
  ASSERT_EQ(run_program(redirected.path, {"-c", "-g", "-"}, "<td").status, 0);
  struct Case {
    std::vector<std::string> arguments;
    std::string how;     // a pipe from "in", or a redirection from "td" (top-down)
    std::string folder;  // where the outputs are
    std::string stem;    // what they are named after
  };
  const Case cases[] = {
      {{"-c", "-g", "/dev/stdin"}, "cat in |", "", "stdin"},
      {{"-c", "-g", "/dev/stdin"}, "<td", "", "stdin"},
      {{"-c", "-g", "--", "/dev/fd/0"}, "<td", "", "stdin"},
      {{"-c", "-g", "/proc/self/fd/0"}, "cat in |", "", "stdin"},
      {{"-c", "-g", "-o", "out", "/dev/stdin"}, "<td", "out/", "stdin"},
      {{"-c", "-g", "/dev/fd/3"}, "3<td", "", "3"},
      {{"-c", "-g", "-o", "out", "/proc/self/fd/3"}, "3<td", "out/", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back() + " " + c.how);
    ScratchFolder folder;
    write_file(folder.path / "in", picture());
    write_file(folder.path / "td", veldrix_test::top_down_copy(picture()));
    const auto result = run_program(folder.path, c.arguments, c.how);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, reference.console);
    EXPECT_EQ(result.errors, "");
    const Files names = {c.stem + ".pix", c.stem + ".csv", "g_" + c.stem + ".bmp"};
    Files expected = names;
    if (c.folder.empty()) {
      expected.insert(expected.end(), {"in", "td"});
    } else {
      EXPECT_EQ(files_in(folder.path), (Files{"in", "out", "td"}));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(folder.path / c.folder), expected);
    const Files references = {"stdin.pix", "stdin.csv", "g_stdin.bmp"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      const fs::path& plain = c.how.find("td") != std::string::npos ? redirected.path : piped.path;
      EXPECT_EQ(read_file(folder.path / c.folder / names[i]), read_file(plain / references[i]))
          << names[i];
    }
  }
#endif
}

// --stdout: the PIX file's bytes on standard output, the console's on
// standard error; -c and -g still make their files.
TEST(Pipes, PixTextOnStandardOutput) {
  ScratchFolder plain;
  write_file(plain.path / "s.bmp", picture());
  const auto reference = run_program(plain.path, {"-c", "-g", "s.bmp"});
  ASSERT_EQ(reference.status, 0);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    Files files;
  };
  const Case cases[] = {
      {"a file", {"--stdout", "-c", "-g", "s.bmp"}, {"g_s.bmp", "s.bmp", "s.csv"}},
      {"standard input", {"-c", "--stdout", "-g", "-"}, {"g_stdin.bmp", "s.bmp", "stdin.csv"}},
      {"the PIX text alone", {"--stdout", "-"}, {"s.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", picture());
    // Standard input, where read, is a pipe that brings s.bmp's bytes.
    const auto result = run_program_fed(folder.path, c.arguments, picture());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, read_file(plain.path / "s.pix"));
    EXPECT_EQ(result.errors, reference.console);
    EXPECT_EQ(files_in(folder.path), c.files);
    for (const std::string& name : c.files) {
      if (name != "s.bmp") {
        const std::string of_plain = name[0] == 'g' ? "g_s.bmp" : "s.csv";
        EXPECT_EQ(read_file(folder.path / name), read_file(plain.path / of_plain)) << name;
      }
    }
  }
  // One file a call: several are a usage error before anything is read.
  ScratchFolder folder;
  write_file(folder.path / "s.bmp", picture());
  const auto several = run_program(folder.path, {"--stdout", "s.bmp", "s.bmp"});
  EXPECT_EQ(several.status, 1);
  EXPECT_EQ(several.console, veldrix::usage_text(veldrix::native_rules));
  EXPECT_EQ(several.errors, "veldrix: --stdout takes one file a call" + nl);
  EXPECT_EQ(files_in(folder.path), Files{"s.bmp"});
}

// An output whose name leads to a pipe through /dev/fd/N, /proc/self/fd/N
// or /dev/stdout is written into the pipe, never replaced by a file.
TEST(Pipes, OutputsThatArePipes) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs /dev/fd and /proc/self/fd";
#else
  ScratchFolder plain;
  write_file(plain.path / "s.bmp", picture());
  const auto reference = run_program(plain.path, {"-c", "s.bmp"});
  ASSERT_EQ(reference.status, 0);
  const std::string pix = read_file(plain.path / "s.pix");
  const std::string csv = read_file(plain.path / "s.csv");
  struct Case {
    const char* link;   // the PIX file's name leads there
    const char* where;  // what is given the pipe
    bool console_too;   // the pipe is standard output
  };
  const Case cases[] = {
      {"/dev/fd/3", "3>&1 >console", false},
      {"/proc/self/fd/3", "3>&1 >console", false},
      {"/dev/stdout", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", picture());
    fs::create_symlink(c.link, folder.path / "s.pix");
    const std::string command = "cd " + quoted(folder.path.string()) + " && " +
                                quoted(veldrix_test::program_path()) + " -c s.bmp " + c.where +
                                " 2>errors | cat > piped";
    EXPECT_EQ(veldrix_test::run_shell(command), 0);
    const std::string piped = read_file(folder.path / "piped");
    if (c.console_too) {
      EXPECT_NE(piped.find(pix), std::string::npos) << piped;
    } else {
      EXPECT_EQ(piped, pix);
      EXPECT_EQ(read_file(folder.path / "console"), reference.console);
    }
    EXPECT_EQ(read_file(folder.path / "errors"), "");
    EXPECT_EQ(read_file(folder.path / "s.csv"), csv);
    EXPECT_TRUE(fs::is_symlink(folder.path / "s.pix"));
    for (const std::string& name : files_in(folder.path)) {
      EXPECT_NE(name.rfind(".veldrix-", 0), 0u) << name << " left";
    }
  }
#endif
}

}  // namespace
