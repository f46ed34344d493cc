// The picture libraries are loaded when the first file of their format is
// opened, not at start-up: linked in, the five of them and what they need
// were mapped and relocated before every conversion, about 1.3 ms of a
// small file's 3 ms here. Each reader unit looks its library's functions up
// once, by the soname the build was made against (VELDRIX_..._SONAME, set
// by CMake from the library file), and keeps them in a table of its own.
//
// POSIX only: the Windows build reads BMP and PNM, which need no library.
#pragma once

#include <dlfcn.h>

#include <string>

#include "core/problem.h"

namespace veldrix {

/// Opens the shared library soname, resolving all its symbols now and
/// keeping them to itself. Returns null and why it failed in why.
inline void* open_library(const char* soname, std::string& why) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = dlerror();
    why = text != nullptr ? text : std::string(soname) + " cannot be loaded";
  }
  return library;
}

/// The cause of a library that could not be loaded: no memory (the loader's
/// words for a failed allocation: "cannot allocate memory ...", "cannot
/// create shared object descriptor", "failed to map segment", ...), else
/// the library refused. A
/// library that failed to load stays unloaded for the rest of the process.
inline Cause load_failure_cause(const std::string& why) {
  for (const char* words : {"memory", "cannot create", "cannot allocate", "failed to map"}) {
    if (why.find(words) != std::string::npos) {
      return Cause::no_memory;
    }
  }
  return Cause::format_refused;
}

/// Sets function to name's address in library (null if missing). Returns
/// false, and appends name to missing, if it is not there.
template <typename Function>
bool find_function(void* library, const char* name, Function& function, std::string& missing) {
  // POSIX makes dlsym's result convertible to a function pointer.
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) {
    missing += missing.empty() ? "missing " : ", ";
    missing += name;
  }
  return function != nullptr;
}

}  // namespace veldrix
