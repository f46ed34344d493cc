// Micro-benchmarks of the per-pixel path (Google Benchmark), in memory, no
// files: the headline figures are those of bench/run.sh, these help to see
// where the time of a pixel goes. Built with -DVELDRIX_MICROBENCH=ON
// (bash bench/run.sh --micro).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "pix_conversion.h"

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

void format_rows(benchmark::State& state, bool with_gray) {
  const std::vector<unsigned char> row = noise_row();
  std::vector<char> pix(row_pixels * veldrix::max_pixel_line + veldrix::pixel_line_reach);
  std::vector<char> gray(row_pixels * 3 + 1);
  veldrix::RowText row_text = veldrix::row_text(1234);
  std::size_t bytes = 0;
  for (auto _ : state) {
    veldrix::LineStart start;
    veldrix::start_line(start, row_text);
    std::uint32_t column = 0;
    char* end = veldrix::format_pixels(row.data(), row_pixels, start, column, pix.data(),
                                       with_gray ? gray.data() : nullptr);
    bytes += static_cast<std::size_t>(end - pix.data());
    benchmark::DoNotOptimize(pix.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * static_cast<std::int64_t>(row_pixels)));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The PIX lines of a row (the bytes per second are those of the lines).
void BM_FormatRow(benchmark::State& state) { format_rows(state, false); }
BENCHMARK(BM_FormatRow);

// The same with the grayscale copy's bytes.
void BM_FormatRowWithGray(benchmark::State& state) { format_rows(state, true); }
BENCHMARK(BM_FormatRowWithGray);

// The gray level alone, pixel by pixel.
void BM_GrayLevel(benchmark::State& state) {
  const std::vector<unsigned char> row = noise_row();
  for (auto _ : state) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < row.size(); i += 3) {
      sum += veldrix::gray_level(row[i], row[i + 1], row[i + 2]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * static_cast<std::int64_t>(row_pixels)));
}
BENCHMARK(BM_GrayLevel);

// A row of one pixel: the work that every row costs besides its pixels.
void BM_OnePixelRow(benchmark::State& state) {
  const unsigned char pixel[3] = {10, 200, 30};
  char pix[64];
  veldrix::RowText row_text = veldrix::row_text(0);
  for (auto _ : state) {
    veldrix::next_row(row_text);
    veldrix::LineStart start;
    veldrix::start_line(start, row_text);
    std::uint32_t column = 0;
    benchmark::DoNotOptimize(veldrix::format_pixels(pixel, 1, start, column, pix, nullptr));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_OnePixelRow);

}  // namespace

BENCHMARK_MAIN();
