/*
 * Tests the two steps that BMP header bytes go through: decode_header() turns them into a
 * BitmapHeader, even when they are cut short or wrong, and check_header() then names the first
 * rule broken, or none. The files are built in memory from a BitmapLayout, or by patching fields
 * of a valid file at their byte offsets. The check tests cover the rules, their order and the
 * accepted layouts; the decode tests cover field positions, defaults, truncated input and the
 * extent. The canonical test, the stored row size and the messages of the causes are covered
 * beside them.
 */
#include "formats/bmp/bmp_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "test_support.h"

namespace {

using veldrix::BitmapHeader;
using veldrix::BmpCause;
using veldrix::Cause;
using veldrix_test::BitmapLayout;
using veldrix_test::put_u16;
using veldrix_test::put_u32;

// Decodes the string as a complete file: its length is passed both as the bytes at hand and as the
// last argument. ExtentGrowsWithWhatIsRead calls decode_header() directly because it needs a
// prefix, with -1 as the last argument.
BitmapHeader decode(const std::string& bytes) {
  return veldrix::decode_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                static_cast<std::int64_t>(bytes.size()));
}

// A file of the layout with 3 x 2 pixels of zero bytes (its pixel data is
// not looked at).
std::string file_of(const BitmapLayout& layout, std::int32_t width = 3, std::int32_t height = 2) {
  // Zero is a valid pixel at every depth, as a colour or as a palette index.
  return veldrix_test::make_any_bitmap(width, height, layout,
                                       [](std::int32_t, std::int32_t) { return 0u; });
}

// The palette is full, with 2^bits entries (256 for 8 bits). A test that wants fewer shrinks it
// afterwards.
BitmapLayout palette_layout(std::uint32_t bits, std::uint32_t header_size = 40) {
  BitmapLayout layout;
  layout.bits = bits;
  layout.header_size = header_size;
  layout.palette.assign(std::size_t{1} << bits, veldrix_test::Rgb{1, 2, 3});
  return layout;
}

BitmapLayout fields_layout(std::uint32_t bits, std::vector<std::uint32_t> masks,
                           std::uint32_t header_size = 40) {
  BitmapLayout layout;
  layout.bits = bits;
  layout.header_size = header_size;
  // Four masks go with compression 6, three with 3. The count must be taken before the next line
  // moves the vector away.
  layout.compression = masks.size() == 4 ? 6 : 3;
  layout.masks = std::move(masks);
  return layout;
}

BitmapLayout rle_layout(std::uint32_t compression) {
  // Compression 1 is paired with 8 bits and 2 with 4 bits; EachRule expects the crossed pairs to
  // be refused.
  BitmapLayout layout = palette_layout(compression == 1 ? 8 : 4);
  layout.compression = compression;
  return layout;
}

