#include "core/outputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "core/conversion.h"
#include "formats/bmp/bmp_reader.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::read_file;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;

// Where a folder takes an output's name just before the outputs are put in
// place, so that the rename over it fails.
struct Blocking {
  fs::path name;
};

void block_placing(void* context, bool begins) {
  const auto& blocking = *static_cast<const Blocking*>(context);
  if (begins) {
    fs::remove(blocking.name);
    fs::create_directory(blocking.name);
    write_file(blocking.name / "inside", "kept");
  }
}

// Placing is all or nothing: when an output cannot be put in place, those
// placed before it in the same conversion get their earlier files back (or
// are removed where there was none), and no temporary file stays. The one
// that failed is told with the system's cause.
TEST(Outputs, PlacingIsAllOrNothing) {
  struct Case {
    const char* blocked;
    veldrix::Cause cause;
    std::vector<const char*> put_back;  // placed before the failure
  };
  const Case cases[] = {
      {"s.csv", veldrix::Cause::csv_write, {"s.pix"}},
      {"g_s.bmp", veldrix::Cause::gray_write, {"s.pix", "s.csv"}},
  };
  const std::string bitmap = veldrix_test::worked_example_bitmap();
  for (const Case& c : cases) {
    for (const bool earlier : {true, false}) {
      SCOPED_TRACE(std::string(c.blocked) + (earlier ? ", earlier files" : ", no earlier files"));
      ScratchFolder folder;
      const std::string source_name = (folder.path / "s.bmp").string();
      write_file(source_name, bitmap);
      if (earlier) {
        for (const char* name : c.put_back) {
          write_file(folder.path / name, std::string("earlier ") + name);
        }
      }
      const char* const argv[] = {"veldrix", "-c", "-g", source_name.c_str()};
      const veldrix::CommandLine line = veldrix::parse_command_line(4, argv, veldrix::posix_rules);
      const veldrix::ConversionSettings settings =
          veldrix::settings_for(line.switches, line.sources.front(), true, veldrix::posix_rules);
      veldrix::SourceBitmap bitmap_reader;
      ASSERT_EQ(veldrix::open_source_bitmap(source_name, bitmap_reader).cause,
                veldrix::Cause::none);
      veldrix::RowSource source = veldrix::bitmap_row_source(bitmap_reader);
      Blocking blocking{folder.path / c.blocked};
      veldrix::ConversionObserver observer;
      observer.context = &blocking;
      observer.placing = block_placing;
      const veldrix::ConversionResult result =
          veldrix::convert_picture(settings, source, veldrix::OutputTargets{}, observer);
      EXPECT_FALSE(result.placed);
      EXPECT_EQ(result.problem.cause, c.cause);
#if !defined(_WIN32)
      EXPECT_EQ(result.problem.detail, std::strerror(EISDIR));
#endif
      std::vector<std::string> left = {"s.bmp", c.blocked};
      if (earlier) {
        left.insert(left.end(), c.put_back.begin(), c.put_back.end());
      }
      std::sort(left.begin(), left.end());
      EXPECT_EQ(veldrix_test::files_in(folder.path), left) << "and no temporary file";
      for (const char* name : c.put_back) {
        if (earlier) {
          EXPECT_EQ(read_file(folder.path / name), std::string("earlier ") + name);
        }
      }
      EXPECT_EQ(read_file(blocking.name / "inside"), "kept");
      EXPECT_EQ(read_file(source_name), bitmap);
    }
  }
}

}  // namespace
