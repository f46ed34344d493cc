/*
 * Keeps the noted files as pointers in a fixed array of atomic slots, null meaning free, so
 * noting, forgetting and removing take no lock.
 */
#include "io/temporary_registry.h"

#include <cerrno>

#if defined(_WIN32)
#include "io/windows_names.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace veldrix {

bool note_temporary(TemporaryFiles* files, const TemporaryFile* file) {
  if (files == nullptr) {
    return true;
  }
  for (auto& slot : files->entries) {
    // Set anew for each slot, because a failed exchange overwrites it with the pointer found
    // there.
    const TemporaryFile* empty = nullptr;
    if (slot.compare_exchange_strong(empty, file)) {
      return true;
    }
  }
  return false;
}

void forget_temporary(TemporaryFiles* files, const TemporaryFile* file) {
  if (files == nullptr) {
    return;
  }
  for (auto& slot : files->entries) {
    const TemporaryFile* noted = file;
    // Clears the slot only if it holds this very pointer; other entries stay.
    slot.compare_exchange_strong(noted, nullptr);
  }
}

void begin_temporary_step(TemporaryFiles* files) {
  if (files != nullptr && files->guard != nullptr) {
    files->guard(files->guard_context, true);
  }
}

void end_temporary_step(TemporaryFiles* files) {
  if (files != nullptr && files->guard != nullptr) {
    const int error = errno;
    files->guard(files->guard_context, false);
    errno = error;
  }
}

void remove_temporary_files(TemporaryFiles& files) {
  for (auto& slot : files.entries) {
    // Slots are not cleared, and a failed removal is ignored, as the file may already be gone.
    if (const TemporaryFile* file = slot.load()) {
#if defined(_WIN32)
      (void)remove_named(file->name);
#else
      (void)unlinkat(file->folder, file->name.c_str(), 0);
#endif
    }
  }
}

}  // namespace veldrix
