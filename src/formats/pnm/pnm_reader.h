// The PNM family, read by hand: PBM (P1 plain, P4 raw), PGM (P2, P5), PPM
// (P3, P6) and PAM (P7 with WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE and
// ENDHDR). Header fields are decimal numbers separated by white space, with
// "#" comments to the end of a line; one white space character ends the
// header of the raw forms. Samples of maxval 1 to 255 take one byte, of 256
// to 65535 two (most significant first); plain samples are decimal, PBM's
// single digits even without spaces. In PBM 1 is black; in PAM's
// BLACKANDWHITE 0 is. GRAYSCALE, RGB and BLACKANDWHITE may carry _ALPHA (a
// last sample per pixel, composited over a background when one is asked
// for, else not used); a PAM without TUPLTYPE is gray for
// depth 1 and 2, RGB for 3 and 4. Only a file's first picture is read.
#pragma once

#include <cstddef>
#include <string>

#include "core/problem.h"
#include "formats/top_first.h"
#include "io/byte_stream.h"

namespace veldrix {

/// "P1" to "P7" and a white space character.
inline bool is_pnm(const unsigned char* bytes, std::size_t size) {
  if (size < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') {
    return false;
  }
  const unsigned char c = bytes[2];
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// Reads the header of the PNM file open as stream (at its first byte,
/// which it takes over on success). Returns none and the picture, or the
/// problem: format_refused (a header the family does not allow), too_large,
/// truncated, read_error or no_memory; the stream is closed then.
Problem open_pnm(ByteReader& stream, const std::string& name, TopFirstPicture& picture);

}  // namespace veldrix
