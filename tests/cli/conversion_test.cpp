#include "cli/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/captured_console.h"
#include "test_support.h"

namespace {

using veldrix_test::run_in_process;

// On a console the rows go one at a time, each progress value handed to the
// console before the next row is read; the bytes are the same as into a file.
TEST(Conversion, ConsoleAndFileGiveTheSameBytes) {
  const std::string bitmap = veldrix_test::make_bitmap(3, 300, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x + y), static_cast<unsigned char>(y),
                             static_cast<unsigned char>(3 * x)};
  });
  std::string consoles[2];
  std::string pix[2];
  for (const bool terminal : {false, true}) {
    veldrix_test::ScratchFolder folder;
    const auto source = (folder.path / "t.bmp").string();
    veldrix_test::write_file(source, bitmap);
    EXPECT_EQ(run_in_process({"veldrix", source.c_str()}, folder.path / "console", terminal),
              veldrix::ExitStatus::complete);
    consoles[terminal] = veldrix_test::read_file(folder.path / "console");
    pix[terminal] = veldrix_test::read_file(folder.path / "t.pix");
  }
  EXPECT_EQ(consoles[0], consoles[1]);
  EXPECT_EQ(pix[0], pix[1]);
  EXPECT_EQ(pix[1], veldrix_test::reference_outputs(bitmap).pix);
}

// A read error in the middle of the pixel data ends the run as the end of
// the file there would, with its own message, and the outputs hold what was
// read, put in place. The source is a read function that hands out the
// file's first bytes and then fails, as a disk that fails mid-file would;
// the oracle is a run on the file cut after those bytes.
struct FailingReads {
  const std::string* bytes = nullptr;
  std::size_t limit = 0;  // bytes handed out before the failure
  std::size_t offset = 0;
};

std::ptrdiff_t failing_read(void* user, void* buffer, std::size_t size) {
  auto& failing = *static_cast<FailingReads*>(user);
  if (failing.offset == failing.limit) {
    return -EIO;
  }
  const std::size_t count = std::min(size, failing.limit - failing.offset);
  std::memcpy(buffer, failing.bytes->data() + failing.offset, count);
  failing.offset += count;
  return static_cast<std::ptrdiff_t>(count);
}

TEST(Conversion, ReadErrorKeepsWhatWasRead) {
  const std::string bitmap =
      veldrix_test::make_bitmap(101, 600, [](std::int32_t x, std::int32_t y) {
        return veldrix_test::Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(y),
                                 static_cast<unsigned char>(x + 2 * y)};
      });
  veldrix_test::ScratchFolder folder;
  const auto source_name = (folder.path / "s.bmp").string();
  veldrix_test::write_file(source_name, bitmap);
  const char* const argv[] = {"veldrix", "-c", "-g", source_name.c_str()};
  const veldrix::CommandLine line = veldrix::parse_command_line(4, argv, veldrix::posix_rules);
  veldrix::FileInCall file;
  file.settings = veldrix::settings_of(line, 0, veldrix::posix_rules);
  // Two of the reader's blocks, the second cut inside a row.
  FailingReads failing{&bitmap, std::size_t{128} << 10};
  ASSERT_LT(failing.limit, bitmap.size());
  veldrix_context* const context = veldrix_context_new();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(veldrix_source_callback(context, failing_read, &failing), VELDRIX_OK);
  ASSERT_EQ(veldrix_source_name(context, source_name.c_str()), VELDRIX_OK);
  veldrix::ByteWriter writer;
  ASSERT_TRUE(veldrix::open_writer(writer, (folder.path / "console").string()));
  veldrix::Console console{writer, veldrix::posix_rules, false};
  EXPECT_EQ(veldrix::convert_context(file, context, console), veldrix::ExitStatus::incomplete);
  EXPECT_EQ(veldrix_last_error(context), VELDRIX_E_READ_ERROR);
  EXPECT_STREQ(veldrix_error_detail(context), std::strerror(EIO));
  veldrix_context_free(context);
  EXPECT_TRUE(veldrix::close_writer(writer));
  ASSERT_EQ(failing.offset, failing.limit);

  // The same picture cut right after the bytes that were read.
  veldrix_test::ScratchFolder cut;
  const auto cut_source = (cut.path / "s.bmp").string();
  veldrix_test::write_file(cut_source, bitmap.substr(0, failing.limit));
  EXPECT_EQ(
      run_in_process({"veldrix", "-c", "-g", cut_source.c_str()}, cut.path / "console", false),
      veldrix::ExitStatus::incomplete);
  std::string expected_console = veldrix_test::read_file(cut.path / "console");
  const std::string truncated = "BMP file is truncated.\n";
  ASSERT_GE(expected_console.size(), truncated.size());
  ASSERT_EQ(expected_console.substr(expected_console.size() - truncated.size()), truncated);
  expected_console.replace(expected_console.size() - truncated.size(), truncated.size(),
                           "BMP file read error.\n");
  EXPECT_EQ(veldrix_test::read_file(folder.path / "console"), expected_console);
  for (const char* name : {"s.pix", "s.csv", "g_s.bmp"}) {
    SCOPED_TRACE(name);
    const std::string kept = veldrix_test::read_file(folder.path / name);
    EXPECT_GT(kept.size(), veldrix_test::read_file(cut.path / "s.pix").size() / 8);
    EXPECT_TRUE(kept == veldrix_test::read_file(cut.path / name));
  }
  EXPECT_EQ(veldrix_test::files_in(folder.path),
            (std::vector<std::string>{"console", "g_s.bmp", "s.bmp", "s.csv", "s.pix"}));
}

}  // namespace
