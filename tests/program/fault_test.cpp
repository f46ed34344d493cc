// Whole-program tests of faults around the conversion: outputs that fail at
// their only write, a disk that fills after the first block, a folder that
// disappears before the outputs are created, endless devices as the source,
// signals in the middle of a run, the blocks reserved for the outputs while
// they are written, a full file system and one with room for the outputs but
// not for their reservations, a console that cannot be written, a source
// changed while it is read, two runs on the same outputs, an output name
// flipped to the source between runs, and too little memory. Each checks the
// message, the status, the files left and the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif
#if defined(__linux__)
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

#include "cli/command_line.h"
#include "io/byte_stream.h"
#include "io/process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::detail_line;
using veldrix_test::files_in;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;
#if !defined(_WIN32)
using veldrix_test::disk_bytes;
using veldrix_test::extent_map_bytes;
#endif
#if defined(__linux__)
using veldrix_test::reserves_blocks;
#endif
using Files = std::vector<std::string>;

const std::string nl(veldrix::native_rules.line_end);

// Compares bytes without printing them whole: on a difference, the sizes
// and the first offset where they differ.
testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) {
    return testing::AssertionSuccess();
  }
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                     << ", first difference at " << (differ.first - actual.begin());
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One output of a run with -c -g on s.bmp, the failure message that names it
// and its part of the reference outputs.
struct Output {
  const char* name;
  const char* message;
  std::string veldrix_test::ReferenceOutputs::*expected;
};
const Output outputs[] = {
    {"s.pix", "PIX file write error.", &veldrix_test::ReferenceOutputs::pix},
    {"s.csv", "CSV file write error.", &veldrix_test::ReferenceOutputs::csv},
    {"g_s.bmp", "GrayscaleBMP file write error.", &veldrix_test::ReferenceOutputs::gray},
};

// The good file an earlier run left under an output's name: that output of
// the worked example.
std::string earlier_file(const Output& output) {
  static const auto earlier =
      veldrix_test::reference_outputs(veldrix_test::worked_example_bitmap());
  return earlier.*output.expected;
}

// An output on a full disk. A small picture is written out only when its
// outputs are closed, so the full disk shows at close; a large one fills
// several blocks of each output, so the run stops at the first failed
// block, before its last row. Either way that output is reported and the
// others, whole or not, are not put in place: their earlier files stay.
TEST(Fault, DiskFull) {
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  const std::string small = veldrix_test::worked_example_bitmap();
  const std::string large =
      veldrix_test::make_bitmap(1001, 700, [](std::int32_t x, std::int32_t y) {
        return veldrix_test::Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 7};
      });
  for (const std::string* bytes : {&small, &large}) {
    const bool at_close = bytes == &small;
    for (const Output& full : outputs) {
      SCOPED_TRACE(std::string(full.name) + (at_close ? " at close" : " while writing"));
      ScratchFolder folder;
      write_file(folder.path / "s.bmp", *bytes);
      fs::create_symlink("/dev/full", folder.path / full.name);
      for (const Output& other : outputs) {
        if (&other != &full) {
          write_file(folder.path / other.name, earlier_file(other));
        }
      }
      const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"});
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(files_in(folder.path), (Files{"g_s.bmp", "s.bmp", "s.csv", "s.pix"}));
      EXPECT_TRUE(same_bytes(read_file(folder.path / "s.bmp"), *bytes));
      for (const Output& other : outputs) {
        if (&other != &full) {
          EXPECT_TRUE(same_bytes(read_file(folder.path / other.name), earlier_file(other)))
              << other.name;
        }
      }
      if (at_close) {
        EXPECT_EQ(result.console, detail_line(3, 2) + "050%\r100%\r" + nl + full.message + nl);
      } else {
        EXPECT_TRUE(ends_with(result.console, nl + full.message + nl));
        EXPECT_EQ(result.console.find("Complate!"), std::string::npos);
        EXPECT_EQ(result.console.find("100%"), std::string::npos) << "stopped at the first failure";
      }
    }
  }
}

// A file size limit lets the first block of an output through and refuses
// the rest, as a disk that fills up would. The other two outputs go to
// /dev/null, which has no size limit, so the output under test is the one
// that fails, and its earlier file is kept. Without a trap, going past the
// limit sends SIGXFSZ, which the program ignores so that the write fails.
TEST(Fault, FileSizeLimit) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell's ulimit";
#else
  if (!fs::exists("/dev/null")) {
    GTEST_SKIP() << "no /dev/null on this system";
  }
  // Every output is longer than the limit, and the limit holds one block.
  const std::uintmax_t limit = 3 * veldrix::write_block_size / 2;
  const std::string bytes =
      veldrix_test::make_bitmap(1001, 700, [](std::int32_t x, std::int32_t y) {
        return veldrix_test::Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(y),
                                 static_cast<unsigned char>(x ^ y)};
      });
  // ulimit -f counts 512-byte blocks.
  const std::string ulimit = "ulimit -f " + std::to_string(limit / 512) + " && ";
  for (const char* trap : {"", "trap '' XFSZ && "}) {
    for (const Output& limited : outputs) {
      SCOPED_TRACE(std::string(limited.name) + (*trap != '\0' ? " with a trap" : ""));
      ScratchFolder folder;
      write_file(folder.path / "s.bmp", bytes);
      write_file(folder.path / limited.name, earlier_file(limited));
      for (const Output& other : outputs) {
        if (&other != &limited) {
          fs::create_symlink("/dev/null", folder.path / other.name);
        }
      }
      const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"}, trap + ulimit);
      EXPECT_EQ(result.status, 2);
      EXPECT_TRUE(ends_with(result.console, nl + limited.message + nl))
          << result.console.substr(0, 200);
      EXPECT_EQ(result.console.find("100%"), std::string::npos) << "stopped at the first failure";
      EXPECT_EQ(result.console.find("Complate!"), std::string::npos);
      EXPECT_EQ(files_in(folder.path), (Files{"g_s.bmp", "s.bmp", "s.csv", "s.pix"}));
      EXPECT_TRUE(same_bytes(read_file(folder.path / limited.name), earlier_file(limited)));
      EXPECT_TRUE(same_bytes(read_file(folder.path / "s.bmp"), bytes));
    }
  }
#endif
}

