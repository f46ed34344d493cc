#include "formats/bmp/bmp_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/gray_level.h"

namespace veldrix {

namespace {

RowRead stream_result(const ByteReader& stream) {
  return stream.state == ReadResult::failed ? RowRead::failed : RowRead::ended;
}

// Reads the alignment bytes after a row's last pixel.
RowRead finish_row(SourceBitmap& bitmap, PixelRows& run) {
  run.rows_end = true;
  run.alignment = bitmap.alignment_bytes;
  bitmap.in_row = false;
  ++bitmap.rows_done;
  ByteReader& in = bitmap.stream;
  std::size_t have = 0;
  const std::size_t count = bitmap.alignment & 3u;  // width % 4
  while (have < count && next_byte(in, bitmap.alignment_bytes[have])) {
    ++have;
  }
  if (have == count) {
    run.alignment_count = have;
    return RowRead::rows;
  }
  // The end of the file: after the last row the missing bytes read as 255
  // and the picture is whole; before it the next row finds the end. A read
  // error is found by the next row, or by finish_source_bitmap() after the last.
  if (bitmap.rows_done == bitmap.height && in.state == ReadResult::ended) {
    for (; have < count; ++have) {
      bitmap.alignment_bytes[have] = 255;
    }
    run.alignment_count = have;
  }
  return RowRead::rows;
}

// The alignment bytes of every row of a decoded layout.
const unsigned char zero_alignment[3] = {};

// Puts the next byte of the stream at target: inside the block, by reading
// on, or by a seek where the stream can (a failed seek is a read error).
void move_to(ByteReader& in, std::uint64_t target) {
  for (;;) {
    const std::uint64_t end = in.offset + in.filled;
    if (target >= in.offset && target <= end) {
      in.position = static_cast<std::size_t>(target - in.offset);
      return;
    }
    if (target > end && (in.size < 0 || target - end < read_block_size)) {
      in.position = in.filled;
      if (refill(in) != ReadResult::ok) {
        return;
      }
      continue;
    }
    if (!seek_reader(in, target)) {
      in.state = ReadResult::failed;
    }
    return;
  }
}

// Returns false if memory for the decoder's state runs out.
bool start_decoding(SourceBitmap& bitmap, const unsigned char* bytes) {
  const BitmapHeader& header = bitmap.header;
  bitmap.decoded.reset(new (std::nothrow)
                           DecodedRows());  // NOLINT(modernize-make-unique): may fail
  if (bitmap.decoded == nullptr) {
    return false;
  }
  DecodedRows& d = *bitmap.decoded;
  d.bits_per_pixel = header.bits_per_pixel;
  d.top_down = header.height < 0;
  d.data_offset = header.data_offset;
  d.row_size = stored_row_size(static_cast<std::uint32_t>(header.width), header.bits_per_pixel);
  const std::uint32_t* masks = header.masks;
  const unsigned char* entries = bytes + header.palette_offset;
  if (header.compression == 1 || header.compression == 2) {
    d.family = RowFamily::rle;
    make_palette_rows(d.palette, 8, entries, header.palette_entries, header.palette_entry_size);
    make_palette_levels(d.palette_levels, d.palette);
    start_rle(d.rle, header.compression == 2, static_cast<std::uint32_t>(bitmap.width),
              static_cast<std::uint32_t>(bitmap.height));
    move_to(bitmap.stream, d.data_offset);
  } else if (header.bits_per_pixel <= 8) {
    d.family = RowFamily::palette;
    make_palette_rows(d.palette, header.bits_per_pixel, entries, header.palette_entries,
                      header.palette_entry_size);
    make_palette_levels(d.palette_levels, d.palette);
  } else if (bitmap.background.wanted && header.alpha_mask != 0) {
    d.family = RowFamily::alpha_fields;
    std::copy(header.masks, header.masks + 3, d.alpha_masks);
    d.alpha_masks[3] = header.alpha_mask;
    d.background = bitmap.background;
  } else if (header.bits_per_pixel == 24 || (header.bits_per_pixel == 32 && masks[0] == 0xFF0000u &&
                                             masks[1] == 0xFF00u && masks[2] == 0xFFu)) {
    d.family = RowFamily::direct;
    make_field_levels(d.field_levels, masks, header.bits_per_pixel);
  } else {
    d.family = RowFamily::bit_fields;
    make_bit_fields(d.fields, masks, header.bits_per_pixel);
    make_field_levels(d.field_levels, masks, header.bits_per_pixel);
  }
  return true;
}

// The stored bytes [first, first + count) of stored row row, at bytes (a
// view into the read block, or a copy where a block end splits them).
// Returns how many of them the file holds.
std::size_t stored_bytes(SourceBitmap& bitmap, std::uint64_t row, std::uint64_t first,
                         std::size_t count, const unsigned char*& bytes) {
  ByteReader& in = bitmap.stream;
  DecodedRows& d = *bitmap.decoded;
  // In a file of known size (every top-down one is) a row that starts past
  // the end is not there, and its offset might not even fit in 64 bits.
  if (in.size >= 0 && row > static_cast<std::uint64_t>(in.size) / d.row_size) {
    return 0;
  }
  const std::uint64_t row_start = d.data_offset + row * d.row_size;
  const std::uint64_t target = row_start + first;
  if (d.top_down && !(target >= in.offset && target + count <= in.offset + in.filled)) {
    // Read a block that ends with this row, so that the rows after it in PIX
    // order (stored before it) come from the same block.
    const std::uint64_t row_end = row_start + d.row_size;
    std::uint64_t start = target;
    if (d.row_size <= read_block_size) {
      start = row_end > d.data_offset + read_block_size ? row_end - read_block_size : d.data_offset;
    }
    if (!seek_reader(in, start)) {
      in.state = ReadResult::failed;
      return 0;
    }
  }
  move_to(in, target);
  if (bytes_ready(in) >= count) {
    bytes = read_pointer(in);
    skip(in, count);
    return count;
  }
  std::size_t have = 0;
  while (have < count) {
    if (bytes_ready(in) == 0 && refill(in) != ReadResult::ok) {
      break;
    }
    std::size_t take = count - have;
    take = bytes_ready(in) < take ? bytes_ready(in) : take;
    std::memcpy(d.stored + have, read_pointer(in), take);
    skip(in, take);
    have += take;
  }
  bytes = d.stored;
  return have;
}

// The RLE pixels of PIX row row from column begin up to end into out, as
// triples or levels. Returns how many the data settles, from begin on.
std::uint32_t decode_rle_window(SourceBitmap& bitmap, std::uint32_t row, std::uint32_t begin,
                                std::uint32_t end, unsigned char* out) {
  DecodedRows& d = *bitmap.decoded;
  ByteReader& in = bitmap.stream;
  const RleWindow window{row, begin, end};
  const std::uint32_t count = end - begin;
  std::memset(bitmap.levels ? out : d.indices, bitmap.levels ? d.palette_levels.level[0] : 0,
              count);
  for (;;) {
    skip(in, bitmap.levels
                 ? decode_rle_levels(d.rle, window, read_pointer(in), bytes_ready(in),
                                     d.palette_levels, out)
                 : decode_rle(d.rle, window, read_pointer(in), bytes_ready(in), d.indices));
    if (rle_window_done(d.rle, window) || refill(in) != ReadResult::ok) {
      break;
    }
  }
  const std::uint32_t known = rle_window_known(d.rle, window);
  if (!bitmap.levels) {
    decode_palette_pixels(d.palette, d.indices, known, out);
  }
  return known;
}

// got stored pixels into out, as triples or levels.
void decode_stored(const DecodedRows& d, bool levels, const unsigned char* stored, std::size_t got,
                   unsigned char* out) {
  switch (d.family) {
    case RowFamily::palette:
      if (levels) {
        decode_palette_levels(d.palette_levels, stored, got, out);
      } else {
        decode_palette_pixels(d.palette, stored, got, out);
      }
      break;
    case RowFamily::alpha_fields:  // triples only: see allow_levels()
      decode_alpha_field_pixels(d.alpha_masks, d.bits_per_pixel, stored, got, d.background, out);
      break;
    case RowFamily::bit_fields:
      if (levels) {
        decode_field_levels(d.field_levels, stored, got, out);
      } else {
        decode_bit_field_pixels(d.fields, stored, got, out);
      }
      break;
    default:
      if (!levels) {
        decode_direct_pixels(d.bits_per_pixel, stored, got, out);
      } else if (d.bits_per_pixel == 24) {
        gray_levels(stored, got, out);
      } else {
        decode_field_levels(d.field_levels, stored, got, out);
      }
      break;
  }
}

// Decodes the pixels of PIX row row from column begin up to end into out.
// Returns how many of them the file holds, from begin on.
std::uint32_t decode_window(SourceBitmap& bitmap, std::uint32_t row, std::uint32_t begin,
                            std::uint32_t end, unsigned char* out) {
  DecodedRows& d = *bitmap.decoded;
  const std::uint32_t count = end - begin;
  if (d.family == RowFamily::rle) {
    return decode_rle_window(bitmap, row, begin, end, out);
  }
  const std::uint32_t bits = d.bits_per_pixel;
  const std::uint64_t stored_row =
      d.top_down ? static_cast<std::uint64_t>(bitmap.height) - 1 - row : row;
  const std::uint64_t first = std::uint64_t{begin} * bits / 8;
  const std::uint64_t last = (std::uint64_t{end} * bits + 7) / 8;
  const unsigned char* stored = nullptr;
  const std::size_t have =
      stored_bytes(bitmap, stored_row, first, static_cast<std::size_t>(last - first), stored);
  std::size_t got = bits < 8 ? have * (8 / bits) : have / (bits / 8);
  got = got < count ? got : count;
  if (got > 0) {
    decode_stored(d, bitmap.levels, stored, got, out);
  }
  return static_cast<std::uint32_t>(got);
}

// The file ends got pixels into a row whose triples go to pixels: those are
// handed out next, then the end.
void end_picture(DecodedRows& d, const ByteReader& in, const unsigned char* pixels,
                 std::uint32_t got) {
  d.cut = true;
  d.cut_read = stream_result(in);
  d.cut_pixels = pixels;
  d.cut_part = got;
}

}  // namespace

Problem open_source_bitmap(const std::string& name, SourceBitmap& bitmap) {
  ByteReader stream;
  if (!open_reader(stream, name)) {
    bitmap = SourceBitmap{};
    return {Cause::cannot_open, name, system_cause(stream.error, "cannot be opened")};
  }
  return start_source_bitmap(std::move(stream), name, bitmap);
}

Problem start_source_bitmap(ByteReader&& stream, const std::string& name, SourceBitmap& bitmap,
                            const Background& background) {
  bitmap = SourceBitmap{};
  bitmap.background = background;
  bitmap.stream = std::move(stream);
  bitmap.name = name;
  // The header, masks and palette, read as far as each decode says.
  unsigned char bytes[max_header_extent];
  std::size_t length = 0;
  std::size_t wanted = 18;
  BitmapHeader header;
  for (;;) {
    while (length < wanted && next_byte(bitmap.stream, bytes[length])) {
      ++length;
    }
    const bool ended = length < wanted;
    const std::int64_t size = bitmap.stream.size >= 0 ? bitmap.stream.size
                              : ended                 ? static_cast<std::int64_t>(length)
                                                      : -1;
    header = decode_header(bytes, length, size);
    if (ended || header.extent <= length) {
      break;
    }
    wanted = header.extent;
  }
  bitmap.header = header;
  // A file that cannot be read (a folder, a read error) cannot be opened.
  Cause problem =
      bitmap.stream.state == ReadResult::failed ? Cause::cannot_open : check_header(header);
  if (problem == Cause::none && header.height < 0 && bitmap.stream.size < 0) {
    problem = Cause::cannot_seek;
  }
  if (problem != Cause::none) {
    close_source_bitmap(bitmap);
    return {problem, name,
            problem == Cause::cannot_open ? system_cause(bitmap.stream.error, "cannot be opened")
                                          : describe_problem(problem, header)};
  }
  bitmap.opened = reader_stamp(bitmap.stream);
  bitmap.width = header.width;
  bitmap.height = header.height < 0 ? -header.height : header.height;
  bitmap.alignment = static_cast<std::size_t>(bitmap.width % 4);
  bitmap.canonical = is_canonical(header);
  if (bitmap.canonical) {
    std::memcpy(bitmap.header_bytes, bytes, bitmap_header_size);
  } else if (!start_decoding(bitmap, bytes)) {
    close_source_bitmap(bitmap);
    return {Cause::no_memory, name, "not enough memory"};
  }
  return {};
}

namespace {

// Whole rows of a picture whose rows fit in a batch; false (with nothing
// handed out) when the first of them is cut.
bool read_decoded_whole_rows(SourceBitmap& bitmap, PixelRows& rows, std::size_t max_rows) {
  DecodedRows& d = *bitmap.decoded;
  const auto width = static_cast<std::uint32_t>(bitmap.width);
  const std::size_t pixel_size = bitmap.levels ? 1 : 3;
  const std::size_t stride = pixel_size * width + bitmap.alignment;
  const auto left = static_cast<std::size_t>(bitmap.height - bitmap.rows_done);
  const std::size_t count = std::max(
      std::min({max_batch_pixels / width, max_rows, max_batch_rows, left}), std::size_t{1});
  std::size_t whole = 0;
  for (; whole < count; ++whole) {
    unsigned char* out = d.rows + whole * stride;
    const std::uint32_t row =
        static_cast<std::uint32_t>(bitmap.rows_done) + static_cast<std::uint32_t>(whole);
    const std::uint32_t got = decode_window(bitmap, row, 0, width, out);
    if (got < width) {
      end_picture(d, bitmap.stream, out, got);
      break;
    }
    // The decoders of levels may have written past the row.
    std::memset(out + pixel_size * width, 0, bitmap.alignment);
  }
  if (whole == 0) {
    return false;
  }
  rows.pixels = d.rows;
  rows.count = width;
  rows.rows = whole;
  rows.stride = stride;
  rows.rows_end = true;
  rows.alignment = d.rows + pixel_size * width;
  rows.alignment_count = bitmap.alignment;
  rows.levels = bitmap.levels;
  bitmap.rows_done += static_cast<std::int32_t>(whole);
  return true;
}

// A part of a wide row; false (with nothing handed out) when it is cut.
bool read_decoded_part(SourceBitmap& bitmap, PixelRows& rows) {
  DecodedRows& d = *bitmap.decoded;
  const auto width = static_cast<std::uint32_t>(bitmap.width);
  const std::uint32_t left = width - d.column;
  const std::uint32_t count = left < max_batch_pixels ? left : std::uint32_t{max_batch_pixels};
  const std::uint32_t got = decode_window(bitmap, static_cast<std::uint32_t>(bitmap.rows_done),
                                          d.column, d.column + count, d.rows);
  if (got < count) {
    end_picture(d, bitmap.stream, d.rows, got);
    return false;
  }
  rows.pixels = d.rows;
  rows.count = count;
  rows.rows = 1;
  rows.stride = (bitmap.levels ? 1 : 3) * std::size_t{count};
  rows.levels = bitmap.levels;
  d.column += count;
  if (d.column == width) {
    d.column = 0;
    rows.rows_end = true;
    rows.alignment = zero_alignment;
    rows.alignment_count = bitmap.alignment;
    ++bitmap.rows_done;
  }
  return true;
}

}  // namespace

RowRead read_decoded_rows(SourceBitmap& bitmap, PixelRows& rows, std::size_t max_rows) {
  rows = PixelRows{};
  DecodedRows& d = *bitmap.decoded;
  if (d.cut_part > 0) {
    // The pixels of the cut row, after the whole rows before it.
    rows.pixels = d.cut_pixels;
    rows.count = d.cut_part;
    rows.rows = 1;
    rows.stride = (bitmap.levels ? 1 : 3) * d.cut_part;
    rows.levels = bitmap.levels;
    d.cut_part = 0;
    return RowRead::rows;
  }
  if (d.cut) {
    return d.cut_read;
  }
  const bool whole_rows = bitmap.width <= std::int32_t{max_batch_pixels} && d.column == 0;
  if (whole_rows ? read_decoded_whole_rows(bitmap, rows, max_rows)
                 : read_decoded_part(bitmap, rows)) {
    return RowRead::rows;
  }
  return read_decoded_rows(bitmap, rows, max_rows);  // the cut row or the end
}

RowRead read_pixel_rows_in_parts(SourceBitmap& bitmap, PixelRows& run) {
  run = PixelRows{};
  run.rows = 1;
  if (!bitmap.in_row) {
    bitmap.in_row = true;
    bitmap.row_left = static_cast<std::size_t>(bitmap.width);
  }
  if (bitmap.row_left > 0) {
    ByteReader& in = bitmap.stream;
    std::size_t ready = bytes_ready(in) / 3;
    if (ready > 0) {
      ready = ready < bitmap.row_left ? ready : bitmap.row_left;
      run.count = ready < max_batch_pixels ? ready : max_batch_pixels;
      run.pixels = read_pointer(in);
      skip(in, run.count * 3);
    } else {
      // The next pixel straddles two blocks, or the file ends.
      for (unsigned char& byte : bitmap.split_pixel) {
        if (!next_byte(in, byte)) {
          run.rows = 0;
          return stream_result(in);
        }
      }
      run.count = 1;
      run.pixels = bitmap.split_pixel;
    }
    bitmap.row_left -= run.count;
    // Reading alignment bytes from the next block would overwrite the pixels
    // just handed out: the row then ends at the next call.
    const bool viewed = run.pixels != bitmap.split_pixel;
    if (bitmap.row_left > 0 || (viewed && bytes_ready(in) < bitmap.alignment)) {
      return RowRead::rows;
    }
  }
  return finish_row(bitmap, run);
}

namespace {

// Where a cut file ended, for standard error: the byte, of how many an
// uncompressed file of that header has, and the row it was in.
std::string truncation_cause(const SourceBitmap& bitmap, std::int32_t row) {
  const BitmapHeader& header = bitmap.header;
  const std::uint64_t end = header.file_size >= 0 ? static_cast<std::uint64_t>(header.file_size)
                                                  : bitmap.stream.offset + bitmap.stream.filled;
  const bool uncompressed =
      header.compression == 0 || header.compression == 3 || header.compression == 6;
  const std::uint64_t whole =
      header.data_offset +
      static_cast<std::uint64_t>(bitmap.height) *
          stored_row_size(static_cast<std::uint32_t>(bitmap.width), header.bits_per_pixel);
  std::string text = "ends at byte ";
  text += std::to_string(end);
  if (uncompressed) {
    text += " of ";
    text += std::to_string(whole);
  }
  text += ", in row ";
  text += std::to_string(row + std::int64_t{1});
  text += " of ";
  text += std::to_string(bitmap.height);
  return text;
}

}  // namespace

Problem finish_source_bitmap(const SourceBitmap& bitmap, RowRead how, std::int32_t row) {
  const std::string& name = bitmap.name;
  if (how == RowRead::failed || bitmap.stream.state == ReadResult::failed) {
    return {Cause::read_error, name, system_cause(bitmap.stream.error, "read error")};
  }
  if (!same_stamp(bitmap.opened, reader_stamp(bitmap.stream))) {
    return {Cause::source_changed, name, "changed while it was read"};
  }
  if (how != RowRead::rows) {
    return {Cause::truncated, name, truncation_cause(bitmap, row)};
  }
  return {};
}

void close_source_bitmap(SourceBitmap& bitmap) { close_reader(bitmap.stream); }

void allow_levels(SourceBitmap& bitmap) {
  bitmap.levels = !bitmap.canonical && bitmap.decoded->family != RowFamily::alpha_fields;
}

namespace {

RowRead read_bitmap_rows(void* reader, PixelRows& rows, std::size_t max_rows) {
  return read_pixel_rows(*static_cast<SourceBitmap*>(reader), rows, max_rows);
}

Problem finish_bitmap(void* reader, RowRead how, std::int32_t row) {
  return finish_source_bitmap(*static_cast<SourceBitmap*>(reader), how, row);
}

void close_bitmap(void* reader) { close_source_bitmap(*static_cast<SourceBitmap*>(reader)); }

void allow_bitmap_levels(void* reader) { allow_levels(*static_cast<SourceBitmap*>(reader)); }

constexpr RowSourceCalls bitmap_calls = {read_bitmap_rows, finish_bitmap, close_bitmap,
                                         allow_bitmap_levels};

constexpr std::uint64_t most_bytes = ~std::uint64_t{0};

}  // namespace

RowSource bitmap_row_source(SourceBitmap& bitmap) {
  RowSource source;
  PictureFacts& facts = source.facts;
  facts.width = bitmap.width;
  facts.height = bitmap.height;
  facts.x_resolution = bitmap.header.x_resolution;
  facts.y_resolution = bitmap.header.y_resolution;
  facts.copy_header = bitmap.canonical ? bitmap.header_bytes : nullptr;
  facts.keeps_cut_rows = true;
  // Uncompressed, a bitmap holds no more than 8 pixels in a byte (1-bit
  // pixels) after the smallest header.
  const std::int64_t size = bitmap.stream.size;
  const std::uint64_t stored = size > std::int64_t{bitmap_header_size}
                                   ? static_cast<std::uint64_t>(size) - bitmap_header_size
                                   : 0;
  facts.most_pixels = size < 0 ? most_bytes : stored > most_bytes / 8 ? most_bytes : stored * 8;
  source.identity = bitmap.opened.identity;
  source.reader = &bitmap;
  source.calls = &bitmap_calls;
  return source;
}

}  // namespace veldrix
