/*
 * Builds small pictures as byte strings in memory and hands them out under their format names.
 * format_samples() sets up one candidate per format, some of them stored encoder output and some
 * written here, and lets through those whose name matches a readable row of veldrix::formats().
 * make_tiff() supplies the TIFF candidate and can also be called alone for other sizes. No state
 * is kept between calls.
 */
#include "format_samples.h"

#include <cstring>

#include "formats/formats.h"
#include "test_support.h"

namespace veldrix_test {

namespace {

// cjpeg -optimize -quality 90 of the 3 x 2 picture of make_png().
const char jpeg_bytes[] =
    "\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB\x00\x43"
    "\x00\x03\x02\x02\x03\x02\x02\x03\x03\x03\x03\x04\x03\x03\x04\x05\x08\x05\x05\x04\x04\x05\x0A\x07"
    "\x07\x06\x08\x0C\x0A\x0C\x0C\x0B\x0A\x0B\x0B\x0D\x0E\x12\x10\x0D\x0E\x11\x0E\x0B\x0B\x10\x16\x10"
    "\x11\x13\x14\x15\x15\x15\x0C\x0F\x17\x18\x16\x14\x18\x12\x14\x15\x14\xFF\xDB\x00\x43\x01\x03\x04"
    "\x04\x05\x04\x05\x09\x05\x05\x09\x14\x0D\x0B\x0D\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14"
    "\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14"
    "\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\xFF\xC0\x00\x11\x08\x00\x02\x00\x03\x03"
    "\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xC4\x00\x15\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x08\xFF\xC4\x00\x1C\x10\x00\x01\x03\x05\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x02\x04\x05\x15\x24\x32\x53\xD1\xFF\xC4\x00\x15\x01\x01\x01\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05\x06\xFF\xC4\x00\x1B\x11\x00\x02\x01\x05\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x03\x04\x31\x34\x71\xB1\xFF\xDA\x00\x0C\x03\x01"
    "\x00\x02\x11\x03\x11\x00\x3F\x00\x8E\x21\x62\x58\xD2\x9B\x59\xB7\xC3\x52\x78\x00\x04\x77\x2F\x29"
    "\x71\xE3\xD2\xE1\xFF\xD9";

// cwebp -q 90 of the same picture (lossy: libwebp 1.2.4 dereferences an
// allocation that failed in its lossless decoder, which no caller can mend).
const char webp_bytes[] =
    "\x52\x49\x46\x46\x4C\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x20\x40\x00\x00\x00\xF0\x01\x00\x9D"
    "\x01\x2A\x03\x00\x02\x00\x00\xC0\x12\x25\x98\x02\x74\xBA\x00\x03\x08\xFC\x2D\xC0\x00\xFE\xFF\x76"
    "\x0C\xF1\x05\xA3\x78\xD5\xD2\x7F\x1B\xCD\xE1\xCC\xE6\xFF\xE3\xB7\x68\x2F\xAF\xFF\x93\x7F\xF1\xFF"
    "\x54\x69\x57\xF3\xFF\xE4\xDF\xF2\x00\x00\x00\x00";

// An IFD entry: tag, type (3 SHORT, 4 LONG), count, value or offset.
void put_entry(std::string& tiff, std::size_t at, std::uint16_t tag, std::uint16_t type,
               std::uint32_t count, std::uint32_t value) {
  // make_tiff() has sized the string beforehand, so the entry's 12 bytes replace zeros already
  // there. A SHORT value can go out as 32 bits because little-endian order puts its two bytes
  // first, where TIFF expects them.
  put_u16(tiff, at, tag);
  put_u16(tiff, at + 2, type);
  put_u32(tiff, at + 4, count);
  put_u32(tiff, at + 8, value);
}

}  // namespace

std::string make_tiff(std::uint16_t width, std::uint16_t height) {
  constexpr std::uint16_t entries = 10;
  // After the 8-byte header come a 2-byte count, ten 12-byte entries and a 4-byte zero that says
  // no other directory follows. The bit depths therefore start at 8 + 2 + 120 + 4 = 134 and the
  // pixels at 140.
  constexpr std::size_t bits_at = 8 + 2 + 12 * entries + 4;
  constexpr std::size_t data_at = bits_at + 6;
  const std::uint32_t data_size = 3u * width * height;
  std::string tiff(data_at, '\0');
  // The explicit length keeps the zero byte of the signature. Without it the replacement would be
  // three bytes long and shift everything after it.
  tiff.replace(0, 4, std::string("II*\0", 4));
  put_u32(tiff, 4, 8);
  put_u16(tiff, 8, entries);
  // Tags must rise, as TIFF requires. Three 16-bit depths need 6 bytes, more than the 4 an entry
  // holds, so entry 258 carries their offset.
  const std::uint32_t rows[entries][4] = {
      {256, 3, 1, width},   {257, 3, 1, height},        {258, 3, 3, bits_at}, {259, 3, 1, 1},
      {262, 3, 1, 2},       {273, 4, 1, data_at},       {277, 3, 1, 3},       {278, 3, 1, height},
      {279, 4, 1, data_size}, {284, 3, 1, 1},
  };
  for (std::size_t i = 0; i < entries; ++i) {
    put_entry(tiff, 10 + 12 * i, static_cast<std::uint16_t>(rows[i][0]),
              static_cast<std::uint16_t>(rows[i][1]), rows[i][2], rows[i][3]);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    put_u16(tiff, bits_at + 2 * i, 8);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Appending starts at data_at, and values wrap at 256: column 7 has red 283, stored as 27.
      tiff += static_cast<char>(40 * x + 3);
      tiff += static_cast<char>(50 * y + 7);
      tiff += static_cast<char>(11 * (x + y));
    }
  }
  return tiff;
}

std::vector<FormatSample> format_samples() {
  std::string ppm = "P6\n3 2\n255\n";
  for (int i = 0; i < 3 * 2 * 3; ++i) {
    ppm += static_cast<char>(13 * i + 1);
  }
  // The stored pictures contain zero bytes, so their strings need a length; the - 1 drops the
  // terminator of the literal.
  const FormatSample every[] = {
      {"BMP", "a.bmp",
       make_bitmap(5, 3,
                   [](std::int32_t x, std::int32_t y) {
                     return Rgb{static_cast<unsigned char>(30 * x),
                                static_cast<unsigned char>(70 * y), 99};
                   })},
      {"PNM", "b.ppm", ppm},
      {"PNG", "c.png", make_png(3, 2)},
      {"JPEG", "d.jpg", std::string(jpeg_bytes, sizeof jpeg_bytes - 1)},
      {"WebP", "e.webp", std::string(webp_bytes, sizeof webp_bytes - 1)},
      {"TIFF", "f.tif", make_tiff(3, 2)},
  };
  std::vector<FormatSample> samples;
  const veldrix::FormatTable table = veldrix::formats();
  // The outer loop runs over the table, so its order decides the result's. A row without a
  // candidate here adds nothing.
  for (std::size_t i = 0; i < table.count; ++i) {
    for (const FormatSample& sample : every) {
      if (std::strcmp(sample.format, table.rows[i].name) == 0 &&
          veldrix::is_readable(table.rows[i])) {
        samples.push_back(sample);
      }
    }
  }
  return samples;
}

}  // namespace veldrix_test
