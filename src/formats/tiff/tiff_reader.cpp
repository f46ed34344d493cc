#include "formats/tiff/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "core/background.h"
#include "formats/library.h"
#include "io/file_identity.h"

namespace veldrix {

namespace {

constexpr tmsize_t most_library_allocation = tmsize_t{256} << 20;

// libtiff, loaded when the first TIFF file is opened (formats/library.h).
#define VELDRIX_TIFF_FUNCTIONS(X)           \
  X(TIFF, ClientOpenExt)                    \
  X(TIFF, Close)                            \
  X(TIFF, GetField)                         \
  X(TIFF, GetFieldDefaulted)                \
  X(TIFF, GetStrileByteCount)               \
  X(TIFF, GetStrileOffset)                  \
  X(TIFF, IsTiled)                          \
  X(TIFF, NumberOfDirectories)              \
  X(TIFF, NumberOfStrips)                   \
  X(TIFF, NumberOfTiles)                    \
  X(TIFF, OpenOptionsAlloc)                 \
  X(TIFF, OpenOptionsFree)                  \
  X(TIFF, OpenOptionsSetErrorHandlerExtR)   \
  X(TIFF, OpenOptionsSetMaxSingleMemAlloc)  \
  X(TIFF, OpenOptionsSetWarningHandlerExtR) \
  X(TIFF, RGBAImageBegin)                   \
  X(TIFF, RGBAImageEnd)                     \
  X(TIFF, RGBAImageGet)                     \
  X(TIFF, RGBAImageOK)                      \
  X(TIFF, ReadScanline)                     \
  X(TIFF, ReadTile)                         \
  X(TIFF, ScanlineSize64)                   \
  X(TIFF, SetField)                         \
  X(TIFF, TileRowSize64)                    \
  X(TIFF, TileSize64)

struct Tiff {
  std::string failure;  // why it cannot be used; empty when it can
  VELDRIX_TIFF_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
};

const Tiff& libtiff() {
  static const Tiff functions = [] {
    Tiff f;
    VELDRIX_LOAD_FUNCTIONS(f, (VELDRIX_TIFF_SONAME), VELDRIX_FIND_IN(0, VELDRIX_TIFF_FUNCTIONS));
    return f;
  }();
  return functions;
}

// How the samples of a pixel become blue, green and red.
enum class Colours { gray, palette, rgb, cmyk, through_rgba };

struct TiffState {
  tmsize_t most_allocation = most_library_allocation;  // or the caller's limit
  ByteReader stream;
  std::string name;
  TIFF* tiff = nullptr;
  std::string message;   // libtiff's first error since it was cleared
  bool damaged = false;  // a warning since then said pixels were lost
  bool read_failed = false;
  int read_errno = 0;
  // The layout.
  Colours colours = Colours::gray;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned bits = 8;
  unsigned samples = 1;  // per pixel, extra samples included
  unsigned used = 1;     // the samples the colours take: 1, 3 or 4
  bool separate = false;
  bool tiled = false;
  std::uint32_t band_rows = 1;  // rows decoded at once
  std::uint32_t tile_width = 0;
  int orientation = 1;
  std::string note;  // of the pages not read
  // Each stored value (of bits bits) as 0-255; for a palette, each index as
  // blue, green, red.
  std::unique_ptr<unsigned char[]> scale;
  // Wanted: a gray or RGB picture's first extra sample, when it is alpha,
  // is composited over it (premultiplied when associated).
  Background background;
  bool alpha = false;
  bool associated = false;
  bool reversed = false;  // min-is-white
};

// The planes read of a picture of separate planes: the colours' and alpha's.
unsigned planes_read(const TiffState& s) { return s.separate ? s.used + (s.alpha ? 1 : 0) : 1; }

Problem problem(Cause cause, const std::string& name, const std::string& detail) {
  Problem p{cause, name, detail};
  return p;
}

// libtiff's words for a message, without the file's name that some put first.
// Returns false when they cannot be had (formatting failed, no memory).
bool message_words(const TiffState& state, const char* format, va_list arguments,
                   std::string& words) {
  char text[512];
  // libtiff's own printf format, which clang (the web build's compiler)
  // would have be a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
#pragma GCC diagnostic pop
  if (length < 0) {
    return false;
  }
  const std::string_view all = text;
  const std::string_view name = state.name;
  const bool named = all.size() > name.size() + 1 && all.substr(0, name.size()) == name &&
                     all.substr(name.size(), 2) == ": ";
  // Nothing may be thrown through the library.
  try {
    words = named ? all.substr(name.size() + 2) : all;
  } catch (...) {
    return false;
  }
  return true;
}

bool starts_with(std::string_view words, std::string_view start) {
  return words.substr(0, start.size()) == start;
}

// libtiff says "Too large strip byte count ... Limiting to ..." as an error
// but goes on: the read that fails after it says why.
bool is_note(std::string_view words) { return starts_with(words, "Too large strip byte count"); }

// The warnings that mean pixels were lost or made up: a PackBits run past
// its row, a fax code error, JPEG data cut or damaged inside the file. The
// others (an unknown tag, extraneous bytes before a JPEG marker) change
// nothing and are dropped.
bool means_damage(std::string_view words) {
  if (words.find("extraneous bytes before marker") != std::string_view::npos) {
    return false;
  }
  const std::string_view damages[] = {"Discarding ",
                                      "Line length mismatch",
                                      "Premature EOL",
                                      "Premature EOF",
                                      "Bad code word",
                                      "Corrupt JPEG data",
                                      "Premature end of JPEG file",
                                      "Not enough data"};
  return std::any_of(std::begin(damages), std::end(damages), [&](std::string_view damage) {
    return words.find(damage) != std::string_view::npos;
  });
}

int take_error(TIFF* tiff, void* user, const char* module, const char* format, va_list arguments) {
  (void)tiff;
  (void)module;  // the function's name, not the file's fault
  auto& state = *static_cast<TiffState*>(user);
  std::string words;
  // A message that cannot be had is left out: the caller's own words stand.
  if (state.message.empty() && message_words(state, format, arguments, words) && !is_note(words)) {
    state.message = std::move(words);
  }
  return 1;  // handled: nothing goes to libtiff's global handler
}

int take_warning(TIFF* tiff, void* user, const char* module, const char* format,
                 va_list arguments) {
  (void)tiff;
  (void)module;
  auto& state = *static_cast<TiffState*>(user);
  std::string words;
  if (message_words(state, format, arguments, words) && means_damage(words)) {
    state.damaged = true;
    if (state.message.empty()) {
      state.message = std::move(words);
    }
  }
  return 1;
}

// Copies from the stream's buffer, refilling it as often as the request needs. At the end of the
// file it returns the shorter count.
tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  auto& state = *static_cast<TiffState*>(handle);
  ByteReader& in = state.stream;
  auto* out = static_cast<unsigned char*>(buffer);
  tmsize_t done = 0;
  while (done < size) {
    if (bytes_ready(in) == 0 && refill(in) != ReadResult::ok) {
      break;
    }
    std::size_t count = bytes_ready(in);
    // The last piece may be only part of what is buffered; the rest stays for the next read.
    if (count > static_cast<std::size_t>(size - done)) {
      count = static_cast<std::size_t>(size - done);
    }
    std::memcpy(out + done, read_pointer(in), count);
    skip(in, count);
    done += static_cast<tmsize_t>(count);
  }
  // Tested after the loop, so a request that fails halfway returns -1 and not a short count, which
  // would look like the end of the file.
  if (in.state == ReadResult::failed) {
    state.read_failed = true;
    state.read_errno = in.error;
    return -1;
  }
  return done;
}

// The file is opened for reading only, so any write is an error.
tmsize_t write_proc(thandle_t handle, void* buffer, tmsize_t size) {
  (void)handle;
  (void)buffer;
  (void)size;
  return -1;
}

// Returns the new position, or all bits set on failure, which is how libtiff expects a failed
// seek.
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  ByteReader& in = static_cast<TiffState*>(handle)->stream;
  std::uint64_t target = offset;
  // An offset meant as negative arrives as a large unsigned number; the 64-bit addition wraps
  // round to the right position.
  if (whence == SEEK_CUR) {
    target += in.offset + in.position;
  } else if (whence == SEEK_END) {
    // The size is known here, as open_tiff refuses streams whose size is negative.
    target += static_cast<std::uint64_t>(in.size);
  }
  // A target inside the buffer only moves the read position. With the buffer at offset 4096
  // holding 1000 bytes, a seek to 4100 sets position 4. The end, 5096, counts as inside too:
  // nothing is left there and the next read refills.
  if (target >= in.offset && target <= in.offset + in.filled) {
    in.position = static_cast<std::size_t>(target - in.offset);
    return target;
  }
  return seek_reader(in, target) ? target : ~toff_t{0};
}

