// A thread that writes the blocks of one conversion's output files while
// the conversion makes the next ones: making the PIX text of a block and
// writing a block into the page cache take about as long as each other, so
// side by side they take the longer of the two instead of their sum. The
// blocks are written in the order they are handed over, one write call
// each, as the writer of the block would; after the first write that fails
// nothing more is written (the blocks after it are dropped, as the
// conversion that failed drops them), so the first failure is the one a
// writer writing its own blocks would have met.
//
// The thread starts with the first block handed over: a conversion whose
// outputs fit in their first blocks starts none. Where the thread cannot be
// started, hand_over() says so and the caller writes the block itself. The
// signals sent to the process are blocked in the thread, so that they reach
// the program's own threads. One converting thread uses a writer thread: its calls
// are not for several converting threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace veldrix {

struct WriterThread;

/// True when fewer threads are runnable now than the processors this
/// process may run on (Linux: the count of runnable threads in
/// /proc/loadavg against the affinity mask): a writer thread then has a
/// processor of its own. True where that cannot be told.
bool processor_free();

/// The runnable threads in the text of /proc/loadavg ("0.52 0.58 0.59
/// 3/467 12345": its fourth field, before the "/"), or -1 when the text
/// has no such field.
long runnable_threads(const char* loadavg);

/// A writer thread, not started yet. Returns null if memory runs out.
WriterThread* make_writer_thread();

/// Waits for every block handed over, ends the thread and frees it. Does
/// nothing for null.
void free_writer_thread(WriterThread* thread);

/// How a block handed over went.
struct BlockResult {
  std::size_t written = 0;  // bytes the system took
  int error = 0;            // errno of the write that failed; 0 when it did not
  bool dropped = false;     // not written: an earlier block's write had failed
};

/// Hands the block of count bytes at bytes (which must stay as they are
/// until its wait_for_block()) over to be written to file, for owner (a
/// tag the first failure names). Returns the block's ticket (not 0), or 0
/// when the thread cannot be started (nothing was handed over).
std::uint64_t hand_over(WriterThread& thread, std::FILE* file, const char* bytes, std::size_t count,
                        void* owner);

/// Waits until the block of ticket is written or dropped. Returns how it went.
BlockResult wait_for_block(WriterThread& thread, std::uint64_t ticket);

/// The blocks handed over so far, the blocks written or dropped so far (in
/// the order handed over: all of the first that many), and the sequence
/// number (from 1, in that order) of the block whose write failed first, 0
/// while none has. For telling how far the writing has come without
/// waiting.
std::uint64_t blocks_handed(const WriterThread& thread);
std::uint64_t blocks_done(const WriterThread& thread);
std::uint64_t failed_block(const WriterThread& thread);

/// The first block write that failed so far: its owner (null while none
/// has) and its errno.
struct FirstFailure {
  void* owner = nullptr;
  int error = 0;
};
FirstFailure first_failure(WriterThread& thread);

}  // namespace veldrix
