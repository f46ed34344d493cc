// Micro-benchmarks of the per-pixel path (Google Benchmark), in memory, no
// files: the headline figures are those of bench/run.sh, these help to see
// where the time of a pixel goes. Built with -DVELDRIX_MICROBENCH=ON
// (bash bench/run.sh --micro).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gray_level.h"
#include "pix_text.h"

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

// The PIX lines of a row, in the runs the conversion hands over (the bytes
// per second are those of the lines).
void BM_FormatRow(benchmark::State& state) {
  const std::vector<unsigned char> row = noise_row();
  std::vector<unsigned char> levels(row_pixels);
  veldrix::gray_levels(row.data(), row_pixels, levels.data());
  std::vector<char> pix(veldrix::lines_room(row_pixels));
  std::size_t bytes = 0;
  for (auto _ : state) {
    veldrix::LineCursor cursor;
    veldrix::place_cursor(cursor, 1234, 0);
    char* end = veldrix::format_lines(cursor, levels.data(), row_pixels, pix.data());
    bytes += static_cast<std::size_t>(end - pix.data());
    benchmark::DoNotOptimize(pix.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * static_cast<std::int64_t>(row_pixels)));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FormatRow);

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

}  // namespace

BENCHMARK_MAIN();
