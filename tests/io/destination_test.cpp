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
// they are (the file's identity known when there is one); a device is
// written in place. The folder is known in every case, and the leaf is what
// follows it.
TEST(Destination, FindsWhatANameLeadsTo) {
  ScratchFolder folder;
  const std::string base = (folder.path / "").string();
  write_file(folder.path / "file.pix", "earlier");
  fs::create_directory(folder.path / "sub");
  struct Case {
    std::string name;
    bool file_known;
  };
  const Case cases[] = {{base + "new.pix", false}, {base + "file.pix", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const veldrix::Destination dest = veldrix::find_destination(c.name);
    EXPECT_EQ(dest.name, c.name);
    EXPECT_FALSE(dest.in_place);
    EXPECT_EQ(dest.file.known, c.file_known);
    EXPECT_TRUE(dest.folder.known);
    EXPECT_EQ(dest.leaf, c.name.substr(base.size()));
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
}

// A symbolic link leads to the end of its chain, each relative link taken
// from its own folder, whether or not a file is there yet.
TEST(Destination, FollowsSymbolicLinksToTheirEnd) {
#if defined(_WIN32)
  GTEST_SKIP() << "the system names a link's end in a form of its own there";
#else
  ScratchFolder folder;
  const std::string base = (folder.path / "").string();
  fs::create_directory(folder.path / "sub");
  write_file(folder.path / "sub" / "end.pix", "earlier");
  const char* const links[][2] = {
      {"a.pix", "sub/b.pix"}, {"sub/b.pix", "end.pix"}, {"dangling.pix", "sub/none.pix"}};
  for (const auto& link : links) {
    std::error_code error;
    fs::create_symlink(link[1], folder.path / link[0], error);
    if (error) {
      GTEST_SKIP() << "symbolic links are not available here: " << error.message();
    }
  }
  const veldrix::Destination chain = veldrix::find_destination(base + "a.pix");
  EXPECT_EQ(chain.name, base + "sub/end.pix");
  EXPECT_EQ(chain.leaf, "end.pix");
  EXPECT_TRUE(veldrix::same_file(chain.file, veldrix::regular_file_identity(base + "sub/end.pix")));
  const veldrix::Destination dangling = veldrix::find_destination(base + "dangling.pix");
  EXPECT_EQ(dangling.name, base + "sub/none.pix");
  EXPECT_FALSE(dangling.file.known);
  EXPECT_TRUE(dangling.folder.known);
#endif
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
