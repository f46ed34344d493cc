#include "io/replacing_file.h"

#include <atomic>
#include <cerrno>
#include <limits>
#include <random>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include "io/process.h"

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace veldrix {

namespace {

// The temporary files that exist, for remove_temporary_files(): each name is
// noted before its file is created and forgotten after it is renamed or
// removed, so a signal at any moment finds every one (and at worst a name
// whose file is already gone). The names belong to their writers. Each
// step is held against the stop signals (io/process.h), so that with other
// threads at work a stop finds every file its name stands for.
std::atomic<const char*> temporary_files[max_temporary_files];
static_assert(std::atomic<const char*>::is_always_lock_free, "safe to read in a signal handler");

bool note_temporary(const char* name) {
  for (auto& slot : temporary_files) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, name)) {
      return true;
    }
  }
  return false;
}

void forget_temporary(const char* name) {
  for (auto& slot : temporary_files) {
    const char* noted = name;
    slot.compare_exchange_strong(noted, nullptr);
  }
}

#if defined(_WIN32)

FileIdentity identity_of_handle(HANDLE handle, bool folder_wanted) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      GetFileInformationByHandle(handle, &info) == 0) {
    return identity;
  }
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  identity.known = folder == folder_wanted;
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return identity;
}

FileIdentity identity_of_name(const std::string& name, bool folder_wanted) {
  // No access asked for: only the file's information is read.
  const HANDLE handle =
      CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const FileIdentity identity = identity_of_handle(handle, folder_wanted);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
  return identity;
}

HANDLE handle_of(std::FILE* file) {
  return file == nullptr ? INVALID_HANDLE_VALUE
                         : reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

#else

FileIdentity identity_of_status(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

FileIdentity identity_of_name(const std::string& name, bool folder_wanted) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0 ||
      (folder_wanted ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode))) {
    return FileIdentity{};
  }
  return identity_of_status(status);
}

// The end of name's chain of symbolic links, each relative one taken from
// the folder of the link. A chain that does not end (a loop) stops after as
// many links as the system follows; opening its end then fails as it would.
std::string follow_links(const std::string& name) {
  std::string path = name;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      break;
    }
    // The link's size is its target's length, except on file systems that
    // do not say (then 0): the buffer grows until the target fits.
    std::string target(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 256,
                       '\0');
    ssize_t length = 0;
    while ((length = readlink(path.c_str(), target.data(), target.size())) >= 0 &&
           static_cast<std::size_t>(length) == target.size() && target.size() < (1u << 16)) {
      target.resize(2 * target.size());
    }
    if (length <= 0) {
      break;  // gone meanwhile, or unreadable: the name as it is
    }
    target.resize(static_cast<std::size_t>(length));
    if (target[0] != '/') {
      target.insert(0, folder_part(path));
    }
    path = std::move(target);
  }
  return path;
}

#endif

// 64 unguessable bits as 16 hex digits.
std::string unguessable_text() {
  std::random_device device;
  const std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
  std::string text(16, '0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = "0123456789abcdef"[(value >> (4 * i)) & 0xFu];
  }
  return text;
}

}  // namespace

std::string folder_part(const std::string& name) {
#if defined(_WIN32)
  const std::size_t end = name.find_last_of("\\/:");
#else
  const std::size_t end = name.rfind('/');
#endif
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

namespace {

#if defined(_WIN32)
// The identity, size and last write time of the file open as handle.
FileStamp stamp_of_handle(HANDLE handle) {
  FileStamp stamp;
  BY_HANDLE_FILE_INFORMATION info;
  stamp.identity = identity_of_handle(handle, false);
  if (stamp.identity.known && GetFileInformationByHandle(handle, &info) != 0) {
    stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    stamp.modified =
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime);
  }
  return stamp;
}
#else
// The identity, size and modification time a stat() call found.
FileStamp stamp_of_status(const struct stat& status) {
  FileStamp stamp;
  stamp.identity = identity_of_status(status);
  stamp.size = static_cast<std::uint64_t>(status.st_size);
#if defined(__APPLE__)
  const struct timespec& modified = status.st_mtimespec;
#else
  const struct timespec& modified = status.st_mtim;
#endif
  stamp.modified = std::int64_t{modified.tv_sec} * 1000000000 + modified.tv_nsec;
  return stamp;
}
#endif

}  // namespace

FileStamp reader_stamp(const ByteReader& reader) {
  FileStamp stamp;
  if (reader.file == nullptr) {
    return stamp;
  }
#if defined(_WIN32)
  stamp = stamp_of_handle(handle_of(reader.file));
#else
  struct stat status {};
  if (fstat(fileno(reader.file), &status) != 0 || !S_ISREG(status.st_mode)) {
    return stamp;
  }
  stamp = stamp_of_status(status);
#endif
  return stamp;
}

