#include "io/byte_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
