// Row decoders: the stored pixels of every BMP layout but the canonical one,
// turned into blue-green-red triples, one decoder per family:
//   palette     1, 2, 4 or 8 bits of index per pixel, the first pixel of a
//               byte in its high bits; an index past the palette's end reads
//               0, 0, 0
//   bit fields  16 or 32 bits per pixel, little-endian; each channel one run
//               of bits (or none: it reads 0), scaled to 8 bits by repeating
//               its bit pattern (n < 8) or keeping its top 8 bits (n > 8),
//               so that a full field reads 255
//   direct      24 bits B, G, R; 32 bits B, G, R and a byte that is not used
//   RLE8, RLE4  (count, value) runs, RLE4's two nibbles alternating high
//               first; escapes 0,0 end of line, 0,1 end of picture, 0,2,dx,dy
//               move right dx and up dy, 0,n n literal pixels (n bytes, or
//               (n + 1) / 2 for RLE4) padded to an even byte count. Pixels past
//               a row's end are dropped, rows past the top ignored, and pixels
//               the data skips are palette index 0.
// The pure decoders take whole stored pixels; the RLE decoder takes the data
// in pieces of any size, as they come, and fills the pixels of one window
// (a row or a part of it) at a time, so that nothing larger than a window is
// ever held.
// Where no triples are needed (no trace), each family also has a decoder
// straight to gray levels (core/gray_level.h): palettes and RLE through the
// levels of the palette's entries, computed once per file; bit fields a row
// at a time with vector steps whose shifts and scales are chosen once per
// file. Each has a plain twin, the triples decoder then gray_level() on
// every pixel, which the tests hold it to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/background.h"

