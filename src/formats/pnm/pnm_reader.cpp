#include "formats/pnm/pnm_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "core/background.h"
#include "formats/colours.h"

namespace veldrix {

namespace {

enum class Samples { bits, gray, rgb };

struct PnmHeader {
  char kind = '1';  // the digit after "P"
  bool plain = false;
  Samples samples = Samples::gray;
  bool zero_is_black = true;  // false for PBM, where 1 is black
  // Counts an alpha sample too: GRAYSCALE_ALPHA has 2, RGB_ALPHA 4.
  std::uint32_t depth = 1;    // samples a pixel
  std::uint32_t maxval = 1;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

struct PnmState {
  ByteReader stream;
  std::uint64_t data_offset = 0;  // of the first sample
  std::string name;
  PnmHeader header;
  std::unique_ptr<unsigned char[]> row;       // one row's triples
  unsigned char scale[256] = {};              // of one-byte samples
  const char* wrong = nullptr;                // what is wrong with a plain sample, if not its size
  Background background;                      // wanted with a PAM's alpha: composited
  std::uint32_t background_at_depth[3] = {};  // blue, green, red at maxval
};

// A PAM whose last sample is alpha: _ALPHA, or no tuple type and depth 2 or 4.
bool has_alpha(const PnmHeader& h) {
  return h.kind == '7' && h.depth == (h.samples == Samples::rgb ? 4U : 2U);
}

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Header bytes, with "#" comments (up to the line's end) taken as white space.
struct HeaderReader {
  ByteReader& stream;
  // Set when no byte came, at the end of the file or on a failed read; it tells a header cut short
  // from a malformed one.
  bool ended = false;
};

// The next byte of the header: a comment reads as one space.
bool header_byte(HeaderReader& in, unsigned char& c) {
  if (!next_byte(in.stream, c)) {
    in.ended = true;
    return false;
  }
  if (c == '#') {
    // The line end goes with the comment, so 12#note and a line end read as 12 and one space.
    while (next_byte(in.stream, c) && c != '\n' && c != '\r') {
    }
    c = ' ';
  }
  return true;
}

// A decimal number after white space; false when there is none. The byte
// after it (white space, which raw samples start after) is read too.
bool header_number(HeaderReader& in, std::int64_t& value) {
  unsigned char c = ' ';
  while (header_byte(in, c) && is_space(c)) {
  }
  if (in.ended || c < '0' || c > '9') {
    return false;
  }
  value = 0;
  do {
    value = value * 10 + (c - '0');
    // Checked after each digit, so at most 4294967295 is multiplied again and 64 bits cannot
    // overflow, however many digits follow.
    if (value > 0xFFFFFFFFLL) {
      return false;
    }
  } while (header_byte(in, c) && c >= '0' && c <= '9');
  return in.ended || is_space(c);
}

// A line of a PAM header: its first word and the rest, or false at its end.
bool pam_line(HeaderReader& in, std::string& word, std::string& rest) {
  word.clear();
  rest.clear();
  unsigned char c = ' ';
  while (header_byte(in, c) && is_space(c)) {
  }
  if (in.ended) {
    return false;
  }
  for (; !is_space(c);) {
    word += static_cast<char>(c);
    if (!header_byte(in, c) || word.size() > 64) {
      return !in.ended && word.size() <= 64;
    }
  }
  while (c != '\n' && c != '\r' && header_byte(in, c)) {
    if (c != '\n' && c != '\r') {
      rest += static_cast<char>(c);
    }
    if (rest.size() > 256) {
      return false;
    }
  }
  return true;
}

Problem refused(const std::string& name, const char* detail) {
  return {Cause::format_refused, name, detail};
}

// The value of a PAM header field: decimal digits and white space only.
bool pam_number(const std::string& text, std::int64_t& value) {
  value = 0;
  for (const char c : text) {
    // A digit that comes when value is already above 4294967295 falls to the branch below and is
    // refused, which keeps value far from overflow.
    if (c >= '0' && c <= '9' && value <= 0xFFFFFFFFLL) {
      value = value * 10 + (c - '0');
    } else if (!is_space(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// What a PAM's tuple type (with or without _ALPHA) says of its samples;
// none, or why it is refused.
const char* pam_samples(std::string_view type, PnmHeader& header) {
  // A type of just _ALPHA does not count as a suffix, so base is empty only when there was no
  // tuple type.
  const bool alpha = type.size() > 6 && type.substr(type.size() - 6) == "_ALPHA";
  const std::string_view base = alpha ? type.substr(0, type.size() - 6) : type;
  std::uint32_t wanted = 0;
  if (base == "BLACKANDWHITE" || base == "GRAYSCALE") {
    header.samples = Samples::gray;
    wanted = 1;
    if (base == "BLACKANDWHITE" && header.maxval != 1) {
      return "BLACKANDWHITE with a maxval other than 1";
    }
  } else if (base == "RGB") {
    header.samples = Samples::rgb;
    wanted = 3;
  } else if (base.empty()) {
    // No tuple type: gray or RGB by the depth, a last sample of alpha.
    header.samples = header.depth >= 3 ? Samples::rgb : Samples::gray;
    wanted = header.depth;
  } else {
    return "a PAM tuple type other than BLACKANDWHITE, GRAYSCALE or RGB";
  }
  if (!type.empty() && header.depth != wanted + (alpha ? 1 : 0)) {
    return "a PAM depth that does not fit its tuple type";
  }
  // Keeps the four-entry sample arrays of the row readers large enough; without a tuple type this
  // is the only check of the depth.
  if (header.depth < 1 || header.depth > 4) {
    return "a PAM depth other than 1 to 4";
  }
  return nullptr;
}

// The P7 header after "P7": its lines up to ENDHDR.
Problem read_pam_header(HeaderReader& in, const std::string& name, PnmHeader& header) {
  std::string word;
  std::string rest;
  std::string tuple;
  // -1 marks a field not seen yet; of a repeated field the last one counts.
  std::int64_t fields[4] = {-1, -1, -1, -1};  // width, height, depth, maxval
  const char* const names[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
  for (;;) {
    if (!pam_line(in, word, rest)) {
      return in.ended ? Problem{Cause::truncated, name, "ends inside its header"}
                      : refused(name, "a PAM header line is too long");
    }
    if (word == "ENDHDR") {
      break;
    }
    if (word == "TUPLTYPE") {
      tuple = rest;
    }
    for (int i = 0; i < 4; ++i) {
      if (word == names[i] && !pam_number(rest, fields[i])) {
        return refused(name, "a PAM header field is not a number");
      }
    }
  }
  while (!tuple.empty() && is_space(static_cast<unsigned char>(tuple.back()))) {
    tuple.pop_back();
  }
  if (fields[0] < 0 || fields[1] < 0 || fields[2] < 0 || fields[3] < 0) {
    return refused(name, "a PAM header without WIDTH, HEIGHT, DEPTH or MAXVAL");
  }
  header.width = fields[0];
  header.height = fields[1];
  // A plain cast would turn a depth of 4294967297 into 1. Larger depths become 5 and maxvals past
  // 32 bits 0, values that pam_samples and check_header refuse.
  header.depth = fields[2] > 4 ? 5 : static_cast<std::uint32_t>(fields[2]);
  header.maxval = fields[3] > 0xFFFFFFFFLL ? 0 : static_cast<std::uint32_t>(fields[3]);
  if (const char* why = pam_samples(tuple, header)) {
    return refused(name, why);
  }
  return {};
}

// Relies on sniff having seen P, a digit from 1 to 7 and white space; neither of the first two
// bytes is tested here.
Problem read_header(ByteReader& stream, const std::string& name, PnmHeader& header) {
  HeaderReader in{stream};
  unsigned char p = 0;
  unsigned char kind = 0;
  if (!next_byte(stream, p) || !next_byte(stream, kind)) {
    return {Cause::truncated, name, "ends inside its header"};
  }
  header.kind = static_cast<char>(kind);
  header.plain = kind <= '3';
  if (kind == '7') {
    return read_pam_header(in, name, header);
  }
  if (!header_number(in, header.width) || !header_number(in, header.height)) {
    return in.ended ? Problem{Cause::truncated, name, "ends inside its header"}
                    : refused(name, "its width or height is not a number");
  }
  header.samples = kind == '1' || kind == '4'   ? Samples::bits
                   : kind == '3' || kind == '6' ? Samples::rgb
                                                : Samples::gray;
  header.depth = header.samples == Samples::rgb ? 3 : 1;
  // PBM has no maxval, so the white space after the height is the last header byte; reading on
  // would eat samples.
  if (header.samples == Samples::bits) {
    header.maxval = 1;
    header.zero_is_black = false;
    return {};
  }
  std::int64_t maxval = 0;
  if (!header_number(in, maxval)) {
    return in.ended ? Problem{Cause::truncated, name, "ends inside its header"}
                    : refused(name, "its maxval is not a number");
  }
  header.maxval = static_cast<std::uint32_t>(maxval > 0xFFFFFFFF ? 0 : maxval);
  return {};
}

Problem check_header(const PnmHeader& header, const std::string& name, std::int64_t size) {
  if (header.maxval < 1 || header.maxval > 65535) {
    return refused(name, "maxval not from 1 to 65535");
  }
  if ((header.width == 0) != (header.height == 0)) {
    return refused(name, "width or height 0");
  }
  if (check_picture_bounds(header.width, header.height, size) != Cause::none) {
    return {Cause::too_large, name,
            "claims " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                " pixels, more than its " + std::to_string(size) + " bytes can hold"};
  }
  return {};
}

// How a read of the samples stopped short.
Problem cut_short(PnmState& state) {
  if (state.stream.state == ReadResult::failed) {
    return {Cause::read_error, state.name, system_cause(state.stream.error, "read error")};
  }
  return {Cause::truncated, state.name, "ends before its last pixel"};
}

// The next plain sample: a decimal number, or a single digit of PBM.
bool plain_sample(PnmState& state, std::uint32_t& value, bool& bad) {
  HeaderReader in{state.stream};
  unsigned char c = ' ';
  while (header_byte(in, c) && is_space(c)) {
  }
  if (in.ended) {
    return false;
  }
  if (c < '0' || c > '9') {
    state.wrong = c == '-' ? "a negative sample" : "a character that is not a digit";
    bad = true;
    return false;
  }
  value = static_cast<std::uint32_t>(c - '0');
  if (state.header.samples == Samples::bits) {
    if (value > 1) {
      state.wrong = "a P1 digit other than 0 or 1";
      bad = true;
    }
    return true;
  }
  while (next_byte(state.stream, c) && c >= '0' && c <= '9') {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) {
      bad = true;
      return false;
    }
  }
  return true;
}

// Rounds to the nearest level by adding half of maxval first: 3 of 1000 gives (765 + 500) / 1000 =
// 1, not 0. The largest sum, 65535 * 255 + 32767 = 16744192, fits 32 bits. maxval must not be 0.
unsigned char scaled(std::uint32_t value, std::uint32_t maxval) {
  return static_cast<unsigned char>((value * 255 + maxval / 2) / maxval);
}

// A pixel with alpha over the background, at maxval, then scaled.
void put_composited(const PnmState& state, unsigned char* out, const std::uint32_t* samples) {
  const PnmHeader& h = state.header;
  const bool rgb = h.samples == Samples::rgb;
  const std::uint32_t alpha = std::min(samples[h.depth - 1], h.maxval);
  for (std::size_t c = 0; c < 3; ++c) {
    std::uint32_t level = std::min(samples[rgb ? 2 - c : 0], h.maxval);
    level = h.zero_is_black ? level : h.maxval - level;
    out[c] =
        scaled(composite_sample(level, alpha, h.maxval, state.background_at_depth[c]), h.maxval);
  }
}

// Puts a pixel's level(s) at out as blue, green, red.
void put_pixel(const PnmState& state, unsigned char* out, const std::uint32_t* samples, bool& bad) {
  const PnmHeader& h = state.header;
  for (std::uint32_t i = 0; i < h.depth; ++i) {
    bad = bad || samples[i] > h.maxval;
  }
  if (state.background.wanted && has_alpha(h)) {
    put_composited(state, out, samples);
    return;
  }
  if (h.samples == Samples::rgb) {
    out[0] = scaled(samples[2], h.maxval);
    out[1] = scaled(samples[1], h.maxval);
    out[2] = scaled(samples[0], h.maxval);
    return;
  }
  const std::uint32_t level = h.zero_is_black ? samples[0] : h.maxval - samples[0];
  out[0] = out[1] = out[2] = scaled(level, h.maxval);
}

// One row of raw PBM: 8 pixels a byte, the first in the high bit, 1 black.
bool raw_bit_row(PnmState& state, unsigned char* out) {
  const auto width = static_cast<std::size_t>(state.header.width);
  for (std::size_t x = 0; x < width; x += 8) {
    unsigned char byte = 0;
    if (!next_byte(state.stream, byte)) {
      return false;
    }
    // The second test drops the padding of the last byte: at width 10 the second byte gives 2
    // pixels, and the next row starts on a fresh byte.
    for (std::size_t i = 0; i < 8 && x + i < width; ++i) {
      const unsigned char level = (byte >> (7 - i) & 1) != 0 ? 0 : 255;
      std::memset(out + 3 * (x + i), level, 3);
    }
  }
  return true;
}

// A pixel of one-byte samples at at.
void put_byte_pixel(const PnmState& state, unsigned char* out, const unsigned char* at, bool& bad) {
  const PnmHeader& h = state.header;
  if (h.samples == Samples::rgb) {
    bad = bad || at[0] > h.maxval || at[1] > h.maxval || at[2] > h.maxval;
    out[0] = state.scale[at[2]];
    out[1] = state.scale[at[1]];
    out[2] = state.scale[at[0]];
  } else {
    bad = bad || at[0] > h.maxval;
    std::memset(out, state.scale[at[0]], 3);
  }
}

// One row of raw samples of one byte: as many pixels at a time as lie in
// the read block, a pixel split by its end on its own.
bool raw_byte_row(PnmState& state, unsigned char* out, bool& bad) {
  const PnmHeader& h = state.header;
  const auto width = static_cast<std::size_t>(h.width);
  const std::size_t depth = h.depth < 1 ? 1 : h.depth;
  // Three bytes a pixel: a fourth (RGB_ALPHA's alpha) takes the per-pixel path.
  const bool plain_rgb = h.maxval == 255 && h.samples == Samples::rgb && depth == 3;
  ByteReader& in = state.stream;
  std::size_t x = 0;
  while (x < width) {
    if (bytes_ready(in) < depth) {
      unsigned char split[4] = {};
      for (std::size_t i = 0; i < depth; ++i) {
        if (!next_byte(in, split[i])) {
          return false;
        }
      }
      put_byte_pixel(state, out + 3 * x, split, bad);
      ++x;
      continue;
    }
    const unsigned char* at = read_pointer(in);
    std::size_t count = bytes_ready(in) / depth;  // depth is 1 to 4
    count = count < width - x ? count : width - x;
    unsigned char* to = out + 3 * x;
    if (plain_rgb) {
      rgb_to_bgr(at, count, to);
    } else {
      for (std::size_t i = 0; i < count; ++i, at += depth, to += 3) {
        put_byte_pixel(state, to, at, bad);
      }
    }
    skip(in, count * depth);
    x += count;
  }
  return true;
}

// One row of raw samples of two bytes, most significant first (or of one
// byte, wide false: a PAM with alpha over a background).
bool raw_word_row(PnmState& state, unsigned char* out, bool& bad, bool wide = true) {
  const PnmHeader& h = state.header;
  std::uint32_t samples[4] = {};
  for (std::size_t x = 0; x < static_cast<std::size_t>(h.width); ++x) {
    for (std::uint32_t i = 0; i < h.depth; ++i) {
      unsigned char high = 0;
      unsigned char low = 0;
      if ((wide && !next_byte(state.stream, high)) || !next_byte(state.stream, low)) {
        return false;
      }
      samples[i] = std::uint32_t{high} << 8 | low;
    }
    put_pixel(state, out + 3 * x, samples, bad);
  }
  return true;
}

// Line ends in the file carry no meaning: a row is the next width * depth samples, wherever the
// lines break.
bool plain_row(PnmState& state, unsigned char* out, bool& bad) {
  const PnmHeader& h = state.header;
  std::uint32_t samples[4] = {};
  for (std::size_t x = 0; x < static_cast<std::size_t>(h.width); ++x) {
    for (std::uint32_t i = 0; i < h.depth; ++i) {
      if (!plain_sample(state, samples[i], bad)) {
        return false;
      }
    }
    put_pixel(state, out + 3 * x, samples, bad);
  }
  return true;
}

// One row, whatever the kind, into out. Returns none or the problem.
Problem read_row(PnmState& state, unsigned char* out) {
  const PnmHeader& h = state.header;
  bool bad = false;
  const bool whole = h.plain                      ? plain_row(state, out, bad)
                     : h.samples == Samples::bits ? raw_bit_row(state, out)
                     : h.maxval >= 256            ? raw_word_row(state, out, bad)
                     : state.background.wanted && has_alpha(h)
                         ? raw_word_row(state, out, bad, false)
                         : raw_byte_row(state, out, bad);
  if (bad) {
    return {Cause::damaged, state.name,
            state.wrong != nullptr ? state.wrong : "a sample is larger than its maxval"};
  }
  return whole ? Problem{} : cut_short(state);
}

Problem decode_pnm(void* opaque, RowSink& sink) {
  PnmState& state = *static_cast<PnmState*>(opaque);
  for (std::int64_t y = 0; y < state.header.height; ++y) {
    Problem problem = read_row(state, state.row.get());
    if (failed(problem)) {
      return problem;
    }
    // The sink wants no more rows; that is a normal end, not a problem.
    if (!sink.take(sink.context, state.row.get())) {
      return {};
    }
  }
  return {};
}

// Raw rows lie at fixed places: read where they are, as a top-down BMP file's.
Problem read_pnm_rows_at(void* opaque, std::int32_t first, std::int32_t count, unsigned char* bgr) {
  PnmState& state = *static_cast<PnmState*>(opaque);
  const PnmHeader& h = state.header;
  const auto width = static_cast<std::uint64_t>(h.width);
  // Must agree with what the row readers consume. PBM rounds up to whole bytes, so width 10 takes
  // (10 + 7) / 8 = 2; RGB of that width takes 30, or 60 with a maxval over 255.
  const std::uint64_t row_bytes = h.samples == Samples::bits ? (width + 7) / 8
                                  : h.maxval < 256           ? width * h.depth
                                                             : 2 * width * h.depth;
  if (!seek_reader(state.stream,
                   state.data_offset + static_cast<std::uint64_t>(first) * row_bytes)) {
    return {Cause::read_error, state.name, system_cause(state.stream.error, "cannot seek")};
  }
  for (std::int32_t r = 0; r < count; ++r) {
    Problem problem = read_row(state, bgr + 3 * width * static_cast<std::uint64_t>(r));
    if (failed(problem)) {
      return problem;
    }
  }
  return {};
}

// The last call on the state: deleting it frees the row buffer too.
void close_pnm(void* opaque) {
  auto* state = static_cast<PnmState*>(opaque);
  close_reader(state->stream);
  delete state;
}

}  // namespace

Problem open_pnm(ByteReader& stream, const std::string& name, TopFirstPicture& picture) {
  PnmHeader header;
  Problem problem = read_header(stream, name, header);
  if (!failed(problem) && stream.state == ReadResult::failed) {
    problem = {Cause::read_error, name, system_cause(stream.error, "read error")};
  }
  if (!failed(problem)) {
    problem = check_header(header, name, stream.size);
  }
  std::unique_ptr<PnmState> state;
  if (!failed(problem)) {
    state.reset(new (std::nothrow) PnmState);  // NOLINT(modernize-make-unique): may fail
    if (state != nullptr) {
      state->row.reset(
          new (std::nothrow) unsigned char[3 * static_cast<std::size_t>(header.width) + 1]);
    }
    if (state == nullptr || state->row == nullptr) {
      problem = {Cause::no_memory, name, "not enough memory"};
    }
  }
  if (failed(problem)) {
    close_reader(stream);
    return problem;
  }
  state->header = header;
  state->name = name;
  state->background = picture.background;
  const unsigned char bg[3] = {picture.background.blue, picture.background.green,
                               picture.background.red};
  for (std::size_t c = 0; c < 3; ++c) {
    state->background_at_depth[c] = background_at(bg[c], header.maxval);
  }
  for (std::uint32_t v = 0; v < 256; ++v) {
    const std::uint32_t level =
        header.zero_is_black ? v : header.maxval - (v > header.maxval ? header.maxval : v);
    state->scale[v] = scaled(level > header.maxval ? header.maxval : level, header.maxval);
  }
  state->data_offset = stream.offset + stream.position;
  picture.name = name;
  picture.width = static_cast<std::int32_t>(header.width);
  picture.height = static_cast<std::int32_t>(header.height);
  picture.opened = reader_stamp(stream);
  // Raw rows of a file that can seek are read where they lie.
  const bool in_place = !header.plain && stream.size >= 0;
  state->stream = std::move(stream);
  picture.decoder = {state.release(), decode_pnm, close_pnm, in_place ? read_pnm_rows_at : nullptr};
  return {};
}

}  // namespace veldrix
