// JPEG pictures read through libjpeg (libjpeg-turbo's libjpeg API): every
// process the library decodes at 8 bits a sample (baseline, extended,
// progressive, arithmetic-coded), gray, YCbCr, RGB, CMYK and YCCK, decoded
// as the library does by default (accurate integer IDCT, fancy upsampling)
// and handed on as blue-green-red rows, top first.
//
// Format facts relied on: CMYK and YCCK files with Adobe's APP14 marker
// store inverted inks (ink = 255 - value; Photoshop's files and libjpeg's
// own encoder both do), those without it the inks themselves; an APP1
// segment starting "Exif\0\0" holds a TIFF structure with the orientation;
// JFIF density unit 1 is dots per inch, 2 dots per centimetre.
//
// Limits: the library's own (sides of at most 65500 pixels), 512 MiB of
// library memory (a progressive or multi-scan file keeps all its
// coefficients, 128 bytes per 8 x 8 block of every component: at most about
// 90 million pixels at 4:4:4, 180 million at 4:2:0), and at most 1000
// scans. A file that ends before its EOI marker is truncated,
// one whose entropy-coded data the library finds corrupt (a bad Huffman or
// arithmetic code, a segment ending early, a missing restart marker) is
// damaged; extraneous bytes before a marker are skipped without a word, as
// common decoders do.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "core/problem.h"
#include "formats/top_first.h"
#include "io/byte_stream.h"

namespace veldrix {

/// FF D8 FF: the start of image and the first marker.
inline bool is_jpeg(const unsigned char* bytes, std::size_t size) {
  return size >= 3 && std::memcmp(bytes, "\xFF\xD8\xFF", 3) == 0;
}

#if defined(VELDRIX_WITH_JPEG)
/// Reads the header of the JPEG file open as stream (at its first byte,
/// which it takes over on success) up to its first scan. Returns none and
/// the picture, or the problem: format_refused (a header the library does
/// not accept, a colour space it cannot give as RGB), too_large, truncated,
/// read_error or no_memory; the stream is closed then.
Problem open_jpeg(ByteReader& stream, const std::string& name, TopFirstPicture& picture);

/// The table's opener (formats/formats.h): null where this build does not read JPEG.
inline constexpr TopFirstOpener jpeg_opener = open_jpeg;
#else
inline constexpr TopFirstOpener jpeg_opener = nullptr;
#endif

}  // namespace veldrix
