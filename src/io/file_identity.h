// Telling files apart whatever their names: which file a name or an open
// stream is (device and inode; the volume serial number and file index on
// Windows), and a stamp of its size and modification time that shows it was
// changed.
//
// Only regular files have an identity here: a missing file, a device, a FIFO
// or a folder is unknown and never counts as the same file as anything,
// except through special_file_identity() and folder_identity(), which ask
// for those. Names are looked up with their symbolic links followed, so a
// hard link and a symbolic link are the same file, a copy is not.
#pragma once

#include <cstdint>
#include <string>

#include "io/byte_stream.h"

namespace veldrix {

/// Which file a name or an open file is (see above).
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

/// The regular file name leads to now (links followed), or unknown.
FileIdentity regular_file_identity(const std::string& name);

/// The folder name leads to now (links followed), or unknown.
FileIdentity folder_identity(const std::string& name);

/// The device and inode of what name leads to (links followed) when that is
/// neither a regular file nor a folder: a device, a FIFO, a socket. Unknown
/// otherwise, and always on Windows.
FileIdentity special_file_identity(const std::string& name);

/// The regular file under name in the open folder (POSIX; links followed),
/// or unknown. On Windows name is whole and folder unused.
FileIdentity identity_in_folder(int folder, const std::string& name);

/// The same with its size and modification time (identity unknown for
/// anything but a regular file).
FileStamp regular_file_stamp(const std::string& name);

/// The regular file an open stream reads or writes, or unknown (a device, a
/// pipe, a closed stream).
FileStamp reader_stamp(const ByteReader& reader);
FileIdentity writer_identity(const ByteWriter& writer);

/// The regular file descriptor is open on, or unknown.
FileIdentity descriptor_identity(int descriptor);

}  // namespace veldrix