// The source's folder is renamed after the program has opened the source and
// before it creates the outputs: the first output to be created finds no
// folder. A named pipe holds the program between the two points.
TEST(Fault, FolderGoneBeforeTheOutputsAreCreated) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs named pipes";
#else
  struct Case {
    std::vector<std::string> arguments;
    const char* message;  // for the output created first: the CSV file, then the PIX file
  };
  const Case cases[] = {
      {{"-c", "-g", "d/s.bmp"}, "CSV file write error."},
      {{"-g", "d/s.bmp"}, "PIX file write error."},
  };
  const std::string bytes = veldrix_test::worked_example_bitmap();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ScratchFolder folder;
    fs::create_directory(folder.path / "d");
    const fs::path pipe = folder.path / "d" / "s.bmp";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << "mkfifo failed";

    veldrix_test::ProgramResult result;
    std::thread program([&] { result = run_program(folder.path, c.arguments); });
    // Opening without blocking fails until the program has opened its end;
    // the deadline only keeps a broken program from hanging the test.
    int writer = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (writer >= 0) {
      fs::rename(folder.path / "d", folder.path / "gone");
      EXPECT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(writer);
    }
    program.join();
    ASSERT_GE(writer, 0) << "the program never opened the source";

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.console, detail_line(3, 2) + c.message + nl);
    EXPECT_EQ(files_in(folder.path), (Files{"gone"}));
    EXPECT_EQ(files_in(folder.path / "gone"), (Files{"s.bmp"}));
  }
#endif
}

// Devices that never end must be refused on their first bytes, not read on.
// The timeout only keeps a hanging program from holding up the suite.
TEST(Fault, EndlessDeviceAsSource) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs /dev/zero and /dev/urandom";
#else
  struct Case {
    const char* device;
    std::vector<std::string> messages;  // any of these
  };
  const Case cases[] = {
      {"/dev/zero", {"BMP file open error."}},
      // Random bytes start with "BM" once in 65536 runs.
      {"/dev/urandom", {"BMP file open error.", "BMP file error."}},
  };
  const bool have_timeout = veldrix_test::have_command("timeout");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    if (!fs::exists(c.device)) {
      GTEST_SKIP() << "no " << c.device << " on this system";
    }
    ScratchFolder folder;
    fs::create_symlink(c.device, folder.path / "e.bmp");
    const auto result =
        run_program(folder.path, {"-c", "-g", "e.bmp"}, have_timeout ? "timeout 120" : "");
    EXPECT_EQ(result.status, 1);
    bool known = false;
    for (const auto& message : c.messages) {
      known = known || result.console == message + nl;
    }
    EXPECT_TRUE(known) << result.console.substr(0, 200);
    EXPECT_EQ(files_in(folder.path), (Files{"e.bmp"}));
  }
#endif
}

#if !defined(_WIN32)
bool is_temporary(const std::string& name) { return name.rfind(".veldrix-", 0) == 0; }

std::size_t temporaries_in(const fs::path& folder) {
  const Files names = files_in(folder);
  return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), is_temporary));
}
#endif

#if defined(__linux__)

// A run of the program in the background whose standard output is a pipe
// the test reads, or leaves full: the program is then held at its next
// console write. A picture of more than 26214 rows writes more than two
// 64 KiB console blocks of progress values, so a program held at its second
// block is in the middle of its rows, its temporary files written to.
constexpr std::int32_t held_rows = 40000;

struct Background {
  pid_t pid = -1;
  int console = -1;  // read end of the program's standard output
  bool ended = false;
  int wait_status = 0;
};

Background start_program(const fs::path& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {veldrix_test::program_path()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const std::string place = folder.string();
  Background run;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return run;
  }
  run.pid = fork();
  if (run.pid == 0) {
    // As a user's shell would start it, whatever this test inherited.
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      signal(number, SIG_DFL);
    }
    if (chdir(place.c_str()) == 0 && dup2(ends[1], STDOUT_FILENO) >= 0) {
      execv(argv[0], argv.data());
    }
    _exit(127);
  }
  close(ends[1]);
  run.console = ends[0];
  return run;
}

// Waits until the program has filled its console pipe. Returns false if it
// ended first, or after a deadline that only keeps a broken program from
// hanging the suite.
bool wait_until_held(Background& run) {
  const int capacity = fcntl(run.console, F_GETPIPE_SZ);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int queued = 0;
    if (ioctl(run.console, FIONREAD, &queued) == 0 && queued >= capacity) {
      return true;
    }
    if (waitpid(run.pid, &run.wait_status, WNOHANG) == run.pid) {
      run.ended = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Reads the rest of the console and waits for the program to end. Returns
// the console read.
std::string finish(Background& run) {
  std::string console;
  char block[65536];
  ssize_t count = 0;
  while ((count = read(run.console, block, sizeof block)) > 0) {
    console.append(block, static_cast<std::size_t>(count));
  }
  close(run.console);
  if (!run.ended) {
    waitpid(run.pid, &run.wait_status, 0);
    run.ended = true;
  }
  return console;
}

// A tall picture whose every gray level is at least 1, so that rows of zero
// bytes show in the PIX file.
std::string held_picture(std::int32_t width) {
  return veldrix_test::make_bitmap(width, held_rows, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(1 + (x * 7 + y) % 200),
                             static_cast<unsigned char>(3 + y % 199),
                             static_cast<unsigned char>(x + y)};
  });
}

#endif

