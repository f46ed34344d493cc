// Whole-program tests: the built binary in a fresh folder, checking the exit
// status, the console bytes and every file left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "command_line.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::bitmap_header;
using veldrix_test::detail_line;
using veldrix_test::files_in;
using veldrix_test::put_u16;
using veldrix_test::put_u32;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;
using Files = std::vector<std::string>;

const std::string nl(veldrix::native_rules.line_end);
const std::string here(veldrix::native_rules.default_directory);
const std::string pix_header = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";

std::string completion() {
  return nl + "Complate!" + nl + nl + veldrix::owner_notice + "\t\t" + veldrix::owner_web_address +
         nl;
}

std::string bytes_of(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (unsigned v : values) {
    bytes += static_cast<char>(v);
  }
  return bytes;
}

const std::string worked_pix = pix_header +
                               "0,0,32\r\n1,0,150\r\n2,0,255\r\nS\r\n"
                               "0,1,0\r\n1,1,5\r\n2,1,157\r\nS\r\n";
const std::string worked_csv = "0,0,32\r\n1,0,150\r\n2,0,255\r\n0,1,0\r\n1,1,5\r\n2,1,157\r\n";

std::string worked_gray() {
  return bitmap_header(3, 2) +
         bytes_of({0x20, 0x20, 0x20, 0x96, 0x96, 0x96, 0xFF, 0xFF, 0xFF, 0xA1, 0xA2, 0xA3,
                   0x00, 0x00, 0x00, 0x05, 0x05, 0x05, 0x9D, 0x9D, 0x9D, 0xB1, 0xB2, 0xB3});
}

// The worked example with and without the CSV file and the copy: every
// file compared byte for byte, and nothing else left in the folder.
TEST(Program, WorkedExample) {
  struct Case {
    std::vector<std::string> arguments;
    Files files;  // besides w.bmp
  };
  const Case cases[] = {
      {{"w.bmp"}, {"w.pix"}},
      {{"-c", "-g", "w.bmp"}, {"g_w.bmp", "w.csv", "w.pix"}},
  };
  const std::map<std::string, std::string> expected = {
      {"w.pix", worked_pix}, {"w.csv", worked_csv}, {"g_w.bmp", worked_gray()}};
  ASSERT_EQ(worked_pix.size(), 84u);
  ASSERT_EQ(worked_gray().size(), 78u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    ScratchFolder folder;
    write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
    const auto result = run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, detail_line(3, 2) + "050%\r100%\r" + completion());
    Files left = c.files;
    left.push_back("w.bmp");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files_in(folder.path), left);
    for (const std::string& name : c.files) {
      EXPECT_EQ(read_file(folder.path / name), expected.at(name)) << name;
    }
  }
}

TEST(Program, TraceListsNamesAndEveryPixel) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  const auto result = run_program(folder.path, {"-d", "-g", "w.bmp"});
  EXPECT_EQ(result.status, 0);
  const std::string listing = "gry=" + here + nl + "argv=w.bmp" + nl + "src=w.bmp" + nl +
                              "pix=w.pix" + nl + "csv=" + nl + "gry=" + here + "g_w.bmp" + nl + nl;
  const std::string trace =
      "\ty=0\tx=0\tr=30\tg=20\tb=10\tgray=20" + nl + "\ty=0\tx=1\tr=32\tg=64\tb=c8\tgray=96" + nl +
      "\ty=0\tx=2\tr=0\tg=ff\tb=ff\tgray=ff" + nl + "050%\r" + "\ty=1\tx=0\tr=0\tg=0\tb=0\tgray=0" +
      nl + "\ty=1\tx=1\tr=5\tg=5\tb=5\tgray=5" + nl + "\ty=1\tx=2\tr=fa\tg=80\tb=40\tgray=9d" + nl +
      "100%\r";
  EXPECT_EQ(result.console, listing + detail_line(3, 2) + trace + completion());
  EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
}

