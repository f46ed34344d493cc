#include "formats/jpeg/jpeg_reader.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

// jpeglib.h needs FILE and size_t declared first, and jerror.h the
// configuration jpeglib.h reads (its arithmetic coding codes).
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "formats/library.h"
#include "io/file_identity.h"

namespace veldrix {

namespace {

// The library's memory and a file of several scans' coefficients, unless
// the caller sets a limit of its own.
constexpr std::uint64_t default_most_memory = std::uint64_t{512} << 20;
// A progressive picture's decoding goes over the coefficient blocks of every
// scan, however few bytes the scan holds: a small file of many scans can
// take any time. Real encoders write 6 (gray) to 10 (colour) scans, and
// their flattest pictures about 40 blocks of scans per byte of the file
// (8000 x 8000 of one colour, 376 KB); these bounds are far above both.
constexpr int most_scans = 500;
constexpr std::uint64_t most_blocks_per_byte = 256;

const JOCTET fake_eoi[2] = {0xFF, JPEG_EOI};

// libjpeg, loaded when the first JPEG file is opened (formats/library.h).
#define VELDRIX_JPEG_FUNCTIONS(X) \
  X(jpeg_, std_error)             \
  X(jpeg_, CreateDecompress)      \
  X(jpeg_, save_markers)          \
  X(jpeg_, read_header)           \
  X(jpeg_, start_decompress)      \
  X(jpeg_, read_scanlines)        \
  X(jpeg_, finish_decompress)     \
  X(jpeg_, destroy_decompress)    \
  X(jpeg_, has_multiple_scans)    \
  X(jpeg_, resync_to_restart)

struct Jpeg {
  std::string failure;  // why it cannot be used; empty when it can
  VELDRIX_JPEG_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
};

const Jpeg& libjpeg() {
  static const Jpeg functions = [] {
    Jpeg f;
    VELDRIX_LOAD_FUNCTIONS(f, (VELDRIX_JPEG_SONAME), VELDRIX_FIND_IN(0, VELDRIX_JPEG_FUNCTIONS));
    return f;
  }();
  return functions;
}

// Why a call into the library did not return.
enum class Stop { none, error, damage, scans, scan_work };

// Everything the library's callbacks reach through client_data. It lives on
// the heap, so a longjmp out of the library skips no destructor of ours.
struct JpegState {
  std::uint64_t most_memory = default_most_memory;  // of the library, and of coefficients
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  jpeg_progress_mgr progress;
  jpeg_source_mgr source;
  std::jmp_buf escape;
  bool created = false;  // jpeg_create_decompress done
  ByteReader stream;
  std::string name;
  bool cut = false;          // the file ended: the library was given a fake EOI
  bool read_failed = false;  // and the reason was a read error
  Stop stop = Stop::none;
  char words[JMSG_LENGTH_MAX] = {};  // the library's message of the stop
  bool inverted = false;             // CMYK values are 255 - ink
  bool sink_stopped = false;
  int scan_counted = 0;                      // the scan being read
  std::uint64_t blocks_in_reading = 0;       // its coefficient blocks
  std::uint64_t blocks_decoded = 0;          // those of the scans read before it
  std::unique_ptr<unsigned char[]> samples;  // one decoded row, as the library gives it
  std::unique_ptr<unsigned char[]> bgr;      // the same row as triples
};

JpegState& state_of(j_common_ptr cinfo) { return *static_cast<JpegState*>(cinfo->client_data); }

JpegState& state_of(j_decompress_ptr cinfo) { return *static_cast<JpegState*>(cinfo->client_data); }

// Leaves the library for the setjmp of the function that called it.
[[noreturn]] void leave_library(JpegState& s, Stop stop) {
  s.stop = stop;
  (*s.errors.format_message)(reinterpret_cast<j_common_ptr>(&s.cinfo), s.words);
  std::longjmp(s.escape, 1);  // NOLINT(cert-err52-cpp): libjpeg's way out of an error
}

void error_exit(j_common_ptr cinfo) { leave_library(state_of(cinfo), Stop::error); }

void output_message(j_common_ptr cinfo) { (void)cinfo; }

// The warnings that mean pixels were lost: stop at the first. The others
// (extraneous bytes before a marker, an unknown JFIF revision or Adobe
// transform) leave the picture as common decoders show it.
void emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0) {
    return;  // trace messages
  }
  ++cinfo->err->num_warnings;
  switch (cinfo->err->msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_JPEG_EOF:
      leave_library(state_of(cinfo), Stop::damage);
    default:
      return;
  }
}

