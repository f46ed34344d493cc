#include "io/byte_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/writer_thread.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using veldrix_test::ScratchFolder;
using veldrix_test::write_file;

// A failed read stays apart from the end of the file. Reading a folder
// opened as a file fails on Linux.
TEST(ByteReader, ReadErrorIsNotTheEnd) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs a folder that opens as a file and then fails to read";
#else
  ScratchFolder folder;
  write_file(folder.path / "empty", "");
  veldrix::ByteReader reader;
  ASSERT_TRUE(veldrix::open_reader(reader, (folder.path / "empty").string()));
  EXPECT_EQ(veldrix::refill(reader), veldrix::ReadResult::ended);
  veldrix::close_reader(reader);
  ASSERT_TRUE(veldrix::open_reader(reader, folder.path.string()));
  EXPECT_EQ(veldrix::refill(reader), veldrix::ReadResult::failed);
  EXPECT_EQ(veldrix::refill(reader), veldrix::ReadResult::failed) << "stays failed";
  veldrix::close_reader(reader);
#endif
}

// A writer to a block function hands it whole blocks in order; the first
// failure is kept, the bytes after it are dropped, and the close says so.
TEST(ByteWriter, BlockSinkGetsWholeBlocksAndKeepsTheFirstFailure) {
  struct Sink {
    std::string bytes;
    std::vector<std::size_t> blocks;
    int fail_at = -1;  // the block that fails, with EIO; the next, ENOSPC
  };
  const auto take = [](void* user, const void* bytes, std::size_t size) -> int {
    Sink& sink = *static_cast<Sink*>(user);
    const int block = static_cast<int>(sink.blocks.size());
    sink.blocks.push_back(size);
    if (sink.fail_at >= 0 && block >= sink.fail_at) {
      return block == sink.fail_at ? EIO : ENOSPC;
    }
    sink.bytes.append(static_cast<const char*>(bytes), size);
    return 0;
  };
  const std::size_t block = 4096;
  std::string bytes(5 * block / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>('a' + i % 23);
  }
  for (const int fail_at : {-1, 1}) {
    SCOPED_TRACE(fail_at);
    Sink sink;
    sink.fail_at = fail_at;
    veldrix::ByteWriter writer;
    writer.capacity = block;
    writer.sink = take;
    writer.sink_user = &sink;
    ASSERT_TRUE(veldrix::make_write_buffer(writer));
    veldrix::put_bytes(writer, bytes.data(), bytes.size());
    const bool closed = veldrix::close_writer(writer);
    if (fail_at < 0) {
      EXPECT_TRUE(closed);
      EXPECT_TRUE(sink.bytes == bytes);
      EXPECT_EQ(sink.blocks, (std::vector<std::size_t>{block, block, block / 2}));
      EXPECT_EQ(writer.written, bytes.size());
    } else {
      EXPECT_FALSE(closed);
      EXPECT_TRUE(writer.failed);
      EXPECT_EQ(writer.error, EIO) << "the first failure";
      EXPECT_EQ(sink.blocks.size(), 2u) << "nothing handed on after it";
      EXPECT_EQ(writer.written, block);
    }
  }
}

// A pull function's failure is a failed read with its error number (EIO
// when it gives none, or more bytes than asked), never the end.
TEST(ByteReader, PullFailureIsNotTheEnd) {
  struct Case {
    std::ptrdiff_t result;  // of the second call; the first gives 3 bytes
    veldrix::ReadResult second;
    int error;
  };
  const Case cases[] = {{0, veldrix::ReadResult::ended, 0},
                        {-ENOSPC, veldrix::ReadResult::failed, ENOSPC},
                        {-1 - (std::ptrdiff_t{1} << 20), veldrix::ReadResult::failed, EIO},
                        {std::ptrdiff_t{1} << 30, veldrix::ReadResult::failed, EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    struct Pull {
      int calls = 0;
      std::ptrdiff_t second = 0;
    } pull{0, c.result};
    const auto next = [](void* user, void* buffer, std::size_t size) -> std::ptrdiff_t {
      Pull& state = *static_cast<Pull*>(user);
      if (state.calls++ == 0 && size >= 3) {
        std::memcpy(buffer, "abc", 3);
        return 3;
      }
      return state.second;
    };
    veldrix::ByteReader reader;
    ASSERT_TRUE(veldrix::open_pull_reader(reader, next, &pull));
    ASSERT_EQ(veldrix::refill(reader), veldrix::ReadResult::ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(veldrix::read_pointer(reader)),
                          veldrix::bytes_ready(reader)),
              "abc");
    veldrix::skip(reader, 3);
    EXPECT_EQ(veldrix::refill(reader), c.second);
    EXPECT_EQ(reader.error, c.error);
    EXPECT_EQ(veldrix::refill(reader), c.second) << "stays";
    EXPECT_FALSE(veldrix::seek_reader(reader, 0)) << "a pull reader cannot seek";
    veldrix::close_reader(reader);
  }
}