// SIGINT, SIGTERM and SIGHUP in the middle of a run: the temporary files are
// removed and the program ends as the signal would; the good files of an
// earlier run are as they were. SIGKILL cannot be caught and may leave the
// temporary files, but the final names still hold the earlier files.
TEST(Fault, InterruptedRunKeepsEarlierFiles) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs fork, and the filling of a Linux pipe to find the middle of a run";
#else
  const std::string bytes = held_picture(20);
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(number));
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", bytes);
    for (const Output& output : outputs) {
      write_file(folder.path / output.name, earlier_file(output));
    }
    Background run = start_program(folder.path, {"-c", "-g", "s.bmp"});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(wait_until_held(run)) << "the program did not get to the middle of its rows";
    // Mid-run: three temporary files beside the earlier ones, one block at
    // least already written.
    std::uintmax_t written = 0;
    for (const std::string& name : files_in(folder.path)) {
      if (is_temporary(name)) {
        written += fs::file_size(folder.path / name);
      }
    }
    EXPECT_EQ(temporaries_in(folder.path), 3u);
    EXPECT_GE(written, veldrix::write_block_size);
    ASSERT_EQ(kill(run.pid, number), 0);
    finish(run);
    EXPECT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == number)
        << "wait status " << run.wait_status;
    for (const Output& output : outputs) {
      EXPECT_TRUE(same_bytes(read_file(folder.path / output.name), earlier_file(output)))
          << output.name;
    }
    EXPECT_TRUE(same_bytes(read_file(folder.path / "s.bmp"), bytes));
    if (number != SIGKILL) {
      EXPECT_EQ(files_in(folder.path), (Files{"g_s.bmp", "s.bmp", "s.csv", "s.pix"}));
    }
  }
#endif
}

// The outputs' folder is moved in the middle of a run: the run goes on in
// the folder where it now is, and ends there with its outputs in place, or
// on SIGTERM with its temporary files removed from it and the earlier
// files as they were.
TEST(Fault, FolderMovedDuringTheRun) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs fork, and the filling of a Linux pipe to find the middle of a run";
#else
  const std::string bytes = held_picture(7);
  const auto expected = veldrix_test::reference_outputs(bytes);
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "then SIGTERM" : "then to its end");
    ScratchFolder folder;
    const fs::path moved = folder.path / "moved";
    fs::create_directory(folder.path / "d");
    write_file(folder.path / "d" / "s.bmp", bytes);
    for (const Output& output : outputs) {
      write_file(folder.path / "d" / output.name, earlier_file(output));
    }
    Background run = start_program(folder.path, {"-c", "-g", "d/s.bmp"});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(wait_until_held(run)) << "the program did not get to the middle of its rows";
    EXPECT_EQ(temporaries_in(folder.path / "d"), 3u);
    fs::rename(folder.path / "d", moved);
    if (stopped) {
      ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    }
    const std::string console = finish(run);
    EXPECT_EQ(files_in(moved), (Files{"g_s.bmp", "s.bmp", "s.csv", "s.pix"}));
    EXPECT_EQ(files_in(folder.path), Files{"moved"});
    if (stopped) {
      EXPECT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGTERM)
          << "wait status " << run.wait_status;
      for (const Output& output : outputs) {
        EXPECT_TRUE(same_bytes(read_file(moved / output.name), earlier_file(output)))
            << output.name;
      }
    } else {
      ASSERT_TRUE(WIFEXITED(run.wait_status)) << "wait status " << run.wait_status;
      EXPECT_EQ(WEXITSTATUS(run.wait_status), 0) << console.substr(console.size() - 100);
      for (const Output& output : outputs) {
        EXPECT_TRUE(same_bytes(read_file(moved / output.name), expected.*output.expected))
            << output.name;
      }
    }
  }
#endif
}

// While the outputs are written, each temporary file holds the blocks of the
// most its output can take: lines of at most "19,39999,255" + CR LF for the
// PIX and CSV files, which the PIX file's header and "S" lines add to, and
// the copy's exact size. A source that claims far more rows than it holds
// gets no more than 8 pixels per byte it holds (the most of any way of
// storing them), a row more, and lines as long as the claim's. Once they are
// whole, each output has the blocks of a plain copy of its bytes.
TEST(Fault, OutputBlocksReservedWhileWritten) {
#if !defined(__linux__)
  GTEST_SKIP() << "blocks are reserved on Linux only";
#else
  struct Case {
    const char* what;
    std::int32_t claimed_rows;
    std::uint64_t lines;  // the most lines reserved for
    std::uint64_t rows;   // and "S" lines
    std::uint64_t line;   // the longest line
    int status;
  };
  constexpr std::uint64_t rows = held_rows;
  constexpr std::uint64_t stored = rows * 60;
  const Case cases[] = {
      {"a whole source", held_rows, 20 * rows, rows, 2 + 1 + 5 + 1 + 3 + 2, 0},
      {"a source claiming 10 million rows", 10000000, 8 * stored, 8 * stored / 20 + 1,
       2 + 1 + 7 + 1 + 3 + 2, 2},
  };
  const std::string whole = held_picture(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    if (!reserves_blocks(folder.path)) {
      GTEST_SKIP() << "the file system of " << folder.path << " reserves no blocks";
    }
    const std::string bytes = veldrix_test::bitmap_header(20, c.claimed_rows) + whole.substr(54);
    write_file(folder.path / "s.bmp", bytes);
    Background run = start_program(folder.path, {"-c", "-g", "s.bmp"});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(wait_until_held(run)) << "the program did not get to the middle of its rows";
    const std::uint64_t text = c.lines * c.line;
    // In the order of their sizes: copy, CSV, PIX.
    const std::uint64_t copy = std::uint64_t{60} * static_cast<std::uint64_t>(c.claimed_rows);
    const std::uint64_t bounds[] = {54 + std::min(copy, 3 * c.lines + 3 * c.rows), text,
                                    text + 29 + 3 * c.rows};
    std::vector<std::uint64_t> reserved;
    for (const std::string& name : files_in(folder.path)) {
      if (is_temporary(name)) {
        reserved.push_back(disk_bytes(folder.path / name));
      }
    }
    std::sort(reserved.begin(), reserved.end());
    EXPECT_EQ(reserved.size(), 3u);
    for (std::size_t i = 0; i < 3 && i < reserved.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_GE(reserved[i], bounds[i]);
      EXPECT_LT(reserved[i], bounds[i] + 65536) << "no more than the bound";
    }
    finish(run);
    ASSERT_TRUE(WIFEXITED(run.wait_status)) << "wait status " << run.wait_status;
    EXPECT_EQ(WEXITSTATUS(run.wait_status), c.status);
    const auto expected = veldrix_test::reference_outputs(whole);
    for (const Output& output : outputs) {
      SCOPED_TRACE(output.name);
      const std::string written = read_file(folder.path / output.name);
      if (c.status == 0) {
        EXPECT_TRUE(same_bytes(written, expected.*output.expected));
      }
      write_file(folder.path / "plain", written);
      EXPECT_NEAR(static_cast<double>(disk_bytes(folder.path / output.name)),
                  static_cast<double>(disk_bytes(folder.path / "plain")),
                  static_cast<double>(extent_map_bytes));
    }
  }
#endif
}

