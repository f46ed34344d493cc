// Folders named as files: each gives the pictures in it (chosen by their
// first bytes) in byte order of their names, and with "-r" those of its
// folders, each where its name sorts. veldrix's own outputs are left out:
// a PIX or CSV text by its content, and a copy whose name a picture of the
// same folder gives (short or --long-names). Folders reached through a
// symbolic link are not entered. With -o DIR each file's outputs go into
// the folders between the named folder and the file, under DIR.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace veldrix {

/// Whether a source of line is a folder (standard input is none).
bool names_a_folder(const CommandLine& line);

/// Replaces every source of line that is a folder by its pictures (the
/// others stay as they are, in their place); empty_folders gets each folder
/// that gave none. Throws std::bad_alloc.
void expand_folders(CommandLine& line, const NameRules& rules,
                    std::vector<std::string>& empty_folders);

}  // namespace veldrix
