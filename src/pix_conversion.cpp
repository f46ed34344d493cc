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

void print_progress(Outputs& out, const ProgressText& progress) {
  char* room = reserve(out.console);
  std::memcpy(room, progress.text, sizeof progress.text);
  commit(out.console, progress.length);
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

// Converts one row's pixels pixel by pixel, with a trace line for each; returns
// false if the source ended inside the row.
bool convert_row_traced(Outputs& out, SourceBitmap& source, const ConversionSettings& settings,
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
    print_trace(out, y, x, pixel, gray);
    next_column(column);
  }
  return true;
}

// How many of the next pixels (at most left) fit in every output block
// without a further check; flushes the blocks that are full.
std::size_t pixels_that_fit(Outputs& out, const ConversionSettings& settings, std::size_t left) {
  std::size_t count = (make_room(out.pix) - pixel_line_reach) / max_pixel_line;
  if (settings.csv_wanted) {
    const std::size_t fit = (make_room(out.csv) - pixel_line_reach) / max_pixel_line;
    count = fit < count ? fit : count;
  }
  if (settings.gray_wanted) {
    const std::size_t fit = (make_room(out.gray) - 1) / 3;
    count = fit < count ? fit : count;
  }
  return left < count ? left : count;
}

// Converts one row's pixels in runs taken straight from the source's read
// block into the output blocks; returns false if the source ended inside
// the row. Only a pixel split between two read blocks goes through
// read_pixel().
bool convert_row(Outputs& out, SourceBitmap& source, const ConversionSettings& settings,
                 LineStart& start) {
  std::uint32_t column = 0;
  ByteReader& in = source.stream;
  auto left = static_cast<std::size_t>(source.width);
  while (left > 0) {
    std::size_t count = pixels_that_fit(out, settings, left);
    const unsigned char* pixels = read_pointer(in);
    unsigned char split[3];
    const std::size_t ready = bytes_ready(in) / 3;
    if (ready == 0) {
      // The next pixel begins in this block and ends in the next one (or
      // the source ends).
      Pixel pixel;
      if (!read_pixel(source, pixel)) {
        return false;
      }
      split[0] = pixel.first;
      split[1] = pixel.second;
      split[2] = pixel.third;
      pixels = split;
      count = 1;
    } else {
      count = ready < count ? ready : count;
      skip(in, count * 3);
    }
    char* lines = write_pointer(out.pix);
    char* gray = settings.gray_wanted ? write_pointer(out.gray) : nullptr;
    const std::size_t length =
        static_cast<std::size_t>(format_pixels(pixels, count, start, column, lines, gray) - lines);
    commit(out.pix, length);
    if (settings.csv_wanted) {
      std::memcpy(write_pointer(out.csv), lines, length);
      commit(out.csv, length);
    }
    if (settings.gray_wanted) {
      commit(out.gray, count * 3);
    }
    left -= count;
  }
  return true;
}

// The state that passes from row to row: the line starts (each made one row
// ahead, from a row text made one row before that; see LineStart) and the
// progress text.
struct RowState {
  LineStart starts[2];
  RowText next_text;  // ",y," of the row after the next one
  ProgressText progress;
};

// Moves on to row y: makes the line start of row y + 1 and returns that of
// row y.
LineStart& enter_row(RowState& state, std::int32_t y) {
  if (y > 0) {
    next_progress(state.progress);
  }
  start_line(state.starts[(y + 1) % 2], state.next_text);
  next_row(state.next_text);
  return state.starts[y % 2];
}

// How many rows from here are whole in the current read block and fit into
// every output block without a flush: those are done by convert_rows().
std::size_t rows_that_fit(const Outputs& out, const SourceBitmap& source,
                          const ConversionSettings& settings, std::size_t width,
                          std::size_t row_bytes) {
  if (settings.trace_wanted || row_bytes == 0) {
    return 0;  // traced rows, and rows of no pixels, go one by one
  }
  // Bytes each row may take, and the room of a block less the copies' reach.
  const std::size_t lines = width * max_pixel_line + row_end.size();
  auto rows = [](const ByteWriter& writer, std::size_t reach, std::size_t per_row) {
    const std::size_t room = writer.capacity + write_slack - writer.used;
    return writer.used < writer.capacity && room > reach ? (room - reach) / per_row : 0;
  };
  std::size_t count = bytes_ready(source.stream) / row_bytes;
  const auto fewer = [&count](std::size_t other) { count = other < count ? other : count; };
  fewer(rows(out.pix, pixel_line_reach, lines));
  // A progress text is "ddd%" + CR (the value is 0 to 100), copied as a block.
  fewer(rows(out.console, sizeof ProgressText{}.text, 5));
  if (settings.csv_wanted) {
    fewer(rows(out.csv, pixel_line_reach, lines));
  }
  if (settings.gray_wanted) {
    fewer(rows(out.gray, 1, row_bytes));
  }
  return count;
}

