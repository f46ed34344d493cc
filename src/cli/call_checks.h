// The checks between the files of one call: no output of a file may replace
// another source of the call, or an output that an earlier file of the call
// has put in place. A copy that would is left out alone (the file is
// converted without it); a PIX or CSV file that would refuses its file.
// Each file's work in the call is the same one after another and under
// "-j": checked (start_in_call), converted, then its outputs noted
// (note_outputs) and its status given (status_in_call).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/console.h"

namespace veldrix {

/// What one call has named and written: each source's place, and each
/// output it has put in place with the source it was made from; and how
/// many files lost their copy.
struct CallFiles {
  std::vector<Destination> sources;
  std::vector<std::string> source_names;
  struct Written {
    Destination place;
    std::string source;
  };
  std::vector<Written> written;
  std::size_t copies_refused = 0;  // files converted without their copy
};

/// The call of sources, nothing written yet. Throws std::bad_alloc.
CallFiles start_call(const std::vector<std::string>& sources);

/// The places of the outputs settings asks for, in the order PIX, CSV, copy
/// (an empty place for an output not asked for). Throws std::bad_alloc.
std::vector<Destination> places_of(const ConversionSettings& settings);

/// Whether two places are one: the same name in one folder, or one file.
bool same(const Destination& a, const Destination& b);

/// One file of a call, once checked.
struct FileInCall {
  ConversionSettings settings;              // without the copy when it was refused
  std::vector<CallFiles::Written> outputs;  // its places before the conversion
  bool copy_refused = false;
};

/// Checks file.settings against the call and tells the first clash found:
/// false when the file is refused. Otherwise the file's outputs are noted
/// as they stand before its conversion, and room is made in call for them,
/// so that noting them afterwards needs no memory one file after another.
/// Throws std::bad_alloc (nothing told then).
bool start_in_call(FileInCall& file, CallFiles& call, Console& console);

/// Notes in call the outputs of file that its conversion put in place.
/// Throws std::bad_alloc only when other files took the room made for them.
void note_outputs(FileInCall& file, CallFiles& call);

/// The file's status in the call: a refused copy makes it refused at least.
ExitStatus status_in_call(const FileInCall& file, ExitStatus converted);

}  // namespace veldrix
