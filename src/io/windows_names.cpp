/*
 * Turns UTF-8 names into UTF-16 for the wide system calls and brings system paths and program
 * arguments back into UTF-8. Each function that takes a name passes it through wide_name() first,
 * which converts it and then lifts the length limit; when that fails, the system call is not made
 * and errno tells why. The C runtime calls set errno themselves, while a failed Win32 call has its
 * error translated by errno_of_windows_error(). The functions share no state, and the body is
 * compiled on Windows alone.
 */
#include "io/windows_names.h"

#if defined(_WIN32)

#include <io.h>

#include <cerrno>
#include <climits>
#include <cwchar>
#include <new>

namespace veldrix {

namespace {

// From here on a full path needs the "\\?\" prefix: the limit of a folder
// name (MAX_PATH less room for an 8.3 file name), the lowest of the limits.
constexpr std::size_t long_path_start = MAX_PATH - 12;

// Measures with a first call, then fills with a second. An empty text returns early, as
// MultiByteToWideChar() takes a size of 0 for an error; wide is then left as it was, so the caller
// clears it beforehand. resize() may throw, which wide_name() catches.
bool utf16_of(const std::string& text, std::wstring& wide) {
  if (text.empty()) {
    return true;
  }
  if (text.size() > INT_MAX / 2) {
    return false;
  }
  const int size = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) {
    return false;
  }
  wide.resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                             length) == length;
}

// A lone surrogate (which a Windows name may hold) becomes U+FFFD.
bool utf8_of(const wchar_t* wide, std::size_t count, std::string& text) {
  text.clear();
  if (count == 0) {
    return true;
  }
  // A UTF-16 unit becomes at most three UTF-8 bytes, so this bound keeps both the count and the
  // measured length within an int.
  if (count > INT_MAX / 4) {
    return false;
  }
  const int size = static_cast<int>(count);
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return false;
  }
  text.resize(static_cast<std::size_t>(length));
  return WideCharToMultiByte(CP_UTF8, 0, wide, size, text.data(), length, nullptr, nullptr) ==
         length;
}

bool starts_with(const std::wstring& text, const wchar_t* start) {
  return text.compare(0, std::wcslen(start), start) == 0;
}

// The full path of a long name with the prefix that lifts MAX_PATH; the
// name as it is when its full path is short or cannot be found.
void lift_length_limit(std::wstring& wide) {
  // With no buffer the call returns the size needed, its ending null included, or 0 on failure. A
  // full path of 247 characters gives 248 and stays as it is; one of 248 gives 249 and goes on to
  // the prefix.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed <= long_path_start) {
    return;
  }
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // On success the length leaves out the null, so it is below needed. A larger value means that
  // the path no longer fits, as when the current folder changed between the two calls.
  if (length == 0 || length >= needed) {
    return;
  }
  full.resize(length);
  // Tested before the plain "\\" below, which these two also begin with; otherwise they would be
  // taken for network paths.
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) {
    return;  // prefixed already, or a device
  }
  if (starts_with(full, L"\\\\")) {
    // \\server\share\a becomes \\?\UNC\server\share\a: the two leading separators are dropped and
    // the longer prefix takes their place.
    wide = L"\\\\?\\UNC\\" + full.substr(2);
  } else if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    // The system does not resolve "." or "..", or turn "/" around, behind this prefix, so it goes
    // before the full path and not before the name as given.
    wide = L"\\\\?\\" + full;
  }
}

}  // namespace

bool wide_name(const std::string& name, std::wstring& wide) {
  wide.clear();
  try {
    if (!utf16_of(name, wide)) {
      wide.clear();
      errno = EILSEQ;
      return false;
    }
    lift_length_limit(wide);
    return true;
  } catch (const std::bad_alloc&) {
    wide.clear();
    errno = ENOMEM;
    return false;
  }
}

std::FILE* open_stream_named(const std::string& name, const wchar_t* mode) {
  std::wstring wide;
  return wide_name(name, wide) ? _wfopen(wide.c_str(), mode) : nullptr;
}

int open_named(const std::string& name, int flags, int mode) {
  std::wstring wide;
  return wide_name(name, wide) ? _wopen(wide.c_str(), flags, mode) : -1;
}

int access_named(const std::string& name, int mode) {
  std::wstring wide;
  return wide_name(name, wide) ? _waccess(wide.c_str(), mode) : -1;
}

bool remove_named(const std::string& name) {
  std::wstring wide;
  return wide_name(name, wide) && _wremove(wide.c_str()) == 0;
}

bool replace_named(const std::string& from, const std::string& to) {
  std::wstring wide_from;
  std::wstring wide_to;
  if (!wide_name(from, wide_from) || !wide_name(to, wide_to)) {
    return false;
  }
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy;
  // the caller then sees EXDEV.
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    errno = errno_of_windows_error(GetLastError());
    return false;
  }
  return true;
}

// The caller closes the handle. Backup semantics are what lets CreateFileW() open a folder, and
// sharing everything, deletion included, keeps the handle from getting in the way of other users
// of the file.
HANDLE information_handle(const std::string& name) {
  std::wstring wide;
  if (!wide_name(name, wide)) {
    return INVALID_HANDLE_VALUE;
  }
  // No access asked for: only the file's information is read.
  const HANDLE handle =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of_windows_error(GetLastError());
  }
  return handle;
}

DWORD attributes_named(const std::string& name) {
  std::wstring wide;
  if (!wide_name(name, wide)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    errno = errno_of_windows_error(GetLastError());
  }
  return attributes;
}

std::string final_path_of(HANDLE handle) {
  std::string path;
  try {
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, flags);
    if (needed == 0) {
      return path;
    }
    std::wstring wide(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, wide.data(), needed, flags);
    if (length == 0 || length >= needed) {
      return path;
    }
    wide.resize(length);
    // \\?\UNC\server\share\a becomes \\server\share\a, and \\?\C:\dir\a becomes C:\dir\a. A path
    // that is still long gets its prefix again from wide_name() when it is next used as a name.
    if (starts_with(wide, L"\\\\?\\UNC\\")) {
      wide.replace(0, 8, L"\\\\");
    } else if (starts_with(wide, L"\\\\?\\") && wide.size() >= 6 && wide[5] == L':') {
      wide.erase(0, 4);
    } else {
      return path;  // a volume without a drive letter: no name the rest can use
    }
    if (!utf8_of(wide.data(), wide.size(), path)) {
      path.clear();
    }
  } catch (const std::bad_alloc&) {
    path.clear();
  }
  return path;
}

int errno_of_windows_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// The pointers lead into the strings of the same arguments object, so its texts must not be
// changed, nor the object copied and the first one destroyed, while they are in use. With argc of
// 0 or less, pointers holds the null alone.
bool utf8_arguments(int argc, const wchar_t* const* argv, Utf8Arguments& arguments) {
  try {
    const auto count = static_cast<std::size_t>(argc > 0 ? argc : 0);
    arguments.texts.assign(count, std::string());
    for (std::size_t i = 0; i < count; ++i) {
      if (!utf8_of(argv[i], std::wcslen(argv[i]), arguments.texts[i])) {
        return false;
      }
    }
    // The pointers are taken once every text is in place.
    arguments.pointers.clear();
    arguments.pointers.reserve(count + 1);
    for (const std::string& text : arguments.texts) {
      arguments.pointers.push_back(text.c_str());
    }
    arguments.pointers.push_back(nullptr);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace veldrix

#endif
