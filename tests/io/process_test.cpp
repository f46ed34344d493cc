#include "io/process.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "test_support.h"

namespace {

using veldrix_test::read_file;
using veldrix_test::ScratchFolder;

#if !defined(_WIN32)
// Which of the stop signals the calling thread blocks now, as "INT TERM HUP"
// with a dash for each one it does not.
std::string blocked_stop_signals() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  std::string text;
  text += sigismember(&now, SIGINT) == 1 ? "INT" : "-";
  text += sigismember(&now, SIGTERM) == 1 ? " TERM" : " -";
  text += sigismember(&now, SIGHUP) == 1 ? " HUP" : " -";
  return text;
}
#endif

// Holding and blocking the stop signals block all three in this thread, held
// stretches nest, and each release gives back the mask it found.
TEST(Process, HeldStopSignalsNestAndComeBackAsTheyWere) {
#if defined(_WIN32)
  GTEST_SKIP() << "no signal masks on Windows";
#else
  ASSERT_EQ(blocked_stop_signals(), "- - -");
  const veldrix::HeldSignals outer = veldrix::hold_stop_signals();
  EXPECT_TRUE(outer.guarded);
  EXPECT_EQ(blocked_stop_signals(), "INT TERM HUP");
  const veldrix::HeldSignals inner = veldrix::hold_stop_signals();
  veldrix::release_stop_signals(inner);
  EXPECT_EQ(blocked_stop_signals(), "INT TERM HUP") << "the outer hold stays";
  veldrix::release_stop_signals(outer);
  EXPECT_EQ(blocked_stop_signals(), "- - -");

  const veldrix::HeldSignals blocked = veldrix::block_stop_signals();
  EXPECT_FALSE(blocked.guarded) << "blocking alone is no stretch a stop waits for";
  EXPECT_EQ(blocked_stop_signals(), "INT TERM HUP");
  veldrix::release_stop_signals(blocked);
  EXPECT_EQ(blocked_stop_signals(), "- - -");
#endif
}

// A thread's diverted standard-error text reaches its sink whole and in
// order; another thread's does not, and once the sink is taken away the
// text goes to standard error again.
TEST(Process, StandardErrorGoesToTheThreadsSink) {
  std::string taken;
  const veldrix::ByteSink sink{[](void* context, const char* bytes, std::size_t count) {
                                 static_cast<std::string*>(context)->append(bytes, count);
                               },
                               &taken};
#if !defined(_WIN32)
  ScratchFolder folder;
  const std::string errors = (folder.path / "errors").string();
  const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(file, STDERR_FILENO), STDERR_FILENO);
#endif
  veldrix::divert_standard_error(&sink);
  veldrix::put_standard_error("first, ", 7);
  std::thread other([] { veldrix::put_standard_error("other thread\n", 13); });
  other.join();
  veldrix::put_standard_error("second\n", 7);
  veldrix::divert_standard_error(nullptr);
  veldrix::put_standard_error("after\n", 6);
#if !defined(_WIN32)
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  EXPECT_EQ(read_file(errors), "other thread\nafter\n");
#endif
  EXPECT_EQ(taken, "first, second\n");
}

}  // namespace
