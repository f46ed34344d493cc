#include "core/conversion.h"

#include <algorithm>
#include <cstring>

#include "core/gray_level.h"
#include "core/outputs.h"

namespace veldrix {

namespace {

struct RowsRead {
  RowRead how = RowRead::rows;  // rows when every row was read or an output failed
  std::int32_t row = 0;         // the row the source ended in
};

void tell_rows_ended(const ConversionObserver& observer, std::size_t rows) {
  if (observer.rows_ended != nullptr && rows > 0) {
    observer.rows_ended(observer.context, rows);
  }
}

// Rows ended but not yet told, while the blocks that hold them are with the
// writer thread (core/outputs.h): a row is told once those blocks are
// written, so that a write that fails ends the progress where an output
// writing its own blocks ends it, after the batch whose block failed. Each
// entry is a run of batches that handed the same blocks over: its first
// batch handed the blocks after before up to mark, the rest none.
struct HeldEntry {
  std::size_t first_rows = 0;
  std::size_t later_rows = 0;
  std::uint64_t before = 0;
  std::uint64_t mark = 0;
};

struct HeldRows {
  // Each entry but the last waits for a block of its own, and no more than
  // two blocks of each output are with the thread.
  static constexpr std::size_t most = 2 * output_kinds + 2;
  HeldEntry entries[most];
  std::size_t count = 0;
};

void hold_rows(HeldRows& held, std::size_t rows, std::uint64_t before, std::uint64_t mark) {
  if (held.count > 0 && before == mark && held.entries[held.count - 1].mark == mark) {
    held.entries[held.count - 1].later_rows += rows;
    return;
  }
  held.entries[held.count++] = {rows, 0, before, mark};
}

// Tells the rows whose blocks are written. Returns true when a block failed:
// then the rows up to the batch that handed it over are told, the others
// never, and the failure is noted in its output.
bool tell_held_rows(HeldRows& held, Outputs& out, const ConversionObserver& observer) {
  if (held.count == HeldRows::most) {
    settle_outputs(out);  // cannot happen by the bound above; waiting is right anyway
  }
  const WritingState writing = writing_state(out);
  std::size_t told = 0;
  for (; told < held.count; ++told) {
    const HeldEntry& entry = held.entries[told];
    if (writing.failed != 0 && entry.mark >= writing.failed) {
      if (entry.before < writing.failed) {
        tell_rows_ended(observer, entry.first_rows);
      }
      held.count = 0;
      settle_outputs(out);
      return true;
    }
    if (entry.mark > writing.done) {
      break;
    }
    tell_rows_ended(observer, entry.first_rows + entry.later_rows);
  }
  std::move(held.entries + told, held.entries + held.count, held.entries);
  held.count -= told;
  return false;
}

// Every held row told, or the failure noted.
void tell_all_held_rows(HeldRows& held, Outputs& out, const ConversionObserver& observer) {
  settle_outputs(out);
  tell_held_rows(held, out, observer);
}

// The gray levels of a batch: the source's own (rows.levels), copied
// together where its rows lie apart, or made from the triples.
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
    const std::uint64_t before = writing_state(out).handed;
    write_rows(out, levels, rows);
    if (read.how != RowRead::rows) {
      read.row = y;
      // The cut row ends as every row does, where the rows read are kept.
      hold_rows(held, source.facts.keeps_cut_rows ? 1 : 0, before, writing_state(out).handed);
      if (source.facts.keeps_cut_rows) {
        end_cut_row(out);
      }
      tell_all_held_rows(held, out, observer);
      return read;
    }
    hold_rows(held, rows.rows_end ? rows.rows : 0, before, writing_state(out).handed);
    if (rows.rows_end) {
      y += static_cast<std::int32_t>(rows.rows);
      x = 0;
    } else {
      x += static_cast<std::uint32_t>(rows.count);
    }
    if (tell_held_rows(held, out, observer) || output_problem(out) != Cause::none) {
      return read;
    }
  }
  tell_all_held_rows(held, out, observer);
  return read;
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
  if (const Cause created = create_outputs(out, source.facts); created != Cause::none) {
    return fail_output(settings, source, out, created);
  }
  const RowsRead read = convert_rows(source, out, settings.trace_wanted, observer);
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

ConversionResult convert_picture(const ConversionSettings& settings, RowSource& source,
                                 const OutputTargets& targets, const ConversionObserver& observer) {
  Outputs out;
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
