// Folders named as files, second runs over them and -n: each call compared
// with the same files named one by one (status, standard output, standard
// error, every file left), and the texts that are new compared whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "cli/command_line.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;
using Tree = std::map<std::string, std::string>;  // every file under a folder, with its bytes

const std::string nl(veldrix::native_rules.line_end);
const std::string sep(1, veldrix::native_rules.default_directory.back());

Tree tree_of(const fs::path& folder) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      tree[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
    }
  }
  return tree;
}

std::string picture(std::int32_t width, std::int32_t height, int seed) {
  return veldrix_test::make_bitmap(width, height, [seed](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x * 7 + seed),
                             static_cast<unsigned char>(y * 3 + seed),
                             static_cast<unsigned char>(x + y + seed)};
  });
}

// A folder as a user has it: two pictures, a note, a picture named g_ that
// no picture of the folder gives as a copy, a picture in a folder below.
void write_scans(const fs::path& folder) {
  fs::create_directories(folder / "scans" / "sub");
  write_file(folder / "scans" / "b.bmp", picture(3, 2, 1));
  write_file(folder / "scans" / "a.bmp", picture(4, 3, 2));
  write_file(folder / "scans" / "notes.txt", "not a picture\n");
  write_file(folder / "scans" / "g_lone.bmp", picture(2, 2, 3));
  write_file(folder / "scans" / "sub" / "c.bmp", picture(5, 1, 4));
}

std::string in_scans(const std::string& name) { return "scans" + sep + name; }

// A folder gives the call of its pictures named one by one, in name order;
// a second run gives the first one's texts again and the same files, as it
// skips the first run's PIX and CSV files and copies.
TEST(Folders, AsTheSameFilesNamedOneByOne) {
  struct Case {
    const char* what;
    std::vector<std::string> switches;
    std::vector<std::string> named;  // the files the folder stands for
  };
  const std::vector<std::string> top = {in_scans("a.bmp"), in_scans("b.bmp"),
                                        in_scans("g_lone.bmp")};
  std::vector<std::string> all = top;
  all.insert(all.begin() + 2, in_scans("sub" + sep + "c.bmp"));
  std::sort(all.begin(), all.end());
  const Case cases[] = {
      {"PIX files only", {}, top},
      {"every output", {"-c", "-g"}, top},
      {"long names", {"-c", "-g", "--long-names"}, top},
      {"the folders below", {"-r", "-c", "-g"}, all},
      {"side by side", {"-j", "3", "-r", "-c", "-g"}, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder by_folder;
    ScratchFolder by_name;
    write_scans(by_folder.path);
    write_scans(by_name.path);
    std::vector<std::string> folder_call = c.switches;
    folder_call.emplace_back("scans");
    std::vector<std::string> named_call = c.switches;
    named_call.insert(named_call.end(), c.named.begin(), c.named.end());
    const auto first = run_program(by_folder.path, folder_call);
    const auto named = run_program(by_name.path, named_call);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.console, named.console);
    EXPECT_EQ(first.errors, named.errors);
    EXPECT_EQ(first.errors, "veldrix: " + std::to_string(c.named.size()) + " files converted" + nl);
    const Tree after_first = tree_of(by_folder.path);
    EXPECT_EQ(after_first, tree_of(by_name.path));
    const auto second = run_program(by_folder.path, folder_call);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.console, first.console);
    EXPECT_EQ(second.errors, first.errors);
    EXPECT_EQ(tree_of(by_folder.path), after_first);
  }
}

