/*
 * Checks that a picture decoded top row first is read back bottom row first and turned by its
 * orientation. A fake decoder hands rows from memory to a sink, the source under test gives them
 * out in batches, and each pixel read is compared with one found through a separately built grid
 * of indices. In these tests the picture is moved into the source, rows are read, finish gives the
 * outcome, and only then is the source freed and the folder looked at for left files. Size limits
 * and the orientation tag are tested on their own.
 */
#include "formats/top_first.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "test_support.h"

namespace {

// A stored picture as rows of triples, top first.
struct Stored {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<unsigned char> bgr;  // 3 * width * height
  std::int32_t fail_after = -1;    // rows handed out before the decoder fails
};

veldrix::Problem decode_stored(void* state, veldrix::RowSink& sink) {
  const Stored& stored = *static_cast<Stored*>(state);
  for (std::int32_t y = 0; y < stored.height; ++y) {
    // With fail_after at 2, rows 0 and 1 reach the sink before the problem is returned; the
    // default -1 never equals y, so such a picture decodes to its end.
    if (y == stored.fail_after) {
      return {veldrix::Cause::damaged, "s.png", "a bad code"};
    }
    const unsigned char* row = stored.bgr.data() + 3 * static_cast<std::size_t>(y) *
                                                       static_cast<std::size_t>(stored.width);
    if (!sink.take(sink.context, row)) {
      // A sink that refuses a row ends the walk early, and that is no problem of the decoder's
      // own, so the result is the same empty one as after the last row.
      return {};
    }
  }
  return {};
}

// Nothing to release: the Stored behind the state pointer is a local of the test, which must
// outlive the source.
void close_stored(void*) {}

// Distinct bytes for every pixel and channel, so that a swap shows.
Stored make_stored(std::int32_t width, std::int32_t height) {
  Stored stored{width, height, {}};
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      // The casts keep the low 8 bits, so values come round again in large pictures. Pixel x 2, y
      // 1 gets 15, 16, 13; a step in x adds 7, 1, 3 and a step in y adds 1, 13, 5, so neighbours
      // differ in all three channels.
      stored.bgr.push_back(static_cast<unsigned char>(x * 7 + y));
      stored.bgr.push_back(static_cast<unsigned char>(x + y * 13 + 1));
      stored.bgr.push_back(static_cast<unsigned char>(x * 3 + y * 5 + 2));
    }
  }
  return stored;
}

// The picture as a viewer shows it, by the orientation's usual steps, as
// pixel indices into the stored picture: shown[top row][column].
using Grid = std::vector<std::vector<std::size_t>>;

// Width and height change places, and the left column read upwards becomes the top row:
// {0,1,2},{3,4,5} turns into {3,0},{4,1},{5,2}. Needs at least one row, as g[0] gives the new
// height.
Grid rotate_clockwise(const Grid& g) {
  Grid out(g[0].size(), std::vector<std::size_t>(g.size()));
  for (std::size_t y = 0; y < out.size(); ++y) {
    for (std::size_t x = 0; x < out[0].size(); ++x) {
      out[y][x] = g[g.size() - 1 - x][y];
    }
  }
  return out;
}

Grid mirror(const Grid& g) {
  Grid out = g;
  for (auto& row : out) {
    std::reverse(row.begin(), row.end());
  }
  return out;
}

// Starts from the indices in stored order, y * width + x, and builds each case from quarter turns
// followed by at most one mirror. The order matters: for 3 x 2, case 5 turns to {3,0},{4,1},{5,2}
// and then mirrors to {0,3},{1,4},{2,5}. Cases 5 to 8 have an odd number of turns, so their grid
// is 2 wide and 3 high.
Grid shown(std::int32_t width, std::int32_t height, int orientation) {
  Grid g(static_cast<std::size_t>(height),
         std::vector<std::size_t>(static_cast<std::size_t>(width)));
  for (std::size_t y = 0; y < g.size(); ++y) {
    for (std::size_t x = 0; x < g[0].size(); ++x) {
      g[y][x] = y * g[0].size() + x;
    }
  }
  switch (orientation) {
    case 2:
      return mirror(g);
    case 3:
      return rotate_clockwise(rotate_clockwise(g));
    case 4:
      return mirror(rotate_clockwise(rotate_clockwise(g)));
    case 5:
      return mirror(rotate_clockwise(g));
    case 6:
      return rotate_clockwise(g);
    case 7:
      return mirror(rotate_clockwise(rotate_clockwise(rotate_clockwise(g))));
    case 8:
      return rotate_clockwise(rotate_clockwise(rotate_clockwise(g)));
    default:
      return g;
  }
}

