#include "cli/in_flight.h"

#include <atomic>
#include <cstddef>

#include "cli/jobs.h"

namespace veldrix {

namespace {

constexpr std::size_t most_in_flight = max_jobs + 1;
std::atomic<veldrix_context*> in_flight[most_in_flight];
static_assert(std::atomic<veldrix_context*>::is_always_lock_free,
              "safe to read in a signal handler");

}  // namespace

void note_in_flight(veldrix_context* context) {
  for (auto& slot : in_flight) {
    veldrix_context* empty = nullptr;
    if (slot.compare_exchange_strong(empty, context)) {
      return;
    }
  }
}

void forget_in_flight(veldrix_context* context) {
  for (auto& slot : in_flight) {
    veldrix_context* noted = context;
    slot.compare_exchange_strong(noted, nullptr);
  }
}

void remove_files_in_flight() {
  for (auto& slot : in_flight) {
    veldrix_abandon(slot.load());
  }
}

}  // namespace veldrix
