// Micro-benchmarks of the per-pixel path (Google Benchmark), in memory, no
// files: the headline figures are those of bench/run.sh, these help to see
// where the time of a pixel goes. Built with -DVELDRIX_MICROBENCH=ON
// (bash bench/run.sh --micro).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/gray_level.h"
#include "core/pix_text.h"

namespace {

// One row of a 4001-pixel-wide noise picture, the width of the benchmark's
// 12-megapixel picture.
constexpr std::size_t row_pixels = 4001;

std::vector<unsigned char> noise_row() {
  std::mt19937 random(20261220);
  std::vector<unsigned char> bytes(row_pixels * 3);
  for (auto& byte : bytes) {
    byte = static_cast<unsigned char>(random());
  }
  return bytes;
}

// The PIX lines of a row of the given row number, in one call as the
// conversion makes them (the bytes per second are those of the lines).
void format_row(benchmark::State& state, std::int32_t y) {
  const std::vector<unsigned char> row = noise_row();
  std::vector<unsigned char> levels(row_pixels);
  veldrix::gray_levels(row.data(), row_pixels, levels.data());
  std::vector<char> pix(veldrix::lines_room(row_pixels));
  std::size_t bytes = 0;
  for (auto _ : state) {
    veldrix::LineCursor cursor;
    veldrix::place_cursor(cursor, y, 0);
    char* end = veldrix::format_lines(cursor, levels.data(), row_pixels, pix.data());
    bytes += static_cast<std::size_t>(end - pix.data());
    benchmark::DoNotOptimize(pix.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * static_cast<std::int64_t>(row_pixels)));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// A row of the 12-megapixel picture.
void BM_FormatRow(benchmark::State& state) { format_row(state, 1234); }
BENCHMARK(BM_FormatRow);

// A row far down a tall picture, where "x,y," is longer than 11 bytes from
// column 100 on: the lines are made the general way.
void BM_FormatRowLongStarts(benchmark::State& state) { format_row(state, 12345678); }
BENCHMARK(BM_FormatRowLongStarts);

// Rows of 20 pixels: half of each row in the first ten columns.
void BM_FormatNarrowRows(benchmark::State& state) {
  constexpr std::size_t width = 20;
  const std::vector<unsigned char> row = noise_row();
  std::vector<unsigned char> levels(width);
  veldrix::gray_levels(row.data(), width, levels.data());
  char pix[veldrix::lines_room(width)];
  veldrix::LineCursor cursor;
  veldrix::start_lines(cursor);
  for (auto _ : state) {
    benchmark::DoNotOptimize(veldrix::format_lines(cursor, levels.data(), width, pix));
    veldrix::enter_row(cursor);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(width));
}
BENCHMARK(BM_FormatNarrowRows);

// The gray levels of a row.
void BM_GrayLevels(benchmark::State& state) {
  const std::vector<unsigned char> row = noise_row();
  std::vector<unsigned char> levels(row_pixels);
  for (auto _ : state) {
    veldrix::gray_levels(row.data(), row_pixels, levels.data());
    benchmark::DoNotOptimize(levels.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * static_cast<std::int64_t>(row_pixels)));
}
BENCHMARK(BM_GrayLevels);

// A row of one pixel: the work that every row costs besides its pixels.
void BM_OnePixelRow(benchmark::State& state) {
  const unsigned char level = 77;
  char pix[veldrix::lines_room(1)];
  veldrix::LineCursor cursor;
  veldrix::start_lines(cursor);
  for (auto _ : state) {
    benchmark::DoNotOptimize(veldrix::format_lines(cursor, &level, 1, pix));
    veldrix::enter_row(cursor);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_OnePixelRow);

// Rows of one pixel in the conversion's batches of 256 whole rows.
void BM_OnePixelRowsInBatches(benchmark::State& state) {
  constexpr std::size_t rows = 256;
  const std::vector<unsigned char> levels(rows, 77);
  std::vector<char> pix(veldrix::rows_room(1, rows));
  std::vector<char*> line_ends(rows);
  veldrix::LineCursor cursor;
  veldrix::start_lines(cursor);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        veldrix::format_rows(cursor, levels.data(), 1, rows, pix.data(), line_ends.data()));
    if (cursor.row > 10000000) {
      veldrix::start_lines(cursor);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}
BENCHMARK(BM_OnePixelRowsInBatches);

}  // namespace

BENCHMARK_MAIN();
