#include "formats/webp/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/background.h"
#include "formats/library.h"
#include "io/file_identity.h"

namespace veldrix {

namespace {

// libwebp and libwebpdemux, loaded when the first WebP file is opened
// (formats/library.h).
#define VELDRIX_WEBP_FUNCTIONS(X)    \
  X(WebP, InitDecoderConfigInternal) \
  X(WebP, GetFeaturesInternal)       \
  X(WebP, Decode)                    \
  X(WebP, FreeDecBuffer)             \
  X(WebP, IDecode)                   \
  X(WebP, IUpdate)                   \
  X(WebP, IDecGetRGB)                \
  X(WebP, IDelete)
#define VELDRIX_WEBPDEMUX_FUNCTIONS(X) \
  X(WebP, DemuxInternal)               \
  X(WebP, DemuxGetChunk)               \
  X(WebP, DemuxReleaseChunkIterator)   \
  X(WebP, DemuxDelete)                 \
  X(WebP, DemuxGetFrame)               \
  X(WebP, DemuxGetI)                   \
  X(WebP, DemuxReleaseIterator)

struct Webp {
  std::string failure;  // why it cannot be used; empty when it can
  VELDRIX_WEBP_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
  VELDRIX_WEBPDEMUX_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
};

const Webp& libwebp() {
  static const Webp functions = [] {
    Webp f;
    VELDRIX_LOAD_FUNCTIONS(f, (VELDRIX_WEBP_SONAME, VELDRIX_WEBPDEMUX_SONAME),
                           VELDRIX_FIND_IN(0, VELDRIX_WEBP_FUNCTIONS)
                               VELDRIX_FIND_IN(1, VELDRIX_WEBPDEMUX_FUNCTIONS));
    return f;
  }();
  return functions;
}

struct WebpState {
  std::string name;
  std::unique_ptr<unsigned char[]> data;  // the RIFF form, as far as the file has it
  std::size_t size = 0;
  std::int32_t width = 0;  // of the canvas
  std::int32_t height = 0;
  Background background;  // wanted: decoded with alpha, composited over it
  std::string note;       // of the frames not read
};

// Bytes a pixel of the decoded canvas: BGR, or BGRA to composite.
std::size_t pixel_bytes(const WebpState& state) { return state.background.wanted ? 4 : 3; }

Problem problem(Cause cause, const std::string& name, const std::string& detail) {
  Problem p{cause, name, detail};
  return p;
}

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The bytes 1A 02 00 00 give 0x21A, or 538.
std::uint32_t le32(const unsigned char* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

// Reads the RIFF form into state.data: "RIFF", its size, then that many
// bytes (the sniffer has seen the first 12). A file that ends sooner gives
// what it has; libwebp then finds it cut.
Problem read_whole(ByteReader& stream, WebpState& state) {
  // Peeks at the size field without consuming it, so the loop below still copies the header; at
  // least 8 bytes must be buffered on entry. The 8 added are "RIFF" and the size field itself: a
  // field of 538 gives a form of 546 bytes. The sum is 64-bit because a field near 2^32 would
  // wrap.
  const std::uint64_t form = std::uint64_t{le32(read_pointer(stream) + 4)} + 8;
  std::uint64_t capacity = form;
  // The size field is only a claim, so memory follows the file: a 1000-byte file claiming 4 GiB
  // gets 1000 bytes.
  if (stream.size >= 0 && static_cast<std::uint64_t>(stream.size) < capacity) {
    capacity = static_cast<std::uint64_t>(stream.size);
  } else if (stream.size < 0 && capacity > read_block_size) {
    capacity = read_block_size;  // a pipe: grown as it delivers
  }
  state.data.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(capacity)]);
  if (state.data == nullptr) {
    return problem(Cause::no_memory, state.name, "not enough memory");
  }
  std::size_t have = 0;
  // Stops at the form's end, leaving any bytes after it unread. A refill that fails and one that
  // meets the end both leave the loop here; stream.state tells them apart below.
  while (have < form) {
    if (bytes_ready(stream) == 0 && refill(stream) != ReadResult::ok) {
      break;
    }
    // Doubles the buffer, but never past the form: a form of 2.5 blocks from a pipe is held in 1,
    // then 2, then 2.5 blocks. The new buffer is filled before it replaces the old one.
    if (have == capacity) {
      const std::uint64_t larger = capacity * 2 < form ? capacity * 2 : form;
      std::unique_ptr<unsigned char[]> grown(
          new (std::nothrow) unsigned char[static_cast<std::size_t>(larger)]);
      if (grown == nullptr) {
        return problem(Cause::no_memory, state.name, "not enough memory");
      }
      std::memcpy(grown.get(), state.data.get(), have);
      state.data = std::move(grown);
      capacity = larger;
    }
    std::size_t count = bytes_ready(stream);
    // As capacity never exceeds form, this limit also keeps the copy from running past the form.
    if (count > capacity - have) {
      count = static_cast<std::size_t>(capacity - have);
    }
    std::memcpy(state.data.get() + have, read_pointer(stream), count);
    skip(stream, count);
    have += count;
  }
  if (stream.state == ReadResult::failed) {
    return problem(Cause::read_error, state.name, system_cause(stream.error, "read error"));
  }
  // The count of bytes read, not the capacity: the rest of the buffer is uninitialised when the
  // file ends early.
  state.size = have;
  return {};
}

// The return after the switch serves status values that a library newer than the headers might
// give.
const char* status_words(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "not enough memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "ends before its last pixel";
  }
  return "decoding error";
}

