/*
 * Checks PIX or CSV text line by line, gathers its gray levels and serves those of a PIX file as
 * gray triples. scan_text drives one Scanner: scan_lines cuts the stream at each LF, take_line
 * tells header, row end and pixel apart, take_pixel and end_row hold each line to the expected
 * position, and finish settles the size. The first fault stops the scan. open_pix keeps the levels
 * in a PixState, which decode_pix and read_pix_rows_at read from memory until close_pix frees it.
 */
#include "formats/pix/pix_reader.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "core/pix_text.h"
#include "io/file_identity.h"

namespace veldrix {

namespace {

// Matched in this order, without their CR LF. The last is an "S" too, but take_line counts it as
// header, so it ends no row.
constexpr std::string_view header_lines[] = {"VERSION=6", "T", "O", "O", "L", "1", "S"};
constexpr int header_count = sizeof header_lines / sizeof header_lines[0];
constexpr std::uint64_t most_count = std::numeric_limits<std::int32_t>::max();

// row and column are the position of the next pixel expected, from 0, so column is also the count
// of pixels taken in the current row. width is compared only once width_known is set, at the end
// of the first row.
struct Scanner {
  bool csv = false;
  std::vector<unsigned char>* levels = nullptr;
  int header_seen = 0;
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  bool width_known = false;
  std::uint64_t width = 0;
  std::uint64_t line = 1;  // the line being read
  TextScan result;
};

// Returns false in every case, so that a caller can return it directly and stop the scan.
bool fault(Scanner& s, Cause cause, const std::string& words) {
  s.result.cause = cause;
  s.result.line = s.line;
  s.result.detail = "line " + std::to_string(s.line) + ": " + words;
  return false;
}

// A decimal number with no sign or leading zero, up to the next ',' or the
// end; at moves past it. Returns false for anything else.
bool take_number(std::string_view text, std::size_t& at, std::uint64_t& value) {
  const std::size_t start = at;
  value = 0;
  // Stops after 11 digits, so value cannot overflow however long the run is: 12345678901 is taken
  // and then refused for having more than 10 digits, 007 for its leading zero, while a lone 0
  // passes.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 11) {
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    ++at;
  }
  const std::size_t digits = at - start;
  return digits > 0 && digits <= 10 && (digits == 1 || text[start] != '0');
}

struct PixelLine {
  std::uint64_t x = 0, y = 0, g = 0;
};

bool take_pixel_line(std::string_view text, PixelLine& pixel) {
  std::size_t at = 0;
  return take_number(text, at, pixel.x) && at < text.size() && text[at++] == ',' &&
         take_number(text, at, pixel.y) && at < text.size() && text[at++] == ',' &&
         take_number(text, at, pixel.g) && at == text.size();
}

// Called at an "S" in a PIX file, and at the first pixel of the next row in a CSV file. The first
// call fixes the width that later rows must match.
bool end_row(Scanner& s) {
  if (!s.width_known) {
    s.width_known = true;
    s.width = s.column;
  } else if (s.column != s.width) {
    return fault(s, Cause::damaged,
                 "a row of " + std::to_string(s.column) + " pixels after rows of " +
                     std::to_string(s.width));
  }
  if (++s.row > most_count) {
    return fault(s, Cause::damaged, "more rows than a picture can have");
  }
  s.column = 0;
  return true;
}

bool take_pixel(Scanner& s, std::string_view text) {
  PixelLine pixel;
  if (!take_pixel_line(text, pixel)) {
    return fault(s, Cause::damaged, s.csv ? "not a pixel line" : "neither a pixel line nor \"S\"");
  }
  // A CSV row ends at the width, or, in the first row, where y goes up.
  const bool row_ends =
      s.width_known ? s.column == s.width : s.column > 0 && pixel.x == 0 && pixel.y == s.row + 1;
  // Comes before the position checks because this pixel already belongs to the new row. After
  // "0,0,5" and "1,0,6", the line "0,1,7" finds column 2, so end_row sets width 2 and moves to row
  // 1, column 0, which x and y then match.
  if (s.csv && row_ends && !end_row(s)) {
    return false;
  }
  // Without this, a pixel with x 3 in a row of width 3 would match column and be told only at the
  // "S".
  if (!s.csv && s.width_known && s.column == s.width) {
    return fault(s, Cause::damaged, "\"S\" expected after " + std::to_string(s.width) + " pixels");
  }
  if (pixel.x != s.column) {
    return fault(s, Cause::damaged,
                 "x is " + std::to_string(pixel.x) + ", " + std::to_string(s.column) + " expected");
  }
  if (pixel.y != s.row) {
    return fault(s, Cause::damaged,
                 "y is " + std::to_string(pixel.y) + ", " + std::to_string(s.row) + " expected");
  }
  if (pixel.g > 255) {
    return fault(s, Cause::damaged, "gray level " + std::to_string(pixel.g) + " above 255");
  }
  if (++s.column > most_count) {
    return fault(s, Cause::damaged, "more pixels in a row than a picture can have");
  }
  if (s.levels != nullptr) {
    s.levels->push_back(static_cast<unsigned char>(pixel.g));
  }
  return true;
}

// One whole line, its LF included. Returns false at a fault.
bool take_line(Scanner& s, const char* bytes, std::size_t length) {
  if (length < 2 || bytes[length - 2] != '\r') {
    return fault(s, Cause::damaged, "ends in LF alone, not CR LF");
  }
  const std::string_view text(bytes, length - 2);
  if (!s.csv && s.header_seen < header_count) {
    if (text != header_lines[s.header_seen]) {
      return fault(s, Cause::damaged, "not the PIX header's line");
    }
    ++s.header_seen;
    return true;
  }
  if (!s.csv && text == "S") {
    return end_row(s);
  }
  return take_pixel(s, text);
}

// A PIX row is closed by its "S", which leaves column 0; the last CSV row has no line after it to
// close it, so it is counted here. A CSV file of one row takes its width here too.
void finish(Scanner& s) {
  if (!s.csv && s.header_seen < header_count) {
    fault(s, Cause::truncated, "ends in the header");
  } else if (!s.csv && s.column > 0) {
    fault(s, Cause::truncated, "ends before the \"S\" of row " + std::to_string(s.row));
  } else if (s.csv && s.width_known && s.column != s.width) {
    fault(s, Cause::truncated, "ends inside row " + std::to_string(s.row));
  } else {
    if (s.csv && s.column > 0) {
      s.width = s.column;
      ++s.row;
    }
    s.result.width = static_cast<std::int32_t>(s.width);
    s.result.height = static_cast<std::int32_t>(s.row);
  }
}

// The lines of stream, through s, until its end or the first fault.
void scan_lines(ByteReader& stream, Scanner& s) {
  char line[max_pixel_line];
  std::size_t length = 0;
  for (;;) {
    if (bytes_ready(stream) == 0) {
      const ReadResult read = refill(stream);
      if (read == ReadResult::failed) {
        fault(s, Cause::read_error, system_cause(stream.error, "read error"));
        return;
      }
      if (read == ReadResult::ended) {
        break;
      }
    }
    const unsigned char* bytes = read_pointer(stream);
    const std::size_t ready = bytes_ready(stream);
    const auto* end = static_cast<const unsigned char*>(std::memchr(bytes, '\n', ready));
    const std::size_t take = end != nullptr ? static_cast<std::size_t>(end - bytes) + 1 : ready;
    // A line may arrive in pieces over several refills and is joined in the array, so the joined
    // length is tested before each copy.
    if (length + take > sizeof line) {
      fault(s, Cause::damaged, "longer than any line of a PIX or CSV file");
      return;
    }
    std::memcpy(line + length, bytes, take);
    length += take;
    skip(stream, take);
    if (end != nullptr) {
      if (!take_line(s, line, length)) {
        return;
      }
      length = 0;
      ++s.line;
    }
  }
  if (length > 0) {
    fault(s, Cause::truncated, "ends inside the line");
    return;
  }
  finish(s);
}

}  // namespace

