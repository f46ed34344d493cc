// The names of the program's temporary files: a fixed prefix and 64
// unguessable bits as 16 hex digits, so that no other program can guess a
// name before it is created, and two writers of one folder never meet.
//
// Every name of one kind has one length, so that a writer can copy one into
// the other's place while a signal handler may read it (it finds one or the
// other). The bits come from std::random_device; where that is not random,
// a name may be guessed, and the exclusive creation still refuses a name
// that is taken.
#pragma once

#include <string>

namespace veldrix {

/// A name for a replacing writer's temporary file: ".veldrix-" and 16 hex
/// digits (24 characters).
std::string temporary_leaf();

/// A name for a spool that is named for a moment: ".veldrix-spool-" and 16
/// hex digits.
std::string spool_leaf();

}  // namespace veldrix
