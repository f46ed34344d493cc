// The CSV file: exactly the pixel lines of the PIX file ("x,y,g" + CR LF), in
// the same order, with no header and no row markers, so that a complete file
// of a width x height picture has width * height lines.
#pragma once

#include <cstddef>
#include <string>

#include "byte_stream.h"

namespace veldrix {

/// Creates or truncates name. Returns false if it cannot be created.
bool create_csv_file(ByteWriter& csv, const std::string& name);

/// Appends one pixel line, already formatted with its CR LF.
inline void write_csv_line(ByteWriter& csv, const char* line, std::size_t length) {
  std::memcpy(reserve(csv), line, length);
  commit(csv, length);
}

/// Flushes and closes. Returns false if any write or the close failed.
bool close_csv_file(ByteWriter& csv);

}  // namespace veldrix
