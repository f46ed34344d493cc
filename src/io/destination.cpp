#include "io/destination.h"

#include <cerrno>
#include <cstddef>
#include <utility>

#if defined(_WIN32)
#include "io/windows_names.h"  // and <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veldrix {

std::string folder_part(const std::string& name) {
#if defined(_WIN32)
  const std::size_t end = name.find_last_of("\\/:");
#else
  const std::size_t end = name.rfind('/');
#endif
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

namespace {

#if defined(_WIN32)

// What an existing name leads to: whether it is a regular file, and the full
// path the system reached it by, the end of its symbolic links (under Wine
// also those of the host's file system).
struct LinkEnd {
  bool exists = false;
  bool regular = false;
  std::string path;  // empty when not regular or not told
};

LinkEnd end_of_links(const std::string& name) {
  LinkEnd end;
  const HANDLE handle = information_handle(name);
  if (handle == INVALID_HANDLE_VALUE) {
    return end;
  }
  end.exists = true;
  BY_HANDLE_FILE_INFORMATION info;
  end.regular = GetFileType(handle) == FILE_TYPE_DISK &&
                GetFileInformationByHandle(handle, &info) != 0 &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (end.regular) {
    end.path = final_path_of(handle);
  }
  CloseHandle(handle);
  return end;
}

// True when path names the entry name does (same folder, same file part),
// so that name is not a link: the name is then used as given.
bool same_name_place(const std::string& name, const std::string& path) {
  const std::string name_folder = folder_part(name);
  const std::string path_folder = folder_part(path);
  return name.compare(name_folder.size(), std::string::npos, path, path_folder.size(),
                      std::string::npos) == 0 &&
         same_file(folder_identity(name_folder + "."), folder_identity(path_folder + "."));
}

#else

// The end of name's chain of symbolic links, each relative one taken from
// the folder of the link. A chain that does not end (a loop) stops after as
// many links as the system follows; opening its end then fails as it would.
std::string follow_links(const std::string& name) {
  std::string path = name;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      break;
    }
    // The link's size is its target's length, except on file systems that
    // do not say (then 0): the buffer grows until the target fits.
    std::string target(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 256,
                       '\0');
    ssize_t length = 0;
    while ((length = readlink(path.c_str(), target.data(), target.size())) >= 0 &&
           static_cast<std::size_t>(length) == target.size() && target.size() < (1u << 16)) {
      target.resize(2 * target.size());
    }
    if (length <= 0) {
      break;  // gone meanwhile, or unreadable: the name as it is
    }
    target.resize(static_cast<std::size_t>(length));
    if (target[0] != '/') {
      target.insert(0, folder_part(path));
    }
    path = std::move(target);
  }
  return path;
}

#endif

}  // namespace

Destination find_destination(const std::string& name) {
  Destination dest;
#if defined(_WIN32)
  const LinkEnd end = end_of_links(name);
  dest.in_place = end.exists && !end.regular;
  dest.name = end.path.empty() || same_name_place(name, end.path) ? name : end.path;
#else
  // A device, FIFO or pipe is written through the name given: the links of
  // /dev/fd/N, /proc/self/fd/N and /dev/stdout lead to "pipe:[...]" texts
  // that only the system can follow.
  struct stat status {};
  if (stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    dest.name = name;
    dest.in_place = true;
  } else {
    // Should the end of the chain be a link again (changed meanwhile),
    // what it leads to now decides.
    dest.name = follow_links(name);
    if (stat(dest.name.c_str(), &status) == 0) {
      dest.in_place = !S_ISREG(status.st_mode);
    }
  }
#endif
  if (!dest.in_place) {
    dest.file = regular_file_identity(dest.name);
  }
  const std::string folder = folder_part(dest.name);
  dest.folder = folder_identity(folder + ".");
  dest.leaf = dest.name.substr(folder.size());
  return dest;
}

#if defined(_WIN32)
namespace {

// Whether the nearest existing name above name is not a folder.
bool file_above(const std::string& name) {
  std::string above = name;
  for (;;) {
    std::string folder = folder_part(above);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
      folder.pop_back();
    }
    if (folder.empty() || folder.back() == ':' || folder.size() >= above.size()) {
      return false;
    }
    const DWORD attributes = attributes_named(folder);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    above = folder;
  }
}

}  // namespace
#endif

int folder_error(const std::string& name) {
#if defined(_WIN32)
  const DWORD attributes = attributes_named(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Windows finds no path through a file; a file in the way is told as
    // not a folder, as elsewhere.
    const int error = errno;
    return error == ENOENT && file_above(name) ? ENOTDIR : error;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
#else
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) {
    return errno;
  }
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
#endif
}

#if defined(_WIN32)

void release_folder(int& folder) { folder = -1; }

bool rename_in_folder(int folder, const std::string& from, const std::string& to) {
  (void)folder;
  return replace_named(from, to);
}

bool link_in_folder(int folder, const std::string& from, const std::string& to) {
  (void)folder;
  std::wstring wide_from;
  std::wstring wide_to;
  if (!wide_name(from, wide_from) || !wide_name(to, wide_to)) {
    return false;
  }
  if (CreateHardLinkW(wide_to.c_str(), wide_from.c_str(), nullptr) == 0) {
    errno = errno_of_windows_error(GetLastError());
    return false;
  }
  return true;
}

void remove_in_folder(int folder, const std::string& name) {
  (void)folder;
  (void)remove_named(name);
}

#else

int hold_folder(const std::string& folder) {
#if defined(O_PATH)
  constexpr int how = O_PATH;
#elif defined(O_SEARCH)
  constexpr int how = O_SEARCH;
#else
  constexpr int how = O_RDONLY;
#endif
  return open(folder.empty() ? "." : folder.c_str(), how | O_DIRECTORY | O_CLOEXEC);
}

void release_folder(int& folder) {
  if (folder >= 0) {
    (void)close(folder);
  }
  folder = -1;
}

bool rename_in_folder(int folder, const std::string& from, const std::string& to) {
  return renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

bool link_in_folder(int folder, const std::string& from, const std::string& to) {
  return linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0;
}

void remove_in_folder(int folder, const std::string& name) {
  (void)unlinkat(folder, name.c_str(), 0);
}

#endif

}  // namespace veldrix