TEST(Program, UsageWithoutArguments) {
  ScratchFolder folder;
  const auto result = run_program(folder.path, {});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.console.rfind("VELDRIX [-c] [-g] filename" + nl + nl, 0), 0u);
  EXPECT_TRUE(files_in(folder.path).empty());
}

TEST(Program, RejectedSourcesLeaveNoOutput) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    const char* message;
  };
  const auto good = [] { return veldrix_test::worked_example_bitmap(); };
  const Case cases[] = {
      {"BA", [](std::string& b) { b[1] = 'A'; }, "BMP file open error."},
      {"MB",
       [](std::string& b) {
         b[0] = 'M';
         b[1] = 'B';
       },
       "BMP file open error."},
      {"empty file", [](std::string& b) { b.clear(); }, "BMP file open error."},
      {"header 12", [](std::string& b) { b[14] = 12; }, "BMP file error."},
      {"V5 header", [](std::string& b) { put_u32(b, 14, 124); }, "BMP file error."},
      {"20 bytes", [](std::string& b) { b.resize(20); }, "BMP file error."},
      {"53 bytes", [](std::string& b) { b.resize(53); }, "BMP file error."},
      {"header size 296", [](std::string& b) { put_u32(b, 14, 296); }, "BMP file error."},
      {"8 bits", [](std::string& b) { put_u16(b, 28, 8); }, "BMP file error."},
      {"32 bits", [](std::string& b) { put_u16(b, 28, 32); }, "BMP file error."},
      {"RLE", [](std::string& b) { put_u32(b, 30, 1); }, "BMP file error."},
      {"palette", [](std::string& b) { put_u32(b, 10, 1078); }, "BMP file error."},
      {"width -3", [](std::string& b) { put_u32(b, 18, static_cast<std::uint32_t>(-3)); },
       "BMP file error."},
      {"width -1", [](std::string& b) { put_u32(b, 18, 0xFFFFFFFFu); }, "BMP file error."},
      {"top-down", [](std::string& b) { put_u32(b, 22, static_cast<std::uint32_t>(-2)); },
       "BMP file error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    std::string bytes = good();
    c.change(bytes);
    write_file(folder.path / "s.bmp", bytes);
    const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, c.message + nl);
    EXPECT_EQ(files_in(folder.path), (Files{"s.bmp"}));
    EXPECT_EQ(read_file(folder.path / "s.bmp"), bytes);
  }
}

TEST(Program, UnopenableSourceNames) {
  ScratchFolder folder;
  fs::create_directory(folder.path / "d.bmp");
  const std::vector<std::vector<std::string>> cases = {
      {"missing.bmp"}, {"-c"}, {""}, {"d.bmp"}, {"-g", "/no/such/dir/pic.bmp"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.back());
    const auto result = run_program(folder.path, arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, "BMP file open error." + nl);
    EXPECT_EQ(files_in(folder.path), (Files{"d.bmp"}));
  }
}

TEST(Program, AbsoluteSourcePathWorks) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  ScratchFolder elsewhere;
  const auto result = run_program(elsewhere.path, {(folder.path / "w.bmp").string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
  EXPECT_TRUE(files_in(elsewhere.path).empty());
}

// POSIX takes "/w.bmp" as a path (a file at the root that is not there),
// the first of two files; Windows ignores it as an unknown switch and
// converts the next argument alone.
TEST(Program, SlashArgumentFollowsThePlatform) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  const auto result = run_program(folder.path, {"/w.bmp", "w.bmp"});
  if (veldrix::native_rules.slash_starts_path) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, "/w.bmp:" + nl + "BMP file open error." + nl + "w.bmp:" + nl +
                                  detail_line(3, 2) + "050%\r100%\r" + completion());
    EXPECT_EQ(files_in(folder.path), (Files{"w.bmp", "w.pix"}));
  } else {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, detail_line(3, 2) + "050%\r100%\r" + completion());
    EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
  }
}

