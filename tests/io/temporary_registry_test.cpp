#include "io/temporary_registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::files_in;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;

// A temporary file of folder by its whole name, as a signal handler would
// remove it (relative to the current folder on POSIX).
veldrix::TemporaryFile whole_name(const fs::path& name) {
#if defined(_WIN32)
  return {-1, name.string()};
#else
  return {AT_FDCWD, name.string()};
#endif
}

// The registry takes as many files as it has room for and refuses the one
// past them; a forgotten file frees its entry, and only the noted files that
// still exist are removed (one already gone is no failure).
TEST(TemporaryRegistry, NotesForgetsAndRemovesWhatExists) {
  ScratchFolder folder;
  constexpr std::size_t most = veldrix::TemporaryFiles::most;
  std::vector<veldrix::TemporaryFile> files;
  for (std::size_t i = 0; i <= most; ++i) {
    files.push_back(whole_name(folder.path / ("t" + std::to_string(i))));
  }
  veldrix::TemporaryFiles registry;
  for (std::size_t i = 0; i < most; ++i) {
    EXPECT_TRUE(veldrix::note_temporary(&registry, &files[i])) << i;
  }
  EXPECT_FALSE(veldrix::note_temporary(&registry, &files[most])) << "no room left";
  veldrix::forget_temporary(&registry, &files[0]);
  EXPECT_TRUE(veldrix::note_temporary(&registry, &files[most])) << "the entry freed";
  veldrix::forget_temporary(&registry, &files[0]);  // not noted now: nothing changes

  write_file(files[1].name, "noted");
  write_file(files[most].name, "noted");
  write_file(files[0].name, "forgotten");
  veldrix::forget_temporary(&registry, &files[2]);
  write_file(files[2].name, "forgotten");
  veldrix::remove_temporary_files(registry);
  EXPECT_EQ(files_in(folder.path), (std::vector<std::string>{"t0", "t2"}));
}

// A writer without a registry notes nothing and never fails to.
TEST(TemporaryRegistry, NoRegistryNotesNothing) {
  const veldrix::TemporaryFile file{-1, "unused"};
  EXPECT_TRUE(veldrix::note_temporary(nullptr, &file));
  veldrix::forget_temporary(nullptr, &file);
  veldrix::begin_temporary_step(nullptr);
  veldrix::end_temporary_step(nullptr);
}

// Each step tells the guard as it begins and as it ends, and the end leaves
// errno as the step left it, whatever the guard does to it.
TEST(TemporaryRegistry, StepsCallTheGuardAndKeepErrno) {
  struct Calls {
    std::vector<bool> begins;
  } calls;
  veldrix::TemporaryFiles registry;
  registry.guard_context = &calls;
  registry.guard = [](void* context, bool begins) {
    static_cast<Calls*>(context)->begins.push_back(begins);
    errno = EINTR;
  };
  veldrix::begin_temporary_step(&registry);
  errno = ENOSPC;
  veldrix::end_temporary_step(&registry);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(calls.begins, (std::vector<bool>{true, false}));
}

}  // namespace
