// The caller's callbacks as the library calls them: each behind a function
// of the library's own that lets no C++ exception out (a C++ caller's
// callback may throw; nothing may pass through the core's or a picture
// library's frames), noting it so that the call ends with VELDRIX_E_CALLBACK.
#include <cerrno>

#include "lib/context.h"

namespace veldrix {

int write_to_caller(void* user, const void* bytes, std::size_t size) noexcept {
  CallerSink& sink = *static_cast<CallerSink*>(user);
  try {
    return sink.write(sink.user, bytes, size);
  } catch (...) {
    sink.context->callback_threw = true;
    return EIO;  // the output fails; the code says why
  }
}

std::ptrdiff_t read_from_caller(void* user, void* buffer, std::size_t size) noexcept {
  veldrix_context& context = *static_cast<veldrix_context*>(user);
  try {
    return context.read(context.read_user, buffer, size);
  } catch (...) {
    context.callback_threw = true;
    return -EIO;
  }
}

bool tell_progress(veldrix_context& context, std::int64_t done, std::int64_t total) noexcept {
  try {
    if (context.cancel_progress != nullptr) {
      if (context.cancel_progress(context.progress_user, done, total) != 0) {
        context.cancelled = true;
      }
    } else if (context.progress != nullptr) {
      context.progress(context.progress_user, done, total);
    }
  } catch (...) {
    context.callback_threw = true;
  }
  return context.cancelled || context.callback_threw;
}

void tell_placing(veldrix_context& context, bool begins) noexcept {
  if (context.placing == nullptr) {
    return;
  }
  try {
    context.placing(context.placing_user, begins ? 1 : 0);
  } catch (...) {
    context.callback_threw = true;
  }
}

bool tell_pixel(veldrix_context& context, std::int32_t row, std::int32_t column,
                const unsigned char* pixel, unsigned char level) noexcept {
  try {
    context.trace(context.trace_user, row, column, pixel[0], pixel[1], pixel[2], level);
    return true;
  } catch (...) {
    context.callback_threw = true;
    return false;
  }
}

veldrix_error fail_stopped(veldrix_context& context) noexcept {
  if (context.callback_threw) {
    return fail_call(context, VELDRIX_E_CALLBACK, "a callback threw an exception");
  }
  return fail_call(context, VELDRIX_E_CANCELLED, "cancelled by the progress callback");
}

}  // namespace veldrix
