#include "formats/png/png_reader.h"

#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/background.h"
#include "formats/colours.h"
#include "formats/library.h"
#include "io/file_identity.h"

namespace veldrix {

namespace {

// What the library may keep of ancillary chunks (text, profiles, eXIf):
// one chunk and all of them together. The image data is streamed and not
// held to these.
constexpr std::size_t most_chunk_bytes = std::size_t{16} << 20;
constexpr std::size_t most_cached_bytes = std::size_t{64} << 20;
constexpr std::uint32_t most_side = 0x7FFFFFFF;  // PNG's own limit

// libspng, loaded when the first PNG file is opened (formats/library.h).
#define VELDRIX_SPNG_FUNCTIONS(X) \
  X(spng_, ctx_new2)              \
  X(spng_, ctx_free)              \
  X(spng_, strerror)              \
  X(spng_, decode_chunks)         \
  X(spng_, decode_row)            \
  X(spng_, get_row_info)          \
  X(spng_, decode_image)          \
  X(spng_, get_exif)              \
  X(spng_, decoded_image_size)    \
  X(spng_, set_crc_action)        \
  X(spng_, set_image_limits)      \
  X(spng_, set_chunk_limits)      \
  X(spng_, set_png_stream)        \
  X(spng_, get_ihdr)              \
  X(spng_, get_phys)

struct Spng {
  std::string failure;  // why it cannot be used; empty when it can
  VELDRIX_SPNG_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
};

const Spng& libspng() {
  static const Spng functions = [] {
    Spng f;
    VELDRIX_LOAD_FUNCTIONS(f, (VELDRIX_SPNG_SONAME), VELDRIX_FIND_IN(0, VELDRIX_SPNG_FUNCTIONS));
    return f;
  }();
  return functions;
}

struct PngState {
  ByteReader stream;
  std::string name;
  spng_ctx* context = nullptr;
  std::uint64_t delivered = 0;  // bytes handed to the library
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interlaced = false;
  bool wide_samples = false;  // 16 bits, decoded as stored
  unsigned channels = 3;      // of a 16-bit sample as stored
  int format = SPNG_FMT_RGB8;
  Background background;      // wanted: decoded with alpha (and tRNS) to composite
  std::size_t row_bytes = 0;  // of a decoded row
  // One decoded row, or the whole picture when it is interlaced.
  std::unique_ptr<unsigned char[]> decoded;
  std::unique_ptr<unsigned char[]> bgr;  // a row of triples
};

// libspng's read callback: exactly length bytes from the stream, or why not.
int read_png_bytes(spng_ctx* context, void* user, void* destination, std::size_t length) {
  (void)context;
  // The request may span several of the stream's blocks, so it is filled piece by piece, refilling
  // only when nothing is left. Bytes copied before a failure still count in delivered, which lets
  // a truncation message name the byte where the file ended.
  PngState& s = *static_cast<PngState*>(user);
  auto* out = static_cast<unsigned char*>(destination);
  while (length > 0) {
    if (bytes_ready(s.stream) == 0 && refill(s.stream) != ReadResult::ok) {
      return s.stream.state == ReadResult::failed ? SPNG_IO_ERROR : SPNG_IO_EOF;
    }
    const std::size_t count = std::min(length, bytes_ready(s.stream));
    std::memcpy(out, read_pointer(s.stream), count);
    skip(s.stream, count);
    out += count;
    length -= count;
    s.delivered += count;
  }
  return 0;
}

// Accepts a state at any stage of opening. The context test matters when the library did not load:
// ctx_free is null then, but so is context.
void free_state(PngState* s) {
  if (s != nullptr) {
    if (s->context != nullptr) {
      libspng().ctx_free(s->context);
    }
    close_reader(s->stream);
    delete s;
  }
}

void close_png(void* state) { free_state(static_cast<PngState*>(state)); }

// The library's allocations, through functions that note a failure: the
// inflater's own failure comes back from the library as a damaged stream.
thread_local bool allocation_failed = false;

void* noted_malloc(std::size_t size) {
  void* block = std::malloc(size);
  // Or-ed in, so a later successful allocation does not erase the note: the library may report the
  // failure only several calls on. open_with() clears it for the next file.
  allocation_failed = allocation_failed || block == nullptr;
  return block;
}

void* noted_realloc(void* old, std::size_t size) {
  void* block = std::realloc(old, size);
  allocation_failed = allocation_failed || block == nullptr;
  return block;
}

void* noted_calloc(std::size_t count, std::size_t size) {
  void* block = std::calloc(count, size);
  allocation_failed = allocation_failed || block == nullptr;
  return block;
}

void noted_free(void* block) { std::free(block); }

Problem png_problem(const PngState& s, Cause cause, const std::string& detail) {
  if (allocation_failed && cause != Cause::no_memory) {
    return png_problem(s, Cause::no_memory, "not enough memory");
  }
  Problem problem{cause, s.name, detail};
  return problem;
}

// The problem of an error while the header and the chunks before the image
// data are read.
Problem header_problem(const PngState& s, int error) {
  const std::string words = libspng().strerror(error);
  switch (error) {
    case SPNG_IO_EOF:
      return png_problem(s, Cause::truncated,
                         "ends at byte " + std::to_string(s.delivered) + ", before its image data");
    case SPNG_IO_ERROR:
      return png_problem(s, Cause::read_error, system_cause(s.stream.error, "read error"));
    case SPNG_EMEM:
    case SPNG_EZLIB_INIT:  // the inflater found no memory for its state
      return png_problem(s, Cause::no_memory, "not enough memory");
    case SPNG_ECHUNK_LIMITS:
      return png_problem(s, Cause::too_large,
                         words + ": a chunk of more than " +
                             std::to_string(most_chunk_bytes >> 20) + " MiB, or more than " +
                             std::to_string(most_cached_bytes >> 20) + " MiB of them");
    // What the library will not accept as a PNG it can decode is refused as a format, as opposed
    // to the default below, where the file counts as damaged.
    case SPNG_ESIGNATURE:
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT:
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EBIT_DEPTH:
    case SPNG_ECOLOR_TYPE:
    case SPNG_ECOMPRESSION_METHOD:
    case SPNG_EFILTER_METHOD:
    case SPNG_EINTERLACE_METHOD:
    case SPNG_EIHDR_SIZE:
    case SPNG_ENOIHDR:
    case SPNG_ECHUNK_UNKNOWN_CRITICAL:
    case SPNG_ENOPLTE:
      return png_problem(s, Cause::format_refused, words);
    default:
      // Checksums, chunks out of place or of impossible sizes.
      return png_problem(s, Cause::damaged, words + ", before its image data");
  }
}

// The problem of an error while the rows are decoded; where tells in which
// row or pass.
Problem row_problem(const PngState& s, int error, const std::string& where) {
  switch (error) {
    case SPNG_IO_EOF:
      return png_problem(s, Cause::truncated,
                         "ends at byte " + std::to_string(s.delivered) + ", " + where);
    // The compressed data ended before the rows did, though the file may go on; it is told as
    // truncated like a file that ends early.
    case SPNG_EIDAT_TOO_SHORT:
      return png_problem(s, Cause::truncated,
                         std::string(libspng().strerror(error)) + ", " + where);
    case SPNG_IO_ERROR:
      return png_problem(s, Cause::read_error, system_cause(s.stream.error, "read error"));
    case SPNG_EMEM:
    case SPNG_EZLIB_INIT:  // the inflater found no memory for its state
      return png_problem(s, Cause::no_memory, "not enough memory");
    default:
      return png_problem(s, Cause::damaged, std::string(libspng().strerror(error)) + ", " + where);
  }
}

// row counts from 0 and the message from 1: row 2 of a picture 40 high gives "in row 3 of 40". The
// addition is done in 64 bits so it cannot wrap.
std::string row_place(const PngState& s, std::uint32_t row) {
  return "in row " + std::to_string(std::uint64_t{row} + 1) + " of " + std::to_string(s.height);
}

// Scales 0..65535 to 0..255, rounded to nearest: 128 gives (32640 + 32767) / 65535 = 0, 129 gives
// 65662 / 65535 = 1, and 65535 gives 255. The largest sum, 16744192, fits 32 bits.
inline unsigned char scaled(std::uint16_t value) {
  return static_cast<unsigned char>((std::uint32_t{value} * 255 + 32767) / 65535);
}

// A row decoded as RGBA8 or RGBA16 (host order) over the background, as
// blue-green-red triples.
const unsigned char* composited(PngState& s, unsigned char* row) {
  unsigned char* out = s.bgr.get();
  if (!s.wide_samples) {
    for (std::size_t x = 0; x < s.width; ++x) {
      std::swap(row[4 * x], row[4 * x + 2]);
    }
    composite_bgra(row, s.width, s.background, out);
    return out;
  }
  const std::uint32_t bg[3] = {background_at(s.background.red, 65535),
                               background_at(s.background.green, 65535),
                               background_at(s.background.blue, 65535)};
  for (std::size_t x = 0; x < s.width; ++x) {
    std::uint16_t sample[4];
    std::memcpy(sample, row + 8 * x, sizeof sample);
    for (std::size_t c = 0; c < 3; ++c) {
      const auto over = composite_sample(sample[c], sample[3], 65535, bg[c]);
      out[3 * x + 2 - c] = scaled(static_cast<std::uint16_t>(over));
    }
  }
  return out;
}

// A decoded row as blue-green-red triples: RGB8 in place, 16-bit samples
// (host order, as libspng gives them) into the triple row.
const unsigned char* triples(PngState& s, unsigned char* row) {
  if (s.background.wanted) {
    return composited(s, row);
  }
  if (!s.wide_samples) {
    rgb_to_bgr(row, s.width, s.bgr.get());
    return s.bgr.get();
  }
  unsigned char* out = s.bgr.get();
  const unsigned channels = s.channels;
  const bool gray = channels < 3;
  for (std::size_t x = 0; x < s.width; ++x) {
    std::uint16_t sample[3];
    std::memcpy(sample, row + std::size_t{2} * channels * x,
                sizeof(std::uint16_t) * (gray ? 1 : 3));
    if (gray) {
      sample[1] = sample[2] = sample[0];
    }
    out[3 * x] = scaled(sample[2]);
    out[3 * x + 1] = scaled(sample[1]);
    out[3 * x + 2] = scaled(sample[0]);
  }
  return out;
}

// The chunks after the last row, up to IEND: the rest of the image data
// with its checksums. A file that ends there has every pixel, and is read
// whole as the common decoders show it.
Problem read_the_rest(PngState& s) {
  const int error = libspng().decode_chunks(s.context);
  if (error == 0 || error == SPNG_IO_EOF) {
    return {};
  }
  return row_problem(s, error, "after its last row");
}

Problem decode_rows(PngState& s, RowSink& sink) {
  for (std::uint32_t row = 0; row < s.height; ++row) {
    const int error = libspng().decode_row(s.context, s.decoded.get(), s.row_bytes);
    // SPNG_EOI comes with the last row, whose pixels are valid; it must be delivered before the
    // loop ends.
    if (error != 0 && error != SPNG_EOI) {
      return row_problem(s, error, row_place(s, row));
    }
    // A sink that wants no more rows is not an error of the file: decoding ends without a problem
    // and the remaining chunks are not checked.
    if (!sink.take(sink.context, triples(s, s.decoded.get()))) {
      return {};
    }
    if (error == SPNG_EOI) {
      break;
    }
  }
  return read_the_rest(s);
}

// Each pass fills some rows of the whole picture; its rows are whole only
// after the last.
Problem decode_passes(PngState& s) {
  int error = 0;
  do {
    spng_row_info info{};
    error = libspng().get_row_info(s.context, &info);
    if (error == 0) {
      // Keeps the write inside the buffer whatever row number is reported. The offset below is
      // computed in std::size_t, since row_bytes is one, and so does not wrap at 32 bits.
      const std::uint32_t row = std::min(info.row_num, s.height - 1);
      error = libspng().decode_row(s.context, s.decoded.get() + row * s.row_bytes, s.row_bytes);
      if (error != 0 && error != SPNG_EOI) {
        return row_problem(
            s, error, "in pass " + std::to_string(info.pass + 1) + " of 7, " + row_place(s, row));
      }
    } else if (error != SPNG_EOI) {
      return row_problem(s, error, "in its passes");
    }
  } while (error == 0);
  return {};
}

Problem deliver_whole(PngState& s, RowSink& sink) {
  for (std::uint32_t row = 0; row < s.height; ++row) {
    if (!sink.take(sink.context, triples(s, s.decoded.get() + row * s.row_bytes))) {
      return {};
    }
  }
  return read_the_rest(s);
}

Problem decode_png(void* state, RowSink& sink) {
  PngState& s = *static_cast<PngState*>(state);
  const int error = libspng().decode_image(
      s.context, nullptr, 0, s.format,
      SPNG_DECODE_PROGRESSIVE | (s.background.wanted ? SPNG_DECODE_TRNS : 0));
  if (error != 0) {
    return row_problem(s, error, (s.interlaced ? "in pass 1 of 7, " : "") + row_place(s, 0));
  }
  if (!s.interlaced) {
    return decode_rows(s, sink);
  }
  Problem problem = decode_passes(s);
  if (failed(problem)) {
    return problem;
  }
  return deliver_whole(s, sink);
}

// Whatever of the chunk, or 1: how the eXIf chunk before the image data
// turns the picture.
Problem read_orientation(PngState& s, int& orientation) {
  orientation = 1;
  spng_exif exif{};
  const int error = libspng().get_exif(s.context, &exif);
  // No such chunk is the usual case and leaves the orientation at 1.
  if (error == SPNG_ECHUNKAVAIL) {
    return {};
  }
  if (error != 0) {
    return header_problem(s, error);
  }
  orientation = exif_orientation(reinterpret_cast<const unsigned char*>(exif.data), exif.length);
  return {};
}

// Clamps before the cast, as a PNG density is unsigned: 3000000000 becomes 2147483647 and not a
// negative number.
std::int32_t resolution_of(std::uint32_t per_metre) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(per_metre, most_side));
}

