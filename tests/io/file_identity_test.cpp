/*
 * Checks how files are told apart by identity rather than by name or content. An identity taken
 * from a path is the yardstick, and those obtained through links, an open writer, an open reader,
 * a descriptor or a folder's descriptor are compared with it. A stamp joins an identity with a
 * size, so it can also show that the same file has changed. The tests work in a scratch folder,
 * and the descriptor checks are built only outside Windows.
 */
#include "io/file_identity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "io/byte_stream.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;

// Identities tell files apart whatever their names: a hard link or a
// symbolic link is the same file, a copy is not, and only regular files
// have one.
TEST(FileIdentity, SameFileThroughLinksOnly) {
  ScratchFolder folder;
  const fs::path file = folder.path / "a.bmp";
  write_file(file, "bytes");
  // The copy holds the same five bytes as a.bmp, so a comparison by size or content would wrongly
  // match here.
  write_file(folder.path / "copy.bmp", "bytes");
  const auto identity = veldrix::regular_file_identity(file.string());
  ASSERT_TRUE(identity.known);
  EXPECT_FALSE(veldrix::same_file(
      identity, veldrix::regular_file_identity((folder.path / "copy.bmp").string())));
  EXPECT_FALSE(veldrix::regular_file_identity(folder.path.string()).known) << "a folder";
  EXPECT_FALSE(veldrix::regular_file_identity((folder.path / "none").string()).known);
  // The error_code overloads report failure instead of throwing, so where links cannot be made
  // only the link's own check is left out. A successful call clears the code, which lets both
  // links share it.
  std::error_code error;
  fs::create_hard_link(file, folder.path / "hard.bmp", error);
  if (!error) {
    EXPECT_TRUE(veldrix::same_file(
        identity, veldrix::regular_file_identity((folder.path / "hard.bmp").string())));
  }
  // A relative target is resolved from the link's own folder, so a.bmp is found whatever the
  // working directory is.
  fs::create_symlink("a.bmp", folder.path / "soft.bmp", error);
  if (!error) {
    EXPECT_TRUE(veldrix::same_file(
        identity, veldrix::regular_file_identity((folder.path / "soft.bmp").string())));
  }

  // Opening a writer on an existing name must keep the identity taken earlier, so the file is not
  // replaced by a new one. The writer is closed before the first stamp is taken, which keeps its
  // effects out of the comparison below.
  veldrix::ByteWriter writer;
  ASSERT_TRUE(veldrix::open_writer(writer, file.string()));
  EXPECT_TRUE(veldrix::same_file(identity, veldrix::writer_identity(writer)));
  EXPECT_TRUE(veldrix::close_writer(writer));

  // A stamp changes with the size; the same file unchanged keeps it.
  veldrix::ByteReader reader;
  ASSERT_TRUE(veldrix::open_reader(reader, file.string()));
  const veldrix::FileStamp start = veldrix::reader_stamp(reader);
  EXPECT_TRUE(veldrix::same_file(start.identity, identity));
  EXPECT_TRUE(veldrix::same_stamp(start, veldrix::reader_stamp(reader)));
  {
    // Append mode adds four bytes to the same file, so only the stamp can differ, not the
    // identity. Closing flushes them before the next stamp, which the still open reader must look
    // up afresh.
    std::FILE* append = std::fopen(file.string().c_str(), "ab");
    ASSERT_NE(append, nullptr);
    std::fputs("more", append);
    std::fclose(append);
  }
  EXPECT_FALSE(veldrix::same_stamp(start, veldrix::reader_stamp(reader)));
  veldrix::close_reader(reader);
}

// Each look-up answers for its own kind of file only, and a missing name is
// unknown to all of them.
TEST(FileIdentity, EachLookUpKnowsItsKindOnly) {
  ScratchFolder folder;
  write_file(folder.path / "file", "bytes");
  struct Case {
    std::string name;
    bool regular;
    bool folder;
    bool special;
  };
  std::vector<Case> cases = {{(folder.path / "file").string(), true, false, false},
                             {folder.path.string(), false, true, false},
                             {(folder.path / "none").string(), false, false, false}};
#if !defined(_WIN32)
  cases.push_back({"/dev/null", false, false, true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(veldrix::regular_file_identity(c.name).known, c.regular);
    EXPECT_EQ(veldrix::regular_file_stamp(c.name).identity.known, c.regular);
    EXPECT_EQ(veldrix::folder_identity(c.name).known, c.folder);
    EXPECT_EQ(veldrix::special_file_identity(c.name).known, c.special);
  }
  const fs::path file = folder.path / "file";
  EXPECT_EQ(veldrix::regular_file_stamp(file.string()).size, 5u);
  EXPECT_FALSE(veldrix::descriptor_identity(-1).known);
#if !defined(_WIN32)
  const int descriptor = open(file.c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  EXPECT_TRUE(veldrix::same_file(veldrix::descriptor_identity(descriptor),
                                 veldrix::regular_file_identity(file.string())));
  // O_DIRECTORY makes the open fail on anything but a folder. The names below are then looked up
  // relative to this descriptor, without a path.
  const int folder_descriptor = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder_descriptor, 0);
  EXPECT_TRUE(veldrix::same_file(veldrix::identity_in_folder(folder_descriptor, "file"),
                                 veldrix::regular_file_identity(file.string())));
  EXPECT_FALSE(veldrix::identity_in_folder(folder_descriptor, "none").known);
  close(folder_descriptor);
  close(descriptor);
#endif
}

}  // namespace
