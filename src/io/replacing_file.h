// Replacing a file only when whole, and telling files apart.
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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/byte_stream.h"

namespace veldrix {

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

/// The temporary files of one conversion that exist now, for
/// remove_temporary_files(): each is noted before its file is created and
/// forgotten after it is renamed or removed, so that a signal at any moment
/// finds every one (and at worst a name whose file is already gone). The
/// entries belong to their writers; each holds its folder open, so the
/// removal is relative to it wherever it has moved. A writer with no
/// registry notes nothing.
///
/// Each step that creates or removes a temporary file (the name noted, the
/// file made; the file removed, the name forgotten) is told to guard, when
/// set, as it begins and ends: a program with several conversions at once
/// holds its stop signals then, so that a stop finds every file its name
/// stands for.
struct TemporaryFiles {
  static constexpr std::size_t most = 8;
  std::atomic<const TemporaryFile*> entries[most] = {};
  void (*guard)(void* context, bool begins) = nullptr;
  void* guard_context = nullptr;
};
static_assert(std::atomic<const TemporaryFile*>::is_always_lock_free,
              "safe to read in a signal handler");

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

/// The folder part of a file name, up to and including its last separator
/// ("" when it has none; on Windows "\\", "/" and ":" separate).
std::string folder_part(const std::string& name);

/// Follows name's symbolic links and looks at what is there. Creates nothing.
Destination find_destination(const std::string& name);

/// 0 when name leads to a folder (links followed); otherwise the system's
/// error number: ENOTDIR for something that is not a folder.
int folder_error(const std::string& name);

/// True when two destinations are the same name in the same folder, whether
/// or not a file is there yet.
inline bool same_place(const Destination& a, const Destination& b) {
  return same_file(a.folder, b.folder) && !a.leaf.empty() && a.leaf == b.leaf;
}

/// The regular file name leads to now (links followed), or unknown.
FileIdentity regular_file_identity(const std::string& name);

/// The device and inode of what name leads to (links followed) when that is
/// neither a regular file nor a folder: a device, a FIFO, a socket. Unknown
/// otherwise, and always on Windows.
FileIdentity special_file_identity(const std::string& name);

/// The same with its size and modification time (identity unknown for
/// anything but a regular file).
FileStamp regular_file_stamp(const std::string& name);

/// The regular file an open stream reads or writes, or unknown (a device, a
/// pipe, a closed stream).
FileStamp reader_stamp(const ByteReader& reader);
FileIdentity writer_identity(const ByteWriter& writer);

/// The regular file descriptor is open on, or unknown.
FileIdentity descriptor_identity(int descriptor);

/// Readies a writer to replace dest: reserves its buffer and, unless dest is
/// written in place, opens dest's folder (POSIX: O_PATH; the temporary and
/// final names are then taken in it, wherever it is moved) and picks an
/// unguessable name for its temporary file there. Creates nothing; a folder
/// that cannot be opened makes create_file() fail with its cause. Returns
/// false if memory runs out.
bool prepare_writer(ByteWriter& writer, const Destination& dest);

/// Creates the prepared writer's file: the temporary file, exclusively and
/// with the mode a new file gets (0666 less the umask), or the existing
/// device or FIFO, opened without truncation and refused if it has become a
/// regular file. A final name that exists and may not be written is refused
/// too, as opening it would be. Returns false if any of that fails, with
/// the system's own cause in writer.error.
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

/// After close_writer(): renames the temporary file over the final name and
/// keeps the earlier file there, if any, under the temporary's name (Linux:
/// the two names exchanged; elsewhere, or where the file system cannot
/// exchange, a hard link made first), until keep_placed() or put_back().
/// Returns false (and removes the temporary file) if that fails. A writer in
/// place has nothing to rename. Where no hard link can be made either, the
/// earlier file is replaced at once and put_back() cannot bring it back.
bool place_writer(ByteWriter& writer);

/// After place_writer(): removes the earlier file, if kept.
void keep_placed(ByteWriter& writer);

/// After place_writer(): puts the earlier file back under the final name (or
/// removes the new file when there was none); the final name is as it was
/// before. Does nothing for a writer not placed.
void put_back(ByteWriter& writer);

/// place_writer() and keep_placed() at once.
bool put_in_place(ByteWriter& writer);

/// The regular file under the writer's final name now (in its folder,
/// links followed), or unknown.
FileIdentity final_identity(const ByteWriter& writer);

/// Closes without looking at failures and removes the temporary file; the
/// final name is left as it was. Safe on any writer.
void abandon_writer(ByteWriter& writer);

/// A spool: a file for the program's own use in folder ("" for the current
/// one, else ending in its separator), open for reading and writing, that
/// has no name (Linux: O_TMPFILE; elsewhere its name is removed at once, or
/// on Windows when it is closed), so that it is gone when it is closed or
/// the program ends, however it ends. Returns -1 (errno set) if it cannot
/// be made. Where the spool has a name for a moment, it is noted in
/// temporaries (unless null). Read and written with read_spool() and
/// write_spool().
int open_spool(const std::string& folder, TemporaryFiles* temporaries);

/// Writes count bytes at offset. Returns false on any failure (errno set).
bool write_spool(int spool, const void* bytes, std::size_t count, std::uint64_t offset);

/// Reads count bytes at offset. Returns false unless all of them were read.
bool read_spool(int spool, void* bytes, std::size_t count, std::uint64_t offset);

void close_spool(int spool);

/// Removes every temporary file of files that exists now. Only
/// async-signal-safe calls: for a handler of a signal that ends the program.
void remove_temporary_files(TemporaryFiles& files);

}  // namespace veldrix
