#include "pix_conversion.h"

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "csv_writer.h"
#include "gray_bitmap.h"
#include "source_bitmap.h"

namespace veldrix {

namespace {

constexpr std::string_view pix_header = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";
constexpr std::string_view row_end = "S\r\n";

GrayTexts make_gray_texts() {
  GrayTexts texts{};
  for (int g = 0; g < 256; ++g) {
    GrayText& text = texts.level[g];
    char* end = std::to_chars(text.text, text.text + 4, g).ptr;
    *end++ = '\r';
    *end++ = '\n';
    text.length = static_cast<std::size_t>(end - text.text);
  }
  return texts;
}

// Everything the run writes to, owned for its whole length.
struct Outputs {
  ByteWriter& console;
  const NameRules& rules;
  bool console_is_terminal;
  bool progress_showing = false;  // the console line holds a progress value
  ByteWriter pix;
  ByteWriter csv;
  ByteWriter gray;
};

void say(Outputs& out, std::string_view text) { put_bytes(out.console, text.data(), text.size()); }

void say_line(Outputs& out, std::string_view text) {
  say(out, text);
  say(out, out.rules.line_end);
}

void say_number(Outputs& out, std::int64_t value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  put_bytes(out.console, digits, static_cast<std::size_t>(end - digits));
}

// Ends the run after an output failed: closes what is open, reports it on a
// line of its own and returns the exit status.
int fail_output(Outputs& out, SourceBitmap& source, std::string_view message) {
  close_source_bitmap(source);
  close_writer(out.pix);
  close_csv_file(out.csv);
  close_gray_bitmap(out.gray);
  if (out.progress_showing) {
    say(out, out.rules.line_end);
  }
  say_line(out, message);
  return exit_incomplete;
}

// The first output that has failed so far, in the order PIX, CSV, copy.
const char* failed_output_message(const Outputs& out) {
  if (out.pix.failed) {
    return "PIX file write error.";
  }
  if (out.csv.failed) {
    return "CSV file write error.";
  }
  if (out.gray.failed) {
    return "GrayscaleBMP file write error.";
  }
  return nullptr;
}

// Returns the message for an output name that names the source file itself
// (same device and inode, so hard links and symbolic links count), or null.
const char* replaced_source_message(const ConversionSettings& settings) {
  const auto same_file = [&](const std::string& name) {
    std::error_code error;
    return !name.empty() && std::filesystem::equivalent(settings.src_name, name, error);
  };
  if (same_file(settings.pix_name)) {
    return "PIX file would replace the source.";
  }
  if (settings.csv_wanted && same_file(settings.csv_name)) {
    return "CSV file would replace the source.";
  }
  if (settings.gray_wanted && same_file(settings.gry_name)) {
    return "GrayscaleBMP file would replace the source.";
  }
  return nullptr;
}

void print_progress(Outputs& out, std::int32_t y, std::int32_t height) {
  char* room = reserve(out.console);
  commit(out.console, format_progress(progress_percent(y, height), room));
  out.progress_showing = true;
  // On a console each value must show before the next row starts; into a
  // file or pipe a flush per row would only cost time.
  if (out.console_is_terminal) {
    flush_writer(out.console);
  }
}

void print_trace(Outputs& out, std::int32_t y, std::int32_t x, const Pixel& pixel,
                 unsigned char gray) {
  char* room = reserve(out.console);
  std::size_t length = format_trace_line(room, y, x, pixel.first, pixel.second, pixel.third, gray);
  commit(out.console, length);
  say(out, out.rules.line_end);
  out.progress_showing = false;
}

// Converts one row's pixels; returns false if the source ended inside it.
bool convert_row(Outputs& out, SourceBitmap& source, const ConversionSettings& settings,
                 std::int32_t y) {
  const GrayTexts& grays = gray_texts();
  const RowText row = row_text(y);
  ColumnText column;
  reset_column(column);
  for (std::int32_t x = 0; x < source.width; ++x) {
    Pixel pixel;
    if (!read_pixel(source, pixel)) {
      return false;
    }
    const unsigned char gray = gray_level(pixel.first, pixel.second, pixel.third);
    char* line = reserve(out.pix);
    const std::size_t length = format_pixel_line(line, column, row, grays.level[gray]);
    commit(out.pix, length);
    if (settings.csv_wanted) {
      write_csv_line(out.csv, line, length);
    }
    if (settings.gray_wanted) {
      write_gray_pixel(out.gray, gray);
    }
    if (settings.trace_wanted) {
      print_trace(out, y, x, pixel, gray);
    }
    next_column(column);
  }
  return true;
}

// Reads the row's alignment bytes and hands them to the copy. Bytes missing
// at the very end of the file are written as 255 (what reading past the end
// yields) so the copy keeps its declared length; if the file ends here before
// the last row, the copy stops after the last complete pixel instead.
void copy_alignment(Outputs& out, SourceBitmap& source, const ConversionSettings& settings,
                    bool last_row) {
  unsigned char bytes[3];
  for (int i = 0; i < source.alignment; ++i) {
    bytes[i] = read_byte(source);
  }
  if (!settings.gray_wanted || (source_ended(source) && !last_row)) {
    return;
  }
  for (int i = 0; i < source.alignment; ++i) {
    write_alignment_byte(out.gray, bytes[i]);
  }
}

}  // namespace

const GrayTexts& gray_texts() {
  static const GrayTexts texts = make_gray_texts();
  return texts;
}

std::size_t format_progress(std::int64_t percent, char* out) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, percent).ptr;
  std::size_t length = static_cast<std::size_t>(end - digits);
  std::size_t written = 0;
  for (std::size_t pad = length; pad < 3; ++pad) {
    out[written++] = '0';
  }
  std::memcpy(out + written, digits, length);
  written += length;
  out[written++] = '%';
  out[written++] = '\r';
  return written;
}

