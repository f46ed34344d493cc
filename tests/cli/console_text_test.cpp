#include "cli/console_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string progress_texts(std::int64_t height) {
  std::string texts;
  for (std::int64_t y = 0; y < height; ++y) {
    char out[veldrix::max_progress_text];
    texts.append(out, veldrix::format_progress(veldrix::progress_percent(y, height), out));
  }
  return texts;
}

TEST(Progress, ValuesPerHeight) {
  EXPECT_EQ(progress_texts(1), "100%\r");
  EXPECT_EQ(progress_texts(2), "050%\r100%\r");
  EXPECT_EQ(progress_texts(3), "033%\r066%\r100%\r");
  EXPECT_EQ(progress_texts(7), "014%\r028%\r042%\r057%\r071%\r085%\r100%\r");
  // 64-bit: no overflow near the largest height.
  const std::int64_t height = 0x7FFFFFFF;
  EXPECT_EQ(veldrix::progress_percent(height - 1, height), 100);
  EXPECT_EQ(veldrix::progress_percent(height / 2, height), 50);
  char out[veldrix::max_progress_text];
  EXPECT_EQ(std::string(out, veldrix::format_progress(5, out)), "005%\r");
  const std::int64_t largest = 0x7FFFFFFFFFFFFFFF;
  EXPECT_EQ(std::string(out, veldrix::format_progress(largest, out)),
            std::to_string(largest) + "%\r");
}

TEST(Progress, CountedTextMatchesFormula) {
  std::vector<std::int64_t> heights;
  for (std::int64_t h = 1; h <= 400; ++h) {
    heights.push_back(h);
  }
  for (std::int64_t h : {999, 1000, 1001, 65536, 99999, 1000000}) {
    heights.push_back(h);
  }
  for (const std::int64_t height : heights) {
    SCOPED_TRACE(height);
    veldrix::ProgressText progress;
    veldrix::start_progress(progress, height);
    for (std::int64_t y = 0; y < height; ++y) {
      if (y > 0) {
        veldrix::advance_progress(progress, 1);
      }
      char expected[veldrix::max_progress_text];
      const std::size_t length =
          veldrix::format_progress(veldrix::progress_percent(y, height), expected);
      ASSERT_EQ(std::string(progress.text, progress.length), std::string(expected, length))
          << "row " << y;
    }
    // By runs of rows of one value, as the conversion shows them: each run
    // ends where the value changes.
    const auto text_of = [height](std::int64_t y) {
      char text[veldrix::max_progress_text];
      return std::string(text,
                         veldrix::format_progress(veldrix::progress_percent(y, height), text));
    };
    veldrix::start_progress(progress, height);
    for (std::int64_t y = 0; y < height;) {
      const std::int64_t rows = veldrix::rows_of_this_value(progress);
      ASSERT_GE(rows, 1);
      const std::string shown(progress.text, progress.length);
      ASSERT_EQ(shown, text_of(y)) << "row " << y;
      ASSERT_EQ(shown, text_of(y + rows - 1)) << "rows " << y << "+" << rows;
      if (y + rows < height) {
        ASSERT_NE(shown, text_of(y + rows)) << "rows " << y << "+" << rows;
      }
      veldrix::advance_progress(progress, rows);
      y += rows;
    }
  }
}

TEST(TraceLine, Format) {
  const struct {
    std::int32_t y, x;
    unsigned char blue, green, red, gray;
    const char* line;
  } cases[] = {
      {0, 2, 10, 20, 30, 20, "\ty=0\tx=2\tr=1e\tg=14\tb=a\tgray=14"},
      {1, 0, 0, 0, 0, 0, "\ty=1\tx=0\tr=0\tg=0\tb=0\tgray=0"},
      {0, 32767, 255, 255, 255, 255, "\ty=0\tx=32767\tr=ff\tg=ff\tb=ff\tgray=ff"},
      {0, 32768, 1, 2, 3, 2, "\ty=0\tx=-32768\tr=3\tg=2\tb=1\tgray=2"},
      {65536 + 5, 65535, 1, 2, 3, 2, "\ty=5\tx=-1\tr=3\tg=2\tb=1\tgray=2"},
      // The longest line fills its room exactly.
      {32768, 32768, 255, 255, 255, 255, "\ty=-32768\tx=-32768\tr=ff\tg=ff\tb=ff\tgray=ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out(veldrix::max_trace_line + 1, '#');
    const std::size_t length =
        veldrix::format_trace_line(out.data(), c.y, c.x, c.blue, c.green, c.red, c.gray);
    EXPECT_EQ(out.substr(0, length), c.line);
    EXPECT_LE(length, veldrix::max_trace_line);
    EXPECT_EQ(out.back(), '#');
  }
}

}  // namespace

