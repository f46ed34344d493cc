#include "formats/pnm/pnm_reader.h"
namespace veldrix {
Problem open_pnm(ByteReader& stream, const std::string& name, TopFirstPicture& picture) {
  (void)picture;
  close_reader(stream);
  return {Cause::format_refused, name, "not read yet"};
}
}  // namespace veldrix
