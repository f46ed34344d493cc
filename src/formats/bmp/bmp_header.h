// The BMP header: a pure decode of the file's first bytes into a record, and
// a pure check of that record, one rule after another.
//
// Offsets from the start of the file, little-endian:
//   0 "B", 1 "M", 10 data offset (u32), 14 info header size (u32): 12 (OS/2
//   1.x), 16 or 64 (OS/2 2.x), 40, 52, 56, 108 or 124.
//   Size 12: width u16 at 18, height u16 at 20 (bottom-up), bits u16 at 24.
//   Size 16: width s32 at 18, height s32 at 22, bits u16 at 28.
//   Other sizes: width s32 at 18, height s32 at 22 (negative: top-down), bits
//   u16 at 28, compression u32 at 30, x/y resolution s32 at 38/42, colours
//   used u32 at 46. No compression field under 12 and 16 bytes: 0.
// Compression 0 (none) with 1, 2, 4, 8, 16, 24 or 32 bits; 1 (RLE8) with 8;
// 2 (RLE4) with 4; 3 (bit fields) and 6 (bit fields with alpha) with 16 or
// 32, but not under the 64-byte header, where 3 and 4 mean other codings.
// Bit-field masks (red, green, blue, alpha) are u32 at 54, 58, 62, 66: inside
// the header from size 52 on, right after a 40-byte one otherwise. Without
// them 16 bits mean 0x7C00/0x03E0/0x001F and 32 bits the bytes B, G, R and an
// unused one. The palette (1 to 8 bits) follows the header: B, G, R and an
// unused byte per entry (B, G, R under 12 bytes), colours-used entries (2^bits
// when 0, never more), of which only whole entries before the data offset
// exist. Planes, file size, image size and colours important are not used.
//
// "Canonical" is the layout the program first read: header size 40, 24 bits,
// no compression, data at 54, bottom-up. Its rows are width triples of blue,
// green, red and width % 4 alignment bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/problem.h"

namespace veldrix {

/// The header's causes, one per rule in the order checked (check_header());
/// their numbers are their C codes'.
struct BmpCause {
  static constexpr Cause file_too_short{3};    // fewer than 18 bytes
  static constexpr Cause header_size{4};       // not 12, 16, 40, 52, 56, 64, 108 or 124
  static constexpr Cause header_cut_short{5};  // the file ends inside the header
  static constexpr Cause compression{6};       // not one the program reads (under this header)
  static constexpr Cause bits_per_pixel{7};    // not a depth of that compression
  static constexpr Cause negative_width{8};
  static constexpr Cause zero_width{9};        // width 0 with rows
  static constexpr Cause height_too_low{10};   // height INT32_MIN, whose rows cannot be counted
  static constexpr Cause top_down_rle{11};     // run-length encoded rows stored top-down
  static constexpr Cause masks_cut_short{12};  // the file ends inside masks that follow the header
  static constexpr Cause bad_mask{13};     // a mask that is not one run of bits inside the pixel
  static constexpr Cause data_offset{14};  // the pixel data would start inside the header or masks
  static constexpr Cause rle_too_large{15};  // far more pixels than run-length data could describe
};

/// The BMP reader's rows of the problem table: each a BMP file error.
inline constexpr CauseRow bmp_causes[] = {
    header_cause(BmpCause::file_too_short),   header_cause(BmpCause::header_size),
    header_cause(BmpCause::header_cut_short), header_cause(BmpCause::compression),
    header_cause(BmpCause::bits_per_pixel),   header_cause(BmpCause::negative_width),
    header_cause(BmpCause::zero_width),       header_cause(BmpCause::height_too_low),
    header_cause(BmpCause::top_down_rle),     header_cause(BmpCause::masks_cut_short),
    header_cause(BmpCause::bad_mask),         header_cause(BmpCause::data_offset),
    header_cause(BmpCause::rle_too_large),
};

/// The bytes of the canonical headers, which the grayscale copy starts with.
constexpr std::size_t bitmap_header_size = 54;

/// The most of the file's start a header, its masks and its palette take:
/// a 124-byte header and 256 entries of 4 bytes.
constexpr std::size_t max_header_extent = 14 + 124 + 256 * 4;

/// The header fields the checks and the reader use. Bytes past the end of
/// the bytes decoded read as 255, as reading past the end of a file yields.
struct BitmapHeader {
  std::size_t length = 0;       // bytes of the file's start decoded
  std::int64_t file_size = -1;  // the whole file's, or -1 when not known (a pipe)
  // Bytes of the file's start the header, masks and palette take (the
  // palette only as far as the data offset); decode again with that many.
  std::size_t extent = 0;
  unsigned char signature[2] = {};
  std::uint32_t data_offset = 0;
  std::uint32_t header_size = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // as stored: negative for a top-down picture
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::int32_t x_resolution = 0;  // 0 under 12- and 16-byte headers
  std::int32_t y_resolution = 0;
  // Red, green and blue masks: the file's with bit fields, else the defaults
  // for 16 and 32 bits (zero for other depths).
  std::uint32_t masks[3] = {};
  // With bit fields, the alpha mask of a header that has one (56, 108 or
  // 124 bytes, or 40 with compression 6); 0 for none or one that is not one
  // run of bits inside the pixel. Used only when alpha
  // is composited over a background.
  std::uint32_t alpha_mask = 0;
  std::size_t masks_end = 0;  // where the header and the masks after it end
  std::size_t palette_offset = 0;
  std::size_t palette_entry_size = 4;
  std::uint32_t palette_entries = 0;  // whole entries that exist (at most 256)
};

/// Why the header was refused, in a few words for a person (no file name,
/// no full stop): "compression 4 (JPEG inside the file) is not read". Empty
/// for every cause the header check does not give.
std::string describe_problem(Cause problem, const BitmapHeader& header);

/// Decodes the first length bytes of a file whose whole size is file_size
/// (-1 when not known). When header.extent > length and the file is longer,
/// decode again with the first extent bytes. Read so (18 bytes first, then
/// each extent asked for) extent only grows; it never passes
/// max_header_extent. (Other lengths may give a larger extent than a longer
/// decode: a field read half past the end reads as 255s.)
BitmapHeader decode_header(const unsigned char* bytes, std::size_t length, std::int64_t file_size);

/// Returns the first rule the header breaks (bad_signature, or a BmpCause
/// in the order listed there), or none.
Cause check_header(const BitmapHeader& header);

/// True for the canonical layout (see above) of an accepted header.
bool is_canonical(const BitmapHeader& header);

/// Bytes of one uncompressed stored row: whole 32-bit words.
std::uint64_t stored_row_size(std::uint32_t width, std::uint32_t bits_per_pixel);

}  // namespace veldrix
