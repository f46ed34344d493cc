// The GIF reader, through giflib: "GIF87a" or "GIF89a", then the logical
// screen (width and height at bytes 6 and 8, little-endian 16 bits), the
// global colour table, and the records up to the first image. The picture
// is the logical screen with the first image on it: the image's pixels at
// its place (interlaced rows put where they belong, a part outside the
// screen cut off), each the colour of its index in the image's local table
// or else the global one; every other screen pixel the background index's
// colour in the global table, black without one. A transparent index keeps
// its colour: alpha is not used. An index past its table is black.
//
// The file is read once, as a stream (a pipe will do): the screen's rows
// are made one at a time, top first, from one row of indices; an
// interlaced image's indices are held whole (1 byte a pixel) as its rows
// come out of order. The images after the first are counted, not decoded,
// and told ("frame 1 of 40 read"); the file is whole once the first
// image's rows are, whatever follows them. GIF states no resolution or
// orientation.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "core/problem.h"
#include "formats/top_first.h"
#include "io/byte_stream.h"

namespace veldrix {

/// Whether the first bytes (length of them) are a GIF file's: "GIF87a" or
/// "GIF89a".
inline bool is_gif(const unsigned char* bytes, std::size_t length) {
  return length >= 6 &&
         (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0);
}

#if defined(VELDRIX_WITH_GIF)
/// Opens the GIF file open as stream (at its first byte; taken over, and
/// closed before returning on a failure) and reads up to its first image.
/// Returns none and the picture, or the problem: format_refused (not a GIF
/// giflib accepts, no image), too_large, truncated (the file ends before
/// its first image), read_error or no_memory. Its decoder reports
/// truncated, damaged, read_error or no_memory.
Problem open_gif(ByteReader& stream, const std::string& name, TopFirstPicture& picture);

/// The table's opener (formats/formats.h): null where this build does not read it.
inline constexpr TopFirstOpener gif_opener = open_gif;
#else
inline constexpr TopFirstOpener gif_opener = nullptr;
#endif

}  // namespace veldrix
