// The program's command line as a function the page calls: the same
// switches, names, console texts and exit status as the veldrix program,
// over the in-memory file system of the WebAssembly module, whose standard
// output and error the JavaScript side collects (engine_console.js).
//
// Standard output is buffered until the program ends, so the progress the
// page shows comes from the library itself: the link step wraps the
// command line's veldrix_set_progress() (--wrap), which hands the program's
// callback on and also tells Module.veldrixProgress(done, total) of each
// batch of rows.
#include <emscripten/emscripten.h>

#include <cstdint>

#include "cli/run.h"
#include "veldrix.h"

extern "C" veldrix_error __real_veldrix_set_progress(veldrix_context* context,
                                                     veldrix_progress_fn progress, void* user,
                                                     int every_row);

namespace {

struct Relay {
  veldrix_progress_fn progress = nullptr;
  void* user = nullptr;
};

// One conversion at a time: the module has one thread and converts one file a call.
Relay relay;

EM_JS(void, tell_progress, (double done, double total),
      { Module['veldrixProgress'](done, total); });

void relay_progress(void* user, std::int64_t done, std::int64_t total) {
  const Relay& to = *static_cast<const Relay*>(user);
  if (to.progress != nullptr) {
    to.progress(to.user, done, total);
  }
  tell_progress(static_cast<double>(done), static_cast<double>(total));
}

}  // namespace

extern "C" veldrix_error __wrap_veldrix_set_progress(veldrix_context* context,
                                                     veldrix_progress_fn progress, void* user,
                                                     int every_row) {
  relay = Relay{progress, user};
  return __real_veldrix_set_progress(context, relay_progress, &relay, every_row);
}

extern "C" EMSCRIPTEN_KEEPALIVE int veldrix_web_run(int argc, const char* const* argv) {
  return static_cast<int>(veldrix::run_conversion(argc, argv));
}