// Reading on to a count keeps the bytes not handed out yet, where a read
// gives one byte at a time, and stops at the end with what there is.
TEST(ByteReader, FillAtLeastKeepsTheBytesReady) {
  struct Drip {
    std::string bytes = "0123456789";
    std::size_t at = 0;
  } drip;
  const auto next = [](void* user, void* buffer, std::size_t size) -> std::ptrdiff_t {
    Drip& state = *static_cast<Drip*>(user);
    if (state.at == state.bytes.size() || size == 0) {
      return 0;
    }
    static_cast<char*>(buffer)[0] = state.bytes[state.at++];
    return 1;
  };
  veldrix::ByteReader reader;
  ASSERT_TRUE(veldrix::open_pull_reader(reader, next, &drip));
  const auto ready = [&] {
    return std::string(reinterpret_cast<const char*>(veldrix::read_pointer(reader)),
                       veldrix::bytes_ready(reader));
  };
  EXPECT_EQ(veldrix::fill_at_least(reader, 4), 4u);
  EXPECT_EQ(ready(), "0123");
  veldrix::skip(reader, 2);
  EXPECT_EQ(veldrix::fill_at_least(reader, 5), 5u);
  EXPECT_EQ(ready(), "23456");
  EXPECT_EQ(reader.offset, 2u) << "where the block's first byte stands";
  EXPECT_EQ(veldrix::fill_at_least(reader, 20), 8u);
  EXPECT_EQ(ready(), "23456789");
  EXPECT_EQ(reader.state, veldrix::ReadResult::ended);
  veldrix::skip(reader, 8);
  EXPECT_EQ(veldrix::refill(reader), veldrix::ReadResult::ended);
  veldrix::close_reader(reader);
}

// A descriptor's reader: a regular file at its start reads and seeks as a
// file opened by name; one partly read, or a pipe, is read from where it
// stands and cannot seek. The caller's descriptor stays open.
TEST(ByteReader, DescriptorReadsAsItsFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "uses POSIX descriptors and pipes";
#else
  ScratchFolder folder;
  write_file(folder.path / "f", "abcdef");
  struct Case {
    const char* what;
    bool pipe;
    off_t skipped;  // bytes read off the descriptor first
    std::int64_t size;
    std::string first;
  };
  const Case cases[] = {
      {"a file at its start", false, 0, 6, "abcdef"},
      {"a file partly read", false, 2, -1, "cdef"},
      {"a pipe", true, 0, -1, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int descriptor = -1;
    int ends[2] = {-1, -1};
    if (c.pipe) {
      ASSERT_EQ(pipe(ends), 0);
      ASSERT_EQ(write(ends[1], "abcdef", 6), 6);
      close(ends[1]);
      descriptor = ends[0];
    } else {
      descriptor = open((folder.path / "f").c_str(), O_RDONLY);
      ASSERT_GE(descriptor, 0);
      ASSERT_EQ(lseek(descriptor, c.skipped, SEEK_SET), c.skipped);
    }
    veldrix::ByteReader reader;
    ASSERT_TRUE(veldrix::open_descriptor_reader(reader, descriptor));
    EXPECT_EQ(reader.size, c.size);
    ASSERT_EQ(veldrix::refill(reader), veldrix::ReadResult::ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(veldrix::read_pointer(reader)),
                          veldrix::bytes_ready(reader)),
              c.first);
    EXPECT_EQ(veldrix::seek_reader(reader, 1), c.size >= 0);
    veldrix::close_reader(reader);
    EXPECT_EQ(fcntl(descriptor, F_GETFD), 0) << "the caller's descriptor was closed";
    close(descriptor);
  }
  veldrix::ByteReader closed;
  EXPECT_FALSE(veldrix::open_descriptor_reader(closed, 1000));
  EXPECT_EQ(closed.error, EBADF);
#endif
}

}  // namespace

