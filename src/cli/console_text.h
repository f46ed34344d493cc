// The console texts of each row and pixel: the progress value after a row
// ("033%" + CR, at least three digits, overwritten by the next one) and the
// trace line of a pixel (tab-separated labels, row and column as 16-bit
// values, the bytes in lower-case hex); and a file name as the lines on
// standard error show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veldrix {

/// The progress value after row y of height rows: (y + 1) * 100 / height.
inline std::int64_t progress_percent(std::int64_t y, std::int64_t height) {
  return (y + 1) * 100 / height;
}

/// The longest progress text: 19 digits of a 64-bit value, "%" and CR.
constexpr std::size_t max_progress_text = 21;

/// Writes the progress text of percent to out (max_progress_text bytes of
/// room); returns its length.
std::size_t format_progress(std::int64_t percent, char* out);

/// The progress text of each row, kept up to date without a division per
/// row: the value only changes when (y + 1) * 100 passes the next multiple
/// of the height.
struct ProgressText {
  std::int64_t height = 1;
  std::int64_t scaled = 0;  // (y + 1) * 100 for the row shown
  std::int64_t next = 1;    // (percent + 1) * height: where the value grows
  char text[24] = {};       // format_progress() of the value
  std::size_t length = 0;
};
static_assert(sizeof ProgressText{}.text >= max_progress_text, "room for every value");

/// Prepares the text for row 0 of height (>= 1) rows.
void start_progress(ProgressText& progress, std::int64_t height);

/// Recomputes the value and its text from progress.scaled.
void update_progress(ProgressText& progress);

/// How many rows, from the one shown on, show the same text (at least one):
/// a division per value, not per row.
inline std::int64_t rows_of_this_value(const ProgressText& progress) {
  return (progress.next - progress.scaled + 99) / 100;
}

/// Moves on by rows rows (call start_progress first).
inline void advance_progress(ProgressText& progress, std::int64_t rows) {
  progress.scaled += 100 * rows;
  if (progress.scaled >= progress.next) {
    update_progress(progress);
  }
}

/// The longest trace line: "\ty=-32768\tx=-32768\tr=ff\tg=ff\tb=ff\tgray=ff".
constexpr std::size_t max_trace_line = 41;

/// Writes the trace line of one pixel, without its line end, to out
/// (max_trace_line bytes of room); returns its length.
std::size_t format_trace_line(char* out, std::int32_t y, std::int32_t x, unsigned char first,
                              unsigned char second, unsigned char third, unsigned char gray);

/// A name is shown on standard error as it is unless it holds a byte that
/// could break or forge a line: a control character (below 0x20, 0x7F, or
/// U+0080 to U+009F), U+2028 or U+2029 (line and paragraph separators), or
/// a byte that is not part of valid UTF-8. Such a name is shown as a shell
/// word, as GNU tools quote names: in single quotes, each run of those
/// bytes as a $'...' segment (\n, \t, \r, \a, \b, \v, \f, else three
/// octal digits) and a quote as '\'': "a\nb" shows as 'a'$'\n''b'.
bool name_shows_as_is(std::string_view name);

/// Hands the shown form of name to put, in pieces, allocating nothing (for
/// the lines that tell of no memory).
using PutPiece = void (*)(void* context, std::string_view piece);
void put_shown_name(std::string_view name, PutPiece put, void* context);

/// The shown form of name.
std::string shown_name(std::string_view name);

}  // namespace veldrix
