#include "io/replacing_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io/destination.h"
#include "io/temporary_registry.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::files_in;
using veldrix_test::read_file;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;
#if !defined(_WIN32)
using veldrix_test::disk_bytes;
using veldrix_test::extent_map_bytes;
#endif
#if defined(__linux__)
using veldrix_test::reserves_blocks;
#endif
using Files = std::vector<std::string>;

bool is_temporary(const std::string& name) { return name.rfind(".veldrix-", 0) == 0; }

// The names in folder that are not temporary files, and how many are.
Files lasting_files(const fs::path& folder, std::size_t& temporaries) {
  Files lasting;
  temporaries = 0;
  for (const std::string& name : files_in(folder)) {
    if (is_temporary(name)) {
      ++temporaries;
    } else {
      lasting.push_back(name);
    }
  }
  return lasting;
}

// Where a writer's temporary file is, as a whole name.
std::string temporary_path(const veldrix::ReplacingWriter& writer) {
#if defined(_WIN32)
  return writer.temporary.name;
#else
  return veldrix::folder_part(writer.final_name) + writer.temporary.name;
#endif
}

// Readies and creates a replacing writer for name.
bool start_writer(veldrix::ReplacingWriter& writer, const fs::path& name) {
  return veldrix::prepare_writer(writer, veldrix::find_destination(name.string())) &&
         veldrix::create_file(writer);
}

void put(veldrix::ReplacingWriter& writer, const std::string& bytes) {
  veldrix::put_bytes(writer.stream, bytes.data(), bytes.size());
}

// The final name holds the earlier file (or nothing) until the whole new
// file is put in place; the new bytes go to one temporary file beside it,
// which is gone afterwards whether the writer was put in place or abandoned.
TEST(ReplacingWriter, FinalNameChangesOnlyWhenPutInPlace) {
  struct Case {
    const char* what;
    bool earlier;  // a file is there before
    bool finish;   // put in place, else abandoned
  };
  const Case cases[] = {{"new, put in place", false, true},
                        {"replacing, put in place", true, true},
                        {"new, abandoned", false, false},
                        {"replacing, abandoned", true, false}};
  const std::string earlier = "earlier file\r\n";
  const std::string later(3 * veldrix::write_block_size / 2, 'n');  // more than one block
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const fs::path final_name = folder.path / "o.pix";
    if (c.earlier) {
      write_file(final_name, earlier);
    }
    const Files before = c.earlier ? Files{"o.pix"} : Files{};
    veldrix::ReplacingWriter writer;
    ASSERT_TRUE(start_writer(writer, final_name));
    EXPECT_EQ(writer.final_name, final_name.string());
    put(writer, later);
    std::size_t temporaries = 0;
    EXPECT_EQ(lasting_files(folder.path, temporaries), before);
    EXPECT_EQ(temporaries, 1u) << "written beside the final name";
    EXPECT_TRUE(veldrix::close_writer(writer));
    EXPECT_EQ(read_file(final_name), c.earlier ? earlier : "") << "untouched until put in place";
    if (c.finish) {
      EXPECT_TRUE(veldrix::put_in_place(writer));
      EXPECT_TRUE(read_file(final_name) == later);
      EXPECT_EQ(files_in(folder.path), Files{"o.pix"});
    } else {
      veldrix::abandon_writer(writer);
      EXPECT_EQ(files_in(folder.path), before);
      EXPECT_EQ(read_file(final_name), c.earlier ? earlier : "");
    }
    veldrix::abandon_writer(writer);  // harmless once done
    EXPECT_EQ(files_in(folder.path), c.finish || c.earlier ? Files{"o.pix"} : Files{});
  }
}

// Two writers for one name get different temporary names, of 64 random
// bits each, and a signal handler's cleanup removes every temporary file.
TEST(ReplacingWriter, TemporaryFilesHaveTheirOwnNamesAndAreRemovedOnASignal) {
  ScratchFolder folder;
  const auto dest = veldrix::find_destination((folder.path / "o.csv").string());
  veldrix::ReplacingWriter first;
  veldrix::ReplacingWriter second;
  ASSERT_TRUE(veldrix::prepare_writer(first, dest));
  ASSERT_TRUE(veldrix::prepare_writer(second, dest));
  veldrix::TemporaryFiles temporaries;
  first.temporaries = &temporaries;
  second.temporaries = &temporaries;
  EXPECT_NE(first.temporary.name, second.temporary.name);
  const std::string folder_name = (folder.path / "").string();
  for (const std::string& name : {temporary_path(first), temporary_path(second)}) {
    EXPECT_EQ(name.size(), folder_name.size() + std::string(".veldrix-").size() + 16) << name;
    EXPECT_EQ(name.rfind(folder_name + ".veldrix-", 0), 0u) << name;
  }
  ASSERT_TRUE(veldrix::create_file(first));
  ASSERT_TRUE(veldrix::create_file(second));
  EXPECT_EQ(files_in(folder.path).size(), 2u);
#if defined(_WIN32)
  // No signal handler there, and an open file cannot be removed.
  veldrix::abandon_writer(first);
  veldrix::abandon_writer(second);
  EXPECT_TRUE(files_in(folder.path).empty());
  GTEST_SKIP() << "Windows has no signal handler that removes the temporary files";
#endif
  veldrix::remove_temporary_files(temporaries);
  EXPECT_TRUE(files_in(folder.path).empty());
  veldrix::abandon_writer(first);
  veldrix::abandon_writer(second);
  EXPECT_TRUE(files_in(folder.path).empty());
}