int close_proc(thandle_t handle) {
  (void)handle;  // the state closes the stream
  return 0;
}

toff_t size_proc(thandle_t handle) {
  return static_cast<toff_t>(static_cast<TiffState*>(handle)->stream.size);
}

// Never maps: the file is read through the stream. The signature is libtiff's
// TIFFMapFileProc, so size cannot be a pointer to const.
// NOLINTNEXTLINE(readability-non-const-parameter)
int map_proc(thandle_t handle, void** base, toff_t* size) {
  (void)handle;
  (void)base;
  (void)size;
  return 0;
}

// Has nothing to undo, because map_proc never gives out a mapping, but libtiff wants both
// functions.
void unmap_proc(thandle_t handle, void* base, toff_t size) {
  (void)handle;
  (void)base;
  (void)size;
}

// The order matters: closing the TIFF handle calls back into close_proc with this state, so the
// handle goes first, then the stream, and the state itself last.
void close_state(TiffState* state) {
  if (state->tiff != nullptr) {
    libtiff().Close(state->tiff);
  }
  close_reader(state->stream);
  delete state;
}

void close_tiff(void* context) { close_state(static_cast<TiffState*>(context)); }

const char* tiff_note(const void* context) {
  return static_cast<const TiffState*>(context)->note.c_str();
}

