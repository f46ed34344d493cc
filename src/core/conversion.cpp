#include "core/conversion.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/gray_level.h"
#include "core/outputs.h"

namespace veldrix {

namespace {

struct RowsRead {
  RowRead how = RowRead::rows;  // rows when every row was read or an output failed
  std::int32_t row = 0;         // the row the source ended in
  bool stopped = false;         // the observer stopped the rows
};

bool asked_to_stop(const ConversionObserver& observer) {
  return observer.stopped != nullptr && observer.stopped(observer.context);
}

void tell_rows_ended(const ConversionObserver& observer, std::size_t rows) {
  if (observer.rows_ended != nullptr) {
    observer.rows_ended(observer.context, rows);
  }
}

// Rows ended but not yet told, while the blocks that hold them are with the
// writer thread (core/outputs.h): each batch's rows are told once the blocks
// handed over up to its end are written, so that a write that fails ends
// the progress where an output writing its own blocks ends it, after the
// batch that handed the failing block over. One entry a batch, told as one,
// with the stop asked after it, as the batches are without a thread.
// Plain, so that the ring below is not cleared at every conversion.
struct HeldBatch {
  std::size_t rows;
  bool tells;            // rows ended (whole, or the row cut short)
  bool asks;             // the stop is asked after it (whole rows ended)
  std::uint64_t before;  // blocks handed over before the batch
  std::uint64_t mark;    // and after it
};

struct HeldRows {
  // Enough for two blocks of every output when batches are a few KiB;
  // smaller batches wait for the writes when it is full.
  static constexpr std::size_t most = 1024;
  HeldBatch batches[most];
  std::size_t first = 0;  // a ring: the oldest
  std::size_t count = 0;
};

enum class Told { going, failed, stopped };

// Tells the batches whose blocks are written, oldest first. Returns failed
// when a block failed (the batches up to the one that handed it over told,
// the others never, and the failure noted in its output), stopped when the
// observer asked to stop after one.
Told tell_held_rows(HeldRows& held, Outputs& out, const ConversionObserver& observer) {
  const WritingState writing = writing_state(out);
  for (; held.count > 0; held.first = (held.first + 1) % HeldRows::most, --held.count) {
    const HeldBatch& batch = held.batches[held.first];
    const bool after_failure = writing.failed != 0 && batch.before >= writing.failed;
    if (!after_failure && batch.mark > writing.done) {
      return Told::going;
    }
    if (!after_failure && batch.tells) {
      tell_rows_ended(observer, batch.rows);
      if (batch.asks && asked_to_stop(observer)) {
        held.count = 0;
        return Told::stopped;
      }
    }
    if (writing.failed != 0 && batch.mark >= writing.failed) {
      held.count = 0;
      settle_outputs(out);
      return Told::failed;
    }
  }
  return Told::going;
}

// Holds a batch's rows, and tells what can be told; when the ring is full,
// after waiting for every write.
Told hold_rows(HeldRows& held, Outputs& out, const ConversionObserver& observer, HeldBatch batch) {
  if (held.count == HeldRows::most) {
    settle_outputs(out);
    if (const Told told = tell_held_rows(held, out, observer); told != Told::going) {
      return told;
    }
  }
  held.batches[(held.first + held.count++) % HeldRows::most] = batch;
  return tell_held_rows(held, out, observer);
}

// Every held batch told, or the failure noted.
Told tell_all_held_rows(HeldRows& held, Outputs& out, const ConversionObserver& observer) {
  settle_outputs(out);
  return tell_held_rows(held, out, observer);
}

}  // namespace

const unsigned char* batch_levels(const PixelRows& rows, unsigned char* levels) {
  if (rows.levels && (rows.rows == 1 || rows.stride == rows.count)) {
    return rows.pixels;
  }
  for (std::size_t r = 0; r < rows.rows && rows.count > 0; ++r) {
    const unsigned char* pixels = rows.pixels + r * rows.stride;
    if (rows.levels) {
      std::memcpy(levels + r * rows.count, pixels, rows.count);
    } else {
      gray_levels(pixels, rows.count, levels + r * rows.count);
    }
  }
  return levels;
}

namespace {

// Converts the rows one batch after another: gray levels, trace, outputs,
// progress. Stops at the first output that fails (the caller finds that in
// the outputs).
RowsRead convert_rows(RowSource& source, Outputs& out, bool trace,
                      const ConversionObserver& observer) {
  RowsRead read;
  const std::int32_t height = source.facts.height;
  // The trace puts each row's progress after that row's pixels.
  const std::size_t batch_rows = observer.row_by_row || trace ? 1 : max_batch_rows;
  const bool traced = trace && observer.traced != nullptr;
  if (!traced && source.calls->allow_levels != nullptr) {
    source.calls->allow_levels(source.reader);
  }
  unsigned char own_levels[max_batch_pixels];
  HeldRows held;
  std::int32_t y = 0;
  std::uint32_t x = 0;  // column of the next pixel
  while (y < height) {
    PixelRows rows;
    read.how = read_rows(source, rows, batch_rows);
    const unsigned char* levels = batch_levels(rows, own_levels);
    if (traced) {
      observer.traced(observer.context, rows, levels, y, x);
    }
    HeldBatch batch{};
    batch.before = writing_state(out).handed;
    write_rows(out, levels, rows);
    if (read.how != RowRead::rows) {
      read.row = y;
      // The cut row ends as every row does, where the rows read are kept.
      if (source.facts.keeps_cut_rows) {
        batch.rows = 1;
        batch.tells = true;
        end_cut_row(out);
      }
      batch.mark = writing_state(out).handed;
      Told told = hold_rows(held, out, observer, batch);
      told = told == Told::going ? tell_all_held_rows(held, out, observer) : told;
      read.stopped = told == Told::stopped;
      return read;
    }
    batch.mark = writing_state(out).handed;
    if (rows.rows_end) {
      batch.rows = rows.rows;
      batch.tells = true;
      batch.asks = true;
      y += static_cast<std::int32_t>(rows.rows);
      x = 0;
    } else {
      x += static_cast<std::uint32_t>(rows.count);
    }
    Told told = hold_rows(held, out, observer, batch);
    if (told == Told::going && y >= height) {
      told = tell_all_held_rows(held, out, observer);
    }
    read.stopped = told == Told::stopped;
    if (told != Told::going || output_problem(out) != Cause::none) {
      return read;
    }
  }
  return read;
}

// Cancelled: nothing is put in place, and no problem is told.
ConversionResult stop_conversion(RowSource& source, Outputs& out) {
  close_source(source);
  abandon_outputs(out);
  ConversionResult result;
  result.stopped = true;
  return result;
}

ConversionResult fail_output(const ConversionSettings& settings, RowSource& source, Outputs& out,
                             Cause cause) {
  close_source(source);
  abandon_outputs(out);
  return {output_failure(out, settings, cause), false};
}

ConversionResult convert_into(const ConversionSettings& settings, RowSource& source,
                              const OutputTargets& targets, const ConversionObserver& observer,
                              Outputs& out) {
  if (const Cause clash = prepare_outputs(out, settings, source.identity, targets);
      clash != Cause::none) {
    close_source(source);
    abandon_outputs(out);  // the folders of the outputs prepared
    return {output_failure(out, settings, clash), false};
  }
  if (observer.started != nullptr) {
    observer.started(observer.context, source.facts);
  }
  if (asked_to_stop(observer)) {
    return stop_conversion(source, out);
  }
  if (const Cause created = create_outputs(out, source.facts); created != Cause::none) {
    return fail_output(settings, source, out, created);
  }
  const RowsRead read = convert_rows(source, out, settings.trace_wanted, observer);
  if (read.stopped) {
    return stop_conversion(source, out);
  }
  if (const Cause failed_output = output_problem(out); failed_output != Cause::none) {
    return fail_output(settings, source, out, failed_output);
  }
  Problem ending = source.calls->finish(source.reader, read.how, read.row);
  ending.format = source.facts.format;  // of the source as it was opened
  close_source(source);
  if (failed(ending) && !source.facts.keeps_cut_rows) {
    abandon_outputs(out);
    return {std::move(ending), false};
  }
  if (const Cause closed = close_outputs(out); closed != Cause::none) {
    abandon_outputs(out);
    return {output_failure(out, settings, closed), false};
  }
  if (observer.placing != nullptr) {
    observer.placing(observer.context, true);
  }
  const Cause placed = place_outputs(out);
  if (placed != Cause::none) {
    abandon_outputs(out);
  }
  if (observer.placing != nullptr) {
    observer.placing(observer.context, false);
  }
  if (placed != Cause::none) {
    return {output_failure(out, settings, placed), false};
  }
  return {std::move(ending), true};
}

}  // namespace

namespace {

// The conversions under way in the process. With files converted side by
// side (-j) every processor is busy already: a writer thread for each then
// only adds its hand-overs (measured about twice as slow), so only a
// conversion that runs alone gets one.
std::atomic<int> conversions_under_way{0};

struct UnderWay {
  bool alone = conversions_under_way.fetch_add(1) == 0;
  UnderWay() = default;
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  ~UnderWay() { conversions_under_way.fetch_sub(1); }
};

}  // namespace

ConversionResult convert_picture(const ConversionSettings& settings, RowSource& source,
                                 const OutputTargets& targets, const ConversionObserver& observer) {
  const UnderWay under_way;
  Outputs out;
  out.alone = under_way.alone;
  try {
    return convert_into(settings, source, targets, observer, out);
  } catch (...) {
    // Memory ran out for a name or the words of a problem (std::bad_alloc):
    // nothing of this file stays, and its problem has no words either.
    close_source(source);
    abandon_outputs(out);
    ConversionResult result;
    result.problem.cause = Cause::no_memory;
    return result;
  }
}

}  // namespace veldrix
