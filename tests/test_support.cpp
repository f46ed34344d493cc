/*
 * Makes BMP and PNG files byte by byte, works out independently what the program should write for
 * them, and runs the program through a shell to see what it did write. Pictures are described by a
 * layout and a pixel function; one builder lays out the header, another packs or run-length
 * encodes the rows behind it. The expected outputs come from reference_outputs, which walks a
 * plain 24-bit file directly and sends other layouts through a decoder of its own, both feeding
 * the same line writer. For a run, a shell command is put together, its console and error output
 * go to files beside the scratch folder, and these are read back and removed. The byte helpers are
 * little-endian except for the PNG ones, which are big-endian.
 */
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include "cli/command_line.h"

#ifndef VELDRIX_BINARY
// The build can define the program's location. Without that, program_path resolves this bare name
// against the directory the tests start in, not through the shell's search path.
#define VELDRIX_BINARY "veldrix"
#endif

namespace veldrix_test {

// Overwrites four bytes already present, lowest first, so 54 becomes 36 00 00 00. The string must
// reach offset + 4 beforehand; append_u32 is the one that grows it.
void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFFu);
  }
}

void put_u16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFFu);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

// The alignment of a 24-bit row is width % 4 bytes, because 3 * width + width % 4 is a multiple of
// four: width 5 gives 15 + 1 = 16. A negative width counts as no data, and height is widened to 64
// bits before its sign is dropped, so the lowest 32-bit value does not overflow here.
std::string bitmap_header(std::int32_t width, std::int32_t height, std::int32_t x_resolution,
                          std::int32_t y_resolution) {
  const std::uint64_t row = static_cast<std::uint64_t>(width < 0 ? 0 : width) * 3 +
                            static_cast<std::uint64_t>(width < 0 ? 0 : width % 4);
  const auto rows = static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : height);
  BitmapLayout canonical;
  canonical.x_resolution = x_resolution;
  canonical.y_resolution = y_resolution;
  return any_bitmap_head(width, height, canonical, static_cast<std::size_t>(row * rows));
}

// Asks for pixels in stored order, so y = 0 is the bottom row of the picture. make_any_bitmap
// differs: its pixel function counts rows from the top.
std::string make_bitmap(std::int32_t width, std::int32_t height,
                        const std::function<Rgb(std::int32_t, std::int32_t)>& pixel) {
  std::string bytes = bitmap_header(width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const Rgb p = pixel(x, y);
      bytes += static_cast<char>(p.blue);
      bytes += static_cast<char>(p.green);
      bytes += static_cast<char>(p.red);
    }
    for (std::int32_t i = 0; i < width % 4; ++i) {
      // Alignment bytes are not zero and change with row and position, so a reader that drops,
      // zeroes or shifts them is noticed. Row 1 of a picture two pixels wide ends in A1 A2.
      bytes += static_cast<char>(0xA0 + y + i);
    }
  }
  return bytes;
}

std::string worked_example_bitmap() {
  std::string bytes = bitmap_header(3, 2);
  // Two stored rows of 12 bytes: three pixels in blue, green, red order, then three alignment
  // bytes. Row 0 holds 10 20 30, C8 64 32, FF FF 00 and ends in A1 A2 A3; row 1 holds 00 00 00, 05
  // 05 05, 40 80 FA and ends in B1 B2 B3.
  const unsigned char pixels[] = {0x10, 0x20, 0x30, 0xC8, 0x64, 0x32, 0xFF, 0xFF,
                                  0x00, 0xA1, 0xA2, 0xA3, 0x00, 0x00, 0x00, 0x05,
                                  0x05, 0x05, 0x40, 0x80, 0xFA, 0xB1, 0xB2, 0xB3};
  bytes.append(reinterpret_cast<const char*>(pixels), sizeof pixels);
  return bytes;
}

