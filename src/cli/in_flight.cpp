/*
 * Keeps the running conversions and the call's file counts in lock-free atomics, so that a signal
 * handler can read them while workers change them. A conversion takes a slot when it is noted and
 * gives it back when forgotten. On a stop, the contexts still in slots are abandoned first, then
 * the counts become one line on standard error, built without allocating.
 */
#include "cli/in_flight.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <string_view>

#include "cli/command_line.h"
#include "cli/jobs.h"
#include "lib/program.h"

namespace veldrix {

namespace {

constexpr std::size_t most_in_flight = max_jobs + 1;
std::atomic<veldrix_context*> in_flight[most_in_flight];
static_assert(std::atomic<veldrix_context*>::is_always_lock_free,
              "safe to read in a signal handler");
std::atomic<std::size_t> call_files{0};
std::atomic<std::size_t> files_converted{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "safe to read in a signal handler");

// Appends text at end, as far as last; returns the new end.
char* put_text(char* end, const char* last, std::string_view text) {
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(last - end));
  return std::copy_n(text.data(), length, end);
}

// A count that does not fit is left out whole: end comes back unchanged, so the next text
// overwrites it.
char* put_count(char* end, char* last, std::size_t count) {
  const std::to_chars_result put = std::to_chars(end, last, count);
  return put.ec == std::errc() ? put.ptr : end;
}

}  // namespace

void note_in_flight(veldrix_context* context) {
  for (auto& slot : in_flight) {
    // Set anew for each slot, since a failed exchange overwrites it with the context found there.
    // The exchange keeps two workers from taking one slot.
    veldrix_context* empty = nullptr;
    if (slot.compare_exchange_strong(empty, context)) {
      return;
    }
  }
}

void forget_in_flight(veldrix_context* context) {
  for (auto& slot : in_flight) {
    veldrix_context* noted = context;
    slot.compare_exchange_strong(noted, nullptr);
  }
}

void note_call_files(std::size_t files) {
  // Reset before the new total is stored: the other way round, a stop between the two could tell
  // of 5 of 2 files.
  files_converted.store(0);
  call_files.store(files);
}

void note_file_converted() { files_converted.fetch_add(1); }

void forget_file_converted() { files_converted.fetch_sub(1); }

// The text gets no terminating null, so callers must use the returned length; line_end needs one.
std::size_t stopped_line(char* text, std::size_t size, std::size_t converted, std::size_t files,
                         const char* line_end) {
  char* const last = text + size;
  char* end = put_text(text, last, "veldrix: stopped: ");
  if (files == 1) {
    end = put_text(end, last,
                   converted == 1 ? "the file was converted" : "the file was not converted");
  } else {
    end = put_count(end, last, converted);
    end = put_text(end, last, " of ");
    end = put_count(end, last, files);
    end =
        put_text(end, last,
                 converted == files ? " files converted" : " files converted; the others were not");
  }
  end = put_text(end, last, line_end);
  return static_cast<std::size_t>(end - text);
}

void remove_files_in_flight() {
  for (auto& slot : in_flight) {
    veldrix_abandon(slot.load());
  }
}

std::size_t files_converted_so_far() { return files_converted.load(); }

void tell_stopped() {
  const std::size_t files = call_files.load();
  // With no files noted, nothing is written.
  if (files > 0) {
    char text[160];
    write_standard_error_at_once(text, stopped_line(text, sizeof text, files_converted.load(),
                                                    files, native_rules.line_end.data()));
  }
}

void stop_in_flight() {
  remove_files_in_flight();
  tell_stopped();
}

}  // namespace veldrix