// libtiff's own words when it left any, otherwise the caller's.
std::string library_words(const TiffState& state, const char* otherwise) {
  return state.message.empty() ? std::string(otherwise) : state.message;
}

// libtiff tells of an allocation that failed only in its words, but the
// C library's allocator leaves ENOMEM in errno, which is cleared before
// each call that reads.
bool ran_out_of_memory() { return errno == ENOMEM; }

// Why a read failed: the system, memory, a strip or tile that the file does
// not hold whole, or one that libtiff cannot decode.
Problem read_problem(const TiffState& state) {
  if (state.read_failed) {
    return problem(Cause::read_error, state.name, system_cause(state.read_errno, "read error"));
  }
  if (ran_out_of_memory()) {
    return problem(Cause::no_memory, state.name, "not enough memory");
  }
  TIFF* tiff = state.tiff;
  const std::uint32_t count =
      state.tiled ? libtiff().NumberOfTiles(tiff) : libtiff().NumberOfStrips(tiff);
  const auto size = static_cast<std::uint64_t>(state.stream.size);
  for (std::uint32_t strile = 0; strile < count; ++strile) {
    const std::uint64_t offset = libtiff().GetStrileOffset(tiff, strile);
    const std::uint64_t bytes = libtiff().GetStrileByteCount(tiff, strile);
    if (offset > size || bytes > size - offset) {
      return problem(Cause::truncated, state.name,
                     library_words(state, "ends before its last pixel"));
    }
  }
  return problem(Cause::damaged, state.name, library_words(state, "cannot be decoded"));
}

// Sample index (counted over the row) of a row of bits-bit samples.
inline unsigned sample_at(const unsigned char* row, std::size_t index, unsigned bits) {
  if (bits == 8) {
    return row[index];
  }
  if (bits == 16) {
    std::uint16_t value;  // libtiff has put it in the machine's order
    // Copied instead of read through a cast pointer, as the row is a plain byte array with no
    // promise of alignment.
    std::memcpy(&value, row + 2 * index, 2);
    return value;
  }
  // Packed from the most significant bit on, in up to three bytes.
  const std::size_t bit = index * bits;
  const unsigned char* at = row + bit / 8;
  const unsigned shift = static_cast<unsigned>(bit % 8);
  // The second and third bytes are read only when the sample reaches into them, so the last sample
  // of a row does not read past its end. A sample of at most 15 bits starting at bit 7 ends at bit
  // 22, so three bytes are enough.
  const std::uint32_t window = std::uint32_t{at[0]} << 16 |
                               (shift + bits > 8 ? std::uint32_t{at[1]} << 8 : 0) |
                               (shift + bits > 16 ? std::uint32_t{at[2]} : 0);
  // For 12-bit samples in the bytes AB CD EF, index 1 starts at bit 12: byte 1, shift 4. The
  // window is CDEF00, moved right by 8 and masked to DEF.
  return (window >> (24 - shift - bits)) & ((1u << bits) - 1);
}

