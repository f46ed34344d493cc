// The HEIF reader, through libheif: HEIC (HEVC) and AVIF (AV1) pictures,
// one container. The file is an ISO base media file: a box of "ftyp" at
// byte 4 whose major brand (byte 8) or compatible brands (from byte 16 to
// the box's end) say what it is: avif or avis AVIF; heic, heix, heim,
// heis, hevc or hevx HEIC; mif1 or msf1 alone the codec of the primary
// image (its item type in the meta box's iinf: av01 AVIF, else HEIC).
//
// The picture is the primary image, as libheif decodes it by default: its
// transformations (clean aperture, rotation, mirror) applied, a grid
// decoded whole, colours converted to RGB with the file's own matrix;
// alpha is dropped. Samples of more than 8 bits are scaled by rounding,
// (v * 255 + maxval / 2) / maxval; monochrome gives red = green = blue. An
// EXIF orientation is not applied: the container's transformations are the
// orientation. libheif reads from memory, so the whole file is read in when
// it is opened; the decoded picture is libheif's one copy (3 bytes a pixel,
// 6 above 8 bits), handed out a row at a time. The other top-level images
// are told ("image 1 of 4 read"), and an image sequence's frames ("frame 1
// of 40 read", counted in its first track's sample sizes).
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/problem.h"
#include "formats/top_first.h"
#include "io/byte_stream.h"

namespace veldrix {

/// The HEIF family name of a file's first bytes (length of them): "AVIF",
/// "HEIC", or "HEIF" for mif1 or msf1 alone (named by its codec once
/// read); null for any other file.
inline const char* heif_family(const unsigned char* b, std::size_t length) {
  if (length < 16 || std::memcmp(b + 4, "ftyp", 4) != 0) {
    return nullptr;
  }
  const std::size_t box = std::size_t{b[0]} << 24 | std::size_t{b[1]} << 16 |
                          std::size_t{b[2]} << 8 | std::size_t{b[3]};
  const std::size_t end = box < length ? box : length;
  const auto has_brand = [&](std::initializer_list<const char*> brands) {
    // The major brand, then the compatible ones after the minor version.
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
      for (const char* brand : brands) {
        if (std::memcmp(b + at, brand, 4) == 0) {
          return true;
        }
      }
    }
    return false;
  };
  if (has_brand({"avif", "avis"})) {
    return "AVIF";
  }
  if (has_brand({"heic", "heix", "heim", "heis", "hevc", "hevx"})) {
    return "HEIC";
  }
  return has_brand({"mif1", "msf1"}) ? "HEIF" : nullptr;
}

inline bool is_heif(const unsigned char* bytes, std::size_t length) {
  return heif_family(bytes, length) != nullptr;
}

/// Reads the HEIF file open as stream (at its first byte; it is closed
/// before returning) and its primary image's header. Returns none and the
/// picture (format "HEIC" or "AVIF"), or the problem, with that format:
/// format_refused (a file libheif does not accept, a codec it lacks),
/// too_large (also libheif's size limit), truncated (the file ends inside
/// its boxes), read_error or no_memory. Its decoder reports truncated,
/// damaged or no_memory.
Problem open_heif(ByteReader& stream, const std::string& name, TopFirstPicture& picture);

}  // namespace veldrix