// Converts count rows from row y on that fit (see rows_that_fit()): their
// lines, "S", their part of the copy and their progress texts, with the write
// positions held in local variables and no check.
void convert_rows(Outputs& out, SourceBitmap& source, const ConversionSettings& settings,
                  RowState& state, std::int32_t y, std::size_t count) {
  const auto width = static_cast<std::size_t>(source.width);
  const auto alignment = static_cast<std::size_t>(source.alignment);
  const std::size_t row_bytes = width * 3 + alignment;
  const unsigned char* in = read_pointer(source.stream);
  char* pix = write_pointer(out.pix);
  char* csv = settings.csv_wanted ? write_pointer(out.csv) : nullptr;
  char* gray = settings.gray_wanted ? write_pointer(out.gray) : nullptr;
  char* console = write_pointer(out.console);
  char* const pix_start = pix;
  char* const csv_start = csv;
  char* const gray_start = gray;
  char* const console_start = console;
  for (std::size_t row = 0; row < count; ++row, ++y) {
    LineStart& start = enter_row(state, y);
    std::uint32_t column = 0;
    char* end;
    if (width >= few_pixels) {
      end = format_pixels(in, width, start, column, pix, gray);
    } else if (gray != nullptr) {
      end = format_few_pixels<true>(in, width, start, column, pix, gray);
    } else {
      end = format_few_pixels<false>(in, width, start, column, pix, nullptr);
    }
    if (csv != nullptr) {
      std::memcpy(csv, pix, static_cast<std::size_t>(end - pix));
      csv += end - pix;
    }
    std::memcpy(end, row_end.data(), row_end.size());
    pix = end + row_end.size();
    if (gray != nullptr) {
      // The alignment bytes as they are.
      gray += width * 3;
      for (std::size_t i = 0; i < alignment; ++i) {
        gray[i] = static_cast<char>(in[width * 3 + i]);
      }
      gray += alignment;
    }
    in += row_bytes;
    std::memcpy(console, state.progress.text, sizeof state.progress.text);
    console += state.progress.length;
  }
  skip(source.stream, row_bytes * count);
  commit(out.pix, static_cast<std::size_t>(pix - pix_start));
  if (csv != nullptr) {
    commit(out.csv, static_cast<std::size_t>(csv - csv_start));
  }
  if (gray != nullptr) {
    commit(out.gray, static_cast<std::size_t>(gray - gray_start));
  }
  commit(out.console, static_cast<std::size_t>(console - console_start));
  out.progress_showing = true;
}

// Reads the row's alignment bytes and hands them to the copy. Bytes missing
// at the very end of the file are written as 255 (what reading past the end
// yields) so the copy keeps its declared length; if the file ends here before
// the last row, the copy stops after the last complete pixel instead.
void copy_alignment(Outputs& out, SourceBitmap& source, const ConversionSettings& settings,
                    bool last_row) {
  const auto alignment = static_cast<std::size_t>(source.alignment);
  if (bytes_ready(source.stream) >= alignment) {
    // All in this block.
    if (settings.gray_wanted) {
      std::memcpy(reserve(out.gray), read_pointer(source.stream), alignment);
      commit(out.gray, alignment);
    }
    skip(source.stream, alignment);
    return;
  }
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

// Walks the pixel data row by row into the outputs. Returns false if the
// source ended inside it; stops early, returning true, when an output has
// failed (the caller finds that in the writers).
bool convert_pixel_data(Outputs& out, SourceBitmap& source, const ConversionSettings& settings) {
  RowState state;
  start_line(state.starts[0], row_text(0));
  state.next_text = row_text(1);
  if (source.height > 0) {
    start_progress(state.progress, source.height);
  }
  const auto width = static_cast<std::size_t>(source.width);
  const std::size_t row_bytes = width * 3 + static_cast<std::size_t>(source.alignment);
  for (std::int32_t y = 0; y < source.height;) {
    // The rows that fit, together; a console shows each value at once.
    std::size_t fit = rows_that_fit(out, source, settings, width, row_bytes);
    if (fit > 0 && !out.console_is_terminal) {
      const auto left = static_cast<std::size_t>(source.height - y);
      fit = fit < left ? fit : left;
      convert_rows(out, source, settings, state, y, fit);
      y += static_cast<std::int32_t>(fit);
      continue;
    }
    // One row, with every check.
    LineStart& start = enter_row(state, y);
    const bool row_whole = settings.trace_wanted ? convert_row_traced(out, source, settings, y)
                                                 : convert_row(out, source, settings, start);
    print_progress(out, state.progress);
    std::memcpy(reserve(out.pix), row_end.data(), row_end.size());
    commit(out.pix, row_end.size());
    if (!row_whole) {
      return false;
    }
    copy_alignment(out, source, settings, y + 1 == source.height);
    if (failed_output_message(out) != nullptr) {
      return true;  // the caller reports it
    }
    ++y;
  }
  return true;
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

  if (source_whole) {
    source_whole = convert_pixel_data(out, source, settings);
  }
  if (const char* message = failed_output_message(out)) {
    return fail_output(out, source, message);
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