// The demuxer gives no code of its own for memory that ran out (it says
// "parse error" then too), but the C library's allocator leaves ENOMEM in
// errno, which is cleared before the call.
WebPDemuxer* demux_of(const WebpState& state, WebPDemuxState& parsed, bool& out_of_memory) {
  const WebPData data{state.data.get(), state.size};
  parsed = WEBP_DEMUX_PARSING_HEADER;
  errno = 0;
  WebPDemuxer* demux = libwebp().DemuxInternal(&data, 1, &parsed, WEBP_DEMUX_ABI_VERSION);
  out_of_memory = demux == nullptr && errno == ENOMEM;
  return demux;
}

// The orientation of the EXIF chunk, if the file has one (1 also where its
// chunks cannot be parsed: the decoding tells that), and the note of an
// animation's other frames; -1 when memory ran out.
int orientation_of(WebpState& state) {
  WebPDemuxState parsed = WEBP_DEMUX_PARSING_HEADER;
  bool out_of_memory = false;
  WebPDemuxer* demux = demux_of(state, parsed, out_of_memory);
  if (demux == nullptr) {
    return out_of_memory ? -1 : 1;
  }
  state.note = first_of_note("frame", libwebp().DemuxGetI(demux, WEBP_FF_FRAME_COUNT));
  int orientation = 1;
  WebPChunkIterator chunk;
  if (libwebp().DemuxGetChunk(demux, "EXIF", 1, &chunk) != 0) {
    const unsigned char* exif = chunk.chunk.bytes;
    std::size_t size = chunk.chunk.size;
    if (size >= 6 && std::memcmp(exif, "Exif\0\0", 6) == 0) {
      exif += 6;
      size -= 6;
    }
    orientation = exif_orientation(exif, size);
    libwebp().DemuxReleaseChunkIterator(&chunk);
  }
  libwebp().DemuxDelete(demux);
  return orientation;
}

// The frame's bytes handed to libwebp's incremental decoder in this many
// steps: after each, the rows it has finished are told, so that at most
// about a step's worth of rows of the mapped spool is in memory at once.
constexpr std::size_t decode_steps = 256;
constexpr std::size_t least_step = std::size_t{16} << 10;

// Feeds the frame's bytes to the decoder in steps, telling done (if set)
// the canvas rows finished after each. Returns libwebp's status; a frame
// that ends before its last pixel is VP8_STATUS_NOT_ENOUGH_DATA, as a
// decode of it at once says.
VP8StatusCode feed_frame(WebPIDecoder* decoder, const WebPData& fragment, std::int32_t top,
                         PictureSpace* done) {
  const std::size_t step = std::max(least_step, fragment.size / decode_steps);
  std::size_t have = 0;
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  while (status == VP8_STATUS_SUSPENDED && have < fragment.size) {
    have = fragment.size - have > step ? have + step : fragment.size;
    status = libwebp().IUpdate(decoder, fragment.bytes, have);
    int rows = 0;
    if (done != nullptr &&
        libwebp().IDecGetRGB(decoder, &rows, nullptr, nullptr, nullptr) != nullptr) {
      done->rows_done(done->context, top + rows);
    }
  }
  return status == VP8_STATUS_SUSPENDED ? VP8_STATUS_NOT_ENOUGH_DATA : status;
}

