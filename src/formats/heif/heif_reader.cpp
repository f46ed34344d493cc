#include "formats/heif/heif_reader.h"

#include <libheif/heif.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "core/background.h"
#include "formats/library.h"
#include "io/file_identity.h"

// libheif's functions, loaded when the first HEIC or AVIF file is opened
// (formats/library.h).
#define VELDRIX_HEIF_FUNCTIONS(X)                  \
  X(heif_, context_alloc)                          \
  X(heif_, context_free)                           \
  X(heif_, context_read_from_memory_without_copy)  \
  X(heif_, context_set_maximum_image_size_limit)   \
  X(heif_, context_get_primary_image_handle)       \
  X(heif_, context_get_number_of_top_level_images) \
  X(heif_, image_handle_release)                   \
  X(heif_, image_handle_get_width)                 \
  X(heif_, image_handle_get_height)                \
  X(heif_, image_handle_get_luma_bits_per_pixel)   \
  X(heif_, image_handle_has_alpha_channel)         \
  X(heif_, decoding_options_alloc)                 \
  X(heif_, decoding_options_free)                  \
  X(heif_, decode_image)                           \
  X(heif_, image_get_plane_readonly)               \
  X(heif_, image_get_width)                        \
  X(heif_, image_get_height)                       \
  X(heif_, image_get_bits_per_pixel_range)         \
  X(heif_, image_release)

