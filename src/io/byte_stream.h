// Buffered byte streams over whole files: one reader for the source
// and one writer per output file, each moving data in large blocks so that
// the per-pixel work is a few inlined byte copies and no system call.
//
// Files are opened in binary mode and stdio's own buffering is turned off:
// every block goes to the operating system in one call, and nothing is
// translated on the way (the text outputs write their CR LF explicitly).
//
// A reader keeps "ended" (end of file, which once reached stays reached) apart
// from "failed" (a read error); a writer remembers the first failed write so
// that the caller can check it once per row and again at close. A reader of
// a regular file knows its size and can seek; one of a pipe or device reads
// front to back only.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace veldrix {

struct WriterThread;

// Written in 512 KiB blocks: in three shuffled sets of every size from
// 64 KiB to 1 MiB, warm and cold, its warm medians were 0.95 to 1.02 of
// 1 MiB's and its slowest round faster in every set (the kernel's page
// preparation for large writes: the slowest 100 MP run took 5.5 to 8.1 s
// with 1 MiB blocks, 4.0 to 4.7 s with 512 KiB); smaller blocks had faster
// slow rounds still but warm medians up to 13 % slower (doc/DEVELOPING.md,
// the block sizes). Read in 64 KiB blocks: the source takes about a fifth of the
// bytes of the PIX file, and a small block is still in the cache when its
// pixels are read (128 KiB to 1 MiB measured no faster, warm or cold).
constexpr std::size_t read_block_size = std::size_t{64} << 10;
constexpr std::size_t write_block_size = std::size_t{512} << 10;
// Standard output carries only the short console texts (a few bytes per row
// at most), so a smaller block keeps the memory the same at every size.
constexpr std::size_t console_block_size = std::size_t{64} << 10;

// The most a caller may ask writer_room() for at once. A writer's buffer is
// its block plus this much, so the room always fits behind less than a block
// and only whole blocks are ever written.
constexpr std::size_t max_write_room = std::size_t{128} << 10;

enum class ReadResult { ok, ended, failed };

/// A reader's bytes from a function instead of a file: up to size bytes
/// into buffer, returning how many, 0 at the end, or a negative value on a
/// failure (minus the error number where there is one).
using PullFunction = std::ptrdiff_t (*)(void* user, void* buffer, std::size_t size);

/// A pull function's seek, where it has one: to offset from the start.
/// Returns false if it cannot.
using SeekFunction = bool (*)(void* user, std::uint64_t offset);

/// A writer's whole blocks to a function instead of a file: returns 0, or
/// the error number (any other nonzero value) of a failure.
using BlockSink = int (*)(void* user, const void* bytes, std::size_t size);

struct ByteReader {
  std::FILE* file = nullptr;
  // Or bytes in memory (size of them, which can seek), or a pull function
  // (front to back only).
  const unsigned char* memory = nullptr;
  PullFunction pull = nullptr;
  void* pull_user = nullptr;
  SeekFunction pull_seek = nullptr;  // null: front to back only
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t position = 0;  // next byte to hand out
  std::size_t filled = 0;    // bytes valid in buffer
  ReadResult state = ReadResult::ok;
  std::uint64_t offset = 0;  // where in the file buffer[0] stands
  std::int64_t size = -1;    // of a regular file; -1 for others, which cannot seek
  int error = 0;             // errno of a failed open or read
};

struct ByteWriter {
  std::FILE* file = nullptr;
  BlockSink sink = nullptr;  // set: the blocks go to it (file, if set, names where they stand for)
  void* sink_user = nullptr;
  std::unique_ptr<char[]> buffer;  // capacity + max_write_room bytes
  std::size_t used = 0;
  std::size_t capacity = write_block_size;  // flushed once used reaches it
  bool failed = false;                      // a write, flush or close failed
  int error = 0;                            // errno of the first failure
  std::uint64_t written = 0;                // bytes handed to the operating system
  // Set (for a file, never a sink): whole blocks are handed to this thread
  // (io/writer_thread.h) and the writer goes on in another buffer; null, or
  // where the thread or a buffer cannot be had, it writes them itself, the
  // plain way. Two blocks may be with the thread, oldest first, so that it
  // has the next one at hand while the writer waits for the one before.
  WriterThread* thread = nullptr;
  static constexpr std::size_t most_handed = 2;
  std::unique_ptr<char[]> oldest;  // the buffers handed over, as tickets[0] and [1]
  std::unique_ptr<char[]> newest;
  std::uint64_t tickets[most_handed] = {};  // 0: none
  std::size_t handed_count = 0;
  std::unique_ptr<char[]> spare;  // a buffer back from the thread
};

