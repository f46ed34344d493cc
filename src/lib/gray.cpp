// Gray levels in memory: the open source's rows read as the conversion
// reads them, through the same route from pixels to levels (core's
// batch_levels()), so that each byte equals the PIX file's gray column.
// The whole picture goes top first (as shown), the pull form in PIX order.
#include <algorithm>
#include <cstring>

#include "lib/context.h"

namespace veldrix {

namespace {

// Where this call's rows go: row i at first + i * step (step < 0 for top
// first).
struct GrayTarget {
  unsigned char* first = nullptr;
  std::ptrdiff_t step = 0;
};

// The source closed after its last row, or after a stop.
void end_reading(veldrix_context& context) {
  close_source(context.source.rows);
  context.source = OpenSource{};
  context.open = false;
  context.gray.done = true;
}

// Copies a batch of levels to the target's rows from row `at` of this call.
void put_levels(const GrayTarget& target, std::int32_t at, std::uint32_t x, const PixelRows& rows,
                const unsigned char* levels) {
  for (std::size_t r = 0; r < rows.rows && rows.count > 0; ++r) {
    const std::ptrdiff_t row = at + static_cast<std::ptrdiff_t>(r);
    std::memcpy(target.first + row * target.step + x, levels + r * rows.count, rows.count);
  }
}

// Starts the reading: levels allowed, progress at 0. Returns false when the
// caller stopped it there.
bool start_reading(veldrix_context& context) {
  RowSource& source = context.source.rows;
  context.gray.started = true;
  if (source.calls->allow_levels != nullptr) {
    source.calls->allow_levels(source.reader);
  }
  context.rows_done = 0;
  context.rows_total = source.facts.height;
  return !tell_progress(context, 0, context.rows_total);
}

// Reads up to most_rows whole rows into target; done counts them.
veldrix_error pull_rows(veldrix_context& context, const GrayTarget& target, std::int32_t most_rows,
                        std::int32_t& done) {
  done = 0;
  GrayCursor& gray = context.gray;
  RowSource& source = context.source.rows;
  const std::int32_t height = source.facts.height;
  if (!gray.started && !start_reading(context)) {
    end_reading(context);
    return fail_stopped(context);
  }
  while (done < most_rows && gray.row < height) {
    PixelRows rows;
    const auto want =
        std::min<std::size_t>(static_cast<std::size_t>(most_rows - done), max_batch_rows);
    const RowRead how = read_rows(source, rows, want);
    put_levels(target, done, gray.x, rows, batch_levels(rows, gray.own));
    if (how != RowRead::rows) {
      Problem ending = source.calls->finish(source.reader, how, gray.row);
      ending.format = source.facts.format;
      end_reading(context);
      return context.callback_threw ? fail_stopped(context) : fail_with(context, std::move(ending));
    }
    if (!rows.rows_end) {
      gray.x += static_cast<std::uint32_t>(rows.count);
      continue;
    }
    done += static_cast<std::int32_t>(rows.rows);
    gray.row += static_cast<std::int32_t>(rows.rows);
    gray.x = 0;
    context.rows_done += static_cast<std::int64_t>(rows.rows);
    if (tell_progress(context, context.rows_done, context.rows_total)) {
      end_reading(context);
      return fail_stopped(context);
    }
  }
  if (gray.row < height) {
    return fail_with(context, Problem{});
  }
  Problem ending = source.calls->finish(source.reader, RowRead::rows, gray.row);
  ending.format = source.facts.format;
  end_reading(context);
  return fail_with(context, std::move(ending));
}

// The usage errors of both calls; null when the call may go on.
const char* misuse(const veldrix_context& context, const unsigned char* levels,
                   std::size_t stride) {
  if (!context.open) {
    return "no open source";
  }
  const PictureFacts& facts = context.source.rows.facts;
  if (facts.width > 0 && facts.height > 0 && levels == nullptr) {
    return "no buffer";
  }
  if (stride < static_cast<std::size_t>(facts.width)) {
    return "a stride shorter than a row";
  }
  return nullptr;
}

}  // namespace

}  // namespace veldrix

extern "C" {

int veldrix_read_gray(veldrix_context* context, unsigned char* levels, size_t stride) {
  return veldrix::guarded(context, [&](veldrix_context& c) {
    if (c.gray.started) {
      return veldrix::fail_usage(c, "rows already read");
    }
    if (const char* wrong = veldrix::misuse(c, levels, stride); wrong != nullptr) {
      return veldrix::fail_usage(c, wrong);
    }
    const std::int32_t height = c.source.rows.facts.height;
    veldrix::GrayTarget target;
    if (height > 0) {
      target.first = levels + static_cast<std::size_t>(height - 1) * stride;
      target.step = -static_cast<std::ptrdiff_t>(stride);
    }
    std::int32_t done = 0;
    return veldrix::pull_rows(c, target, height, done);
  });
}

int veldrix_read_gray_rows(veldrix_context* context, unsigned char* levels, size_t stride,
                           int32_t most_rows, int32_t* rows_read) {
  if (rows_read != nullptr) {
    *rows_read = 0;
  }
  return veldrix::guarded(context, [&](veldrix_context& c) {
    if (rows_read == nullptr || most_rows < 1) {
      return veldrix::fail_usage(c, "no count, or fewer than one row asked for");
    }
    if (c.gray.done) {
      return veldrix::fail_with(c, veldrix::Problem{});  // every row read
    }
    if (const char* wrong = veldrix::misuse(c, levels, stride); wrong != nullptr) {
      return veldrix::fail_usage(c, wrong);
    }
    const veldrix::GrayTarget target{levels, static_cast<std::ptrdiff_t>(stride)};
    return veldrix::pull_rows(c, target, most_rows, *rows_read);
  });
}

}  // extern "C"