// A source rewritten or cut short while it is read: status 2 and its own
// message; the outputs hold what was read (the start of the picture as it
// was, then whatever the source held by then) and are put in place. The
// source's time is set back first, so that the change shows on any clock.
TEST(Fault, SourceChangedWhileRead) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs fork, and the filling of a Linux pipe to find the middle of a run";
#else
  const std::int32_t width = 20;
  const std::string bytes = held_picture(width);
  const std::size_t row = 3 * width;
  // The rows of the first read block are read before the program starts
  // converting, so they are always the picture's own.
  const std::int32_t first_rows = static_cast<std::int32_t>((veldrix::read_block_size - 54) / row);
  const std::string first_pix =
      veldrix_test::reference_outputs(veldrix_test::bitmap_header(width, first_rows) +
                                      bytes.substr(54, static_cast<std::size_t>(first_rows) * row))
          .pix;
  const std::string first_part = first_pix.substr(0, first_pix.size() - 1000);
  struct Case {
    const char* what;
    bool zeros;  // rewritten with zero bytes, else cut short
  };
  for (const Case& c : {Case{"rewritten with zeros", true}, Case{"cut short", false}}) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const fs::path source = folder.path / "s.bmp";
    write_file(source, bytes);
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(24 * 400));
    Background run = start_program(folder.path, {"-c", "s.bmp"});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(wait_until_held(run)) << "the program did not get to the middle of its rows";
    if (c.zeros) {
      std::FILE* rewrite = std::fopen(source.c_str(), "r+b");
      ASSERT_NE(rewrite, nullptr);
      std::fseek(rewrite, 54, SEEK_SET);
      const std::string zeros(bytes.size() - 54, '\0');
      std::fwrite(zeros.data(), 1, zeros.size(), rewrite);
      std::fclose(rewrite);
    } else {
      fs::resize_file(source, 54 + 100 * row);
    }
    const std::string console = finish(run);
    ASSERT_TRUE(WIFEXITED(run.wait_status)) << "wait status " << run.wait_status;
    EXPECT_EQ(WEXITSTATUS(run.wait_status), 2);
    EXPECT_TRUE(ends_with(console, nl + "BMP file changed while it was read." + nl))
        << console.substr(console.size() < 100 ? 0 : console.size() - 100);
    EXPECT_EQ(files_in(folder.path), (Files{"s.bmp", "s.csv", "s.pix"}));
    const std::string pix = read_file(folder.path / "s.pix");
    EXPECT_EQ(pix.compare(0, first_part.size(), first_part), 0) << "the start as it was read";
    if (c.zeros) {
      // Every row converted, the last ones from zero bytes.
      EXPECT_TRUE(ends_with(pix, "19,39999,0\r\nS\r\n"));
    } else {
      EXPECT_TRUE(ends_with(pix, "S\r\n"));
      EXPECT_EQ(pix.find("19,39999,"), std::string::npos);
    }
  }
#endif
}

// Two runs writing the same outputs (each folder's names are links to the
// same files): one is held in the middle of its rows while the other runs
// to its end; at each end the files hold the whole output of the run that
// just ended, never a mix or a hole.
TEST(Fault, TwoRunsAtOnceLeaveWholeFiles) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs fork, and the filling of a Linux pipe to find the middle of a run";
#else
  ScratchFolder folder;
  const std::string held = held_picture(2);
  const std::string quick = veldrix_test::worked_example_bitmap();
  fs::create_directory(folder.path / "shared");
  for (const char* run_folder : {"held", "quick"}) {
    fs::create_directory(folder.path / run_folder);
    write_file(folder.path / run_folder / "s.bmp", run_folder[0] == 'h' ? held : quick);
    std::error_code error;
    fs::create_symlink("../shared/out.pix", folder.path / run_folder / "s.pix", error);
    fs::create_symlink("../shared/out.csv", folder.path / run_folder / "s.csv", error);
    if (error) {
      GTEST_SKIP() << "symbolic links are not available here: " << error.message();
    }
  }
  const auto held_outputs = veldrix_test::reference_outputs(held);
  const auto quick_outputs = veldrix_test::reference_outputs(quick);

  Background first = start_program(folder.path / "held", {"-c", "s.bmp"});
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(wait_until_held(first)) << "the program did not get to the middle of its rows";
  const auto second = run_program(folder.path / "quick", {"-c", "s.bmp"});
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(same_bytes(read_file(folder.path / "shared" / "out.pix"), quick_outputs.pix));
  EXPECT_TRUE(same_bytes(read_file(folder.path / "shared" / "out.csv"), quick_outputs.csv));
  EXPECT_EQ(temporaries_in(folder.path / "shared"), 2u) << "the held run's files";

  finish(first);
  ASSERT_TRUE(WIFEXITED(first.wait_status)) << "wait status " << first.wait_status;
  EXPECT_EQ(WEXITSTATUS(first.wait_status), 0);
  EXPECT_TRUE(same_bytes(read_file(folder.path / "shared" / "out.pix"), held_outputs.pix));
  EXPECT_TRUE(same_bytes(read_file(folder.path / "shared" / "out.csv"), held_outputs.csv));
  EXPECT_EQ(files_in(folder.path / "shared"), (Files{"out.csv", "out.pix"}));
#endif
}