FileIdentity writer_identity(const ByteWriter& writer) {
  if (writer.file == nullptr) {
    return FileIdentity{};
  }
#if defined(_WIN32)
  return identity_of_handle(handle_of(writer.file), false);
#else
  struct stat status {};
  if (fstat(fileno(writer.file), &status) != 0 || !S_ISREG(status.st_mode)) {
    return FileIdentity{};
  }
  return identity_of_status(status);
#endif
}

FileIdentity regular_file_identity(const std::string& name) {
  return identity_of_name(name, false);
}

FileStamp regular_file_stamp(const std::string& name) {
  FileStamp stamp;
#if defined(_WIN32)
  const HANDLE handle =
      CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  stamp = stamp_of_handle(handle);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
#else
  struct stat status {};
  if (stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return stamp;
  }
  stamp = stamp_of_status(status);
#endif
  return stamp;
}

Destination find_destination(const std::string& name) {
  Destination dest;
#if defined(_WIN32)
  dest.name = name;  // links are left to the system
  struct _stat64 status {};
  if (_stat64(name.c_str(), &status) == 0) {
    dest.in_place = (status.st_mode & _S_IFMT) != _S_IFREG;
  }
#else
  // Should the end of the chain be a link again (changed meanwhile), what
  // it leads to now decides.
  dest.name = follow_links(name);
  struct stat status {};
  if (stat(dest.name.c_str(), &status) == 0) {
    dest.in_place = !S_ISREG(status.st_mode);
  }
#endif
  if (!dest.in_place) {
    dest.file = identity_of_name(dest.name, false);
  }
  const std::string folder = folder_part(dest.name);
  dest.folder = identity_of_name(folder + ".", true);
  dest.leaf = dest.name.substr(folder.size());
  return dest;
}

int folder_error(const std::string& name) {
#if defined(_WIN32)
  // The C runtime's stat finds no "out\" though it finds "out" and "C:\".
  std::string path = name;
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
         !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  struct _stat64 status {};
  if (_stat64(path.c_str(), &status) != 0) {
    return errno;
  }
  return (status.st_mode & _S_IFMT) == _S_IFDIR ? 0 : ENOTDIR;
#else
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) {
    return errno;
  }
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
#endif
}

bool prepare_writer(ByteWriter& writer, const Destination& dest) {
  writer = ByteWriter{};
  writer.final_name = dest.name;
  if (!dest.in_place) {
    writer.temporary_name = folder_part(dest.name) + ".veldrix-" + unguessable_text();
  }
  return make_write_buffer(writer);
}

