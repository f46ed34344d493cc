// The spool: a file for the program's own use that has no name, written and
// read at any offset, so that a picture stored top row first can be handed
// out from its last row back (formats/top_first.h).
//
// It lives in a folder the caller chooses (beside the PIX file, where there
// is room for the file the rows become) and is gone when it is closed or the
// program ends, however it ends: Linux makes it with O_TMPFILE; elsewhere,
// or where the file system cannot, it is created under a temporary name
// that is removed at once (on Windows when it is closed), noted meanwhile
// in the conversion's registry so that a signal then removes it too. A
// decoder that writes into memory the caller gives can write into the
// spool mapped, with no picture-sized buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/temporary_registry.h"

namespace veldrix {

/// A spool in folder ("" for the current one, else ending in its
/// separator), open for reading and writing. Returns its descriptor, or -1
/// (errno set) if it cannot be made. Where the spool has a name for a
/// moment, it is noted in temporaries (unless null).
int open_spool(const std::string& folder, TemporaryFiles* temporaries);

/// Writes count bytes at offset. Returns false on any failure (errno set).
bool write_spool(int spool, const void* bytes, std::size_t count, std::uint64_t offset);

/// Reads count bytes at offset. Returns false unless all of them were read.
bool read_spool(int spool, void* bytes, std::size_t count, std::uint64_t offset);

/// Makes the spool's first size bytes (zeros) with their disk blocks
/// allocated, so that writing them through a mapping cannot run out of
/// room, and maps them for reading and writing (Linux). Returns the
/// mapping, or null (errno set, the spool empty again) where the file
/// system allocates no blocks ahead or has not the room, the system cannot
/// map the file, or size is 0: the spool is then written as before.
unsigned char* map_spool(int spool, std::uint64_t size);

/// The mapping's pages that lie wholly between from (where the last call
/// ended; 0 at first) and to leave the process's memory; their bytes stay
/// in the spool. Returns where the pages let go end, for the next call.
std::uint64_t drop_mapped_pages(unsigned char* mapping, std::uint64_t from, std::uint64_t to);

/// Ends a mapping of size bytes made by map_spool() (null: none).
void unmap_spool(unsigned char* mapping, std::uint64_t size);

/// Closes the spool (-1: none), which removes it.
void close_spool(int spool);

}  // namespace veldrix