// A full file system (a small tmpfs mounted for the test): the output that
// meets it is reported, and the earlier files under every output name are
// kept, with no temporary file left.
TEST(Fault, FullFileSystemKeepsTheEarlierFiles) {
#if !defined(__linux__)
  GTEST_SKIP() << "mounts a Linux tmpfs";
#else
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a small file system needs root";
  }
  ScratchFolder folder;
  const fs::path small = folder.path / "small";
  fs::create_directory(small);
  if (mount("veldrix-test", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    const fs::path& point;
    ~Unmount() { umount2(point.c_str(), MNT_DETACH); }
  } unmount{small};
  // 600 KB of source, leaving 1.4 MB; its PIX file is about 2.6 MB and its
  // CSV file as much, so the second block of one of them finds no room.
  const std::string bytes = veldrix_test::make_bitmap(500, 400, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x * 3 + y), static_cast<unsigned char>(y),
                             static_cast<unsigned char>(x)};
  });
  // Which of the PIX and CSV files meets the full disk first depends on the
  // output block size: the one the console names must be the one standard
  // error names.
  struct Told {
    const char* message;
    const char* errors;
  };
  const Told pix_full{"PIX file write error.", "veldrix: s.pix: No space left on device\n"};
  const Told csv_full{"CSV file write error.", "veldrix: s.csv: No space left on device\n"};
  struct Case {
    std::vector<std::string> arguments;
    std::vector<Told> told;  // one of these
  };
  const Case cases[] = {{{"s.bmp"}, {pix_full}}, {{"-c", "-g", "s.bmp"}, {pix_full, csv_full}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    write_file(small / "s.bmp", bytes);
    for (const Output& output : outputs) {
      write_file(small / output.name, earlier_file(output));
    }
    const auto result = run_program(small, c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(std::any_of(c.told.begin(), c.told.end(),
                            [&](const Told& t) {
                              return ends_with(result.console, nl + t.message + nl) &&
                                     result.errors == t.errors;
                            }))
        << result.console.substr(result.console.size() -
                                 std::min<std::size_t>(result.console.size(), 60))
        << result.errors;
    EXPECT_EQ(result.console.find("100%"), std::string::npos) << "stopped at the first failure";
    EXPECT_EQ(files_in(small), (Files{"g_s.bmp", "s.bmp", "s.csv", "s.pix"}));
    for (const Output& output : outputs) {
      EXPECT_TRUE(same_bytes(read_file(small / output.name), earlier_file(output))) << output.name;
    }
  }
#endif
}

// A file system with room for the outputs but not for the most they could
// take (a small ext4 image, filled up to leave just that room): the blocks
// are reserved for every output or for none, so the reservation of one
// output never takes room another needs, and the conversion goes through.
TEST(Fault, RoomForTheOutputsButNotTheirBounds) {
#if !defined(__linux__)
  GTEST_SKIP() << "mounts an ext4 image on Linux";
#else
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a file system needs root";
  }
  if (!veldrix_test::have_command("mkfs.ext4")) {
    GTEST_SKIP() << "needs mkfs.ext4 (Debian package e2fsprogs)";
  }
  using veldrix_test::quoted;
  ScratchFolder folder;
  const fs::path image = folder.path / "small.img";
  const fs::path small = folder.path / "small";
  fs::create_directory(small);
  write_file(image, "");
  fs::resize_file(image, std::uintmax_t{64} << 20);
  // No blocks kept back for root: the test runs as root, and the program
  // counts only the blocks anyone may take.
  if (veldrix_test::run_shell("mkfs.ext4 -q -F -m 0 " + quoted(image.string()) +
                              " >/dev/null 2>&1") != 0 ||
      veldrix_test::run_shell("mount -o loop " + quoted(image.string()) + " " +
                              quoted(small.string()) + " >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "cannot make and mount an ext4 image here";
  }
  struct Unmount {
    const fs::path& point;
    ~Unmount() { umount2(point.c_str(), MNT_DETACH); }
  } unmount{small};
  fs::remove(small / "lost+found");
  // Gray levels of one digit, and mostly three-digit columns and rows where
  // the bound counts four: the lines are about 4.2 bytes shorter than their
  // bound, 4.2 MB in each of the PIX and CSV files.
  const std::int32_t side = 1001;
  const std::string bytes =
      veldrix_test::make_bitmap(side, side, [](std::int32_t x, std::int32_t y) {
        return veldrix_test::Rgb{static_cast<unsigned char>(x % 7),
                                 static_cast<unsigned char>(y % 5),
                                 static_cast<unsigned char>((x + y) % 3)};
      });
  write_file(small / "s.bmp", bytes);
  const auto expected = veldrix_test::reference_outputs(bytes);
  struct statvfs room {};
  ASSERT_EQ(statvfs(small.c_str(), &room), 0);
  const std::uint64_t unit = room.f_frsize;
  const auto on_disk = [unit](std::uint64_t size) { return (size + unit - 1) / unit * unit; };
  const std::uint64_t needed =
      on_disk(expected.pix.size()) + on_disk(expected.csv.size()) + on_disk(expected.gray.size());
  const std::uint64_t left = needed + (std::uint64_t{256} << 10);
  constexpr std::uint64_t lines = std::uint64_t{side} * side;
  const std::uint64_t csv_bound = lines * (4 + 1 + 4 + 1 + 3 + 2);
  const std::uint64_t pix_bound = csv_bound + 29 + 3 * side;
  // Root may take the blocks ext4 holds back as well.
  const std::uint64_t held_back = std::uint64_t{room.f_bfree - room.f_bavail} * unit;
  ASSERT_LT(pix_bound, left) << "the PIX file's bound fits alone";
  ASSERT_GT(pix_bound + csv_bound, left) << "but not with the CSV file's";
  ASSERT_GT(pix_bound + expected.csv.size() + expected.gray.size(), left + held_back)
      << "and not with the other outputs either";
  const std::uint64_t free_now = std::uint64_t{room.f_bavail} * unit;
  ASSERT_GT(free_now, left);
  {
    const fs::path filler = small / "filler";
    const int descriptor = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    const int filled = fallocate(descriptor, 0, 0, static_cast<off_t>(free_now - left));
    close(descriptor);
    ASSERT_EQ(filled, 0) << std::strerror(errno);
  }
  const auto result = run_program(small, {"-c", "-g", "s.bmp"});
  EXPECT_EQ(result.status, 0) << result.console.substr(
      result.console.size() < 200 ? 0 : result.console.size() - 200);
  EXPECT_EQ(files_in(small), (Files{"filler", "g_s.bmp", "s.bmp", "s.csv", "s.pix"}));
  for (const Output& output : outputs) {
    EXPECT_TRUE(same_bytes(read_file(small / output.name), expected.*output.expected))
        << output.name;
  }
#endif
}

#if defined(__linux__)

// The mounts of one case, undone when it ends.
struct Mounts {
  std::vector<fs::path> points;
  Mounts() = default;
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;
  ~Mounts() {
    for (auto point = points.rbegin(); point != points.rend(); ++point) {
      umount2(point->c_str(), MNT_DETACH);
    }
  }
  // Returns "" or why it cannot be done here.
  std::string bind(const fs::path& from, const fs::path& to) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string("cannot bind mount here: ") + std::strerror(errno);
    }
    points.push_back(to);
    return std::string();
  }
  std::string read_only(const fs::path& folder) {
    std::string why = bind(folder, folder);
    if (why.empty() &&
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why = std::string("cannot remount read-only here: ") + std::strerror(errno);
    }
    return why;
  }
  std::string tmpfs(const fs::path& folder, const char* options) {
    if (mount("veldrix-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
      return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    points.push_back(folder);
    return std::string();
  }
};

#endif

// A rename that the system refuses at the end (the output's name is a mount
// point: EBUSY, as a full file system's ENOSPC would be) puts the outputs
// placed before it back as they were: every file under an output name is
// the earlier one, or is not there when it was not, and no temporary file
// stays.
TEST(Fault, RefusedRenamePutsBackThePlacedOutputs) {
#if !defined(__linux__)
  GTEST_SKIP() << "mounts a file over an output on Linux";
#else
  if (geteuid() != 0) {
    GTEST_SKIP() << "a bind mount needs root";
  }
  struct Case {
    const char* mounted;  // the output whose rename fails
    const char* told;     // its name on standard error
    const char* message;
    const char* absent;  // an output with no earlier file, or null
  };
  const Case cases[] = {
      {"s.csv", "s.csv", "CSV file write error.", nullptr},
      {"g_s.bmp", "./g_s.bmp", "GrayscaleBMP file write error.", nullptr},
      {"g_s.bmp", "./g_s.bmp", "GrayscaleBMP file write error.", "s.pix"},
  };
  const std::string bytes = veldrix_test::worked_example_bitmap();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mounted) + (c.absent != nullptr ? ", no earlier PIX file" : ""));
    ScratchFolder folder;
    const fs::path work = folder.path / "work";
    fs::create_directory(work);
    write_file(work / "s.bmp", bytes);
    Files left = {"s.bmp"};
    for (const Output& output : outputs) {
      if (c.absent == nullptr || std::string(c.absent) != output.name) {
        write_file(work / output.name, std::string("earlier ") + output.name);
        left.push_back(output.name);
      }
      if (std::string(c.mounted) == output.name) {
        write_file(folder.path / "held", std::string("earlier ") + output.name);
      }
    }
    std::sort(left.begin(), left.end());
    Mounts mounts;
    if (const std::string why = mounts.bind(folder.path / "held", work / c.mounted); !why.empty()) {
      GTEST_SKIP() << why;
    }
    const auto result = run_program(work, {"-c", "-g", "s.bmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(ends_with(result.console, "100%\r" + nl + c.message + nl)) << result.console;
    EXPECT_EQ(result.errors,
              std::string("veldrix: ") + c.told + ": " + std::strerror(EBUSY) + "\n");
    EXPECT_EQ(files_in(work), left) << "and no temporary file";
    for (const Output& output : outputs) {
      if (fs::exists(work / output.name)) {
        EXPECT_EQ(read_file(work / output.name), std::string("earlier ") + output.name);
      }
    }
  }
#endif
}