void reset_column(ColumnText& column) {
  std::memset(column.digits, 0, sizeof column.digits);
  column.digits[0] = '0';
  column.length = 1;
}

RowText row_text(std::int32_t y) {
  RowText row{};
  row.text[0] = ',';
  char* end = std::to_chars(row.text + 1, row.text + sizeof row.text - 1, y).ptr;
  *end++ = ',';
  row.length = static_cast<std::size_t>(end - row.text);
  return row;
}

std::size_t format_trace_line(char* out, std::int32_t y, std::int32_t x, unsigned char first,
                              unsigned char second, unsigned char third, unsigned char gray) {
  char* end = out;
  const auto label = [&end](std::string_view text) {
    std::memcpy(end, text.data(), text.size());
    end += text.size();
  };
  // The trace shows the counters as 16-bit values: column 32768 reads -32768.
  const auto low16 = [](std::int32_t value) {
    const auto bits = static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
    return bits < 0x8000u ? static_cast<int>(bits) : static_cast<int>(bits) - 0x10000;
  };
  label("\ty=");
  end = std::to_chars(end, end + 8, low16(y)).ptr;
  label("\tx=");
  end = std::to_chars(end, end + 8, low16(x)).ptr;
  label("\tr=");
  end = std::to_chars(end, end + 4, third, 16).ptr;
  label("\tg=");
  end = std::to_chars(end, end + 4, second, 16).ptr;
  label("\tb=");
  end = std::to_chars(end, end + 4, first, 16).ptr;
  label("\tgray=");
  end = std::to_chars(end, end + 4, gray, 16).ptr;
  return static_cast<std::size_t>(end - out);
}

int run_conversion(int argc, const char* const* argv, const NameRules& rules, ByteWriter& console,
                   bool console_is_terminal) {
  ConversionSettings settings;
  if (!parse_command_line(argc, argv, settings, rules, console)) {
    return exit_rejected;
  }
  Outputs out{console, rules, console_is_terminal, false, {}, {}, {}};

  SourceBitmap source;
  const SourceProblem problem = open_source_bitmap(settings.src_name, source);
  if (problem != SourceProblem::none) {
    say_line(out, failure_message(failure_of(problem)));
    return exit_rejected;
  }
  if (const char* message = replaced_source_message(settings)) {
    close_source_bitmap(source);
    say_line(out, message);
    return exit_rejected;
  }

  say(out, "BMP detail : width=");
  say_number(out, source.width);
  say(out, ", height=");
  say_number(out, source.height);
  say(out, rules.line_end);

  if (settings.csv_wanted && !create_csv_file(out.csv, settings.csv_name)) {
    return fail_output(out, source, "CSV file write error.");
  }
  if (!open_writer(out.pix, settings.pix_name)) {
    return fail_output(out, source, "PIX file write error.");
  }
  put_bytes(out.pix, pix_header.data(), pix_header.size());

  // The header is in the first block read, so neither seek can fail here;
  // should one fail, the run ends as for a source cut short.
  bool source_whole = rewind_to_start(source);
  if (settings.gray_wanted && !create_gray_bitmap(out.gray, settings.gry_name, source)) {
    return fail_output(out, source, "GrayscaleBMP file write error.");
  }
  source_whole = seek_pixel_data(source) && source_whole;

  for (std::int32_t y = 0; source_whole && y < source.height; ++y) {
    const bool row_whole = convert_row(out, source, settings, y);
    print_progress(out, y, source.height);
    put_bytes(out.pix, row_end.data(), row_end.size());
    if (row_whole) {
      copy_alignment(out, source, settings, y + 1 == source.height);
    }
    source_whole = row_whole;
    if (const char* message = failed_output_message(out)) {
      return fail_output(out, source, message);
    }
  }

  close_source_bitmap(source);
  close_writer(out.pix);
  if (settings.csv_wanted) {
    close_csv_file(out.csv);
  }
  if (settings.gray_wanted) {
    close_gray_bitmap(out.gray);
  }
  if (const char* message = failed_output_message(out)) {
    return fail_output(out, source, message);
  }

  say(out, rules.line_end);
  if (!source_whole) {
    say_line(out, "BMP file is truncated.");
    return exit_incomplete;
  }
  say_line(out, "Complate!");
  say_line(out, "");
  say(out, owner_notice);
  say(out, "\t\t");
  say_line(out, owner_web_address);
  return exit_complete;
}

int run_conversion(int argc, const char* const* argv) {
  ByteWriter console;
  attach_standard_output(console);
  const int status =
      run_conversion(argc, argv, native_rules, console, standard_output_is_terminal());
  close_writer(console);
  return status;
}

}  // namespace veldrix
