#include "cli/jobs_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/captured_console.h"
#include "test_support.h"

namespace {

using veldrix_test::run_in_process;

// "-j" in this process, on a console that is a terminal (a flush after each
// piece) and one that is not: the bytes of one file after another. (Also the
// case a thread checker watches.)
TEST(JobsPlan, SideBySideConsoleIsThatOfOneAfterAnother) {
  const std::vector<std::string> names = {"a.bmp", "b.bmp", "gone.bmp", "c.bmp", "a.bmp"};
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    std::string consoles[2];
    for (int run = 0; run < 2; ++run) {
      veldrix_test::ScratchFolder folder;
      std::vector<std::string> sources;
      for (int i = 0; i < 3; ++i) {
        veldrix_test::write_file(
            folder.path / std::string(1, static_cast<char>('a' + i)).append(".bmp"),
            veldrix_test::make_bitmap(20 + i, 3000, [i](std::int32_t x, std::int32_t y) {
              return veldrix_test::Rgb{static_cast<unsigned char>(x + i),
                                       static_cast<unsigned char>(y), 7};
            }));
      }
      for (const std::string& name : names) {
        sources.push_back((folder.path / name).string());
      }
      std::vector<const char*> argv = {"veldrix", "-c", "-j", run == 0 ? "1" : "3"};
      for (const std::string& source : sources) {
        argv.push_back(source.c_str());
      }
      run_in_process(argv, folder.path / "console", terminal);
      consoles[run] = veldrix_test::read_file(folder.path / "console");
      // The folder's name differs between the runs.
      const std::string place = folder.path.string();
      for (std::size_t at = consoles[run].find(place); at != std::string::npos;
           at = consoles[run].find(place)) {
        consoles[run].replace(at, place.size(), "DIR");
      }
    }
    EXPECT_GT(consoles[0].size(), 3u * 3000u * 4u);
    EXPECT_TRUE(consoles[1] == consoles[0]) << "the consoles differ";
  }
}

// Copies of one short name under "-j": the later files wait for the first
// to write its copy and then lose theirs, as one after another.
TEST(JobsPlan, CopiesOfOneNameAsOneAfterAnother) {
  std::string consoles[2];
  std::vector<std::string> files[2];
  veldrix::ExitStatus statuses[2] = {};
  for (int run = 0; run < 2; ++run) {
    veldrix_test::ScratchFolder folder;
    std::vector<std::string> sources;
    for (const char* name : {"scan_0001.bmp", "scan_0002.bmp", "scan_0003.bmp"}) {
      sources.push_back((folder.path / name).string());
      veldrix_test::write_file(sources.back(), veldrix_test::worked_example_bitmap());
    }
    std::vector<const char*> argv = {"veldrix", "-g", "-j", run == 0 ? "1" : "3"};
    for (const std::string& source : sources) {
      argv.push_back(source.c_str());
    }
    statuses[run] = run_in_process(argv, folder.path / "console", false);
    consoles[run] = veldrix_test::read_file(folder.path / "console");
    const std::string place = folder.path.string();
    for (std::size_t at = consoles[run].find(place); at != std::string::npos;
         at = consoles[run].find(place)) {
      consoles[run].replace(at, place.size(), "DIR");
    }
    files[run] = veldrix_test::files_in(folder.path);
  }
  EXPECT_EQ(statuses[0], veldrix::ExitStatus::rejected);
  EXPECT_EQ(statuses[1], statuses[0]);
  EXPECT_EQ(consoles[1], consoles[0]);
  EXPECT_EQ(files[1], files[0]);
  EXPECT_NE(consoles[0].find("GrayscaleBMP file would replace a file of this call."),
            std::string::npos);
}

}  // namespace