// One case per rule and per way of breaking it, in the order of the rules,
// each on the file of a layout that passes every other rule.
TEST(HeaderCheck, EachRule) {
  struct Case {
    const char* what;
    std::string bytes;
    Cause expected;
  };
  // A row of 3 pixels is 9 bytes, padded to 12, so two rows take the 24 zeros after the 54-byte
  // header.
  const std::string canonical = veldrix_test::bitmap_header(3, 2) + std::string(24, '\0');
  // Takes the bytes by value, so each case patches its own copy and canonical stays intact. The
  // offsets patched below are 10 for the data offset, 14 header size, 18 width, 22 height, 28 bits
  // per pixel and 30 compression.
  const auto changed = [](std::string bytes, const std::function<void(std::string&)>& change) {
    change(bytes);
    return bytes;
  };
  BitmapLayout top_down;
  top_down.top_down = true;
  BitmapLayout rle_top_down = rle_layout(1);
  rle_top_down.top_down = true;
  // The RLE data of a 1024 x 1024 picture: an end of picture and zeros, in
  // all 4098 bytes: up to 2^20 pixels, and 256 per byte past that.
  const auto rle_file = [](std::int32_t width, std::int32_t height, std::size_t data) {
    std::string bytes = veldrix_test::any_bitmap_head(width, height, rle_layout(1), data);
    // data must be at least 2, the length of the end marker; a smaller value would make data - 2
    // wrap round to a huge count.
    bytes += std::string("\0\1", 2) + std::string(data - 2, '\0');
    return bytes;
  };
  // No data bytes at all: the 6 pixels are within the 2^20 allowed for any length, so this header
  // still passes.
  const std::string rle_head = veldrix_test::any_bitmap_head(3, 2, rle_layout(1), 0);
  // Cut files stop one byte short of what is needed: 53 of 54, or 65 where three masks end at 54 +
  // 12 = 66. Sizes such as 296 = 40 + 256 and depths such as 24 + 256 would pass if only the low
  // byte were compared. For RLE, 4097 bytes allow 256 x 4097 = 1048832 pixels and one more is
  // refused. The 1024 x 1025 picture would fit its 5000 bytes, but an offset past the end leaves
  // it no data, so the limit falls back to 2^20 = 1048576.
  const Case cases[] = {
      {"canonical", canonical, Cause::none},
      // 1. The signature, the length and the header size.
      {"BA", changed(canonical, [](std::string& b) { b[1] = 'A'; }), Cause::bad_signature},
      {"MB", changed(canonical, [](std::string& b) { b.replace(0, 2, "MB"); }),
       Cause::bad_signature},
      {"empty", "", Cause::bad_signature},
      {"only B", "B", Cause::bad_signature},
      {"17 bytes", canonical.substr(0, 17), BmpCause::file_too_short},
      {"header size 20", changed(canonical, [](std::string& b) { put_u32(b, 14, 20); }),
       BmpCause::header_size},
      {"header size 296", changed(canonical, [](std::string& b) { put_u32(b, 14, 296); }),
       BmpCause::header_size},
      {"header size 40 + 2^24",
       changed(canonical, [](std::string& b) { put_u32(b, 14, 40 + (1u << 24)); }),
       BmpCause::header_size},
      {"18 bytes of a 40-byte header", canonical.substr(0, 18), BmpCause::header_cut_short},
      {"53 bytes of a 40-byte header", canonical.substr(0, 53), BmpCause::header_cut_short},
      {"25 bytes of a 12-byte header", file_of(palette_layout(8, 12)).substr(0, 25),
       BmpCause::header_cut_short},
      {"137 bytes of a 124-byte header",
       file_of(fields_layout(16, {0xF800, 0x7E0, 0x1F}, 124)).substr(0, 137),
       BmpCause::header_cut_short},
      // 3. Compression and depth.
      {"JPEG inside", changed(canonical, [](std::string& b) { put_u32(b, 30, 4); }),
       BmpCause::compression},
      {"PNG inside", changed(canonical, [](std::string& b) { put_u32(b, 30, 5); }),
       BmpCause::compression},
      {"Huffman under the 64-byte header",
       changed(file_of(palette_layout(1, 64)), [](std::string& b) { put_u32(b, 30, 3); }),
       BmpCause::compression},
      {"6 under the 64-byte header",
       changed(file_of(palette_layout(1, 64)), [](std::string& b) { put_u32(b, 30, 6); }),
       BmpCause::compression},
      {"3 bits", changed(canonical, [](std::string& b) { put_u16(b, 28, 3); }),
       BmpCause::bits_per_pixel},
      {"64 bits", changed(canonical, [](std::string& b) { put_u16(b, 28, 64); }),
       BmpCause::bits_per_pixel},
      {"24 + 256 bits", changed(canonical, [](std::string& b) { put_u16(b, 28, 24 + 256); }),
       BmpCause::bits_per_pixel},
      {"RLE8 of 4 bits", changed(file_of(rle_layout(1)), [](std::string& b) { put_u16(b, 28, 4); }),
       BmpCause::bits_per_pixel},
      {"RLE4 of 8 bits", changed(file_of(rle_layout(2)), [](std::string& b) { put_u16(b, 28, 8); }),
       BmpCause::bits_per_pixel},
      {"bit fields of 24 bits",
       changed(file_of(fields_layout(32, {0xFF0000, 0xFF00, 0xFF})),
               [](std::string& b) { put_u16(b, 28, 24); }),
       BmpCause::bits_per_pixel},
      // 4. Sizes.
      {"width -1", changed(canonical, [](std::string& b) { put_u32(b, 18, 0xFFFFFFFFu); }),
       BmpCause::negative_width},
      {"width INT32_MIN", changed(canonical, [](std::string& b) { put_u32(b, 18, 0x80000000u); }),
       BmpCause::negative_width},
      {"width 0, height 3", veldrix_test::bitmap_header(0, 3), BmpCause::zero_width},
      {"width 0, height -3 (top-down)",
       changed(veldrix_test::bitmap_header(0, 3),
               [](std::string& b) { put_u32(b, 22, static_cast<std::uint32_t>(-3)); }),
       BmpCause::zero_width},
      {"height INT32_MIN", changed(canonical, [](std::string& b) { put_u32(b, 22, 0x80000000u); }),
       BmpCause::height_too_low},
      {"RLE top-down", file_of(rle_top_down), BmpCause::top_down_rle},
      // 5. Bit fields.
      {"masks after the header cut short",
       file_of(fields_layout(16, {0xF800, 0x7E0, 0x1F})).substr(0, 65), BmpCause::masks_cut_short},
      {"alpha mask after the header cut short",
       file_of(fields_layout(16, {0xF00, 0xF0, 0xF, 0xF000})).substr(0, 69),
       BmpCause::masks_cut_short},
      {"red mask of two runs", file_of(fields_layout(16, {0xF0F0, 0x0F00, 0x000F})),
       BmpCause::bad_mask},
      {"blue mask past 16 bits", file_of(fields_layout(16, {0xF800, 0x7E0, 0x1F000})),
       BmpCause::bad_mask},
      {"green mask of two runs, 124-byte header",
       file_of(fields_layout(32, {0xFF0000, 0x00FF01, 0xFE}, 124)), BmpCause::bad_mask},
      // 7. Data offset.
      {"offset 53", changed(canonical, [](std::string& b) { put_u32(b, 10, 53); }),
       BmpCause::data_offset},
      {"offset 0", changed(canonical, [](std::string& b) { put_u32(b, 10, 0); }),
       BmpCause::data_offset},
      {"offset inside the masks",
       changed(file_of(fields_layout(16, {0xF800, 0x7E0, 0x1F})),
               [](std::string& b) { put_u32(b, 10, 62); }),
       BmpCause::data_offset},
      {"offset inside a 124-byte header",
       changed(file_of(palette_layout(8, 124)), [](std::string& b) { put_u32(b, 10, 137); }),
       BmpCause::data_offset},
      // 8. The output bound of RLE.
      {"2^20 pixels from 2 bytes", rle_file(1024, 1024, 2), Cause::none},
      {"2^20 + 1 pixels from 4096 bytes", rle_file(1048577, 1, 4096), BmpCause::rle_too_large},
      {"256 x 4097 pixels from 4097 bytes", rle_file(4097, 256, 4097), Cause::none},
      {"256 x 4097 + 1 pixels from 4097 bytes", rle_file(1048833, 1, 4097),
       BmpCause::rle_too_large},
      {"RLE data offset past the end",
       changed(rle_file(1024, 1025, 5000), [](std::string& b) { put_u32(b, 10, 0x7FFFFFFFu); }),
       BmpCause::rle_too_large},
      // Accepted beside the rules.
      {"top-down", file_of(top_down), Cause::none},
      {"offset past the end", changed(canonical, [](std::string& b) { put_u32(b, 10, 1u << 30); }),
       Cause::none},
      {"width 0, height 0", veldrix_test::bitmap_header(0, 0), Cause::none},
      {"zero masks", file_of(fields_layout(16, {0, 0x7E0, 0})), Cause::none},
      {"overlapping masks", file_of(fields_layout(16, {0xFFFF, 0xFF00, 0xFF})), Cause::none},
      {"whole 32-bit masks", file_of(fields_layout(32, {0xFFFFFFFF, 0xFFFFFFFF, 1})), Cause::none},
      {"RLE8 under the 64-byte header",
       changed(file_of(palette_layout(8, 64)), [](std::string& b) { put_u32(b, 30, 1); }),
       Cause::none},
      {"RLE header only", rle_head, Cause::none},
  };
  for (const auto& c : cases) {
    // The cases share one assertion, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(veldrix::check_header(decode(c.bytes)), c.expected);
  }
}