// True when a chunk of the frame (ALPH, VP8, VP8L: a tag, a 32-bit size,
// the payload) claims more bytes than follow it.
bool cut_chunk(const WebPData& fragment) {
  std::size_t at = 0;
  while (fragment.size - at >= 8) {
    const std::uint64_t size = le32(fragment.bytes + at + 4);
    if (size > fragment.size - at - 8) {
      return true;
    }
    at += 8 + static_cast<std::size_t>(size + (size & 1));
    if (at > fragment.size) {
      return false;  // only the padding byte of the last is missing
    }
  }
  return false;
}

// Decodes the frame into canvas (width x height, 3 bytes a pixel, zeroed)
// at its offset, telling done (if set) the rows finished.
VP8StatusCode decode_frame(const WebpState& state, const WebPIterator& frame, unsigned char* canvas,
                           PictureSpace* done) {
  const std::size_t pixel = pixel_bytes(state);
  const std::size_t stride = pixel * static_cast<std::size_t>(state.width);
  WebPDecoderConfig config;
  libwebp().InitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION);
  // BGR has no alpha channel: nothing is premultiplied or blended. BGRA's
  // alpha is not premultiplied either.
  config.output.colorspace = pixel == 4 ? MODE_BGRA : MODE_BGR;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = canvas + static_cast<std::size_t>(frame.y_offset) * stride +
                              pixel * static_cast<std::size_t>(frame.x_offset);
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = static_cast<std::size_t>(frame.height - 1) * stride +
                              pixel * static_cast<std::size_t>(frame.width);
  // Some failed allocations are told as bitstream errors; the C library's
  // allocator leaves ENOMEM in errno, which is cleared before the calls.
  if (!cut_chunk(frame.fragment)) {
    // No bytes yet: the decoder reads the frame's header from the first step.
    errno = 0;
    WebPIDecoder* decoder = libwebp().IDecode(nullptr, 0, &config);
    if (decoder == nullptr) {
      return VP8_STATUS_OUT_OF_MEMORY;
    }
    const VP8StatusCode status = feed_frame(decoder, frame.fragment, frame.y_offset, done);
    libwebp().IDelete(decoder);
    if (status == VP8_STATUS_OK) {
      return status;
    }
    if (errno == ENOMEM) {
      return VP8_STATUS_OUT_OF_MEMORY;
    }
  }
  // A frame that does not decode, or whose chunk is cut (which the
  // incremental decoder waits for and a decode at once refuses): decoded at
  // once, for the same answer in the same words.
  errno = 0;
  const VP8StatusCode status = libwebp().Decode(frame.fragment.bytes, frame.fragment.size, &config);
  const bool out_of_memory = status != VP8_STATUS_OK && errno == ENOMEM;
  libwebp().FreeDecBuffer(&config.output);
  if (done != nullptr) {
    done->rows_done(done->context, frame.y_offset + frame.height);
  }
  return out_of_memory ? VP8_STATUS_OUT_OF_MEMORY : status;
}

// Decodes the first frame into canvas (width x height, 3 bytes a pixel,
// zeroed) at its offset, telling done (if set) the rows finished.
Problem decode_first_frame(const WebpState& state, unsigned char* canvas, PictureSpace* done) {
  WebPDemuxState parsed = WEBP_DEMUX_PARSING_HEADER;
  bool out_of_memory = false;
  WebPDemuxer* demux = demux_of(state, parsed, out_of_memory);
  if (out_of_memory) {
    return problem(Cause::no_memory, state.name, "not enough memory");
  }
  if (demux == nullptr) {
    return parsed == WEBP_DEMUX_PARSE_ERROR
               ? problem(Cause::damaged, state.name, "its chunks cannot be parsed")
               : problem(Cause::truncated, state.name, "ends inside its header");
  }
  WebPIterator frame;
  if (libwebp().DemuxGetFrame(demux, 1, &frame) == 0) {
    const bool done_parsing = parsed == WEBP_DEMUX_DONE;
    libwebp().DemuxDelete(demux);
    return done_parsing ? problem(Cause::damaged, state.name, "has no frame")
                        : problem(Cause::truncated, state.name, "ends before its first frame");
  }
  if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width < 1 || frame.height < 1 ||
      frame.x_offset + frame.width > state.width || frame.y_offset + frame.height > state.height) {
    libwebp().DemuxReleaseIterator(&frame);
    libwebp().DemuxDelete(demux);
    return problem(Cause::damaged, state.name, "its first frame lies outside the canvas");
  }
  const VP8StatusCode status = decode_frame(state, frame, canvas, done);
  libwebp().DemuxReleaseIterator(&frame);
  libwebp().DemuxDelete(demux);
  switch (status) {
    case VP8_STATUS_OK:
      break;
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return problem(Cause::truncated, state.name, status_words(status));
    case VP8_STATUS_OUT_OF_MEMORY:
      return problem(Cause::no_memory, state.name, status_words(status));
    default:
      return problem(Cause::damaged, state.name, status_words(status));
  }
  if (parsed != WEBP_DEMUX_DONE) {
    // The rows are whole, but what follows them (an EXIF chunk, say) is cut.
    return problem(Cause::truncated, state.name, "ends inside its chunks");
  }
  return {};
}