// A pixel of colours and alpha over the background, at the sample depth.
template <typename Sample>
void put_over_background(const TiffState& s, std::uint32_t x, const Sample& sample,
                         unsigned char* bgr) {
  const std::uint32_t max = (1u << s.bits) - 1;
  const std::uint32_t alpha = sample(x, s.used);
  const unsigned char background[3] = {s.background.blue, s.background.green, s.background.red};
  for (unsigned c = 0; c < 3; ++c) {
    std::uint32_t value = sample(x, s.colours == Colours::rgb ? 2 - c : 0);
    value = s.reversed ? max - value : value;
    const std::uint32_t bg = background_at(background[c], max);
    const std::uint32_t over = s.associated
                                   ? std::min(max, value + (bg * (max - alpha) + max / 2) / max)
                                   : composite_sample(value, alpha, max, bg);
    bgr[c] = static_cast<unsigned char>((over * 255 + max / 2) / max);
  }
}

// Converts one stored row: planes[0] (contiguous), or one plane a sample.
void convert_row(const TiffState& s, const unsigned char* const* planes, unsigned char* bgr) {
  const unsigned char* scale = s.scale.get();
  const unsigned step = s.separate ? 1 : s.samples;
  const auto sample = [&](std::uint32_t x, unsigned which) {
    return s.separate ? sample_at(planes[which], x, s.bits)
                      : sample_at(planes[0], std::size_t{x} * step + which, s.bits);
  };
  for (std::uint32_t x = 0; x < s.width; ++x, bgr += 3) {
    if (s.alpha) {
      put_over_background(s, x, sample, bgr);
      continue;
    }
    switch (s.colours) {
      case Colours::gray:
        bgr[0] = bgr[1] = bgr[2] = scale[sample(x, 0)];
        break;
      case Colours::palette:
        std::memcpy(bgr, scale + 3 * std::size_t{sample(x, 0)}, 3);
        break;
      case Colours::rgb:
        bgr[0] = scale[sample(x, 2)];
        bgr[1] = scale[sample(x, 1)];
        bgr[2] = scale[sample(x, 0)];
        break;
      case Colours::cmyk: {
        const unsigned white = 255u - scale[sample(x, 3)];
        bgr[0] = static_cast<unsigned char>(((255u - scale[sample(x, 2)]) * white + 127) / 255);
        bgr[1] = static_cast<unsigned char>(((255u - scale[sample(x, 1)]) * white + 127) / 255);
        bgr[2] = static_cast<unsigned char>(((255u - scale[sample(x, 0)]) * white + 127) / 255);
        break;
      }
      case Colours::through_rgba:
        break;
    }
  }
}

// The layouts with no rule of their own, through libtiff's RGBA interface,
// a band of rows at a time.
Problem decode_through_rgba(TiffState& s, RowSink& sink, unsigned char* bgr) {
  const std::size_t pixels = std::size_t{s.width} * s.band_rows;
  std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow) std::uint32_t[pixels]);
  if (raster == nullptr) {
    return problem(Cause::no_memory, s.name, "not enough memory");
  }
  char words[1024] = "";
  TIFFRGBAImage image;
  errno = 0;
  if (libtiff().RGBAImageBegin(&image, s.tiff, 1, words) == 0) {
    return ran_out_of_memory() ? problem(Cause::no_memory, s.name, "not enough memory")
                               : problem(Cause::damaged, s.name, words);
  }
  // The file's own orientation requested: the rows come as stored.
  image.req_orientation = static_cast<std::uint16_t>(s.orientation);
  Problem result;
  for (std::uint32_t top = 0; top < s.height && !failed(result); top += s.band_rows) {
    const std::uint32_t rows = std::min(s.band_rows, s.height - top);
    image.row_offset = static_cast<int>(top);
    image.col_offset = 0;
    errno = 0;
    if (libtiff().RGBAImageGet(&image, raster.get(), s.width, rows) == 0 || s.damaged) {
      result = read_problem(s);
      break;
    }
    for (std::uint32_t row = 0; row < rows; ++row) {
      const std::uint32_t* abgr = raster.get() + static_cast<std::size_t>(row) * s.width;
      for (std::uint32_t x = 0; x < s.width; ++x) {
        unsigned char* pixel = bgr + 3 * static_cast<std::size_t>(x);
        pixel[0] = static_cast<unsigned char>(TIFFGetB(abgr[x]));
        pixel[1] = static_cast<unsigned char>(TIFFGetG(abgr[x]));
        pixel[2] = static_cast<unsigned char>(TIFFGetR(abgr[x]));
      }
      if (!sink.take(sink.context, bgr)) {
        libtiff().RGBAImageEnd(&image);
        return {};
      }
    }
  }
  libtiff().RGBAImageEnd(&image);
  return result;
}