namespace {

void append_u16(std::string& bytes, std::uint32_t value) {
  bytes += static_cast<char>(value & 0xFFu);
  bytes += static_cast<char>((value >> 8) & 0xFFu);
}

void append_u32(std::string& bytes, std::uint32_t value) {
  append_u16(bytes, value & 0xFFFFu);
  append_u16(bytes, value >> 16);
}

// Bytes past the end read as 0 instead of being out of bounds, so a file cut inside its header can
// still be looked at. u32_of is built from two of these and inherits that.
std::uint32_t u16_of(const std::string& bytes, std::size_t offset) {
  const auto at = [&](std::size_t i) {
    return offset + i < bytes.size() ? static_cast<unsigned char>(bytes[offset + i]) : 0u;
  };
  return at(0) | at(1) << 8;
}

std::uint32_t u32_of(const std::string& bytes, std::size_t offset) {
  return u16_of(bytes, offset) | u16_of(bytes, offset + 2) << 16;
}

// Rounds a row's bits up to whole 32-bit units. Five pixels of 4 bits are 20 bits, (20 + 31) / 32
// * 4 = 4 bytes; three pixels of 24 bits are 72 bits and take 12 bytes.
std::uint64_t row_bytes(std::uint64_t width, std::uint64_t bits) {
  return (width * bits + 31) / 32 * 4;
}

bool is_rle(std::uint32_t compression) { return compression == 1 || compression == 2; }

// One stored row run-length encoded: runs of three or more equal pixels, the
// rest in literals of three or more, or in runs of one or two.
std::string rle_row(const std::vector<std::uint32_t>& row, bool four_bits) {
  std::string out;
  // With four bits a byte carries two indices, the first in the high half. With eight bits the
  // second value is ignored.
  const auto run_byte = [&](std::uint32_t first, std::uint32_t second) {
    return static_cast<char>(four_bits ? (first << 4 | second) : first);
  };
  std::size_t at = 0;
  // Stops at 255 because a run's length is stored in one byte: 300 equal pixels become a run of
  // 255 and one of 45.
  const auto run_at = [&](std::size_t i) {
    std::size_t end = i;
    while (end < row.size() && row[end] == row[i] && end - i < 255) {
      ++end;
    }
    return end - i;
  };
  while (at < row.size()) {
    std::size_t run = run_at(at);
    if (run >= 3) {
      out += static_cast<char>(run);
      out += run_byte(row[at], row[at]);
      at += run;
      continue;
    }
    std::size_t end = at;
    // Collects pixels until a run of three or more begins, since that is cheaper as a run. The run
    // at the start was found shorter than three, so end moves at least one step and the outer loop
    // makes progress.
    while (end < row.size() && end - at < 255 && run_at(end) < 3) {
      ++end;
    }
    // A literal starts with 0 and its length, but 0 followed by 0, 1 or 2 means end of row, end of
    // picture and a jump. Shorter stretches therefore have to be written as runs.
    if (end - at >= 3) {
      out += '\0';
      out += static_cast<char>(end - at);
      std::string literal;
      // With four bits two indices go into each byte, and an odd last one gets 0 in the low half:
      // 1 2 3 is written as 00 03 12 30.
      for (std::size_t i = at; i < end; i += four_bits ? 2 : 1) {
        const std::uint32_t second = four_bits && i + 1 < end ? row[i + 1] : 0;
        literal += run_byte(row[i], second);
      }
      out += literal;
      // Literal data takes an even number of bytes, so three 8-bit indices are followed by one
      // zero byte. The length written before them does not count it, and decode_any skips it
      // again.
      if (literal.size() % 2 != 0) {
        out += '\0';
      }
      at = end;
      continue;
    }
    // One or two pixels are left before a longer run or the row's end. With eight bits the pixels
    // 1 2 become 01 01 01 02, and two equal ones become a single run of 2.
    for (; at < end; at += run) {
      run = run_at(at) < end - at ? run_at(at) : end - at;
      out += static_cast<char>(run);
      out += run_byte(row[at], row[at]);
    }
  }
  return out;
}

}  // namespace

// Returns everything before the pixel data: file header, picture header, masks, palette and gap.
// data_size goes into the size fields but no data is added, so the caller appends exactly that
// many bytes for the file to agree with its header.
std::string any_bitmap_head(std::int32_t width, std::int32_t height, const BitmapLayout& layout,
                            std::size_t data_size) {
  // A top-down picture is marked by a negative height: 3 rows are stored as FFFFFFFD. The 12-byte
  // header has room for the low 16 bits alone.
  const std::uint32_t stored_height =
      static_cast<std::uint32_t>(layout.top_down ? -height : height);
  const bool fields = layout.compression == 3 || layout.compression == 6;
  std::string info;
  if (layout.header_size == 12) {
    append_u32(info, 12);
    append_u16(info, static_cast<std::uint32_t>(width));
    append_u16(info, stored_height);
    append_u16(info, 1);
    append_u16(info, layout.bits);
  } else if (layout.header_size == 16) {
    append_u32(info, 16);
    append_u32(info, static_cast<std::uint32_t>(width));
    append_u32(info, stored_height);
    append_u16(info, 1);
    append_u16(info, layout.bits);
  } else {
    append_u32(info, layout.header_size);
    append_u32(info, static_cast<std::uint32_t>(width));
    append_u32(info, stored_height);
    append_u16(info, 1);
    append_u16(info, layout.bits);
    append_u32(info, layout.compression);
    append_u32(info, static_cast<std::uint32_t>(data_size));
    append_u32(info, static_cast<std::uint32_t>(layout.x_resolution));
    append_u32(info, static_cast<std::uint32_t>(layout.y_resolution));
    append_u32(info, layout.colours_used);
    append_u32(info, 0);
    // Longer headers get zeros for the fields not set here. A stated size below 40 that is neither
    // 12 nor 16 still gets 40 bytes, while the size field keeps the stated value.
    info.resize(layout.header_size < 40 ? 40 : layout.header_size, '\0');
    // In headers longer than 40 bytes the masks are part of the header: 52 bytes have room for
    // three, 56 for four. The 64-byte OS/2 header uses that space for other fields, so it is left
    // alone.
    if (fields && layout.header_size > 40 && layout.header_size != 64) {
      for (std::size_t i = 0; i < layout.masks.size() && 40 + 4 * i + 4 <= info.size(); ++i) {
        put_u32(info, 40 + 4 * i, layout.masks[i]);
      }
    }
  }
  // After a 40-byte header the masks follow as separate words. They start at file offset 14 + 40 =
  // 54 either way, which is where decode_any reads them.
  if (fields && layout.header_size == 40) {
    for (const std::uint32_t mask : layout.masks) {
      append_u32(info, mask);
    }
  }
  for (const Rgb& entry : layout.palette) {
    info += static_cast<char>(entry.blue);
    info += static_cast<char>(entry.green);
    info += static_cast<char>(entry.red);
    // Palette entries are three bytes after the 12-byte header and four, the last one zero, after
    // the others. decode_any chooses its entry size by the same test.
    if (layout.header_size != 12) {
      info += '\0';
    }
  }
  // Counted in the pixel offset below, so a reader that assumes the pixels follow the palette
  // directly reads these zeros instead.
  info.append(layout.gap, '\0');
  std::string head = "BM";
  append_u32(head, static_cast<std::uint32_t>(14 + info.size() + data_size));
  append_u32(head, 0);
  append_u32(head, static_cast<std::uint32_t>(14 + info.size()));
  return head + info;
}