// The settings and buffers of the decode, once the header is known.
Problem prepare_decode(PngState& s, const spng_ihdr& header) {
  s.width = header.width;
  s.height = header.height;
  s.interlaced = header.interlace_method != SPNG_INTERLACE_NONE;
  s.wide_samples = header.bit_depth == 16;
  if (s.background.wanted) {
    s.format = s.wide_samples ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    s.channels = 4;
  } else if (s.wide_samples) {
    s.format = SPNG_FMT_PNG;
    switch (header.color_type) {
      case SPNG_COLOR_TYPE_GRAYSCALE:
        s.channels = 1;
        break;
      case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        s.channels = 2;
        break;
      case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        s.channels = 4;
        break;
      default:
        s.channels = 3;
        break;
    }
  }
  std::size_t image_bytes = 0;
  const int error = libspng().decoded_image_size(s.context, s.format, &image_bytes);
  if (error != 0) {
    return error == SPNG_EOVERFLOW
               ? png_problem(s, Cause::too_large,
                             "claims " + std::to_string(s.width) + " x " +
                                 std::to_string(s.height) + " pixels, more than memory can hold")
               : header_problem(s, error);
  }
  s.row_bytes = image_bytes / s.height;
  s.decoded.reset(new (std::nothrow) unsigned char[s.interlaced ? image_bytes : s.row_bytes]);
  if (s.decoded == nullptr) {
    return png_problem(s, Cause::no_memory, "not enough memory");
  }
  s.bgr.reset(new (std::nothrow) unsigned char[3 * std::size_t{s.width}]);
  if (s.bgr == nullptr) {
    return png_problem(s, Cause::no_memory, "not enough memory");
  }
  return {};
}

