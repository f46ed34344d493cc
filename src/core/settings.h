// The settings of one conversion: the switches and the four names.
// The command line fills them (cli/command_line.h); everything else reads
// them.
#pragma once

#include <string>

#include "core/background.h"

namespace veldrix {

struct ConversionSettings {
  bool csv_wanted = false;
  bool gray_wanted = false;
  bool trace_wanted = false;
  bool source_given = false;  // false: no argument was taken as the source
  bool long_names = false;    // the copy's name keeps the whole file name
  Background background;      // alpha composited over it; not wanted: alpha unused
  std::string output_dir;     // where the outputs go; empty: beside the source
  std::string src_name;
  std::string pix_name;
  std::string csv_name;  // empty unless csv_wanted
  std::string gry_name;  // empty unless gray_wanted
};

}  // namespace veldrix