// Each output that cannot be created or put in place is told with the
// system's own cause, each made to happen for real: the cases that need
// mounts, or a user that file permissions hold back, run as root only.
TEST(Fault, OutputFailuresTellTheSystemsCause) {
#if !defined(__linux__)
  GTEST_SKIP() << "makes its failures with Linux mounts and links";
#else
  const bool root = geteuid() == 0;
  const std::string long_source(253, 'a');  // its PIX file's name has 256 bytes
  struct Case {
    const char* what;
    bool needs_root;
    // Readies the folder the program runs in; returns "" or why it cannot.
    std::string (*setup)(const fs::path& work, const fs::path& scratch, Mounts& mounts);
    bool held_back;  // run as a user who may not write the earlier files
    int error;
    const char* output;  // the output told, in the PIX file's name when null
  };
  const Case cases[] = {
      {"a loop of symbolic links", false,
       [](const fs::path& work, const fs::path&, Mounts&) {
         fs::create_symlink("loop", work / "s.pix");
         fs::create_symlink("s.pix", work / "loop");
         return std::string();
       },
       false, ELOOP, "s.pix"},
      {"a name of 256 bytes", false,
       [](const fs::path&, const fs::path&, Mounts&) { return std::string(); }, false, ENAMETOOLONG,
       nullptr},
      {"a read-only file system, an earlier output there", true,
       [](const fs::path& work, const fs::path&, Mounts& mounts) {
         write_file(work / "s.pix", "earlier");
         return mounts.read_only(work);
       },
       false, EROFS, "s.pix"},
      {"a read-only file system, no output there", true,
       [](const fs::path& work, const fs::path&, Mounts& mounts) { return mounts.read_only(work); },
       false, EROFS, "s.pix"},
      {"an earlier output that may not be written", false,
       [](const fs::path& work, const fs::path&, Mounts&) {
         write_file(work / "s.pix", "earlier");
         fs::permissions(work / "s.pix",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return std::string();
       },
       true, EACCES, "s.pix"},
      // The PIX file is the one told, and -o DIR the way out.
      {"a folder that may not be written", false,
       [](const fs::path& work, const fs::path&, Mounts&) {
         fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
         return std::string();
       },
       true, EACCES, "s.pix"},
      {"no inode left", true,
       [](const fs::path& work, const fs::path&, Mounts& mounts) {
         std::string why = mounts.tmpfs(work, "size=1m,nr_inodes=8");
         if (why.empty()) {
           write_file(work / "s.bmp", veldrix_test::worked_example_bitmap());
         }
         for (int i = 0; why.empty() && i < 8; ++i) {
           const fs::path filler = work / ("filler" + std::to_string(i));
           const int descriptor = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
           if (descriptor >= 0) {
             close(descriptor);
           }
         }
         return why;
       },
       false, ENOSPC, "s.pix"},
      {"an output that is a mount point", true,
       [](const fs::path& work, const fs::path& scratch, Mounts& mounts) {
         write_file(work / "s.pix", "earlier");
         write_file(scratch / "held", "earlier");
         return mounts.bind(scratch / "held", work / "s.pix");
       },
       false, EBUSY, "s.pix"},
  };
  const std::string bytes = veldrix_test::worked_example_bitmap();
  std::string not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) {
      not_run += std::string("; ") + c.what + ": needs root";
      continue;
    }
    ScratchFolder folder;
    const fs::path work = folder.path / "work";
    fs::create_directory(work);
    const std::string source = c.output == nullptr ? long_source : "s.bmp";
    write_file(work / source, bytes);
    std::string setup;
    if (c.held_back && root) {
      if (!veldrix_test::have_command("setpriv")) {
        not_run += std::string("; ") + c.what + ": needs setpriv to run as another user";
        continue;
      }
      setup = "setpriv --reuid=65534 --regid=65534 --clear-groups";
      fs::permissions(folder.path, fs::perms::all);
      fs::permissions(work, fs::perms::all);
    }
    Mounts mounts;
    if (const std::string why = c.setup(work, folder.path, mounts); !why.empty()) {
      not_run += std::string("; ") + c.what + ": " + why;
      continue;
    }
    const auto result = run_program(work, {source}, setup);
    const std::string output = c.output == nullptr ? long_source + "pix" : c.output;
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(ends_with(result.console, nl + "PIX file write error." + nl)) << result.console;
    const std::string hint =
        c.error == EACCES ? "veldrix: -o DIR writes the outputs into a folder that can be written\n"
                          : "";
    EXPECT_EQ(result.errors, "veldrix: " + output + ": " + std::strerror(c.error) + "\n" + hint);
    for (const std::string& name : files_in(work)) {
      EXPECT_FALSE(is_temporary(name)) << name;
    }
  }
  if (!not_run.empty()) {
    GTEST_SKIP() << "not run here" << not_run;
  }