namespace veldrix {

/// A palette made ready for whole bytes of indices: for every byte value the
/// triples of the 8 / bits pixels it holds, computed once.
struct PaletteRows {
  unsigned bits = 8;  // 1, 2, 4 or 8
  unsigned char triples[256][24] = {};
};

/// Fills rows for indices of bits bits from entry_count entries of
/// entry_size bytes (B, G, R first) at entries. Entries past the count, and
/// past 2^bits, read 0, 0, 0.
void make_palette_rows(PaletteRows& rows, unsigned bits, const unsigned char* entries,
                       std::size_t entry_count, std::size_t entry_size);

/// The count pixels whose indices start at the first bit of stored, as
/// triples at bgr (3 * count bytes).
void decode_palette_pixels(const PaletteRows& rows, const unsigned char* stored, std::size_t count,
                           unsigned char* bgr);

/// The gray levels of a palette's entries, made ready for whole bytes of
/// indices as PaletteRows are.
struct PaletteLevels {
  unsigned bits = 8;
  unsigned char level[256] = {};      // of each byte: of the first pixel it holds
  unsigned char packed[256][8] = {};  // of the 8 / bits pixels each byte holds
  unsigned char pair[256][2] = {};    // RLE4: of a byte's high nibble, then its low one
};

/// Fills levels with the gray levels of rows' triples.
void make_palette_levels(PaletteLevels& levels, const PaletteRows& rows);

/// The gray levels of count pixels whose indices start at the first bit of
/// stored: decode_palette_pixels() and gray_level(), in one step.
void decode_palette_levels(const PaletteLevels& levels, const unsigned char* stored,
                           std::size_t count, unsigned char* out);

/// The plain twin of decode_palette_levels().
void decode_palette_levels_plain(const PaletteRows& rows, const unsigned char* stored,
                                 std::size_t count, unsigned char* out);

/// Bit fields made ready. Taking a channel's bits and widening them are
/// both made of shifts, masks and ORs of bits, so a pixel's triple is the OR
/// of what each of its bytes gives alone: one small table per byte.
struct BitFields {
  unsigned bytes = 2;  // per pixel: 2 or 4
  // For byte k of a pixel and its value: blue, green, red, 0 as the four
  // bytes of the word.
  std::uint32_t triples[4][256] = {};
};

/// Fills fields from the red, green and blue masks (each zero or one run of
/// bits) of pixels of bits_per_pixel bits (16 or 32).
void make_bit_fields(BitFields& fields, const std::uint32_t masks[3], std::uint32_t bits_per_pixel);

/// The n-bit value v (n from 1 to 32) scaled to 8 bits, as described above.
unsigned char scale_field(std::uint32_t v, unsigned n);

void decode_bit_field_pixels(const BitFields& fields, const unsigned char* stored,
                             std::size_t count, unsigned char* bgr);

/// Bit fields made ready for gray levels: for blue, green and red, the
/// right shift to the field's top 8 bits at most, their mask, and the
/// widening of them as a multiply and a shift (the repeated patterns of
/// scale_field() do not overlap, so their OR is a sum).
struct FieldLevels {
  unsigned bytes = 2;  // per pixel: 2 or 4
  std::uint32_t shift[3] = {};
  std::uint32_t mask[3] = {};
  std::uint32_t times[3] = {};
  std::uint32_t down[3] = {};
};

/// Fills fields as make_bit_fields() does BitFields; a 32-bit pixel without
/// bit fields is the masks 0xFF0000, 0xFF00, 0xFF.
void make_field_levels(FieldLevels& fields, const std::uint32_t masks[3],
                       std::uint32_t bits_per_pixel);

/// The gray levels of count pixels of bit fields, vector steps of 16 pixels
/// where the processor has them.
void decode_field_levels(const FieldLevels& fields, const unsigned char* stored, std::size_t count,
                         unsigned char* out);

/// The plain twin of decode_field_levels().
void decode_field_levels_plain(const BitFields& fields, const unsigned char* stored,
                               std::size_t count, unsigned char* out);

/// count pixels of 16 or 32 bits whose red, green, blue and alpha fields are
/// masks[0] to masks[3] (each one run of bits, alpha's not zero), each
/// widened to 8 bits by scale_field(), over the background, as triples.
void decode_alpha_field_pixels(const std::uint32_t masks[4], unsigned bits_per_pixel,
                               const unsigned char* stored, std::size_t count,
                               const Background& background, unsigned char* bgr);

/// 24 bits: a copy; 32 bits: each pixel's first three bytes.
void decode_direct_pixels(unsigned bits_per_pixel, const unsigned char* stored, std::size_t count,
                          unsigned char* bgr);

/// Where an RLE stream stands: the next pixel's place and a command read in
/// part. Rows count upward from the first row stored.
struct RleDecoder {
  enum class Step { command, run_value, run, escape, delta_x, delta_y, literal, held, pad };
  bool four_bits = false;  // RLE4
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;  // at most width: past a row's end nothing is kept
  std::uint32_t y = 0;  // at most height: past the top nothing is kept
  bool ended = false;   // end of picture: every pixel left is index 0
  Step step = Step::command;
  std::uint32_t count = 0;  // pixels left of the run or literal
  unsigned char value = 0;  // the run's byte, or the held nibble
  bool high = true;         // RLE4 runs: the next pixel takes the high nibble
  bool padded = false;      // the literal is followed by a padding byte
  unsigned char delta_x = 0;
};

/// The pixels of one row from column begin up to end.
struct RleWindow {
  std::uint32_t row = 0;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

void start_rle(RleDecoder& decoder, bool four_bits, std::uint32_t width, std::uint32_t height);

/// True once every pixel of the window is known: the stream stands past it.
inline bool rle_window_done(const RleDecoder& decoder, const RleWindow& window) {
  return decoder.ended || decoder.y > window.row ||
         (decoder.y == window.row && decoder.x >= window.end);
}

/// Pixels of the window known so far (those before the stream's place).
inline std::uint32_t rle_window_known(const RleDecoder& decoder, const RleWindow& window) {
  if (rle_window_done(decoder, window)) {
    return window.end - window.begin;
  }
  return decoder.y == window.row ? decoder.x - window.begin : 0;
}

/// Reads data (length bytes, the stream's next) until the window is done or
/// the bytes run out, putting the window's indices into indices[column -
/// begin], which the caller has set to 0 for the window. Windows go in order
/// of rows and columns, and each starts where the last one ended. Returns the
/// bytes used.
std::size_t decode_rle(RleDecoder& decoder, const RleWindow& window, const unsigned char* data,
                       std::size_t length, unsigned char* indices);

/// How far past the window's end decode_rle_levels() may write: runs are
/// filled 16 bytes at a time.
constexpr std::size_t rle_levels_reach = 16;

/// decode_rle() with the levels of the indices (from an 8-bit palette) put
/// into out[column - begin] instead, which the caller has set to the level
/// of index 0 for the window; out has rle_levels_reach bytes of room past
/// the window, whose bytes it may change. Whole commands that lie in the
/// window and in the data are decoded with the stream's place in registers
/// and the window checked once per command.
std::size_t decode_rle_levels(RleDecoder& decoder, const RleWindow& window,
                              const unsigned char* data, std::size_t length,
                              const PaletteLevels& levels, unsigned char* out);

/// The plain twin of decode_rle_levels(): decode_rle() into indices (set to
/// 0 for the window by the caller), then the level of each of the window's
/// indices into out.
std::size_t decode_rle_levels_plain(RleDecoder& decoder, const RleWindow& window,
                                    const unsigned char* data, std::size_t length,
                                    const PaletteRows& rows, unsigned char* indices,
                                    unsigned char* out);

}  // namespace veldrix
