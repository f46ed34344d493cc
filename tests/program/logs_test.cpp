// What a call says of itself: -q's console, the summary of a call of
// several files in words that match its status, and the stopped line with
// the texts of every file placed before a stop signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::files_in;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;

const std::string nl(veldrix::native_rules.line_end);
const std::string here(veldrix::native_rules.default_directory);

std::string with_line_ends(const std::string& text) {
  std::string result;
  for (const char c : text) {
    result += c == '\n' ? nl : std::string(1, c);
  }
  return result;
}

// The fixtures of a call: good pictures, a cut one, a name of no file, and
// two whose copies share a name.
void write_call(const fs::path& folder) {
  const std::string good = veldrix_test::worked_example_bitmap();
  for (const char* name : {"a.bmp", "b.bmp", "scan_001.bmp", "scan_002.bmp", "g_a.bmp"}) {
    write_file(folder / name, good);
  }
  write_file(folder / "cut.bmp", good.substr(0, good.size() - 7));
}

// -q: no detail line, progress or completion lines; a failure keeps every
// message on both streams, and the summary tells it.
TEST(Logs, QuietConsole) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string console;
    std::string errors;
  };
  const Case cases[] = {
      {"one file", {"-q", "-c", "-g", "a.bmp"}, 0, "", ""},
      {"several files, side by side too",
       {"-q", "-j", "2", "a.bmp", "b.bmp"},
       0,
       "a.bmp:\nb.bmp:\n",
       ""},
      {"a cut file",
       {"-q", "cut.bmp"},
       2,
       "BMP file is truncated.\n",
       "veldrix: cut.bmp: ends at byte 71 of 78, in row 2 of 2\n"},
      {"a missing file among good ones",
       {"-q", "a.bmp", "none.bmp", "b.bmp"},
       1,
       "a.bmp:\nnone.bmp:\nBMP file open error.\nb.bmp:\n",
       "veldrix: none.bmp: No such file or directory\n"
       "veldrix: 3 files: 2 converted, 1 refused\n"},
      {"a trace asked for is kept", {"-q", "-d", "a.bmp"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    write_call(folder.path);
    const auto result = run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, c.status);
    if (std::string(c.what).find("trace") != std::string::npos) {
      // The listing and the six trace lines, and nothing else.
      const auto loud = run_program(folder.path, {"-d", "a.bmp"});
      const std::string listing = loud.console.substr(0, loud.console.find("BMP detail"));
      EXPECT_EQ(result.console.substr(0, listing.size()), listing);
      EXPECT_EQ(std::count(result.console.begin(), result.console.end(), '\n'),
                std::count(listing.begin(), listing.end(), '\n') + 6);
    } else {
      EXPECT_EQ(result.console, with_line_ends(c.console));
    }
    EXPECT_EQ(result.errors, with_line_ends(c.errors));
  }
}

// The summary names what happened to the files of a call in words that
// match its status; one file alone has none.
TEST(Logs, SummaryInWordsOfTheStatus) {
  const std::string long_names_hint = "(--long-names names each copy after its whole name)";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string summary;  // the last line on standard error
  };
  const Case cases[] = {
      {"all converted", {"a.bmp", "b.bmp"}, 0, "veldrix: 2 files converted"},
      {"one alone", {"a.bmp"}, 0, ""},
      {"quiet, all converted", {"-q", "a.bmp", "b.bmp"}, 0, ""},
      {"skipped",
       {"-n", "a.bmp", "b.bmp"},
       0,
       "veldrix: 2 files: 1 converted, 1 skipped (their outputs exist)"},
      {"copies not made",
       {"-g", "scan_001.bmp", "scan_002.bmp", "a.bmp", "g_a.bmp"},
       1,
       "veldrix: 4 files: 2 converted, 2 copies not made " + long_names_hint},
      {"a copy not made with long names",
       {"-g", "--long-names", "a.bmp", "g_a.bmp"},
       1,
       "veldrix: 2 files: 1 converted, 1 copy not made"},
      {"not converted whole",
       {"cut.bmp", "a.bmp"},
       2,
       "veldrix: 2 files: 1 converted, 1 not converted whole"},
      {"refused", {"a.bmp", "none.bmp"}, 1, "veldrix: 2 files: 1 converted, 1 refused"},
      // With -n a copy's name that exists is kept, so no copy is refused.
      {"every kind",
       {"-n", "-g", "b.bmp", "scan_001.bmp", "scan_002.bmp", "cut.bmp", "none.bmp"},
       2,
       "veldrix: 5 files: 2 converted, 1 skipped (their outputs exist), 1 not converted whole, "
       "1 refused"},
      {"every kind but skipped",
       {"-g", "a.bmp", "g_a.bmp", "cut.bmp", "none.bmp"},
       2,
       "veldrix: 4 files: 1 converted, 1 copy not made " + long_names_hint +
           ", 1 not converted whole, 1 refused"},
      {"none converted",
       {"cut.bmp", "none.bmp"},
       2,
       "veldrix: 2 files: 1 not converted whole, 1 refused"},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string(c.what) + ", -j " + jobs);
      ScratchFolder folder;
      write_call(folder.path);
      if (std::string(c.what) == "skipped" || std::string(c.what) == "every kind") {
        write_file(folder.path / "b.pix", "earlier");
        write_file(folder.path / "g_b.bmp", "earlier");
      }
      std::vector<std::string> arguments = {"-j", jobs};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      const auto result = run_program(folder.path, arguments);
      EXPECT_EQ(result.status, c.status);
      const std::size_t last_start =
          result.errors.size() < 2 * nl.size()
              ? 0
              : result.errors.rfind(nl, result.errors.size() - nl.size() - 1);
      const std::string last =
          result.errors.empty()
              ? ""
              : result.errors.substr(last_start == std::string::npos ? 0 : last_start + nl.size());
      EXPECT_EQ(last, c.summary.empty() ? "" : c.summary + nl) << result.errors;
      if (c.summary.empty()) {
        EXPECT_EQ(result.errors, "");
      }
    }
  }
}

