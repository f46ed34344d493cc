#include "io/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <new>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
#include "io/windows_names.h"
#endif
#include "io/writer_thread.h"

namespace veldrix {

namespace {

// A block left uninitialized: std::make_unique would zero it, touching every
// page at open time, which costs time and memory for blocks (or parts of
// them) never used. Null when memory runs out.
template <typename Byte>
std::unique_ptr<Byte[]> new_block(std::size_t size) {
  return std::unique_ptr<Byte[]>(new (std::nothrow) Byte[size]);  // NOLINT(modernize-make-unique)
}

// The size of a regular file, or -1 for a pipe, a device or a folder.
std::int64_t regular_file_size(std::FILE* file) {
#if defined(_WIN32)
  struct _stat64 info {};
  if (_fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG) {
    return info.st_size;
  }
#else
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
    return info.st_size;
  }
#endif
  return -1;
}

}  // namespace

bool make_write_buffer(ByteWriter& writer) {
  writer.buffer = new_block<char>(writer.capacity + max_write_room);
  return writer.buffer != nullptr;
}

bool open_reader(ByteReader& reader, const std::string& name) {
  reader = ByteReader{};
#if defined(_WIN32)
  reader.file = open_stream_named(name, L"rb");
#else
  reader.file = std::fopen(name.c_str(), "rb");
#endif
  if (reader.file == nullptr) {
    reader.error = errno;
    return false;
  }
  reader.buffer = new_block<unsigned char>(read_block_size);
  if (reader.buffer == nullptr) {
    close_reader(reader);
    reader.error = ENOMEM;
    return false;
  }
  // Our own block is the only buffer; stdio's would just add a copy. Should
  // turning it off fail, the bytes are the same, only copied once more.
  (void)std::setvbuf(reader.file, nullptr, _IONBF, 0);
  reader.size = regular_file_size(reader.file);
  return true;
}

bool open_descriptor_reader(ByteReader& reader, int descriptor) {
  reader = ByteReader{};
#if defined(_WIN32)
  _setmode(descriptor, _O_BINARY);  // a picture's bytes as they are
  const int copy = _dup(descriptor);
  reader.file = copy >= 0 ? _fdopen(copy, "rb") : nullptr;
  const bool at_start = _lseeki64(descriptor, 0, SEEK_CUR) == 0;
#else
  const int copy = dup(descriptor);
  reader.file = copy >= 0 ? fdopen(copy, "rb") : nullptr;
  const bool at_start = lseek(descriptor, 0, SEEK_CUR) == 0;
#endif
  if (reader.file == nullptr) {
    reader.error = errno;
    if (copy >= 0) {
#if defined(_WIN32)
      (void)_close(copy);
#else
      (void)close(copy);
#endif
    }
    return false;
  }
  reader.buffer = new_block<unsigned char>(read_block_size);
  if (reader.buffer == nullptr) {
    close_reader(reader);
    reader.error = ENOMEM;
    return false;
  }
  (void)std::setvbuf(reader.file, nullptr, _IONBF, 0);
  // The offsets of a reader count from the file's start.
  reader.size = at_start ? regular_file_size(reader.file) : -1;
  return true;
}

bool open_memory_reader(ByteReader& reader, const void* bytes, std::size_t size) {
  reader = ByteReader{};
  reader.buffer = new_block<unsigned char>(read_block_size);
  reader.memory = static_cast<const unsigned char*>(bytes);
  reader.size = static_cast<std::int64_t>(size);
  return reader.buffer != nullptr;
}

bool open_pull_reader(ByteReader& reader, PullFunction pull, void* user) {
  reader = ByteReader{};
  reader.buffer = new_block<unsigned char>(read_block_size);
  reader.pull = pull;
  reader.pull_user = user;
  return reader.buffer != nullptr;
}

bool open_seekable_pull_reader(ByteReader& reader, PullFunction pull, SeekFunction seek, void* user,
                               std::uint64_t size) {
  const bool opened = open_pull_reader(reader, pull, user);
  reader.pull_seek = seek;
  reader.size = static_cast<std::int64_t>(size);
  return opened;
}

