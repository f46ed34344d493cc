#include "cli/folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A folder named among files is replaced, in its place, by its pictures in
// name order, its own outputs and what is no picture left out; with -r its
// folders come where their names sort, each with the folders between.
TEST(Folders, ExpandsInPlaceAndInNameOrder) {
  veldrix_test::ScratchFolder scratch;
  const std::string top = scratch.path.string() + "/d";
  const std::string picture = veldrix_test::worked_example_bitmap();
  std::filesystem::create_directories(scratch.path / "d" / "m" / "n");
  for (const char* name : {"z.bmp", "b.bmp", "g_b.bmp", "m/a.bmp", "m/n/x.bmp", "A.bmp"}) {
    veldrix_test::write_file(scratch.path / "d" / name, picture);
  }
  veldrix_test::write_file(scratch.path / "d" / "b.pix",
                           "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n");
  veldrix_test::write_file(scratch.path / "d" / "b.csv", "0,0,32\r\n");
  veldrix_test::write_file(scratch.path / "d" / "readme", "a picture folder\n");
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive ? "-r" : "one folder");
    const char* const argv[] = {"veldrix", "-o", "out", "first.bmp", top.c_str(), "-", "last.bmp"};
    veldrix::CommandLine line = veldrix::parse_command_line(7, argv, veldrix::posix_rules);
    line.recursive = recursive;
    std::vector<std::string> empty;
    veldrix::expand_folders(line, veldrix::posix_rules, empty);
    EXPECT_TRUE(empty.empty());
    std::vector<std::string> sources = {"first.bmp", top + "/A.bmp", top + "/b.bmp"};
    std::vector<std::string> subfolders = {"", "", ""};
    if (recursive) {
      sources.insert(sources.end(), {top + "/m/a.bmp", top + "/m/n/x.bmp"});
      subfolders.insert(subfolders.end(), {"m/", "m/n/"});
    }
    sources.insert(sources.end(), {top + "/z.bmp", "-", "last.bmp"});
    subfolders.insert(subfolders.end(), {"", "", ""});
    EXPECT_EQ(line.sources, sources);
    EXPECT_EQ(line.output_subfolders, subfolders);
    std::vector<bool> from_stdin(sources.size(), false);
    from_stdin[sources.size() - 2] = true;
    EXPECT_EQ(line.from_stdin, from_stdin);
  }
  // A folder of no picture is told; the call keeps its other files.
  std::filesystem::create_directory(scratch.path / "none");
  const std::string none = (scratch.path / "none").string();
  const char* const argv[] = {"veldrix", none.c_str(), "a.bmp"};
  veldrix::CommandLine line = veldrix::parse_command_line(3, argv, veldrix::posix_rules);
  EXPECT_TRUE(veldrix::names_a_folder(line));
  std::vector<std::string> empty;
  veldrix::expand_folders(line, veldrix::posix_rules, empty);
  EXPECT_EQ(empty, std::vector<std::string>{none});
  EXPECT_EQ(line.sources, std::vector<std::string>{"a.bmp"});
  EXPECT_FALSE(veldrix::names_a_folder(line));
}

}  // namespace
