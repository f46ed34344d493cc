#include "formats/top_first.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "io/destination.h"
#include "io/spool.h"

namespace veldrix {

Cause check_picture_bounds(std::int64_t width, std::int64_t height, std::int64_t file_size) {
  constexpr std::int64_t most_side = 0x7FFFFFFF;
  if (width < 0 || height < 0 || width > most_side || height > most_side) {
    return Cause::too_large;
  }
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (file_size >= 0 && pixels > (std::uint64_t{1} << 20) &&
      (pixels - 1) / (std::uint64_t{1} << 14) >= static_cast<std::uint64_t>(file_size)) {
    return Cause::too_large;
  }
  return Cause::none;
}

int exif_orientation(const unsigned char* tiff, std::size_t size) {
  if (size < 8) {
    return 1;
  }
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) {
    return 1;
  }
  const auto u16 = [tiff, little](std::size_t at) {
    return little ? static_cast<unsigned>(tiff[at] | tiff[at + 1] << 8)
                  : static_cast<unsigned>(tiff[at] << 8 | tiff[at + 1]);
  };
  const auto u32 = [&u16, little](std::size_t at) {
    return little ? u16(at) | std::uint32_t{u16(at + 2)} << 16
                  : std::uint32_t{u16(at)} << 16 | u16(at + 2);
  };
  if (u16(2) != 42) {
    return 1;
  }
  const std::uint32_t directory = u32(4);
  if (directory > size - 2) {
    return 1;
  }
  const unsigned entries = u16(directory);
  for (unsigned i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + std::size_t{12} * i;
    if (entry + 12 > size) {
      break;
    }
    // Tag 0x0112, type SHORT, one value, held in the entry itself.
    if (u16(entry) == 0x0112) {
      const unsigned value = u16(entry + 2) == 3 ? u16(entry + 8) : 0;
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

namespace {

// Bytes of the spool's rows written at once, and read back at once for
// pictures whose rows are not turned; a band of stored columns for those
// that are holds at most band_bytes.
constexpr std::size_t spool_block = std::size_t{1} << 20;
constexpr std::size_t band_bytes = std::size_t{16} << 20;

}  // namespace

struct TopFirstSource {
  TopFirstPicture picture;
  std::string pix_name;                   // the spool goes beside it, and its failures are its
  TemporaryFiles* temporaries = nullptr;  // notes the spool's name while it has one
  int spool = -1;
  bool decoded = false;
  Problem problem;  // why the rows stop, once decoded
  std::int32_t stored_rows = 0;
  std::int32_t width = 0;  // as shown
  std::int32_t height = 0;
  bool turned = false;  // orientations 5 to 8
  bool direct = false;  // rows read from the file where they lie, no spool
  std::int32_t rows_done = 0;
  std::uint32_t column = 0;  // first column of the next part of a wide row
  // Rows to be written to the spool, then rows (or a band of columns) read.
  std::unique_ptr<unsigned char[]> block;
  std::size_t block_size = 0;
  std::size_t pending = 0;         // bytes of rows in block not yet written
  int spool_error = -1;            // errno of the spool write that failed; -1 while none has
  std::int64_t cached_first = -1;  // first stored row (or column) in block
  std::int64_t cached_count = 0;
  unsigned char rows[3 * max_batch_pixels + 3 * max_batch_rows] = {};
};

namespace {

std::uint64_t stored_row_bytes(const TopFirstSource& s) {
  return 3 * std::uint64_t{static_cast<std::uint32_t>(s.picture.width)};
}

Problem spool_problem(const TopFirstSource& s, int error) {
  return {Cause::pix_write, s.pix_name, system_cause(error, "write error")};
}

// Writes the rows waiting in the block, which end where the rows taken so
// far end.
bool flush_pending(TopFirstSource& s) {
  const std::uint64_t at =
      static_cast<std::uint64_t>(s.stored_rows) * stored_row_bytes(s) - s.pending;
  const bool written = s.pending == 0 || write_spool(s.spool, s.block.get(), s.pending, at);
  s.pending = 0;
  if (!written) {
    s.spool_error = errno;
  }
  return written;
}

bool take_row(void* context, const unsigned char* bgr) {
  TopFirstSource& s = *static_cast<TopFirstSource*>(context);
  if (s.stored_rows >= s.picture.height) {
    return true;  // a decoder that gives more rows than it said: ignored
  }
  const auto bytes = static_cast<std::size_t>(stored_row_bytes(s));
  if (s.pending + bytes > s.block_size && !flush_pending(s)) {
    return false;
  }
  if (bytes > s.block_size) {
    // A row longer than the block goes straight to the spool.
    if (!write_spool(s.spool, bgr, bytes,
                     static_cast<std::uint64_t>(s.stored_rows) * stored_row_bytes(s))) {
      s.spool_error = errno;
      return false;
    }
  } else {
    std::memcpy(s.block.get() + s.pending, bgr, bytes);
    s.pending += bytes;
  }
  ++s.stored_rows;
  return true;
}

struct MappedSpool {
  unsigned char* bytes = nullptr;
  std::uint64_t row_bytes = 0;
  std::uint64_t dropped = 0;  // the pages before are let go
};

void drop_done_rows(void* context, std::int32_t rows) {
  MappedSpool& map = *static_cast<MappedSpool*>(context);
  map.dropped =
      drop_mapped_pages(map.bytes, map.dropped, static_cast<std::uint64_t>(rows) * map.row_bytes);
}

// Decodes every row straight into the spool, mapped. Returns false, having
// decoded nothing, where the spool cannot be mapped.
bool decode_mapped(TopFirstSource& s) {
  const std::uint64_t size =
      stored_row_bytes(s) * static_cast<std::uint64_t>(std::max(s.picture.height, 0));
  MappedSpool map{map_spool(s.spool, size), stored_row_bytes(s), 0};
  if (map.bytes == nullptr) {
    return false;
  }
  PictureSpace space{map.bytes, &map, drop_done_rows};
  s.problem = s.picture.decoder.decode_into(s.picture.decoder.state, space);
  unmap_spool(map.bytes, size);
  if (!failed(s.problem)) {
    s.stored_rows = s.picture.height;
  }
  return true;
}

// Decodes every row into the spool, once.
void decode_into_spool(TopFirstSource& s) {
  s.decoded = true;
  s.spool = open_spool(folder_part(s.pix_name), s.temporaries);
  if (s.spool < 0) {
    s.problem = spool_problem(s, errno);
    return;
  }
  if (s.picture.decoder.decode_into == nullptr || !decode_mapped(s)) {
    RowSink sink{&s, take_row};
    s.problem = s.picture.decoder.decode(s.picture.decoder.state, sink);
  }
  if (!failed(s.problem)) {
    flush_pending(s);
  }
  if (s.spool_error >= 0) {
    s.problem = spool_problem(s, s.spool_error);
  } else if (!failed(s.problem) && s.stored_rows < s.picture.height) {
    // The decoder stopped short without a word.
    s.problem = {Cause::truncated, s.picture.name, "ends before its last row"};
  }
  s.cached_first = -1;
}

// The stored pixel that PIX pixel (x, y) shows, as stored column and row.
struct StoredPlace {
  std::int64_t column, row;
};

StoredPlace stored_place(const TopFirstSource& s, std::int64_t x, std::int64_t y) {
  const std::int64_t w = s.picture.width;
  const std::int64_t h = s.picture.height;
  const std::int64_t top = s.height - 1 - y;  // the row as shown, from the top
  switch (s.picture.orientation) {
    case 2:
      return {w - 1 - x, top};
    case 3:
      return {w - 1 - x, h - 1 - top};
    case 4:
      return {x, h - 1 - top};
    case 5:
      return {top, x};
    case 6:
      return {top, h - 1 - x};
    case 7:
      return {w - 1 - top, h - 1 - x};
    case 8:
      return {w - 1 - top, x};
    default:
      return {x, top};
  }
}

// Loads the stored rows (or, turned, the band of stored columns) around
// first, for reads that go toward lower numbers when downward is set.
bool load_block(TopFirstSource& s, std::int64_t first, bool downward) {
  const std::uint64_t row_bytes = stored_row_bytes(s);
  if (!s.turned) {
    const std::int64_t count =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(s.block_size / row_bytes));
    std::int64_t start = downward ? first - count + 1 : first;
    start = std::max<std::int64_t>(0, std::min<std::int64_t>(start, s.picture.height - count));
    const std::int64_t rows = std::min<std::int64_t>(count, s.picture.height - start);
    s.cached_first = start;
    s.cached_count = rows;
    if (s.direct) {
      s.problem =
          s.picture.decoder.read_rows_at(s.picture.decoder.state, static_cast<std::int32_t>(start),
                                         static_cast<std::int32_t>(rows), s.block.get());
      return !failed(s.problem);
    }
    return read_spool(s.spool, s.block.get(),
                      static_cast<std::size_t>(static_cast<std::uint64_t>(rows) * row_bytes),
                      static_cast<std::uint64_t>(start) * row_bytes);
  }
  const std::int64_t height = s.picture.height;
  const std::int64_t count = std::max<std::int64_t>(
      1, std::min<std::int64_t>(
             s.picture.width,
             static_cast<std::int64_t>(s.block_size / (3 * static_cast<std::uint64_t>(height)))));
  std::int64_t start = downward ? first - count + 1 : first;
  start = std::max<std::int64_t>(0, std::min<std::int64_t>(start, s.picture.width - count));
  s.cached_first = start;
  s.cached_count = count;
  const auto band_row = static_cast<std::size_t>(3 * count);
  for (std::int64_t row = 0; row < height; ++row) {
    if (!read_spool(
            s.spool, s.block.get() + static_cast<std::size_t>(row) * band_row, band_row,
            static_cast<std::uint64_t>(row) * row_bytes + 3 * static_cast<std::uint64_t>(start))) {
      return false;
    }
  }
  return true;
}

bool mirrored(const TopFirstSource& s) {
  return s.picture.orientation == 2 || s.picture.orientation == 3;
}

// A part of a stored row longer than the block, read straight from the
// spool: count pixels from the stored place first on, toward lower columns
// when mirrored.
bool read_wide_part(TopFirstSource& s, StoredPlace first, std::size_t count, unsigned char* out) {
  const bool backward = mirrored(s);
  const std::int64_t begin =
      backward ? first.column - static_cast<std::int64_t>(count) + 1 : first.column;
  if (!read_spool(s.spool, out, 3 * count,
                  static_cast<std::uint64_t>(first.row) * stored_row_bytes(s) +
                      3 * static_cast<std::uint64_t>(begin))) {
    return false;
  }
  if (backward) {
    for (std::size_t i = 0, j = count - 1; i < j; ++i, --j) {
      std::swap_ranges(out + 3 * i, out + 3 * i + 3, out + 3 * j);
    }
  }
  return true;
}

// count pixels of one stored row in the block, from the stored place first.
void copy_from_rows(const TopFirstSource& s, StoredPlace first, std::size_t count,
                    unsigned char* out) {
  const unsigned char* row =
      s.block.get() + static_cast<std::size_t>(first.row - s.cached_first) * stored_row_bytes(s);
  if (!mirrored(s)) {
    std::memcpy(out, row + 3 * static_cast<std::size_t>(first.column), 3 * count);
    return;
  }
  const auto column = static_cast<std::size_t>(first.column);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out + 3 * i, row + 3 * (column - i), 3);
  }
}

// count pixels of one stored column in the band, from the stored place first.
void copy_from_band(const TopFirstSource& s, StoredPlace first, std::size_t count,
                    unsigned char* out) {
  const auto band_row = static_cast<std::size_t>(3 * s.cached_count);
  const unsigned char* column =
      s.block.get() + 3 * static_cast<std::size_t>(first.column - s.cached_first);
  const auto row = static_cast<std::size_t>(first.row);
  // Shown from left to right, 6 and 7 walk the stored rows upward.
  const bool upward = s.picture.orientation == 6 || s.picture.orientation == 7;
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out + 3 * i, column + (upward ? row - i : row + i) * band_row, 3);
  }
}

