// The JPEG XL reader, through libjxl: a bare codestream (FF 0A) or the
// container (its 12-byte signature box, 00 00 00 0C "JXL " 0D 0A 87 0A),
// lossy or lossless; a container that keeps a JPEG file for its
// reconstruction is decoded to pixels as any other. The picture is the
// first frame (an animation's as coalesced by libjxl), turned by its
// orientation as libjxl turns it by default; colours as libjxl converts
// them: 8-bit samples as it gives them, deeper ones (and floating point)
// asked for as 16 bits and scaled by rounding, (v * 255 + 32767) / 65535;
// gray gives red = green = blue; alpha and the other extra channels are
// not used.
//
// The file is read as a stream (a pipe will do), block by block as libjxl
// asks for input, on libjxl's own threads. libjxl hands out a frame whole,
// so the first frame is decoded into one buffer of 3 bytes a pixel (6 above
// 8 bits, 1 or 2 for gray) and handed out a row at a time, once its size
// is held to the bounds (libjxl 0.7 has no limits of its own to set: its
// memory manager does not see its image buffers). The frames after the
// first are counted, not decoded, and told ("frame 1 of 40 read"); the file
// is whole once the first frame is, whatever follows it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "core/problem.h"
#include "formats/top_first.h"
#include "io/byte_stream.h"

namespace veldrix {

/// Whether the first bytes (length of them) are a JPEG XL file's: a bare
/// codestream or the container's signature box.
inline bool is_jxl(const unsigned char* bytes, std::size_t length) {
  return (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0x0A) ||
         (length >= 12 && std::memcmp(bytes, "\x00\x00\x00\x0CJXL \r\n\x87\n", 12) == 0);
}

#if defined(VELDRIX_WITH_JXL)
/// Opens the JPEG XL file open as stream (at its first byte; taken over,
/// and closed before returning on a failure) and reads its header. Returns
/// none and the picture, or the problem: format_refused (a header libjxl
/// does not accept), too_large, truncated (the file ends inside its
/// header), read_error or no_memory. Its decoder reports truncated,
/// damaged, read_error or no_memory.
Problem open_jxl(ByteReader& stream, const std::string& name, TopFirstPicture& picture);

/// The table's opener (formats/formats.h): null where this build does not read it.
inline constexpr TopFirstOpener jxl_opener = open_jxl;
#else
inline constexpr TopFirstOpener jxl_opener = nullptr;
#endif

}  // namespace veldrix
