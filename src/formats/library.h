// The picture libraries are loaded when the first file of their format is
// opened, not at start-up: linked in, the five of them and what they need
// were mapped and relocated before every conversion, about 1.3 ms of a
// small file's 3 ms here. Each reader names the functions it uses once, in
// a list of its own, one X(prefix, name) for the function prefix##name:
//
//   #define VELDRIX_SPNG_FUNCTIONS(X) X(spng_, ctx_new2) X(spng_, ctx_free)
//   struct Spng {
//     std::string failure;  // why they cannot be used; empty when they can
//     VELDRIX_SPNG_FUNCTIONS(VELDRIX_FUNCTION_FIELD)  // ctx_new2, ctx_free
//   };
//   VELDRIX_LOAD_FUNCTIONS(table, (VELDRIX_SPNG_SONAME),
//                          VELDRIX_FIND_IN(0, VELDRIX_SPNG_FUNCTIONS));
//
// Loaded, each library is opened by the soname the build was made against
// (VELDRIX_..._SONAME, set by CMake from the library file) and every name
// of its list looked up; failure then says why they cannot be used. Built
// with VELDRIX_LINKED_LIBRARIES (a build that links the libraries), the
// same lists fill the table from the linked functions and no soname is
// needed.
#pragma once

#include <cstddef>
#include <string>

#if !defined(VELDRIX_LINKED_LIBRARIES)
#include <dlfcn.h>
#endif

#include "core/problem.h"

/// A table's field for one function of a list: prefix##name's type, named name.
// NOLINTNEXTLINE(bugprone-macro-parentheses): name is the declarator
#define VELDRIX_FUNCTION_FIELD(prefix, name) decltype(&::prefix##name) name = nullptr;

#define VELDRIX_UNPARENTHESIZED(...) __VA_ARGS__

// Linked: each field is the linked function itself; the sonames are unused.
#define VELDRIX_LINK_FUNCTION(prefix, name) veldrix_table_->name = &::prefix##name;
#define VELDRIX_LINKED_FIND_IN(index, list) list(VELDRIX_LINK_FUNCTION)
#define VELDRIX_LINKED_LOAD(table, sonames, finds) \
  do {                                             \
    auto* const veldrix_table_ = &(table);         \
    finds                                          \
  } while (false)

#if !defined(VELDRIX_LINKED_LIBRARIES)

// Loaded: the libraries of the parenthesized sonames are opened in turn and
// the functions of finds looked up in them; table.failure says why they
// cannot be used (see load_functions()), and a function not found stays
// null.
#define VELDRIX_FIND_FUNCTION(prefix, name) \
  ::veldrix::find_function(veldrix_library_, #prefix #name, veldrix_table_->name, veldrix_missing_);
#define VELDRIX_LOADED_FIND_IN(index, list)                   \
  {                                                           \
    void* const veldrix_library_ = veldrix_libraries_[index]; \
    list(VELDRIX_FIND_FUNCTION)                               \
  }
#define VELDRIX_LOADED_LOAD(table, sonames, finds)                                      \
  do {                                                                                  \
    auto* const veldrix_table_ = &(table);                                              \
    const char* const veldrix_sonames_[] = {VELDRIX_UNPARENTHESIZED sonames};           \
    veldrix_table_->failure = ::veldrix::load_functions(                                \
        veldrix_sonames_,                                                               \
        [&](void* const* veldrix_libraries_, std::string& veldrix_missing_) { finds }); \
  } while (false)

#endif

/// The functions of list, from the library at that place of the sonames.
/// Fills table's fields from the libraries of the parenthesized sonames:
/// loaded, or linked with VELDRIX_LINKED_LIBRARIES.
#if defined(VELDRIX_LINKED_LIBRARIES)
#define VELDRIX_FIND_IN(index, list) VELDRIX_LINKED_FIND_IN(index, list)
#define VELDRIX_LOAD_FUNCTIONS(table, sonames, finds) VELDRIX_LINKED_LOAD(table, sonames, finds)
#else
#define VELDRIX_FIND_IN(index, list) VELDRIX_LOADED_FIND_IN(index, list)
#define VELDRIX_LOAD_FUNCTIONS(table, sonames, finds) VELDRIX_LOADED_LOAD(table, sonames, finds)
#endif

namespace veldrix {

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

/// The problem of the file name whose format's library could not be loaded
/// (failure: the loader's words), told as "GIF library: ..." (library: the
/// name it is told by). Its format is set where the source is opened.
inline Problem unloaded_library(const char* library, const std::string& failure,
                                const std::string& name) {
  return {load_failure_cause(failure), name, std::string(library) + " library: " + failure};
}

#if !defined(VELDRIX_LINKED_LIBRARIES)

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

/// Opens the libraries sonames in turn, then calls find(libraries,
/// missing) to look their functions up. Returns why they cannot be used:
/// the loader's words for the first that does not open, or "A or B:
/// missing f, g"; empty when every one is there. A library that opened
/// stays open for the rest of the process.
template <std::size_t count, typename Find>
std::string load_functions(const char* const (&sonames)[count], Find find) {
  void* libraries[count] = {};
  std::string why;
  for (std::size_t i = 0; i < count; ++i) {
    libraries[i] = open_library(sonames[i], why);
    if (libraries[i] == nullptr) {
      return why;
    }
  }
  std::string missing;
  find(libraries, missing);
  if (missing.empty()) {
    return missing;
  }
  std::string named = sonames[0];
  for (std::size_t i = 1; i < count; ++i) {
    named += std::string(" or ") + sonames[i];
  }
  return named + ": " + missing;
}

#endif

}  // namespace veldrix