// Every layout of the family passes, and only the first is canonical.
TEST(HeaderCheck, EveryLayoutOfTheFamily) {
  std::vector<BitmapLayout> layouts;
  // Header sizes are crossed with depths, so a size added here is tried with palettes and direct
  // colour alike.
  for (const std::uint32_t size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    for (const std::uint32_t bits : {1u, 2u, 4u, 8u}) {
      layouts.push_back(palette_layout(bits, size));
    }
    for (const std::uint32_t bits : {16u, 24u, 32u}) {
      BitmapLayout layout;
      layout.header_size = size;
      layout.bits = bits;
      layouts.push_back(layout);
    }
    // Mask layouts are left out for 12 and 16 bytes, headers that end before the compression field
    // at byte 30, and for 64 bytes, where EachRule expects compressions 3 and 6 to be refused.
    if (size >= 40 && size != 64) {
      layouts.push_back(fields_layout(16, {0xF800, 0x7E0, 0x1F}, size));
      layouts.push_back(fields_layout(32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, size));
    }
  }
  layouts.push_back(rle_layout(1));
  layouts.push_back(rle_layout(2));
  for (const BitmapLayout& layout : layouts) {
    SCOPED_TRACE("header " + std::to_string(layout.header_size) + ", " +
                 std::to_string(layout.bits) + " bits, compression " +
                 std::to_string(layout.compression));
    const std::string bytes = file_of(layout);
    const BitmapHeader header = decode(bytes);
    EXPECT_EQ(veldrix::check_header(header), Cause::none);
    EXPECT_EQ(header.width, 3);
    EXPECT_EQ(header.height, 2);
    EXPECT_EQ(header.bits_per_pixel, layout.bits);
    EXPECT_EQ(header.compression, layout.compression);
    // These layouts have no gap, so the last byte the header needs is directly before the pixels.
    // With a gap the two values differ, as FieldsOfEachHeaderSize shows.
    EXPECT_EQ(header.extent, std::size_t{veldrix_test::read_u32(bytes, 10)}) << "up to the pixels";
    // Of the layouts pushed above, one satisfies both conditions: the 40-byte header with 24 bits.
    EXPECT_EQ(veldrix::is_canonical(header), layout.header_size == 40 && layout.bits == 24);
  }
}

