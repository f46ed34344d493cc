// The console a file's texts go to: standard output's stream, or a worker's
// record of them under "-j" (cli/jobs.h), and how its names and lines are
// shown.
#pragma once

#include "cli/command_line.h"
#include "lib/program.h"

namespace veldrix {

struct Console {
  ByteWriter& writer;
  const NameRules& rules;
  bool terminal = false;
  bool progress_showing = false;  // the line holds a progress value
  bool quiet = false;             // "-q": no detail, progress or completion lines
};

}  // namespace veldrix
