#include <cstdlib>
#include <new>

#include "cli/run.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELDRIX_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELDRIX_OWN_ALLOCATOR 1
#endif

#if !defined(VELDRIX_OWN_ALLOCATOR)
// An allocation that may fail (new with std::nothrow) asks malloc itself:
// the C++ library's version throws and catches inside, and with memory so
// short that not even the exception can be made, that ends the program.
// (Under AddressSanitizer its own allocator is left alone.)
void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
#endif

#if defined(_WIN32)
#include <string_view>

#include "io/process.h"
#include "io/windows_names.h"
#include "veldrix.h"

// The arguments as Windows holds them, in UTF-16: the ANSI ones of main()
// lose every character outside the code page. The C runtime has expanded
// the wildcards as it does for main(). The program takes them in UTF-8.
int wmain(int argc, wchar_t** argv) {
  veldrix::Utf8Arguments arguments;
  if (!veldrix::utf8_arguments(argc, argv, arguments)) {
    // In parts, without an allocation.
    const std::string_view parts[] = {"veldrix: ", veldrix_strerror(VELDRIX_E_NO_MEMORY), "\r\n"};
    for (const std::string_view part : parts) {
      veldrix::put_standard_error(part.data(), part.size());
    }
    return static_cast<int>(veldrix::ExitStatus::rejected);
  }
  return static_cast<int>(veldrix::run_conversion(argc, arguments.pointers.data()));
}
#else
int main(int argc, char** argv) { return static_cast<int>(veldrix::run_conversion(argc, argv)); }
#endif
