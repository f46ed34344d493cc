// The source of a conversion, whatever its format: the file is opened, its
// format chosen by its first bytes (never by its name), and its reader made
// into a row source (core/picture.h). A file of no format read here is
// refused as not a BMP file, with its first bytes told.
#pragma once

#include <memory>
#include <string>

#include "core/picture.h"
#include "core/problem.h"
#include "formats/bmp/bmp_reader.h"

namespace veldrix {

/// An open source: the row source, and the reader behind it.
struct OpenSource {
  RowSource rows;
  std::unique_ptr<SourceBitmap> bmp;
};

/// Opens and checks name. Returns none and source ready for its first row,
/// or the problem (nothing is left open then).
Problem open_source(const std::string& name, OpenSource& source);

}  // namespace veldrix
