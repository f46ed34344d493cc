/*
 * Replaces the folders among a command line's sources with the pictures found in them.
 * expand_folders() goes through the sources in order, and add_folder() collects a folder's
 * pictures into a Found, descending into subfolders when asked. The lists of sources, standard
 * input flags and output subfolders are parallel, so they must grow together.
 */
#include "cli/folders.h"

#include <algorithm>

namespace veldrix {

namespace {

// Adds the separator, the last character of the default directory, unless the folder already ends
// with one: under POSIX rules "a" and "a/" both give "a/b.bmp".
std::string joined(const std::string& folder, const std::string& name, const NameRules& rules) {
  const char last = folder.empty() ? '\0' : folder.back();
  const bool ends = last == '\\' || (rules.slash_separates && last == '/');
  return ends ? folder + name : folder + rules.default_directory.back() + name;
}

// The names of the copies the pictures of one folder give.
std::vector<std::string> copy_names(const std::vector<std::string>& pictures) {
  std::vector<std::string> names;
  constexpr std::size_t copy = program_outputs - 1;
  names.reserve(2 * pictures.size());
  for (const std::string& picture : pictures) {
    const std::string_view stem = name_stem(picture);
    // Both the short and the long form are listed, so a copy is recognised whichever way it was
    // named. The list is sorted for the binary search in add_folder().
    names.push_back(formed_name(copy, stem, "", stem, false));
    names.push_back(formed_name(copy, stem, "", stem, true));
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Found {
  std::vector<std::string> sources;
  std::vector<std::string> subfolders;
};

void add_folder(const std::string& folder, const std::string& subfolder, bool recursive,
                const NameRules& rules, Found& found) {
  std::vector<FolderEntry> entries;
  // A folder that cannot be listed adds nothing; when it was named as a source, expand_folders()
  // then counts it among the empty ones.
  if (list_folder(folder, entries) != 0) {
    return;
  }
  // The pictures are gathered before anything is added, because a copy may be listed ahead of the
  // picture it belongs to.
  std::vector<std::string> pictures;
  for (const FolderEntry& entry : entries) {
    if (!entry.folder && kind_of_found(joined(folder, entry.name, rules)) == FoundKind::picture) {
      pictures.push_back(entry.name);
    }
  }
  const std::vector<std::string> copies = copy_names(pictures);
  std::size_t next_picture = 0;
  for (const FolderEntry& entry : entries) {
    if (entry.folder) {
      if (recursive) {
        // subfolder is empty or ends with its separator.
        add_folder(joined(folder, entry.name, rules),
                   subfolder + entry.name + rules.default_directory.back(), recursive, rules,
                   found);
      }
      continue;
    }
    // pictures keeps the order of entries, so one cursor tells which entries are pictures without
    // examining the files again.
    if (next_picture == pictures.size() || pictures[next_picture] != entry.name) {
      continue;
    }
    ++next_picture;
    // With cat.bmp and g_cat.bmp in the folder, g_cat.bmp is skipped as a copy; alone it is kept,
    // as its own copy would have another name.
    if (!std::binary_search(copies.begin(), copies.end(), entry.name)) {
      found.sources.push_back(joined(folder, entry.name, rules));
      found.subfolders.push_back(subfolder);
    }
  }
}

}  // namespace

bool names_a_folder(const CommandLine& line) {
  for (std::size_t i = 0; i < line.sources.size(); ++i) {
    if (!line.from_stdin[i] && !line.sources[i].empty() && folder_error(line.sources[i]) == 0) {
      return true;
    }
  }
  return false;
}

void expand_folders(CommandLine& line, const NameRules& rules,
                    std::vector<std::string>& empty_folders) {
  CommandLine expanded = line;
  expanded.sources.clear();
  expanded.from_stdin.clear();
  expanded.output_subfolders.clear();
  for (std::size_t i = 0; i < line.sources.size(); ++i) {
    const std::string& source = line.sources[i];
    if (line.from_stdin[i] || source.empty() || folder_error(source) != 0) {
      expanded.sources.push_back(source);
      expanded.from_stdin.push_back(line.from_stdin[i]);
      expanded.output_subfolders.push_back(line.output_subfolders[i]);
      continue;
    }
    Found found;
    add_folder(source, std::string(), line.recursive, rules, found);
    if (found.sources.empty()) {
      empty_folders.push_back(source);
    }
    expanded.sources.insert(expanded.sources.end(), found.sources.begin(), found.sources.end());
    expanded.output_subfolders.insert(expanded.output_subfolders.end(), found.subfolders.begin(),
                                      found.subfolders.end());
    // Extends the flags to the new length with false, leaving earlier ones alone: standard input
    // followed by a folder of two pictures gives true, false, false.
    expanded.from_stdin.resize(expanded.sources.size(), false);
  }
  // line is replaced after the loop, since source refers into its list until then.
  line = std::move(expanded);
}

}  // namespace veldrix