// Fills band (planes x band_rows rows of row_bytes) with the rows from top.
bool read_band(TiffState& s, std::uint32_t top, std::uint32_t rows, unsigned planes,
               std::size_t row_bytes, unsigned char* band, unsigned char* tile) {
  errno = 0;
  for (unsigned plane = 0; plane < planes; ++plane) {
    unsigned char* first = band + static_cast<std::size_t>(plane) * s.band_rows * row_bytes;
    const auto sample = static_cast<std::uint16_t>(plane);
    if (!s.tiled) {
      for (std::uint32_t row = 0; row < rows; ++row) {
        if (libtiff().ReadScanline(s.tiff, first + row * row_bytes, top + row, sample) < 0) {
          return false;
        }
      }
      continue;
    }
    const auto tile_row_bytes = static_cast<std::size_t>(libtiff().TileRowSize64(s.tiff));
    for (std::uint32_t x = 0; x < s.width; x += s.tile_width) {
      if (libtiff().ReadTile(s.tiff, tile, x, top, 0, sample) < 0) {
        return false;
      }
      // Tile widths are multiples of 16 pixels: every tile starts on a byte.
      const std::size_t at = static_cast<std::size_t>(x / s.tile_width) * tile_row_bytes;
      const std::size_t count = std::min(tile_row_bytes, row_bytes - at);
      for (std::uint32_t row = 0; row < rows; ++row) {
        std::memcpy(first + row * row_bytes + at, tile + row * tile_row_bytes, count);
      }
    }
  }
  return true;
}

Problem decode_tiff(void* context, RowSink& sink) {
  TiffState& s = *static_cast<TiffState*>(context);
  s.message.clear();
  s.damaged = false;
  std::unique_ptr<unsigned char[]> bgr(new (std::nothrow) unsigned char[3 * std::size_t{s.width}]);
  if (bgr == nullptr) {
    return problem(Cause::no_memory, s.name, "not enough memory");
  }
  if (s.colours == Colours::through_rgba) {
    return decode_through_rgba(s, sink, bgr.get());
  }
  const unsigned planes = planes_read(s);
  const auto row_bytes = static_cast<std::size_t>(libtiff().ScanlineSize64(s.tiff));
  const std::size_t tile_bytes =
      s.tiled ? static_cast<std::size_t>(libtiff().TileSize64(s.tiff)) : 0;
  std::unique_ptr<unsigned char[]> band(
      new (std::nothrow) unsigned char[std::size_t{planes} * s.band_rows * row_bytes]);
  std::unique_ptr<unsigned char[]> tile(new (std::nothrow) unsigned char[tile_bytes + 1]);
  if (band == nullptr || tile == nullptr) {
    return problem(Cause::no_memory, s.name, "not enough memory");
  }
  for (std::uint32_t top = 0; top < s.height; top += s.band_rows) {
    const std::uint32_t rows = std::min(s.band_rows, s.height - top);
    if (!read_band(s, top, rows, planes, row_bytes, band.get(), tile.get()) || s.damaged) {
      return read_problem(s);
    }
    for (std::uint32_t row = 0; row < rows; ++row) {
      const unsigned char* plane_rows[4];
      for (unsigned plane = 0; plane < planes; ++plane) {
        plane_rows[plane] =
            band.get() + (static_cast<std::size_t>(plane) * s.band_rows + row) * row_bytes;
      }
      convert_row(s, plane_rows, bgr.get());
      if (!sink.take(sink.context, bgr.get())) {
        return {};
      }
    }
  }
  return {};
}

// (v * 255 + maxval / 2) / maxval for every stored value v, reversed first
// for min-is-white.
bool make_scale(TiffState& s, bool reversed) {
  // Table lookups replace a division for each sample. With 4 bits maxval is 15, and value 7
  // becomes (7 * 255 + 7) / 15 = 119; reversed, value 0 is taken as 15 and becomes 255. At 16 bits
  // the table has 65536 entries and the largest product, about 16.7 million, still fits 32 bits.
  const std::uint32_t maxval = (1u << s.bits) - 1;
  s.scale.reset(new (std::nothrow) unsigned char[std::size_t{maxval} + 1]);
  if (s.scale == nullptr) {
    return false;
  }
  for (std::uint32_t v = 0; v <= maxval; ++v) {
    const std::uint32_t stored = reversed ? maxval - v : v;
    s.scale[v] = static_cast<unsigned char>((stored * 255 + maxval / 2) / maxval);
  }
  return true;
}