namespace {

struct ThreadEnd {
  void operator()(veldrix::WriterThread* thread) const { veldrix::free_writer_thread(thread); }
};

// A writer whose blocks a thread writes gives its file the bytes the plain
// writer gives it, for every length around the block size and every way of
// putting them (one call, and rooms of a few bytes to the most at once).
TEST(ByteWriter, ThreadWritesTheBytesOfThePlainWriter) {
  ScratchFolder folder;
  const std::size_t block = 4096;
  std::string bytes(7 * block + 5, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>('a' + i * 7 % 26);
  }
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, 3 * block, bytes.size()}) {
    for (const std::size_t piece : {std::size_t{3}, block / 2 + 1, std::size_t{0}}) {
      SCOPED_TRACE(std::to_string(length) + " bytes in pieces of " + std::to_string(piece));
      std::unique_ptr<veldrix::WriterThread, ThreadEnd> thread(veldrix::make_writer_thread());
      ASSERT_NE(thread, nullptr);
      const std::string name = (folder.path / "threaded").string();
      veldrix::ByteWriter writer;
      ASSERT_TRUE(veldrix::open_writer(writer, name));
      writer.capacity = block;
      ASSERT_TRUE(veldrix::make_write_buffer(writer));
      writer.thread = thread.get();
      for (std::size_t at = 0; at < length;) {
        const std::size_t count = piece == 0 ? length - at : std::min(piece, length - at);
        if (piece == 3) {
          std::memcpy(veldrix::writer_room(writer, count), bytes.data() + at, count);
          veldrix::commit(writer, count);
        } else {
          veldrix::put_bytes(writer, bytes.data() + at, count);
        }
        at += count;
      }
      ASSERT_TRUE(veldrix::flush_all(writer));
      EXPECT_EQ(writer.written, length) << "counted once written";
      EXPECT_EQ(writer.handed_count, 0u);
      EXPECT_TRUE(veldrix::close_writer(writer));
      EXPECT_TRUE(veldrix_test::read_file(name) == bytes.substr(0, length));
    }
  }
}

// Two writers of one thread: the first failed write is its writer's, with
// its error, and the other writer notes it there at its next block, before
// the failing writer looks again (as the plain writers' checks would find).
TEST(ByteWriter, ThreadFailureIsNotedInItsWriter) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs /dev/full";
#else
  ScratchFolder folder;
  const std::size_t block = 4096;
  const std::string bytes(3 * block, 'x');
  std::unique_ptr<veldrix::WriterThread, ThreadEnd> thread(veldrix::make_writer_thread());
  ASSERT_NE(thread, nullptr);
  veldrix::ByteWriter full;
  veldrix::ByteWriter good;
  ASSERT_TRUE(veldrix::open_writer(full, "/dev/full"));
  ASSERT_TRUE(veldrix::open_writer(good, (folder.path / "good").string()));
  for (veldrix::ByteWriter* writer : {&full, &good}) {
    writer->capacity = block;
    ASSERT_TRUE(veldrix::make_write_buffer(*writer));
    writer->thread = thread.get();
  }
  veldrix::put_bytes(full, bytes.data(), block);
  veldrix::put_bytes(full, bytes.data(), 1);  // the full block handed over first
  veldrix::put_bytes(good, bytes.data(), bytes.size());
  veldrix::put_bytes(good, bytes.data(), bytes.size());  // settles its earlier blocks
  EXPECT_TRUE(full.failed) << "noted by the other writer";
  EXPECT_EQ(full.error, ENOSPC);
  EXPECT_FALSE(good.failed);
  EXPECT_FALSE(veldrix::close_writer(full));
  EXPECT_EQ(full.error, ENOSPC);
  EXPECT_TRUE(veldrix::close_writer(good)) << "its blocks were dropped, not failed";
#endif
}

}  // namespace