// Every orientation on pictures narrow and wide enough to go out in
// batches, in parts of rows, and (turned) in more than one band of
// columns: the rows come out from the bottom row as shown, and each pixel
// is the stored one the orientation puts there.
TEST(TopFirst, EveryOrientationInPixOrder) {
  const struct {
    std::int32_t width, height;
  } sizes[] = {{1, 1}, {3, 2}, {5, 7}, {4100, 3}, {2, 4100}, {1500, 4000}};
  for (const auto& size : sizes) {
    const Stored stored = make_stored(size.width, size.height);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      if (size.width * size.height > 100000 && orientation != 1 && orientation != 6 &&
          orientation != 7) {
        continue;  // the large picture for the plain and the two turned walks
      }
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                   " orientation " + std::to_string(orientation));
      const Grid grid = shown(size.width, size.height, orientation);
      veldrix_test::ScratchFolder folder;
      // The decoder state is a pointer to non-const, so it gets a copy; the const original stays
      // as the reference for the comparison.
      Stored decoded = stored;
      veldrix::TopFirstPicture picture;
      picture.format = "PNG";
      picture.name = "s.png";
      picture.width = size.width;
      picture.height = size.height;
      picture.orientation = orientation;
      picture.decoder = {&decoded, decode_stored, close_stored};
      veldrix::RowSource rows;
      veldrix::TopFirstSource* source = veldrix::make_top_first_source(
          std::move(picture), (folder.path / "s.pix").string(), nullptr, rows);
      ASSERT_NE(source, nullptr);
      ASSERT_EQ(rows.facts.width, static_cast<std::int32_t>(grid[0].size()));
      ASSERT_EQ(rows.facts.height, static_cast<std::int32_t>(grid.size()));
      std::size_t y = 0;
      std::size_t x = 0;
      std::size_t wrong = 0;
      while (y < grid.size()) {
        veldrix::PixelRows batch;
        // Asks for a single row at even y and for the largest batch at odd y, so both kinds of
        // request are mixed within one picture.
        ASSERT_EQ(veldrix::read_rows(rows, batch, y % 2 == 0 ? 1 : veldrix::max_batch_rows),
                  veldrix::RowRead::rows);
        for (std::size_t r = 0; r < batch.rows; ++r) {
          // Row 0 of the output is the last row of the grid, hence the index counted from the end;
          // x is where this batch starts when a row comes in parts.
          const std::vector<std::size_t>& row = grid[grid.size() - 1 - (y + r)];
          for (std::size_t i = 0; i < batch.count; ++i) {
            const unsigned char* got = batch.pixels + r * batch.stride + 3 * i;
            const unsigned char* want = stored.bgr.data() + 3 * row[x + i];
            wrong += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
          }
          if (batch.rows_end) {
            // Three bytes a pixel padded to a multiple of 4 need width % 4 more bytes: width 5
            // gives 15 bytes and 1 of padding, width 3 gives 9 and 3.
            EXPECT_EQ(batch.alignment_count, grid[0].size() % 4);
          }
        }
        // y moves on only when the batch completes its rows; until then the next batch continues
        // the same rows further right.
        if (batch.rows_end) {
          y += batch.rows;
          x = 0;
        } else {
          x += batch.count;
        }
      }
      EXPECT_EQ(wrong, 0u);
      EXPECT_EQ(rows.calls->finish(rows.reader, veldrix::RowRead::rows, 0).cause,
                veldrix::Cause::none);
      veldrix::free_top_first_source(source);
      EXPECT_EQ(veldrix_test::files_in(folder.path), std::vector<std::string>{})
          << "the spool leaves no file";
    }
  }
}

