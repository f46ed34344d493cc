// PNG, read through libspng from the source's own stream: every colour type
// (gray, RGB, palette, gray with alpha, RGBA) at every depth it allows,
// interlaced (Adam7) or not. Samples of 8 bits or fewer go through the
// library's RGB8 conversion (gray scaled from its depth, a palette its entry,
// an index past the palette black); 16-bit samples are taken as stored and
// scaled here by rounding, (v * 255 + 32767) / 65535. Alpha, tRNS, gAMA,
// iCCP and sBIT are not applied. The eXIf chunk before the image data gives
// the orientation, pHYs in unit 1 (per metre) the resolution.
//
// Rows of a picture that is not interlaced are decoded one at a time; an
// interlaced one is held whole (its decoded size), as its passes fill every
// row. Chunk CRCs and the image data's Adler-32 are checked: a critical
// chunk with a wrong checksum is damage, an ancillary one is dropped, as the
// common decoders do.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "core/problem.h"
#include "formats/top_first.h"
#include "io/byte_stream.h"

namespace veldrix {

/// 89 "PNG" 0D 0A 1A 0A.
inline bool is_png(const unsigned char* bytes, std::size_t size) {
  return size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1A\n", 8) == 0;
}

#if defined(VELDRIX_WITH_PNG)
/// Reads the header and the chunks before the image data of the PNG file
/// open as stream (at its first byte; taken over on success). Returns none
/// and the picture, or the problem: format_refused (a header libspng does not
/// accept), too_large, truncated, damaged, read_error or no_memory; the
/// stream is closed then.
Problem open_png(ByteReader& stream, const std::string& name, TopFirstPicture& picture);

/// The table's opener (formats/formats.h): null where this build does not read PNG.
inline constexpr TopFirstOpener png_opener = open_png;
#else
inline constexpr TopFirstOpener png_opener = nullptr;
#endif

}  // namespace veldrix
