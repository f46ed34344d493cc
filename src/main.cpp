#include "cli/run.h"

#if defined(_WIN32)
#include <string_view>

#include "core/problem.h"
#include "io/process.h"
#include "io/windows_names.h"

// The arguments as Windows holds them, in UTF-16: the ANSI ones of main()
// lose every character outside the code page. The C runtime has expanded
// the wildcards as it does for main(). The program takes them in UTF-8.
int wmain(int argc, wchar_t** argv) {
  veldrix::Utf8Arguments arguments;
  if (!veldrix::utf8_arguments(argc, argv, arguments)) {
    // In parts, without an allocation.
    const std::string_view parts[] = {
        "veldrix: ", veldrix::facts_of(veldrix::Cause::no_memory).message, "\r\n"};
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