// A decoder that fails: no rows at all, the decoder's problem (told with
// the format's name of the facts), and no spool file left.
TEST(TopFirst, ADecoderProblemEndsTheRows) {
  veldrix_test::ScratchFolder folder;
  Stored decoded = make_stored(4, 5);
  // Two of the five rows are handed over before the failure, yet the first read below must already
  // fail with no rows.
  decoded.fail_after = 2;
  veldrix::TopFirstPicture picture;
  picture.format = "PNG";
  picture.name = "s.png";
  picture.width = 4;
  picture.height = 5;
  picture.decoder = {&decoded, decode_stored, close_stored};
  veldrix::RowSource rows;
  veldrix::TopFirstSource* source = veldrix::make_top_first_source(
      std::move(picture), (folder.path / "s.pix").string(), nullptr, rows);
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(rows.facts.keeps_cut_rows);
  veldrix::PixelRows batch;
  EXPECT_EQ(veldrix::read_rows(rows, batch, 1), veldrix::RowRead::failed);
  EXPECT_EQ(batch.rows, 0u);
  const veldrix::Problem problem = rows.calls->finish(rows.reader, veldrix::RowRead::failed, 0);
  EXPECT_EQ(problem.cause, veldrix::Cause::damaged);
  EXPECT_EQ(veldrix::message_of(problem.cause, rows.facts.format), "PNG file is damaged.");
  EXPECT_EQ(problem.detail, "a bad code");
  veldrix::free_top_first_source(source);
  EXPECT_EQ(veldrix_test::files_in(folder.path), std::vector<std::string>{});
}

TEST(TopFirst, BoundsAndExifOrientation) {
  using veldrix::Cause;
  EXPECT_EQ(veldrix::check_picture_bounds(1024, 1024, 1), Cause::none);  // 2^20 pixels
  // 1025 x 1024 is 1024 pixels over 2^20. Above that count the third argument decides: 64 is too
  // small for this picture and 65 is enough.
  EXPECT_EQ(veldrix::check_picture_bounds(1025, 1024, 64), Cause::too_large);
  EXPECT_EQ(veldrix::check_picture_bounds(1025, 1024, 65), Cause::none);
  EXPECT_EQ(veldrix::check_picture_bounds(100000, 100000, -1), Cause::none);  // size unknown
  // An unknown size lifts the limit on pixels but not on a side: 2^31 is one more than a signed
  // 32-bit width can hold.
  EXPECT_EQ(veldrix::check_picture_bounds(0x80000000ll, 1, -1), Cause::too_large);
  EXPECT_EQ(veldrix::check_picture_bounds(-1, 1, -1), Cause::too_large);
  // One directory entry: tag 0x0112, SHORT, count 1, the value.
  const auto exif = [](bool little, unsigned value, unsigned type) {
    // The explicit length 8 keeps the zero bytes, at which a plain literal would end. The header
    // holds the byte order, the number 42 and the offset 8, where the directory begins.
    std::string t = little ? std::string("II*\0\x08\0\0\0", 8) : std::string("MM\0*\0\0\0\x08", 8);
    const auto u16 = [&t, little](unsigned v) {
      t += little ? std::string{static_cast<char>(v), static_cast<char>(v >> 8)}
                  : std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    u16(1);
    u16(0x0112);
    u16(type);
    u16(1);
    u16(0);
    u16(value);
    u16(0);
    return t;
  };
  // Whatever can't be used gives 1, the upright picture: a value outside 1 to 8, a type other than
  // SHORT, or no TIFF header. The cut to 20 of 22 bytes still holds the value 6, but the entry is
  // incomplete.
  const struct {
    std::string tiff;
    int orientation;
  } cases[] = {{exif(true, 6, 3), 6},
               {exif(false, 8, 3), 8},
               {exif(true, 9, 3), 1},
               {exif(true, 3, 4), 1},
               {exif(true, 6, 3).substr(0, 20), 1},
               {"not a TIFF structure", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(veldrix::exif_orientation(reinterpret_cast<const unsigned char*>(c.tiff.data()),
                                        c.tiff.size()),
              c.orientation);
  }
}

}  // namespace
