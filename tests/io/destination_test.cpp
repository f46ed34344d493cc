#include "io/destination.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;

TEST(Destination, FolderPartEndsAtTheLastSeparator) {
  struct Case {
    const char* name;
    const char* folder;
  };
  const Case cases[] = {
    {"o.pix", ""},
    {"/o.pix", "/"},
    {"a/b/o.pix", "a/b/"},
    {"a/", "a/"},
#if defined(_WIN32)
    {"a\\b/o.pix", "a\\b/"},
    {"c:o.pix", "c:"},
#else
    {"a\\b", ""},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(veldrix::folder_part(c.name), c.folder) << c.name;
  }
}

// What a name leads to: a new name and a regular file are replaced where
// they are (the file's identity known when there is one), a symbolic link at
// the end of its chain; a device is written in place. The folder is known in
// every case, and the leaf is what follows it.
TEST(Destination, FindsWhatANameLeadsTo) {
  ScratchFolder folder;
  const std::string base = (folder.path / "").string();
  write_file(folder.path / "file.pix", "earlier");
  fs::create_directory(folder.path / "sub");
  // On Windows the system names a link's end in a form of its own.
  std::error_code error;
#if defined(_WIN32)
  error = std::make_error_code(std::errc::not_supported);
#else
  fs::create_symlink("sub/end.pix", folder.path / "link.pix", error);
#endif
  const bool links = !error;
  struct Case {
    std::string name;
    std::string leads_to;
    bool file_known;
  };
  std::vector<Case> cases = {{base + "new.pix", base + "new.pix", false},
                             {base + "file.pix", base + "file.pix", true}};
  if (links) {
    cases.push_back({base + "link.pix", base + "sub/end.pix", false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const veldrix::Destination dest = veldrix::find_destination(c.name);
    EXPECT_EQ(dest.name, c.leads_to);
    EXPECT_FALSE(dest.in_place);
    EXPECT_EQ(dest.file.known, c.file_known);
    EXPECT_TRUE(dest.folder.known);
    EXPECT_EQ(dest.leaf, c.leads_to.substr(veldrix::folder_part(c.leads_to).size()));
  }
  EXPECT_TRUE(veldrix::same_place(veldrix::find_destination(base + "new.pix"),
                                  veldrix::find_destination(base + "sub/../new.pix")));
  EXPECT_FALSE(veldrix::same_place(veldrix::find_destination(base + "new.pix"),
                                   veldrix::find_destination(base + "sub/new.pix")));
#if !defined(_WIN32)
  const veldrix::Destination device = veldrix::find_destination("/dev/null");
  EXPECT_TRUE(device.in_place);
  EXPECT_FALSE(device.file.known);
#endif
  if (!links) {
    GTEST_SKIP() << "symbolic links are not available here: " << error.message();
  }
}

TEST(Destination, FolderErrorSaysWhyANameIsNoFolder) {
  ScratchFolder folder;
  write_file(folder.path / "file", "");
  struct Case {
    fs::path name;
    int error;
  };
  const Case cases[] = {
      {folder.path, 0}, {folder.path / "file", ENOTDIR}, {folder.path / "none", ENOENT}};
  for (const Case& c : cases) {
    EXPECT_EQ(veldrix::folder_error(c.name.string()), c.error) << c.name;
  }
}

}  // namespace