// Which files of a folder are its pictures: by content, not by name; a PIX
// or CSV text is veldrix's own whatever its name, and so is a copy whose
// name a picture of the same folder gives (with either naming).
TEST(Folders, LeavesOutItsOwnOutputsAndWhatIsNoPicture) {
  ScratchFolder folder;
  fs::create_directories(folder.path / "d" / "deeper");
  const std::string pix = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n0,0,1\r\nS\r\n";
  const std::map<std::string, std::string> files = {
      {"photo.jpeg.bmp", picture(2, 1, 5)},    // a BMP whatever its name says
      {"noext", picture(1, 2, 6)},             // its PIX file: noextpix
      {"renamed.bmp", pix},                    // a PIX file under another name
      {"table.bmp", "0,0,12\r\n1,0,3\r\n"},    // a CSV file
      {"g_photo.bmp", picture(2, 1, 7)},       // photo.jpeg.bmp's copy
      {"g_photo.jpeg.bmp", picture(2, 1, 8)},  // its copy under --long-names
      {"g_noext.bmp", picture(1, 2, 9)},       // noext's copy
      {"empty.bmp", ""},
      {"text.bmp", "hello\n"},
  };
  for (const auto& [name, bytes] : files) {
    write_file(folder.path / "d" / name, bytes);
  }
  write_file(folder.path / "d" / "deeper" / "x.bmp", picture(1, 1, 1));
#if defined(_WIN32)
  const std::string setup;
#else
  // A named pipe is no picture; opening it would wait for a writer.
  ASSERT_EQ(mkfifo((folder.path / "d" / "pipe.bmp").c_str(), 0600), 0);
  const std::string setup = "timeout 60";
#endif
  const auto result = run_program(folder.path, {"-q", "d"}, setup);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.console, "d" + sep + "noext:" + nl + "d" + sep + "photo.jpeg.bmp:" + nl);
  EXPECT_EQ(result.errors, "");
  Tree expected;
  for (const auto& [name, bytes] : files) {
    expected["d/" + name] = bytes;
  }
  expected["d/deeper/x.bmp"] = picture(1, 1, 1);
  expected["d/noextpix"] = veldrix_test::reference_outputs(files.at("noext")).pix;
  expected["d/photo.jpeg.pix"] = veldrix_test::reference_outputs(files.at("photo.jpeg.bmp")).pix;
  EXPECT_EQ(tree_of(folder.path), expected);

  // A folder with no picture in it refuses the call, and converts nothing.
  fs::create_directory(folder.path / "none");
  write_file(folder.path / "none" / "x.pix", pix);
  const auto none = run_program(folder.path, {"-c", "none"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.console, "");
  EXPECT_EQ(none.errors, "veldrix: none: no picture in this folder" + nl);
  EXPECT_EQ(veldrix_test::files_in(folder.path / "none"), std::vector<std::string>{"x.pix"});
}

// -o DIR with a folder: the outputs mirror the folders below it under DIR,
// which is made with the folders above it; the sources stay as they were.
TEST(Folders, OutputFolderMirrorsTheFoldersBelow) {
  ScratchFolder folder;
  write_scans(folder.path);
  const Tree sources = tree_of(folder.path);
  const auto result = run_program(folder.path, {"-q", "-r", "-c", "-g", "-o", "out/new", "scans"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  Tree expected = sources;
  const std::map<std::string, std::string> made = {
      {"a", "a.bmp"}, {"b", "b.bmp"}, {"g_lone", "g_lone.bmp"}, {"sub/c", "sub/c.bmp"}};
  for (const auto& [stem, source] : made) {
    const auto reference = veldrix_test::reference_outputs(sources.at("scans/" + source));
    const std::string folder_part = stem.rfind('/') == std::string::npos ? "" : "sub/";
    const std::string file = stem.substr(folder_part.size());
    expected["out/new/" + stem + ".pix"] = reference.pix;
    expected["out/new/" + stem + ".csv"] = reference.csv;
    expected["out/new/" + folder_part + "g_" + file.substr(0, 5) + ".bmp"] = reference.gray;
  }
  EXPECT_EQ(tree_of(folder.path), expected);
}

// -n: an output that exists is kept, a file whose outputs all exist is
// skipped with one line; the call's status is 0 for them.
TEST(Folders, NoClobberDoesWhatIsMissing) {
  ScratchFolder folder;
  write_scans(folder.path);
  ASSERT_EQ(run_program(folder.path, {"-q", "-c", "-g", "scans"}).status, 0);
  // What a user changed since: a.csv is gone, b.pix edited by hand.
  fs::remove(folder.path / "scans" / "a.csv");
  write_file(folder.path / "scans" / "b.pix", "kept");
  const Tree before = tree_of(folder.path);
  const auto result = run_program(folder.path, {"-n", "-c", "-g", "scans"});
  EXPECT_EQ(result.status, 0);
  const std::string done = veldrix_test::detail_line(4, 3) + "033%\r066%\r100%\r" + nl +
                           "Complate!" + nl + nl + veldrix::owner_notice + "\t\t" +
                           veldrix::owner_web_address + nl;
  EXPECT_EQ(result.console, in_scans("a.bmp") + ":" + nl + done + in_scans("b.bmp") + ":" + nl +
                                in_scans("g_lone.bmp") + ":" + nl);
  EXPECT_EQ(result.errors,
            "veldrix: " + in_scans("b.bmp") + ": skipped: its outputs exist (--no-clobber)" + nl +
                "veldrix: " + in_scans("g_lone.bmp") +
                ": skipped: its outputs exist (--no-clobber)" + nl +
                "veldrix: 3 files: 1 converted, 2 skipped (their outputs exist)" + nl);
  Tree expected = before;
  expected["scans/a.csv"] = veldrix_test::reference_outputs(before.at("scans/a.bmp")).csv;
  EXPECT_EQ(tree_of(folder.path), expected);

  // A file named alone: the same line, status 0, nothing written.
  const auto alone = run_program(folder.path, {"-n", in_scans("b.bmp")});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.console, "");
  EXPECT_EQ(alone.errors,
            "veldrix: " + in_scans("b.bmp") + ": skipped: its outputs exist (--no-clobber)" + nl);
  EXPECT_EQ(tree_of(folder.path), expected);
}

}  // namespace
