// The registry of one conversion's temporary files, for the handler of a
// signal that ends the program: it removes every one that exists at that
// moment, wherever its folder has moved.
//
// Each file is noted before it is created and forgotten after it is renamed
// or removed, so a signal at any moment finds every one (and at worst a name
// whose file is already gone). The registry holds pointers only: the entries
// belong to their writers, and each names its file relative to a folder its
// writer holds open. It has room for a fixed number of files; one more is
// refused as if the system had run out of descriptors (EMFILE).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace veldrix {

/// A temporary file's name: relative to an open folder (POSIX; AT_FDCWD for
/// a name from the current folder), or whole on Windows (folder unused).
struct TemporaryFile {
  int folder = -1;
  std::string name;
};

/// The temporary files of one conversion that exist now. Each step that
/// creates or removes a temporary file (the name noted, the file made; the
/// file removed, the name forgotten) is told to guard, when set, as it
/// begins and ends: a program with several conversions at once holds its
/// stop signals then, so that a stop finds every file its name stands for.
struct TemporaryFiles {
  static constexpr std::size_t most = 8;
  std::atomic<const TemporaryFile*> entries[most] = {};
  void (*guard)(void* context, bool begins) = nullptr;
  void* guard_context = nullptr;
};
static_assert(std::atomic<const TemporaryFile*>::is_always_lock_free,
              "safe to read in a signal handler");

/// Notes file in files (null: a writer with no registry, which notes
/// nothing). Returns false when every entry is taken.
bool note_temporary(TemporaryFiles* files, const TemporaryFile* file);

/// Forgets file, if noted. Does nothing for null files.
void forget_temporary(TemporaryFiles* files, const TemporaryFile* file);

/// The beginning and the end of a step that creates or removes a temporary
/// file: the guard, if any, is called. end_temporary_step() leaves errno as
/// the step left it.
void begin_temporary_step(TemporaryFiles* files);
void end_temporary_step(TemporaryFiles* files);

/// Removes every temporary file of files that exists now. Only
/// async-signal-safe calls: for a handler of a signal that ends the program.
void remove_temporary_files(TemporaryFiles& files);

}  // namespace veldrix