TEST(ReplacingWriter, NewFilesGetTheModeOfAnOrdinaryCreation) {
#if defined(_WIN32)
  GTEST_SKIP() << "no umask or mode bits on Windows";
#else
  struct Case {
    mode_t umask_value;
    mode_t expected;
  };
  const Case cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask_value);
    ScratchFolder folder;
    const fs::path final_name = folder.path / "o.pix";
    write_file(final_name, "earlier");
    ASSERT_EQ(chmod(final_name.c_str(), 0755), 0);  // the earlier file's mode is not kept
    const mode_t before = umask(c.umask_value);
    veldrix::ReplacingWriter writer;
    const bool started = start_writer(writer, final_name);
    umask(before);
    ASSERT_TRUE(started);
    EXPECT_TRUE(veldrix::close_writer(writer));
    EXPECT_TRUE(veldrix::put_in_place(writer));
    struct stat status {};
    ASSERT_EQ(stat(final_name.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.expected);
  }
#endif
}

// A name that is a symbolic link is followed to its end, each relative link
// from its own folder: the links stay and the file at the end is replaced,
// or created when the last link dangles.
TEST(ReplacingWriter, SymbolicLinksAreFollowed) {
  struct Link {
    const char* name;
    const char* target;
  };
  struct Case {
    const char* what;
    std::vector<Link> links;
    const char* end;  // the file that receives the bytes
    bool end_exists;  // before
  };
  const Case cases[] = {
      {"one link", {{"o.pix", "real.pix"}}, "real.pix", true},
      {"a chain through a folder",
       {{"o.pix", "sub/b.pix"}, {"sub/b.pix", "../c.pix"}},
       "c.pix",
       true},
      {"a dangling link", {{"o.pix", "sub/new.pix"}}, "sub/new.pix", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    fs::create_directory(folder.path / "sub");
    if (c.end_exists) {
      write_file(folder.path / c.end, "earlier");
    }
    std::error_code error;
    for (const Link& link : c.links) {
      fs::create_symlink(link.target, folder.path / link.name, error);
      if (error) {
        GTEST_SKIP() << "symbolic links are not available here: " << error.message();
      }
    }
    veldrix::ReplacingWriter writer;
    ASSERT_TRUE(start_writer(writer, folder.path / "o.pix"));
    put(writer, "later");
    EXPECT_TRUE(veldrix::close_writer(writer));
    EXPECT_TRUE(veldrix::put_in_place(writer));
    for (const Link& link : c.links) {
      EXPECT_TRUE(fs::is_symlink(folder.path / link.name)) << link.name;
      EXPECT_EQ(fs::read_symlink(folder.path / link.name), fs::path(link.target)) << link.name;
    }
    EXPECT_EQ(read_file(folder.path / c.end), "later");
    EXPECT_EQ(read_file(folder.path / "o.pix"), "later");
  }
}

// The folder of the final name is held from the writer's preparation: moved
// before the temporary file is created or after, it gets the temporary file
// and then the final name where it is now, and a signal's cleanup finds the
// temporary file there too. The earlier file stays until the new one is put
// in place.
TEST(ReplacingWriter, FolderMovedMeanwhileKeepsItsFiles) {
#if defined(_WIN32)
  GTEST_SKIP() << "the names are whole names on Windows";
#else
  for (const bool before_creation : {true, false}) {
    for (const bool signal : {false, true}) {
      SCOPED_TRACE(std::string(before_creation ? "moved before the file is created"
                                               : "moved after the file is created") +
                   (signal ? ", then a signal" : ", then put in place"));
      ScratchFolder folder;
      const fs::path moved = folder.path / "moved";
      fs::create_directory(folder.path / "d");
      write_file(folder.path / "d" / "o.pix", "earlier");
      veldrix::ReplacingWriter writer;
      veldrix::TemporaryFiles registry;
      ASSERT_TRUE(veldrix::prepare_writer(
          writer, veldrix::find_destination((folder.path / "d" / "o.pix").string())));
      writer.temporaries = &registry;
      if (before_creation) {
        fs::rename(folder.path / "d", moved);
      }
      ASSERT_TRUE(veldrix::create_file(writer)) << std::strerror(writer.stream.error);
      if (!before_creation) {
        fs::rename(folder.path / "d", moved);
      }
      put(writer, "later");
      EXPECT_TRUE(veldrix::close_writer(writer));
      std::size_t temporaries = 0;
      EXPECT_EQ(lasting_files(moved, temporaries), Files{"o.pix"});
      EXPECT_EQ(temporaries, 1u);
      if (signal) {
        veldrix::remove_temporary_files(registry);
        EXPECT_EQ(files_in(moved), Files{"o.pix"});
        veldrix::abandon_writer(writer);
        EXPECT_EQ(read_file(moved / "o.pix"), "earlier");
      } else {
        EXPECT_TRUE(veldrix::put_in_place(writer)) << std::strerror(writer.stream.error);
        EXPECT_EQ(read_file(moved / "o.pix"), "later");
      }
      EXPECT_EQ(files_in(moved), Files{"o.pix"});
      EXPECT_FALSE(fs::exists(folder.path / "d"));
    }
  }
#endif
}

// A placed writer keeps the earlier file under its temporary's name until it
// is kept (the earlier file removed) or put back (the earlier file under the
// final name again, or no file where there was none), whether the system
// exchanges the two names or the earlier file is linked aside first. Other
// hard links to the earlier file keep its bytes either way.
TEST(ReplacingWriter, PlacedWriterIsKeptOrPutBack) {
  for (const bool exchange : {true, false}) {
    for (const bool earlier : {true, false}) {
      for (const bool keep : {true, false}) {
        SCOPED_TRACE(std::string(exchange ? "exchanged" : "linked aside") +
                     (earlier ? ", replacing" : ", new") + (keep ? ", kept" : ", put back"));
        ScratchFolder folder;
        const fs::path final_name = folder.path / "o.pix";
        Files before;
        if (earlier) {
          write_file(final_name, "earlier");
          std::error_code error;
          fs::create_hard_link(final_name, folder.path / "other.pix", error);
          if (error) {
            GTEST_SKIP() << "hard links are not available here: " << error.message();
          }
          before = {"o.pix", "other.pix"};
        }
        veldrix::ReplacingWriter writer;
        ASSERT_TRUE(
            veldrix::prepare_writer(writer, veldrix::find_destination(final_name.string())));
        writer.may_exchange = exchange;
        ASSERT_TRUE(veldrix::create_file(writer));
        put(writer, "later");
        EXPECT_TRUE(veldrix::close_writer(writer));
        ASSERT_TRUE(veldrix::place_writer(writer)) << std::strerror(writer.stream.error);
        EXPECT_EQ(read_file(final_name), "later");
        std::size_t temporaries = 0;
        Files lasting = lasting_files(folder.path, temporaries);
        EXPECT_EQ(lasting, earlier ? before : Files{"o.pix"});
        EXPECT_EQ(temporaries, earlier ? 1u : 0u) << "the earlier file kept aside";
        if (keep) {
          veldrix::keep_placed(writer);
          EXPECT_EQ(read_file(final_name), "later");
        } else {
          veldrix::put_back(writer);
          EXPECT_EQ(fs::exists(final_name), earlier);
          if (earlier) {
            EXPECT_EQ(read_file(final_name), "earlier");
          }
        }
        veldrix::abandon_writer(writer);  // harmless once settled
        lasting = lasting_files(folder.path, temporaries);
        EXPECT_EQ(temporaries, 0u);
        EXPECT_EQ(lasting, keep && !earlier ? Files{"o.pix"} : before);
        if (earlier) {
          EXPECT_EQ(read_file(folder.path / "other.pix"), "earlier");
        }
      }
    }
  }
}

// A folder put under the final name while the file was written is neither
// replaced nor moved aside: the placing fails with the system's cause and
// leaves no temporary file.
TEST(ReplacingWriter, FolderUnderTheFinalNameIsNotPlacedOver) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchanged" : "linked aside");
    ScratchFolder folder;
    const fs::path final_name = folder.path / "o.pix";
    veldrix::ReplacingWriter writer;
    ASSERT_TRUE(veldrix::prepare_writer(writer, veldrix::find_destination(final_name.string())));
    writer.may_exchange = exchange;
    ASSERT_TRUE(veldrix::create_file(writer));
    put(writer, "later");
    EXPECT_TRUE(veldrix::close_writer(writer));
    fs::create_directory(final_name);
    write_file(final_name / "inside", "kept");
    EXPECT_FALSE(veldrix::place_writer(writer));
    EXPECT_TRUE(writer.stream.failed);
#if !defined(_WIN32)
    EXPECT_EQ(writer.stream.error, EISDIR) << std::strerror(writer.stream.error);
#endif
    veldrix::put_back(writer);  // nothing to put back
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(final_name / "inside"), "kept");
  }
}

