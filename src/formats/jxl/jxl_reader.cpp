#include "formats/jxl/jxl_reader.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "core/background.h"
#include "formats/library.h"
#include "io/file_identity.h"

// libjxl's functions, and its thread pool's, loaded when the first JPEG XL
// file is opened (formats/library.h).
#define VELDRIX_JXL_FUNCTIONS(X)    \
  X(Jxl, DecoderCreate)             \
  X(Jxl, DecoderDestroy)            \
  X(Jxl, DecoderSubscribeEvents)    \
  X(Jxl, DecoderSetInput)           \
  X(Jxl, DecoderReleaseInput)       \
  X(Jxl, DecoderProcessInput)       \
  X(Jxl, DecoderGetBasicInfo)       \
  X(Jxl, DecoderImageOutBufferSize) \
  X(Jxl, DecoderSetImageOutBuffer)  \
  X(Jxl, DecoderSkipCurrentFrame)   \
  X(Jxl, DecoderSetParallelRunner)
#define VELDRIX_JXL_THREADS_FUNCTIONS(X) \
  X(Jxl, ThreadParallelRunner)           \
  X(Jxl, ThreadParallelRunnerCreate)     \
  X(Jxl, ThreadParallelRunnerDestroy)    \
  X(Jxl, ThreadParallelRunnerDefaultNumWorkerThreads)

