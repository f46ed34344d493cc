// Fuzz target for the BMP header alone, in memory: each input is the start of
// a file, decoded as the reader does (18 bytes first, then as many as each
// decode's extent asks for), once with the file's size known and once as from
// a pipe. Every decode, the check, the canonical test and the description are
// held to what bmp_header.h promises; a broken promise aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/problem.h"
#include "formats/bmp/bmp_header.h"
#include "formats/formats.h"

namespace {

// Prints the promise and aborts, so the fuzzing engine records the input as a crash. Unlike
// assert, it still works when NDEBUG is defined.
void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// The sizes whose layout is understood. check_decode tests masks and palette only for these, and
// check_accepted demands one of them.
bool known_header_size(std::uint32_t size) {
  return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 ||
         size == 108 || size == 124;
}

// Zero, or one run of contiguous bits inside the pixel.
bool one_run(std::uint32_t mask, std::uint32_t bits) {
  // Zero has to leave here: the shifting loop below would never end on it.
  if (mask == 0) {
    return true;
  }
  // A 16-bit pixel has no bits above bit 15. For 32 bits no such test is needed, as the mask's
  // type has the same width.
  if (bits == 16 && mask > 0xFFFFu) {
    return false;
  }
  while ((mask & 1u) == 0) {
    mask >>= 1;
  }
  // A run shifted down to bit 0 shares no bit with itself plus one: 0x7C00 becomes 0x1F, and 0x1F
  // & 0x20 is 0. A gap shows up: 5 & 6 is 4. A full 0xFFFFFFFF wraps to 0 on the addition and
  // passes.
  return (mask & (mask + 1u)) == 0;
}

bool depth_of_compression(std::uint32_t compression, std::uint32_t bits, std::uint32_t size) {
  switch (compression) {
    case 0:
      return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
             bits == 32;
    case 1:
      return bits == 8;
    case 2:
      return bits == 4;
    case 3:
    case 6:
      // Both mask compressions are ruled out under a 64-byte header, whatever the depth.
      return size != 64 && (bits == 16 || bits == 32);
    default:
      return false;
  }
}

// What holds for any decode, accepted or not.
void check_decode(const veldrix::BitmapHeader& header, std::size_t length, std::int64_t file_size) {
  require(header.length == length && header.file_size == file_size, "length and size kept");
  require(header.extent >= 18 && header.extent <= veldrix::max_header_extent,
          "extent from 18 to max_header_extent");
  require(header.palette_entries <= 256, "at most 256 palette entries");
  const std::uint32_t size = header.header_size;
  // This and the next test come before the early return, so they hold even for a header cut short.
  if (size == 12 || size == 16) {
    require(header.compression == 0 && header.x_resolution == 0 && header.y_resolution == 0,
            "no compression or resolution under 12- and 16-byte headers");
  }
  if (size == 12) {
    require(header.width >= 0 && header.width <= 0xFFFF && header.height >= 0 &&
                header.height <= 0xFFFF,
            "16-bit sizes under the 12-byte header");
  }
  // The layout rules below need the header size to have been read and to be a known one. A known
  // header cut before its end still goes through them.
  if (length < 18 || !known_header_size(size)) {
    return;
  }
  require(header.extent >= header.masks_end, "the extent covers the header and masks");
  if (header.palette_entries > 0) {
    // Widened to 64 bits so that neither product nor sum can wrap. With masks_end at 54 and 256
    // entries of 4 bytes, the palette ends at 1078.
    const std::uint64_t palette_end =
        header.palette_offset + std::uint64_t{header.palette_entries} * header.palette_entry_size;
    // Must come before the 2^bits test below, where shifting 1u by 32 would be undefined.
    require(header.bits_per_pixel <= 8, "a palette only up to 8 bits");
    require(header.palette_offset == header.masks_end, "the palette follows header and masks");
    require(header.palette_entry_size == (size == 12 ? 3u : 4u), "palette entry size");
    require(header.palette_entries <= (1u << header.bits_per_pixel), "at most 2^bits entries");
    // A colours_used of 0 sets no limit of its own, leaving only the 2^bits bound.
    require(header.colours_used == 0 || header.palette_entries <= header.colours_used,
            "at most colours-used entries");
    require(
        palette_end <= header.data_offset && palette_end <= length && palette_end <= header.extent,
        "whole entries before the data offset, in the bytes decoded and the extent");
  }
  // With compression 3 or 6 the masks are the file's own and may be anything at this stage;
  // check_accepted judges them once the header has passed. Otherwise they must be the fixed
  // defaults for the depth.
  const bool bit_fields = header.compression == 3 || header.compression == 6;
  if (!bit_fields) {
    const std::uint32_t* masks = header.masks;
    if (header.bits_per_pixel == 16) {
      require(masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F, "16-bit masks");
    } else if (header.bits_per_pixel == 32) {
      require(masks[0] == 0xFF0000 && masks[1] == 0x00FF00 && masks[2] == 0x0000FF, "32-bit masks");
    } else {
      require(masks[0] == 0 && masks[1] == 0 && masks[2] == 0, "no masks for other depths");
    }
  }
}

// What an accepted header holds.
void check_accepted(const veldrix::BitmapHeader& header) {
  const std::uint32_t size = header.header_size;
  require(header.signature[0] == 'B' && header.signature[1] == 'M', "signature BM");
  // The 14 bytes of the file header precede the sized header, so size 40 needs 54 bytes. Testing
  // the size first keeps 14 + size from wrapping.
  require(header.length >= 18 && known_header_size(size) && header.length >= 14 + size,
          "a whole header of a known size");
  require(depth_of_compression(header.compression, header.bits_per_pixel, size),
          "a depth of a compression the program reads");
  require(header.width >= 0, "width >= 0");
  require(header.width > 0 || header.height == 0, "width 0 only without rows");
  // INT32_MIN has no positive counterpart in 32 bits, so a top-down height of that value could not
  // be negated into a row count.
  require(header.height != INT32_MIN, "height above INT32_MIN");
  const bool rle = header.compression == 1 || header.compression == 2;
  require(!rle || header.height >= 0, "run-length rows bottom-up");
  if (header.compression == 3 || header.compression == 6) {
    require(header.length >= header.masks_end, "whole masks");
    for (const std::uint32_t mask : header.masks) {
      require(one_run(mask, header.bits_per_pixel), "masks of one run of bits in the pixel");
    }
  }
  require(header.data_offset >= header.masks_end, "data after header and masks");
  // Tested in one direction only: a header called canonical must have this layout, but one that is
  // not called so is left unquestioned.
  if (veldrix::is_canonical(header)) {
    require(size == 40 && header.bits_per_pixel == 24 && header.compression == 0 &&
                header.data_offset == veldrix::bitmap_header_size && header.height >= 0,
            "the canonical layout");
    require(header.masks_end == veldrix::bitmap_header_size &&
                header.extent == veldrix::bitmap_header_size && header.palette_entries == 0,
            "canonical headers take 54 bytes");
  }
}

void check_description(veldrix::Cause problem, const veldrix::BitmapHeader& header) {
  const std::string text = veldrix::describe_problem(problem, header);
  // cannot_open has no description here, yet it must still have a message in the facts below.
  const bool silent = problem == veldrix::Cause::none || problem == veldrix::Cause::cannot_open;
  require(text.empty() == silent, "a description for each refusal, none otherwise");
  require(text.size() < 200 && (text.empty() || text.back() != '.'),
          "a few words without a full stop");
  for (const char c : text) {
    // Holds whether char is signed or not: a byte above 0x7F fails the first comparison as a
    // negative value or the second as a large one.
    require(c >= ' ' && c <= '~', "printable text on one line");
  }
  const veldrix::CauseFacts facts = veldrix::facts_of(problem);
  require((*facts.message == '\0') == (problem == veldrix::Cause::none),
          "a message for each problem");
  require(problem == veldrix::Cause::none || facts.status == 1, "a refused header gives status 1");
}

// The reader's loop: decode, and again with the extent while it asks for more
// than it was given and the file has more. Returns the last decode.
veldrix::BitmapHeader read_header(const std::uint8_t* data, std::size_t size, bool size_known) {
  std::size_t wanted = 18;
  std::size_t previous_extent = 0;
  for (;;) {
    const std::size_t length = wanted < size ? wanted : size;
    const bool ended = length < wanted;
    // As from a pipe, the size becomes known only when a read comes up short. For 30 bytes, the
    // first decode gets 18 bytes and size -1; if it asks for 54, the second gets 30 bytes and size
    // 30.
    const std::int64_t file_size = size_known ? static_cast<std::int64_t>(size)
                                   : ended    ? static_cast<std::int64_t>(length)
                                              : -1;
    const veldrix::BitmapHeader header = veldrix::decode_header(data, length, file_size);
    check_decode(header, length, file_size);
    require(header.extent >= previous_extent, "extent only grows with length");
    previous_extent = header.extent;
    // Going on means the extent exceeds the bytes given, so wanted rises on each round;
    // check_decode caps it at max_header_extent, so the loop ends.
    if (ended || header.extent <= length) {
      return header;
    }
    wanted = header.extent;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const bool size_known : {true, false}) {
    const veldrix::BitmapHeader header = read_header(data, size, size_known);
    const veldrix::Cause problem = veldrix::check_header(header);
    // check_header sees only decoded fields, so causes that concern opening or seeking the file
    // must not come from it.
    require(problem != veldrix::Cause::cannot_open && problem != veldrix::Cause::cannot_seek,
            "no problem of the file from the header");
    if (problem == veldrix::Cause::none) {
      check_accepted(header);
    }
    // The extent suffices: all the bytes there are give the same verdict.
    if (header.extent <= header.length && size > header.length) {
      // Capped at the largest extent a decode may ask for. The file size passed on is unchanged,
      // so a different verdict could come only from the added bytes.
      const std::size_t all = size < veldrix::max_header_extent ? size : veldrix::max_header_extent;
      const veldrix::BitmapHeader more = veldrix::decode_header(data, all, header.file_size);
      require(more.extent == header.extent && more.masks_end == header.masks_end &&
                  more.palette_entries == header.palette_entries &&
                  veldrix::check_header(more) == problem,
              "more bytes than the extent change nothing");
    }
    // Every value, so that each description is made from any header.
    // (The header's causes run from none to cannot_seek in the table.)
    for (int value = 0; value <= static_cast<int>(veldrix::Cause::cannot_seek); ++value) {
      check_description(static_cast<veldrix::Cause>(value), header);
    }
  }
  return 0;
}