/// Opens name for reading. Returns false if the file cannot be opened
/// (reader.error ENOMEM when memory for its block or stream runs out).
bool open_reader(ByteReader& reader, const std::string& name);

/// Readers of size bytes in memory, which must stay until it is closed,
/// and of a pull function. Return false if memory runs out.
bool open_memory_reader(ByteReader& reader, const void* bytes, std::size_t size);
bool open_pull_reader(ByteReader& reader, PullFunction pull, void* user);

/// A pull reader that can seek, over size bytes (a source of the tests that
/// fails where they say, or hands out a few bytes a call).
bool open_seekable_pull_reader(ByteReader& reader, PullFunction pull, SeekFunction seek, void* user,
                               std::uint64_t size);

/// Opens a reader on a copy of descriptor, which stays open. A regular file
/// standing at its start can seek as one opened by name; anything else (a
/// pipe, a device, a file partly read) is read from where it stands, front
/// to back. Returns false as open_reader() does.
bool open_descriptor_reader(ByteReader& reader, int descriptor);

/// Reads the next block. Returns ok, or ended at the end of the file, or
/// failed on a read error; either of the last two stays.
ReadResult refill(ByteReader& reader);

/// Reads on until at least count bytes (at most read_block_size) are
/// ready, or the source ends or fails, however few bytes each read gives
/// (a pull function over a pipe or a socket): the bytes ready move to the
/// block's start and stay. Returns the bytes ready then; reader.state tells
/// why they are fewer.
std::size_t fill_at_least(ByteReader& reader, std::size_t count);

void close_reader(ByteReader& reader);

/// Moves to offset (past the end is allowed: the next read ends). Returns
/// false, changing nothing, for a reader that cannot seek, after a read
/// error, or when the system refuses; else the reader is ok again.
bool seek_reader(ByteReader& reader, std::uint64_t offset);

/// Bytes of the current read block not handed out yet, and where they start.
inline std::size_t bytes_ready(const ByteReader& reader) { return reader.filled - reader.position; }
inline const unsigned char* read_pointer(const ByteReader& reader) {
  return reader.buffer.get() + reader.position;
}
inline void skip(ByteReader& reader, std::size_t count) { reader.position += count; }

/// Reads one byte into value. Returns false at the end of the file or on a
/// read error (reader.state tells which).
inline bool next_byte(ByteReader& reader, unsigned char& value) {
  if (reader.position == reader.filled && refill(reader) != ReadResult::ok) {
    return false;
  }
  value = reader.buffer[reader.position++];
  return true;
}

/// Gives writer its buffer (writer.capacity + max_write_room bytes, not
/// zeroed). Returns false if memory runs out.
bool make_write_buffer(ByteWriter& writer);

/// Creates or truncates name for writing. Returns false if that fails.
bool open_writer(ByteWriter& writer, const std::string& name);

/// Hands one block (at most capacity bytes; the rest moves to the start) to
/// the operating system. Returns false (and sets writer.failed) if the write
/// fails or writes less than that.
bool flush_writer(ByteWriter& writer);

/// Hands everything buffered to the operating system, in blocks, and waits
/// for the writer's thread, if any, to have written them. Returns false if a
/// write has failed.
bool flush_all(ByteWriter& writer);

/// Waits for the writer's thread, if any, to have written (or dropped) the
/// blocks it has of this writer, and notes how that went, and the thread's
/// first failure in the writer it was of. Before a file is closed or left.
void settle_blocks(ByteWriter& writer);

/// Flushes and closes (standard output is flushed and left open). Returns
/// false if any write since opening, the last flush or the close itself
/// failed. Safe to call on a writer never opened.
bool close_writer(ByteWriter& writer);

/// Forgets what is buffered and not yet written.
inline void drop_buffered(ByteWriter& writer) { writer.used = 0; }

/// Returns room for count (at most max_write_room) bytes at the write
/// position; the caller fills some of them and then calls commit().
inline char* writer_room(ByteWriter& writer, std::size_t count) {
  (void)count;  // always fits: see max_write_room
  while (writer.used >= writer.capacity) {
    flush_writer(writer);
  }
  return writer.buffer.get() + writer.used;
}

inline void commit(ByteWriter& writer, std::size_t count) { writer.used += count; }

/// Appends count bytes; count may be any size.
void put_bytes(ByteWriter& writer, const char* bytes, std::size_t count);

}  // namespace veldrix
