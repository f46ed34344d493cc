#include "io/process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// What the handler calls before the program ends: set once, before the
// handlers are installed.
std::atomic<void (*)()> remove_on_stop{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "safe to read in a signal handler");

// The guarded stretches under way in all threads, and whether a stop came:
// the stop waits for the first to end, a thread about to start one sees the
// second (each is written before the other is read: one of them sees the
// other). Lock-free, so a signal handler may use them.
std::atomic<int> guarded_stretches{0};
std::atomic<bool> stopping{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "safe in a signal handler");
thread_local int held_depth = 0;  // this thread's holds, nested

}  // namespace

#if !defined(_WIN32)
// Removes the temporary files, then ends the program as the signal would.
// The signal is blocked while this runs; it is delivered again once it is
// back to its default action and unblocked. Other threads (of "-j") that
// are creating, removing or placing files finish that first.
extern "C" void veldrix_stop_on_signal(int number) {
  veldrix::begin_stop(remove_on_stop.load());
  veldrix::end_as_signal(number);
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

#if !defined(_WIN32)
void begin_stop(void (*remove_files)()) {
  stopping.store(true);
  while (guarded_stretches.load() > 0) {
    const timespec pause_time{0, 1000000};
    (void)nanosleep(&pause_time, nullptr);
  }
  if (remove_files != nullptr) {
    remove_files();
  }
}

void end_as_signal(int number) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;  // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
  sigemptyset(&plain.sa_mask);
  sigaction(number, &plain, nullptr);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, number);
  pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  (void)raise(number);
}

int wait_stop_signal(int milliseconds) {
  if (remove_on_stop.load() == nullptr) {
    const timespec pause_time{0, static_cast<long>(milliseconds) * 1000000};
    (void)nanosleep(&pause_time, nullptr);
    return 0;  // not caught: the signals keep their own actions
  }
  const sigset_t set = stop_signal_set();
  const timespec wait_time{0, static_cast<long>(milliseconds) * 1000000};
  const int number = sigtimedwait(&set, nullptr, &wait_time);
  return number > 0 ? number : 0;
}
#endif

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

HeldSignals block_stop_signals() {
  HeldSignals held{};
#if !defined(_WIN32)
  const sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, &held.before);
#endif
  return held;
}

HeldSignals hold_stop_signals() {
  HeldSignals held = block_stop_signals();
  held.guarded = true;
  if (held_depth++ == 0) {
    guarded_stretches.fetch_add(1);
    if (stopping.load()) {
      // The stop removes the files and ends the program: nothing more may
      // be created, removed or renamed.
      guarded_stretches.fetch_sub(1);
      for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
      }
    }
  }
  return held;
}

void release_stop_signals(const HeldSignals& held) {
  if (held.guarded && --held_depth == 0) {
    guarded_stretches.fetch_sub(1);
  }
#if !defined(_WIN32)
  pthread_sigmask(SIG_SETMASK, &held.before, nullptr);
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

namespace {

thread_local const ByteSink* standard_error_sink = nullptr;

}  // namespace

void divert_standard_error(const ByteSink* sink) { standard_error_sink = sink; }

void put_standard_error(const char* text, std::size_t length) {
  if (standard_error_sink != nullptr) {
    standard_error_sink->take(standard_error_sink->context, text, length);
    return;
  }
#if defined(_WIN32)
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // Nothing is left to tell of a failure here.
  (void)std::fwrite(text, 1, length, stderr);
  (void)std::fflush(stderr);
}

}  // namespace veldrix