// The count pixels of PIX row y from column x on, as triples at out.
bool fetch(TopFirstSource& s, std::int32_t y, std::uint32_t x, std::size_t count,
           unsigned char* out) {
  const StoredPlace first = stored_place(s, x, y);
  const std::int64_t wanted = s.turned ? first.column : first.row;
  if (wanted < s.cached_first || wanted >= s.cached_first + s.cached_count) {
    if (!s.turned && stored_row_bytes(s) > s.block_size) {
      return read_wide_part(s, first, count, out);
    }
    // Rows shown from the bottom up walk the stored rows (or columns) down
    // when the picture is stored top first as shown.
    const int o = s.picture.orientation;
    if (!load_block(s, wanted, o == 1 || o == 2 || o == 5 || o == 6)) {
      return false;
    }
  }
  if (s.turned) {
    copy_from_band(s, first, count, out);
  } else {
    copy_from_rows(s, first, count, out);
  }
  return true;
}

// A view of count pixels of PIX row y from column x on where they lie in the
// block as they are shown (not turned, not mirrored), loading it as needed:
// no copy. Null where a copy is needed, or on a failed read (s.problem).
const unsigned char* view(TopFirstSource& s, std::int32_t y, std::uint32_t x) {
  if (s.turned || mirrored(s) || stored_row_bytes(s) > s.block_size) {
    return nullptr;
  }
  const StoredPlace first = stored_place(s, x, y);
  if (first.row < s.cached_first || first.row >= s.cached_first + s.cached_count) {
    if (!load_block(s, first.row, s.picture.orientation == 1)) {
      return nullptr;
    }
  }
  return s.block.get() +
         static_cast<std::size_t>(first.row - s.cached_first) * stored_row_bytes(s) +
         3 * static_cast<std::size_t>(first.column);
}