// Each index as blue, green, red: the high bytes of the colour map.
bool make_palette(TiffState& s) {
  // libtiff points these at its own arrays, which are not to be freed here.
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  if (libtiff().GetField(s.tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) {
    return false;
  }
  // One entry for every index the bits can express, so no stored index can fall outside the table.
  // read_colours has limited bits to 8, so there are at most 256.
  const std::size_t entries = std::size_t{1} << s.bits;
  s.scale.reset(new (std::nothrow) unsigned char[3 * entries]);
  if (s.scale == nullptr) {
    return false;
  }
  for (std::size_t i = 0; i < entries; ++i) {
    s.scale[3 * i] = static_cast<unsigned char>(blue[i] >> 8);
    s.scale[3 * i + 1] = static_cast<unsigned char>(green[i] >> 8);
    s.scale[3 * i + 2] = static_cast<unsigned char>(red[i] >> 8);
  }
  return true;
}

// Turns a resolution into pixels per metre: 300 per inch gives 300 / 0.0254, rounded to 11811. A
// unit that is neither inch nor centimetre gives 0, as do zero, negative, NaN and values too large
// for 32 bits.
std::int32_t per_metre(float resolution, std::uint16_t unit) {
  double value = 0;
  if (unit == RESUNIT_INCH) {
    value = std::round(static_cast<double>(resolution) / 0.0254);
  } else if (unit == RESUNIT_CENTIMETER) {
    value = std::round(static_cast<double>(resolution) * 100);
  }
  return value > 0 && value <= 0x7FFFFFFF ? static_cast<std::int32_t>(value) : 0;
}

// The rows decoded at once: a tile's height, or a strip's rows when the
// planes are separate. Returns none or format_refused.
Problem read_band_rows(TiffState& s) {
  // Contiguous strips need no band: scanlines come in order, one at a time.
  std::uint32_t band = 1;
  if (s.tiled) {
    std::uint32_t tile_height = 0;
    libtiff().GetField(s.tiff, TIFFTAG_TILEWIDTH, &s.tile_width);
    libtiff().GetField(s.tiff, TIFFTAG_TILELENGTH, &tile_height);
    // A tile width of zero would divide by zero in read_band and keep its loop from advancing.
    if (s.tile_width == 0 || tile_height == 0) {
      return problem(Cause::format_refused, s.name, "tiles of no size");
    }
    band = tile_height;
  } else if (s.separate) {
    // A strip holds one plane: its rows of every plane are read in turn.
    libtiff().GetFieldDefaulted(s.tiff, TIFFTAG_ROWSPERSTRIP, &band);
  }
  // A strip may claim far more rows than the picture has, as the tag's default does, so the height
  // caps it. The minimum of 1 keeps the decoding loops moving.
  s.band_rows = std::max<std::uint32_t>(1, std::min(band, s.height));
  return {};
}

// How the samples become colours, with the scale or palette that needs.
// Returns none, format_refused or no_memory.
Problem read_colours(TiffState& s, std::uint16_t photometric, std::uint16_t compression) {
  bool ready = true;
  if (compression == COMPRESSION_OJPEG ||
      (photometric == PHOTOMETRIC_YCBCR && compression != COMPRESSION_JPEG)) {
    s.colours = Colours::through_rgba;
  } else {
    switch (photometric) {
      case PHOTOMETRIC_MINISBLACK:
      case PHOTOMETRIC_MINISWHITE:
        s.colours = Colours::gray;
        s.used = 1;
        s.reversed = photometric == PHOTOMETRIC_MINISWHITE;
        ready = make_scale(s, photometric == PHOTOMETRIC_MINISWHITE);
        break;
      case PHOTOMETRIC_PALETTE:
        if (s.bits > 8) {
          return problem(Cause::format_refused, s.name,
                         "a palette of " + std::to_string(s.bits) + "-bit indices is not read");
        }
        s.colours = Colours::palette;
        s.used = 1;
        ready = make_palette(s);
        break;
      case PHOTOMETRIC_YCBCR:  // inside JPEG: the codec gives RGB
        libtiff().SetField(s.tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        [[fallthrough]];
      case PHOTOMETRIC_RGB:
        s.colours = Colours::rgb;
        s.used = 3;
        ready = make_scale(s, false);
        break;
      case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inks = INKSET_CMYK;
        libtiff().GetFieldDefaulted(s.tiff, TIFFTAG_INKSET, &inks);
        if (inks != INKSET_CMYK) {
          return problem(Cause::format_refused, s.name, "inks other than CMYK are not read");
        }
        s.colours = Colours::cmyk;
        s.used = 4;
        ready = make_scale(s, false);
        break;
      }
      default:
        s.colours = Colours::through_rgba;
    }
  }
  if (!ready) {
    return s.message.empty() ? problem(Cause::no_memory, s.name, "not enough memory")
                             : problem(Cause::format_refused, s.name, s.message);
  }
  return {};
}

// A layout read through libtiff's RGBA interface, which decodes a strip or
// tile of rows at a time; or enough samples for the colours chosen.
Problem check_colours(TiffState& s) {
  if (s.colours == Colours::through_rgba) {
    char words[1024] = "";
    if (libtiff().RGBAImageOK(s.tiff, words) == 0) {
      return problem(Cause::format_refused, s.name, words);
    }
    std::uint32_t rows = 0;
    // Replaces the band from read_band_rows, which is a single row for contiguous strips. The RGBA
    // interface decodes whole strips, so asking it row by row would decode each strip once for
    // every row.
    libtiff().GetFieldDefaulted(s.tiff, s.tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &rows);
    s.band_rows = std::max<std::uint32_t>(1, std::min(rows, s.height));
  } else if (s.samples < s.used) {
    return problem(Cause::format_refused, s.name,
                   std::to_string(s.samples) + " samples a pixel are too few for its colours");
  }
  return {};
}

// Whether a gray or RGB picture's first extra sample is alpha, to be
// composited over the background wanted.
void read_alpha(TiffState& s) {
  std::uint16_t count = 0;
  std::uint16_t* types = nullptr;
  if (!s.background.wanted || (s.colours != Colours::gray && s.colours != Colours::rgb) ||
      libtiff().GetField(s.tiff, TIFFTAG_EXTRASAMPLES, &count, &types) == 0 || count == 0 ||
      types == nullptr || s.samples < s.used + 1) {
    return;
  }
  s.alpha = types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA;
  s.associated = types[0] == EXTRASAMPLE_ASSOCALPHA;
}

// Checks the first directory and fills in the layout. Returns none,
// format_refused or no_memory.
Problem read_layout(TiffState& s) {
  TIFF* tiff = s.tiff;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t photometric = 0;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  libtiff().GetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  libtiff().GetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  libtiff().GetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  libtiff().GetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  libtiff().GetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  if (libtiff().GetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 0) {
    return problem(Cause::format_refused, s.name, "no PhotometricInterpretation tag");
  }
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
    return problem(
        Cause::format_refused, s.name,
        "sample format " + std::to_string(format) + " (not unsigned integers) is not read");
  }
  if (bits < 1 || bits > 16) {
    return problem(Cause::format_refused, s.name,
                   std::to_string(bits) + " bits per sample are not read");
  }
  s.bits = bits;
  s.samples = samples;
  s.separate = planar == PLANARCONFIG_SEPARATE;
  s.tiled = libtiff().IsTiled(tiff) != 0;
  Problem result = read_band_rows(s);
  if (failed(result)) {
    return result;
  }
  result = read_colours(s, photometric, compression);
  if (failed(result)) {
    return result;
  }
  read_alpha(s);
  return check_colours(s);
}