namespace veldrix {

namespace {

using namespace heif_boxes;

struct Heif {
  std::string failure;  // why it cannot be used; empty when it can
  VELDRIX_HEIF_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
};

const Heif& libheif() {
  static const Heif functions = [] {
    Heif f;
    VELDRIX_LOAD_FUNCTIONS(f, (VELDRIX_HEIF_SONAME), VELDRIX_FIND_IN(0, VELDRIX_HEIF_FUNCTIONS));
    return f;
  }();
  return functions;
}

struct HeifState {
  std::string name;
  const char* format = "HEIC";
  std::unique_ptr<unsigned char[]> data;  // the whole file, which libheif reads in place
  std::size_t size = 0;
  bool cut = false;  // its boxes run past its end
  heif_context* context = nullptr;
  heif_image_handle* handle = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bits = 8;
  // Wanted with an alpha channel: decoded with it, composited over it.
  Background background;
  bool alpha = false;
  std::string note;  // of the other images or frames
};

Problem problem(const HeifState& s, Cause cause, const std::string& detail) {
  Problem p{cause, s.name, detail};
  p.format = s.format;
  return p;
}

// Whether the file's top-level boxes run past its end.
bool boxes_cut(const unsigned char* at, std::size_t size) {
  char type[4];
  Box box;
  for (std::size_t taken; (taken = next_box(at, size, type, box)) != 0;
       at += taken, size -= taken) {
    if (!box.whole) {
      return true;
    }
  }
  return size != 0;
}

// The frames of an image sequence: the samples of its first track; 0
// without one.
std::int64_t sequence_frames(const unsigned char* data, std::size_t size) {
  Box stsz;
  if (!find_path(data, size, {"moov", "trak", "mdia", "minf", "stbl", "stsz"}, stsz) ||
      stsz.size < 12) {
    return 0;
  }
  return be32(stsz.body + 8);
}

// Reads the whole file into s.data: in one piece when its size is known,
// else growing as a pipe delivers.
Problem read_whole(ByteReader& stream, HeifState& s) {
  std::size_t capacity = stream.size >= 0 ? static_cast<std::size_t>(stream.size) + 1 : 1 << 20;
  s.data.reset(new (std::nothrow) unsigned char[capacity]);
  while (s.data != nullptr) {
    if (bytes_ready(stream) == 0 && refill(stream) != ReadResult::ok) {
      break;
    }
    if (s.size == capacity) {
      std::unique_ptr<unsigned char[]> larger(new (std::nothrow) unsigned char[2 * capacity]);
      if (larger != nullptr) {
        std::memcpy(larger.get(), s.data.get(), s.size);
        capacity *= 2;
      }
      s.data = std::move(larger);
      continue;
    }
    const std::size_t count = std::min(bytes_ready(stream), capacity - s.size);
    std::memcpy(s.data.get() + s.size, read_pointer(stream), count);
    skip(stream, count);
    s.size += count;
  }
  if (s.data == nullptr) {
    return problem(s, Cause::no_memory, "not enough memory");
  }
  if (stream.state == ReadResult::failed) {
    return problem(s, Cause::read_error, system_cause(stream.error, "read error"));
  }
  return {};
}

// libheif's error as a problem: cut boxes are truncated whatever libheif
// calls them; otherwise by its code, in its words.
Problem library_problem(const HeifState& s, const heif_error& error, Cause otherwise) {
  std::string words = error.message != nullptr ? error.message : "decoding error";
  while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) {
    words.pop_back();  // some end with a line end
  }
  if (error.subcode == heif_suberror_Security_limit_exceeded) {
    return problem(s, Cause::too_large, words);
  }
  // A codec plugin (dav1d, libde265) that found no memory says so only in
  // its words, if at all; the allocator left ENOMEM, cleared before the call.
  if (error.code == heif_error_Memory_allocation_error || errno == ENOMEM) {
    return problem(s, Cause::no_memory, "not enough memory");
  }
  if (s.cut || error.subcode == heif_suberror_End_of_data) {
    return problem(s, Cause::truncated, words);
  }
  if (error.code == heif_error_Unsupported_feature ||
      error.code == heif_error_Unsupported_filetype) {
    return problem(s, Cause::format_refused, words);
  }
  return problem(s, otherwise, words);
}

void close_state(HeifState* s) {
  if (s->handle != nullptr) {
    libheif().image_handle_release(s->handle);
  }
  if (s->context != nullptr) {
    libheif().context_free(s->context);
  }
  delete s;
}

void close_heif(void* context) { close_state(static_cast<HeifState*>(context)); }

const char* heif_note(const void* context) {
  return static_cast<const HeifState*>(context)->note.c_str();
}

// Pixel x of a row of red, green, blue and alpha (8 bits a sample, or 16
// little-endian below maxval's) over the background, as blue, green, red.
void put_over_background(const HeifState& s, const std::uint8_t* row, std::size_t x,
                         std::uint32_t maxval, unsigned char* out) {
  const bool wide = s.bits > 8;
  const auto sample = [&](std::size_t c) {
    const std::size_t at = 4 * x + c;
    const std::uint32_t v = wide ? row[2 * at] | std::uint32_t{row[2 * at + 1]} << 8 : row[at];
    return std::min(v, maxval);
  };
  const unsigned char over[3] = {s.background.red, s.background.green, s.background.blue};
  for (std::size_t c = 0; c < 3; ++c) {
    const std::uint32_t v =
        composite_sample(sample(c), sample(3), maxval, background_at(over[c], maxval));
    out[2 - c] = static_cast<unsigned char>((v * 255 + maxval / 2) / maxval);
  }
}

// Hands out the decoded rows, red-green-blue (and alpha, to composite) of 8
// or 16 bits (little-endian) a sample, as blue-green-red triples.
Problem hand_out_rows(const HeifState& s, const heif_image* image, RowSink& sink) {
  int stride = 0;
  const std::uint8_t* plane =
      libheif().image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const int bits = libheif().image_get_bits_per_pixel_range(image, heif_channel_interleaved);
  if (plane == nullptr || stride <= 0 || bits < 8 || bits > 16 ||
      libheif().image_get_width(image, heif_channel_interleaved) != s.width ||
      libheif().image_get_height(image, heif_channel_interleaved) != s.height) {
    return problem(s, Cause::damaged, "decoded to a picture of another size or layout");
  }
  const auto width = static_cast<std::size_t>(s.width);
  std::unique_ptr<unsigned char[]> bgr(new (std::nothrow) unsigned char[3 * width + 1]);
  if (bgr == nullptr) {
    return problem(s, Cause::no_memory, "not enough memory");
  }
  const std::uint32_t maxval = (1u << bits) - 1;
  for (std::int32_t y = 0; y < s.height; ++y) {
    const std::uint8_t* row =
        plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    unsigned char* out = bgr.get();
    for (std::size_t x = 0; x < width; ++x, out += 3) {
      if (s.alpha) {
        put_over_background(s, row, x, maxval, out);
        continue;
      }
      if (bits == 8) {
        out[0] = row[3 * x + 2];
        out[1] = row[3 * x + 1];
        out[2] = row[3 * x];
        continue;
      }
      for (std::size_t c = 0; c < 3; ++c) {
        const std::uint32_t v = row[6 * x + 2 * c] | std::uint32_t{row[6 * x + 2 * c + 1]} << 8;
        out[2 - c] = static_cast<unsigned char>((std::min(v, maxval) * 255 + maxval / 2) / maxval);
      }
    }
    if (!sink.take(sink.context, bgr.get())) {
      break;
    }
  }
  return {};
}

Problem decode_heif(void* context, RowSink& sink) {
  const HeifState& s = *static_cast<HeifState*>(context);
  heif_decoding_options* options = libheif().decoding_options_alloc();
  if (options == nullptr) {
    return problem(s, Cause::no_memory, "not enough memory");
  }
  // Invalid data is an error, not a picture patched up with warnings.
  options->strict_decoding = 1;
  heif_image* image = nullptr;
  errno = 0;
  const heif_error decoded = libheif().decode_image(
      s.handle, &image, heif_colorspace_RGB,
      s.alpha ? (s.bits > 8 ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA)
              : (s.bits > 8 ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB),
      options);
  libheif().decoding_options_free(options);
  if (decoded.code != heif_error_Ok) {
    if (image != nullptr) {
      libheif().image_release(image);
    }
    // Past the header, what libheif refuses (a limit a tile's own size
    // breaks, a codec feature) is damage: outputs may already be made.
    Problem p = library_problem(s, decoded, Cause::damaged);
    if (p.cause == Cause::too_large || p.cause == Cause::format_refused) {
      p.cause = Cause::damaged;
    }
    return p;
  }
  Problem handed = hand_out_rows(s, image, sink);
  libheif().image_release(image);
  if (!failed(handed) && s.cut) {
    // The rows are whole, but boxes after them are cut.
    return problem(s, Cause::truncated, "ends inside its boxes");
  }
  return handed;
}

// The largest side the bounds allow a file of size bytes (a picture one
// pixel high), and never more than libheif's own default of 32768.
int most_side(std::size_t size) {
  const std::uint64_t pixels =
      std::max<std::uint64_t>(std::uint64_t{1} << 20, std::uint64_t{size} << 14);
  return static_cast<int>(std::min<std::uint64_t>(pixels, 32768));
}

// libheif's reading of the boxes and the primary image's header.
Problem read_header(HeifState& s, std::int64_t file_size) {
  s.context = libheif().context_alloc();
  if (s.context == nullptr) {
    return problem(s, Cause::no_memory, "not enough memory");
  }
  libheif().context_set_maximum_image_size_limit(s.context, most_side(s.size));
  errno = 0;
  heif_error error =
      libheif().context_read_from_memory_without_copy(s.context, s.data.get(), s.size, nullptr);
  if (error.code == heif_error_Ok) {
    error = libheif().context_get_primary_image_handle(s.context, &s.handle);
  }
  if (error.code != heif_error_Ok) {
    return library_problem(s, error, Cause::format_refused);
  }
  const int width = libheif().image_handle_get_width(s.handle);
  const int height = libheif().image_handle_get_height(s.handle);
  if (check_picture_bounds(width, height, file_size) != Cause::none) {
    return problem(s, Cause::too_large,
                   "claims " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels, more than its " + std::to_string(file_size) + " bytes can hold");
  }
  s.width = width;
  s.height = height;
  s.bits = libheif().image_handle_get_luma_bits_per_pixel(s.handle);
  s.alpha = s.background.wanted && libheif().image_handle_has_alpha_channel(s.handle) != 0;
  const std::int64_t frames = sequence_frames(s.data.get(), s.size);
  s.note = frames > 1 ? first_of_note("frame", frames)
                      : first_of_note("image",
                                      libheif().context_get_number_of_top_level_images(s.context));
  return {};
}

}  // namespace

Problem open_heif(ByteReader& stream, const std::string& name, TopFirstPicture& picture) {
  const char* family = heif_family(read_pointer(stream), bytes_ready(stream));
  auto* s = new (std::nothrow) HeifState;
  if (s == nullptr) {
    close_reader(stream);
    Problem p{Cause::no_memory, name, "not enough memory"};
    p.format = family != nullptr && std::strcmp(family, "AVIF") == 0 ? "AVIF" : "HEIC";
    return p;
  }
  s->name = name;
  s->background = picture.background;
  s->format = family != nullptr && std::strcmp(family, "AVIF") == 0 ? "AVIF" : "HEIC";
  if (!libheif().failure.empty()) {
    close_reader(stream);
    close_state(s);
    return unloaded_library("HEIF", libheif().failure, name);
  }
  picture.opened = reader_stamp(stream);
  Problem opened = read_whole(stream, *s);
  const std::int64_t file_size =
      stream.size >= 0 ? stream.size : static_cast<std::int64_t>(s->size);
  close_reader(stream);
  if (!failed(opened)) {
    if (family != nullptr && std::strcmp(family, "HEIF") == 0) {
      s->format = codec_format(s->data.get(), s->size);
    }
    s->cut = boxes_cut(s->data.get(), s->size);
    opened = read_header(*s, file_size);
  }
  if (failed(opened)) {
    close_state(s);
    return opened;
  }
  picture.format = s->format;
  picture.name = name;
  picture.width = s->width;
  picture.height = s->height;
  picture.decoder.state = s;
  picture.decoder.decode = decode_heif;
  picture.decoder.close = close_heif;
  picture.decoder.note = heif_note;
  return {};
}

}  // namespace veldrix