namespace {

// Reads into the block from at on, up to its end, from the file, memory or
// the pull function: returns the bytes read, 0 at the end; state failed
// (with the error) on a failure.
std::size_t read_into_block(ByteReader& reader, std::size_t at) {
  unsigned char* into = reader.buffer.get() + at;
  const std::size_t room = read_block_size - at;
  if (reader.file != nullptr) {
    errno = 0;
    const std::size_t got = std::fread(into, 1, room, reader.file);
    if (got == 0 && std::ferror(reader.file) != 0) {
      reader.state = ReadResult::failed;
      reader.error = errno;
    }
    return got;
  }
  if (reader.memory != nullptr) {
    const auto size = static_cast<std::uint64_t>(reader.size);
    const std::uint64_t from = reader.offset + at;
    const std::uint64_t left = from < size ? size - from : 0;
    const std::size_t count = left < room ? static_cast<std::size_t>(left) : room;
    std::memcpy(into, reader.memory + from, count);
    return count;
  }
  const std::ptrdiff_t got = reader.pull(reader.pull_user, into, room);
  if (got < 0 || static_cast<std::size_t>(got) > room) {
    reader.state = ReadResult::failed;
    reader.error = got < 0 && got > -4096 ? static_cast<int>(-got) : EIO;
    return 0;
  }
  return static_cast<std::size_t>(got);
}

}  // namespace

ReadResult refill(ByteReader& reader) {
  if (reader.state != ReadResult::ok) {
    return reader.state;
  }
  if (reader.file == nullptr && reader.memory == nullptr && reader.pull == nullptr) {
    reader.state = ReadResult::ended;
    return reader.state;
  }
  reader.offset += reader.filled;
  reader.position = 0;
  reader.filled = read_into_block(reader, 0);
  if (reader.filled == 0 && reader.state == ReadResult::ok) {
    reader.state = ReadResult::ended;
  }
  return reader.state;
}

std::size_t fill_at_least(ByteReader& reader, std::size_t count) {
  const std::size_t wanted = std::min(count, read_block_size);
  if (bytes_ready(reader) >= wanted || reader.state != ReadResult::ok) {
    return bytes_ready(reader);
  }
  if (reader.file == nullptr && reader.memory == nullptr && reader.pull == nullptr) {
    reader.state = ReadResult::ended;
    return bytes_ready(reader);
  }
  const std::size_t ready = bytes_ready(reader);
  std::memmove(reader.buffer.get(), read_pointer(reader), ready);
  reader.offset += reader.position;
  reader.position = 0;
  reader.filled = ready;
  while (reader.filled < wanted && reader.state == ReadResult::ok) {
    const std::size_t got = read_into_block(reader, reader.filled);
    if (got == 0 && reader.state == ReadResult::ok) {
      reader.state = ReadResult::ended;
    }
    reader.filled += got;
  }
  return bytes_ready(reader);
}

bool seek_reader(ByteReader& reader, std::uint64_t offset) {
  if ((reader.file == nullptr && reader.memory == nullptr && reader.pull_seek == nullptr) ||
      reader.size < 0 || reader.state == ReadResult::failed ||
      offset > static_cast<std::uint64_t>(INT64_MAX)) {
    return false;
  }
  if (reader.pull_seek != nullptr && !reader.pull_seek(reader.pull_user, offset)) {
    return false;
  }
  if (reader.memory != nullptr || reader.pull_seek != nullptr) {
    reader.offset = offset;
    reader.position = 0;
    reader.filled = 0;
    reader.state = ReadResult::ok;
    return true;
  }
#if defined(_WIN32)
  const int moved = _fseeki64(reader.file, static_cast<std::int64_t>(offset), SEEK_SET);
#else
  const int moved = fseeko(reader.file, static_cast<off_t>(offset), SEEK_SET);
#endif
  if (moved != 0) {
    return false;
  }
  reader.offset = offset;
  reader.position = 0;
  reader.filled = 0;
  reader.state = ReadResult::ok;
  return true;
}

void close_reader(ByteReader& reader) {
  reader.memory = nullptr;
  reader.pull = nullptr;
  reader.pull_seek = nullptr;
  if (reader.file != nullptr) {
    // Nothing was written through it, so a failed close loses nothing.
    (void)std::fclose(reader.file);
    reader.file = nullptr;
  }
}

bool open_writer(ByteWriter& writer, const std::string& name) {
  writer = ByteWriter{};
#if defined(_WIN32)
  writer.file = make_write_buffer(writer) ? open_stream_named(name, L"wb") : nullptr;
#else
  writer.file = make_write_buffer(writer) ? std::fopen(name.c_str(), "wb") : nullptr;
#endif
  if (writer.file == nullptr) {
    writer.error = errno;
    writer.failed = true;
    return false;
  }
  (void)std::setvbuf(writer.file, nullptr, _IONBF, 0);
  return true;
}