// The pixel function gets rows counted from the top whichever way the file stores them, so the
// same function draws the same picture top-down and bottom-up. Its value is a palette index up to
// 8 bits and the raw stored pixel above that.
std::string make_any_bitmap(std::int32_t width, std::int32_t height, const BitmapLayout& layout,
                            const StoredPixel& pixel) {
  std::string data;
  for (std::int32_t stored = 0; stored < height; ++stored) {
    const std::int32_t top_row = layout.top_down ? stored : height - 1 - stored;
    std::vector<std::uint32_t> row;
    for (std::int32_t x = 0; x < width; ++x) {
      row.push_back(pixel(x, top_row));
    }
    if (is_rle(layout.compression)) {
      data += rle_row(row, layout.compression == 2);
      // Rows end with 00 00 and the last one with 00 01, the end of the picture. The explicit
      // length is needed because these literals begin with a zero byte and would otherwise give
      // empty strings.
      data += stored + 1 < height ? std::string("\0\0", 2) : std::string("\0\1", 2);
      continue;
    }
    std::string bytes;
    if (layout.bits < 8) {
      // Starts from zeros because the pixels are put in with OR, the leftmost in the highest bits.
      // With 4 bits, pixel 0 is shifted by 4 and pixel 1 by 0; with 1 bit, pixel 9 goes to byte 1
      // shifted by 8 - 1 - 1 = 6.
      bytes.assign(row_bytes(static_cast<std::uint64_t>(width), layout.bits), '\0');
      for (std::size_t x = 0; x < row.size(); ++x) {
        const std::size_t bit = x * layout.bits;
        bytes[bit / 8] = static_cast<char>(static_cast<unsigned char>(bytes[bit / 8]) |
                                           row[x] << (8 - layout.bits - bit % 8));
      }
    } else {
      for (const std::uint32_t value : row) {
        if (layout.bits == 8) {
          bytes += static_cast<char>(value);
        } else if (layout.bits == 16) {
          append_u16(bytes, value);
        } else if (layout.bits == 24) {
          bytes += static_cast<char>(value & 0xFFu);
          bytes += static_cast<char>((value >> 8) & 0xFFu);
          bytes += static_cast<char>((value >> 16) & 0xFFu);
        } else {
          append_u32(bytes, value);
        }
      }
      // Fills the row with zeros to a multiple of four bytes: three 16-bit pixels take 6 bytes and
      // are stored in 8.
      bytes.resize(row_bytes(static_cast<std::uint64_t>(width), layout.bits), '\0');
    }
    data += bytes;
  }
  return any_bitmap_head(width, height, layout, data.size()) + data;
}

std::string bitmap_with_data(std::int32_t width, std::int32_t height, const BitmapLayout& layout,
                             const std::string& data) {
  return any_bitmap_head(width, height, layout, data.size()) + data;
}

// Built on the first call and shared by later ones through a const reference. Values not set here
// keep the defaults of BitmapLayout.
const CutLayouts& cut_layouts() {
  static const CutLayouts layouts = [] {
    CutLayouts made;
    const std::vector<Rgb> palette = {{10, 20, 30}, {200, 150, 0}, {0, 0, 0},
                                      {0, 0, 0},    {0, 0, 0},     {90, 60, 10}};
    made.rle8.bits = 8;
    made.rle8.compression = 1;
    made.rle8.palette = palette;
    // Copied after the palette is set, so both run-length layouts have the same colours; depth and
    // compression are then replaced together, as compression 2 belongs to 4 bits.
    made.rle4 = made.rle8;
    made.rle4.bits = 4;
    made.rle4.compression = 2;
    made.four_bits.bits = 4;
    made.four_bits.palette = palette;
    made.eight_bits.bits = 8;
    made.eight_bits.palette = palette;
    made.fields.bits = 16;
    made.fields.compression = 3;
    // Red, green and blue with 5, 6 and 5 bits. This differs from the 5-5-5 split that decode_any
    // takes for 16 bits without masks, so ignoring the masks changes the colours.
    made.fields.masks = {0xF800, 0x07E0, 0x001F};
    made.top_down.top_down = true;
    return made;
  }();
  return layouts;
}

// Shows the same picture with its rows stored the other way round: the bytes before the pixel
// offset are kept, the rows appended last to first, and the height negated. The source must be
// uncompressed and bottom-up with a header of at least 40 bytes, and must hold the rows in full,
// since substr throws when a row starts past the end.
std::string top_down_copy(const std::string& bitmap) {
  const std::uint32_t offset = u32_of(bitmap, 10);
  const std::uint32_t width = u32_of(bitmap, 18);
  const auto height = static_cast<std::int32_t>(u32_of(bitmap, 22));
  const std::uint64_t row = row_bytes(width, u16_of(bitmap, 28));
  std::string copy = bitmap.substr(0, offset);
  for (std::int32_t stored = height - 1; stored >= 0; --stored) {
    copy += bitmap.substr(offset + static_cast<std::size_t>(stored) * row, row);
  }
  put_u32(copy, 22, static_cast<std::uint32_t>(-height));
  return copy;
}

