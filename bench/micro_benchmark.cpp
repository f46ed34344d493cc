// Micro-benchmarks of the per-pixel path (Google Benchmark), in memory, no
// files: the headline figures are those of bench/run.sh, these help to see
// where the time of a pixel goes. Built with -DVELDRIX_MICROBENCH=ON
// (bash bench/run.sh --micro).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/gray_level.h"
#include "core/pix_text.h"
#include "formats/bmp/row_decoders.h"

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

// --- BMP row decoders: a row of the benchmark's 4001-pixel pictures, decoded
// to gray levels the way of the -d trace (triples, then the gray pass) and
// straight (the decoders of levels). Items are pixels.

std::vector<unsigned char> noise_bytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(count);
  for (auto& byte : bytes) {
    byte = static_cast<unsigned char>(random());
  }
  return bytes;
}

// A palette of 256 entries of 4 bytes (noise).
const std::vector<unsigned char>& noise_palette() {
  static const std::vector<unsigned char> entries = noise_bytes(4 * 256, 7);
  return entries;
}

void count_pixels(benchmark::State& state, std::size_t per_iteration) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(per_iteration));
}

void palette_row(benchmark::State& state, unsigned bits, bool straight) {
  veldrix::PaletteRows rows;
  veldrix::make_palette_rows(rows, bits, noise_palette().data(), 256, 4);
  veldrix::PaletteLevels levels;
  veldrix::make_palette_levels(levels, rows);
  const std::vector<unsigned char> stored = noise_bytes(row_pixels, 11);
  std::vector<unsigned char> bgr(3 * row_pixels + 3);
  std::vector<unsigned char> out(row_pixels + 16);
  for (auto _ : state) {
    if (straight) {
      veldrix::decode_palette_levels(levels, stored.data(), row_pixels, out.data());
    } else {
      veldrix::decode_palette_pixels(rows, stored.data(), row_pixels, bgr.data());
      veldrix::gray_levels(bgr.data(), row_pixels, out.data());
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  count_pixels(state, row_pixels);
}

void BM_Palette8ByTriples(benchmark::State& state) { palette_row(state, 8, false); }
void BM_Palette8Straight(benchmark::State& state) { palette_row(state, 8, true); }
void BM_Palette4ByTriples(benchmark::State& state) { palette_row(state, 4, false); }
void BM_Palette4Straight(benchmark::State& state) { palette_row(state, 4, true); }
BENCHMARK(BM_Palette8ByTriples);
BENCHMARK(BM_Palette8Straight);
BENCHMARK(BM_Palette4ByTriples);
BENCHMARK(BM_Palette4Straight);

void field_row(benchmark::State& state, std::uint32_t bits, const std::uint32_t* masks,
               bool straight) {
  veldrix::BitFields fields;
  veldrix::make_bit_fields(fields, masks, bits);
  veldrix::FieldLevels levels;
  veldrix::make_field_levels(levels, masks, bits);
  const std::vector<unsigned char> stored = noise_bytes(bits / 8 * row_pixels, 13);
  std::vector<unsigned char> bgr(3 * row_pixels + 3);
  std::vector<unsigned char> out(row_pixels + 16);
  for (auto _ : state) {
    if (straight) {
      veldrix::decode_field_levels(levels, stored.data(), row_pixels, out.data());
    } else if (bits == 32) {
      veldrix::decode_direct_pixels(32, stored.data(), row_pixels, bgr.data());
      veldrix::gray_levels(bgr.data(), row_pixels, out.data());
    } else {
      veldrix::decode_bit_field_pixels(fields, stored.data(), row_pixels, bgr.data());
      veldrix::gray_levels(bgr.data(), row_pixels, out.data());
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  count_pixels(state, row_pixels);
}

constexpr std::uint32_t masks565[3] = {0xF800, 0x07E0, 0x001F};
constexpr std::uint32_t masks888[3] = {0xFF0000, 0xFF00, 0xFF};

void BM_Fields565ByTriples(benchmark::State& state) { field_row(state, 16, masks565, false); }
void BM_Fields565Straight(benchmark::State& state) { field_row(state, 16, masks565, true); }
void BM_Direct32ByTriples(benchmark::State& state) { field_row(state, 32, masks888, false); }
void BM_Direct32Straight(benchmark::State& state) { field_row(state, 32, masks888, true); }
BENCHMARK(BM_Fields565ByTriples);
BENCHMARK(BM_Fields565Straight);
BENCHMARK(BM_Direct32ByTriples);
BENCHMARK(BM_Direct32Straight);

// 64 rows of runs of 1 to 20 pixels of random indices, as the benchmark's
// RLE pictures have them: runs of three or more as runs, the rest as
// literals of the following pixels (at least three), each row ended.
std::vector<unsigned char> noise_runs_stream(bool four_bits, std::uint32_t rows) {
  std::mt19937 random(17);
  std::vector<unsigned char> stream;
  const unsigned colours = four_bits ? 16 : 256;
  for (std::uint32_t y = 0; y < rows; ++y) {
    std::vector<unsigned char> row;
    while (row.size() < row_pixels) {
      row.insert(row.end(), 1 + random() % 20, static_cast<unsigned char>(random() % colours));
    }
    row.resize(row_pixels);
    std::vector<unsigned char> literal;
    const auto flush = [&] {
      for (std::size_t at = 0; at < literal.size(); at += 254) {
        std::size_t n = std::min<std::size_t>(254, literal.size() - at);
        if (n < 3) {  // too short: runs of one
          for (std::size_t i = 0; i < n; ++i) {
            stream.push_back(1);
            stream.push_back(static_cast<unsigned char>(literal[at + i] * (four_bits ? 17 : 1)));
          }
          continue;
        }
        stream.push_back(0);
        stream.push_back(static_cast<unsigned char>(n));
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < n; i += four_bits ? 2 : 1, ++bytes) {
          unsigned value = literal[at + i];
          if (four_bits) {
            value = value << 4 | (i + 1 < n ? literal[at + i + 1] : 0u);
          }
          stream.push_back(static_cast<unsigned char>(value));
        }
        if (bytes % 2 != 0) {
          stream.push_back(0);
        }
      }
      literal.clear();
    };
    for (std::size_t x = 0; x < row_pixels;) {
      std::size_t n = 1;
      while (x + n < row_pixels && row[x + n] == row[x] && n < 255) {
        ++n;
      }
      if (n >= 3) {
        flush();
        stream.push_back(static_cast<unsigned char>(n));
        stream.push_back(static_cast<unsigned char>(row[x] * (four_bits ? 17 : 1)));
      } else {
        literal.insert(literal.end(), row.begin() + static_cast<std::ptrdiff_t>(x),
                       row.begin() + static_cast<std::ptrdiff_t>(x + n));
      }
      x += n;
    }
    flush();
    stream.push_back(0);
    stream.push_back(0);
  }
  return stream;
}

void rle_rows(benchmark::State& state, bool four_bits, bool straight) {
  constexpr std::uint32_t rows = 64;
  veldrix::PaletteRows palette;
  veldrix::make_palette_rows(palette, 8, noise_palette().data(), 256, 4);
  veldrix::PaletteLevels levels;
  veldrix::make_palette_levels(levels, palette);
  const std::vector<unsigned char> stream = noise_runs_stream(four_bits, rows);
  std::vector<unsigned char> indices(row_pixels);
  std::vector<unsigned char> bgr(3 * row_pixels + 3);
  std::vector<unsigned char> out(row_pixels + veldrix::rle_levels_reach);
  for (auto _ : state) {
    veldrix::RleDecoder decoder;
    veldrix::start_rle(decoder, four_bits, row_pixels, rows);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < rows; ++y) {
      const veldrix::RleWindow window{y, 0, row_pixels};
      if (straight) {
        std::memset(out.data(), levels.level[0], row_pixels);
        at += veldrix::decode_rle_levels(decoder, window, stream.data() + at, stream.size() - at,
                                         levels, out.data());
      } else {
        std::memset(indices.data(), 0, row_pixels);
        at += veldrix::decode_rle(decoder, window, stream.data() + at, stream.size() - at,
                                  indices.data());
        veldrix::decode_palette_pixels(palette, indices.data(), row_pixels, bgr.data());
        veldrix::gray_levels(bgr.data(), row_pixels, out.data());
      }
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  count_pixels(state, std::size_t{rows} * row_pixels);
}

void BM_Rle8ByTriples(benchmark::State& state) { rle_rows(state, false, false); }
void BM_Rle8Straight(benchmark::State& state) { rle_rows(state, false, true); }
void BM_Rle4ByTriples(benchmark::State& state) { rle_rows(state, true, false); }
void BM_Rle4Straight(benchmark::State& state) { rle_rows(state, true, true); }
BENCHMARK(BM_Rle8ByTriples);
BENCHMARK(BM_Rle8Straight);
BENCHMARK(BM_Rle4ByTriples);
BENCHMARK(BM_Rle4Straight);

}  // namespace

BENCHMARK_MAIN();
