// "-j N": the files of a call converted side by side give the texts, status
// and files of the same call converted one file after another; a stop
// signal in the middle leaves no temporary file of any worker.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;

// Every file of a folder and of its folder "out" with its bytes.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : veldrix_test::files_in(folder)) {
    if (!fs::is_directory(folder / name)) {
      files[name] = read_file(folder / name);
    }
  }
  if (fs::is_directory(folder / "out")) {
    for (const std::string& name : veldrix_test::files_in(folder / "out")) {
      files["out/" + name] = read_file(folder / "out" / name);
    }
  }
  return files;
}

std::string picture(std::int32_t width, std::int32_t height, int seed) {
  return veldrix_test::make_bitmap(width, height, [seed](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x * 3 + seed),
                             static_cast<unsigned char>(y * 5 + seed),
                             static_cast<unsigned char>(x + y)};
  });
}

// The pictures of the calls: good ones of several sizes (one with more
// progress text than a console block), a cut one, one that is not a
// picture, and names whose copies or outputs meet.
void write_fixtures(const fs::path& folder) {
  write_file(folder / "a.bmp", picture(3, 2, 1));
  write_file(folder / "b.bmp", picture(40, 30, 2));
  write_file(folder / "tall.bmp", picture(2, 30000, 3));
  write_file(folder / "wide.bmp", picture(700, 40, 4));
  write_file(folder / "scan_001.bmp", picture(5, 5, 5));
  write_file(folder / "scan_002.bmp", picture(6, 5, 6));
  write_file(folder / "scan_003.bmp", picture(7, 5, 7));
  write_file(folder / "g_ab.bmp", picture(4, 4, 8));
  write_file(folder / "ab.bmp", picture(4, 3, 9));
  const std::string whole = picture(30, 20, 10);
  write_file(folder / "cut.bmp", whole.substr(0, whole.size() / 2));
  write_file(folder / "text.bmp", "not a picture");
  fs::create_directory(folder / "out");
}