unsigned reference_gray(Rgb pixel) {
  const unsigned max = std::max({pixel.blue, pixel.green, pixel.red});
  const unsigned min = std::min(pixel.blue, pixel.green);
  return (max + min) / 2;
}

namespace {

// Unlike u32_of, this does not check the end of the string: the four bytes must be there.
std::int32_t i32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  }
  return static_cast<std::int32_t>(value);
}

// A channel's value in a pixel, widened to 8 bits: its bit pattern repeated
// from the top (fewer than 8 bits) or its top 8 bits.
unsigned char channel_of(std::uint32_t pixel, std::uint32_t mask) {
  // An absent channel reads as 0. Without this return the pattern below would be empty and its
  // size a division by zero.
  if (mask == 0) {
    return 0;
  }
  std::vector<unsigned> pattern;  // the field's bits, highest first
  for (int bit = 31; bit >= 0; --bit) {
    if ((mask >> bit & 1u) != 0) {
      pattern.push_back(pixel >> bit & 1u);
    }
  }
  // With 8 bits or more the first 8 are the top ones.
  unsigned level = 0;
  // A 5-bit field holding 10110 is read as 10110 followed by 101, giving 10110101 = 181. A field
  // of all ones becomes 255 and one of all zeros 0, whatever its width.
  for (std::size_t i = 0; i < 8; ++i) {
    level = level << 1 | pattern[i % pattern.size()];
  }
  return static_cast<unsigned char>(level);
}

// A picture of any layout decoded: its pixels in PIX order (row 0 the
// bottom one) up to the first the file does not hold.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x_resolution = 0;
  std::int32_t y_resolution = 0;
  // Fewer entries than width * height mean that the file was cut; reference_outputs tells a whole
  // picture by this.
  std::vector<Rgb> pixels;
};

