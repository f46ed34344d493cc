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
#include <cstdint>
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
  if (length < 12 || std::memcmp(b + 4, "ftyp", 4) != 0) {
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

// The boxes of an ISO base media file, as far as the bytes at hand hold them.
namespace heif_boxes {

inline std::uint32_t be32(const unsigned char* b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// A box's body within the bytes that hold it.
struct Box {
  const unsigned char* body = nullptr;
  std::size_t size = 0;
  bool whole = true;  // false: it claims more than the bytes hold
};

// The next box at at (left bytes on) into box, of type; returns the bytes
// it takes, 0 when no box header fits.
inline std::size_t next_box(const unsigned char* at, std::size_t left, char type[4], Box& box) {
  if (left < 8) {
    return 0;
  }
  std::uint64_t size = be32(at);
  std::size_t header = 8;
  std::memcpy(type, at + 4, 4);
  if (size == 1) {
    if (left < 16) {
      return 0;
    }
    size = std::uint64_t{be32(at + 8)} << 32 | be32(at + 12);
    header = 16;
  } else if (size == 0) {
    size = left;  // to the end
  }
  if (size < header) {
    return 0;
  }
  box.whole = size <= left;
  const std::size_t taken = box.whole ? static_cast<std::size_t>(size) : left;
  box.body = at + header;
  box.size = taken - header;
  return taken;
}

// The first box of type among the boxes in [at, at + size).
inline bool find_box(const unsigned char* at, std::size_t size, const char* type, Box& found) {
  char seen[4];
  for (std::size_t taken; (taken = next_box(at, size, seen, found)) != 0;
       at += taken, size -= taken) {
    if (std::memcmp(seen, type, 4) == 0) {
      return true;
    }
  }
  return false;
}

// The box at the end of a path of boxes, each inside the one before; a
// full box ("meta") has 4 bytes of version and flags before its boxes.
inline bool find_path(const unsigned char* at, std::size_t size,
                      std::initializer_list<const char*> path, Box& found) {
  for (const char* type : path) {
    if (!find_box(at, size, type, found)) {
      return false;
    }
    const std::size_t flags = std::strcmp(type, "meta") == 0 ? 4 : 0;
    if (found.size < flags) {
      return false;
    }
    at = found.body + flags;
    size = found.size - flags;
  }
  return true;
}

// The format an "infe" box's item type names ("av01" AVIF, "hvc1" HEIC;
// null for another, or for no item entry of version 2 or 3), and its item.
inline const char* item_format(const char type[4], const Box& infe, std::uint32_t& item) {
  const unsigned version = infe.size > 0 ? infe.body[0] : 0;
  const std::size_t id_size = version == 2 ? 2 : 4;
  if (std::memcmp(type, "infe", 4) != 0 || version < 2 || infe.size < 4 + id_size + 6) {
    return nullptr;
  }
  const unsigned char* id = infe.body + 4;
  item = id_size == 2 ? std::uint32_t{id[0]} << 8 | id[1] : be32(id);
  const unsigned char* item_type = id + id_size + 2;
  return std::memcmp(item_type, "av01", 4) == 0   ? "AVIF"
         : std::memcmp(item_type, "hvc1", 4) == 0 ? "HEIC"
                                                  : nullptr;
}

// The item type of the primary item ("av01", "hvc1", "grid") in the meta
// box; for any other, the first coded item's. Returns the format it names.
inline const char* codec_format(const unsigned char* data, std::size_t size) {
  Box meta;
  Box pitm;
  Box iinf;
  if (!find_path(data, size, {"meta"}, meta) ||
      !find_box(meta.body + 4, meta.size - 4, "pitm", pitm) ||
      !find_box(meta.body + 4, meta.size - 4, "iinf", iinf) || pitm.size < 6 || iinf.size < 6) {
    return "HEIC";
  }
  const std::uint32_t primary = pitm.body[0] == 0 ? std::uint32_t{pitm.body[4]} << 8 | pitm.body[5]
                                                  : (pitm.size >= 8 ? be32(pitm.body + 4) : 0);
  const std::size_t entries = iinf.body[0] == 0 ? 6 : 8;
  const unsigned char* at = iinf.body + entries;
  std::size_t left = iinf.size > entries ? iinf.size - entries : 0;
  const char* first_coded = nullptr;
  char type[4];
  Box infe;
  for (std::size_t taken; (taken = next_box(at, left, type, infe)) != 0;
       at += taken, left -= taken) {
    std::uint32_t item = 0;
    const char* named = item_format(type, infe, item);
    if (named != nullptr && item == primary) {
      return named;
    }
    first_coded = first_coded == nullptr ? named : first_coded;
  }
  return first_coded != nullptr ? first_coded : "HEIC";
}

}  // namespace heif_boxes

/// An AVIF file by its first bytes (length of them): its brands, or mif1
/// or msf1 alone and a primary image of AV1 in the meta box they hold.
inline bool is_avif(const unsigned char* bytes, std::size_t length) {
  const char* family = heif_family(bytes, length);
  return family != nullptr && (std::strcmp(family, "AVIF") == 0 ||
                               (std::strcmp(family, "HEIF") == 0 &&
                                std::strcmp(heif_boxes::codec_format(bytes, length), "AVIF") == 0));
}

/// A HEIC file: of the HEIF family and not AVIF.
inline bool is_heic(const unsigned char* bytes, std::size_t length) {
  return heif_family(bytes, length) != nullptr && !is_avif(bytes, length);
}

#if defined(VELDRIX_WITH_HEIF)
/// Reads the HEIF file open as stream (at its first byte; it is closed
/// before returning) and its primary image's header. Returns none and the
/// picture (format "HEIC" or "AVIF"), or the problem, with that format:
/// format_refused (a file libheif does not accept, a codec it lacks),
/// too_large (also libheif's size limit), truncated (the file ends inside
/// its boxes), read_error or no_memory. Its decoder reports truncated,
/// damaged or no_memory.
Problem open_heif(ByteReader& stream, const std::string& name, TopFirstPicture& picture);

/// The table's opener (formats/formats.h), for HEIC and AVIF alike: null
/// where this build does not read them.
inline constexpr TopFirstOpener heif_opener = open_heif;
#else
inline constexpr TopFirstOpener heif_opener = nullptr;
#endif

}  // namespace veldrix
