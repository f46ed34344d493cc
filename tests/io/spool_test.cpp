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

namespace {

// Bytes written through a mapping of the spool are read back from it, also
// those of pages let go before the mapping ends; the mapped part reads as
// zeros where nothing was written; nothing is mapped for no bytes.
TEST(Spool, MappedBytesReadBack) {
#if !defined(__linux__)
  GTEST_SKIP() << "the spool is mapped on Linux only";
#else
  ScratchFolder folder;
  const int spool = veldrix::open_spool((folder.path / "").string(), nullptr);
  ASSERT_GE(spool, 0) << std::strerror(errno);
  EXPECT_EQ(veldrix::map_spool(spool, 0), nullptr);
  const std::size_t size = 3 * 4096 + 100;
  unsigned char* const mapped = veldrix::map_spool(spool, size);
  if (mapped == nullptr) {
    veldrix::close_spool(spool);
    GTEST_SKIP() << "this file system allocates no blocks ahead: " << std::strerror(errno);
  }
  std::memcpy(mapped, "head", 4);
  std::memcpy(mapped + 2 * 4096 + 10, "middle", 6);
  // Up to the middle of the third page: the first two go.
  const std::uint64_t dropped = veldrix::drop_mapped_pages(mapped, 0, 2 * 4096 + 50);
  EXPECT_EQ(dropped % 4096, 0u);
  EXPECT_LE(dropped, 2u * 4096);
  EXPECT_EQ(veldrix::drop_mapped_pages(mapped, dropped, dropped), dropped);
  std::memcpy(mapped + size - 4, "tail", 4);
  veldrix::unmap_spool(mapped, size);
  std::string back(size, 'x');
  ASSERT_TRUE(veldrix::read_spool(spool, &back[0], size, 0));
  EXPECT_EQ(back.substr(0, 4), "head");
  EXPECT_EQ(back.substr(2 * 4096 + 10, 6), "middle");
  EXPECT_EQ(back.substr(size - 4), "tail");
  EXPECT_EQ(back.substr(4, 10), std::string(10, '\0'));
  veldrix::close_spool(spool);
#endif
}

}  // namespace
