#include "cli/jobs_plan.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/conversion.h"
#include "cli/jobs.h"
#include "cli/reports.h"

namespace veldrix {

namespace {

// A place of the call: its folder and its name there.
struct PlaceKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string leaf;
  bool operator<(const PlaceKey& other) const {
    if (device != other.device) {
      return device < other.device;
    }
    return inode != other.inode ? inode < other.inode : leaf < other.leaf;
  }
};

// The files with an output in one place, in call order, and how many of
// them come before a given file.
struct EarlierAtPlace {
  const std::vector<std::size_t>* files = nullptr;
  std::size_t count = 0;
};

struct PlannedFile {
  FileInCall file;
  std::vector<Destination> places;      // of the outputs asked for
  std::vector<EarlierAtPlace> earlier;  // by output
  bool ended = false;
};

struct PlannedCall {
  const CommandLine* line = nullptr;
  const NameRules* rules = nullptr;
  CallFiles* call = nullptr;
  std::vector<PlannedFile> files;
  std::map<PlaceKey, std::vector<std::size_t>> planned;  // the files of each place
  CallEnd end;
};

// Plans the call: each file's settings and output places, and which
// earlier files have an output in the same place.
void plan_call(PlannedCall& plan) {
  const CommandLine& line = *plan.line;
  plan.files.resize(line.sources.size());
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    PlannedFile& planned = plan.files[i];
    planned.file.from_stdin = line.from_stdin[i];
    const ConversionSettings& settings = planned.file.settings = settings_of(line, i, *plan.rules);
    planned.places = places_of(settings);
    planned.earlier.resize(program_outputs);
    for (std::size_t kind = 0; kind < program_outputs; ++kind) {
      const Destination& place = planned.places[kind];
      if (!asks_for(settings, kind) || !place.folder.known || place.leaf.empty()) {
        continue;
      }
      std::vector<std::size_t>& there =
          plan.planned[PlaceKey{place.folder.device, place.folder.inode, place.leaf}];
      planned.earlier[kind] = {&there, there.size()};
      if (there.empty() || there.back() != i) {
        there.push_back(i);
      }
    }
  }
}

// Whether standard output is a file of the call: the texts of a file that
// would write into it are dropped, which only one file after another shows
// as such a call does.
bool console_in_call(const PlannedCall& plan, const Console& console) {
  const FileIdentity identity = writer_identity(console.writer);
  if (!identity.known) {
    return false;
  }
  const auto is_console = [&](const Destination& place) { return same_file(identity, place.file); };
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const std::vector<Destination>& places = plan.files[i].places;
    if (is_console(plan.call->sources[i]) ||
        std::any_of(places.begin(), places.end(), is_console)) {
      return true;
    }
  }
  return false;
}

bool file_ready(void* context, std::size_t i) {
  const PlannedCall& plan = *static_cast<const PlannedCall*>(context);
  const PlannedFile& planned = plan.files[i];
  for (std::size_t kind = 0; kind < program_outputs; ++kind) {
    const EarlierAtPlace& earlier = planned.earlier[kind];
    if (earlier.count == 0) {
      continue;
    }
    const auto first = earlier.files->begin();
    const bool all_ended = std::all_of(first, first + static_cast<std::ptrdiff_t>(earlier.count),
                                       [&](std::size_t e) { return plan.files[e].ended; });
    const bool written = std::any_of(
        plan.call->written.begin(), plan.call->written.end(),
        [&](const CallFiles::Written& w) { return same(planned.places[kind], w.place); });
    if (!all_ended && !written) {
      return false;
    }
  }
  return true;
}

bool check_file(void* context, std::size_t i, Console& console) {
  PlannedCall& plan = *static_cast<PlannedCall*>(context);
  FileInCall& file = plan.files[i].file;
  say_heading(console, plan.line->sources[i]);
  try {
    say(console, name_listing(file.settings, *plan.rules));
    if (plan.line->no_clobber) {
      keep_existing_outputs(file, console);
      if (file.skipped) {
        return true;
      }
    }
    return prepare_output_folder(file.settings, console) &&
           start_in_call(file, *plan.call, console);
  } catch (...) {  // std::bad_alloc: the file is refused, nothing created
    file.outputs.clear();
    report_no_memory(console, plan.line->sources[i]);
    return false;
  }
}

ExitStatus convert_planned(void* context, std::size_t i, Console& console) {
  const PlannedCall& plan = *static_cast<const PlannedCall*>(context);
  if (plan.files[i].file.skipped) {
    return ExitStatus::complete;
  }
  try {
    return convert_file(plan.files[i].file, console);
  } catch (...) {  // std::bad_alloc, or what else a library may throw
    report_no_memory(console, plan.line->sources[i]);
    return exit_status_of(VELDRIX_E_NO_MEMORY);
  }
}

void end_file(void* context, std::size_t i, ExitStatus status) {
  PlannedCall& plan = *static_cast<PlannedCall*>(context);
  PlannedFile& planned = plan.files[i];
  try {
    note_outputs(planned.file, *plan.call);
  } catch (...) {  // std::bad_alloc: a later file of its name is not held back
  }
  count_file(plan.end.tally, planned.file, status);
  planned.ended = true;
}

}  // namespace

bool convert_call_side_by_side(const CommandLine& line, Console& console, CallFiles& call,
                               CallEnd& end) {
  if (line.jobs == 1 || line.sources.size() < 2) {
    return false;
  }
  PlannedCall plan;
  plan.line = &line;
  plan.rules = &console.rules;
  plan.call = &call;
  plan_call(plan);
  if (console_in_call(plan, console)) {
    return false;
  }
  CallSteps steps;
  steps.context = &plan;
  steps.files = plan.files.size();
  steps.quiet = line.quiet;
  steps.ready = file_ready;
  steps.check = check_file;
  steps.convert = convert_planned;
  steps.end = end_file;
  const unsigned workers = line.jobs == 0 ? processor_count() : line.jobs;
  if (!convert_side_by_side(steps, workers, console.writer, console.rules, console.terminal)) {
    return false;
  }
  end = plan.end;
  return true;
}

}  // namespace veldrix
