#include "io/replacing_writer.h"

#include <cerrno>
#include <cstdio>
#include <limits>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "io/windows_names.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include "io/temporary_names.h"

namespace veldrix {

bool prepare_writer(ReplacingWriter& writer, const Destination& dest) {
  writer = ReplacingWriter{};
  writer.final_name = dest.name;
  if (!dest.in_place) {
    const std::string folder = folder_part(dest.name);
#if defined(_WIN32)
    writer.final_leaf = dest.name;
    writer.temporary.name = folder + temporary_leaf();
#else
    // Opened now, not when the file is created: from here on the folder is
    // this one, whatever its name becomes.
    writer.final_leaf = dest.name.substr(folder.size());
    writer.temporary.name = temporary_leaf();
    writer.temporary.folder = hold_folder(folder);
    writer.folder_error = writer.temporary.folder < 0 ? errno : 0;
#endif
  }
  if (!make_write_buffer(writer.stream)) {
    release_folder(writer.temporary.folder);
    return false;
  }
  return true;
}

namespace {

#if defined(_WIN32)

std::FILE* open_in_place(const ReplacingWriter& writer) {
  return open_stream_named(writer.final_name, L"wb");
}

#else

std::FILE* open_in_place(const ReplacingWriter& writer) {
  // Truncation means nothing to a device or FIFO; a regular file found
  // here now (the name was changed meanwhile) must not be written into.
  const int descriptor = open(writer.final_name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    return nullptr;
  }
  struct stat status {};
  std::FILE* file = nullptr;
  if (fstat(descriptor, &status) != 0 || S_ISREG(status.st_mode)) {
    errno = EEXIST;
  } else {
    file = fdopen(descriptor, "wb");
  }
  if (file == nullptr) {
    const int error = errno;
    (void)close(descriptor);
    errno = error;
  }
  return file;
}

#endif

// False (errno the system's cause) when the final name is there and may not
// be written. One look, not two: a name that is there and then gone must
// not count as one that may not be written.
bool final_name_writable(const ReplacingWriter& writer) {
#if defined(_WIN32)
  return access_named(writer.final_leaf, 2) == 0 || errno == ENOENT;
#else
  return faccessat(writer.temporary.folder, writer.final_leaf.c_str(), W_OK, 0) == 0 ||
         errno == ENOENT;
#endif
}

int new_temporary(const ReplacingWriter& writer) {
  const char* const name = writer.temporary.name.c_str();
#if defined(_WIN32)
  return open_named(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return openat(writer.temporary.folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                0666);
#endif
}

void close_descriptor(int descriptor) {
#if defined(_WIN32)
  (void)_close(descriptor);
#else
  (void)close(descriptor);
#endif
}

// Creates the writer's temporary file, noted for the signal cleanup, and
// notes which file it is. Null (errno set) if that fails.
std::FILE* open_temporary(ReplacingWriter& writer) {
#if !defined(_WIN32)
  if (writer.temporary.folder < 0) {
    errno = writer.folder_error;
    return nullptr;
  }
#endif
  if (!final_name_writable(writer)) {
    return nullptr;
  }
  begin_temporary_step(writer.temporaries);
  if (!note_temporary(writer.temporaries, &writer.temporary)) {
    end_temporary_step(writer.temporaries);
    errno = EMFILE;
    return nullptr;
  }
  const int descriptor = new_temporary(writer);
  if (descriptor < 0) {
    const int error = errno;
    forget_temporary(writer.temporaries, &writer.temporary);
    end_temporary_step(writer.temporaries);
    errno = error;
    return nullptr;
  }
  writer.temporary_exists = true;
  end_temporary_step(writer.temporaries);
#if defined(_WIN32)
  std::FILE* file = _fdopen(descriptor, "wb");
#else
  struct stat status {};
  if (fstat(descriptor, &status) == 0) {
    writer.device = static_cast<std::uint64_t>(status.st_dev);
    writer.inode = static_cast<std::uint64_t>(status.st_ino);
  }
  std::FILE* file = fdopen(descriptor, "wb");
#endif
  if (file == nullptr) {
    const int error = errno;
    close_descriptor(descriptor);
    errno = error;
  }
  return file;
}

}  // namespace

bool create_file(ReplacingWriter& writer) {
  ByteWriter& stream = writer.stream;
  stream.file = writer.temporary.name.empty() ? open_in_place(writer) : open_temporary(writer);
  if (stream.file == nullptr) {
    stream.error = errno;
    stream.failed = true;
    abandon_writer(writer);
    return false;
  }
  (void)std::setvbuf(stream.file, nullptr, _IONBF, 0);
  return true;
}

#if defined(__linux__)
namespace {

// Cuts an open file to size. A failure changes nothing the caller could
// mend: the blocks stay taken until the file is removed, its bytes whole.
void cut_file(int descriptor, off_t size) {
  const int cut = ftruncate(descriptor, size);
  static_cast<void>(cut);
}

}  // namespace
#endif

bool reserve_blocks(ReplacingWriter& writer, std::uint64_t bound) {
#if defined(__linux__)
  // Only before the first write: a failed reservation is undone by cutting
  // the file to nothing.
  if (!writer.temporary_exists || writer.stream.written != 0 || writer.stream.failed ||
      bound == 0 || bound > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return false;
  }
  const int descriptor = fileno(writer.stream.file);
  // On tmpfs a reservation is memory zeroed ahead of the writes, which was
  // measured slower than none. A bound past the free room is not tried:
  // ext4 would take every free block before it gave up.
  struct statfs room {};
  if (fstatfs(descriptor, &room) != 0 || room.f_type == TMPFS_MAGIC) {
    return false;
  }
  const auto unit = static_cast<std::uint64_t>(room.f_frsize != 0 ? room.f_frsize : room.f_bsize);
  if (unit == 0 || bound / unit >= static_cast<std::uint64_t>(room.f_bavail)) {
    return false;
  }
  // Never posix_fallocate(): where the file system cannot reserve, glibc
  // writes the bytes instead.
  if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bound)) != 0) {
    cut_file(descriptor, 0);  // frees what it took before it failed
    return false;
  }
  writer.reserved = true;
  return true;
