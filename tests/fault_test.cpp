// Whole-program tests of faults around the conversion: outputs that fail at
// their only write, a disk that fills after the first block, a folder that
// disappears before the outputs are created, and endless devices as the
// source. Each checks the message, the status, the files left and the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "byte_stream.h"
#include "command_line.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::detail_line;
using veldrix_test::files_in;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;
using Files = std::vector<std::string>;

const std::string nl(veldrix::native_rules.line_end);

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

// An output on a full disk. A small picture is written out only when its
// outputs are closed, so the full disk shows at close: that output is
// reported, the others are whole. A large one fills several blocks of each
// output, so the run stops at the first failed block, before its last row.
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
    const auto expected = veldrix_test::reference_outputs(*bytes);
    for (const Output& full : outputs) {
      SCOPED_TRACE(std::string(full.name) + (at_close ? " at close" : " while writing"));
      ScratchFolder folder;
      write_file(folder.path / "s.bmp", *bytes);
      fs::create_symlink("/dev/full", folder.path / full.name);
      const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"});
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(files_in(folder.path), (Files{"g_s.bmp", "s.bmp", "s.csv", "s.pix"}));
      EXPECT_EQ(read_file(folder.path / "s.bmp"), *bytes);
      if (!at_close) {
        EXPECT_TRUE(ends_with(result.console, nl + full.message + nl));
        EXPECT_EQ(result.console.find("Complate!"), std::string::npos);
        EXPECT_EQ(result.console.find("100%"), std::string::npos) << "stopped at the first failure";
        continue;
      }
      EXPECT_EQ(result.console, detail_line(3, 2) + "050%\r100%\r" + nl + full.message + nl);
      for (const Output& other : outputs) {
        if (&other != &full) {
          EXPECT_EQ(read_file(folder.path / other.name), expected.*other.expected) << other.name;
        }
      }
    }
  }
}

// A file size limit lets the first block of an output through and refuses the
// rest, as a disk that fills up would. The other two outputs go to /dev/null,
// which has no size limit, so the output under test is the one that fails.
TEST(Fault, DiskFullAfterTheFirstBlock) {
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
  const auto expected = veldrix_test::reference_outputs(bytes);
  // ulimit -f counts 512-byte blocks; without the trap, going past the
  // limit would kill the program instead of failing its write.
  const std::string setup = "trap '' XFSZ && ulimit -f " + std::to_string(limit / 512) + " && ";
  for (const Output& limited : outputs) {
    SCOPED_TRACE(limited.name);
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", bytes);
    for (const Output& other : outputs) {
      if (&other != &limited) {
        fs::create_symlink("/dev/null", folder.path / other.name);
      }
    }
    const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"}, setup);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(ends_with(result.console, nl + limited.message + nl))
        << result.console.substr(0, 200);
    EXPECT_EQ(result.console.find("100%"), std::string::npos) << "stopped at the first failure";
    EXPECT_EQ(result.console.find("Complate!"), std::string::npos);
    EXPECT_EQ(files_in(folder.path), (Files{"g_s.bmp", "s.bmp", "s.csv", "s.pix"}));
    // What did reach the file is the start of the right output.
    const std::string written = read_file(folder.path / limited.name);
    const std::string& whole = expected.*limited.expected;
    EXPECT_GE(written.size(), veldrix::write_block_size);
    EXPECT_LE(written.size(), limit);
    EXPECT_LT(written.size(), whole.size());
    EXPECT_TRUE(written == whole.substr(0, written.size())) << "the kept part differs";
    EXPECT_EQ(read_file(folder.path / "s.bmp"), bytes);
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
    const char* message;  // for the output created first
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

}  // namespace
