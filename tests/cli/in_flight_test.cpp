#include "cli/in_flight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// What the folder holds in the middle of a conversion, before and after the
// conversions in flight are told to remove their files.
struct Midway {
  std::filesystem::path folder;
  bool removed = false;  // remove_files_in_flight() was called
  std::vector<std::string> before;
  std::vector<std::string> after;
};

void at_rows(void* user, std::int64_t done, std::int64_t /*total*/) {
  auto& midway = *static_cast<Midway*>(user);
  if (done == 0 || midway.removed) {
    return;
  }
  midway.before = veldrix_test::files_in(midway.folder);
  veldrix::remove_files_in_flight();
  midway.after = veldrix_test::files_in(midway.folder);
  midway.removed = true;
}

veldrix_error convert_noted(const std::string& source, const std::string& pix, Midway& midway,
                            bool noted) {
  veldrix_context* const context = veldrix_context_new();
  EXPECT_NE(context, nullptr);
  EXPECT_EQ(veldrix_source_path(context, source.c_str()), VELDRIX_OK);
  EXPECT_EQ(veldrix_output_path(context, VELDRIX_PIX, pix.c_str()), VELDRIX_OK);
  EXPECT_EQ(veldrix_set_progress(context, at_rows, &midway, 1), VELDRIX_OK);
  if (noted) {
    veldrix::note_in_flight(context);
  }
  const veldrix_error converted = veldrix_convert(context);
  veldrix::forget_in_flight(context);
  veldrix_context_free(context);
  return converted;
}

// A conversion noted in flight loses its temporary file to a stop; one
// forgotten (or never noted) keeps it and ends whole.
TEST(InFlight, StopRemovesTheFilesOfConversionsNoted) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows removes no file that is open, as the temporary file is midway";
#endif
  veldrix_test::ScratchFolder folder;
  const std::string source = (folder.path / "s.bmp").string();
  const std::string pix = (folder.path / "s.pix").string();
  veldrix_test::write_file(
      source, veldrix_test::make_bitmap(50, 40, [](std::int32_t x, std::int32_t y) {
        return veldrix_test::Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 9};
      }));
  for (const bool noted : {true, false}) {
    SCOPED_TRACE(noted ? "noted" : "not noted");
    Midway midway;
    midway.folder = folder.path;
    const veldrix_error converted = convert_noted(source, pix, midway, noted);
    ASSERT_TRUE(midway.removed);
    ASSERT_EQ(midway.before.size(), 2u) << "the source and the temporary PIX file";
    EXPECT_EQ(midway.after.size(), noted ? 1u : 2u);
    EXPECT_EQ(converted == VELDRIX_OK, !noted);
    EXPECT_EQ(std::filesystem::exists(pix), !noted);
  }
}

}  // namespace

namespace {

// The line a stop tells, for one file and for several, cut to its room
// rather than past it.
TEST(InFlight, StoppedLine) {
  const struct {
    std::size_t converted, files;
    const char* line_end;
    std::string line;
  } cases[] = {
      {21, 205, "\n", "veldrix: stopped: 21 of 205 files converted; the others were not\n"},
      {0, 2, "\r\n", "veldrix: stopped: 0 of 2 files converted; the others were not\r\n"},
      {3, 3, "\n", "veldrix: stopped: 3 of 3 files converted\n"},
      {0, 1, "\n", "veldrix: stopped: the file was not converted\n"},
      {1, 1, "\n", "veldrix: stopped: the file was converted\n"},
  };
  for (const auto& c : cases) {
    char text[160];
    EXPECT_EQ(std::string(
                  text, veldrix::stopped_line(text, sizeof text, c.converted, c.files, c.line_end)),
              c.line);
  }
  char small[20];
  EXPECT_EQ(std::string(small, veldrix::stopped_line(small, sizeof small, 21, 205, "\n")),
            "veldrix: stopped: 21");
}

}  // namespace
