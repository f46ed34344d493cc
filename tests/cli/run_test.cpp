#include "cli/run.h"

#include "cli/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Runs the conversion in this process with its console going to a file.
veldrix::ExitStatus run_in_process(const std::vector<const char*>& argv,
                                   const std::filesystem::path& console_path, bool terminal) {
  veldrix::ByteWriter console;
  EXPECT_TRUE(veldrix::open_writer(console, console_path.string()));
  const veldrix::ExitStatus status = veldrix::run_conversion(
      static_cast<int>(argv.size()), argv.data(), veldrix::posix_rules, console, terminal);
  EXPECT_TRUE(veldrix::close_writer(console));
  return status;
}

// The program against the obvious implementation, byte for byte, on random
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
        continue;  // one console line per pixel
      }
      std::string listed;
      for (const std::string& s : switches) {
        listed += s + " ";
      }
      SCOPED_TRACE("switches: " + listed);
      veldrix_test::ScratchFolder folder;
      const auto source = folder.path / "r.bmp";
      veldrix_test::write_file(source, bitmap);
      const std::string src = source.string();
      std::vector<const char*> argv = {"veldrix"};
      for (const std::string& s : switches) {
        argv.push_back(s.c_str());
      }
      argv.push_back(src.c_str());
      // A console and anything else give the same files and console bytes.
      const bool terminal = size.width % 2 == 1;
      EXPECT_EQ(run_in_process(argv, folder.path / "console", terminal),
                veldrix::ExitStatus::complete);
      const bool csv = std::find(switches.begin(), switches.end(), "-c") != switches.end();
      const bool gray = std::find(switches.begin(), switches.end(), "-g") != switches.end();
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
  const veldrix::ConversionSettings settings =
      veldrix::settings_for(line.switches, line.sources.front(), true, veldrix::posix_rules);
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
  EXPECT_EQ(veldrix::convert_context(settings, context, console), veldrix::ExitStatus::incomplete);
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

namespace {

// "-j" in this process, on a console that is a terminal (a flush after each
// piece) and one that is not: the bytes of one file after another. (Also the
// case a thread checker watches.)
TEST(Conversion, SideBySideConsoleIsThatOfOneAfterAnother) {
  const std::vector<std::string> names = {"a.bmp", "b.bmp", "gone.bmp", "c.bmp", "a.bmp"};
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    std::string consoles[2];
    for (int run = 0; run < 2; ++run) {
      veldrix_test::ScratchFolder folder;
      std::vector<std::string> sources;
      for (int i = 0; i < 3; ++i) {
        veldrix_test::write_file(
            folder.path / std::string(1, static_cast<char>('a' + i)).append(".bmp"),
            veldrix_test::make_bitmap(20 + i, 3000, [i](std::int32_t x, std::int32_t y) {
              return veldrix_test::Rgb{static_cast<unsigned char>(x + i),
                                       static_cast<unsigned char>(y), 7};
            }));
      }
      for (const std::string& name : names) {
        sources.push_back((folder.path / name).string());
      }
      std::vector<const char*> argv = {"veldrix", "-c", "-j", run == 0 ? "1" : "3"};
      for (const std::string& source : sources) {
        argv.push_back(source.c_str());
      }
      run_in_process(argv, folder.path / "console", terminal);
      consoles[run] = veldrix_test::read_file(folder.path / "console");
      // The folder's name differs between the runs.
      const std::string place = folder.path.string();
      for (std::size_t at = consoles[run].find(place); at != std::string::npos;
           at = consoles[run].find(place)) {
        consoles[run].replace(at, place.size(), "DIR");
      }
    }
    EXPECT_GT(consoles[0].size(), 3u * 3000u * 4u);
    EXPECT_TRUE(consoles[1] == consoles[0]) << "the consoles differ";
  }
}

}  // namespace