Problem open_with(PngState& s, TopFirstPicture& picture) {
  allocation_failed = false;
  spng_alloc allocator{noted_malloc, noted_realloc, noted_calloc, noted_free};
  s.context = libspng().ctx_new2(&allocator, 0);
  if (s.context == nullptr) {
    return png_problem(s, Cause::no_memory, "not enough memory");
  }
  if (libspng().set_crc_action(s.context, SPNG_CRC_ERROR, SPNG_CRC_DISCARD) != 0 ||
      libspng().set_image_limits(s.context, most_side, most_side) != 0 ||
      libspng().set_chunk_limits(s.context, most_chunk_bytes, most_cached_bytes) != 0 ||
      libspng().set_png_stream(s.context, read_png_bytes, &s) != 0) {
    return png_problem(s, Cause::no_memory, "the PNG decoder cannot be set up");
  }
  spng_ihdr header{};
  int error = libspng().get_ihdr(s.context, &header);
  if (error != 0) {
    return header_problem(s, error);
  }
  if (check_picture_bounds(header.width, header.height, s.stream.size) != Cause::none) {
    return png_problem(s, Cause::too_large,
                       "claims " + std::to_string(header.width) + " x " +
                           std::to_string(header.height) + " pixels, more than its " +
                           std::to_string(s.stream.size) + " bytes can hold");
  }
  Problem problem = read_orientation(s, picture.orientation);
  if (failed(problem)) {
    return problem;
  }
  spng_phys phys{};
  error = libspng().get_phys(s.context, &phys);
  if (error == 0 && phys.unit_specifier == 1) {
    picture.x_resolution = resolution_of(phys.ppu_x);
    picture.y_resolution = resolution_of(phys.ppu_y);
  } else if (error != 0 && error != SPNG_ECHUNKAVAIL) {
    return header_problem(s, error);
  }
  problem = prepare_decode(s, header);
  if (failed(problem)) {
    return problem;
  }
  picture.name = s.name;
  picture.width = static_cast<std::int32_t>(s.width);
  picture.height = static_cast<std::int32_t>(s.height);
  picture.opened = reader_stamp(s.stream);
  return {};
}

}  // namespace

Problem open_png(ByteReader& stream, const std::string& name, TopFirstPicture& picture) {
  auto* s = new (std::nothrow) PngState;
  if (s == nullptr) {
    close_reader(stream);
    Problem problem{Cause::no_memory, name, "not enough memory"};
    return problem;
  }
  s->stream = std::move(stream);
  stream = ByteReader{};  // the state closes the file now
  s->name = name;
  s->background = picture.background;
  picture = TopFirstPicture{};
  if (!libspng().failure.empty()) {
    Problem problem =
        png_problem(*s, load_failure_cause(libspng().failure), "PNG library: " + libspng().failure);
    free_state(s);
    return problem;
  }
  Problem problem = open_with(*s, picture);
  if (failed(problem)) {
    free_state(s);
    picture = TopFirstPicture{};
    return problem;
  }
  picture.decoder.state = s;
  picture.decoder.decode = decode_png;
  picture.decoder.close = close_png;
  return {};
}

}  // namespace veldrix