// Reads the file as its header describes it and does not judge whether the program would accept
// it. Colours end up as blue, green, red, and the resolutions stay 0 for the 12- and 16-byte
// headers, which have none.
Decoded decode_any(const std::string& file) {
  Decoded picture;
  const std::uint32_t header_size = u32_of(file, 14);
  const std::uint32_t offset = u32_of(file, 10);
  std::int64_t height = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours = 0;
  if (header_size == 12) {
    // The 12-byte header has 16-bit sizes without a sign, so such a picture is never top-down.
    picture.width = u16_of(file, 18);
    height = u16_of(file, 20);
    bits = u16_of(file, 24);
  } else {
    picture.width = u32_of(file, 18);
    height = i32_at(file, 22);
    bits = u16_of(file, 28);
    if (header_size != 16) {
      compression = u32_of(file, 30);
      picture.x_resolution = i32_at(file, 38);
      picture.y_resolution = i32_at(file, 42);
      colours = u32_of(file, 46);
    }
  }
  const bool top_down = height < 0;
  picture.height = static_cast<std::uint32_t>(top_down ? -height : height);

  // Masks in red, green, blue order. These are the 5-5-5 ones for 16 bits without masks of their
  // own; plain 32-bit pixels use the three low bytes and leave the top one unread.
  std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (compression == 3 || compression == 6) {
    for (std::size_t i = 0; i < 3; ++i) {
      masks[i] = u32_of(file, 54 + 4 * i);
    }
  } else if (bits == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  // Has 256 black entries whatever the depth, so an index of up to 8 bits is within it even when
  // the file's palette is shorter.
  std::vector<Rgb> palette(256, Rgb{0, 0, 0});
  if (bits <= 8) {
    const std::size_t entry = header_size == 12 ? 3 : 4;
    // A count of 0 means as many as the depth can index, and a larger count is limited to that: 4
    // bits with count 0 gives 16.
    std::size_t count = colours != 0 && colours < (1u << bits) ? colours : 1u << bits;
    const std::size_t start = 14 + header_size;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = start + i * entry;
      // Entries that would reach into the pixel data or past the file stay black. With six colours
      // after a 40-byte header the pixels start at 78; entry 6 would occupy 78 to 82 and is not
      // read.
      if (at + entry <= offset && at + entry <= file.size()) {
        palette[i] =
            Rgb{static_cast<unsigned char>(file[at]), static_cast<unsigned char>(file[at + 1]),
                static_cast<unsigned char>(file[at + 2])};
      }
    }
  }
  const std::uint64_t all = std::uint64_t{picture.width} * picture.height;

  if (is_rle(compression)) {
    // The whole stream into a grid of indices, stored (= PIX) order; known
    // counts the pixels the data settles, in that order.
    const bool four = compression == 2;
    // Pixels the stream never sets, because of a jump, a short row or an early end of the picture,
    // keep index 0 and so take the first palette colour.
    std::vector<unsigned char> grid(all, 0);
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t known = all;
    std::size_t at = offset;
    // Pixels past the right edge are dropped, not carried into the next row, but x still counts
    // them. That is why the places that work out known limit x to the width.
    const auto put = [&](unsigned index) {
      if (x < picture.width && y < picture.height) {
        grid[y * picture.width + x] = static_cast<unsigned char>(index);
      }
      ++x;
    };
    for (;;) {
      // Once the last row has been ended, the end-of-picture code is not needed: a file that stops
      // there still counts as whole.
      if (y >= picture.height) {
        break;
      }
      // The file ends before a full two-byte code, so what was reached so far is all that is
      // known. In a picture 4 wide, stopping at x = 2 of row 1 leaves 4 + 2 = 6 pixels.
      if (at + 2 > file.size()) {
        known = y * picture.width + std::min<std::uint64_t>(x, picture.width);
        break;
      }
      const auto first = static_cast<unsigned char>(file[at]);
      const auto second = static_cast<unsigned char>(file[at + 1]);
      at += 2;
      if (first > 0) {
        for (unsigned i = 0; i < first; ++i) {
          // A 4-bit run alternates between the two halves of its byte: length 5 with 12 gives 1 2
          // 1 2 1.
          put(four ? (i % 2 == 0 ? second >> 4 : second & 15u) : second);
        }
      } else if (second == 0) {
        x = 0;
        ++y;
      } else if (second == 1) {
        break;
      } else if (second == 2) {
        if (at + 2 > file.size()) {
          known = y * picture.width + std::min<std::uint64_t>(x, picture.width);
          break;
        }
        // A jump moves from the present position, right by the first byte and on by the second in
        // stored rows. x is kept, not reset as at the end of a row.
        x += static_cast<unsigned char>(file[at]);
        y += static_cast<unsigned char>(file[at + 1]);
        at += 2;
      } else {
        // Five 4-bit indices take 3 bytes and are followed by a filler, so the next code starts 4
        // bytes on.
        const std::size_t bytes = four ? (second + 1u) / 2 : second;
        bool cut = false;
        for (unsigned i = 0; i < second; ++i) {
          const std::size_t byte_at = at + (four ? i / 2 : i);
          // The literal is cut by the end of the file. The indices before this one are already in
          // the grid and counted in x, so they remain part of the known pixels.
          if (byte_at >= file.size()) {
            cut = true;
            break;
          }
          const auto byte = static_cast<unsigned char>(file[byte_at]);
          put(four ? (i % 2 == 0 ? byte >> 4 : byte & 15u) : byte);
        }
        if (cut) {
          known = y * picture.width + std::min<std::uint64_t>(x, picture.width);
          break;
        }
        at += bytes + bytes % 2;
      }
    }
    for (std::uint64_t i = 0; i < known && i < all; ++i) {
      picture.pixels.push_back(palette[grid[i]]);
    }
    return picture;
  }

  const std::uint64_t row = row_bytes(picture.width, bits);
  for (std::uint64_t y = 0; y < picture.height; ++y) {
    // PIX rows run from the bottom up, so a top-down file is read from its last stored row: with
    // height 3, y = 0 reads stored row 2. A top-down file cut in that row therefore loses pixels
    // from PIX row 0 on.
    const std::uint64_t stored = top_down ? picture.height - 1 - y : y;
    if (stored > file.size() / row) {
      return picture;  // past the end, and past what 64 bits can count
    }
    for (std::uint64_t x = 0; x < picture.width; ++x) {
      // The bytes from start up to end hold the pixel. With 4 bits, pixel 3 lies in byte 12 / 8 =
      // 1 and ends before byte 2; with 24 bits, pixel 1 takes bytes 3 to 5.
      const std::uint64_t start = offset + stored * row + x * bits / 8;
      const std::uint64_t end = offset + stored * row + ((x + 1) * bits + 7) / 8;
      // A pixel with even one byte missing ends the picture. Missing alignment after the last
      // pixel does not matter, as it is never looked at.
      if (end > file.size()) {
        return picture;
      }
      std::uint32_t value = 0;
      for (std::uint64_t i = end; i > start; --i) {
        value = value << 8 | static_cast<unsigned char>(file[i - 1]);
      }
      if (bits < 8) {
        // Moves the pixel's bits down from their place, the leftmost pixel being highest, and
        // masks off its neighbours. With 1 bit, pixel 2 is shifted by 8 - 1 - 2 = 5.
        value = value >> (8 - bits - x * bits % 8) & ((1u << bits) - 1);
      }
      if (bits <= 8) {
        picture.pixels.push_back(palette[value]);
      } else if (bits == 24) {
        picture.pixels.push_back(Rgb{static_cast<unsigned char>(value),
                                     static_cast<unsigned char>(value >> 8),
                                     static_cast<unsigned char>(value >> 16)});
      } else {
        picture.pixels.push_back(Rgb{channel_of(value, masks[2]), channel_of(value, masks[1]),
                                     channel_of(value, masks[0])});
      }
    }
  }
  return picture;
}

// Expected outputs for a 24-bit file with the 54-byte head. Here the copy keeps the source's
// header and alignment bytes as they are, unlike the general way in reference_outputs, which
// writes a new header and zeros. Pixels are read without a bounds check, so the bitmap must be
// whole.
ReferenceOutputs canonical_reference(const std::string& bitmap) {
  ReferenceOutputs out;
  const std::int32_t width = i32_at(bitmap, 18);
  const std::int32_t height = i32_at(bitmap, 22);
  out.pix = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";
  out.gray = bitmap.substr(0, 54);
  std::size_t at = 54;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const Rgb p{static_cast<unsigned char>(bitmap[at]),
                  static_cast<unsigned char>(bitmap[at + 1]),
                  static_cast<unsigned char>(bitmap[at + 2])};
      at += 3;
      add_reference_pixel(out, x, y, reference_gray(p));
    }
    out.pix += "S\r\n";
    out.gray += bitmap.substr(at, static_cast<std::size_t>(width % 4));
    at += static_cast<std::size_t>(width % 4);
  }
  return out;
}

}  // namespace

std::uint32_t read_u32(const std::string& bytes, std::size_t offset) {
  return u32_of(bytes, offset);
}

std::uint32_t read_be32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