// The rows decoded at once (a strip's or a row of tiles', every plane) are
// held whole: a header whose band would take more than the library may
// take in one piece is refused before anything is written.
Problem check_band_size(TiffState& s) {
  const std::uint64_t planes = planes_read(s);
  const auto row_bytes = static_cast<std::uint64_t>(libtiff().ScanlineSize64(s.tiff));
  const std::uint64_t tile_bytes =
      s.tiled ? static_cast<std::uint64_t>(libtiff().TileSize64(s.tiff)) : 0;
  const std::uint64_t rgba_bytes =
      s.colours == Colours::through_rgba ? 4 * std::uint64_t{s.width} * s.band_rows : 0;
  const auto most = static_cast<std::uint64_t>(s.most_allocation);
  const bool too_large = row_bytes > most || planes * s.band_rows > most / (row_bytes + 1) ||
                         tile_bytes > most || rgba_bytes > most;
  if (too_large) {
    return problem(
        Cause::too_large, s.name,
        "a band of its rows would take more than " + std::to_string(most >> 20) + " MiB");
  }
  return {};
}

}  // namespace

namespace {

// Opens the state's file through libtiff, with handlers and a memory limit
// of this file's own.
Problem open_library(TiffState& s) {
  TIFFOpenOptions* options = libtiff().OpenOptionsAlloc();
  if (options == nullptr) {
    return problem(Cause::no_memory, s.name, "not enough memory");
  }
  libtiff().OpenOptionsSetErrorHandlerExtR(options, take_error, &s);
  libtiff().OpenOptionsSetWarningHandlerExtR(options, take_warning, &s);
  libtiff().OpenOptionsSetMaxSingleMemAlloc(options, s.most_allocation);
  errno = 0;
  s.tiff = libtiff().ClientOpenExt(s.name.c_str(), "rm", &s, read_proc, write_proc, seek_proc,
                                   close_proc, size_proc, map_proc, unmap_proc, options);
  libtiff().OpenOptionsFree(options);
  if (s.tiff == nullptr) {
    if (s.read_failed) {
      return problem(Cause::read_error, s.name, system_cause(s.read_errno, "read error"));
    }
    return ran_out_of_memory()
               ? problem(Cause::no_memory, s.name, "not enough memory")
               : problem(Cause::format_refused, s.name, library_words(s, "header not accepted"));
  }
  return {};
}

// The first page's size, orientation and layout, held to the bounds.
Problem read_page(TiffState& s) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  libtiff().GetField(s.tiff, TIFFTAG_IMAGEWIDTH, &width);
  libtiff().GetField(s.tiff, TIFFTAG_IMAGELENGTH, &height);
  // Done before anything is allocated from these sizes, so a tiny file cannot claim a huge
  // picture.
  if (check_picture_bounds(width, height, s.stream.size) != Cause::none) {
    return problem(Cause::too_large, s.name,
                   "claims " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels, more than its " + std::to_string(s.stream.size) +
                       " bytes can hold");
  }
  s.width = width;
  s.height = height;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  libtiff().GetFieldDefaulted(s.tiff, TIFFTAG_ORIENTATION, &orientation);
  // A value outside the eight defined ones, such as 0 or 9, is taken as 1, top left.
  s.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  Problem layout = read_layout(s);
  // Comes last because it uses the band, planes and colour mode that read_layout settles.
  return failed(layout) ? layout : check_band_size(s);
}

}  // namespace

