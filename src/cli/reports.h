// What the console shows of a conversion: the lines on standard output (the
// detail line, the progress after each row, the trace of "-d", the
// completion lines or a problem's message) and the lines on standard error
// ("veldrix: " + which file and why), each name shown as console_text.h
// shows names.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "cli/console.h"
#include "cli/console_text.h"

namespace veldrix {

/// A piece of a line on standard error: text as it is, or a file's name.
struct LinePiece {
  std::string_view text;
  bool name = false;
};

inline LinePiece name_piece(std::string_view name) { return {name, true}; }

/// Appends text, or text and the line end, to the console's standard output.
void say(Console& console, std::string_view text);
void say_line(Console& console, std::string_view text);

/// "veldrix: " and the pieces on standard error at once, allocating nothing.
void tell_standard_error(const NameRules& rules, std::initializer_list<LinePiece> pieces);
void tell_standard_error(const NameRules& rules, std::string_view message);

/// The same after what went to standard output before, so that the lines
/// fall in order where both go to one terminal or file.
void tell(Console& console, std::initializer_list<LinePiece> pieces);
void tell(Console& console, std::string_view message);

/// "veldrix: " + name + ": " + cause (+ " " + the other file it names).
void tell_file(Console& console, std::string_view name, std::string_view cause,
               std::string_view other = {});

/// The heading of one file of a call of several: its name and ":".
void say_heading(Console& console, std::string_view source);

/// Tells on standard error which file the context's last error is about and
/// why (file, when memory ran out even for those words).
void tell_problem(Console& console, const veldrix_context* context, std::string_view file);

/// Tells the context's last error, of the file named file: its message on a
/// line of its own and on standard error which file and why; or, for a
/// message told on standard error alone, that (and what is buffered for
/// standard output is dropped).
void report(Console& console, const veldrix_context* context, std::string_view file);

/// Tells that memory ran out for file, before or around its conversion.
void report_no_memory(Console& console, std::string_view file);

/// What the console shows of a running conversion, through the context's
/// callbacks: show_progress, show_trace and guard_placing take a view.
struct ConsoleView {
  Console& console;
  const veldrix_context* context;
  ProgressText progress;
  std::int64_t rows_shown = -1;  // -1 before the conversion starts
  std::int64_t total = 0;        // rows of the picture
  HeldSignals held{};
  int placing_depth = 0;  // guard_placing's stretches under way, nested
  bool counted = false;   // its outputs are being placed: counted as converted
};

/// The detail line when done is 0, then the progress values of the rows
/// ended since the last call (with -q neither, the rows only counted).
void show_progress(void* user, std::int64_t done, std::int64_t total);

/// The trace line of one pixel.
void show_trace(void* user, std::int32_t row, std::int32_t column, unsigned char blue,
                unsigned char green, unsigned char red, unsigned char gray);

/// Holds the stop signals back while the outputs are put in place (begins
/// 1) until they are (begins 0). The stretch that begins once every row is
/// done places the outputs: the file counts as converted for a stop from
/// then on (cli/in_flight.h), since a stop waits for it to end.
void guard_placing(void* user, int begins);

/// The console's texts after the conversion of source ended with
/// converted; returns the file's status.
ExitStatus show_end(std::string_view source, Console& console, const veldrix_context* context,
                    veldrix_error converted);

}  // namespace veldrix