bool is_pix(const unsigned char* bytes, std::size_t size) {
  return size >= 10 && std::memcmp(bytes, "VERSION=6", 9) == 0 &&
         (bytes[9] == '\r' || bytes[9] == '\n');
}

bool is_csv_text(const unsigned char* bytes, std::size_t size) {
  return size >= 5 && std::memcmp(bytes, "0,0,", 4) == 0 && bytes[4] >= '0' && bytes[4] <= '9';
}

TextScan scan_text(ByteReader& stream, bool csv, std::vector<unsigned char>* levels) {
  Scanner s;
  s.csv = csv;
  s.levels = levels;
  try {
    if (levels != nullptr && stream.size > 0) {
      // The shortest pixel line, "0,0,0" CR LF, has 7 bytes.
      levels->reserve(static_cast<std::size_t>(static_cast<std::uint64_t>(stream.size) / 7));
    }
    scan_lines(stream, s);
  } catch (...) {  // std::bad_alloc
    s.result = TextScan{};
    s.result.cause = Cause::no_memory;
    s.result.line = s.line;
    s.result.detail = "not enough memory";
  }
  // Reached after success, a fault or a failed allocation alike, so open_pix closes the stream
  // itself only where it returns before the scan.
  close_reader(stream);
  return s.result;
}