namespace {

// Waits for the oldest block with the thread and notes how it went, and the
// thread's first failure in the writer it was of; its buffer becomes the
// spare.
void settle_oldest(ByteWriter& writer) {
  const BlockResult result = wait_for_block(*writer.thread, writer.tickets[0]);
  writer.written += result.written;
  if (result.error != 0 && !writer.failed) {
    writer.error = result.error;
    writer.failed = true;
  }
  // The failure may be of another writer of the thread, whose next check
  // would come later: it is noted there now, as its own write would have.
  const FirstFailure first = first_failure(*writer.thread);
  auto* const failing = static_cast<ByteWriter*>(first.owner);
  if (failing != nullptr && !failing->failed) {
    failing->error = first.error;
    failing->failed = true;
  }
  writer.spare = std::move(writer.oldest);
  writer.oldest = std::move(writer.newest);
  writer.tickets[0] = writer.tickets[1];
  writer.tickets[--writer.handed_count] = 0;
}

enum class Handed { yes, no, failed };

// Hands the first count bytes to the writer's thread and goes on in the
// spare buffer. Returns no when the block must be written here instead (the
// thread or a buffer cannot be had: the writer writes its own from now on,
// after the blocks handed over), failed when a block handed over earlier
// has failed.
Handed hand_to_thread(ByteWriter& writer, std::size_t count) {
  if (writer.handed_count == ByteWriter::most_handed) {
    settle_oldest(writer);
  }
  if (writer.failed) {
    return Handed::failed;
  }
  if (writer.spare == nullptr) {
    writer.spare = new_block<char>(writer.capacity + max_write_room);
  }
  const std::uint64_t ticket =
      writer.spare == nullptr
          ? 0
          : hand_over(*writer.thread, writer.file, writer.buffer.get(), count, &writer);
  if (ticket == 0) {
    settle_blocks(writer);
    writer.thread = nullptr;
    return writer.failed ? Handed::failed : Handed::no;
  }
  std::memcpy(writer.spare.get(), writer.buffer.get() + count, writer.used - count);
  (writer.handed_count == 0 ? writer.oldest : writer.newest) = std::move(writer.buffer);
  writer.tickets[writer.handed_count++] = ticket;
  writer.buffer = std::move(writer.spare);
  writer.used -= count;
  return Handed::yes;
}

}  // namespace

void settle_blocks(ByteWriter& writer) {
  while (writer.handed_count > 0) {
    settle_oldest(writer);
  }
}

bool flush_writer(ByteWriter& writer) {
  // Whole blocks only: bytes past the block move to its start and go with the
  // next one, so that every write but the last begins and ends at a multiple
  // of the block size in the file (the page cache takes such writes faster).
  const std::size_t count = writer.used < writer.capacity ? writer.used : writer.capacity;
  const Handed handed =
      count > 0 && !writer.failed && writer.thread != nullptr && writer.sink == nullptr
          ? hand_to_thread(writer, count)
          : Handed::no;
  if (handed == Handed::yes) {
    return true;
  }
  if (handed == Handed::no && count > 0 && !writer.failed && writer.sink != nullptr) {
    const int error = writer.sink(writer.sink_user, writer.buffer.get(), count);
    writer.written += error == 0 ? count : 0;
    writer.error = error;
    writer.failed = error != 0;
  } else if (handed == Handed::no && count > 0 && !writer.failed) {
    const std::size_t written = std::fwrite(writer.buffer.get(), 1, count, writer.file);
    writer.written += written;
    if (written != count) {
      writer.error = errno;
      writer.failed = true;
    }
  }
  if (writer.failed) {
    // After a failure the bytes are dropped: the run stops at the next check,
    // and the buffer must not overflow in the meantime.
    writer.used = 0;
    return false;
  }
  std::memmove(writer.buffer.get(), writer.buffer.get() + count, writer.used - count);
  writer.used -= count;
  return true;
}

bool flush_all(ByteWriter& writer) {
  while (writer.used > 0 && flush_writer(writer)) {
  }
  settle_blocks(writer);
  return !writer.failed;
}

bool close_writer(ByteWriter& writer) {
  if (writer.sink != nullptr) {
    flush_all(writer);
    writer.sink = nullptr;
    writer.buffer.reset();
    return !writer.failed;
  }
  if (writer.file == nullptr) {
    return !writer.failed;
  }
  flush_all(writer);
  if (writer.file == stdout) {
    if (std::fflush(stdout) != 0 && !writer.failed) {
      writer.error = errno;
      writer.failed = true;
    }
  } else if (std::fclose(writer.file) != 0 && !writer.failed) {
    writer.error = errno;
    writer.failed = true;
  }
  writer.file = nullptr;
  writer.buffer.reset();
  writer.spare.reset();  // the handed ones came back in flush_all()
  return !writer.failed;
}

void put_bytes(ByteWriter& writer, const char* bytes, std::size_t count) {
  while (count > 0) {
    const std::size_t chunk = count < max_write_room ? count : max_write_room;
    std::memcpy(writer_room(writer, chunk), bytes, chunk);
    commit(writer, chunk);
    bytes += chunk;
    count -= chunk;
  }
}

}  // namespace veldrix
