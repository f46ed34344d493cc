// Replacing a file only when whole: the writer of an output writes its
// bytes (through the ByteWriter it owns) to a temporary file created beside
// the final name and renames it over that name at the end, so the final
// name holds the earlier file or the new one, never a part. The final
// name's folder is held open from prepare_writer() to the end (see
// destination.h); a device or FIFO is written in place. Nothing is synced
// to the disk.
//
// The earlier file is kept aside until every output of a conversion is
// placed, so that all of them can be put back when one cannot (Linux: the
// two names exchanged; elsewhere a hard link made first; where neither
// works, as on FAT, the earlier file is replaced with no way back).
//
// On Linux a temporary file can have its disk blocks reserved before it is
// written, for an upper bound of its size and without changing the size:
// writes into reserved blocks skip the file system's block allocation, which
// took about a third of the kernel's time for the writes of a large file on
// ext4. The blocks past the last byte written are freed at close, so the
// file ends with as many blocks as a plain write of its bytes gives it.
#pragma once

#include <cstdint>
#include <string>

#include "io/byte_stream.h"
#include "io/destination.h"
#include "io/temporary_registry.h"

namespace veldrix {

struct ReplacingWriter {
  ByteWriter stream;  // the bytes; its failed and error also tell the replacing's failures
  TemporaryFiles* temporaries = nullptr;  // where the temporary file is noted
  // The temporary and final names are taken in the final name's folder,
  // which is held open (temporary.folder) from prepare_writer() to the end,
  // so that the folder may be moved meanwhile. One written in place has
  // final_name only.
  std::string final_name;  // whole, as found (links followed)
  std::string final_leaf;  // the same name in temporary.folder (whole on Windows)
  TemporaryFile temporary;
  int folder_error = 0;           // why the folder could not be opened
  bool temporary_exists = false;  // created and not yet renamed or removed
  bool placed = false;            // renamed over the final name, not yet settled
  bool earlier_aside = false;     // placed, the earlier file under the temporary's name
  bool may_exchange = true;       // false: the hard-link way, as where no exchange exists
  std::uint64_t device = 0;       // of the temporary file, for taking it back
  std::uint64_t inode = 0;
  bool reserved = false;  // blocks reserved past what is written
};

/// Readies a writer to replace dest: reserves its buffer and, unless dest is
/// written in place, holds dest's folder and picks an unguessable name for
/// its temporary file there. Creates nothing; a folder that cannot be
/// opened makes create_file() fail with its cause. Returns false if memory
/// runs out.
bool prepare_writer(ReplacingWriter& writer, const Destination& dest);

/// Creates the prepared writer's file: the temporary file, exclusively and
/// with the mode a new file gets (0666 less the umask), or the existing
/// device or FIFO, opened without truncation and refused if it has become a
/// regular file. A final name that exists and may not be written is refused
/// too, as opening it would be. Returns false if any of that fails, with
/// the system's own cause in writer.stream.error.
bool create_file(ReplacingWriter& writer);

/// Reserves the disk blocks of the first bound bytes of a created temporary
/// file before anything is written to it, leaving its size as it is (Linux
/// only). Returns false, with nothing reserved, on other systems, for a
/// device or FIFO, on tmpfs (where it gains nothing), where the file system
/// cannot reserve, or where it has not room for bound bytes: the file is
/// then written as if this was not asked.
bool reserve_blocks(ReplacingWriter& writer, std::uint64_t bound);

/// Frees the reserved blocks past the bytes written so far (close_writer()
/// does this after the last write). The file's bytes stay as they are.
void release_blocks(ReplacingWriter& writer);

/// Flushes, frees the reserved blocks past the end and closes the file.
/// Returns false if any write since opening, the last flush or the close
/// itself failed. Safe to call on a writer never created.
bool close_writer(ReplacingWriter& writer);

/// After close_writer(): renames the temporary file over the final name and
/// keeps the earlier file there, if any, under the temporary's name (see
/// above), until keep_placed() or put_back(). Returns false (and removes the
/// temporary file) if that fails. A writer in place has nothing to rename.
/// Where no hard link can be made either, the earlier file is replaced at
/// once and put_back() cannot bring it back.
bool place_writer(ReplacingWriter& writer);

/// After place_writer(): removes the earlier file, if kept.
void keep_placed(ReplacingWriter& writer);

/// After place_writer(): puts the earlier file back under the final name (or
/// removes the new file when there was none); the final name is as it was
/// before. Does nothing for a writer not placed.
void put_back(ReplacingWriter& writer);

/// place_writer() and keep_placed() at once.
bool put_in_place(ReplacingWriter& writer);

/// The regular file under the writer's final name now (in its folder,
/// links followed), or unknown.
FileIdentity final_identity(const ReplacingWriter& writer);

/// Closes without looking at failures and removes the temporary file; the
/// final name is left as it was. Safe on any writer.
void abandon_writer(ReplacingWriter& writer);

}  // namespace veldrix