// The blocks of the scan being read, each component's.
std::uint64_t blocks_in_scan(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo.comps_in_scan; ++c) {
    const jpeg_component_info* info = cinfo.cur_comp_info[c];
    blocks += std::uint64_t{info->width_in_blocks} * info->height_in_blocks;
  }
  return blocks;
}

// Stops a picture of more scans, or more blocks of the scans read whole per
// byte read so far, than the bounds above (called as the library reads).
void count_scans(j_common_ptr cinfo) {
  JpegState& s = state_of(cinfo);
  if (s.cinfo.input_scan_number == s.scan_counted) {
    return;
  }
  s.scan_counted = s.cinfo.input_scan_number;
  s.blocks_decoded += s.blocks_in_reading;
  s.blocks_in_reading = blocks_in_scan(s.cinfo);
  const std::uint64_t bytes_read = s.stream.offset + s.stream.position - s.source.bytes_in_buffer;
  if (s.cinfo.input_scan_number > most_scans) {
    s.stop = Stop::scans;
  } else if (s.blocks_decoded > most_blocks_per_byte * bytes_read) {
    s.stop = Stop::scan_work;
  } else {
    return;
  }
  std::longjmp(s.escape, 1);  // NOLINT(cert-err52-cpp)
}

void init_source(j_decompress_ptr cinfo) { (void)cinfo; }

// Hands the library the stream's whole block, or at the end of the file a
// fake EOI marker (again each time it asks), noting the file was cut.
boolean fill_input_buffer(j_decompress_ptr cinfo) {
  JpegState& s = state_of(cinfo);
  if (!s.cut && (bytes_ready(s.stream) > 0 || refill(s.stream) == ReadResult::ok)) {
    s.source.next_input_byte = read_pointer(s.stream);
    s.source.bytes_in_buffer = bytes_ready(s.stream);
    skip(s.stream, bytes_ready(s.stream));
    return TRUE;
  }
  s.cut = true;
  s.read_failed = s.stream.state == ReadResult::failed;
  s.source.next_input_byte = fake_eoi;
  s.source.bytes_in_buffer = sizeof fake_eoi;
  return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
  JpegState& s = state_of(cinfo);
  if (count <= 0) {
    return;
  }
  auto left = static_cast<std::size_t>(count);
  while (left > s.source.bytes_in_buffer) {
    left -= s.source.bytes_in_buffer;
    s.source.bytes_in_buffer = 0;
    fill_input_buffer(cinfo);
    if (s.cut) {
      return;  // the fake EOI stays to be read
    }
  }
  s.source.next_input_byte += left;
  s.source.bytes_in_buffer -= left;
}

void term_source(j_decompress_ptr cinfo) { (void)cinfo; }

// The calls into the library, each under its own setjmp with nothing that
// has a destructor in the frame. Each returns false when the library
// stopped (s.stop says why).

bool create_guarded(JpegState* s) {
  if (setjmp(s->escape) != 0) {  // NOLINT(cert-err52-cpp)
    return false;
  }
  libjpeg().CreateDecompress(&s->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  s->created = true;
  return true;
}

bool read_header_guarded(JpegState* s) {
  if (setjmp(s->escape) != 0) {  // NOLINT(cert-err52-cpp)
    return false;
  }
  libjpeg().save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF);
  libjpeg().read_header(&s->cinfo, TRUE);
  return true;
}

// Turns one row of library samples into blue-green-red triples.
void to_bgr(const JpegState* s, const unsigned char* in, unsigned char* out) {
  const JDIMENSION width = s->cinfo.output_width;
  if (s->cinfo.out_color_space == JCS_GRAYSCALE) {
    for (JDIMENSION x = 0; x < width; ++x, out += 3) {
      out[0] = out[1] = out[2] = in[x];
    }
    return;
  }
  // CMYK: red = ((255 - C) * (255 - K) + 127) / 255, green from M, blue from
  // Y; inverted values hold 255 - ink already.
  const unsigned flip = s->inverted ? 0 : 255;
  for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
    const unsigned k = in[3] ^ flip;
    out[0] = static_cast<unsigned char>(((in[2] ^ flip) * k + 127) / 255);
    out[1] = static_cast<unsigned char>(((in[1] ^ flip) * k + 127) / 255);
    out[2] = static_cast<unsigned char>(((in[0] ^ flip) * k + 127) / 255);
  }
}