void put_be32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<char>(value >> (24 - 8 * i));
  }
}

namespace {

void append_be32(std::string& bytes, std::uint32_t value) {
  bytes.append(4, '\0');
  put_be32(bytes, bytes.size() - 4, value);
}

// The CRC-32 that PNG uses, bit by bit, starting from all ones and inverted at the end. The four
// letters IEND alone give AE426082.
std::uint32_t crc32_of(const std::string& bytes, std::size_t offset, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = offset; i < offset + size; ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
  }
  return ~crc;
}

}  // namespace

// The checksum covers type and data but not the length, hence at + 4. The position is taken before
// anything is appended because png already holds the signature and earlier chunks.
void append_png_chunk(std::string& png, const std::string& type, const std::string& data) {
  const std::size_t at = png.size();
  append_be32(png, static_cast<std::uint32_t>(data.size()));
  png += type + data;
  append_be32(png, crc32_of(png, at + 4, type.size() + data.size()));
}

// For a chunk altered in place, with offset at its length field. The length is read from the file,
// so it must still be right: for IHDR at 8 it is 13, and the checksum is rewritten at 8 + 8 + 13 =
// 29.
void fix_png_crc(std::string& png, std::size_t offset) {
  const std::uint32_t length = read_be32(png, offset);
  put_be32(png, offset + 8 + length, crc32_of(png, offset + 4, 4 + std::size_t{length}));
}

// Colour type 2 with depth 8: red, green and blue bytes. Red changes along the row and green from
// row to row, so swapped axes or channels show.
std::string make_png(std::uint32_t width, std::uint32_t height) {
  std::string rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows += '\0';  // no filter
    for (std::uint32_t x = 0; x < width; ++x) {
      rows += static_cast<char>(40 * x + 3);
      rows += static_cast<char>(50 * y + 7);
      rows += static_cast<char>(11 * (x + y));
    }
  }
  return png_of(width, height, 2, 8, rows, {});
}

// The rows must already carry their filter bytes and be at most 65535 bytes together, since they
// go into one block with a 16-bit length. The extra chunks are placed between IHDR and IDAT in the
// order given.
std::string png_of(std::uint32_t width, std::uint32_t height, unsigned colour_type, unsigned depth,
                   const std::string& rows,
                   const std::vector<std::pair<std::string, std::string>>& chunks) {
  // Adler-32, the checksum at the end of zlib data: a starts at 1 and adds up the bytes, b adds up
  // the values of a. The single byte 01 gives a = 2 and b = 2, stored as 00 02 00 02.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char byte : rows) {
    a = (a + static_cast<unsigned char>(byte)) % 65521u;
    b = (b + a) % 65521u;
  }
  const auto length = static_cast<std::uint16_t>(rows.size());
  // Two bytes of zlib header, then 01 for a final block stored without compression. Its length
  // follows, low byte first, and then the length inverted: 10 bytes give 0A 00 F5 FF. No
  // compressor is needed this way.
  std::string zlib = "\x78\x01\x01";
  zlib += static_cast<char>(length & 0xFF);
  zlib += static_cast<char>(length >> 8);
  zlib += static_cast<char>(~length & 0xFF);
  zlib += static_cast<char>((~length >> 8) & 0xFF);
  zlib += rows;
  append_be32(zlib, (b << 16) | a);
  std::string header;
  append_be32(header, width);
  append_be32(header, height);
  header += static_cast<char>(depth);
  header += static_cast<char>(colour_type);
  // Compression method, filter method and interlacing, all 0.
  header += std::string(3, '\0');
  std::string png = "\x89PNG\r\n\x1A\n";
  append_png_chunk(png, "IHDR", header);
  for (const auto& chunk : chunks) {
    append_png_chunk(png, chunk.first, chunk.second);
  }
  append_png_chunk(png, "IDAT", zlib);
  append_png_chunk(png, "IEND", "");
  return png;
}

// PIX and CSV get the identical line, such as 0,1,32, and the copy gets the gray level three
// times. The S lines belong to PIX alone and are added by the callers.
void add_reference_pixel(ReferenceOutputs& out, std::int64_t x, std::int64_t y, unsigned gray) {
  const std::string line =
      std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(gray) + "\r\n";
  out.pix += line;
  out.csv += line;
  out.gray.append(3, static_cast<char>(gray));
}

ReferenceOutputs reference_outputs(const std::string& bitmap) {
  // The canonical form is a 40-byte header, 24 bits, no compression, pixels at 54 and rows from
  // the bottom up. If one of these differs, the copy is expected to be a new file instead of the
  // source with changed pixels.
  if (u32_of(bitmap, 14) == 40 && u16_of(bitmap, 28) == 24 && u32_of(bitmap, 30) == 0 &&
      u32_of(bitmap, 10) == 54 && i32_at(bitmap, 22) >= 0) {
    return canonical_reference(bitmap);
  }
  const Decoded picture = decode_any(bitmap);
  ReferenceOutputs out;
  const std::uint64_t all = std::uint64_t{picture.width} * picture.height;
  out.whole = picture.pixels.size() == all;
  // The copy: a canonical file of its own, rows of gray triples and zero
  // alignment bytes; the cut row without them.
  const std::uint32_t row_size = (3 * picture.width + 3) / 4 * 4;
  // The header gets the full height even if the source was cut, so a cut copy is shorter than its
  // header says.
  out.gray = bitmap_header(static_cast<std::int32_t>(picture.width),
                           static_cast<std::int32_t>(picture.height), picture.x_resolution,
                           picture.y_resolution);
  out.pix = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width && i < picture.pixels.size(); ++x, ++i) {
      add_reference_pixel(out, x, y, reference_gray(picture.pixels[i]));
    }
    out.pix += "S\r\n";
    // With width 4 and 6 pixels, row 0 is complete and row 1 stops at i = 6 < 8, after its S line
    // but before its alignment. A file cut exactly between two rows still gets the S line of the
    // next row, with no pixels before it.
    if (i < std::uint64_t{y + 1} * picture.width) {
      break;  // the cut row ends the picture
    }
    out.gray.append(row_size - 3 * picture.width, '\0');
  }
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::string bytes;
#if defined(_WIN32)
  std::FILE* in = _wfopen(path.c_str(), L"rb");  // any name, not only the ANSI code page's
