#include "core/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/source.h"
#include "test_support.h"

namespace {

// A traced pixel goes nowhere: the trace's cost, not its text, is the
// conversion's.
void drop_trace(void* /*context*/, const veldrix::PixelRows& /*rows*/,
                const unsigned char* /*levels*/, std::int32_t /*y*/, std::uint32_t /*x*/) {}

// Converts the file settings names; returns the cause it ended with.
veldrix::Cause convert_file(const veldrix::ConversionSettings& settings, bool row_by_row) {
  veldrix::OpenSource source;
  const veldrix::Problem opened =
      veldrix::open_source(settings.src_name, settings.pix_name, source);
  if (veldrix::failed(opened)) {
    return opened.cause;
  }
  veldrix::ConversionObserver observer;
  observer.row_by_row = row_by_row;
  observer.traced = settings.trace_wanted ? drop_trace : nullptr;
  return veldrix::convert_picture(settings, source.rows, veldrix::OutputTargets{}, observer)
      .problem.cause;
}

// The conversion against the obvious implementation, byte for byte, on random
// pictures of every alignment and of sizes around the block boundaries, with
// each set of switches (the PIX-only path, the CSV and grayscale copies, and
// the traced path): every row width from 0 (no rows) to 12, rows of 5 and 6 digits,
// columns of 6 digits, and pictures larger than a 1 MiB read block, with a
// pixel (600 x 601, 3001 x 120, 1 x 300000) or a row's alignment bytes
// (3 x 90000) split between two blocks.
TEST(Conversion, MatchesReferenceOnRandomPictures) {
  std::mt19937 random(20261220);
  struct Size {
    std::int32_t width, height;
  };
  std::vector<Size> sizes = {{1, 1},      {2, 3},      {3, 2},     {4, 4},    {5, 7},
                             {0, 0},      {7, 0},      {1023, 17}, {4097, 3}, {600, 601},
                             {3001, 120}, {1, 300000}, {3, 90000}, {9, 2000}, {1234, 5},
                             {100001, 2}, {1, 20000}};
  for (std::int32_t width = 6; width <= 12; ++width) {
    sizes.push_back({width, 11});
  }
  for (int i = 0; i < 12; ++i) {
    sizes.push_back(
        {static_cast<std::int32_t>(random() % 300), static_cast<std::int32_t>(random() % 300)});
  }
  const std::vector<std::vector<std::string>> switch_sets = {
      {"-c", "-g"}, {}, {"-c"}, {"-g"}, {"-d", "-c", "-g"}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const std::string bitmap =
        veldrix_test::make_bitmap(size.width, size.height, [&](std::int32_t, std::int32_t) {
          const auto v = random();
          return veldrix_test::Rgb{static_cast<unsigned char>(v),
                                   static_cast<unsigned char>(v >> 8),
                                   static_cast<unsigned char>(v >> 16)};
        });
    const veldrix_test::ReferenceOutputs expected = veldrix_test::reference_outputs(bitmap);
    for (const auto& switches : switch_sets) {
      const bool trace = !switches.empty() && switches[0] == "-d";
      if (trace && std::int64_t{size.width} * size.height > 20000) {
        continue;  // a trace call per pixel
      }
      std::string listed;
      for (const std::string& s : switches) {
        listed += s + " ";
      }
      SCOPED_TRACE("switches: " + listed);
      veldrix_test::ScratchFolder folder;
      const auto source = folder.path / "r.bmp";
      veldrix_test::write_file(source, bitmap);
      const bool csv = std::find(switches.begin(), switches.end(), "-c") != switches.end();
      const bool gray = std::find(switches.begin(), switches.end(), "-g") != switches.end();
      veldrix::ConversionSettings settings;
      settings.csv_wanted = csv;
      settings.gray_wanted = gray;
      settings.trace_wanted = trace;
      settings.source_given = true;
      settings.src_name = source.string();
      settings.pix_name = (folder.path / "r.pix").string();
      settings.csv_name = csv ? (folder.path / "r.csv").string() : "";
      settings.gry_name = gray ? (folder.path / "g_r.bmp").string() : "";
      // Row by row (as for a console) and in batches give the same files.
      EXPECT_EQ(convert_file(settings, size.width % 2 == 1), veldrix::Cause::none);
      EXPECT_TRUE(veldrix_test::read_file(folder.path / "r.pix") == expected.pix);
      EXPECT_EQ(std::filesystem::exists(folder.path / "r.csv"), csv);
      EXPECT_EQ(std::filesystem::exists(folder.path / "g_r.bmp"), gray);
      if (csv) {
        EXPECT_TRUE(veldrix_test::read_file(folder.path / "r.csv") == expected.csv);
      }
      if (gray) {
        EXPECT_TRUE(veldrix_test::read_file(folder.path / "g_r.bmp") == expected.gray);
      }
    }
  }
}

}  // namespace

