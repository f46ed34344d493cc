/*
 * Keeps the files of one call from overwriting each other, and counts how each file ended.
 * start_call records the place of every source; start_in_call tests a file's outputs against those
 * places and against the outputs already written, then notes how they stand before the conversion.
 * note_outputs looks at the same places afterwards and adds the changed ones to CallFiles, which
 * later files are tested against, so it has to run after the conversion. count_file gathers
 * outcomes and the worst status in a CallTally, and summary_text turns that into one line held in
 * a fixed array.
 */
#include "cli/call_checks.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <numeric>
#include <string>
#include <utility>

#include "cli/reports.h"

namespace veldrix {

namespace {

enum class CallClash {
  none,
  copy_refused,  // only its copy would replace a file of the call
  refused,       // its PIX or CSV file would
};

// The file of the call that the output at place would replace, and how it
// is told; null when none.
const std::string* replaced_in_call(const Destination& place, const std::string& source,
                                    const CallFiles& call, const char*& whose) {
  // Sources are searched before written outputs, so a place found in both is told as a source. The
  // pointer returned leads into call and holds only while its vectors stay unchanged.
  for (std::size_t i = 0; i < call.sources.size(); ++i) {
    // Its own source is the conversion's own check.
    if (call.source_names[i] != source && same(place, call.sources[i])) {
      whose = " would replace the source ";
      return &call.source_names[i];
    }
  }
  const auto written =
      std::find_if(call.written.begin(), call.written.end(),
                   [&](const CallFiles::Written& output) { return same(place, output.place); });
  if (written == call.written.end()) {
    return nullptr;
  }
  whose = " would replace the output written for ";
  return &written->source;
}

// Finds the first output of a file (in the order PIX, CSV, copy) that would
// replace another source of the call, or an output the call has written
// already, and tells it.
CallClash clash_in_call(const ConversionSettings& settings, const CallFiles& call,
                        Console& console) {
  // The copy comes last, so copy_refused also means that the PIX and CSV files passed;
  // start_in_call relies on this when it goes on with them.
  for (std::size_t kind = 0; kind < program_outputs; ++kind) {
    const std::string& name = output_name(settings, kind);
    if (!asks_for(settings, kind) || name.empty()) {
      continue;
    }
    const Destination place = find_destination(name);
    if (place.in_place) {
      continue;  // a device takes every run's bytes
    }
    const char* whose = nullptr;
    const std::string* other = replaced_in_call(place, settings.src_name, call, whose);
    if (other != nullptr) {
      say_line(console, veldrix_strerror(in_call_error(kind)));
      tell(console, {name_piece(settings.src_name),
                     {": its "},
                     {output_what(kind)},
                     {" "},
                     name_piece(name),
                     {whose},
                     name_piece(*other)});
      return in_call_error(kind) == VELDRIX_E_GRAY_IN_CALL ? CallClash::copy_refused
                                                           : CallClash::refused;
    }
  }
  return CallClash::none;
}

}  // namespace

CallFiles start_call(const std::vector<std::string>& sources) {
  CallFiles call;
  for (const std::string& source : sources) {
    call.sources.push_back(find_destination(source));
    call.source_names.push_back(source);
  }
  return call;
}

std::vector<Destination> places_of(const ConversionSettings& settings) {
  std::vector<Destination> places(program_outputs);
  for (std::size_t kind = 0; kind < program_outputs; ++kind) {
    if (asks_for(settings, kind)) {
      places[kind] = find_destination(output_name(settings, kind));
    }
  }
  return places;
}

bool same(const Destination& a, const Destination& b) {
  return same_place(a, b) || same_file(a.file, b.file);
}

bool start_in_call(FileInCall& file, CallFiles& call, Console& console) {
  const CallClash clash = clash_in_call(file.settings, call, console);
  if (clash == CallClash::refused) {
    return false;
  }
  if (clash == CallClash::copy_refused) {
    // Cleared before places_of runs, so that the places noted below are those of the file without
    // its copy.
    file.settings.gray_wanted = false;
    file.settings.gry_name.clear();
    file.copy_refused = true;
    ++call.copies_refused;
  }
  const std::vector<Destination> places = places_of(file.settings);
  file.outputs.clear();
  // Each kind gets an entry, asked for or not, so an index in outputs is also the kind that
  // note_outputs hands to asks_for.
  std::transform(places.begin(), places.end(), std::back_inserter(file.outputs),
                 [&](const Destination& place) {
                   return CallFiles::Written{place, file.settings.src_name};
                 });
  // Reserved before the conversion, so that a lack of memory shows before the file's outputs are
  // written, not when a finished one has to be noted.
  call.written.reserve(call.written.size() + program_outputs);
  return true;
}

void note_outputs(FileInCall& file, CallFiles& call) {
  for (std::size_t kind = 0; kind < file.outputs.size(); ++kind) {
    Destination& place = file.outputs[kind].place;
    const FileIdentity before = place.file;
    place.file = regular_file_identity(place.name);
    // An output counts as put in place when a regular file stands there now and is not the one
    // noted before. A conversion that fails and leaves the old file untouched therefore adds
    // nothing to the call.
    if (asks_for(file.settings, kind) && !place.in_place && place.file.known &&
        !same_file(place.file, before)) {
      call.written.push_back(std::move(file.outputs[kind]));
    }
  }
  file.outputs.clear();
}

ExitStatus status_in_call(const FileInCall& file, ExitStatus converted) {
  return file.copy_refused ? worse(converted, ExitStatus::rejected) : converted;
}

bool prepare_output_folder(const ConversionSettings& settings, Console& console) {
  if (settings.output_dir.empty()) {
    return true;
  }
  // The result is an errno value, 0 for success, which is why strerror can word it.
  const int error = make_folders(settings.output_dir);
  if (error != 0) {
    say_line(console, veldrix_strerror(VELDRIX_E_OUTPUT_FOLDER));
    tell_file(console, settings.output_dir, std::strerror(error));
  }
  return error == 0;
}

void keep_existing_outputs(FileInCall& file, Console& console) {
  ConversionSettings& settings = file.settings;
  bool left = false;
  for (std::size_t kind = 0; kind < program_outputs; ++kind) {
    std::string& name = output_name(settings, kind);
    if (!asks_for(settings, kind) || name.empty() || (kind == 0 && file.pix_to_stdout)) {
      continue;
    }
    const Destination place = find_destination(name);
    // A device counts as existing, so it is left out just as a file already there is.
    if (!place.file.known && !place.in_place) {
      left = true;
      continue;
    }
    // name refers into settings, so clearing it drops the output from the file itself;
    // clash_in_call later passes over an empty name. The CSV file and the copy have a flag to
    // clear as well.
    name.clear();
    if (kind == 1) {
      settings.csv_wanted = false;
    } else if (kind == 2) {
      settings.gray_wanted = false;
    }
  }
  if (!left) {
    file.skipped = true;
    tell_file(console, settings.src_name, "skipped: its outputs exist (--no-clobber)");
  }
}

FileOutcome count_file(CallTally& tally, const FileInCall& file, ExitStatus converted) {
  const ExitStatus status = status_in_call(file, converted);
  FileOutcome outcome = FileOutcome::refused;
  // The order of the tests matters. A skipped file counts as skipped whatever its status. A
  // refused copy after a complete conversion gives the status rejected, so it falls through to
  // copy_not_made, while tally.worst still takes the rejected status.
  if (file.skipped) {
    outcome = FileOutcome::skipped;
  } else if (status == ExitStatus::complete) {
    outcome = FileOutcome::converted;
  } else if (status == ExitStatus::incomplete) {
    outcome = FileOutcome::not_whole;
  } else if (file.copy_refused && converted == ExitStatus::complete) {
    outcome = FileOutcome::copy_not_made;
  }
  ++tally.counts[static_cast<std::size_t>(outcome)];
  tally.worst = worse(status, tally.worst);
  return outcome;
}

namespace {

// Text that does not fit is cut, so length never passes the size of the array. At length 250 there
// is room for 6 characters: " refused" goes in as " refus", and later calls add nothing. No
// terminating null is written; readers must use length.
void add_summary(SummaryLine& line, std::string_view text) {
  const std::size_t room = sizeof line.text - line.length;
  const std::size_t part = std::min(room, text.size());
  std::memcpy(line.text + line.length, text.data(), part);
  line.length += part;
}

void add_count(SummaryLine& line, std::size_t count) {
  // A 64-bit count has at most 20 digits, so to_chars cannot run out of room and its error code is
  // not looked at.
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  add_summary(line, {digits, static_cast<std::size_t>(end - digits)});
}

}  // namespace

SummaryLine summary_text(const CallTally& tally, bool long_names, bool quiet) {
  SummaryLine line;
  const std::size_t files =
      std::accumulate(std::begin(tally.counts), std::end(tally.counts), std::size_t{0});
  const std::size_t converted = tally.counts[static_cast<std::size_t>(FileOutcome::converted)];
  if (files < 2 || (quiet && tally.worst == ExitStatus::complete)) {
    return line;
  }
  add_count(line, files);
  if (converted == files) {
    add_summary(line, " files converted");
    return line;
  }
  add_summary(line, " files");
  // The order must match FileOutcome, since the same index picks the count and its words. Counts
  // of 3 converted and 1 refused give "4 files: 3 converted, 1 refused".
  const std::string_view words[file_outcomes] = {
      " converted", " skipped (their outputs exist)",
      long_names ? " copies not made"
                 : " copies not made (--long-names names each copy after its whole name)",
      " not converted whole", " refused"};
  std::string_view separator = ": ";
  for (std::size_t i = 0; i < file_outcomes; ++i) {
    if (tally.counts[i] > 0) {
      add_summary(line, separator);
      add_count(line, tally.counts[i]);
      // One copy, several copies; the other words are the same for one.
      const bool one_copy =
          i == static_cast<std::size_t>(FileOutcome::copy_not_made) && tally.counts[i] == 1;
      if (one_copy) {
        add_summary(line, " copy");
        // Drops the 7 characters of " copies" and keeps the rest, giving "1 copy not made"; the
        // words for copies must therefore begin with " copies".
        add_summary(line, words[i].substr(std::string_view(" copies").size()));
      } else {
        add_summary(line, words[i]);
      }
      separator = ", ";
    }
  }
  return line;
}

}  // namespace veldrix