// Where two rules are broken the first one in order is the one reported.
TEST(HeaderCheck, TheFirstRuleBrokenWins) {
  // Each change breaks two rules at once, and expected names the earlier one. Moving a check
  // inside check_header() past its neighbour should make a case here fail.
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    Cause expected;
  };
  const Case cases[] = {
      {"short and 3 bits",
       [](std::string& b) {
         put_u16(b, 28, 3);
         // The cut at 40 is inside the 54 bytes of headers but behind the depth at 28, so the bad
         // depth is still there to be read.
         b.resize(40);
       },
       BmpCause::header_cut_short},
      {"bad header size and bad signature",
       [](std::string& b) {
         put_u32(b, 14, 41);
         b[0] = 'X';
       },
       Cause::bad_signature},
      {"JPEG and 3 bits",
       [](std::string& b) {
         put_u32(b, 30, 4);
         put_u16(b, 28, 3);
       },
       BmpCause::compression},
      {"3 bits and negative width",
       [](std::string& b) {
         put_u16(b, 28, 3);
         put_u32(b, 18, 0xFFFFFFFFu);
       },
       BmpCause::bits_per_pixel},
      {"negative width and height INT32_MIN",
       [](std::string& b) {
         put_u32(b, 18, 0xFFFFFFFFu);
         put_u32(b, 22, 0x80000000u);
       },
       BmpCause::negative_width},
      {"width 0 and offset 0",
       [](std::string& b) {
         put_u32(b, 18, 0);
         put_u32(b, 10, 0);
       },
       BmpCause::zero_width},
      {"bad mask and offset inside the masks",
       [](std::string& b) {
         put_u16(b, 28, 16);
         put_u32(b, 30, 3);
         // 0x101 has bits 0 and 8 set, two separate runs. The masks occupy bytes 54 to 65, taken
         // from the zeros after the header, so the offset of 54 set next points at their start.
         put_u32(b, 54, 0x101);
         put_u32(b, 10, 54);
       },
       BmpCause::bad_mask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so that one change doesn't carry over into the next.
    std::string bytes = veldrix_test::bitmap_header(3, 2) + std::string(24, '\0');
    c.change(bytes);
    EXPECT_EQ(veldrix::check_header(decode(bytes)), c.expected);
  }
}

