#include "io/writer_thread.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif
#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace veldrix {

namespace {

// Blocks handed over and not yet waited for: each output has at most one
// with the thread while it fills its other buffer, and a conversion has
// three outputs.
constexpr std::size_t slot_count = 8;

struct Block {
  bool busy = false;           // handed over, not yet waited for
  bool done = false;           // written or dropped
  std::uint64_t sequence = 0;  // the order it was handed over in, from 1
  std::FILE* file = nullptr;
  const char* bytes = nullptr;
  std::size_t count = 0;
  void* owner = nullptr;
  BlockResult result;
};

}  // namespace

struct WriterThread {
  std::mutex lock;
  std::condition_variable handed;   // a block came, or the end
  std::condition_variable written;  // a block was written or dropped, or waited for
  Block slots[slot_count];          // a ticket is its slot's index + 1
  // Changed under the lock; read without it by the short waits below.
  std::atomic<std::uint64_t> last_handed{0};
  std::atomic<std::uint64_t> last_written{0};
  FirstFailure failure;
  std::atomic<std::uint64_t> failed_sequence{0};
  std::atomic<bool> ending{false};
  bool started = false;
  bool unstartable = false;  // the system or memory refused the thread
  std::thread thread;
};

namespace {

BlockResult write_block(const Block& block) {
  BlockResult result;
  errno = 0;
  result.written = std::fwrite(block.bytes, 1, block.count, block.file);
  if (result.written != block.count) {
    result.error = errno != 0 ? errno : EIO;
  }
  return result;
}

// A block takes about 0.1 to 0.3 ms to make or to write. Either side that
// would wait first yields its processor for a while before it sleeps: one
// that sleeps at every block is woken on the other thread's processor when
// the machine is busy, and the two then take turns instead of working side
// by side. Measured on a loaded machine, yielding beat spinning with pause
// instructions and sleeping at once.
constexpr int yields = 200;

template <typename Ready>
bool yield_until(Ready ready) {
  for (int i = 0; i < yields; ++i) {
    if (ready()) {
      return true;
    }
    std::this_thread::yield();
  }
  return ready();
}

// The slot of the next block to write; there is one while last_written <
// last_handed.
std::size_t next_slot(const WriterThread& t) {
  std::size_t i = 0;
  while (i + 1 < slot_count && !(t.slots[i].busy && t.slots[i].sequence == t.last_written + 1)) {
    ++i;
  }
  return i;
}

void write_blocks(WriterThread& t) {
  std::unique_lock<std::mutex> held(t.lock);
  for (;;) {
    if (t.last_written == t.last_handed && !t.ending) {
      held.unlock();
      yield_until([&t] { return t.ending || t.last_written < t.last_handed; });
      held.lock();
    }
    t.handed.wait(held, [&t] { return t.ending || t.last_written < t.last_handed; });
    if (t.last_written == t.last_handed) {
      return;  // ending, and every block written
    }
    Block& block = t.slots[next_slot(t)];
    const bool dropped = t.failure.owner != nullptr;
    const Block job = block;
    held.unlock();
    BlockResult result;
    if (dropped) {
      result.dropped = true;
    } else {
      result = write_block(job);
    }
    held.lock();
    block.result = result;
    block.done = true;
    if (result.error != 0 && t.failure.owner == nullptr) {
      t.failure = {job.owner, result.error};
      t.failed_sequence = job.sequence;
    }
    ++t.last_written;
    t.written.notify_all();
  }
}

// Starts the thread with the signals a process is sent blocked, which it
// inherits: they go to the threads of the program, whose handlers expect
// them there. The signals a write itself raises (SIGPIPE, SIGXFSZ) stay as
// they are, so that a write meets them as it would on the converting
// thread. Returns false where the thread cannot be had.
bool start(WriterThread& t) {
  if (t.started || t.unstartable) {
    return t.started;
  }
#if !defined(_WIN32)
  sigset_t blocked;
  sigset_t before;
  sigfillset(&blocked);
  for (const int own : {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    sigdelset(&blocked, own);
  }
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
#endif
  try {
    t.thread = std::thread(write_blocks, std::ref(t));
    t.started = true;
  } catch (...) {
    // std::system_error from the system, std::bad_alloc for its state.
    t.unstartable = true;
  }
#if !defined(_WIN32)
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
  return t.started;
}

}  // namespace

long runnable_threads(const char* loadavg) {
  const char* at = loadavg;
  for (int spaces = 0; *at != '\0' && spaces < 3; ++at) {
    spaces += *at == ' ' ? 1 : 0;
  }
  long runnable = 0;
  const char* const digits = at;
  for (; *at >= '0' && *at <= '9' && runnable < 1000000; ++at) {
    runnable = runnable * 10 + (*at - '0');
  }
  return at != digits && *at == '/' ? runnable : -1;
}

bool processor_free() {
#if defined(__linux__)
  // Read without stdio, which allocates.
  char text[128];
  const int file = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  const ssize_t got = file < 0 ? -1 : read(file, text, sizeof text - 1);
  if (file >= 0) {
    (void)close(file);
  }
  cpu_set_t allowed;
  if (got <= 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return true;
  }
  text[got] = '\0';
  const long runnable = runnable_threads(text);
  return runnable < 0 || runnable < CPU_COUNT(&allowed);
#else
  return true;
#endif
}

WriterThread* make_writer_thread() { return new (std::nothrow) WriterThread; }

void free_writer_thread(WriterThread* thread) {
  if (thread == nullptr) {
    return;
  }
  if (thread->started) {
    {
      const std::lock_guard<std::mutex> held(thread->lock);
      thread->ending = true;
    }
    thread->handed.notify_one();
    thread->thread.join();
  }
  delete thread;
}

std::uint64_t hand_over(WriterThread& thread, std::FILE* file, const char* bytes, std::size_t count,
                        void* owner) {
  if (!start(thread)) {
    return 0;
  }
  std::unique_lock<std::mutex> held(thread.lock);
  std::size_t free = slot_count;
  thread.written.wait(held, [&thread, &free] {
    for (free = 0; free < slot_count && thread.slots[free].busy; ++free) {
    }
    return free < slot_count;
  });
  thread.slots[free] =
      Block{true, false, ++thread.last_handed, file, bytes, count, owner, BlockResult{}};
  held.unlock();
  thread.handed.notify_one();
  return free + 1;
}

BlockResult wait_for_block(WriterThread& thread, std::uint64_t ticket) {
  Block& block = thread.slots[(ticket - 1) % slot_count];
  // The slot's sequence is the caller's own, set when it handed the block over.
  const std::uint64_t sequence = block.sequence;
  yield_until([&thread, sequence] { return thread.last_written >= sequence; });
  std::unique_lock<std::mutex> held(thread.lock);
  thread.written.wait(held, [&block] { return block.done; });
  block.busy = false;
  const BlockResult result = block.result;
  held.unlock();
  thread.written.notify_all();  // a slot is free
  return result;
}

std::uint64_t blocks_handed(const WriterThread& thread) { return thread.last_handed; }

std::uint64_t blocks_done(const WriterThread& thread) { return thread.last_written; }

std::uint64_t failed_block(const WriterThread& thread) { return thread.failed_sequence; }

FirstFailure first_failure(WriterThread& thread) {
  const std::lock_guard<std::mutex> held(thread.lock);
  return thread.failure;
}

}  // namespace veldrix