// Where the spool cannot be mapped: the whole canvas in memory, then its
// rows to the sink.
Problem decode_webp(void* context, RowSink& sink) {
  const WebpState& state = *static_cast<WebpState*>(context);
  const std::size_t stride = pixel_bytes(state) * static_cast<std::size_t>(state.width);
  // The whole canvas at once: libwebp hands out no rows of its own.
  std::unique_ptr<unsigned char[]> canvas(
      new (std::nothrow) unsigned char[stride * static_cast<std::size_t>(state.height)]());
  if (canvas == nullptr) {
    return problem(Cause::no_memory, state.name, "not enough memory");
  }
  Problem decoded = decode_first_frame(state, canvas.get(), nullptr);
  if (failed(decoded)) {
    return decoded;
  }
  for (std::int32_t row = 0; row < state.height; ++row) {
    unsigned char* pixels = canvas.get() + static_cast<std::size_t>(row) * stride;
    if (state.background.wanted) {
      // In place: each triple lands at or before its own pixel.
      composite_bgra(pixels, static_cast<std::size_t>(state.width), state.background, pixels);
    }
    if (!sink.take(sink.context, pixels)) {
      break;
    }
  }
  return {};
}

// Straight into the spool, mapped: libwebp writes the canvas's rows where
// they are kept.
Problem decode_webp_into(void* context, PictureSpace& space) {
  const WebpState& state = *static_cast<WebpState*>(context);
  return decode_first_frame(state, space.rows, &space);
}

// Frees memory only, the file bytes included; open_webp has already closed the stream.
void close_webp(void* context) { delete static_cast<WebpState*>(context); }

const char* webp_note(const void* context) {
  return static_cast<const WebpState*>(context)->note.c_str();
}

}  // namespace

Problem open_webp(ByteReader& stream, const std::string& name, TopFirstPicture& picture) {
  if (!libwebp().failure.empty()) {
    close_reader(stream);
    return unloaded_library("WebP", libwebp().failure, name);
  }
  picture.opened = reader_stamp(stream);
  std::unique_ptr<WebpState> state(new (std::nothrow) WebpState);
  if (state == nullptr) {
    close_reader(stream);
    return problem(Cause::no_memory, name, "not enough memory");
  }
  state->name = name;
  state->background = picture.background;
  Problem read = read_whole(stream, *state);
  const std::int64_t file_size =
      stream.size >= 0 ? stream.size : static_cast<std::int64_t>(state->size);
  close_reader(stream);
  if (failed(read)) {
    return read;
  }
  WebPBitstreamFeatures features;
  const VP8StatusCode status = libwebp().GetFeaturesInternal(state->data.get(), state->size,
                                                             &features, WEBP_DECODER_ABI_VERSION);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
    return problem(Cause::truncated, name, "ends inside its header");
  }
  if (status == VP8_STATUS_OUT_OF_MEMORY) {
    return problem(Cause::no_memory, name, "not enough memory");
  }
  if (status != VP8_STATUS_OK) {
    return problem(Cause::format_refused, name,
                   std::string("header not accepted: ") + status_words(status));
  }
  if (check_picture_bounds(features.width, features.height, file_size) != Cause::none) {
    return problem(Cause::too_large, name,
                   "claims " + std::to_string(features.width) + " x " +
                       std::to_string(features.height) + " pixels, more than its " +
                       std::to_string(file_size) + " bytes can hold");
  }
  state->width = features.width;
  state->height = features.height;
  picture.name = name;
  picture.width = features.width;
  picture.height = features.height;
  picture.orientation = orientation_of(*state);
  if (picture.orientation < 0) {
    return problem(Cause::no_memory, name, "not enough memory");
  }
  // With a background the rows are composited on their way to the spool.
  picture.decoder.decode_into = state->background.wanted ? nullptr : decode_webp_into;
  picture.decoder.state = state.release();
  picture.decoder.decode = decode_webp;
  picture.decoder.close = close_webp;
  picture.decoder.note = webp_note;
  return {};
}

}  // namespace veldrix