// Goes through the header sizes whose fields lie in different places or are missing, and checks
// that absent fields get their defaults.
TEST(HeaderDecode, FieldsOfEachHeaderSize) {
  // 12 bytes: unsigned 16-bit sizes, bits at 24, 3-byte entries, no
  // resolution and no colours-used field.
  BitmapLayout os2 = palette_layout(4, 12);
  os2.palette.resize(3);  // the file holds 3 entries; 16 are used
  // Both sizes exceed 32767, so reading them as signed would show: 40000 would become -25536. The
  // palette starts at 14 + 12 = 26, and its three 3-byte entries end at 35, where the pixels
  // begin; that room limits the count to 3.
  std::string bytes = veldrix_test::any_bitmap_head(40000, 50000, os2, 0);
  BitmapHeader header = decode(bytes);
  EXPECT_EQ(header.width, 40000);
  EXPECT_EQ(header.height, 50000);
  EXPECT_EQ(header.bits_per_pixel, 4u);
  EXPECT_EQ(header.x_resolution, 0);
  EXPECT_EQ(header.palette_offset, 26u);
  EXPECT_EQ(header.palette_entry_size, 3u);
  EXPECT_EQ(header.palette_entries, 3u) << "only the entries before the pixel data";

  // 16 bytes: signed sizes, bits at 28, no compression field.
  BitmapLayout short_os2;
  short_os2.header_size = 16;
  bytes = file_of(short_os2);
  // Byte 30 is the first one after this header (14 + 16). If it were taken for a compression, the
  // file would claim RLE at 24 bits and check_header() would refuse it.
  put_u32(bytes, 30, 1);  // pixel bytes here, not a compression
  header = decode(bytes);
  EXPECT_EQ(header.compression, 0u);
  EXPECT_EQ(header.bits_per_pixel, 24u);
  EXPECT_EQ(veldrix::check_header(header), Cause::none);

  // 40 bytes and more: resolution, colours used, masks (defaults when not
  // bit fields).
  BitmapLayout palette = palette_layout(8);
  palette.palette.resize(5);
  palette.colours_used = 5;
  // The five 4-byte entries end at 54 + 20 = 74, and the gap moves the pixels on to 81.
  palette.gap = 7;
  bytes = file_of(palette);
  header = decode(bytes);
  // The two resolutions differ, so swapped fields would be noticed.
  EXPECT_EQ(header.x_resolution, 2835);
  EXPECT_EQ(header.y_resolution, 3780);
  EXPECT_EQ(header.colours_used, 5u);
  EXPECT_EQ(header.palette_entries, 5u);
  EXPECT_EQ(header.data_offset, 54u + 20 + 7);
  EXPECT_EQ(header.extent, 54u + 20) << "the gap is not read";

  // The gap of 7 is still set, so 1031 bytes lie before the pixels, room for 257 entries. The
  // result of 256 must therefore come from the depth.
  palette.colours_used = 300;  // never more than 2^bits
  palette.palette.resize(256);
  EXPECT_EQ(decode(file_of(palette)).palette_entries, 256u);

  BitmapLayout plain;
  plain.bits = 16;
  header = decode(file_of(plain));
  // Without bit fields, 16-bit pixels get 5 bits per channel, with the masks in the order red,
  // green, blue.
  EXPECT_EQ(header.masks[0], 0x7C00u);
  EXPECT_EQ(header.masks[1], 0x03E0u);
  EXPECT_EQ(header.masks[2], 0x001Fu);
  // Red is in the low byte here, so the expected masks can only have come from the file. They lie
  // inside the 56-byte header, and masks_end is the header's own end, 70.
  header = decode(file_of(fields_layout(32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 56)));
  EXPECT_EQ(header.masks[0], 0xFFu);
  EXPECT_EQ(header.masks[2], 0xFF0000u);
  EXPECT_EQ(header.masks_end, 14u + 56);
  // Here the masks follow the header instead: 54 + 4 x 4 is 70 as well, reached by the other path.
  header = decode(file_of(fields_layout(16, {0xF00, 0xF0, 0xF, 0xF000})));
  EXPECT_EQ(header.masks_end, 54u + 16) << "four masks after a 40-byte header";

  // Top-down: the height as stored.
  BitmapLayout top_down;
  top_down.top_down = true;
  // The sign is how a top-down file is told apart, so decoding must keep it.
  EXPECT_EQ(decode(file_of(top_down)).height, -2);
}