#else
  (void)writer;
  (void)bound;
  return false;
#endif
}

void release_blocks(ReplacingWriter& writer) {
#if defined(__linux__)
  if (writer.reserved && writer.stream.file != nullptr) {
    // A truncation to the size the file has frees the blocks past it. Should
    // it fail, they stay reserved until the file is removed: the bytes are
    // whole all the same.
    cut_file(fileno(writer.stream.file), static_cast<off_t>(writer.stream.written));
  }
#endif
  writer.reserved = false;
}

bool close_writer(ReplacingWriter& writer) {
  // The last bytes written first: the blocks past them are freed before the
  // file is closed.
  if (writer.stream.sink == nullptr && writer.stream.file != nullptr) {
    flush_all(writer.stream);
    release_blocks(writer);
  }
  return close_writer(writer.stream);
}

namespace {

#if defined(__linux__) && defined(RENAME_EXCHANGE) && defined(RENAME_NOREPLACE)
// Where two names cannot be exchanged: renameat2 missing from the kernel or
// the file system.
bool exchange_missing(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }
#endif

// The temporary file over the final name, the earlier file there by a hard
// link under a name of its own first, which then takes the temporary's name
// (free once it is renamed). Returns 0 or the system's error. Where no hard
// link can be made (FAT), the earlier file is replaced with no way back.
int place_by_link(ReplacingWriter& writer) {
  const int folder = writer.temporary.folder;
  TemporaryFile aside{folder, std::string()};
#if defined(_WIN32)
  aside.name = folder_part(writer.final_name) + temporary_leaf();
#else
  aside.name = temporary_leaf();
#endif
  const bool noted = note_temporary(writer.temporaries, &aside);
  const bool linked = noted && link_in_folder(folder, writer.final_leaf, aside.name);
  if (noted && !linked) {
    forget_temporary(writer.temporaries, &aside);
  }
  if (!rename_in_folder(folder, writer.temporary.name, writer.final_leaf)) {
    const int error = errno;
    if (linked) {
      remove_in_folder(folder, aside.name);
      forget_temporary(writer.temporaries, &aside);
    }
    return error;
  }
  if (linked) {
    // Both are of one length: the name is copied in place, so that a
    // signal handler reading it finds one or the other.
    writer.temporary.name = aside.name;
    forget_temporary(writer.temporaries, &aside);
    writer.earlier_aside = true;
  }
  return 0;
}

// The temporary file over the final name, the earlier file (if any) kept
// under the temporary's name. Returns 0 or the system's error.
int place_keeping_earlier(ReplacingWriter& writer) {
#if defined(__linux__) && defined(RENAME_EXCHANGE) && defined(RENAME_NOREPLACE)
  if (writer.may_exchange) {
    const int folder = writer.temporary.folder;
    const char* const from = writer.temporary.name.c_str();
    const char* const to = writer.final_leaf.c_str();
    // A name that comes or goes meanwhile is tried again, a few times.
    for (int turn = 0; turn < 4; ++turn) {
      if (renameat2(folder, from, folder, to, RENAME_EXCHANGE) == 0) {
        // A folder put there meanwhile is not moved aside: a rename over
        // it fails, and so does this.
        struct stat status {};
        if (fstatat(folder, from, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
          (void)renameat2(folder, from, folder, to, RENAME_EXCHANGE);
          return EISDIR;
        }
        writer.earlier_aside = true;
        return 0;
      }
      if (errno != ENOENT) {
        break;
      }
      if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
        return 0;
      }
      if (errno != EEXIST) {
        break;
      }
    }
    if (!exchange_missing(errno)) {
      return errno;
    }
  }
#endif
  return place_by_link(writer);
}

}  // namespace

