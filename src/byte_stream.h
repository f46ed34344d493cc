// Buffered byte streams over whole files: one reader for the source bitmap
// and one writer per output file, each moving data in large blocks so that
// the per-pixel work is a few inlined byte copies and no system call.
//
// Files are opened in binary mode and stdio's own buffering is turned off:
// every block goes to the operating system in one call, and nothing is
// translated on the way (the text outputs write their CR LF explicitly).
//
// A reader keeps "ended" (end of file, which once reached stays reached) apart
// from "failed" (a read error); a writer remembers the first failed write so
// that the caller can check it once per row and again at close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace veldrix {

// Written in 1 MiB blocks: big enough that a system call per block is noise,
// small enough to stay in the cache while a block is filled. Read in 128 KiB
// blocks: the source takes about a fifth of the bytes of the PIX file, and a
// small block is still in the cache when its pixels are read.
constexpr std::size_t read_block_size = std::size_t{128} << 10;
constexpr std::size_t write_block_size = std::size_t{1} << 20;
// Standard output carries only the short console texts (a few bytes per row
// at most), so a smaller block keeps the memory the same at every size.
constexpr std::size_t console_block_size = std::size_t{64} << 10;

// Bytes a writer keeps free past its block so that a caller may copy a
// fixed-size chunk and then advance by the shorter real length.
constexpr std::size_t write_slack = 64;

struct ByteReader {
  std::FILE* file = nullptr;
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t position = 0;         // next byte to hand out
  std::size_t filled = 0;           // bytes valid in buffer
  std::uint64_t buffer_offset = 0;  // file offset of buffer[0]
  bool ended = false;               // a read went past the end of the file
  bool failed = false;              // the operating system reported a read error
};

struct ByteWriter {
  std::FILE* file = nullptr;
  std::unique_ptr<char[]> buffer;  // capacity + write_slack bytes
  std::size_t used = 0;
  std::size_t capacity = write_block_size;  // flushed once used reaches it
  bool failed = false;                      // a write, flush or close failed
};

/// Opens name for reading. Returns false if the file cannot be opened.
bool open_reader(ByteReader& reader, const std::string& name);

/// Refills the buffer; returns false at end of file or on a read error
/// (reader.ended is then set; reader.failed too for a read error).
bool refill(ByteReader& reader);

/// Positions the reader at an absolute offset. Seeks that stay inside the
/// current block cost nothing. Returns false if the file cannot seek there.
bool seek_reader(ByteReader& reader, std::uint64_t offset);

void close_reader(ByteReader& reader);

/// Reads one byte into value. At the end of the file (or on a read error)
/// returns false and sets reader.ended.
inline bool next_byte(ByteReader& reader, unsigned char& value) {
  if (reader.position == reader.filled && !refill(reader)) {
    return false;
  }
  value = reader.buffer[reader.position++];
  return true;
}

/// Creates or truncates name for writing. Returns false if that fails.
bool open_writer(ByteWriter& writer, const std::string& name);

/// Hands one block (at most capacity bytes; the rest moves to the start) to
/// the operating system. Returns false (and sets writer.failed) if the write
/// fails or writes less than that.
bool flush_writer(ByteWriter& writer);

/// Flushes and closes. Returns false if any write since opening, the last
/// flush or the close itself failed. Safe to call on a writer never opened.
bool close_writer(ByteWriter& writer);

/// Makes writer a buffered stream over standard output (binary on every
/// platform). Closing it flushes but leaves standard output open.
bool attach_standard_output(ByteWriter& writer);

/// True when standard output is a console, where progress must show at once.
bool standard_output_is_terminal();

/// Returns room for at least write_slack bytes at the write position;
/// the caller fills some of them and then calls commit().
inline char* reserve(ByteWriter& writer) {
  if (writer.used >= writer.capacity) {
    flush_writer(writer);
  }
  return writer.buffer.get() + writer.used;
}

inline void commit(ByteWriter& writer, std::size_t count) { writer.used += count; }

/// Flushes if the block is full and returns how many bytes may be written
/// at the write position (always more than write_slack).
inline std::size_t make_room(ByteWriter& writer) {
  reserve(writer);
  return writer.capacity + write_slack - writer.used;
}

/// The write position, for a caller that has asked make_room() first.
inline char* write_pointer(ByteWriter& writer) { return writer.buffer.get() + writer.used; }

/// Bytes of the current read block not handed out yet, and where they start.
/// Reading them directly and then calling skip() is the fast way through a
/// block; at its end next_byte() (or refill()) brings the next one.
inline std::size_t bytes_ready(const ByteReader& reader) { return reader.filled - reader.position; }
inline const unsigned char* read_pointer(const ByteReader& reader) {
  return reader.buffer.get() + reader.position;
}
inline void skip(ByteReader& reader, std::size_t count) { reader.position += count; }

inline void put_byte(ByteWriter& writer, char value) {
  *reserve(writer) = value;
  commit(writer, 1);
}

/// Appends count bytes; count may be any size.
void put_bytes(ByteWriter& writer, const char* bytes, std::size_t count);

}  // namespace veldrix
