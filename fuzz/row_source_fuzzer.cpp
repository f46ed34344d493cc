// Fuzz target for the row sources alone, in memory: each input is a file of
// its own in a memory-backed descriptor, opened as the program opens any
// source (its format chosen by its first bytes) and read to its end in
// batches whose size the input also chooses, as triples (the trace's route)
// or, as every conversion without the trace asks, gray levels where the
// source has them. Besides the sanitizers, every
// run is checked against what a row source promises the conversion: facts
// that fit the picture, batches within their bounds, no pixels handed out
// with an end, rows that add up to the width, and an ending that says why
// the rows stopped short. Thousands of inputs a second, where the
// whole-program fuzzer manages a few hundred.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/picture.h"
#include "core/problem.h"
#include "formats/source.h"

namespace {

void require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// One descriptor for the whole run, written afresh for each input.
int memory_file() {
  static const int descriptor = memfd_create("veldrix-row-source", 0);
  require(descriptor >= 0, "a memory file can be made");
  return descriptor;
}

void walk(veldrix::RowSource& source, std::size_t max_rows, bool levels_allowed) {
  const veldrix::PictureFacts& facts = source.facts;
  require(facts.width >= 0 && facts.height >= 0, "the size is never negative");
  std::int32_t rows_done = 0;
  std::uint64_t in_row = 0;  // pixels of the current row so far
  veldrix::RowRead how = veldrix::RowRead::rows;
  while (rows_done < facts.height) {
    veldrix::PixelRows rows;
    how = veldrix::read_rows(source, rows, max_rows);
    if (how != veldrix::RowRead::rows) {
      require(rows.rows == 0, "no pixels come with the end");
      break;
    }
    require(rows.rows >= 1 && rows.rows <= max_rows, "a batch holds 1 to max_rows rows");
    require(levels_allowed || !rows.levels, "gray levels only where they were allowed");
    require(rows.rows * rows.count <= veldrix::max_batch_pixels, "a batch fits its bound");
    require(rows.rows == 1 || (rows.rows_end && in_row == 0), "several rows are whole rows");
    in_row += rows.count;
    require(in_row <= static_cast<std::uint64_t>(facts.width), "a row holds width pixels");
    if (rows.rows_end) {
      require(in_row == static_cast<std::uint64_t>(facts.width), "rows end where their pixels do");
      require(rows.alignment_count <= 3, "at most three alignment bytes");
      rows_done += static_cast<std::int32_t>(rows.rows);
      in_row = 0;
    }
    require(rows_done <= facts.height, "no more rows than the height");
    for (std::size_t r = 0; r < rows.rows; ++r) {
      // Every byte handed out is read, so that the sanitizers see each one.
      unsigned sum = 0;
      const unsigned char* pixels = rows.pixels + r * rows.stride;
      const std::size_t bytes = (rows.levels ? 1 : 3) * rows.count;
      for (std::size_t i = 0; i < bytes; ++i) {
        sum += pixels[i];
      }
      if (rows.rows_end) {
        for (std::size_t i = 0; i < rows.alignment_count; ++i) {
          sum += rows.alignment[r * rows.stride + i];
        }
      }
      require(sum <= 255u * (3 * rows.count + 3), "bytes are bytes");
    }
  }
  const veldrix::Problem ending = source.calls->finish(source.reader, how, rows_done);
  if (how == veldrix::RowRead::rows) {
    require(ending.cause == veldrix::Cause::none, "a picture read whole ends without a problem");
  } else {
    require(
        ending.cause == veldrix::Cause::truncated || ending.cause == veldrix::Cause::read_error ||
            ending.cause == veldrix::Cause::damaged || ending.cause == veldrix::Cause::pix_write,
        "rows that stop short say why");
    require(!ending.detail.empty(), "the ending says why");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int descriptor = memory_file();
  require(ftruncate(descriptor, 0) == 0, "the memory file can be emptied");
  require(pwrite(descriptor, data, size, 0) == static_cast<ssize_t>(size),
          "the memory file can be written");
  const std::string name = "/proc/self/fd/" + std::to_string(descriptor);
  // The spool of a picture stored top first goes beside this (never made) PIX file.
  static const std::string pix_name = [] {
    const char* base = std::getenv("TMPDIR");
    return std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/veldrix-fuzz.pix";
  }();
  veldrix::OpenSource source;
  const veldrix::Problem problem = veldrix::open_source(name, pix_name, source);
  if (veldrix::failed(problem)) {
    const veldrix::Cause cause = problem.cause;
    require(veldrix::facts_of(cause).status == 1 || cause == veldrix::Cause::truncated ||
                cause == veldrix::Cause::damaged || cause == veldrix::Cause::read_error,
            "a refused source gives status 1, or is cut, damaged or unreadable before its rows");
    require(problem.subject == name, "a refusal names the file");
    return 0;
  }
  // The batch size from the input's length: one row, a few, or the most;
  // and the route: gray levels allowed (no trace) or not.
  const std::size_t choices[] = {1, 7, veldrix::max_batch_rows};
  const bool levels = size / 3 % 2 == 0;
  if (levels && source.rows.calls->allow_levels != nullptr) {
    source.rows.calls->allow_levels(source.rows.reader);
  }
  walk(source.rows, choices[size % 3], levels);
  veldrix::close_source(source.rows);
  return 0;
}
