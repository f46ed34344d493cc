#include "cli/call_checks.h"

#include <algorithm>
#include <iterator>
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
  for (std::size_t kind = 0; kind < program_outputs; ++kind) {
    if (!asks_for(settings, kind)) {
      continue;
    }
    const std::string& name = output_name(settings, kind);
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
    file.settings.gray_wanted = false;
    file.settings.gry_name.clear();
    file.copy_refused = true;
    ++call.copies_refused;
  }
  const std::vector<Destination> places = places_of(file.settings);
  file.outputs.clear();
  std::transform(places.begin(), places.end(), std::back_inserter(file.outputs),
                 [&](const Destination& place) {
                   return CallFiles::Written{place, file.settings.src_name};
                 });
  call.written.reserve(call.written.size() + program_outputs);
  return true;
}

void note_outputs(FileInCall& file, CallFiles& call) {
  for (std::size_t kind = 0; kind < file.outputs.size(); ++kind) {
    Destination& place = file.outputs[kind].place;
    const FileIdentity before = place.file;
    place.file = regular_file_identity(place.name);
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

}  // namespace veldrix