// A device or FIFO is written where it is; one that has become a regular
// file by the time it is opened is refused and left alone.
TEST(ReplacingWriter, DevicesAndFifosAreWrittenInPlace) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs /dev/null and named pipes";
#else
  const auto null_device = veldrix::find_destination("/dev/null");
  EXPECT_TRUE(null_device.in_place);
  veldrix::ReplacingWriter writer;
  ASSERT_TRUE(veldrix::prepare_writer(writer, null_device));
  EXPECT_TRUE(writer.temporary.name.empty());
  ASSERT_TRUE(veldrix::create_file(writer));
  put(writer, "dropped");
  EXPECT_TRUE(veldrix::close_writer(writer));
  EXPECT_TRUE(veldrix::put_in_place(writer));

  ScratchFolder folder;
  const fs::path fifo = folder.path / "o.pix";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto dest = veldrix::find_destination(fifo.string());
  EXPECT_TRUE(dest.in_place);
  fs::remove(fifo);
  write_file(fifo, "a regular file now");
  ASSERT_TRUE(veldrix::prepare_writer(writer, dest));
  EXPECT_FALSE(veldrix::create_file(writer));
  EXPECT_TRUE(writer.stream.failed);
  EXPECT_EQ(read_file(fifo), "a regular file now");
  EXPECT_EQ(files_in(folder.path), Files{"o.pix"});
