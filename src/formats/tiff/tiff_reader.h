// The TIFF reader, through libtiff: the first directory (page) only, in
// strips or tiles, planes contiguous or separate, with every compression
// the library decodes. The file is read through the ByteReader with seeks,
// so a pipe is refused (cannot_seek). libtiff's errors become the problem's
// words, and so do the warnings that mean pixels were lost (a PackBits run
// past its row, fax code errors, cut JPEG data): the rows are then damaged
// or, when a strip or tile lies past the file's end, truncated; its other
// warnings are dropped; no single allocation of its own may exceed 256 MiB.
//
// The rows are decoded and converted here, not by libtiff's RGBA interface
// (which takes 16-bit samples' high bytes and has CMYK and min-is-white
// rules of its own): gray min-is-black and min-is-white, palette (an entry
// is the high byte of each 16-bit colour map value), RGB, CMYK inks and
// YCbCr inside JPEG (converted to RGB by libtiff's JPEG codec), 1 to 16 bits
// a sample scaled by rounding from 2^bits - 1. Extra samples (alpha) are
// not used. Only what has no direct rule goes through the RGBA interface,
// in bands of rows: old-style JPEG, YCbCr outside JPEG, LogLuv, CIE L*a*b*.
// Floating-point and signed samples are refused.
//
// Orientation is the Orientation tag (1 to 8); resolution is XResolution
// and YResolution in ResolutionUnit inch (the default) or centimetre.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "core/problem.h"
#include "formats/top_first.h"
#include "io/byte_stream.h"

namespace veldrix {

/// "II*" 00 or "MM" 00 "*": either byte order.
inline bool is_tiff(const unsigned char* bytes, std::size_t size) {
  return size >= 4 && (std::memcmp(bytes, "II*\0", 4) == 0 || std::memcmp(bytes, "MM\0*", 4) == 0);
}

#if defined(VELDRIX_WITH_TIFF)
/// Opens the TIFF file open as stream (at its first byte, which it takes
/// over on success) and checks its first directory. Returns none and the
/// picture, or the problem: cannot_seek (a pipe), format_refused (a header
/// or layout not read), too_large or no_memory; the stream is closed then.
/// Its decoder reports truncated (a strip or tile past the end of the
/// file), damaged (libtiff cannot decode one that is there), read_error or
/// no_memory.
Problem open_tiff(ByteReader& stream, const std::string& name, TopFirstPicture& picture);

/// The table's opener (formats/formats.h): null where this build does not read TIFF.
inline constexpr TopFirstOpener tiff_opener = open_tiff;
#else
inline constexpr TopFirstOpener tiff_opener = nullptr;
#endif

}  // namespace veldrix