bool decode_guarded(JpegState* s, RowSink* sink) {
  if (setjmp(s->escape) != 0) {  // NOLINT(cert-err52-cpp)
    return false;
  }
  libjpeg().start_decompress(&s->cinfo);
  const bool direct = s->cinfo.out_color_space == JCS_EXT_BGR;
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    JSAMPROW row = s->samples.get();
    if (libjpeg().read_scanlines(&s->cinfo, &row, 1) != 1) {
      return true;  // cannot happen without suspension; the sink sees too few rows
    }
    if (!direct) {
      to_bgr(s, s->samples.get(), s->bgr.get());
    }
    if (!sink->take(sink->context, direct ? s->samples.get() : s->bgr.get())) {
      s->sink_stopped = true;
      return true;
    }
  }
  libjpeg().finish_decompress(&s->cinfo);
  return true;
}

void free_state(JpegState* s) {
  if (s->created) {
    libjpeg().destroy_decompress(&s->cinfo);
  }
  close_reader(s->stream);
  delete s;
}

Problem problem_of(const JpegState& s, Cause cause, const std::string& detail) {
  Problem problem{cause, s.name, detail};
  return problem;
}

// The problem of a stopped or finished call: the file's end and read errors
// come first, as the library's words then only tell what it made of them.
Problem stop_problem(const JpegState& s, Cause otherwise) {
  if (s.read_failed) {
    return problem_of(s, Cause::read_error, system_cause(s.stream.error, "read error"));
  }
  if (s.cut) {
    return problem_of(s, Cause::truncated, s.errors.jpeg_message_table[JWRN_JPEG_EOF]);
  }
  switch (s.stop) {
    case Stop::none:
      return {};
    case Stop::damage:
      return problem_of(s, Cause::damaged, s.words);
    case Stop::scans:
      return problem_of(s, Cause::too_large, "more than " + std::to_string(most_scans) + " scans");
    case Stop::scan_work:
      return problem_of(s, Cause::too_large,
                        "its scans go over more than " + std::to_string(most_blocks_per_byte) +
                            " blocks of coefficients per byte of the file");
    case Stop::error:
      break;
  }
  // An allocation that failed is memory running out; the library asks for
  // a backing store only past max_memory_to_use, the limit of a picture.
  if (s.errors.msg_code == JERR_OUT_OF_MEMORY) {
    return problem_of(s, Cause::no_memory, "not enough memory");
  }
  if (s.errors.msg_code == JERR_NO_BACKING_STORE) {
    return problem_of(s, Cause::too_large,
                      "needs more than " + std::to_string(s.most_memory >> 20) + " MiB to decode");
  }
  return problem_of(s, otherwise, s.words);
}

Problem decode_jpeg(void* state, RowSink& sink) {
  JpegState& s = *static_cast<JpegState*>(state);
  const bool returned = decode_guarded(&s, &sink);
  if (s.sink_stopped) {
    return {};
  }
  if (returned && !s.cut && !s.read_failed) {
    return {};
  }
  return stop_problem(s, Cause::damaged);
}

void close_jpeg(void* state) { free_state(static_cast<JpegState*>(state)); }

// The orientation of the first Exif APP1 segment, 1 without one.
int orientation_of(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      return exif_orientation(m->data + 6, m->data_length - 6);
    }
  }
  return 1;
}

// JFIF density in pixels per metre: unit 1 dots per inch, 2 per centimetre.
std::int32_t per_metre(unsigned unit, unsigned density) {
  if (unit == 1) {
    return static_cast<std::int32_t>((density * 10000 + 127) / 254);
  }
  return unit == 2 ? static_cast<std::int32_t>(density * 100) : 0;
}

// The coefficients a file of several scans keeps until its last scan.
std::uint64_t coefficient_bytes(const jpeg_decompress_struct& cinfo) {
  std::uint64_t bytes = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& info = cinfo.comp_info[c];
    const auto h = static_cast<std::uint64_t>(info.h_samp_factor);
    const auto v = static_cast<std::uint64_t>(info.v_samp_factor);
    const std::uint64_t across = (info.width_in_blocks + h - 1) / h * h;
    const std::uint64_t down = (info.height_in_blocks + v - 1) / v * v;
    bytes += across * down * sizeof(JBLOCK);
  }
  return bytes;
}

