// The spool: a file for the program's own use that has no name, written and
// read at any offset, so that a picture stored top row first can be handed
// out from its last row back (formats/top_first.h).
//
// It lives in a folder the caller chooses (beside the PIX file, where there
// is room for the file the rows become) and is gone when it is closed or the
// program ends, however it ends: Linux makes it with O_TMPFILE; elsewhere,
// or where the file system cannot, it is created under a temporary name
// that is removed at once (on Windows when it is closed), noted meanwhile
// in the conversion's registry so that a signal then removes it too.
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

/// Closes the spool (-1: none), which removes it.
void close_spool(int spool);

}  // namespace veldrix