namespace {

// What the observer heard of a conversion: each rows_ended() call's rows.
struct Heard {
  std::vector<std::size_t> rows;
};

void hear_rows(void* context, std::size_t rows) {
  static_cast<Heard*>(context)->rows.push_back(rows);
}

struct FailingSink {
  std::size_t blocks = 0;
  std::size_t fail_at = 0;  // the block that fails (from 1); 0: none
};

int take_block(void* user, const void* /*bytes*/, std::size_t /*size*/) {
  FailingSink& sink = *static_cast<FailingSink*>(user);
  return ++sink.blocks == sink.fail_at ? ENOSPC : 0;
}

struct Outcome {
  Heard heard;
  veldrix::ConversionResult result;
};

// Converts settings' source with the PIX text to its file (the writer
// thread's way) or, with a sink, to the sink (the converting thread's).
Outcome convert_heard(const veldrix::ConversionSettings& settings, bool row_by_row,
                      FailingSink* sink) {
  Outcome outcome;
  veldrix::OpenSource source;
  EXPECT_EQ(veldrix::open_source(settings.src_name, settings.pix_name, source).cause,
            veldrix::Cause::none);
  veldrix::OutputTargets targets;
  targets.writer_thread_always = true;
  if (sink != nullptr) {
    targets.sinks[0] = {take_block, sink};
  }
  veldrix::ConversionObserver observer;
  observer.context = &outcome.heard;
  observer.row_by_row = row_by_row;
  observer.rows_ended = hear_rows;
  outcome.result = veldrix::convert_picture(settings, source.rows, targets, observer);
  return outcome;
}

// With the blocks written by a thread, the rows are told in the same calls
// as when the converting thread writes them, whole or failed: a write that
// fails ends the progress after the batch that wrote the failing block.
TEST(Conversion, ProgressIsToldAsWhenEachBlockIsWrittenAtOnce) {
  veldrix_test::ScratchFolder folder;
  const std::string source_name = (folder.path / "s.bmp").string();
  // About 75 MB of PIX text, so that progress is told many times.
  veldrix_test::write_file(
      source_name, veldrix_test::make_bitmap(2900, 2000, [](std::int32_t x, std::int32_t y) {
        return veldrix_test::Rgb{static_cast<unsigned char>(x * 7 + y),
                                 static_cast<unsigned char>(y), static_cast<unsigned char>(x)};
      }));
  veldrix::ConversionSettings settings;
  settings.src_name = source_name;
  settings.source_given = true;
  for (const bool row_by_row : {false, true}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(row_by_row ? "row by row" : "batches") + (fails ? ", full" : ""));
#if !defined(__linux__)
      if (fails) {
        continue;  // /dev/full is Linux's
      }
#endif
      // /dev/full fails the first write, as the sink fails its first block.
      settings.pix_name = fails ? "/dev/full" : (folder.path / "s.pix").string();
      FailingSink sink{0, fails ? 1u : 0u};
      const Outcome plain = convert_heard(settings, row_by_row, &sink);
      const Outcome threaded = convert_heard(settings, row_by_row, nullptr);
      EXPECT_EQ(threaded.heard.rows, plain.heard.rows);
      EXPECT_GT(plain.heard.rows.size(), 1u);
      EXPECT_EQ(threaded.result.placed, !fails);
      EXPECT_EQ(threaded.result.problem.cause,
                fails ? veldrix::Cause::pix_write : veldrix::Cause::none);
      EXPECT_EQ(plain.result.problem.cause, threaded.result.problem.cause);
      if (fails) {
        EXPECT_EQ(threaded.result.problem.detail, std::strerror(ENOSPC));
      }
    }
  }
}

}  // namespace