// A stop signal at several moments of a call of twelve files, one after
// another and side by side: the line that says how many were converted
// comes last, the console shows the texts of each of them, and they are
// the files whole on disk.
TEST(Logs, StopSignalTellsWhatWasConverted) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs timeout(1) and Linux signals";
#else
  constexpr int count = 12;
  const std::string picture =
      veldrix_test::make_bitmap(600, 400, [](std::int32_t x, std::int32_t y) {
        return veldrix_test::Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 7};
      });
  const veldrix_test::ReferenceOutputs made = veldrix_test::reference_outputs(picture);
  int stopped = 0;
  for (const char* jobs : {"1", "4"}) {
    for (const char* after : {"0.01", "0.03", "0.06", "0.1", "0.2"}) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", after " + after + " s");
      ScratchFolder folder;
      std::vector<std::string> arguments = {"-j", jobs, "-c"};
      for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.bmp", i);
        write_file(folder.path / name, picture);
        arguments.emplace_back(name);
      }
      const auto result = run_program(
          folder.path, arguments, std::string("timeout --preserve-status -s INT ") + after + " ");
      int whole = 0;
      for (int i = 0; i < count; ++i) {
        char stem[8];
        std::snprintf(stem, sizeof stem, "p%02d.", i);
        const bool pix = fs::exists(folder.path / (std::string(stem) + "pix"));
        const bool csv = fs::exists(folder.path / (std::string(stem) + "csv"));
        EXPECT_EQ(pix, csv) << stem;
        if (pix) {
          EXPECT_TRUE(read_file(folder.path / (std::string(stem) + "pix")) == made.pix) << stem;
          ++whole;
          // Its texts, from its heading to its completion lines.
          const std::string heading = std::string(stem) + "bmp:" + nl;
          const std::size_t at = result.console.find(heading);
          ASSERT_NE(at, std::string::npos) << stem;
          EXPECT_NE(result.console.find("Complate!", at), std::string::npos) << stem;
        }
      }
      EXPECT_EQ(static_cast<int>(std::count(result.console.begin(), result.console.end(), '!')),
                whole);
      if (result.status == 0) {
        EXPECT_EQ(result.errors, "veldrix: 12 files converted" + nl);
        continue;
      }
      EXPECT_EQ(result.status, 128 + 2);
      if (result.errors.empty() && result.console.empty()) {
        EXPECT_EQ(whole, 0) << "stopped before its handlers were in place";
        continue;
      }
      ++stopped;
      const std::string line = whole == count
                                   ? "veldrix: stopped: 12 of 12 files converted" + nl
                                   : "veldrix: stopped: " + std::to_string(whole) +
                                         " of 12 files converted; the others were not" + nl;
      EXPECT_EQ(result.errors, line);
      for (const std::string& name : files_in(folder.path)) {
        EXPECT_NE(name.rfind(".veldrix-", 0), 0u) << name << " left";
      }
    }
  }
  EXPECT_GT(stopped, 0) << "no run was stopped in the middle";
#endif
}

}  // namespace