// Names on standard error: as they are unless a byte could break or forge
// the line; then a shell word in single quotes with $'...' segments.
TEST(ShownName, PlainNamesAsTheyAreOthersQuoted) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      // Unchanged: every printable byte, spaces, quotes, UTF-8, the empty name.
      {"photo.bmp", "photo.bmp"},
      {"my pic.bmp", "my pic.bmp"},
      {"it's \"x\" $HOME *.bmp", "it's \"x\" $HOME *.bmp"},
      {"dir\\sub/pic.bmp", "dir\\sub/pic.bmp"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.png", "\xE6\x97\xA5\xE6\x9C\xAC.png"},  // 日本
      {"\xC2\xA0nbsp\xF0\x9F\x98\x80", "\xC2\xA0nbsp\xF0\x9F\x98\x80"},
      {"", ""},
      // A line that would be forged, and each control character's escape.
      {"a\nveldrix: forged.bmp", "'a'$'\\n''veldrix: forged.bmp'"},
      {"\nb", "''$'\\n''b'"},
      {"a\n", "'a'$'\\n'"},
      {"a\r\n\tb", "'a'$'\\r\\n\\t''b'"},
      {std::string("\a\b\v\f", 4), "''$'\\a\\b\\v\\f'"},
      {std::string("x\0y", 3), "'x'$'\\000''y'"},
      {"\x1B[31mred", "''$'\\033''[31mred'"},
      {"del\x7F", "'del'$'\\177'"},
      {"\x1F", "''$'\\037'"},
      // A quote in a quoted name.
      {"it's\n", "'it'\\''s'$'\\n'"},
      {"\n'", "''$'\\n'''\\'''"},
      // C1 controls and the line and paragraph separators are valid UTF-8.
      {"a\xC2\x85z", "'a'$'\\302\\205''z'"},
      {"a\xC2\x9F", "'a'$'\\302\\237'"},
      {"a\xE2\x80\xA8z\xE2\x80\xA9", "'a'$'\\342\\200\\250''z'$'\\342\\200\\251'"},
      {"\xE2\x80\xA7", "\xE2\x80\xA7"},  // the character before them prints
      // Bytes outside UTF-8: Latin-1, a cut character, overlong, surrogate.
      {"caf\xE9.bmp", "'caf'$'\\351''.bmp'"},
      {"\xE6\x97", "''$'\\346\\227'"},
      {"\xC0\xAF", "''$'\\300\\257'"},
      {"\xED\xA0\x80", "''$'\\355\\240\\200'"},
      {"\xF4\x90\x80\x80", "''$'\\364\\220\\200\\200'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(veldrix::shown_name(c.name), c.shown);
    EXPECT_EQ(veldrix::name_shows_as_is(c.name), c.name == c.shown);
    // Never a line end or any other control byte in what is shown.
    for (const char byte : veldrix::shown_name(c.name)) {
      EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F);
    }
  }
}

// What bash makes of a shown name is the name again.
TEST(ShownName, TheShellReadsTheNameBack) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs bash";
#else
  if (!veldrix_test::have_command("bash")) {
    GTEST_SKIP() << "needs bash";
  }
  const veldrix_test::ScratchFolder folder;
  const std::string name = "a\nveldrix: it's \x1B[1m\xC2\x85\xE9\t$x\\ \"q\"\r'";
  veldrix_test::write_file(folder.path / "script",
                           "printf %s " + veldrix::shown_name(name) + " >out\n");
  ASSERT_EQ(veldrix_test::run_shell("cd " + veldrix_test::quoted(folder.path.string()) +
                                    " && bash script"),
            0);
  EXPECT_EQ(veldrix_test::read_file(folder.path / "out"), name);
#endif
}
