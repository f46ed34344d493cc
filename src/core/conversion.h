// The conversion: one row source to the outputs the settings name, in one
// loop over the rows (read a batch, gray levels, pixel lines to each
// output), then the outputs closed and put in place. It prints nothing and
// knows no signals: what a front end shows (progress, trace, the picture's
// size) and what it must guard (the renames) reach it through an observer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/outputs.h"
#include "core/picture.h"
#include "core/problem.h"
#include "core/settings.h"

namespace veldrix {

/// What the front end hears of a conversion. Every call may be null.
struct ConversionObserver {
  void* context = nullptr;
  /// Each row must be told before the next is read (progress on a console).
  bool row_by_row = false;
  /// The outputs are prepared and no clash was found; nothing created yet.
  void (*started)(void* context, const PictureFacts& facts) = nullptr;
  /// rows more rows have ended (a row cut short by the source counts).
  void (*rows_ended)(void* context, std::size_t rows) = nullptr;
  /// With trace_wanted: the pixels handed out and their gray levels
  /// (levels[r * rows.count + i]); the first stands at column x of row y.
  void (*traced)(void* context, const PixelRows& rows, const unsigned char* levels, std::int32_t y,
                 std::uint32_t x) = nullptr;
  /// Just before the outputs are put in place (true), and just after (false).
  void (*placing)(void* context, bool begins) = nullptr;
  /// Asked after started() and after each rows_ended(): true stops the
  /// conversion there, its outputs abandoned (the caller cancelled).
  bool (*stopped)(void* context) = nullptr;
};

struct ConversionResult {
  Problem problem;  // none for a complete conversion
  // The outputs were put in place: problem (if any) is of the source, and
  // the outputs hold what was read.
  bool placed = false;
  // observer.stopped() asked to stop: nothing was put in place, no problem.
  bool stopped = false;
};

/// The gray levels of a batch the source handed out, row r's pixel i at
/// [r * rows.count + i]: the source's own when they lie together, else
/// copied or made from the triples into levels (room for max_batch_pixels).
/// The one route from pixels to levels, which every output is written from.
const unsigned char* batch_levels(const PixelRows& rows, unsigned char* levels);

/// Converts source (closing it) to the outputs settings names, or to the
/// targets' sinks; targets.console is the file standard output is, which
/// no output may be. Returns no problem with placed set; a clash or no
/// memory (nothing created, or all of it removed again; when memory ran out
/// for its words too, a no_memory problem with no subject, of the source
/// being converted); a write problem
/// of an output (the earlier files stay as they were); or, with placed set,
/// the way the source ended early, failed or changed; or stopped (see the
/// observer), with no problem.
ConversionResult convert_picture(const ConversionSettings& settings, RowSource& source,
                                 const OutputTargets& targets, const ConversionObserver& observer);

}  // namespace veldrix
