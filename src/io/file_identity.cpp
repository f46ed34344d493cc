/*
 * Asks the system which file a name, an open stream or a descriptor leads to, and for stamps also
 * its size and time. Each query is checked for the wanted kind of file before its result becomes a
 * FileIdentity or FileStamp through the helpers at the top, one set for Windows handles and one
 * for POSIX stat results. A failed query or a wrong kind gives an identity with known false, not
 * an error. No state is kept between calls, so an answer holds only for the moment it was asked.
 */
#include "io/file_identity.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>

#include "io/windows_names.h"  // and <windows.h>
#else
#include <sys/stat.h>
#endif

namespace veldrix {

namespace {

#if defined(_WIN32)

FileIdentity identity_of_handle(HANDLE handle, bool folder_wanted) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info;
  // A failed open may be passed straight in. Pipes and consoles are not disk files and end here
  // too.
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      GetFileInformationByHandle(handle, &info) == 0) {
    return identity;
  }
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // On the wrong kind, device and inode are still filled in below; known being false is what makes
  // same_file() reject them.
  identity.known = folder == folder_wanted;
  identity.device = info.dwVolumeSerialNumber;
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 0x100000002.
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

// The handle still belongs to the stream, so callers must not close it.
HANDLE handle_of(std::FILE* file) {
  return file == nullptr ? INVALID_HANDLE_VALUE
                         : reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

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

// Marks whatever it is given as known, so callers check the kind of file first.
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
  // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
  stamp.modified = std::int64_t{modified.tv_sec} * 1000000000 + modified.tv_nsec;
  return stamp;
}

#endif

}  // namespace

FileStamp reader_stamp(const ByteReader& reader) {
  // This default stamp has an unknown identity, for which same_stamp() returns true: a stream that
  // cannot be checked counts as unchanged.
  FileStamp stamp;
  if (reader.file == nullptr) {
    return stamp;
  }
#if defined(_WIN32)
  stamp = stamp_of_handle(handle_of(reader.file));
#else
  struct stat status {};
  // Asks the open file, not a name, so a rename meanwhile does not alter the answer.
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
  // A negative descriptor, as a failed open returns, is unknown without asking the system.
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    return FileIdentity{};
  }
  return identity_of_status(status);
#endif
}

FileIdentity regular_file_identity(const std::string& name) {
  return identity_of_name(name, false);
}

FileIdentity folder_identity(const std::string& name) { return identity_of_name(name, true); }

FileIdentity identity_in_folder(int folder, const std::string& name) {
#if defined(_WIN32)
  (void)folder;
  return identity_of_name(name, false);
#else
  struct stat status {};
  // Flags of 0 make fstatat() follow links; a relative name is looked up from folder.
  if (fstatat(folder, name.c_str(), &status, 0) != 0 || !S_ISREG(status.st_mode)) {
    return FileIdentity{};
  }
  return identity_of_status(status);
#endif
}

FileStamp regular_file_stamp(const std::string& name) {
  FileStamp stamp;
#if defined(_WIN32)
  const HANDLE handle = information_handle(name);
  // An invalid handle yields an unknown stamp, so only the close below needs a test.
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

}  // namespace veldrix