#else
  std::FILE* in = std::fopen(path.string().c_str(), "rb");
#endif
  if (in == nullptr) {
    // A missing file reads as empty, so a test that has to tell the two apart must check with
    // files_in.
    return bytes;
  }
  char block[65536];
  std::size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, in)) > 0) {
    bytes.append(block, count);
  }
  std::fclose(in);
  return bytes;
}

ScratchFolder::ScratchFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path = base / ("veldrix-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
    // False means the name is already taken, and another one is tried; other failures throw. The
    // counter keeps names within one process apart even if the random device repeats itself.
    if (std::filesystem::create_directory(path)) {
      break;
    }
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // A test may have taken away its own rights to the folder, and then its contents could not be
  // removed. Errors go into a code because an exception must not leave a destructor.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

// The context is returned whether or not the conversion worked, so a test can look at its last
// error. It is not released here; that falls to the caller.
veldrix_context* converted_context(const std::string& source, const std::string& pix,
                                   std::FILE* console) {
  veldrix_context* const context = veldrix_context_new();
  if (context == nullptr) {
    std::abort();  // the tests need a few bytes
  }
  if (console != nullptr) {
#if defined(_WIN32)
    veldrix_protect_descriptor(context, _fileno(console));
#else
    veldrix_protect_descriptor(context, fileno(console));
#endif
  }
  // A failure to set them is the conversion's last error.
  if (veldrix_source_path(context, source.c_str()) == VELDRIX_OK &&
      veldrix_output_path(context, VELDRIX_PIX, pix.c_str()) == VELDRIX_OK) {
    veldrix_convert(context);
  }
  return context;
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
#if defined(_WIN32)
  // Through the wide calls with the "\\?\" prefix: the C++ library's own
  // listing fails on a folder past MAX_PATH.
  // That prefix turns off the clean-up of the name: it must be done here.
  std::wstring full =
      std::filesystem::absolute(folder).lexically_normal().make_preferred().wstring();
  // A trailing backslash would give two in a row in the pattern, which the prefix keeps from being
  // tidied up.
  while (!full.empty() && full.back() == L'\\') {
    full.pop_back();
  }
  const std::wstring pattern = L"\\\\?\\" + full + L"\\*";
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  for (BOOL more = search != INVALID_HANDLE_VALUE; more != 0;
       more = FindNextFileW(search, &found)) {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(std::filesystem::path(name).u8string());
    }
  }
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
  }
#else
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
#endif
  // Directory order is not defined, and tests compare the list with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

std::string quoted(const std::string& text) {
#if defined(_WIN32)
  // As the C runtime splits a command line: backslashes are doubled where a
  // quote follows them, so "out\\" stays out\ and does not swallow the quote.
  std::string result = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before an ordinary character come out unchanged. Before a quote they are
    // doubled, with one more to escape it: one backslash and a quote become three backslashes and
    // the quote.
    result.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    result += c;
  }
  return result.append(2 * backslashes, '\\') + "\"";
#else
  std::string result = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
      // added and the quoting opened again: it's becomes 'it'\''s'.
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result + "'";
#endif
}

std::string detail_line(std::int32_t width, std::int32_t height) {
  return "BMP detail : width=" + std::to_string(width) + ", height=" + std::to_string(height) +
         std::string(veldrix::native_rules.line_end);
}

#if defined(_WIN32)
namespace {

// In UTF-16: system() and popen() would pass the ANSI code page, which
// loses names outside it before they reach the program.
std::wstring widened(const std::string& command) {
  const int size = static_cast<int>(command.size());
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  // UTF-16 never needs more units than UTF-8 has bytes, so the first size is enough; the string is
  // then shortened to what was written.
  wide.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, command.data(), size, wide.data(), size)));
  return wide;
}

}  // namespace
#endif

int run_shell(const std::string& command) {
#if defined(_WIN32)
  return _wsystem(widened(command).c_str());
#else
  const int raw = std::system(command.c_str());
  // The raw status packs exit code and signal together. A death by signal is reported as 128 plus
  // its number, as shells do, so signal 11 gives 139.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
#endif
}

bool have_command(const std::string& name) {
#if defined(_WIN32)
  return run_shell("where " + name + " >NUL 2>NUL") == 0;
#else
  return run_shell("command -v " + quoted(name) + " >/dev/null 2>&1") == 0;
#endif
}

// Made absolute while the test still runs where it was started: the
// commands change directory (and, on Windows, drive) before they start the
// program.
const std::string& program_path() {
  static const std::string path = std::filesystem::absolute(VELDRIX_BINARY).string();
  return path;
}