#endif
}

// Paths up to the system's limit are written, though the temporary file's
// name is longer than the output's: the temporary file is named within its
// folder. The outputs are 4076 and 4095 bytes from the folder the program
// runs in (their temporary files 20 more), through folders of up to 250
// bytes.
TEST(Fault, PathsUpToTheSystemsLimit) {
#if !defined(__linux__)
  GTEST_SKIP() << "made with the descriptors of folders; PATH_MAX is Linux's";
#else
  const std::string bytes = veldrix_test::worked_example_bitmap();
  const auto expected = veldrix_test::reference_outputs(bytes);
  for (const std::size_t length : {std::size_t{4076}, std::size_t{4095}}) {
    SCOPED_TRACE(length);
    ScratchFolder folder;
    // Made one folder at a time, from the one before: the whole path from
    // the root is past the limit.
    std::string path;
    int at = open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    std::vector<std::string> chain;
    const std::string leaf = "s.";  // of 5 bytes with its extension
    for (std::size_t rest = length - leaf.size() - 3; rest > 0;) {
      // Every folder's name has 1 to 250 bytes, and one more for its "/".
      const std::size_t size = rest <= 251 ? rest - 1 : rest == 252 ? 249 : 250;
      rest -= size + 1;
      const std::string part(size, 'f');
      ASSERT_EQ(mkdirat(at, part.c_str(), 0700), 0) << std::strerror(errno);
      const int next = openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(at);
      at = next;
      ASSERT_GE(at, 0);
      chain.push_back(part);
      path += part + "/";
    }
    const int source = openat(at, (leaf + "bmp").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(source, 0) << std::strerror(errno);
    ASSERT_EQ(write(source, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(source);
    ASSERT_EQ(path.size() + leaf.size() + 3, length);

    const auto result = run_program(folder.path, {"-c", path + leaf + "bmp"});
    EXPECT_EQ(result.status, 0) << result.errors;
    for (const char* extension : {"pix", "csv"}) {
      std::string read;
      const int file = openat(at, (leaf + extension).c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_GE(file, 0) << extension << ": " << std::strerror(errno);
      char block[4096];
      ssize_t count = 0;
      while (file >= 0 && (count = ::read(file, block, sizeof block)) > 0) {
        read.append(block, static_cast<std::size_t>(count));
      }
      if (file >= 0) {
        close(file);
      }
      EXPECT_EQ(read, extension[0] == 'p' ? expected.pix : expected.csv) << extension;
      (void)unlinkat(at, (leaf + extension).c_str(), 0);
    }
    (void)unlinkat(at, (leaf + "bmp").c_str(), 0);
    close(at);
    // Emptied from the inside out, so that the scratch folder can go.
    while (!chain.empty()) {
      std::string rest;
      for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        rest += chain[i] + "/";
      }
      const int parent = open((folder.path / rest).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(parent, 0);
      EXPECT_EQ(unlinkat(parent, chain.back().c_str(), AT_REMOVEDIR), 0) << std::strerror(errno);
      close(parent);
      chain.pop_back();
    }
  }
#endif
}

// A source that is one of its own outputs and no regular file (a FIFO, a
// device) is refused as any such clash before it is opened: no read from
// it, no wait for a writer that never comes, nothing created. The timeout
// only keeps a program that waits from holding up the suite.
TEST(Fault, SourceThatIsItsOwnOutputAndNoFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs named pipes and devices";
#else
  struct Case {
    const char* what;
    const char* source;
    const char* link;  // an output name that leads to the source, or null
    std::vector<std::string> arguments;
    const char* message;
    const char* told;  // the output on standard error
  };
  const Case cases[] = {
      {"a FIFO named as its PIX file",
       "s.pix",
       nullptr,
       {"s.pix"},
       "PIX file would replace the source.",
       "s.pix"},
      {"a FIFO that its CSV file leads to",
       "s.bmp",
       "s.csv",
       {"-c", "s.bmp"},
       "CSV file would replace the source.",
       "s.csv"},
      {"a device that its copy leads to",
       "/dev/null",
       "g_s.bmp",
       {"-g", "s.bmp"},
       "GrayscaleBMP file would replace the source.",
       "./g_s.bmp"},
  };
  const bool have_timeout = veldrix_test::have_command("timeout");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    Files left;
    const bool fifo = c.source[0] != '/';
    if (fifo) {
      ASSERT_EQ(mkfifo((folder.path / c.source).c_str(), 0600), 0) << std::strerror(errno);
      left.push_back(c.source);
    } else {
      fs::create_symlink(c.source, folder.path / "s.bmp");
      left.push_back("s.bmp");
    }
    if (c.link != nullptr) {
      fs::create_symlink(fifo ? c.source : std::string(c.source), folder.path / c.link);
      left.push_back(c.link);
    }
    std::sort(left.begin(), left.end());
    const auto result = run_program(folder.path, c.arguments, have_timeout ? "timeout 20" : "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, c.message + nl);
    EXPECT_EQ(result.errors,
              std::string("veldrix: ") + c.told + ": is the source " + c.arguments.back() + "\n");
    EXPECT_EQ(files_in(folder.path), left);
  }
#endif
}

// A console that cannot be written never stops the conversion or damages a
// file: a closed pipe (SIGPIPE is ignored, nothing is said of it), a full
// device (one line on standard error at the end), closed standard
// descriptors (opened on /dev/null, so no output becomes the console).
TEST(Fault, ConsoleFaultsLeaveTheFilesWhole) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell and its redirections";
#else
  struct Case {
    const char* what;
    const char* command;  // PROGRAM stands for the program and its arguments
    const char* errors;   // on standard error
  };
  const Case cases[] = {
      {"a pipe closed early", "{ PROGRAM 2> err; echo $? > status; } | head -c 20 > /dev/null", ""},
      {"descriptors 0 and 1 closed", "PROGRAM <&- >&- 2> err; echo $? > status", ""},
      {"descriptors 0, 1 and 2 closed", "PROGRAM <&- >&- 2>&-; echo $? > status", nullptr},
      {"a full device", "PROGRAM > /dev/full 2> err; echo $? > status",
       "veldrix: Console write error.\n"},  // last: it may skip
  };
  // 300 KB of console text: far more than a pipe holds.
  const std::string bytes = veldrix_test::make_bitmap(2, 60000, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x + y), static_cast<unsigned char>(y >> 8),
                             9};
  });
  const auto expected = veldrix_test::reference_outputs(bytes);
  const std::string program = veldrix_test::quoted(veldrix_test::program_path()) + " -c s.bmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.command).find("/dev/full") != std::string::npos && !fs::exists("/dev/full")) {
      GTEST_SKIP() << "no /dev/full on this system";
    }
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", bytes);
    std::string command = c.command;
    command.replace(command.find("PROGRAM"), 7, program);
    veldrix_test::run_shell("cd " + veldrix_test::quoted(folder.path.string()) + " && " + command);
    EXPECT_EQ(read_file(folder.path / "status"), "0\n");
    EXPECT_EQ(read_file(folder.path / "err"), c.errors == nullptr ? "" : c.errors);
    EXPECT_TRUE(same_bytes(read_file(folder.path / "s.pix"), expected.pix));
    EXPECT_TRUE(same_bytes(read_file(folder.path / "s.csv"), expected.csv));
    Files left = {"s.bmp", "s.csv", "s.pix", "status"};
    if (c.errors != nullptr) {
      left.insert(left.begin(), "err");
    }
    EXPECT_EQ(files_in(folder.path), left);
  }