#endif
}

// The number of write calls this process has made so far, or -1 where the
// system does not count them (Linux does, in /proc/self/io). Plain C reads:
// the checks of the sanitizers' runtime make write calls of their own when
// they meet a new class.
long long write_calls() {
#if defined(__linux__)
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) {
    return -1;
  }
  char text[512] = {};
  const std::size_t length = std::fread(text, 1, sizeof text - 1, io);
  std::fclose(io);
  const char* found = std::strstr(text, "syscw: ");
  return found != nullptr && found < text + length ? std::atoll(found + 7) : -1;
#else
  return -1;
#endif
}

// Bytes that differ from one block to the next, so that a block written
// twice or out of place shows.
std::string numbered_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<char>('a' + (i / 4093 + i) % 26);
  }
  return bytes;
}

// Bytes arriving in any sizes go out in whole blocks, one write per block:
// until the close the file holds a whole number of blocks, and the last
// write is the only short one.
TEST(ReplacingWriter, WritesWholeBlocksOnly) {
  const std::size_t block = veldrix::write_block_size;
  const std::size_t sizes[] = {1,         4095, veldrix::max_write_room, 3 * block / 2, 7,
                               block - 9, block};
  ScratchFolder folder;
  veldrix::ReplacingWriter writer;
  ASSERT_TRUE(start_writer(writer, folder.path / "o.pix"));
  const fs::path temporary = temporary_path(writer);
  std::size_t total = 0;
  for (const std::size_t size : sizes) {
    total += size;
  }
  const std::string bytes = numbered_bytes(total);
  // Nothing between the two counts but the writer's work and looks at the
  // file's size.
  std::vector<std::uintmax_t> in_file;
  std::vector<std::uint64_t> written;
  const long long calls_before = write_calls();
  std::size_t given = 0;
  for (const std::size_t size : sizes) {
    veldrix::put_bytes(writer.stream, bytes.data() + given, size);
    given += size;
    in_file.push_back(fs::file_size(temporary));
    written.push_back(writer.stream.written);
  }
  const bool closed = veldrix::close_writer(writer);
  const long long calls = write_calls() - calls_before;
  EXPECT_TRUE(closed);
  given = 0;
  for (std::size_t i = 0; i < in_file.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    given += sizes[i];
    EXPECT_EQ(in_file[i] % block, 0u);
    EXPECT_EQ(in_file[i], written[i]);
    EXPECT_LE(given - in_file[i], block + veldrix::max_write_room)
        << "no more than a block held back";
  }
  EXPECT_TRUE(veldrix::put_in_place(writer));
  EXPECT_TRUE(read_file(folder.path / "o.pix") == bytes);
  if (calls_before < 0) {
    GTEST_SKIP() << "this system does not count write calls: only their sizes were checked";
  }
  EXPECT_EQ(calls, static_cast<long long>((total + block - 1) / block));
}

