#include "io/process.h"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>

namespace {

// What the handler calls before the program ends: set once, before the
// handlers are installed.
std::atomic<void (*)()> remove_on_stop{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "safe to read in a signal handler");

}  // namespace

#if !defined(_WIN32)
// Removes the temporary files, then ends the program as the signal would.
// The signal is blocked while this runs; it is delivered again once it is
// back to its default action and unblocked.
extern "C" void veldrix_stop_on_signal(int number) {
  if (void (*const remove)() = remove_on_stop.load()) {
    remove();
  }
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;  // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
  sigemptyset(&plain.sa_mask);
  sigaction(number, &plain, nullptr);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, number);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
  (void)raise(number);
}
#endif

namespace veldrix {

namespace {

#if !defined(_WIN32)
const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : stop_signals) {
    sigaddset(&set, number);
  }
  return set;
}
#endif

}  // namespace

void catch_stop_signals(void (*remove_files)()) {
  remove_on_stop.store(remove_files);
#if !defined(_WIN32)
  for (const int number : stop_signals) {
    struct sigaction action {};
    if (sigaction(number, nullptr, &action) != 0 ||
        action.sa_handler == SIG_IGN) {  // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
      continue;
    }
    action = {};
    action.sa_handler = veldrix_stop_on_signal;
    action.sa_mask = stop_signal_set();
    sigaction(number, &action, nullptr);
  }
  // A closed pipe or a file size limit then fails the write that meets it.
  (void)signal(SIGPIPE, SIG_IGN);  // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
  (void)signal(SIGXFSZ, SIG_IGN);  // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
#endif
}

bool open_standard_descriptors() {
#if !defined(_WIN32)
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened != descriptor) {
      if (opened >= 0) {
        close(opened);
      }
      return false;
    }
  }
#endif
  return true;
}

HeldSignals hold_stop_signals() {
  HeldSignals held{};
#if !defined(_WIN32)
  const sigset_t set = stop_signal_set();
  sigprocmask(SIG_BLOCK, &set, &held.before);
#endif
  return held;
}

void release_stop_signals(const HeldSignals& held) {
#if !defined(_WIN32)
  sigprocmask(SIG_SETMASK, &held.before, nullptr);
#else
  (void)held;
#endif
}

bool attach_standard_output(ByteWriter& writer) {
  writer = ByteWriter{};
  writer.capacity = console_block_size;
  if (!make_write_buffer(writer)) {
    return false;
  }
  writer.file = stdout;
#if defined(_WIN32)
  // Console texts carry their own CR LF; text mode would double the CR.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  (void)std::setvbuf(writer.file, nullptr, _IONBF, 0);
  return true;
}

bool standard_output_is_terminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

void put_standard_error(const char* text, std::size_t length) {
#if defined(_WIN32)
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // Nothing is left to tell of a failure here.
  (void)std::fwrite(text, 1, length, stderr);
  (void)std::fflush(stderr);
}

}  // namespace veldrix
