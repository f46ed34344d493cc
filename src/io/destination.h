// Where an output name leads, and the folder it is replaced in.
//
// A name that is a symbolic link is followed to its end, each relative link
// from the folder of the link (the link stays; the file it leads to is the
// one replaced); a chain that does not end stops after 40 links, as the
// system would. An existing file that is not a regular file (a device, a
// FIFO) is written in place. On Windows the system follows the links and
// says where they end.
//
// A replacing writer holds the final name's folder open (POSIX: O_PATH) and
// takes its names in it, so that the folder may be moved or renamed
// meanwhile. On Windows names are whole and no folder is held.
#pragma once

#include <string>

#include "io/file_identity.h"

namespace veldrix {

/// Where an output name leads: the file that is replaced, and what is there.
struct Destination {
  std::string name;       // the output name, or the end of its symbolic links
  bool in_place = false;  // an existing file that is not a regular file
  FileIdentity file;      // the regular file there now, if any
  FileIdentity folder;    // the folder name is in (known for any folder)
  std::string leaf;       // name after its last separator
};

/// The folder part of a file name, up to and including its last separator
/// ("" when it has none; on Windows "\\", "/" and ":" separate).
std::string folder_part(const std::string& name);

/// Follows name's symbolic links and looks at what is there. Creates nothing.
Destination find_destination(const std::string& name);

/// 0 when name leads to a folder (links followed); otherwise the system's
/// error number: ENOTDIR for something that is not a folder.
int folder_error(const std::string& name);

/// True when two destinations are the same name in the same folder, whether
/// or not a file is there yet.
inline bool same_place(const Destination& a, const Destination& b) {
  return same_file(a.folder, b.folder) && !a.leaf.empty() && a.leaf == b.leaf;
}

#if !defined(_WIN32)
/// Opens folder ("" for the current one) to take names in. Only names are
/// looked up in it, so no right to read it is needed. Returns the
/// descriptor, or -1 (errno set).
int hold_folder(const std::string& folder);
#endif

/// Closes a held folder (-1: none) and sets it to -1.
void release_folder(int& folder);

/// The calls on names in a held folder (whole names on Windows, folder
/// unused). Each returns false (errno set) when the system refuses.
bool rename_in_folder(int folder, const std::string& from, const std::string& to);
bool link_in_folder(int folder, const std::string& from, const std::string& to);

/// Removes name from folder; a failure is not told.
void remove_in_folder(int folder, const std::string& name);

}  // namespace veldrix