// Blocks reserved for a bound, whether the bytes then fill it, fall short of
// it or go past it, end as the blocks of a plain write of the same bytes: the
// reserved blocks past the end are freed at close. The size of the file is
// only ever that of the bytes written.
TEST(ReservingWriter, EndsWithTheBlocksOfAPlainWrite) {
#if !defined(__linux__)
  GTEST_SKIP() << "blocks are reserved on Linux only";
#else
  struct Case {
    const char* what;
    std::size_t size;
    std::uint64_t bound;
  };
  const std::size_t size = 3 * veldrix::write_block_size + 1234;
  const Case cases[] = {
      {"the bound is the size", size, size},
      {"the bound is twice the size", size, 2 * size},
      {"the bound is below the size", size, size / 3},
      {"a few bytes in a block's bound", 100, veldrix::write_block_size},
      {"nothing written", 0, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    if (!reserves_blocks(folder.path)) {
      GTEST_SKIP() << "the file system of " << folder.path << " reserves no blocks";
    }
    veldrix::ReplacingWriter reserving;
    ASSERT_TRUE(start_writer(reserving, folder.path / "reserved.pix"));
    ASSERT_TRUE(veldrix::reserve_blocks(reserving, c.bound));
    EXPECT_TRUE(reserving.reserved);
    EXPECT_EQ(fs::file_size(temporary_path(reserving)), 0u) << "the size stays";
    EXPECT_GE(disk_bytes(temporary_path(reserving)), c.bound);
    const std::string bytes = numbered_bytes(c.size);
    put(reserving, bytes);
    EXPECT_TRUE(veldrix::close_writer(reserving));
    EXPECT_FALSE(reserving.reserved);
    EXPECT_TRUE(veldrix::put_in_place(reserving));

    veldrix::ReplacingWriter plain;
    ASSERT_TRUE(start_writer(plain, folder.path / "plain.pix"));
    put(plain, bytes);
    EXPECT_TRUE(veldrix::close_writer(plain));
    EXPECT_TRUE(veldrix::put_in_place(plain));

    EXPECT_TRUE(read_file(folder.path / "reserved.pix") == bytes);
    EXPECT_NEAR(static_cast<double>(disk_bytes(folder.path / "reserved.pix")),
                static_cast<double>(disk_bytes(folder.path / "plain.pix")),
                static_cast<double>(extent_map_bytes));
  }
#endif
}

// A reservation that cannot be had is refused and leaves nothing behind:
// the file is written as if none was asked for.
TEST(ReservingWriter, RefusedWhereItCannotBeHad) {
  struct Case {
    const char* what;
    std::uint64_t bound;
    std::size_t before;  // bytes put before the reservation is asked for
  };
  const Case cases[] = {
      {"a bound past any disk", std::uint64_t{1} << 62, 0},
      {"a bound past 63 bits", ~std::uint64_t{0}, 0},
      {"no bound", 0, 0},
      {"a block already written", 4096, 3 * veldrix::write_block_size / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    veldrix::ReplacingWriter writer;
    ASSERT_TRUE(start_writer(writer, folder.path / "o.pix"));
    const std::string bytes = numbered_bytes(c.before + 5000);
    put(writer, bytes.substr(0, c.before));
    EXPECT_FALSE(veldrix::reserve_blocks(writer, c.bound));
    EXPECT_FALSE(writer.reserved);
    EXPECT_FALSE(writer.stream.failed);
#if !defined(_WIN32)
    if (c.before == 0) {
      EXPECT_EQ(disk_bytes(temporary_path(writer)), 0u) << "no block reserved";
    }
#endif
    put(writer, bytes.substr(c.before));
    EXPECT_TRUE(veldrix::close_writer(writer));
    EXPECT_TRUE(veldrix::put_in_place(writer));
    EXPECT_TRUE(read_file(folder.path / "o.pix") == bytes);
  }
#if !defined(_WIN32)
  // A device is written where it is, and nothing is reserved on it.
  veldrix::ReplacingWriter device;
  ASSERT_TRUE(veldrix::prepare_writer(device, veldrix::find_destination("/dev/null")));
  ASSERT_TRUE(veldrix::create_file(device));
  EXPECT_FALSE(veldrix::reserve_blocks(device, 4096));
  put(device, "dropped");
  EXPECT_TRUE(veldrix::close_writer(device));
#endif
}

}  // namespace
