/*
 * Recognises a file's kind from its first bytes and turns a numbered cause into the text of a
 * message. Two fixed tables drive the sniffing: the rows of formats, tried first, then the kinds
 * that are only named. The same format rows bring their own causes, which are merged with core's
 * into one table while compiling, so a lookup at run time is a range check and an index. The list
 * of readable names is the one thing built at run time, on first use, and kept.
 */
#include "formats/formats.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "formats/bmp/bmp_reader.h"
#include "formats/gif/gif_reader.h"
#include "formats/heif/heif_reader.h"
#include "formats/jpeg/jpeg_reader.h"
#include "formats/jxl/jxl_reader.h"
#include "formats/pix/pix_reader.h"
#include "formats/png/png_reader.h"
#include "formats/pnm/pnm_reader.h"
#include "formats/tiff/tiff_reader.h"
#include "formats/webp/webp_reader.h"

namespace veldrix {

namespace {

// In the order the formats are listed and their signatures tried.
constexpr Format format_rows[] = {
    {"BMP", is_bmp, nullptr, "", "every header and compression of bmp_header.h",
     rows_of(bmp_causes)},
    {"PNM", is_pnm, open_pnm, "", "PBM, PGM, PPM and PAM, plain and raw", {}},
    {"PNG", is_png, png_opener, "libspng", "every colour type and depth, interlaced or not", {}},
    {"JPEG", is_jpeg, jpeg_opener, "libjpeg", "baseline and progressive, gray, YCbCr and CMYK", {}},
    {"WebP",
     is_webp,
     webp_opener,
     "libwebp, libwebpdemux",
     "lossy and lossless, a first frame",
     {}},
    {"TIFF", is_tiff, tiff_opener, "libtiff", "the first directory, strips or tiles", {}},
    {"GIF", is_gif, gif_opener, "giflib", "the first image on its screen", {}},
    {"HEIC", is_heic, heif_opener, "libheif", "the primary image, transformed, grids whole", {}},
    {"AVIF", is_avif, heif_opener, "libheif", "the primary image, transformed, grids whole", {}},
    // "JPEG XL", as its messages name it.
    {"JXL", is_jxl, jxl_opener, "libjxl, libjxl_threads", "the first frame, turned", {}},
    {"PIX", is_pix, open_pix, "", "PIX files as veldrix writes them (no PIX file made)", {}},
};

// The problem table by number, from core's rows and each format's; rows
// counts the rows each number has.
struct CauseTable {
  CauseFacts facts[cause_room] = {};
  int rows[cause_room] = {};
};

// The number is checked before it is used as an index. A repeated number overwrites the earlier
// facts, but its count rises to 2, which is what one_row_each() looks for.
constexpr void add_rows(CauseTable& table, CauseRows rows) {
  for (std::size_t i = 0; i < rows.count; ++i) {
    const int number = static_cast<int>(rows.rows[i].cause);
    if (number >= 0 && number < cause_room) {
      table.facts[number] = rows.rows[i].facts;
      ++table.rows[number];
    } else {
      ++table.rows[0];  // out of room: a second row of none
    }
  }
}

constexpr CauseTable merged_causes() {
  CauseTable table;
  add_rows(table, core_causes());
  for (const Format& format : format_rows) {
    add_rows(table, format.causes);
  }
  return table;
}

constexpr CauseTable cause_table = merged_causes();

// One row for every number up to the highest, none for the reserved one:
// a cause without its row, or two of one number, fails the build.
constexpr bool one_row_each() {
  // Two passes, since the end of the used numbers must be known before a gap can be told from
  // unused room. Counts 1, 1, 0, 1 give highest 3; the 0 at number 2 passes only if 2 is the
  // reserved number.
  int highest = 0;
  for (int number = 0; number < cause_room; ++number) {
    if (cause_table.rows[number] > 1) {
      return false;
    }
    if (cause_table.rows[number] == 1) {
      highest = number;
    }
  }
  for (int number = 0; number <= highest; ++number) {
    const bool reserved = number == static_cast<int>(reserved_cause);
    // The reserved number must have no row at all, so giving it one fails here too.
    if (cause_table.rows[number] != (reserved ? 0 : 1)) {
      return false;
    }
  }
  return true;
}
static_assert(one_row_each(), "one row of the problem table for each cause, in core or a format");

// The length is passed in because a signature may hold zero bytes: JPEG 2000's begins with three,
// where strlen() would give 0. Size is tested first, so memcmp() never reads past a short or empty
// input.
bool starts_with(const unsigned char* bytes, std::size_t size, const char* text,
                 std::size_t length) {
  return size >= length && std::memcmp(bytes, text, length) == 0;
}

bool is_pdf(const unsigned char* b, std::size_t n) { return starts_with(b, n, "%PDF", 4); }

bool is_photoshop(const unsigned char* b, std::size_t n) { return starts_with(b, n, "8BPS", 4); }

bool is_jpeg_2000(const unsigned char* b, std::size_t n) {
  return starts_with(b, n, "\x00\x00\x00\x0CjP  \r\n\x87\n", 12);
}

bool is_qoi(const unsigned char* b, std::size_t n) { return starts_with(b, n, "qoif", 4); }

bool is_openexr(const unsigned char* b, std::size_t n) { return starts_with(b, n, "v/1\x01", 4); }

constexpr UnreadKind unread_rows[] = {
    {"PDF", is_pdf}, {"Photoshop", is_photoshop}, {"JPEG 2000", is_jpeg_2000},
    {"QOI", is_qoi}, {"OpenEXR", is_openexr},
};

// The names of the readable formats joined by ", ", made once in fixed
// room: the longest a list of every row's name can be.
constexpr std::size_t names_room() {
  // One byte for the terminator, then two per name for its separator. "BMP" and "PNM" alone would
  // give 1 + 5 + 5 = 11, enough for the 9 bytes of "BMP, PNM" and its end.
  std::size_t room = 1;
  for (const Format& format : format_rows) {
    room += std::char_traits<char>::length(format.name) + 2;
  }
  return room;
}

struct FormatList {
  char text[names_room()];
};

FormatList list_readable() {
  // Zeroed here because the copies below leave out terminators: the first byte after the last name
  // is already the end of the string.
  FormatList list{};
  std::size_t at = 0;
  for (const Format& format : format_rows) {
    if (!is_readable(format)) {
      continue;
    }
    // Tests what has been written, not the row's index, so skipped rows leave no stray separator.
    if (at != 0) {
      std::memcpy(list.text + at, ", ", 2);
      at += 2;
    }
    const std::size_t length = std::strlen(format.name);
    std::memcpy(list.text + at, format.name, length);
    at += length;
  }
  return list;
}

}  // namespace

FormatTable formats() { return {format_rows, sizeof format_rows / sizeof format_rows[0]}; }

UnreadKinds unread_kinds() { return {unread_rows, sizeof unread_rows / sizeof unread_rows[0]}; }

// BMP's row is known by its address, so pass a reference into the table: a copy of that row would
// count as not readable, its opener being null.
bool is_readable(const Format& format) { return &format == format_rows || format.open != nullptr; }

// The first match wins, so the order of rows matters where two signatures could both fit. A
// matching row is returned even if this build cannot open it; the caller has is_readable() for
// that.
Sniffed sniff(const unsigned char* bytes, std::size_t size) {
  const auto matches = [&](const auto& row) { return row.is_a(bytes, size); };
  const Format* const format =
      std::find_if(std::begin(format_rows), std::end(format_rows), matches);
  if (format != std::end(format_rows)) {
    return {format, nullptr};
  }
  const UnreadKind* const kind =
      std::find_if(std::begin(unread_rows), std::end(unread_rows), matches);
  if (kind != std::end(unread_rows)) {
    return {nullptr, kind->name};
  }
  return {format_rows, nullptr};
}

const char* readable_formats() {
  // Static, so the returned pointer stays good for later calls and the caller frees nothing.
  static const FormatList list = list_readable();
  return list.text;
}

bool is_cause(int number) {
  // The range check must come first, as it guards the index. The reserved number and those above
  // the highest cause have a count of 0 and give false.
  return number >= 0 && number < cause_room && cause_table.rows[number] == 1;
}

CauseFacts facts_of(Cause cause) {
  const int number = static_cast<int>(cause);
  if (!is_cause(number)) {
    return {"", false, Told::output_and_error, 1};
  }
  return cause_table.facts[number];
}

std::string message_of(Cause cause, const char* format) {
  const CauseFacts facts = facts_of(cause);
  // The name and the text are joined with nothing between, so a row's message brings its own
  // leading space. The format is read only when of_source is set, and must then not be null.
  std::string message = facts.of_source ? format : "";
  message += facts.message;
  return message;
}

}  // namespace veldrix
