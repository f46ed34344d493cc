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
// that the caller can check it once per row and again at close. A reader of
// a regular file knows its size and can seek; one of a pipe or device reads
// front to back only.
//
// An output replaces its file only when whole: it is written to a temporary
// file created beside the final name and renamed over it at the end, so the
// final name holds the earlier file or the new one, never a part. A final
// name that is a symbolic link is followed to its end (the link stays, the
// file it leads to is replaced); an existing file that is not a regular file
// (a device, a FIFO) is written directly. Nothing is synced to the disk.
//
// On Linux a temporary file can have its disk blocks reserved before it is
// written, for an upper bound of its size and without changing the size:
// writes into reserved blocks skip the file system's block allocation, which
// took about a third of the kernel's time for the writes of a large file on
// ext4. The blocks past the last byte written are freed at close, so the
// file ends with as many blocks as a plain write of its bytes gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace veldrix {

// Written in 1 MiB blocks: big enough that a system call per block is noise,
// small enough to stay in the cache while a block is filled. Read in 64 KiB
// blocks: the source takes about a fifth of the bytes of the PIX file, and a
// small block is still in the cache when its pixels are read (64 KiB
// measured faster than 32 or 128 KiB, the source in the page cache).
constexpr std::size_t read_block_size = std::size_t{64} << 10;
constexpr std::size_t write_block_size = std::size_t{1} << 20;
// Standard output carries only the short console texts (a few bytes per row
// at most), so a smaller block keeps the memory the same at every size.
constexpr std::size_t console_block_size = std::size_t{64} << 10;

// The most a caller may ask writer_room() for at once. A writer's buffer is
// its block plus this much, so the room always fits behind less than a block
// and only whole blocks are ever written.
constexpr std::size_t max_write_room = std::size_t{128} << 10;

enum class ReadResult { ok, ended, failed };

struct ByteReader {
  std::FILE* file = nullptr;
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
  std::unique_ptr<char[]> buffer;  // capacity + max_write_room bytes
  std::size_t used = 0;
  std::size_t capacity = write_block_size;  // flushed once used reaches it
  bool failed = false;                      // a write, flush or close failed
  int error = 0;                            // errno of the first failure
  // A replacing writer writes temporary_name and renames it to final_name
  // when whole; one written in place has final_name only.
  std::string final_name;
  std::string temporary_name;
  bool temporary_exists = false;  // created and not yet renamed or removed
  std::uint64_t written = 0;      // bytes handed to the operating system
  bool reserved = false;          // blocks reserved past what is written
};

/// Which file a name or an open file is: device and inode (the volume serial
/// number and file index on Windows). The functions below tell only regular
/// files: known is false for a missing file, a device, a FIFO or a folder,
/// which never count as the same file as anything. (Destination::folder is
/// the one identity of a folder.)
struct FileIdentity {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

/// What shows that a regular file was changed: its size and modification
/// time (nanoseconds on POSIX, 100 ns steps on Windows).
struct FileStamp {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

/// True unless both stamps are of one regular file and differ in size or time.
inline bool same_stamp(const FileStamp& a, const FileStamp& b) {
  return !same_file(a.identity, b.identity) || (a.size == b.size && a.modified == b.modified);
}

/// Where an output name leads: the file that is replaced, and what is there.
struct Destination {
  std::string name;       // the output name, or the end of its symbolic links
  bool in_place = false;  // an existing file that is not a regular file
  FileIdentity file;      // the regular file there now, if any
  FileIdentity folder;    // the folder name is in (known for any folder)
  std::string leaf;       // name after its last separator
};

/// Follows name's symbolic links and looks at what is there. Creates nothing.
Destination find_destination(const std::string& name);

/// True when two destinations are the same name in the same folder, whether
/// or not a file is there yet.
inline bool same_place(const Destination& a, const Destination& b) {
  return same_file(a.folder, b.folder) && !a.leaf.empty() && a.leaf == b.leaf;
}

/// The regular file name leads to now (links followed), or unknown.
FileIdentity regular_file_identity(const std::string& name);

/// The same with its size and modification time (identity unknown for
/// anything but a regular file).
FileStamp regular_file_stamp(const std::string& name);

/// The regular file an open stream reads or writes, or unknown (a device, a
/// pipe, a closed stream).
FileStamp reader_stamp(const ByteReader& reader);
FileIdentity writer_identity(const ByteWriter& writer);

/// Opens name for reading. Returns false if the file cannot be opened.
bool open_reader(ByteReader& reader, const std::string& name);

/// Reads the next block. Returns ok, or ended at the end of the file, or
/// failed on a read error; either of the last two stays.
ReadResult refill(ByteReader& reader);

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

/// Creates or truncates name for writing. Returns false if that fails.
bool open_writer(ByteWriter& writer, const std::string& name);

/// Readies a writer to replace dest: reserves its buffer and, unless dest is
/// written in place, picks an unguessable name for its temporary file in
/// dest's folder. Creates nothing. Returns false if memory runs out.
bool prepare_writer(ByteWriter& writer, const Destination& dest);

/// Creates the prepared writer's file: the temporary file, exclusively and
/// with the mode a new file gets (0666 less the umask), or the existing
/// device or FIFO, opened without truncation and refused if it has become a
/// regular file. A final name that exists and may not be written is refused
/// too, as opening it would be. Returns false if any of that fails.
bool create_file(ByteWriter& writer);

/// Reserves the disk blocks of the first bound bytes of a created temporary
/// file before anything is written to it, leaving its size as it is (Linux
/// only). Returns false, with nothing reserved, on other systems, for a
/// device or FIFO, on tmpfs (where it gains nothing), where the file system
/// cannot reserve, or where it has not room for bound bytes: the file is
/// then written as if this was not asked.
bool reserve_blocks(ByteWriter& writer, std::uint64_t bound);

/// Frees the reserved blocks past the bytes written so far (close_writer()
/// does this after the last write). The file's bytes stay as they are.
void release_blocks(ByteWriter& writer);

/// After close_writer(): renames the temporary file over the final name.
/// Returns false (and removes the temporary file) if that fails. A writer in
/// place has nothing to rename.
bool put_in_place(ByteWriter& writer);

/// Closes without looking at failures and removes the temporary file; the
/// final name is left as it was. Safe on any writer.
void abandon_writer(ByteWriter& writer);

/// Removes every temporary file that exists now. Only async-signal-safe
/// calls: for a handler of a signal that ends the program.
void remove_temporary_files();

/// Writes text to standard error at once (binary on every platform).
void put_standard_error(const char* text, std::size_t length);

/// Makes writer a buffered stream over standard output (binary on every
/// platform). Closing it flushes but leaves standard output open. Returns
/// false if memory for its buffer runs out.
bool attach_standard_output(ByteWriter& writer);

/// True when standard output is a console, where progress must show at once.
bool standard_output_is_terminal();

/// Hands one block (at most capacity bytes; the rest moves to the start) to
/// the operating system. Returns false (and sets writer.failed) if the write
/// fails or writes less than that.
bool flush_writer(ByteWriter& writer);

/// Hands everything buffered to the operating system, in blocks.
bool flush_all(ByteWriter& writer);

/// Flushes, frees the reserved blocks past the end and closes. Returns false
/// if any write since opening, the last flush or the close itself failed.
/// Safe to call on a writer never opened.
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