bool place_writer(ReplacingWriter& writer) {
  if (!writer.temporary_exists) {
    return !writer.stream.failed;
  }
  if (const int error = place_keeping_earlier(writer); error != 0) {
    writer.stream.error = error;
    writer.stream.failed = true;
    abandon_writer(writer);
    return false;
  }
  writer.placed = true;
  if (!writer.earlier_aside) {
    writer.temporary_exists = false;
    forget_temporary(writer.temporaries, &writer.temporary);
  }
  return true;
}

void keep_placed(ReplacingWriter& writer) {
  if (writer.earlier_aside) {
    remove_in_folder(writer.temporary.folder, writer.temporary.name);
    writer.temporary_exists = false;
    forget_temporary(writer.temporaries, &writer.temporary);
  }
  writer.placed = false;
  writer.earlier_aside = false;
  release_folder(writer.temporary.folder);
}

void put_back(ReplacingWriter& writer) {
  const int folder = writer.temporary.folder;
  if (writer.earlier_aside) {
    // The earlier file back, the new one gone with the name it replaces.
    // Should that fail, the earlier file stays under the temporary's name
    // rather than be removed with it.
    (void)rename_in_folder(folder, writer.temporary.name, writer.final_leaf);
    writer.temporary_exists = false;
    forget_temporary(writer.temporaries, &writer.temporary);
  } else if (writer.placed) {
#if defined(_WIN32)
    remove_in_folder(folder, writer.final_leaf);
#else
    // Only the file this writer made: another run may have placed its own.
    struct stat status {};
    if (fstatat(folder, writer.final_leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        static_cast<std::uint64_t>(status.st_dev) == writer.device &&
        static_cast<std::uint64_t>(status.st_ino) == writer.inode) {
      remove_in_folder(folder, writer.final_leaf);
    }
#endif
  }
  writer.placed = false;
  writer.earlier_aside = false;
  release_folder(writer.temporary.folder);
}

bool put_in_place(ReplacingWriter& writer) {
  if (!place_writer(writer)) {
    return false;
  }
  keep_placed(writer);
  return true;
}

FileIdentity final_identity(const ReplacingWriter& writer) {
  if (writer.temporary.name.empty()) {
    return regular_file_identity(writer.final_name);
  }
  return identity_in_folder(writer.temporary.folder, writer.final_leaf);
}

void abandon_writer(ReplacingWriter& writer) {
  ByteWriter& stream = writer.stream;
  settle_blocks(stream);  // no block may be written after the close
  if (stream.file != nullptr && stream.file != stdout) {
    (void)std::fclose(stream.file);
  }
  stream.file = nullptr;
  writer.reserved = false;  // the blocks go with the file
  if (writer.temporary_exists) {
    begin_temporary_step(writer.temporaries);
    remove_in_folder(writer.temporary.folder, writer.temporary.name);
    writer.temporary_exists = false;
    forget_temporary(writer.temporaries, &writer.temporary);
    end_temporary_step(writer.temporaries);
  }
  writer.placed = false;
  writer.earlier_aside = false;
  release_folder(writer.temporary.folder);
}

}  // namespace veldrix
