/*
 * Runs a writer thread against real files. A block goes in through hand_over with its file, size
 * and the address of an owner, and comes back as a ticket that wait_for_block later trades for the
 * bytes written, the error and whether it was dropped. The first failure is kept for the whole
 * thread, not per file. Both writing tests free the thread before they close the files, then read
 * the files back to see what reached them. The parser of the load text is tested apart, on plain
 * strings.
 */
#include "io/writer_thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "test_support.h"

namespace {

using veldrix_test::read_file;
using veldrix_test::ScratchFolder;

struct ThreadEnd {
  // As the deleter of a unique_ptr, this also frees the thread when a failed ASSERT leaves the
  // test early.
  void operator()(veldrix::WriterThread* thread) const { veldrix::free_writer_thread(thread); }
};
using Thread = std::unique_ptr<veldrix::WriterThread, ThreadEnd>;

std::FILE* open_unbuffered(const std::string& name) {
  // Without a buffer, a write that fails does so at the write itself and not at a later flush or
  // fclose. setvbuf has to come before any other use of the stream.
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file != nullptr) {
    (void)std::setvbuf(file, nullptr, _IONBF, 0);
  }
  return file;
}

// Blocks of two owners, handed over in turn and waited for later, land in
// their files in the order handed over, each write whole.
TEST(WriterThread, WritesTheBlocksOfEachFileInOrder) {
  ScratchFolder folder;
  const std::string a_name = (folder.path / "a").string();
  const std::string b_name = (folder.path / "b").string();
  std::FILE* a = open_unbuffered(a_name);
  std::FILE* b = open_unbuffered(b_name);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Even indexes go to a and odd ones to b, so b gets "second ", "A" and an empty block, which
  // still needs a ticket.
  const std::string blocks[] = {"first ", "second ", "third", "A", "BC", ""};
  int owners[2] = {};
  {
    Thread thread(veldrix::make_writer_thread());
    ASSERT_NE(thread, nullptr);
    std::uint64_t tickets[6] = {};
    for (int i = 0; i < 6; ++i) {
      tickets[i] = veldrix::hand_over(*thread, i % 2 == 0 ? a : b, blocks[i].data(),
                                      blocks[i].size(), &owners[i % 2]);
      ASSERT_NE(tickets[i], 0u) << "the thread starts here";
      // Waiting lags two blocks behind: at i = 5 the wait is for block 3, so blocks 4 and 5 are
      // still unclaimed when the scope ends.
      if (i >= 2) {
        const veldrix::BlockResult result = veldrix::wait_for_block(*thread, tickets[i - 2]);
        EXPECT_EQ(result.written, blocks[i - 2].size());
        EXPECT_EQ(result.error, 0);
        EXPECT_FALSE(result.dropped);
      }
    }
    EXPECT_EQ(veldrix::first_failure(*thread).owner, nullptr);
    // The last two are left for the end: freeing waits for them.
  }
  std::fclose(a);
  std::fclose(b);
  EXPECT_EQ(read_file(a_name), "first thirdBC");
  EXPECT_EQ(read_file(b_name), "second A");
}

// The first write that fails names its owner and error; every block after
// it, of any owner, is dropped unwritten.
TEST(WriterThread, AfterTheFirstFailureNothingIsWritten) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs /dev/full";
#else
  ScratchFolder folder;
  const std::string good_name = (folder.path / "good").string();
  std::FILE* good = open_unbuffered(good_name);
  std::FILE* full = open_unbuffered("/dev/full");
  ASSERT_NE(good, nullptr);
  ASSERT_NE(full, nullptr);
  int good_owner = 0;
  int full_owner = 0;
  Thread thread(veldrix::make_writer_thread());
  ASSERT_NE(thread, nullptr);
  const std::uint64_t before = veldrix::hand_over(*thread, good, "kept", 4, &good_owner);
  const std::uint64_t failing = veldrix::hand_over(*thread, full, "lost", 4, &full_owner);
  const std::uint64_t after = veldrix::hand_over(*thread, good, "dropped", 7, &good_owner);
  // Waiting for the last block first shows that results of earlier tickets can still be asked for
  // afterwards.
  const veldrix::BlockResult dropped = veldrix::wait_for_block(*thread, after);
  EXPECT_TRUE(dropped.dropped);
  EXPECT_EQ(dropped.written, 0u);
  EXPECT_EQ(dropped.error, 0);
  const veldrix::BlockResult failed = veldrix::wait_for_block(*thread, failing);
  EXPECT_EQ(failed.error, ENOSPC);
  EXPECT_FALSE(failed.dropped);
  EXPECT_EQ(veldrix::wait_for_block(*thread, before).written, 4u);
  const veldrix::FirstFailure first = veldrix::first_failure(*thread);
  EXPECT_EQ(first.owner, &full_owner);
  EXPECT_EQ(first.error, ENOSPC);
  thread.reset();
  std::fclose(good);
  std::fclose(full);
  EXPECT_EQ(read_file(good_name), "kept");
#endif
}

// The count is the number before the slash in the fourth field, so "3/467" gives 3. No digits
// before the slash, no slash, too few fields or an empty text give -1.
TEST(WriterThread, RunnableThreadsOfTheLoadText) {
  const struct {
    const char* text;
    long runnable;
  } cases[] = {{"0.52 0.58 0.59 3/467 12345\n", 3},
               {"21.39 20.67 22.72 26/473 31093", 26},
               {"1 2 3 /4 5", -1},
               {"1 2 3 12 5", -1},
               {"0.5 0.5", -1},
               {"", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(veldrix::runnable_threads(c.text), c.runnable);
  }
}

// A thread never started ends at once.
TEST(WriterThread, FreedUnstarted) {
  veldrix::free_writer_thread(veldrix::make_writer_thread());
  veldrix::free_writer_thread(nullptr);
}

}  // namespace