namespace {

struct PixState {
  std::vector<unsigned char> levels;
  std::size_t width = 0;
  std::unique_ptr<unsigned char[]> row;  // one row's triples
};

void put_triples(const unsigned char* levels, std::size_t count, unsigned char* bgr) {
  for (std::size_t i = 0; i < count; ++i) {
    bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = levels[i];
  }
}

Problem decode_pix(void* opaque, RowSink& sink) {
  auto& state = *static_cast<PixState*>(opaque);
  // A width of 0, from a PIX file without pixels, gives no rows instead of a division by zero.
  const std::size_t rows = state.width == 0 ? 0 : state.levels.size() / state.width;
  for (std::size_t r = 0; r < rows; ++r) {
    put_triples(state.levels.data() + r * state.width, state.width, state.row.get());
    if (!sink.take(sink.context, state.row.get())) {
      break;
    }
  }
  return {};
}

// Reads straight from levels, so rows can be asked for in any order: with width 3, first 2 starts
// at level 6. The caller keeps first and count within the picture and gives bgr room for 3 * count
// * width bytes.
Problem read_pix_rows_at(void* opaque, std::int32_t first, std::int32_t count, unsigned char* bgr) {
  auto& state = *static_cast<PixState*>(opaque);
  const std::size_t start = static_cast<std::size_t>(first) * state.width;
  put_triples(state.levels.data() + start, static_cast<std::size_t>(count) * state.width, bgr);
  return {};
}

void close_pix(void* opaque) { delete static_cast<PixState*>(opaque); }

}  // namespace

Problem open_pix(ByteReader& stream, const std::string& name, TopFirstPicture& picture) {
  std::unique_ptr<PixState> state(new (std::nothrow) PixState);  // NOLINT(modernize-make-unique)
  if (state == nullptr) {
    close_reader(stream);
    return {Cause::no_memory, name, "not enough memory"};
  }
  // Taken before scan_text, which closes the stream.
  picture.opened = reader_stamp(stream);
  const TextScan scan = scan_text(stream, false, &state->levels);
  if (scan.cause != Cause::none) {
    return {scan.cause, name, scan.detail};
  }
  state->width = static_cast<std::size_t>(scan.width);
  state->row.reset(new (std::nothrow) unsigned char[3 * state->width + 1]);
  if (state->row == nullptr) {
    return {Cause::no_memory, name, "not enough memory"};
  }
  picture.name = name;
  picture.width = scan.width;
  picture.height = scan.height;
  picture.orientation = 4;  // stored bottom row first, as PIX order has it
  // Released only after the last failure return: until here the unique_ptr frees the state, from
  // here on close_pix does.
  picture.decoder = {state.release(), decode_pix, close_pix, read_pix_rows_at};
  return {};
}

}  // namespace veldrix