bool create_file(ByteWriter& writer) {
  const char* const final_name = writer.final_name.c_str();
  const char* const temporary_name = writer.temporary_name.c_str();
  int descriptor = -1;
  if (writer.temporary_name.empty()) {
#if defined(_WIN32)
    writer.file = std::fopen(final_name, "wb");
#else
    // Truncation means nothing to a device or FIFO; a regular file found
    // here now (the name was changed meanwhile) must not be written into.
    descriptor = open(final_name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    if (descriptor >= 0 && (fstat(descriptor, &status) != 0 || S_ISREG(status.st_mode))) {
      close(descriptor);
      descriptor = -1;
      errno = EEXIST;
    }
    writer.file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
#endif
  } else {
    // One look, not two: a name that is there and then gone must not count
    // as one that may not be written.
#if defined(_WIN32)
    const bool refused = _access(final_name, 2) != 0 && errno != ENOENT;
#else
    const bool refused = access(final_name, W_OK) != 0 && errno != ENOENT;
#endif
    const HeldSignals held = hold_stop_signals();
    if (!refused && note_temporary(temporary_name)) {
#if defined(_WIN32)
      descriptor =
          _open(temporary_name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
      writer.file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
#else
      descriptor = open(temporary_name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
      writer.file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
#endif
      writer.temporary_exists = descriptor >= 0;
      if (descriptor < 0) {
        forget_temporary(temporary_name);
      }
    } else if (refused) {
      errno = EACCES;
    }
    const int error = errno;
    release_stop_signals(held);
    errno = error;
  }
  if (writer.file == nullptr) {
    writer.error = errno;
    writer.failed = true;
    if (descriptor >= 0) {
#if defined(_WIN32)
      _close(descriptor);
#else
      close(descriptor);
#endif
    }
    abandon_writer(writer);
    return false;
  }
  (void)std::setvbuf(writer.file, nullptr, _IONBF, 0);
  return true;
}

int open_spool(const std::string& folder) {
  const std::string place = folder.empty() ? std::string(".") : folder;
#if defined(_WIN32)
  const std::string name = place + "\\.veldrix-spool-" + unguessable_text();
  return _open(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY,
               _S_IREAD | _S_IWRITE);
#else
#if defined(O_TMPFILE)
  const int unnamed = open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return unnamed;
  }
#endif
  // Named for a moment: noted, so that a signal then removes it too.
  const std::string name = place + "/.veldrix-spool-" + unguessable_text();
  const HeldSignals held = hold_stop_signals();
  if (!note_temporary(name.c_str())) {
    release_stop_signals(held);
    errno = EMFILE;
    return -1;
  }
  const int descriptor = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int error = errno;
  if (descriptor >= 0) {
    (void)unlink(name.c_str());
  }
  forget_temporary(name.c_str());
  release_stop_signals(held);
  errno = error;
  return descriptor;
#endif
}

bool write_spool(int spool, const void* bytes, std::size_t count, std::uint64_t offset) {
  const auto* at = static_cast<const char*>(bytes);
  while (count > 0) {
#if defined(_WIN32)
    if (_lseeki64(spool, static_cast<__int64>(offset), SEEK_SET) < 0) {
      return false;
    }
    const int chunk = count < (1u << 30) ? static_cast<int>(count) : 1 << 30;
    const int written = _write(spool, at, static_cast<unsigned>(chunk));
#else
    const ssize_t written = pwrite(spool, at, count, static_cast<off_t>(offset));
#endif
    if (written <= 0) {
      if (written == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    at += written;
    count -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

bool read_spool(int spool, void* bytes, std::size_t count, std::uint64_t offset) {
  auto* at = static_cast<char*>(bytes);
  while (count > 0) {
#if defined(_WIN32)
    if (_lseeki64(spool, static_cast<__int64>(offset), SEEK_SET) < 0) {
      return false;
    }
    const int chunk = count < (1u << 30) ? static_cast<int>(count) : 1 << 30;
    const int got = _read(spool, at, static_cast<unsigned>(chunk));
#else
    const ssize_t got = pread(spool, at, count, static_cast<off_t>(offset));
#endif
    if (got <= 0) {
      return false;
    }
    at += got;
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

void close_spool(int spool) {
  if (spool >= 0) {
#if defined(_WIN32)
    (void)_close(spool);
#else
    (void)close(spool);
#endif
  }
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

bool reserve_blocks(ByteWriter& writer, std::uint64_t bound) {
#if defined(__linux__)
  // Only before the first write: a failed reservation is undone by cutting
  // the file to nothing.
  if (!writer.temporary_exists || writer.written != 0 || writer.failed || bound == 0 ||
      bound > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return false;
  }
  const int descriptor = fileno(writer.file);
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

void release_blocks(ByteWriter& writer) {
#if defined(__linux__)
  if (writer.reserved && writer.file != nullptr) {
    // A truncation to the size the file has frees the blocks past it. Should
    // it fail, they stay reserved until the file is removed: the bytes are
    // whole all the same.
    cut_file(fileno(writer.file), static_cast<off_t>(writer.written));
  }
#endif
  writer.reserved = false;
}

bool put_in_place(ByteWriter& writer) {
  if (!writer.temporary_exists) {
    return !writer.failed;
  }
  const HeldSignals held = hold_stop_signals();
#if defined(_WIN32)
  const bool moved = MoveFileExA(writer.temporary_name.c_str(), writer.final_name.c_str(),
                                 MOVEFILE_REPLACE_EXISTING) != 0;
#else
  const bool moved = std::rename(writer.temporary_name.c_str(), writer.final_name.c_str()) == 0;
#endif
  if (!moved) {
    writer.error = errno;
    writer.failed = true;
    abandon_writer(writer);
    release_stop_signals(held);
    return false;
  }
  writer.temporary_exists = false;
  forget_temporary(writer.temporary_name.c_str());
  release_stop_signals(held);
  return true;
}

void abandon_writer(ByteWriter& writer) {
  if (writer.file != nullptr && writer.file != stdout) {
    (void)std::fclose(writer.file);
  }
  writer.file = nullptr;
  writer.reserved = false;  // the blocks go with the file
  if (writer.temporary_exists) {
    const HeldSignals held = hold_stop_signals();
    (void)std::remove(writer.temporary_name.c_str());
    writer.temporary_exists = false;
    forget_temporary(writer.temporary_name.c_str());
    release_stop_signals(held);
  }
}

void remove_temporary_files() {
  for (auto& slot : temporary_files) {
    if (const char* name = slot.load()) {
#if defined(_WIN32)
      (void)_unlink(name);
#else
      (void)unlink(name);
#endif
    }
  }
}

}  // namespace veldrix
