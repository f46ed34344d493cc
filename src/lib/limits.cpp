// The caller's limits and the facts of an open source: a picture of more
// pixels than the caller allows is refused before any row is read.
#include <string>

#include "lib/context.h"

namespace veldrix {

veldrix_error note_opened(veldrix_context& context) {
  const PictureFacts& facts = context.source.rows.facts;
  context.facts_format = facts.format;
  context.facts_width = facts.width;
  context.facts_height = facts.height;
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(facts.width) * static_cast<std::uint64_t>(facts.height);
  if (context.most_pixels != 0 && pixels > context.most_pixels) {
    Problem problem{Cause::too_large, context.settings.src_name,
                    std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                        " pixels, more than the limit of " + std::to_string(context.most_pixels),
                    facts.format};
    close_source(context.source.rows);
    context.source = OpenSource{};
    context.open = false;
    context.facts_width = 0;
    context.facts_height = 0;
    return fail_with(context, std::move(problem));
  }
  return fail_with(context, Problem{});
}

}  // namespace veldrix

extern "C" {

int veldrix_set_limits(veldrix_context* context, uint64_t most_pixels, uint64_t most_bytes) {
  return veldrix::guarded(context, [&](veldrix_context& c) {
    c.most_pixels = most_pixels;
    c.most_bytes = most_bytes;
    return veldrix::fail_with(c, veldrix::Problem{});
  });
}

}  // extern "C"