RowRead fail_read(TopFirstSource& s, PixelRows& rows) {
  rows = PixelRows{};
  if (!failed(s.problem)) {
    s.problem = {Cause::read_error, s.picture.name, system_cause(errno, "read error")};
  }
  return RowRead::failed;
}

// Each row's alignment bytes, where a row is handed out alone.
const unsigned char zero_alignment[3] = {};

// Whole rows, at most max_rows, of a picture whose rows fit in a batch.
RowRead read_whole_rows(TopFirstSource& s, PixelRows& rows, std::size_t max_rows) {
  const auto width = static_cast<std::uint32_t>(s.width);
  const std::size_t alignment = width % 4;
  const std::size_t stride = 3 * std::size_t{width} + alignment;
  const auto left = static_cast<std::size_t>(s.height - s.rows_done);
  const std::size_t count =
      width == 0 ? std::min({max_rows, max_batch_rows, left})
                 : std::min({max_batch_pixels / width, max_rows, max_batch_rows, left});
  rows.count = width;
  rows.rows = count;
  rows.rows_end = true;
  rows.alignment_count = alignment;
  // One row: handed out from the block where it lies, as it is.
  const unsigned char* pixels = count == 1 && width > 0 ? view(s, s.rows_done, 0) : nullptr;
  if (pixels != nullptr) {
    rows.pixels = pixels;
    rows.stride = 3 * std::size_t{width};
    rows.alignment = zero_alignment;
    ++s.rows_done;
    return RowRead::rows;
  }
  for (std::size_t r = 0; r < count && !failed(s.problem); ++r) {
    unsigned char* out = s.rows + r * stride;
    if (width > 0 && !fetch(s, s.rows_done + static_cast<std::int32_t>(r), 0, width, out)) {
      return fail_read(s, rows);
    }
    std::memset(out + 3 * std::size_t{width}, 0, alignment);
  }
  if (failed(s.problem)) {
    return fail_read(s, rows);
  }
  rows.pixels = s.rows;
  rows.stride = stride;
  rows.alignment = s.rows + 3 * std::size_t{width};
  s.rows_done += static_cast<std::int32_t>(count);
  return RowRead::rows;
}

