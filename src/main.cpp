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

int main(int argc, char** argv) { return static_cast<int>(veldrix::run_conversion(argc, argv)); }