// What the header allows, once read. Returns none or the problem.
Problem check_header(JpegState& s) {
  jpeg_decompress_struct& cinfo = s.cinfo;
  const std::int64_t width = cinfo.image_width;
  const std::int64_t height = cinfo.image_height;
  if (check_picture_bounds(width, height, s.stream.size) != Cause::none) {
    return problem_of(s, Cause::too_large,
                      "claims " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels, more than its " + std::to_string(s.stream.size) +
                          " bytes can hold");
  }
  if (libjpeg().has_multiple_scans(&cinfo) != FALSE && coefficient_bytes(cinfo) > s.most_memory) {
    return problem_of(s, Cause::too_large,
                      "a picture of several scans of " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels, whose coefficients need more than " +
                          std::to_string(s.most_memory >> 20) + " MiB");
  }
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      cinfo.out_color_space = JCS_EXT_BGR;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;
      s.inverted = cinfo.saw_Adobe_marker != 0;
      break;
    default:
      return problem_of(
          s, Cause::format_refused,
          std::to_string(cinfo.num_components) + " components in a colour space it does not know");
  }
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  return {};
}

}  // namespace

Problem open_jpeg(ByteReader& stream, const std::string& name, TopFirstPicture& picture) {
  if (!libjpeg().failure.empty()) {
    close_reader(stream);
    return unloaded_library("JPEG", libjpeg().failure, name);
  }
  const FileStamp opened = reader_stamp(stream);
  JpegState* s = new (std::nothrow) JpegState();
  if (s == nullptr) {
    close_reader(stream);
    return {Cause::no_memory, name, "not enough memory"};
  }
  s->stream = std::move(stream);
  stream = ByteReader{};  // the state closes the file now
  s->cinfo.client_data = s;
  s->cinfo.err = libjpeg().std_error(&s->errors);
  s->errors.error_exit = error_exit;
  s->errors.output_message = output_message;
  s->errors.emit_message = emit_message;
  Problem problem;
  s->name = name;
  if (!create_guarded(s)) {
    problem = problem_of(*s, Cause::no_memory, "not enough memory");
    free_state(s);
    return problem;
  }
  if (picture.most_memory != 0) {
    s->most_memory = picture.most_memory;
  }
  s->cinfo.mem->max_memory_to_use = static_cast<long>(
      std::min<std::uint64_t>(s->most_memory, static_cast<std::uint64_t>(LONG_MAX)));
  s->progress.progress_monitor = count_scans;
  s->cinfo.progress = &s->progress;
  s->source.init_source = init_source;
  s->source.fill_input_buffer = fill_input_buffer;
  s->source.skip_input_data = skip_input_data;
  s->source.resync_to_restart = libjpeg().resync_to_restart;
  s->source.term_source = term_source;
  s->cinfo.src = &s->source;

  if (!read_header_guarded(s) || s->cut || s->read_failed) {
    problem = stop_problem(*s, Cause::format_refused);
  } else {
    problem = check_header(*s);
  }
  const std::size_t width = s->cinfo.image_width;
  if (!failed(problem)) {
    s->samples.reset(new (std::nothrow) unsigned char[4 * width]);
    s->bgr.reset(new (std::nothrow) unsigned char[3 * width]);
    if (s->samples == nullptr || s->bgr == nullptr) {
      problem = problem_of(*s, Cause::no_memory, "not enough memory");
    }
  }
  if (failed(problem)) {
    free_state(s);
    return problem;
  }
  picture = TopFirstPicture{};
  picture.name = name;
  picture.width = static_cast<std::int32_t>(s->cinfo.image_width);
  picture.height = static_cast<std::int32_t>(s->cinfo.image_height);
  picture.orientation = orientation_of(s->cinfo);
  picture.x_resolution = per_metre(s->cinfo.density_unit, s->cinfo.X_density);
  picture.y_resolution = per_metre(s->cinfo.density_unit, s->cinfo.Y_density);
  picture.opened = opened;
  picture.decoder = {s, decode_jpeg, close_jpeg};
  return {};
}

}  // namespace veldrix