TEST(Program, HeightZeroAndWidthZero) {
  ScratchFolder folder;
  write_file(folder.path / "h.bmp", bitmap_header(5, 0));
  auto result = run_program(folder.path, {"-c", "-g", "h.bmp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.console, detail_line(5, 0) + completion());
  EXPECT_EQ(read_file(folder.path / "h.pix"), pix_header);
  EXPECT_EQ(read_file(folder.path / "h.pix").size(), 29u);
  EXPECT_EQ(read_file(folder.path / "h.csv"), "");
  EXPECT_EQ(read_file(folder.path / "g_h.bmp"), bitmap_header(5, 0));

  write_file(folder.path / "z.bmp", bitmap_header(0, 3));
  result = run_program(folder.path, {"-c", "-g", "z.bmp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.console, detail_line(0, 3) + "033%\r066%\r100%\r" + completion());
  EXPECT_EQ(read_file(folder.path / "z.pix"), pix_header + "S\r\nS\r\nS\r\n");
  EXPECT_EQ(read_file(folder.path / "z.csv"), "");
  EXPECT_EQ(read_file(folder.path / "g_z.bmp"), bitmap_header(0, 3));
}

TEST(Program, ReplacesExistingOutputs) {
  ScratchFolder folder;
  write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
  write_file(folder.path / "w.pix", std::string(5000, 'x'));
  write_file(folder.path / "g_w.bmp", std::string(5000, 'x'));
  EXPECT_EQ(run_program(folder.path, {"-g", "w.bmp"}).status, 0);
  EXPECT_EQ(read_file(folder.path / "w.pix"), worked_pix);
  EXPECT_EQ(read_file(folder.path / "g_w.bmp"), worked_gray());
}

// A 2 x 3 picture (two alignment bytes per row) cut at various points.
TEST(Program, TruncatedSource) {
  const std::string whole = veldrix_test::make_bitmap(2, 3, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(10 * x + y), 50, 60};
  });
  const std::size_t row = 8;  // 2 pixels + 2 alignment bytes
  const std::string row0_pix = "0,0,30\r\n1,0,35\r\nS\r\n";
  const std::string row0_gray = bytes_of({30, 30, 30, 35, 35, 35, 0xA0, 0xA1});
  struct Case {
    const char* what;
    std::size_t length;
    std::string pix;       // after the header
    std::string progress;  // values shown
    std::string csv;
    std::string gray;  // after the header
  };
  const Case cases[] = {
      {"inside row 1", 54 + row + 3 + 2, row0_pix + "0,1,30\r\nS\r\n", "033%\r066%\r",
       "0,0,30\r\n1,0,35\r\n0,1,30\r\n", row0_gray + bytes_of({30, 30, 30})},
      {"at the end of row 0", 54 + row, row0_pix + "S\r\n", "033%\r066%\r", "0,0,30\r\n1,0,35\r\n",
       row0_gray},
      {"inside row 0's alignment", 54 + 6 + 1, row0_pix + "S\r\n", "033%\r066%\r",
       "0,0,30\r\n1,0,35\r\n", bytes_of({30, 30, 30, 35, 35, 35})},
      {"no pixel data", 54, "S\r\n", "033%\r", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const std::string bytes = whole.substr(0, c.length);
    write_file(folder.path / "t.bmp", bytes);
    const auto result = run_program(folder.path, {"-c", "-g", "t.bmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.console, detail_line(2, 3) + c.progress + nl + "BMP file is truncated." + nl);
    EXPECT_EQ(read_file(folder.path / "t.pix"), pix_header + c.pix);
    EXPECT_EQ(read_file(folder.path / "t.csv"), c.csv);
    EXPECT_EQ(read_file(folder.path / "g_t.bmp"), bytes.substr(0, 54) + c.gray);
    EXPECT_EQ(read_file(folder.path / "t.bmp"), bytes);
  }
}

TEST(Program, MissingAlignmentAfterTheLastPixelIsNotTruncation) {
  const std::string whole = veldrix_test::make_bitmap(3, 2, [](std::int32_t x, std::int32_t y) {
    return veldrix_test::Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 9};
  });
  for (std::size_t missing = 1; missing <= 3; ++missing) {
    SCOPED_TRACE(missing);
    ScratchFolder folder;
    write_file(folder.path / "p.bmp", whole.substr(0, whole.size() - missing));
    const auto result = run_program(folder.path, {"-c", "-g", "p.bmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, detail_line(3, 2) + "050%\r100%\r" + completion());
    const auto expected = veldrix_test::reference_outputs(whole);
    EXPECT_EQ(read_file(folder.path / "p.pix"), expected.pix);
    EXPECT_EQ(read_file(folder.path / "p.csv"), expected.csv);
    std::string gray = expected.gray;
    gray.replace(gray.size() - missing, missing, std::string(missing, '\xFF'));
    EXPECT_EQ(read_file(folder.path / "g_p.bmp"), gray);
  }
}

TEST(Program, HugeClaimedSizeEndsPromptly) {
  ScratchFolder folder;
  std::string bytes = bitmap_header(0x7FFFFFFF, 0x7FFFFFFF) + "abcdef";
  write_file(folder.path / "big.bmp", bytes);
  const auto result = run_program(folder.path, {"big.bmp"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.console,
            detail_line(0x7FFFFFFF, 0x7FFFFFFF) + "000%\r" + nl + "BMP file is truncated." + nl);
  EXPECT_EQ(read_file(folder.path / "big.pix"), pix_header + "0,0,98\r\n1,0,101\r\nS\r\n");
}

TEST(Program, OutputThatWouldReplaceTheSource) {
  struct Case {
    const char* source;
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
    {"scan.pix", {"scan.pix"}, "PIX file would replace the source."},
    {"t.csv", {"-c", "t.csv"}, "CSV file would replace the source."},
    {"g_g_g_g.bmp", {"-g", "g_g_g_g.bmp"}, "GrayscaleBMP file would replace the source."},
#if !defined(_WIN32)
    // Windows resolves ".." before it looks for x.pix, so there this
    // names the source itself and the run converts it.
    {"x.bmp", {"-c", "./x.pix/../x.bmp"}, "BMP file open error."},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ScratchFolder folder;
    const std::string bytes = veldrix_test::worked_example_bitmap();
    write_file(folder.path / c.source, bytes);
    const auto result = run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, c.message + nl);
    EXPECT_EQ(files_in(folder.path), (Files{c.source}));
    EXPECT_EQ(read_file(folder.path / c.source), bytes);
  }
}

TEST(Program, LinkedOutputThatWouldReplaceTheSource) {
  const std::string bytes = veldrix_test::worked_example_bitmap();
  struct Case {
    const char* link;
    bool hard;
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {"s.pix", true, {"s.bmp"}, "PIX file would replace the source."},
      {"s.csv", true, {"-c", "s.bmp"}, "CSV file would replace the source."},
      {"g_s.bmp", true, {"-g", "s.bmp"}, "GrayscaleBMP file would replace the source."},
      {"s.pix", false, {"s.bmp"}, "PIX file would replace the source."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", bytes);
    std::error_code error;
    if (c.hard) {
      fs::create_hard_link(folder.path / "s.bmp", folder.path / c.link, error);
    } else {
      fs::create_symlink("s.bmp", folder.path / c.link, error);
    }
    if (error) {
      GTEST_SKIP() << (c.hard ? "hard" : "symbolic")
                   << " links are not available here: " << error.message();
    }
    const auto result = run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, c.message + nl);
    EXPECT_EQ(read_file(folder.path / "s.bmp"), bytes);
    EXPECT_EQ(files_in(folder.path).size(), 2u);
  }
}

// The earlier files of a run with -c -g on s.bmp, one per output name.
const std::map<std::string, std::string> earlier_outputs = {
    {"s.pix", "earlier PIX file\r\n"},
    {"s.csv", "earlier CSV file\r\n"},
    {"g_s.bmp", "earlier copy"},
};

// Every file of a folder with its bytes (links followed).
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> bytes;
  for (const std::string& name : files_in(folder)) {
    if (fs::is_regular_file(folder / name)) {
      bytes[name] = read_file(folder / name);
    }
  }
  return bytes;
}

// An output that cannot be created (a folder of its name stands in the way,
// or no file descriptor is left for it) stops the run before the first row:
// the temporary files of the others are removed, and the earlier file under
// every output name stays as it was.
TEST(Program, OutputThatCannotBeCreated) {
  struct Case {
    const char* blocked;  // a folder of this name stands in the way, or ""
    const char* setup;    // shell text before the program
    const char* message;
  };
  const Case cases[] = {
    {"s.csv", "", "CSV file write error."},
    {"s.pix", "", "PIX file write error."},
    {"g_s.bmp", "", "GrayscaleBMP file write error."},
#if !defined(_WIN32)
    // Six descriptors: the standard three, the source, the CSV and PIX files.
    // The limit is set by a shell of its own, which then becomes the
    // program (the shell that redirects the console needs more), after it
    // has closed what the test's own process may have passed on.
    {"", "sh -c 'exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n 6 && exec \"$0\" \"$@\"'",
     "GrayscaleBMP file write error."},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.blocked) + c.setup);
    ScratchFolder folder;
    const std::string bytes = veldrix_test::worked_example_bitmap();
    write_file(folder.path / "s.bmp", bytes);
    for (const auto& [name, earlier] : earlier_outputs) {
      if (name != c.blocked) {
        write_file(folder.path / name, earlier);
      }
    }
    if (*c.blocked != '\0') {
      fs::create_directory(folder.path / c.blocked);
    }
    const auto before = folder_bytes(folder.path);
    const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"}, c.setup);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.console, detail_line(3, 2) + c.message + nl);
    EXPECT_EQ(files_in(folder.path), (Files{"g_s.bmp", "s.bmp", "s.csv", "s.pix"}));
    EXPECT_EQ(folder_bytes(folder.path), before);
  }
}

// Two outputs that are one file, through a link or a link that dangles:
// refused before anything is created, every file as it was.
TEST(Program, OutputsThatAreOneFile) {
  struct Case {
    const char* what;
    const char* link;
    const char* target;
    bool hard;
    bool target_exists;
    const char* message;
  };
  const Case cases[] = {
      {"copy a hard link of the PIX", "g_s.bmp", "s.pix", true, true,
       "GrayscaleBMP file would replace the PIX file."},
      {"CSV a link to the PIX", "s.csv", "s.pix", false, true,
       "CSV file would replace the PIX file."},
      {"CSV a link to a PIX not there yet", "s.csv", "s.pix", false, false,
       "CSV file would replace the PIX file."},
      {"copy a link to the CSV", "g_s.bmp", "s.csv", false, true,
       "GrayscaleBMP file would replace the CSV file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", veldrix_test::worked_example_bitmap());
    if (c.target_exists) {
      write_file(folder.path / c.target, earlier_outputs.at(c.target));
    }
    std::error_code error;
    if (c.hard) {
      fs::create_hard_link(folder.path / c.target, folder.path / c.link, error);
    } else {
      fs::create_symlink(c.target, folder.path / c.link, error);
    }
    if (error) {
      GTEST_SKIP() << "links are not available here: " << error.message();
    }
    const Files names = files_in(folder.path);
    const auto before = folder_bytes(folder.path);
    const auto result = run_program(folder.path, {"-c", "-g", "s.bmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console, c.message + nl);
    EXPECT_EQ(files_in(folder.path), names);
    EXPECT_EQ(folder_bytes(folder.path), before);
  }
}

// An output name that is a symbolic link: the link stays and the file it
// leads to is replaced, or created when it is not there yet.
TEST(Program, OutputThroughASymbolicLink) {
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "replaced" : "created");
    ScratchFolder folder;
    write_file(folder.path / "w.bmp", veldrix_test::worked_example_bitmap());
    fs::create_directory(folder.path / "kept");
    if (target_exists) {
      write_file(folder.path / "kept" / "real.pix", "earlier");
    }
    std::error_code error;
    fs::create_symlink(fs::path("kept") / "real.pix", folder.path / "w.pix", error);
    if (error) {
      GTEST_SKIP() << "symbolic links are not available here: " << error.message();
    }
    EXPECT_EQ(run_program(folder.path, {"w.bmp"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(folder.path / "w.pix"));
    EXPECT_EQ(read_file(folder.path / "kept" / "real.pix"), worked_pix);
    EXPECT_EQ(files_in(folder.path / "kept"), Files{"real.pix"});
    EXPECT_EQ(files_in(folder.path), (Files{"kept", "w.bmp", "w.pix"}));
  }
}

// Standard output that is the source or an output (appended to, so the
// shell keeps its bytes): refused with the message on standard error,
// nothing written into any file.
TEST(Program, ConsoleThatIsAFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell's redirections";
#else
  struct Case {
    const char* console;  // standard output appends to this file
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {"s.bmp", {"-c", "-g", "s.bmp"}, "BMP file would receive the console output."},
      {"s.bmp", {"-d", "s.bmp"}, "BMP file would receive the console output."},
      {"s.pix", {"s.bmp"}, "PIX file would receive the console output."},
      {"s.csv", {"-c", "s.bmp"}, "CSV file would receive the console output."},
      {"g_s.bmp", {"-g", "-d", "s.bmp"}, "GrayscaleBMP file would receive the console output."},
      {"other", {"other"}, "BMP file would receive the console output."},  // a source refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.console) + " " + c.arguments.back());
    ScratchFolder folder;
    write_file(folder.path / "s.bmp", veldrix_test::worked_example_bitmap());
    for (const auto& [name, earlier] : earlier_outputs) {
      write_file(folder.path / name, earlier);
    }
    write_file(folder.path / "other", "not a bitmap");
    const auto before = folder_bytes(folder.path);
    std::string command = "cd " + veldrix_test::quoted(folder.path.string()) + " && " +
                          veldrix_test::quoted(veldrix_test::program_path());
    for (const std::string& argument : c.arguments) {
      command += " " + veldrix_test::quoted(argument);
    }
    const fs::path errors = folder.path.parent_path() / (folder.path.filename().string() + ".err");
    command += std::string(" >> ") + c.console + " 2> " + veldrix_test::quoted(errors.string());
    EXPECT_EQ(veldrix_test::run_shell(command), 1);
    EXPECT_EQ(read_file(errors), std::string("veldrix: ") + c.message + "\n");
    fs::remove(errors);
    EXPECT_EQ(folder_bytes(folder.path), before);
  }
#endif
}

TEST(Program, OutputNamesAsRealFiles) {
  struct Case {
    const char* source;
    std::vector<std::string> switches;
    Files created;  // relative to the folder, sorted
  };
  const Case cases[] = {
      {"photo.bmp", {"-c", "-g"}, {"g_photo.bmp", "photo.bmp", "photo.csv", "photo.pix"}},
      {"picture1.bmp", {"-g"}, {"g_pictu.bmp", "picture1.bmp", "picture1.pix"}},
      {"my.pic.bmp", {"-g"}, {"g_my.pi.bmp", "my.pic.bmp", "my.pic.pix"}},
      {"photo", {"-c", "-g"}, {"g_photo.bmp", "photo", "photocsv", "photopix"}},
      {veldrix::native_rules.slash_separates ? "dir/pic.bmp" : "dir\\pic.bmp",
       {"-c", "-g"},
       {"dir/g_pic.bmp", "dir/pic.bmp", "dir/pic.csv", "dir/pic.pix"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ScratchFolder folder;
    fs::create_directory(folder.path / "dir");
    write_file(folder.path / c.source, veldrix_test::worked_example_bitmap());
    std::vector<std::string> arguments = c.switches;
    arguments.push_back(c.source);
    const auto result = run_program(folder.path, arguments);
    EXPECT_EQ(result.status, 0);
    Files found;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path)) {
      if (entry.is_regular_file()) {
        found.push_back(fs::relative(entry.path(), folder.path).generic_string());
      }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.created);
  }
}

}  // namespace
