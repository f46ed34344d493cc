// The source of a conversion, whatever its format: the file is opened, its
// format chosen by its first bytes (never by its name) from the table of
// formats (formats/formats.h), and its reader made into a row source
// (core/picture.h). A file of another kind the program knows (a PDF,
// Photoshop or HEIC file, ...) is refused as a file that is not a BMP
// file, with what it is; any other file goes to the BMP reader, which
// refuses it as today. A format this build does not read is refused the
// same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/picture.h"
#include "core/problem.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/formats.h"
#include "io/byte_stream.h"
#include "io/temporary_registry.h"

namespace veldrix {

struct TopFirstSource;

struct TopFirstSourceFree {
  void operator()(TopFirstSource* source) const;
};

/// An open source: the row source, and the reader behind it.
struct OpenSource {
  RowSource rows;
  std::unique_ptr<SourceBitmap> bmp;
  std::unique_ptr<TopFirstSource, TopFirstSourceFree> top_first;
};

/// Opens and checks name. A picture stored top first is spooled beside
/// pix_name. Returns none and source ready for its first row, or the
/// problem (nothing is left open then); no_memory also when memory for its
/// stream or block runs out, then with no subject when even its words
/// could not be had.
Problem open_source(const std::string& name, const std::string& pix_name, OpenSource& source);

/// The problem of a source that cannot be opened, for the system's reason
/// error: no_memory for ENOMEM, else cannot_open.
Problem open_failure(const std::string& name, int error);

/// The same for a stream already open on the source (a file, bytes in
/// memory, a pull function), which it takes over; name is the source's in
/// the problems. The spool's name, while it has one, is noted in
/// temporaries unless null. most_decoder_memory: the most bytes a picture
/// library may take to decode it (0: each reader's own limit). Alpha is
/// composited over background when it is wanted.
Problem open_stream_source(ByteReader&& stream, const std::string& name,
                           const std::string& pix_name, TemporaryFiles* temporaries,
                           OpenSource& source, std::uint64_t most_decoder_memory = 0,
                           const Background& background = {});

}  // namespace veldrix
