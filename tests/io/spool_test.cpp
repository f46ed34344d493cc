#include "io/spool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "io/temporary_registry.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::files_in;
using veldrix_test::ScratchFolder;

// Rows written front to back come back from the last one, at any offset;
// the spool leaves no name in its folder nor in the registry, and a read
// past what was written fails instead of handing out bytes never written.
TEST(Spool, ReadsBackAtAnyOffsetAndLeavesNoFile) {
  ScratchFolder folder;
  veldrix::TemporaryFiles registry;
  const int spool = veldrix::open_spool((folder.path / "").string(), &registry);
  ASSERT_GE(spool, 0) << std::strerror(errno);
#if defined(_WIN32)
  EXPECT_EQ(files_in(folder.path).size(), 1u) << "named until it is closed";
#else
  EXPECT_TRUE(files_in(folder.path).empty()) << "the spool has no name";
#endif
  for (const auto& entry : registry.entries) {
    EXPECT_EQ(entry.load(), nullptr);
  }
  const std::string rows[] = {"first row.", "second row", "third row."};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(veldrix::write_spool(spool, rows[i].data(), rows[i].size(), 10 * i));
  }
  for (std::size_t i = 3; i-- > 0;) {
    std::string back(10, '\0');
    ASSERT_TRUE(veldrix::read_spool(spool, back.data(), back.size(), 10 * i));
    EXPECT_EQ(back, rows[i]);
  }
  std::string past(10, '\0');
  EXPECT_FALSE(veldrix::read_spool(spool, past.data(), past.size(), 25)) << "5 bytes short";
  EXPECT_FALSE(veldrix::read_spool(spool, past.data(), past.size(), 30)) << "at the end";
  veldrix::close_spool(spool);
  EXPECT_TRUE(files_in(folder.path).empty());
  veldrix::close_spool(-1);  // none: nothing to close
}

// A spool in a folder that does not exist cannot be made, and says why.
TEST(Spool, MissingFolderFails) {
  ScratchFolder folder;
  errno = 0;
  const int spool = veldrix::open_spool((folder.path / "none" / "").string(), nullptr);
  EXPECT_EQ(spool, -1);
  EXPECT_EQ(errno, ENOENT) << std::strerror(errno);
  EXPECT_FALSE(fs::exists(folder.path / "none"));
}

}  // namespace