// Each call with -j 1 (one file after another) and then side by side, in
// folders of the same files: the same standard output and error, status
// and files, byte for byte.
TEST(Jobs, SideBySideShowsWhatOneAfterAnotherShows) {
  const std::vector<std::string> all = {"a.bmp",        "missing.bmp",  "b.bmp",    "cut.bmp",
                                        "tall.bmp",     "text.bmp",     "a.bmp",    "wide.bmp",
                                        "scan_001.bmp", "scan_002.bmp", "g_ab.bmp", "ab.bmp"};
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  const auto with = [&all](std::vector<std::string> switches) {
    switches.insert(switches.end(), all.begin(), all.end());
    return switches;
  };
  const Case cases[] = {
      {"a dozen with every failure", with({"-c", "-g"})},
      {"the same with long names", with({"-c", "-g", "--long-names"})},
      {"the same into a folder", with({"-g", "-o", "out"})},
      {"traced", {"-d", "-g", "a.bmp", "cut.bmp", "missing.bmp", "b.bmp", "a.bmp"}},
      // The first file that would make g_scan_.bmp fails: the second makes
      // it, and the third is refused its copy for the second's.
      {"an earlier file fails",
       {"-g", "scan_000.bmp", "scan_002.bmp", "scan_003.bmp", "scan_001.bmp"}},
      {"one file named again and again",
       {"-c", "b.bmp", "b.bmp", "missing.bmp", "missing.bmp", "b.bmp", "a.bmp", "a.bmp"}},
      {"all good", {"a.bmp", "b.bmp", "wide.bmp", "tall.bmp", "scan_001.bmp", "ab.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder one;
    write_fixtures(one.path);
    std::vector<std::string> arguments = {"-j", "1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto expected = run_program(one.path, arguments);
    const auto expected_files = folder_bytes(one.path);
    ASSERT_GT(expected_files.size(), 11u);
    for (const std::vector<std::string>& jobs :
         std::vector<std::vector<std::string>>{{"-j", "4"}, {"-j2"}, {"-j"}, {"--jobs", "64"}}) {
      SCOPED_TRACE(jobs[0] + (jobs.size() > 1 ? " " + jobs[1] : ""));
      ScratchFolder side;
      write_fixtures(side.path);
      std::vector<std::string> side_arguments = jobs;
      side_arguments.insert(side_arguments.end(), c.arguments.begin(), c.arguments.end());
      const auto result = run_program(side.path, side_arguments);
      EXPECT_EQ(result.status, expected.status);
      EXPECT_EQ(result.console, expected.console);
      EXPECT_EQ(result.errors, expected.errors);
      EXPECT_TRUE(folder_bytes(side.path) == expected_files) << "the files left differ";
    }
  }
}

// Standard output into a file of the call: such a call drops the texts of
// the file that would write there, so it runs one file after another.
TEST(Jobs, ConsoleThatIsAFileOfTheCall) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell's redirections";
#else
  for (const char* console : {"b.pix", "a.bmp"}) {
    SCOPED_TRACE(console);
    std::map<std::string, std::string> files[2];
    std::string errors[2];
    int status[2] = {};
    for (int run = 0; run < 2; ++run) {
      ScratchFolder folder;
      write_fixtures(folder.path);
      write_file(folder.path / "b.pix", "earlier");
      std::string command = "cd " + veldrix_test::quoted(folder.path.string()) + " && " +
                            veldrix_test::quoted(veldrix_test::program_path()) +
                            (run == 0 ? " -j 1" : " -j 4") +
                            " -c a.bmp wide.bmp b.bmp tall.bmp a.bmp >> " + console + " 2> ../" +
                            folder.path.filename().string() + ".err";
      status[run] = veldrix_test::run_shell(command);
      const fs::path error_file =
          folder.path.parent_path() / (folder.path.filename().string() + ".err");
      errors[run] = read_file(error_file);
      fs::remove(error_file);
      files[run] = folder_bytes(folder.path);
    }
    EXPECT_EQ(status[1], status[0]);
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_TRUE(files[1] == files[0]) << "the files left differ";
  }
#endif
}

// SIGTERM at several moments of a call of "-j 4": the program ends as the
// signal would (or has ended), no temporary file of any worker is left,
// and every output there is whole.
TEST(Jobs, StopSignalLeavesNoTemporaryFile) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs timeout(1) and Linux signals";
#else
  constexpr int count = 12;
  std::vector<veldrix_test::ReferenceOutputs> made;
  std::vector<std::string> pictures;
  for (int i = 0; i < count; ++i) {
    pictures.push_back(picture(500, 400, i));
    made.push_back(veldrix_test::reference_outputs(pictures.back()));
  }
  int stopped = 0;
  for (const char* after : {"0.01", "0.03", "0.06", "0.1", "0.15", "0.25"}) {
    SCOPED_TRACE(std::string("after ") + after + " s");
    ScratchFolder folder;
    std::vector<std::string> arguments = {"-j", "4", "-c", "-g", "--long-names"};
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "p%02d.bmp", i);
      write_file(folder.path / name, pictures[static_cast<std::size_t>(i)]);
      arguments.emplace_back(name);
    }
    const auto result = run_program(
        folder.path, arguments, std::string("timeout --preserve-status -s TERM ") + after + " ");
    EXPECT_TRUE(result.status == 0 || result.status == 128 + 15) << result.status;
    stopped += result.status != 0 ? 1 : 0;
    for (const std::string& name : veldrix_test::files_in(folder.path)) {
      EXPECT_NE(name.rfind(".veldrix-", 0), 0u) << name << " left";
    }
    for (int i = 0; i < count; ++i) {
      char stem[8];
      std::snprintf(stem, sizeof stem, "p%02d.", i);
      const auto& reference = made[static_cast<std::size_t>(i)];
      for (const auto& [name, bytes] :
           std::map<std::string, std::string>{{std::string(stem) + "pix", reference.pix},
                                              {std::string(stem) + "csv", reference.csv},
                                              {"g_" + std::string(stem) + "bmp", reference.gray}}) {
        if (fs::exists(folder.path / name)) {
          EXPECT_TRUE(read_file(folder.path / name) == bytes) << name << " is not whole";
        }
      }
    }
  }
  EXPECT_GT(stopped, 0) << "no run was stopped in the middle";
#endif
}

}  // namespace
