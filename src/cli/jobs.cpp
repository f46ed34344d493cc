#include "cli/jobs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "cli/in_flight.h"

namespace veldrix {

namespace {

// A stretch of one file's console texts.
struct Piece {
  bool error = false;  // standard-error text; else standard-output bytes
  std::string text;
};

struct Record {
  std::vector<Piece> pieces;  // not given out yet
  std::size_t bytes = 0;      // in pieces
  bool ended = false;         // the file's texts are all in
  bool complete = false;      // and it was converted whole
};

struct Pool;

// One worker thread and the console its files write to.
struct Worker {
  Pool* pool = nullptr;
  ByteWriter writer;  // its blocks go into the record of file
  ByteSink errors{};  // this thread's standard error, into the same record
  std::size_t file = 0;
  bool may_wait = true;  // false while the worker holds the call's lock
};

struct Pool {
  const CallSteps* steps = nullptr;
  const NameRules* rules = nullptr;
  bool terminal = false;
  // The call's lock: the steps' checks and ends, and the next file to take.
  std::mutex call_lock;
  std::condition_variable file_ended;
  std::size_t next = 0;
  // The records' lock.
  std::mutex record_lock;
  std::condition_variable record_grew;  // for the calling thread
  std::condition_variable head_moved;   // for the workers that wait
  std::vector<Record> records;
  std::size_t head = 0;      // the file whose texts are given out now
  std::size_t recorded = 0;  // bytes in all records
  bool lost = false;         // a text could not be recorded
  // Held while texts are written to the console, so that a stop finds it
  // between two pieces.
  std::mutex console_lock;
  std::atomic<bool> done{false};  // the call has ended: no stop to wait for
};

bool append(Record& record, bool error, const char* bytes, std::size_t count) {
  try {
    if (record.pieces.empty() || record.pieces.back().error || error) {
      record.pieces.push_back(Piece{error, std::string()});
    }
    record.pieces.back().text.append(bytes, count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  record.bytes += count;
  return true;
}

// Records a text of the worker's file. Off the head, it first waits while
// the records are full; without memory, until its record is given out.
void record(Worker& worker, bool error, const char* bytes, std::size_t count) {
  Pool& pool = *worker.pool;
  std::unique_lock<std::mutex> lock(pool.record_lock);
  Record& own = pool.records[worker.file];
  if (worker.may_wait) {
    pool.head_moved.wait(lock,
                         [&] { return worker.file == pool.head || pool.recorded < record_budget; });
  }
  bool kept = append(own, error, bytes, count);
  if (!kept && worker.may_wait) {
    pool.head_moved.wait(lock, [&] { return worker.file == pool.head && own.pieces.empty(); });
    kept = append(own, error, bytes, count);
  }
  if (!kept) {
    pool.lost = true;
    return;
  }
  pool.recorded += count;
  if (worker.file == pool.head) {
    pool.record_grew.notify_one();
  }
}

int take_output(void* context, const void* bytes, std::size_t count) {
  record(*static_cast<Worker*>(context), false, static_cast<const char*>(bytes), count);
  return 0;
}

void take_error(void* context, const char* bytes, std::size_t count) {
  Worker& worker = *static_cast<Worker*>(context);
  // The standard-output bytes before it come first, as they do on a console.
  flush_all(worker.writer);
  record(worker, true, bytes, count);
}

// One file of the call, from its checks to its end.
void convert_one(Worker& worker, std::unique_lock<std::mutex>& lock) {
  Pool& pool = *worker.pool;
  const CallSteps& steps = *pool.steps;
  pool.file_ended.wait(lock, [&] { return steps.ready(steps.context, worker.file); });
  Console console{worker.writer, *pool.rules, pool.terminal};
  console.quiet = steps.quiet;
  worker.may_wait = false;
  const bool go = steps.check(steps.context, worker.file, console);
  worker.may_wait = true;
  lock.unlock();
  const ExitStatus status =
      go ? steps.convert(steps.context, worker.file, console) : ExitStatus::rejected;
  flush_all(worker.writer);
  lock.lock();
  steps.end(steps.context, worker.file, status);
  pool.file_ended.notify_all();
  {
    const std::lock_guard<std::mutex> records(pool.record_lock);
    pool.records[worker.file].ended = true;
    pool.records[worker.file].complete = go && status == ExitStatus::complete;
  }
  pool.record_grew.notify_one();
}

void work(Worker& worker) {
  divert_standard_error(&worker.errors);
  Pool& pool = *worker.pool;
  std::unique_lock<std::mutex> lock(pool.call_lock);
  while (pool.next < pool.steps->files) {
    worker.file = pool.next++;
    convert_one(worker, lock);
  }
  lock.unlock();
  divert_standard_error(nullptr);
}

void replay(const std::vector<Piece>& pieces, ByteWriter& console, bool terminal) {
  for (const Piece& piece : pieces) {
    if (piece.error) {
      flush_all(console);
      put_standard_error(piece.text.data(), piece.text.size());
    } else {
      put_bytes(console, piece.text.data(), piece.text.size());
    }
  }
  if (terminal) {
    flush_all(console);
  }
}

// On the calling thread: each file's texts in turn, as they come. They are
// taken and written under the console's lock, so that a stop finds every
// text either given out or still in its record.
void give_out(Pool& pool, ByteWriter& console) {
  for (std::size_t file = 0; file < pool.records.size(); ++file) {
    bool ended = false;
    while (!ended) {
      {
        std::unique_lock<std::mutex> lock(pool.record_lock);
        Record& texts = pool.records[file];
        pool.record_grew.wait(lock, [&] { return !texts.pieces.empty() || texts.ended; });
      }
      const std::lock_guard<std::mutex> writing(pool.console_lock);
      std::vector<Piece> taken;
      {
        const std::lock_guard<std::mutex> lock(pool.record_lock);
        Record& texts = pool.records[file];
        taken.swap(texts.pieces);
        pool.recorded -= texts.bytes;
        texts.bytes = 0;
        ended = texts.ended;
        if (ended) {
          pool.head = file + 1;
        }
      }
      pool.head_moved.notify_all();
      replay(taken, console, pool.terminal);
    }
  }
}

// The workers' consoles, each standing for console; as many as memory
// allows, up to count.
std::size_t make_crew(std::vector<Worker>& crew, std::size_t count, Pool& pool,
                      const ByteWriter& console) {
  crew = std::vector<Worker>(count);
  std::size_t made = 0;
  for (Worker& worker : crew) {
    worker.pool = &pool;
    worker.writer.capacity = console_block_size;
    if (!make_write_buffer(worker.writer)) {
      break;
    }
    worker.writer.file = console.file;
    worker.errors = {take_error, &worker};
    worker.writer.sink = take_output;
    worker.writer.sink_user = &worker;
    ++made;
  }
  return made;
}

// Starts up to count workers, with the stop signals blocked in them.
std::vector<std::thread> start_workers(std::vector<Worker>& crew, std::size_t count) {
  std::vector<std::thread> threads;
  const HeldSignals blocked = block_stop_signals();
  try {
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      threads.emplace_back(work, std::ref(crew[i]));
    }
  } catch (const std::system_error&) {
    // As many as the system gave.
  } catch (const std::bad_alloc&) {
  }
  release_stop_signals(blocked);
  return threads;
}

#if !defined(_WIN32)
// A stop signal in the call: the files in flight lose their temporary
// files, and the texts of every file that has ended (the converted ones
// among them) are given out before the stopped line; then the program ends
// as the signal would.
void stop_call(Pool& pool, ByteWriter& console, int number) {
  begin_stop(remove_files_in_flight);
  // A file whose outputs were being placed ends in a moment.
  for (int wait = 0; wait < 1000; ++wait) {
    std::size_t complete = 0;
    {
      const std::lock_guard<std::mutex> lock(pool.record_lock);
      complete = static_cast<std::size_t>(
          std::count_if(pool.records.begin(), pool.records.end(),
                        [](const Record& texts) { return texts.ended && texts.complete; }));
    }
    if (complete >= files_converted_so_far()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::lock_guard<std::mutex> writing(pool.console_lock);
  const std::lock_guard<std::mutex> lock(pool.record_lock);
  for (std::size_t file = pool.head; file < pool.records.size(); ++file) {
    if (pool.records[file].ended) {
      replay(pool.records[file].pieces, console, false);
    }
  }
  flush_all(console);
  tell_stopped();
  end_as_signal(number);
}

// The thread that takes the stop signals while the call's threads run.
void watch_for_stop(Pool& pool, ByteWriter& console) {
  while (!pool.done.load()) {
    if (const int number = wait_stop_signal(20); number != 0) {
      stop_call(pool, console, number);
    }
  }
}
#endif

}  // namespace

unsigned processor_count() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

bool convert_side_by_side(const CallSteps& steps, unsigned workers, ByteWriter& console,
                          const NameRules& rules, bool terminal) {
  Pool pool;
  pool.steps = &steps;
  pool.rules = &rules;
  pool.terminal = terminal;
  std::vector<Worker> crew;
  std::size_t count = std::min<std::size_t>({workers, max_jobs, steps.files});
  try {
    pool.records.resize(steps.files);
    count = make_crew(crew, count, pool, console);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Every thread blocks the stop signals; one of them takes them.
  const HeldSignals blocked = block_stop_signals();
  std::vector<std::thread> threads = start_workers(crew, count);
  if (threads.empty()) {
    release_stop_signals(blocked);
    return false;
  }
#if !defined(_WIN32)
  std::thread watcher;
  try {
    watcher = std::thread(watch_for_stop, std::ref(pool), std::ref(console));
  } catch (...) {  // std::system_error: the calling thread takes them after all
    release_stop_signals(blocked);
  }
#endif
  give_out(pool, console);
  for (std::thread& thread : threads) {
    thread.join();
  }
  pool.done.store(true);
#if !defined(_WIN32)
  if (watcher.joinable()) {
    watcher.join();
    release_stop_signals(blocked);
  }
#else
  release_stop_signals(blocked);
#endif
  if (pool.lost && !console.failed) {
    console.failed = true;
    console.error = ENOMEM;
  }
  return true;
}

}  // namespace veldrix
