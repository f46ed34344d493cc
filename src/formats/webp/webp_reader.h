// The WebP reader, through libwebp: lossy (VP8), lossless (VP8L) and the
// extended form (VP8X) with alpha, metadata and animation. libwebp decodes
// from memory, so the whole RIFF form (its size field plus 8 bytes, at most
// 4 GiB; bytes past it are not read) is read in when the file is opened,
// and the picture is decoded into one canvas of 3 bytes a pixel when its
// rows are asked for.
//
// Colours are the stored ones: alpha is dropped, never applied. An
// animation gives its first frame as composited on the canvas: placed at
// its offset, the rest of the canvas black (transparent, as libwebp's
// animation decoder clears it; the first frame is never blended). The
// orientation comes from the EXIF chunk (a TIFF structure, with or without
// the "Exif\0\0" that some writers put before it). WebP states no
// resolution.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "core/problem.h"
#include "formats/top_first.h"
#include "io/byte_stream.h"

namespace veldrix {

/// "RIFF", the form's size, "WEBP".
inline bool is_webp(const unsigned char* bytes, std::size_t size) {
  return size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

#if defined(VELDRIX_WITH_WEBP)
/// Reads the WebP file open as stream (at its first byte; it is closed
/// before returning) and checks its header. Returns none and the picture,
/// or the problem: format_refused (a header libwebp does not accept),
/// too_large, truncated (the file ends inside its header), read_error or
/// no_memory. Its decoder reports truncated, damaged or no_memory.
Problem open_webp(ByteReader& stream, const std::string& name, TopFirstPicture& picture);

/// The table's opener (formats/formats.h): null where this build does not read WebP.
inline constexpr TopFirstOpener webp_opener = open_webp;
#else
inline constexpr TopFirstOpener webp_opener = nullptr;
#endif

}  // namespace veldrix
