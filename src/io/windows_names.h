#pragma once

// Windows only: file names reach the system through its wide (UTF-16) calls,
// so that a name outside the ANSI code page and a path past MAX_PATH (260)
// work on any Windows 10 or 11, whatever its long path setting. The program
// keeps every name in UTF-8; these functions convert it at each call. A name
// that is not valid UTF-8 fails with EILSEQ, a conversion without memory
// with ENOMEM; a failed system call sets errno from its Windows error.
//
// A name whose full path reaches 248 characters (the limit of a folder
// name) is made absolute and given the "\\?\" prefix, which lifts the
// limit; shorter names go to the system as they are (devices such as NUL
// included).

#if defined(_WIN32)

#include <cstdio>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace veldrix {

/// The UTF-16 form of a UTF-8 name for the wide calls (see above). Returns
/// false, with errno set and wide empty, if it cannot be formed.
bool wide_name(const std::string& name, std::wstring& wide);

/// _wfopen(), _wopen() and _waccess() of a UTF-8 name.
std::FILE* open_stream_named(const std::string& name, const wchar_t* mode);
int open_named(const std::string& name, int flags, int mode);
int access_named(const std::string& name, int mode);

/// Removes the file name; false, with errno set, if it cannot.
bool remove_named(const std::string& name);

/// MoveFileExW() with MOVEFILE_REPLACE_EXISTING; false, with errno set, if
/// it fails.
bool replace_named(const std::string& from, const std::string& to);

/// A handle with no access to the file or folder name leads to (links
/// followed), to read its information; INVALID_HANDLE_VALUE on failure.
HANDLE information_handle(const std::string& name);

/// The attributes of name itself, or INVALID_FILE_ATTRIBUTES (errno set).
DWORD attributes_named(const std::string& name);

/// The full path of the file open as handle, as the system reached it (the
/// end of any symbolic links), in UTF-8 without the "\\?\" prefix; empty
/// when the system cannot tell.
std::string final_path_of(HANDLE handle);

/// The errno value closest to a Windows error code.
int errno_of_windows_error(DWORD error);

/// The arguments of wmain() in UTF-8 and, after them, a null pointer, as a
/// main() argument vector. Returns false if memory runs out.
struct Utf8Arguments {
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
};
bool utf8_arguments(int argc, const wchar_t* const* argv, Utf8Arguments& arguments);

}  // namespace veldrix

#endif