// The extent is the number of leading bytes that decoding wants, judged from those it has. It may
// exceed the length given, which tells a caller how much more to read.
TEST(HeaderDecode, ExtentGrowsWithWhatIsRead) {
  const std::string bytes = file_of(palette_layout(8, 124));
  const std::size_t lengths[] = {0, 17, 18, 60, 138, 600, bytes.size()};
  // Below 18 bytes the header size at 14 is incomplete, so just those 18 are asked for. Once it is
  // known, the extent is 14 + 124 = 138. From 60 bytes on, the fields that size the palette are
  // there too, and 256 entries of 4 bytes add 1024. Having the whole file doesn't raise it
  // further, since pixels are not counted.
  const std::size_t extents[] = {18, 18, 138, 138 + 1024, 138 + 1024, 138 + 1024, 138 + 1024};
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    SCOPED_TRACE(lengths[i]);
    // The buffer holds the whole file, but only lengths[i] bytes are declared, so a result that
    // used later bytes would give a larger extent too early.
    const BitmapHeader header = veldrix::decode_header(
        reinterpret_cast<const unsigned char*>(bytes.data()), lengths[i], -1);
    EXPECT_EQ(header.extent, extents[i]);
    EXPECT_LE(header.extent, veldrix::max_header_extent);
  }
  // Bytes past the end read as 255: 25 bytes of a canonical header have a
  // height whose top byte is 0xFF.
  const BitmapHeader cut = decode(veldrix_test::bitmap_header(3, 2).substr(0, 25));
  // The length stays at 25, which lets the check tell missing bytes from stored ones. Height bytes
  // 22 to 24 are 2, 0, 0 and byte 25 is filled in, giving 0xFF000002; the depth at 28 is filler
  // entirely.
  EXPECT_EQ(cut.length, 25u);
  EXPECT_EQ(cut.height, static_cast<std::int32_t>(0xFF000002u));
  EXPECT_EQ(cut.bits_per_pixel, 0xFFFFu);
}

TEST(HeaderDecode, CanonicalIsTheFirstLayoutOnly) {
  const std::string canonical = veldrix_test::bitmap_header(3, 2) + std::string(24, '\0');
  EXPECT_TRUE(veldrix::is_canonical(decode(canonical)));
  // Being canonical is stricter than being accepted: a top-down picture passes in EachRule but is
  // not canonical. Each change departs in one respect, the row order, a 4-byte gap before the
  // pixels, or the depth.
  const std::function<void(std::string&)> changes[] = {
      [](std::string& b) { put_u32(b, 22, static_cast<std::uint32_t>(-2)); },
      [](std::string& b) { put_u32(b, 10, 58); },
      [](std::string& b) { put_u16(b, 28, 32); },
  };
  for (const auto& change : changes) {
    std::string bytes = canonical;
    change(bytes);
    EXPECT_FALSE(veldrix::is_canonical(decode(bytes)));
  }
  BitmapLayout larger_header;
  // The depth is left at its default, so the header size alone makes the difference.
  larger_header.header_size = 124;
  EXPECT_FALSE(veldrix::is_canonical(decode(file_of(larger_header))));
}

TEST(HeaderDecode, StoredRowSizeIsWholeWords) {
  // Rows are padded to a multiple of 4 bytes, counted from bits: 33 pixels of 1 bit need two
  // words, 8 bytes, and 5 pixels of 24 bits are 15 bytes, stored as 16. The last case gives 4 x
  // 0x7FFFFFFF bytes, which doesn't fit in 32 bits, so the arithmetic has to be 64 bits wide.
  const struct {
    std::uint32_t width, bits;
    std::uint64_t size;
  } cases[] = {{1, 1, 4},
               {32, 1, 4},
               {33, 1, 8},
               {7, 2, 4},
               {9, 4, 8},
               {5, 8, 8},
               {3, 16, 8},
               {1, 24, 4},
               {5, 24, 16},
               {3, 32, 12},
               {0x7FFFFFFF, 32, 0x1FFFFFFFCull}};
  for (const auto& c : cases) {
    EXPECT_EQ(veldrix::stored_row_size(c.width, c.bits), c.size) << c.width << " x " << c.bits;
  }
}

TEST(HeaderCheck, ProblemsMapToTheTwoMessages) {
  // A file that can't be opened and one without the BMP signature give the same text.
  for (const Cause problem : {Cause::cannot_open, Cause::bad_signature}) {
    EXPECT_EQ(veldrix::message_of(problem, "BMP"), "BMP file open error.");
  }
  // The causes are listed by hand, so a new one is covered only once it is added here. The text is
  // the same for them all, although check_header() keeps them apart.
  for (const Cause problem :
       {BmpCause::file_too_short, BmpCause::header_size, BmpCause::header_cut_short,
        BmpCause::compression, BmpCause::bits_per_pixel, BmpCause::negative_width,
        BmpCause::zero_width, BmpCause::height_too_low, BmpCause::top_down_rle,
        BmpCause::masks_cut_short, BmpCause::bad_mask, BmpCause::data_offset,
        BmpCause::rle_too_large, Cause::cannot_seek}) {
    EXPECT_EQ(veldrix::message_of(problem, "BMP"), "BMP file error.");
    EXPECT_EQ(veldrix::facts_of(problem).status, 1);
  }
}

}  // namespace
