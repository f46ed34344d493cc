// The program's command line as a function the page calls: the same
// switches, names, console texts and exit status as the veldrix program,
// over the in-memory file system of the WebAssembly module, whose standard
// output and error the JavaScript side collects.
#include <emscripten/emscripten.h>

#include "cli/run.h"

extern "C" EMSCRIPTEN_KEEPALIVE int veldrix_web_run(int argc, const char* const* argv) {
  return static_cast<int>(veldrix::run_conversion(argc, argv));
}
