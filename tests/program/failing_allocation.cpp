// For the tests of running out of memory: linked into a copy of the program
// (src/main.cpp), this makes one chosen allocation fail, or every one from
// it on, counting from just before main:
//   VELDRIX_FAIL_ALLOCATION=N         the N-th call of malloc, calloc or
//                                     realloc returns null, the others work
//   VELDRIX_FAIL_ALLOCATIONS_FROM=N   the N-th and every later one fails
//   VELDRIX_FAILED_ALLOCATION_MARK=F  the file F is created when one failed
// These are the C library's functions, so operator new (which calls
// malloc) and the picture libraries' own allocations count too. Linux and
// the GNU C library only: the real allocator is reached by its own names.
//
// Two kinds are never failed, for no program can mend what follows: the
// dynamic loader's own allocations (the C library ends the process when
// the thread-local block of a loaded library cannot be had, libjpeg's at
// its first use in a thread; a dlopen that fails for want of memory can
// leave libraries that a later one shares unlinked), and every allocation
// while dlopen runs, which runs the libraries' constructors (libheif's and
// libhwy's throw std::bad_alloc through the loader, which ends the
// process; libnuma's exits). The address space sweep still meets them.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);                     // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(std::size_t count, std::size_t size);  // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void* old, std::size_t size);         // NOLINT(bugprone-reserved-identifier)
}

namespace {

unsigned long calls = 0;          // since the program's start
std::uintptr_t loader_start = 0;  // the dynamic loader's code
std::uintptr_t loader_end = 0;
int in_dlopen = 0;
using Open = void* (*)(const char*, int);
Open real_dlopen = nullptr;

unsigned long failing = 0;   // the first call that fails; 0: none
bool failing_on = false;     // every call from it on fails too
const char* mark = nullptr;  // the file created when a call failed
bool marked = false;

unsigned long number_of(const char* text) {
  unsigned long value = 0;
  for (; text != nullptr && *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<unsigned long>(*text - '0');
  }
  return value;
}

int find_loader(dl_phdr_info* info, std::size_t size, void* data) {
  (void)size;
  (void)data;
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/ld-linux") == nullptr) {
    return 0;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      loader_start = info->dlpi_addr + segment.p_vaddr;
      loader_end = loader_start + segment.p_memsz;
    }
  }
  return 1;
}

// Before main (the executable's own constructors run after its libraries'):
// what the C and C++ libraries allocate to start does not count.
__attribute__((constructor)) void arm() {
  dl_iterate_phdr(find_loader, nullptr);
  real_dlopen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  failing = number_of(std::getenv("VELDRIX_FAIL_ALLOCATION"));
  if (failing == 0) {
    failing = number_of(std::getenv("VELDRIX_FAIL_ALLOCATIONS_FROM"));
    failing_on = failing != 0;
  }
  mark = std::getenv("VELDRIX_FAILED_ALLOCATION_MARK");
  calls = 0;
}

bool fails_now(const void* caller) {
  const auto from = reinterpret_cast<std::uintptr_t>(caller);
  if (in_dlopen > 0 || (from >= loader_start && from < loader_end)) {
    return false;  // see above
  }
  ++calls;
  const bool fails = failing != 0 && (calls == failing || (failing_on && calls > failing));
  if (fails && !marked && mark != nullptr) {
    marked = true;
    const int file = open(mark, O_WRONLY | O_CREAT, 0666);
    if (file >= 0) {
      close(file);
    }
  }
  if (fails) {
    errno = ENOMEM;  // as the real allocator says
  }
  return fails;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  return fails_now(__builtin_return_address(0)) ? nullptr : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  return fails_now(__builtin_return_address(0)) ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size) {
  return fails_now(__builtin_return_address(0)) ? nullptr : __libc_realloc(old, size);
}

// The program's loads of the picture libraries, marked as such.
void* dlopen(const char* file, int mode) {
  ++in_dlopen;
  void* library = real_dlopen != nullptr ? real_dlopen(file, mode) : nullptr;
  --in_dlopen;
  return library;
}

}  // extern "C"
