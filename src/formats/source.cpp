#include "formats/source.h"

#include <new>

namespace veldrix {

Problem open_source(const std::string& name, OpenSource& source) {
  source = OpenSource{};
  source.bmp.reset(new (std::nothrow) SourceBitmap);  // NOLINT(modernize-make-unique)
  if (source.bmp == nullptr) {
    return {Cause::no_memory, name, "not enough memory"};
  }
  Problem problem = open_source_bitmap(name, *source.bmp);
  if (!failed(problem)) {
    source.rows = bitmap_row_source(*source.bmp);
  }
  return problem;
}

}  // namespace veldrix
