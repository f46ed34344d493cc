// Pictures stored top row first (PNM, PNG, JPEG, WebP, TIFF), as their
// decoders give them: a decoder hands its rows, top first, as blue-green-red
// triples to a sink; the rows go to a spool (an unlinked temporary file
// beside the outputs, 3 bytes a pixel) that is then read from its last row
// back, turned as the file's orientation says, so that the conversion gets
// them in PIX order: row 0 the bottom row as a viewer shows the picture,
// column 0 its left column. One mechanism for every such format. A decoder
// whose library writes into the caller's memory writes into the spool
// mapped instead, and lets go of the rows it has done as it goes, so that
// no picture-sized buffer is held (WebP).
//
// Orientation is the EXIF one, 1 to 8: 1 as stored, 2 mirrored left to
// right, 3 turned 180 degrees, 4 mirrored top to bottom, 5 mirrored along
// the main diagonal (stored row 0 is the left column, stored column 0 the
// top row), 6 stored row 0 is the right column and stored column 0 the top
// row, 7 stored row 0 the right column and stored column 0 the bottom row,
// 8 stored row 0 the left column and stored column 0 the bottom row. Values
// 5 to 8 swap width and height.
//
// Colours as the formats define them, 8 bits a channel: gray gives red =
// green = blue; a palette its entry; a channel of maxval other than 255 is
// scaled by rounding, (v * 255 + maxval / 2) / maxval; CMYK inks give
// red = ((255 - C) * (255 - K) + 127) / 255 and so on. Alpha is not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/background.h"
#include "core/picture.h"
#include "core/problem.h"
#include "io/file_identity.h"
#include "io/temporary_registry.h"

namespace veldrix {

/// Where a decoder puts the rows it decodes.
struct RowSink {
  void* context = nullptr;
  /// Takes the next stored row: stored width triples. Returns false when it
  /// cannot keep it (the spool cannot be written): the decoder then stops
  /// and returns no problem of its own.
  bool (*take)(void* context, const unsigned char* bgr) = nullptr;
};

/// Memory a decoder writes a whole stored picture into, where its library
/// takes the caller's memory: stored height rows of 3 * width bytes, one
/// after another, zeroed (the spool itself, mapped).
struct PictureSpace {
  unsigned char* rows = nullptr;
  void* context = nullptr;
  /// The first rows stored rows are whole and are not written again: their
  /// memory may go.
  void (*rows_done)(void* context, std::int32_t rows) = nullptr;
};

/// A format's decoder, once its file is open and its header accepted.
struct TopFirstDecoder {
  void* state = nullptr;
  /// Decodes every row, top first, into sink. Returns none (also when the
  /// sink stopped it), or the problem, about the file, in the library's
  /// words: truncated (the file ends before its last pixel), damaged (a
  /// checksum, an invalid code) or read_error.
  Problem (*decode)(void* state, RowSink& sink) = nullptr;
  /// Frees the decoder and closes its file. Called once, decoded or not.
  void (*close)(void* state) = nullptr;
  /// Where a file's rows lie at places known beforehand (raw PNM), reads
  /// count rows from stored row first on into bgr, rows after each other,
  /// and no spool is needed: rows are read from the file's last back, as a
  /// top-down BMP file's are. Returns none or the problem, as decode does.
  /// Null for every other file.
  Problem (*read_rows_at)(void* state, std::int32_t first, std::int32_t count,
                          unsigned char* bgr) = nullptr;
  /// Once every row is decoded: what the file holds besides the picture
  /// read ("frame 1 of 40 read"), told once on standard error; empty when
  /// nothing. Null: never anything.
  const char* (*note)(const void* state) = nullptr;
  /// Where the library writes into the caller's memory: decodes every row
  /// into space instead of a sink, telling rows_done as it goes. Returns as
  /// decode does. Null for the others; where the spool cannot be mapped,
  /// decode is called instead.
  Problem (*decode_into)(void* state, PictureSpace& space) = nullptr;
};

/// An open picture stored top first.
struct TopFirstPicture {
  const char* format = "";  // as the messages name it: "PNG"
  std::string name;         // of the file
  std::int32_t width = 0;   // as stored
  std::int32_t height = 0;
  int orientation = 1;
  std::int32_t x_resolution = 0;  // pixels per metre; 0 unless stated in absolute units
  std::int32_t y_resolution = 0;
  FileStamp opened;  // the file as it was when opened
  // Set before the opener is called: alpha is composited over it when
  // wanted (core/background.h), else not used.
  Background background;
  TopFirstDecoder decoder;
  // Given to the opener: the most bytes its picture library may take to
  // decode (0: the reader's own limit). Read by the JPEG and TIFF readers.
  std::uint64_t most_memory = 0;
};

/// A format's opener: reads the header of the file open as stream (at its
/// first byte; taken over on success) into picture. Returns none, or the
/// problem with the stream closed.
using TopFirstOpener = Problem (*)(ByteReader& stream, const std::string& name,
                                   TopFirstPicture& picture);

/// The bounds every picture stored top first is held to before anything is
/// created: width and height from 1 to 2^31 - 1 (0 for none: an empty
/// picture), and no more than 2^20 pixels unless the file has at least one
/// byte for every 2^14 of them (a small file could otherwise claim
/// gigabytes of PIX file; not checked when the size is not known). Returns
/// none or too_large.
Cause check_picture_bounds(std::int64_t width, std::int64_t height, std::int64_t file_size);

/// The orientation a TIFF structure (the body of an EXIF block: "II*\0" or
/// "MM\0*" and its first directory) gives in its tag 0x0112; 1 when it has
/// none, or none of 1 to 8.
int exif_orientation(const unsigned char* tiff, std::size_t size);

/// The note of a file that holds count pictures of the kind named ("page",
/// "frame", "image") of which the first is read: "page 1 of 3 read"; empty
/// when count is 1 or less.
std::string first_of_note(const char* kind, std::int64_t count);

/// A top-first picture and its spool, as a row source.
struct TopFirstSource;

/// Makes the row source of picture (which it takes over: its decoder is
/// closed with the source). The spool is made in the folder of pix_name
/// when the first rows are read (its name, while it has one, noted in
/// temporaries unless null), and a spool that cannot be written is a write
/// error of pix_name. Returns null if memory runs out (the decoder is
/// closed then).
TopFirstSource* make_top_first_source(TopFirstPicture&& picture, const std::string& pix_name,
                                      TemporaryFiles* temporaries, RowSource& rows);

void free_top_first_source(TopFirstSource* source);

}  // namespace veldrix
