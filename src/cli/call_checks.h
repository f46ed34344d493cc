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
  bool from_stdin = false;     // the source is standard input
  bool pix_to_stdout = false;  // "--stdout": the PIX text goes to standard output
  bool skipped = false;        // "-n": every output it asks for exists
};

/// Makes the folder of settings' outputs (-o DIR and the folders under it)
/// where it is missing; false, told, when it cannot be made.
bool prepare_output_folder(const ConversionSettings& settings, Console& console);

/// "-n": leaves out each output of file that exists already; when none is
/// left, the file is skipped (file.skipped set, one line told).
void keep_existing_outputs(FileInCall& file, Console& console);

/// How the files of a call ended, as its summary counts them.
enum class FileOutcome { converted, skipped, copy_not_made, not_whole, refused };
constexpr std::size_t file_outcomes = 5;

struct CallTally {
  std::size_t counts[file_outcomes] = {};
  ExitStatus worst = ExitStatus::complete;
};

/// Counts file, whose conversion ended with converted, in tally with its
/// status in the call (status_in_call()).
FileOutcome count_file(CallTally& tally, const FileInCall& file, ExitStatus converted);

/// The summary of a call of several files, without "veldrix: ": "203
/// files: 199 converted, 4 copies not made (...)", "205 files converted";
/// empty for one file, and with quiet when every file ended with status 0.
/// Allocates nothing: it may tell of a call that ran out of memory.
struct SummaryLine {
  char text[256];
  std::size_t length = 0;
};
SummaryLine summary_text(const CallTally& tally, bool long_names, bool quiet);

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