#endif
}

// A loop makes the PIX name a link to the source (hard or symbolic) and
// takes it away again while runs follow each other: whenever a run finds
// the link, at the start or just before its rename, it refuses; the source
// is never changed, and no run leaves a temporary file.
TEST(Fault, OutputNameFlippedToTheSource) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs links made and removed while the program runs";
#else
  ScratchFolder folder;
  const std::string bytes = veldrix_test::worked_example_bitmap();
  const fs::path source = folder.path / "s.bmp";
  const fs::path pix = folder.path / "s.pix";
  write_file(source, bytes);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (unsigned turn = 0; !stop.load(); ++turn) {
      // Each may fail while the other's name is there: the race is the point.
      const int made =
          turn % 2 == 0 ? link(source.c_str(), pix.c_str()) : symlink("s.bmp", pix.c_str());
      static_cast<void>(made);
      (void)unlink(pix.c_str());
    }
  });
  const std::string refused = nl + "PIX file would replace the source." + nl;
  for (int i = 0; i < 150; ++i) {
    const auto result = run_program(folder.path, {"s.bmp"});
    const bool changed = read_file(source) != bytes;
    EXPECT_FALSE(changed) << "run " << i;
    const std::string said = nl + result.console;
    EXPECT_TRUE((result.status == 1 && ends_with(said, refused)) ||
                (result.status == 0 && said.find("Complate!") != std::string::npos))
        << "run " << i << ": status " << result.status << ", " << result.console;
    if (changed) {
      write_file(source, bytes);
    }
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(temporaries_in(folder.path), 0u);
#endif
}

// Too little memory for the outputs' buffers: one line and status 1 before
// any file is created. The address space is limited to what the program
// needs to show its usage text, found by halving, plus 1 MiB: less than the
// buffers of a conversion with -c -g.
TEST(Fault, NotEnoughMemoryCreatesNothing) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell's ulimit";
#else
  if (const char* why = veldrix_test::address_limit_refused()) {
    GTEST_SKIP() << why;
  }
  ScratchFolder folder;
  const auto shows_usage = [&](unsigned kib) {
    const auto result = run_program(folder.path, {}, "ulimit -v " + std::to_string(kib) + " && ");
    return result.status == 1 && result.console.rfind("VELDRIX", 0) == 0;
  };
  unsigned low = 1024;       // too little to start
  unsigned high = 1u << 21;  // 2 GiB: enough
  if (shows_usage(low) || !shows_usage(high)) {
    GTEST_SKIP() << "the address space limit does not work here";
  }
  while (high - low > 16) {
    const unsigned middle = low + (high - low) / 2;
    (shows_usage(middle) ? high : low) = middle;
  }
  const std::string bytes = veldrix_test::worked_example_bitmap();
  write_file(folder.path / "s.bmp", bytes);
  write_file(folder.path / "s.pix", "earlier");
  const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"},
                                  "ulimit -v " + std::to_string(high + 1024) + " && ");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.console, "Not enough memory." + nl);
  EXPECT_EQ(files_in(folder.path), (Files{"s.bmp", "s.pix"}));
  EXPECT_EQ(read_file(folder.path / "s.pix"), "earlier");
  EXPECT_EQ(read_file(folder.path / "s.bmp"), bytes);
#endif
}

}  // namespace