// The next part of a row wider than a batch.
RowRead read_row_part(TopFirstSource& s, PixelRows& rows) {
  const auto width = static_cast<std::uint32_t>(s.width);
  const std::uint32_t count = std::min<std::uint32_t>(width - s.column, max_batch_pixels);
  if (!fetch(s, s.rows_done, s.column, count, s.rows)) {
    return fail_read(s, rows);
  }
  rows.pixels = s.rows;
  rows.count = count;
  rows.rows = 1;
  rows.stride = 3 * std::size_t{count};
  s.column += count;
  if (s.column == width) {
    s.column = 0;
    rows.rows_end = true;
    rows.alignment = zero_alignment;
    rows.alignment_count = width % 4;
    ++s.rows_done;
  }
  return RowRead::rows;
}

RowRead read_top_first_rows(void* reader, PixelRows& rows, std::size_t max_rows) {
  TopFirstSource& s = *static_cast<TopFirstSource*>(reader);
  rows = PixelRows{};
  if (!s.decoded) {
    if (s.direct) {
      s.decoded = true;  // rows read from the file where they are
    } else {
      decode_into_spool(s);
    }
  }
  if (failed(s.problem)) {
    return RowRead::failed;
  }
  if (s.width <= static_cast<std::int32_t>(max_batch_pixels) && s.column == 0) {
    return read_whole_rows(s, rows, max_rows);
  }
  return read_row_part(s, rows);
}