namespace {

// The shell command that runs the program in folder, its standard output
// and error into the files console and errors.
std::string program_command(const std::filesystem::path& folder,
                            const std::vector<std::string>& arguments,
                            const std::string& shell_setup, const std::string& program_name,
                            const std::filesystem::path& console,
                            const std::filesystem::path& errors) {
  // A checker such as valgrind can be put in front of every run from outside.
  const char* wrapper = std::getenv("VELDRIX_TEST_WRAPPER");
  // The setup text stands directly before the program, so it can be a pipe's left side as in
  // run_program_fed. The wrapper is not quoted, which lets it bring options of its own.
  const std::string program = shell_setup + " " + (wrapper != nullptr ? wrapper : "") + " " +
                              quoted(program_name.empty() ? program_path() : program_name);
#if defined(_WIN32)
  // "cd /d" changes the drive too; the scratch folder may be on another one.
  std::string command = "cd /d " + quoted(folder.string()) + " && " + program;
#else
  std::string command = "cd " + quoted(folder.string()) + " && " + program;
#endif
  for (const auto& argument : arguments) {
    command += " " + quoted(argument);
  }
  return command + " > " + quoted(console.string()) + " 2> " + quoted(errors.string());
}

// What the program left in console and errors, which are removed.
ProgramResult program_result(int status, const std::filesystem::path& console,
                             const std::filesystem::path& errors) {
  ProgramResult result;
  result.status = status;
  result.console = read_file(console);
  result.errors = read_file(errors);
  std::error_code ignored;
  std::filesystem::remove(console, ignored);
  std::filesystem::remove(errors, ignored);
  return result;
}

// Next to the folder and not inside it, so files_in shows what the program left and not the
// captured output. The names depend on the folder alone, so two runs in one folder must not
// overlap.
std::filesystem::path beside(const std::filesystem::path& folder, const char* extension) {
  return folder.parent_path() / (folder.filename().string() + extension);
}

}  // namespace

ProgramResult run_program(const std::filesystem::path& folder,
                          const std::vector<std::string>& arguments, const std::string& shell_setup,
                          const std::string& program_name) {
  const std::filesystem::path console = beside(folder, ".out");
  const std::filesystem::path errors = beside(folder, ".err");
  const int status =
      run_shell(program_command(folder, arguments, shell_setup, program_name, console, errors));
  return program_result(status, console, errors);
}

ProgramResult run_program_fed(const std::filesystem::path& folder,
                              const std::vector<std::string>& arguments, const std::string& input) {
  const std::filesystem::path console = beside(folder, ".out");
  const std::filesystem::path errors = beside(folder, ".err");
#if defined(_WIN32)
  // Written by the test itself: cmd's type passes a binary file's bytes
  // altered where the console's code page has no character for them.
  FILE* pipe =
      _wpopen(widened(program_command(folder, arguments, "", "", console, errors)).c_str(), L"wb");
  if (pipe == nullptr) {
    return {};
  }
  std::fwrite(input.data(), 1, input.size(), pipe);
  // Closing the pipe gives the program its end of input, waits for it and yields its exit status.
  const int status = _pclose(pipe);
#else
  // cat takes the closed pipe when the program stops reading early, as a
  // shell pipeline does.
  const std::filesystem::path fed = beside(folder, ".in");
  write_file(fed, input);
  // The program is the last command of the pipeline, so the status and the redirected output are
  // its own and not cat's.
  const int status = run_shell(program_command(
      folder, arguments, "cat " + quoted(fed.string()) + " |", "", console, errors));
  std::error_code ignored;
  std::filesystem::remove(fed, ignored);
#endif
  return program_result(status, console, errors);
}

#if !defined(_WIN32)
std::uint64_t disk_bytes(const std::filesystem::path& name) {
  struct stat status {};
  // st_blocks counts units of 512 bytes whatever the file system's block size, and covers space
  // really allocated, not the file's length. A failed call gives the largest value, which cannot
  // pass for a small file.
  return stat(name.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_blocks) * 512
                                          : ~std::uint64_t{0};
}
#endif

#if defined(__linux__)
// Tells whether space can be reserved in folder beyond a file's length, by trying it on a file of
// its own. The name probe must be free, as O_EXCL refuses an existing file and the answer would
// then be false.
bool reserves_blocks(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / "probe";
  const int descriptor = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  struct statfs kind {};
  // The order matters: the later calls need a valid descriptor. tmpfs is ruled out by its type
  // before the reservation is tried, so it counts as not reserving whatever fallocate would say.
  const bool reserves = descriptor >= 0 && fstatfs(descriptor, &kind) == 0 &&
                        kind.f_type != TMPFS_MAGIC &&
                        fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  if (descriptor >= 0) {
    close(descriptor);
  }
  std::filesystem::remove(probe);
  return reserves;
}
#endif

// Returns nullptr when a test may limit the program's address space, and otherwise the reason why
// not.
const char* address_limit_refused() {
#if defined(_WIN32)
  return "needs a POSIX shell's ulimit";
#else
#if defined(__SANITIZE_ADDRESS__)
  return "AddressSanitizer needs far more address space than it limits";
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Clang announces the sanitizer through __has_feature, GCC through the macro above. The two
  // conditions are nested because a preprocessor without __has_feature could not parse them on one
  // line.
  return "AddressSanitizer needs far more address space than it limits";
#endif
#endif
  if (std::getenv("VELDRIX_TEST_WRAPPER") != nullptr) {
    return "a wrapper in front of the program changes what it needs";
  }
  return nullptr;
#endif
}

}  // namespace veldrix_test