Problem open_tiff(ByteReader& stream, const std::string& name, TopFirstPicture& picture) {
  if (stream.size < 0) {
    close_reader(stream);
    return problem(Cause::cannot_seek, name,
                   "a TIFF file is read with seeks, which a pipe does not allow");
  }
  if (!libtiff().failure.empty()) {
    close_reader(stream);
    return unloaded_library("TIFF", libtiff().failure, name);
  }
  picture.opened = reader_stamp(stream);
  auto* s = new (std::nothrow) TiffState;
  if (s == nullptr) {
    close_reader(stream);
    return problem(Cause::no_memory, name, "not enough memory");
  }
  s->stream = std::move(stream);
  stream = ByteReader{};  // the state closes the file now
  s->name = name;
  s->background = picture.background;
  if (picture.most_memory != 0) {
    s->most_allocation =
        static_cast<tmsize_t>(std::min<std::uint64_t>(picture.most_memory, INT64_MAX));
  }
  Problem opened = open_library(*s);
  if (!failed(opened)) {
    opened = read_page(*s);
  }
  if (failed(opened)) {
    close_state(s);
    return opened;
  }
  float x_resolution = 0;
  float y_resolution = 0;
  std::uint16_t unit = RESUNIT_INCH;
  libtiff().GetFieldDefaulted(s->tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (libtiff().GetField(s->tiff, TIFFTAG_XRESOLUTION, &x_resolution) != 0 &&
      libtiff().GetField(s->tiff, TIFFTAG_YRESOLUTION, &y_resolution) != 0) {
    picture.x_resolution = per_metre(x_resolution, unit);
    picture.y_resolution = per_metre(y_resolution, unit);
  }
  picture.name = name;
  picture.width = static_cast<std::int32_t>(s->width);
  picture.height = static_cast<std::int32_t>(s->height);
  picture.orientation = s->orientation;
  picture.decoder.state = s;
  picture.decoder.decode = decode_tiff;
  picture.decoder.close = close_tiff;
  picture.decoder.note = tiff_note;
  // Counting the pages walks the chain of directories, not the current one.
  s->note = first_of_note("page", libtiff().NumberOfDirectories(s->tiff));
  return {};
}

}  // namespace veldrix
