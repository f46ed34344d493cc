#include "run.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "console_text.h"
#include "gray_level.h"
#include "outputs.h"
#include "pix_text.h"
#include "source_bitmap.h"

namespace veldrix {

namespace {

struct Console {
  ByteWriter& writer;
  const NameRules& rules;
  bool terminal;
  bool progress_showing = false;  // the line holds a progress value
};

void say(Console& console, std::string_view text) {
  put_bytes(console.writer, text.data(), text.size());
}

void say_line(Console& console, std::string_view text) {
  say(console, text);
  say(console, console.rules.line_end);
}

void say_number(Console& console, std::int64_t value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  put_bytes(console.writer, digits, static_cast<std::size_t>(end - digits));
}

// The progress values of count rows, from the row progress stands at.
void show_progress(Console& console, ProgressText& progress, std::size_t count) {
  char* room = writer_room(console.writer, count * sizeof progress.text);
  char* end = room;
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(end, progress.text, sizeof progress.text);
    end += progress.length;
    next_progress(progress);
  }
  commit(console.writer, static_cast<std::size_t>(end - room));
  console.progress_showing = true;
  // On a console each value must show before the next row starts; into a
  // file or pipe a flush per row would only cost time.
  if (console.terminal) {
    flush_all(console.writer);
  }
}

// The trace lines of the pixels handed out, whose first stands at column x
// of row y.
void show_trace(Console& console, const PixelRows& rows, const unsigned char* levels,
                std::int32_t y, std::uint32_t x) {
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const unsigned char* pixel = rows.pixels + r * rows.stride;
    for (std::size_t i = 0; i < rows.count; ++i, pixel += 3) {
      const auto column = static_cast<std::int32_t>(x + i);
      const auto row = static_cast<std::int32_t>(y + static_cast<std::int32_t>(r));
      char* room = writer_room(console.writer, max_trace_line);
      commit(console.writer, format_trace_line(room, row, column, pixel[0], pixel[1], pixel[2],
                                               levels[r * rows.count + i]));
      say(console, console.rules.line_end);
    }
  }
  console.progress_showing = false;
}

// Converts the rows one batch after another: gray levels, trace, outputs,
// progress. Returns rows when every row was read (or an output failed: the
// caller finds that in the outputs), else how the source ended.
RowRead convert_rows(SourceBitmap& source, Outputs& out, Console& console, bool trace) {
  if (source.height <= 0) {
    return RowRead::rows;
  }
  ProgressText progress;
  start_progress(progress, source.height);
  // A console shows each row's progress before the next row starts, and the
  // trace puts each row's progress after that row's pixels.
  const std::size_t batch_rows = console.terminal || trace ? 1 : max_batch_rows;
  unsigned char levels[max_batch_pixels];
  std::int32_t y = 0;
  std::uint32_t x = 0;  // column of the next pixel
  while (y < source.height) {
    PixelRows rows;
    const RowRead read = read_pixel_rows(source, rows, batch_rows);
    for (std::size_t r = 0; r < rows.rows && rows.count > 0; ++r) {
      gray_levels(rows.pixels + r * rows.stride, rows.count, levels + r * rows.count);
    }
    if (trace) {
      show_trace(console, rows, levels, y, x);
    }
    write_rows(out, levels, rows);
    if (read != RowRead::rows) {
      // The cut row ends as every row does.
      show_progress(console, progress, 1);
      end_cut_row(out);
      return read;
    }
    if (rows.rows_end) {
      show_progress(console, progress, rows.rows);
      y += static_cast<std::int32_t>(rows.rows);
      x = 0;
    } else {
      x += static_cast<std::uint32_t>(rows.count);
    }
    if (output_problem(out) != OutputProblem::none) {
      return RowRead::rows;
    }
  }
  return source_read_failed(source) ? RowRead::failed : RowRead::rows;
}

// Ends the run after an output failed: closes what is open, reports it on a
// line of its own and returns the exit status.
ExitStatus fail_output(Console& console, SourceBitmap& source, Outputs& out,
                       OutputProblem problem) {
  close_source_bitmap(source);
  finish_outputs(out);
  if (console.progress_showing) {
    say(console, console.rules.line_end);
  }
  say_line(console, output_message(problem));
  return ExitStatus::incomplete;
}

}  // namespace

ExitStatus run_conversion(int argc, const char* const* argv, const NameRules& rules,
                          ByteWriter& console_writer, bool console_is_terminal) {
  Console console{console_writer, rules, console_is_terminal};
  const CommandLine line = parse_command_line(argc, argv, rules);
  say(console, line.text);
  if (line.request != Request::convert) {
    const bool asked = line.request == Request::help || line.request == Request::version;
    return asked ? ExitStatus::complete : ExitStatus::rejected;
  }
  const ConversionSettings settings =
      settings_for(line.switches, line.sources.front(), line.switches.source_given, rules);
  say(console, name_listing(settings, rules));

  SourceBitmap source;
  const SourceProblem problem = open_source_bitmap(settings.src_name, source);
  if (problem != SourceProblem::none) {
    say_line(console, failure_message(failure_of(problem)));
    return ExitStatus::rejected;
  }
  if (const OutputProblem clash = check_outputs_against_source(settings);
      clash != OutputProblem::none) {
    close_source_bitmap(source);
    say_line(console, output_message(clash));
    return ExitStatus::rejected;
  }

  say(console, "BMP detail : width=");
  say_number(console, source.width);
  say(console, ", height=");
  say_number(console, source.height);
  say(console, rules.line_end);

  Outputs out;
  if (const OutputProblem created = create_outputs(out, settings, source.header_bytes);
      created != OutputProblem::none) {
    return fail_output(console, source, out, created);
  }
  const RowRead read = convert_rows(source, out, console, settings.trace_wanted);
  if (const OutputProblem failed = output_problem(out); failed != OutputProblem::none) {
    return fail_output(console, source, out, failed);
  }
  close_source_bitmap(source);
  if (const OutputProblem failed = finish_outputs(out); failed != OutputProblem::none) {
    return fail_output(console, source, out, failed);
  }

  say(console, rules.line_end);
  if (read != RowRead::rows) {
    // A read error is not told apart from the end of the file yet.
    say_line(console, "BMP file is truncated.");
    return ExitStatus::incomplete;
  }
  say_line(console, "Complate!");
  say_line(console, "");
  say(console, owner_notice);
  say(console, "\t\t");
  say_line(console, owner_web_address);
  return ExitStatus::complete;
}

ExitStatus run_conversion(int argc, const char* const* argv) {
  ByteWriter console;
  attach_standard_output(console);
  const ExitStatus status =
      run_conversion(argc, argv, native_rules, console, standard_output_is_terminal());
  close_writer(console);
  return status;
}

}  // namespace veldrix
