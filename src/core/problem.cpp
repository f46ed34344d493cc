#include "core/problem.h"

#include <cstring>

namespace veldrix {

namespace {

// strerror_r() gives its words as POSIX says (0 and the buffer) or as GNU
// does (a pointer to them); each form is read by one of these.
[[maybe_unused]] const char* words_of(int result, const char* buffer) {
  // After a nonzero result the buffer's text does not count; null sends system_cause() to its
  // fallback.
  return result == 0 ? buffer : nullptr;
}
// The GNU form may return a text of its own and leave the buffer untouched, so only the pointer
// counts.
[[maybe_unused]] const char* words_of(const char* result, const char* buffer) {
  (void)buffer;
  return result;
}

}  // namespace

// Conversions run side by side (cli/jobs.h): strerror()'s one buffer would
// be shared, so each call has its own.
std::string system_cause(int error, const char* otherwise) {
  // Zero has to be caught here: the system has words for it too, such as "Success", which would
  // hide the fallback.
  if (error == 0) {
    return otherwise;
  }
  char buffer[256] = {};
#if defined(_WIN32)
  const char* words = strerror_s(buffer, sizeof buffer, error) == 0 ? buffer : nullptr;
#else
  const char* words = words_of(strerror_r(error, buffer, sizeof buffer), buffer);
#endif
  // The text is copied before buffer, where words may point, goes out of scope.
  return words != nullptr && words[0] != '\0' ? std::string(words) : std::string(otherwise);
}

}  // namespace veldrix
