#include "cli/reports.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "cli/in_flight.h"

namespace veldrix {

namespace {

void say_number(Console& console, std::int64_t value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  put_bytes(console.writer, digits, static_cast<std::size_t>(end - digits));
}

// A line on standard error, gathered on the stack (it may tell of no
// memory) and written at once when it fits, else in pieces.
struct ErrorLine {
  char text[1024];
  std::size_t length = 0;
};

void add_text(ErrorLine& line, std::string_view text) {
  while (!text.empty()) {
    if (line.length == sizeof line.text) {
      put_standard_error(line.text, line.length);
      line.length = 0;
    }
    const std::size_t part = std::min(text.size(), sizeof line.text - line.length);
    std::memcpy(line.text + line.length, text.data(), part);
    line.length += part;
    text.remove_prefix(part);
  }
}

// An output the system refused to create or write for want of permission.
bool refused_for_permission(const veldrix_context* context) {
  const veldrix_error code = veldrix_last_error(context);
  return (code == VELDRIX_E_PIX_WRITE || code == VELDRIX_E_CSV_WRITE ||
          code == VELDRIX_E_GRAY_WRITE) &&
         std::string_view(error_words(context)) == std::strerror(EACCES);
}

// A line that held a progress value ends before the next text.
void end_progress_line(Console& console) {
  if (console.progress_showing) {
    say(console, console.rules.line_end);
    console.progress_showing = false;
  }
}

// The detail line once the conversion starts.
void show_start(ConsoleView& view, std::int64_t total) {
  Console& console = view.console;
  say(console, veldrix_format(view.context));
  say(console, " detail : width=");
  say_number(console, veldrix_width(view.context));
  say(console, ", height=");
  say_number(console, veldrix_height(view.context));
  say(console, console.rules.line_end);
  if (total > 0) {
    start_progress(view.progress, total);
  }
  view.rows_shown = 0;
}

}  // namespace

void say(Console& console, std::string_view text) {
  put_bytes(console.writer, text.data(), text.size());
}

void say_line(Console& console, std::string_view text) {
  say(console, text);
  say(console, console.rules.line_end);
}

void tell_standard_error(const NameRules& rules, std::initializer_list<LinePiece> pieces) {
  ErrorLine line;
  add_text(line, "veldrix: ");
  for (const LinePiece& piece : pieces) {
    if (piece.name) {
      put_shown_name(
          piece.text,
          [](void* context, std::string_view text) {
            add_text(*static_cast<ErrorLine*>(context), text);
          },
          &line);
    } else {
      add_text(line, piece.text);
    }
  }
  add_text(line, rules.line_end);
  put_standard_error(line.text, line.length);
}

void tell_standard_error(const NameRules& rules, std::string_view message) {
  tell_standard_error(rules, {{message}});
}

void tell(Console& console, std::initializer_list<LinePiece> pieces) {
  flush_all(console.writer);
  tell_standard_error(console.rules, pieces);
}

void tell(Console& console, std::string_view message) { tell(console, {{message}}); }

void tell_file(Console& console, std::string_view name, std::string_view cause,
               std::string_view other) {
  if (other.empty()) {
    tell(console, {name_piece(name), {": "}, {cause}});
  } else {
    tell(console, {name_piece(name), {": "}, {cause}, {" "}, name_piece(other)});
  }
}

void say_heading(Console& console, std::string_view source) {
  say(console, source);
  say_line(console, ":");
}

void tell_problem(Console& console, const veldrix_context* context, std::string_view file) {
  const std::string_view subject = veldrix_error_subject(context);
  if (subject.empty() && veldrix_last_error(context) == VELDRIX_E_NO_MEMORY) {
    tell_file(console, file, "not enough memory");
    return;
  }
  tell_file(console, subject, error_words(context), veldrix_error_other_file(context));
}

void report(Console& console, const veldrix_context* context, std::string_view file) {
  if (told_on_error_only(veldrix_last_error(context))) {
    drop_buffered(console.writer);
    tell_standard_error(console.rules, veldrix_error_message(context));
    return;
  }
  end_progress_line(console);
  say_line(console, veldrix_error_message(context));
  tell_problem(console, context, file);
  if (refused_for_permission(context)) {
    tell(console, "-o DIR writes the outputs into a folder that can be written");
  }
}

void report_no_memory(Console& console, std::string_view file) {
  end_progress_line(console);
  say_line(console, veldrix_strerror(VELDRIX_E_NO_MEMORY));
  tell_file(console, file, "not enough memory");
}

// The progress values of the rows ended since the last call, from the row
// progress stands at.
void show_progress(void* user, std::int64_t done, std::int64_t total) {
  ConsoleView& view = *static_cast<ConsoleView*>(user);
  if (view.console.quiet) {
    view.rows_shown = done;
    view.total = total;
    return;
  }
  if (view.rows_shown < 0) {
    view.total = total;
    show_start(view, total);
    return;
  }
  Console& console = view.console;
  ProgressText& progress = view.progress;
  const auto count = static_cast<std::size_t>(done - view.rows_shown);
  view.rows_shown = done;
  char* room = writer_room(console.writer, count * sizeof progress.text);
  char* end = room;
  std::size_t left = count;
  while (left > 0) {
    // The rows up to the next change of value show the same text: copied
    // from a local, which stays in registers while the rows are written.
    char text[sizeof progress.text];
    std::memcpy(text, progress.text, sizeof text);
    const std::size_t length = progress.length;
    const auto same = static_cast<std::uint64_t>(rows_of_this_value(progress));
    const std::size_t rows = same < left ? static_cast<std::size_t>(same) : left;
    for (std::size_t i = 0; i < rows; ++i) {
      std::memcpy(end, text, sizeof text);
      end += length;
    }
    left -= rows;
    advance_progress(progress, static_cast<std::int64_t>(rows));
  }
  commit(console.writer, static_cast<std::size_t>(end - room));
  console.progress_showing = true;
  // On a console each value must show before the next row starts; into a
  // file or pipe a flush per row would only cost time.
  if (console.terminal) {
    flush_all(console.writer);
  }
}

// The trace line of one pixel.
void show_trace(void* user, std::int32_t row, std::int32_t column, unsigned char blue,
                unsigned char green, unsigned char red, unsigned char gray) {
  Console& console = static_cast<ConsoleView*>(user)->console;
  char* room = writer_room(console.writer, max_trace_line);
  commit(console.writer, format_trace_line(room, row, column, blue, green, red, gray));
  say(console, console.rules.line_end);
  console.progress_showing = false;
}

// The renames go with the stop signals held back, so that a signal finds
// either every earlier file or every new one.
void guard_placing(void* user, int begins) {
  ConsoleView& view = *static_cast<ConsoleView*>(user);
  // The outermost stretch holds them; those inside it change nothing.
  if (begins != 0) {
    if (view.placing_depth++ == 0) {
      view.held = hold_stop_signals();
      if (!view.counted && view.total > 0 && view.rows_shown == view.total) {
        view.counted = true;
        note_file_converted();
      }
    }
  } else if (view.placing_depth > 0 && --view.placing_depth == 0) {
    release_stop_signals(view.held);
  }
}

ExitStatus show_end(std::string_view source, Console& console, const veldrix_context* context,
                    veldrix_error converted) {
  if (veldrix_outputs_placed(context) == 0) {
    report(console, context, source);
    return exit_status_of(converted);
  }
  // From here on nothing allocates: the outputs are in place, and no
  // failure of memory may say otherwise.
  if (!console.quiet) {
    say(console, console.rules.line_end);
  }
  console.progress_showing = false;
  // The outputs hold what was read: a cut source's rows up to its last whole
  // pixel, a changed source's bytes as they were read.
  if (converted != VELDRIX_OK) {
    say_line(console, veldrix_error_message(context));
    tell_problem(console, context, source);
    return exit_status_of(converted);
  }
  // A source of several pictures says which was read ("page 1 of 3 read").
  if (*veldrix_error_detail(context) != '\0') {
    tell_problem(console, context, source);
  }
  if (console.quiet) {
    return ExitStatus::complete;
  }
  say_line(console, "Complate!");
  say_line(console, "");
  say(console, owner_notice);
  say(console, "\t\t");
  say_line(console, owner_web_address);
  return ExitStatus::complete;
}

}  // namespace veldrix