namespace veldrix {

namespace {

struct Jxl {
  std::string failure;  // why it cannot be used; empty when it can
  VELDRIX_JXL_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
  VELDRIX_JXL_THREADS_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
};

const Jxl& libjxl() {
  static const Jxl functions = [] {
    Jxl f;
    VELDRIX_LOAD_FUNCTIONS(f, (VELDRIX_JXL_SONAME, VELDRIX_JXL_THREADS_SONAME),
                           VELDRIX_FIND_IN(0, VELDRIX_JXL_FUNCTIONS)
                               VELDRIX_FIND_IN(1, VELDRIX_JXL_THREADS_FUNCTIONS));
    return f;
  }();
  return functions;
}

struct JxlState {
  ByteReader stream;
  std::string name;
  JxlDecoder* decoder = nullptr;
  void* runner = nullptr;
  // The input libjxl has not taken yet, then the next block: libjxl may
  // leave bytes it will need again.
  std::unique_ptr<unsigned char[]> input;
  std::size_t capacity = 0;
  std::size_t held = 0;
  bool ended = false;  // the file has no more bytes
  JxlBasicInfo info{};
  JxlPixelFormat format{};
  std::int32_t width = 0;  // as shown, turned
  std::int32_t height = 0;
  // Wanted: the alpha channel is asked for too and composited over it.
  Background background;
  bool alpha = false;
  std::string note;  // of the frames after the first
};

Problem problem(Cause cause, const std::string& name, const std::string& detail) {
  Problem p{cause, name, detail};
  p.format = "JXL";
  return p;
}

// Hands libjxl what it left of its input and the next block. Returns none,
// or read_error or no_memory; at the file's end, ended is set and libjxl
// keeps what it had.
Problem feed(JxlState& s) {
  const std::size_t left = s.held == 0 ? 0 : libjxl().DecoderReleaseInput(s.decoder);
  std::memmove(s.input.get(), s.input.get() + s.held - left, left);
  s.held = left;
  if (bytes_ready(s.stream) == 0 && refill(s.stream) != ReadResult::ok) {
    if (s.stream.state == ReadResult::failed) {
      return problem(Cause::read_error, s.name, system_cause(s.stream.error, "read error"));
    }
    s.ended = true;
  }
  const std::size_t count = bytes_ready(s.stream);
  if (s.held + count > s.capacity) {
    const std::size_t larger = std::max(2 * s.capacity, s.held + count);
    std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[larger]);
    if (grown == nullptr) {
      return problem(Cause::no_memory, s.name, "not enough memory");
    }
    std::memcpy(grown.get(), s.input.get(), s.held);
    s.input = std::move(grown);
    s.capacity = larger;
  }
  std::memcpy(s.input.get() + s.held, read_pointer(s.stream), count);
  skip(s.stream, count);
  s.held += count;
  libjxl().DecoderSetInput(s.decoder, s.input.get(), s.held);
  return {};
}

// Runs libjxl to its next event, fed as it asks. Returns the event, or
// JXL_DEC_ERROR with the problem (cut: the file ended first, in those
// words).
JxlDecoderStatus next_event(JxlState& s, Problem& problem_out, const char* cut) {
  for (;;) {
    const JxlDecoderStatus status = libjxl().DecoderProcessInput(s.decoder);
    if (status == JXL_DEC_ERROR) {
      problem_out = problem(Cause::damaged, s.name, "libjxl cannot decode it");
      return status;
    }
    if (status != JXL_DEC_NEED_MORE_INPUT) {
      return status;
    }
    if (s.ended) {
      problem_out = problem(Cause::truncated, s.name, cut);
      return JXL_DEC_ERROR;
    }
    problem_out = feed(s);
    if (failed(problem_out)) {
      return JXL_DEC_ERROR;
    }
  }
}

void close_state(JxlState* s) {
  if (s->decoder != nullptr) {
    libjxl().DecoderDestroy(s->decoder);
  }
  if (s->runner != nullptr) {
    libjxl().ThreadParallelRunnerDestroy(s->runner);
  }
  close_reader(s->stream);
  delete s;
}

void close_jxl(void* context) { close_state(static_cast<JxlState*>(context)); }

const char* jxl_note(const void* context) {
  return static_cast<const JxlState*>(context)->note.c_str();
}

// Counts the frames after the first, skipping each, up to the last or the
// first that cannot be read: they are told, not read.
void count_other_frames(JxlState& s) {
  std::int64_t frames = 1;
  Problem ignored;
  for (;;) {
    const JxlDecoderStatus status = next_event(s, ignored, "");
    if (status == JXL_DEC_FRAME) {
      ++frames;
    } else if (status != JXL_DEC_NEED_IMAGE_OUT_BUFFER ||
               libjxl().DecoderSkipCurrentFrame(s.decoder) != JXL_DEC_SUCCESS) {
      break;
    }
  }
  s.note = first_of_note("frame", frames);
}

// Sample at of a row of 8 or 16 bits a sample (in the machine's order).
std::uint32_t sample_of(const unsigned char* row, std::size_t at, bool wide) {
  std::uint16_t v = row[at];
  if (wide) {
    std::memcpy(&v, row + 2 * at, 2);
  }
  return v;
}

// The first frame's samples, as libjxl's format gives them: 1 or 3 a
// pixel (and alpha last when it is composited), 8 or 16 bits.
void to_bgr(const JxlState& s, const unsigned char* row, unsigned char* bgr) {
  const std::uint32_t channels = s.format.num_channels;
  const std::uint32_t colours = s.alpha ? channels - 1 : channels;
  const bool wide = s.format.data_type == JXL_TYPE_UINT16;
  const std::uint32_t max = wide ? 65535 : 255;
  const unsigned char over[3] = {s.background.red, s.background.green, s.background.blue};
  const auto width = static_cast<std::size_t>(s.width);
  for (std::size_t x = 0; x < width; ++x, bgr += 3) {
    for (std::size_t c = 0; c < 3; ++c) {
      std::uint32_t v = sample_of(row, x * channels + (colours == 1 ? 0 : c), wide);
      if (s.alpha) {
        const std::uint32_t a = sample_of(row, x * channels + colours, wide);
        const std::uint32_t bg = background_at(over[c], max);
        // Premultiplied colours already hold their share of c * a / max.
        v = s.info.alpha_premultiplied != 0 ? std::min(max, v + (bg * (max - a) + max / 2) / max)
                                            : composite_sample(v, a, max, bg);
      }
      bgr[2 - c] = static_cast<unsigned char>(wide ? (v * 255 + 32767) / 65535 : v);  // red last
    }
  }
}

Problem decode_jxl(void* context, RowSink& sink) {
  JxlState& s = *static_cast<JxlState*>(context);
  Problem result;
  const char* cut = "ends before its last pixel";
  JxlDecoderStatus status = next_event(s, result, cut);
  while (status == JXL_DEC_FRAME) {
    status = next_event(s, result, cut);
  }
  if (status != JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
    return failed(result) ? result : problem(Cause::damaged, s.name, "has no frame");
  }
  std::size_t size = 0;
  const std::size_t row_bytes = static_cast<std::size_t>(s.width) * s.format.num_channels *
                                (s.format.data_type == JXL_TYPE_UINT16 ? 2 : 1);
  if (libjxl().DecoderImageOutBufferSize(s.decoder, &s.format, &size) != JXL_DEC_SUCCESS ||
      size != row_bytes * static_cast<std::size_t>(s.height)) {
    return problem(Cause::damaged, s.name, "its frame is not of the picture's size");
  }
  // The frame whole: libjxl fills it in any order, on several threads.
  std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[size + 1]);
  std::unique_ptr<unsigned char[]> bgr(
      new (std::nothrow) unsigned char[3 * static_cast<std::size_t>(s.width) + 1]);
  if (pixels == nullptr || bgr == nullptr ||
      libjxl().DecoderSetImageOutBuffer(s.decoder, &s.format, pixels.get(), size) !=
          JXL_DEC_SUCCESS) {
    return problem(Cause::no_memory, s.name, "not enough memory");
  }
  status = next_event(s, result, cut);
  if (status != JXL_DEC_FULL_IMAGE) {
    return failed(result) ? result : problem(Cause::damaged, s.name, "its frame is not whole");
  }
  for (std::int32_t y = 0; y < s.height; ++y) {
    to_bgr(s, pixels.get() + static_cast<std::size_t>(y) * row_bytes, bgr.get());
    if (!sink.take(sink.context, bgr.get())) {
      return {};
    }
  }
  pixels.reset();
  count_other_frames(s);
  return {};
}

