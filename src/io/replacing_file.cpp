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

namespace veldrix {

namespace {

bool note_temporary(TemporaryFiles* files, const TemporaryFile* file) {
  if (files == nullptr) {
    return true;
  }
  for (auto& slot : files->entries) {
    const TemporaryFile* empty = nullptr;
    if (slot.compare_exchange_strong(empty, file)) {
      return true;
    }
  }
  return false;
}

// The beginning and the end of a step of files (see TemporaryFiles); errno
// stays as the step left it.
void begin_step(TemporaryFiles* files) {
  if (files != nullptr && files->guard != nullptr) {
    files->guard(files->guard_context, true);
  }
}

void end_step(TemporaryFiles* files) {
  if (files != nullptr && files->guard != nullptr) {
    const int error = errno;
    files->guard(files->guard_context, false);
    errno = error;
  }
}

void forget_temporary(TemporaryFiles* files, const TemporaryFile* file) {
  if (files == nullptr) {
    return;
  }
  for (auto& slot : files->entries) {
    const TemporaryFile* noted = file;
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
  const HANDLE handle = information_handle(name);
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

// What an existing name leads to: whether it is a regular file, and the full
// path the system reached it by, the end of its symbolic links (under Wine
// also those of the host's file system).
struct LinkEnd {
  bool exists = false;
  bool regular = false;
  std::string path;  // empty when not regular or not told
};

LinkEnd end_of_links(const std::string& name) {
  LinkEnd end;
  const HANDLE handle = information_handle(name);
  if (handle == INVALID_HANDLE_VALUE) {
    return end;
  }
  end.exists = true;
  BY_HANDLE_FILE_INFORMATION info;
  end.regular = GetFileType(handle) == FILE_TYPE_DISK &&
                GetFileInformationByHandle(handle, &info) != 0 &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (end.regular) {
    end.path = final_path_of(handle);
  }
  CloseHandle(handle);
  return end;
}

// True when path names the entry name does (same folder, same file part),
// so that name is not a link: the name is then used as given.
bool same_name_place(const std::string& name, const std::string& path) {
  const std::string name_folder = folder_part(name);
  const std::string path_folder = folder_part(path);
  return name.compare(name_folder.size(), std::string::npos, path, path_folder.size(),
                      std::string::npos) == 0 &&
         same_file(identity_of_name(name_folder + ".", true),
                   identity_of_name(path_folder + ".", true));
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

FileIdentity special_file_identity(const std::string& name) {
#if defined(_WIN32)
  (void)name;
  return FileIdentity{};
#else
  struct stat status {};
  if (stat(name.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
    return FileIdentity{};
  }
  return identity_of_status(status);
#endif
}

FileIdentity descriptor_identity(int descriptor) {
#if defined(_WIN32)
  return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), false);
#else
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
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
  const HANDLE handle = information_handle(name);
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
  const LinkEnd end = end_of_links(name);
  dest.in_place = end.exists && !end.regular;
  dest.name = end.path.empty() || same_name_place(name, end.path) ? name : end.path;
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
  const DWORD attributes = attributes_named(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return errno;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
#else
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) {
    return errno;
  }
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
#endif
}

namespace {

// The calls on names in a writer's folder: relative to the folder held open
// on POSIX, whole names on Windows. Each returns false (errno set) when the
// system refuses.
#if defined(_WIN32)

bool rename_over(const ByteWriter& writer, const std::string& from, const std::string& to) {
  (void)writer;
  return replace_named(from, to);
}

bool link_name(const ByteWriter& writer, const std::string& from, const std::string& to) {
  (void)writer;
  std::wstring wide_from;
  std::wstring wide_to;
  if (!wide_name(from, wide_from) || !wide_name(to, wide_to)) {
    return false;
  }
  if (CreateHardLinkW(wide_to.c_str(), wide_from.c_str(), nullptr) == 0) {
    errno = errno_of_windows_error(GetLastError());
    return false;
  }
  return true;
}

void remove_name(const ByteWriter& writer, const std::string& name) {
  (void)writer;
  (void)remove_named(name);
}

#else

int open_folder(const std::string& folder) {
  // Only names are looked up in it: no right to read it is needed.
#if defined(O_PATH)
  constexpr int how = O_PATH;
#elif defined(O_SEARCH)
  constexpr int how = O_SEARCH;
#else
  constexpr int how = O_RDONLY;
#endif
  return open(folder.empty() ? "." : folder.c_str(), how | O_DIRECTORY | O_CLOEXEC);
}

bool rename_over(const ByteWriter& writer, const std::string& from, const std::string& to) {
  const int folder = writer.temporary.folder;
  return renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

bool link_name(const ByteWriter& writer, const std::string& from, const std::string& to) {
  const int folder = writer.temporary.folder;
  return linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0;
}

void remove_name(const ByteWriter& writer, const std::string& name) {
  (void)unlinkat(writer.temporary.folder, name.c_str(), 0);
}

#endif

// The regular file under name in the writer's folder, links followed.
FileIdentity identity_in_folder(const ByteWriter& writer, const std::string& name) {
#if defined(_WIN32)
  (void)writer;
  return identity_of_name(name, false);
#else
  struct stat status {};
  if (fstatat(writer.temporary.folder, name.c_str(), &status, 0) != 0 || !S_ISREG(status.st_mode)) {
    return FileIdentity{};
  }
  return identity_of_status(status);
#endif
}

void release_folder(ByteWriter& writer) {
#if !defined(_WIN32)
  if (writer.temporary.folder >= 0) {
    (void)close(writer.temporary.folder);
  }
#endif
  writer.temporary.folder = -1;
}

}  // namespace

bool prepare_writer(ByteWriter& writer, const Destination& dest) {
  writer = ByteWriter{};
  writer.final_name = dest.name;
  if (!dest.in_place) {
    const std::string folder = folder_part(dest.name);
#if defined(_WIN32)
    writer.final_leaf = dest.name;
    writer.temporary.name = folder + ".veldrix-" + unguessable_text();
#else
    // Opened now, not when the file is created: from here on the folder is
    // this one, whatever its name becomes.
    writer.final_leaf = dest.name.substr(folder.size());
    writer.temporary.name = ".veldrix-" + unguessable_text();
    writer.temporary.folder = open_folder(folder);
    writer.folder_error = writer.temporary.folder < 0 ? errno : 0;
#endif
  }
  if (!make_write_buffer(writer)) {
    release_folder(writer);
    return false;
  }
  return true;
}

namespace {

#if defined(_WIN32)

std::FILE* open_in_place(const ByteWriter& writer) {
  return open_stream_named(writer.final_name, L"wb");
}

#else

std::FILE* open_in_place(const ByteWriter& writer) {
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
bool final_name_writable(const ByteWriter& writer) {
#if defined(_WIN32)
  return access_named(writer.final_leaf, 2) == 0 || errno == ENOENT;
#else
  return faccessat(writer.temporary.folder, writer.final_leaf.c_str(), W_OK, 0) == 0 ||
         errno == ENOENT;
#endif
}

int new_temporary(const ByteWriter& writer) {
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
std::FILE* open_temporary(ByteWriter& writer) {
#if !defined(_WIN32)
  if (writer.temporary.folder < 0) {
    errno = writer.folder_error;
    return nullptr;
  }
#endif
  if (!final_name_writable(writer)) {
    return nullptr;
  }
  begin_step(writer.temporaries);
  if (!note_temporary(writer.temporaries, &writer.temporary)) {
    end_step(writer.temporaries);
    errno = EMFILE;
    return nullptr;
  }
  const int descriptor = new_temporary(writer);
  if (descriptor < 0) {
    const int error = errno;
    forget_temporary(writer.temporaries, &writer.temporary);
    end_step(writer.temporaries);
    errno = error;
    return nullptr;
  }
  writer.temporary_exists = true;
  end_step(writer.temporaries);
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

bool create_file(ByteWriter& writer) {
  writer.file = writer.temporary.name.empty() ? open_in_place(writer) : open_temporary(writer);
  if (writer.file == nullptr) {
    writer.error = errno;
    writer.failed = true;
    abandon_writer(writer);
    return false;
  }
  (void)std::setvbuf(writer.file, nullptr, _IONBF, 0);
  return true;
}

int open_spool(const std::string& folder, TemporaryFiles* temporaries) {
  const std::string place = folder.empty() ? std::string(".") : folder;
#if defined(_WIN32)
  (void)temporaries;  // the name goes with the file
  const std::string name = place + "\\.veldrix-spool-" + unguessable_text();
  return open_named(name, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY,
                    _S_IREAD | _S_IWRITE);
#else
#if defined(O_TMPFILE)
  const int unnamed = open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return unnamed;
  }
#endif
  // Named for a moment: noted, so that a signal then removes it too.
  const TemporaryFile spool{AT_FDCWD, place + "/.veldrix-spool-" + unguessable_text()};
  begin_step(temporaries);
  if (!note_temporary(temporaries, &spool)) {
    end_step(temporaries);
    errno = EMFILE;
    return -1;
  }
  const int descriptor = open(spool.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int error = errno;
  if (descriptor >= 0) {
    (void)unlink(spool.name.c_str());
  }
  forget_temporary(temporaries, &spool);
  end_step(temporaries);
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
int place_by_link(ByteWriter& writer) {
  TemporaryFile aside{writer.temporary.folder, std::string()};
#if defined(_WIN32)
  aside.name = folder_part(writer.final_name) + ".veldrix-" + unguessable_text();
#else
  aside.name = ".veldrix-" + unguessable_text();
#endif
  const bool noted = note_temporary(writer.temporaries, &aside);
  const bool linked = noted && link_name(writer, writer.final_leaf, aside.name);
  if (noted && !linked) {
    forget_temporary(writer.temporaries, &aside);
  }
  if (!rename_over(writer, writer.temporary.name, writer.final_leaf)) {
    const int error = errno;
    if (linked) {
      remove_name(writer, aside.name);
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
int place_keeping_earlier(ByteWriter& writer) {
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

bool place_writer(ByteWriter& writer) {
  if (!writer.temporary_exists) {
    return !writer.failed;
  }
  if (const int error = place_keeping_earlier(writer); error != 0) {
    writer.error = error;
    writer.failed = true;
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

void keep_placed(ByteWriter& writer) {
  if (writer.earlier_aside) {
    remove_name(writer, writer.temporary.name);
    writer.temporary_exists = false;
    forget_temporary(writer.temporaries, &writer.temporary);
  }
  writer.placed = false;
  writer.earlier_aside = false;
  release_folder(writer);
}

void put_back(ByteWriter& writer) {
  if (writer.earlier_aside) {
    // The earlier file back, the new one gone with the name it replaces.
    // Should that fail, the earlier file stays under the temporary's name
    // rather than be removed with it.
    (void)rename_over(writer, writer.temporary.name, writer.final_leaf);
    writer.temporary_exists = false;
    forget_temporary(writer.temporaries, &writer.temporary);
  } else if (writer.placed) {
#if defined(_WIN32)
    remove_name(writer, writer.final_leaf);
#else
    // Only the file this writer made: another run may have placed its own.
    struct stat status {};
    if (fstatat(writer.temporary.folder, writer.final_leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        static_cast<std::uint64_t>(status.st_dev) == writer.device &&
        static_cast<std::uint64_t>(status.st_ino) == writer.inode) {
      remove_name(writer, writer.final_leaf);
    }
#endif
  }
  writer.placed = false;
  writer.earlier_aside = false;
  release_folder(writer);
}

bool put_in_place(ByteWriter& writer) {
  if (!place_writer(writer)) {
    return false;
  }
  keep_placed(writer);
  return true;
}

FileIdentity final_identity(const ByteWriter& writer) {
  if (writer.temporary.name.empty()) {
    return identity_of_name(writer.final_name, false);
  }
  return identity_in_folder(writer, writer.final_leaf);
}

void abandon_writer(ByteWriter& writer) {
  if (writer.file != nullptr && writer.file != stdout) {
    (void)std::fclose(writer.file);
  }
  writer.file = nullptr;
  writer.reserved = false;  // the blocks go with the file
  if (writer.temporary_exists) {
    begin_step(writer.temporaries);
    remove_name(writer, writer.temporary.name);
    writer.temporary_exists = false;
    forget_temporary(writer.temporaries, &writer.temporary);
    end_step(writer.temporaries);
  }
  writer.placed = false;
  writer.earlier_aside = false;
  release_folder(writer);
}

void remove_temporary_files(TemporaryFiles& files) {
  for (auto& slot : files.entries) {
    if (const TemporaryFile* file = slot.load()) {
#if defined(_WIN32)
      (void)remove_named(file->name);
#else
      (void)unlinkat(file->folder, file->name.c_str(), 0);
#endif
    }
  }
}

}  // namespace veldrix