Problem finish_top_first(void* reader, RowRead how, std::int32_t row) {
  (void)row;
  TopFirstSource& s = *static_cast<TopFirstSource*>(reader);
  if (failed(s.problem) || how != RowRead::rows) {
    return s.problem;
  }
  if (!same_stamp(s.picture.opened, regular_file_stamp(s.picture.name))) {
    return {Cause::source_changed, s.picture.name, "changed while it was read"};
  }
  // Read whole: the words of no cause are the file's note.
  const TopFirstDecoder& decoder = s.picture.decoder;
  const char* note = decoder.note != nullptr ? decoder.note(decoder.state) : "";
  return {Cause::none, *note != '\0' ? s.picture.name : std::string(), note};
}

void close_top_first(void* reader) {
  TopFirstSource& s = *static_cast<TopFirstSource*>(reader);
  if (s.picture.decoder.close != nullptr) {
    s.picture.decoder.close(s.picture.decoder.state);
    s.picture.decoder.close = nullptr;
  }
  close_spool(s.spool);
  s.spool = -1;
  s.block.reset();
}

constexpr RowSourceCalls top_first_calls = {read_top_first_rows, finish_top_first, close_top_first,
                                            nullptr};

}  // namespace

std::string first_of_note(const char* kind, std::int64_t count) {
  return count > 1 ? std::string(kind) + " 1 of " + std::to_string(count) + " read" : std::string();
}

TopFirstSource* make_top_first_source(TopFirstPicture&& picture, const std::string& pix_name,
                                      TemporaryFiles* temporaries, RowSource& rows) {
  auto* s = new (std::nothrow) TopFirstSource;
  if (s == nullptr) {
    if (picture.decoder.close != nullptr) {
      picture.decoder.close(picture.decoder.state);
    }
    return nullptr;
  }
  s->picture = std::move(picture);
  s->pix_name = pix_name;
  s->temporaries = temporaries;
  const int o = s->picture.orientation;
  s->turned = o >= 5 && o <= 8;
  s->direct = s->picture.decoder.read_rows_at != nullptr && !s->turned &&
              3 * std::uint64_t{static_cast<std::uint32_t>(s->picture.width)} <= spool_block;
  s->width = s->turned ? s->picture.height : s->picture.width;
  s->height = s->turned ? s->picture.width : s->picture.height;
  // The block takes the rows on their way to the spool, then the rows read
  // back; turned pictures read a band of columns of every row into it, as
  // many as fit in band_bytes, and at least one.
  const std::uint64_t column_bytes =
      3 * std::uint64_t{static_cast<std::uint32_t>(s->picture.height)};
  s->block_size = s->turned
                      ? std::max<std::size_t>(band_bytes, static_cast<std::size_t>(column_bytes))
                      : spool_block;
  s->block.reset(new (std::nothrow) unsigned char[s->block_size]);
  if (s->block == nullptr) {
    close_top_first(s);
    delete s;
    return nullptr;
  }
  rows = RowSource{};
  PictureFacts& facts = rows.facts;
  facts.format = s->picture.format;
  facts.width = s->width;
  facts.height = s->height;
  facts.x_resolution = s->turned ? s->picture.y_resolution : s->picture.x_resolution;
  facts.y_resolution = s->turned ? s->picture.x_resolution : s->picture.y_resolution;
  facts.keeps_cut_rows = false;
  facts.most_pixels = ~std::uint64_t{0};
  rows.identity = s->picture.opened.identity;
  rows.reader = s;
  rows.calls = &top_first_calls;
  return s;
}

void free_top_first_source(TopFirstSource* source) {
  if (source != nullptr) {
    close_top_first(source);
    delete source;
  }
}

}  // namespace veldrix