// libjxl's worker threads: none in the WebAssembly build, which has no
// threads (a page opened from a folder cannot share memory), so the runner
// decodes on the caller's thread; the pixels are the same.
std::size_t worker_threads() {
#if defined(__EMSCRIPTEN__)
  return 0;
#else
  return libjxl().ThreadParallelRunnerDefaultNumWorkerThreads();
#endif
}

// The decoder on libjxl's threads, fed up to the basic information.
Problem read_header(JxlState& s) {
  s.decoder = libjxl().DecoderCreate(nullptr);
  // The runner starts its threads with std::thread, which throws when the
  // system has no room for another one: that is memory running out too.
  try {
    s.runner = libjxl().ThreadParallelRunnerCreate(nullptr, worker_threads());
  } catch (...) {
    s.runner = nullptr;
  }
  s.capacity = read_block_size;
  s.input.reset(new (std::nothrow) unsigned char[s.capacity]);
  if (s.decoder == nullptr || s.runner == nullptr || s.input == nullptr) {
    return problem(Cause::no_memory, s.name, "not enough memory");
  }
  if (libjxl().DecoderSetParallelRunner(s.decoder, libjxl().ThreadParallelRunner, s.runner) !=
          JXL_DEC_SUCCESS ||
      libjxl().DecoderSubscribeEvents(
          s.decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS) {
    return problem(Cause::no_memory, s.name, "not enough memory");
  }
  Problem result = feed(s);
  if (failed(result)) {
    return result;
  }
  const JxlDecoderStatus status = next_event(s, result, "ends inside its header");
  if (status == JXL_DEC_ERROR && result.cause == Cause::damaged) {
    return problem(Cause::format_refused, s.name, "header not accepted");
  }
  if (status != JXL_DEC_BASIC_INFO ||
      libjxl().DecoderGetBasicInfo(s.decoder, &s.info) != JXL_DEC_SUCCESS) {
    return failed(result) ? result : problem(Cause::format_refused, s.name, "header not accepted");
  }
  return {};
}

}  // namespace

Problem open_jxl(ByteReader& stream, const std::string& name, TopFirstPicture& picture) {
  if (!libjxl().failure.empty()) {
    close_reader(stream);
    return unloaded_library("JPEG XL", libjxl().failure, name);
  }
  picture.opened = reader_stamp(stream);
  auto* s = new (std::nothrow) JxlState;
  if (s == nullptr) {
    close_reader(stream);
    return problem(Cause::no_memory, name, "not enough memory");
  }
  s->stream = std::move(stream);
  stream = ByteReader{};  // the state closes the file now
  s->name = name;
  s->background = picture.background;
  Problem opened = read_header(*s);
  // Orientations 5 to 8 swap the sides as libjxl turns the picture.
  const bool turned = s->info.orientation >= JXL_ORIENT_TRANSPOSE;
  const std::uint32_t width = turned ? s->info.ysize : s->info.xsize;
  const std::uint32_t height = turned ? s->info.xsize : s->info.ysize;
  if (!failed(opened) && check_picture_bounds(width, height, s->stream.size) != Cause::none) {
    opened =
        problem(Cause::too_large, name,
                "claims " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, more than its " + std::to_string(s->stream.size) + " bytes can hold");
  }
  if (failed(opened)) {
    close_state(s);
    return opened;
  }
  s->width = static_cast<std::int32_t>(width);
  s->height = static_cast<std::int32_t>(height);
  const bool deep = s->info.bits_per_sample > 8 || s->info.exponent_bits_per_sample > 0;
  s->alpha = s->background.wanted && s->info.alpha_bits > 0;
  s->format = {(s->info.num_color_channels == 1 ? 1u : 3u) + (s->alpha ? 1u : 0u),
               deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  picture.format = "JXL";
  picture.name = name;
  picture.width = s->width;
  picture.height = s->height;
  picture.decoder.state = s;
  picture.decoder.decode = decode_jxl;
  picture.decoder.close = close_jxl;
  picture.decoder.note = jxl_note;
  return {};
}

}  // namespace veldrix
