/*
 * Tests the helpers between the command line and the library: exit statuses, error wording, output
 * names, console protection, and the recognising and checking of PIX and CSV files. Tests that
 * touch the disk work in a ScratchFolder of their own, so none leans on another's files. A context
 * keeps the error of its latest refused call, so the order of calls on it decides what the checks
 * read.
 */
#include "lib/program.h"

#include <gtest/gtest.h>

#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "test_support.h"

namespace {

// Every code: the status is the table's, and standard error alone hears of
// exactly the files standard output must not be written to, and of a
// console that cannot be written.
TEST(ProgramHeader, StatusAndStreamOfEveryCode) {
  // The loop runs one past VELDRIX_E_USAGE, so a number beyond that code must also get one status
  // from both functions and must not count as told on standard error alone.
  for (int number = VELDRIX_OK; number <= VELDRIX_E_USAGE + 1; ++number) {
    const auto code = static_cast<veldrix_error>(number);
    SCOPED_TRACE(number);
    EXPECT_EQ(static_cast<int>(veldrix::exit_status_of(code)), veldrix_error_status(code));
    const bool error_only = code == VELDRIX_E_CONSOLE_IS_SOURCE ||
                            code == VELDRIX_E_CONSOLE_IS_PIX || code == VELDRIX_E_CONSOLE_IS_CSV ||
                            code == VELDRIX_E_CONSOLE_IS_GRAY || code == VELDRIX_E_CONSOLE_WRITE;
    EXPECT_EQ(veldrix::told_on_error_only(code), error_only);
  }
  // Incomplete ranks above rejected, and rejected above complete. The worse value stands first in
  // one call and second in the other, so returning a fixed side would fail.
  EXPECT_EQ(veldrix::worse(veldrix::ExitStatus::incomplete, veldrix::ExitStatus::rejected),
            veldrix::ExitStatus::incomplete);
  EXPECT_EQ(veldrix::worse(veldrix::ExitStatus::complete, veldrix::ExitStatus::rejected),
            veldrix::ExitStatus::rejected);
}

// A problem that names a second file: its words and that file apart, while
// the public detail ends with the file.
TEST(ProgramHeader, WordsAndOtherFileApart) {
  veldrix_test::ScratchFolder folder;
  const std::string source = (folder.path / "a b.bmp").string();
  veldrix_test::write_file(source, veldrix_test::worked_example_bitmap());
  veldrix_context* const context = veldrix_test::converted_context(source, source);
  EXPECT_EQ(veldrix_last_error(context), VELDRIX_E_PIX_IS_SOURCE);
  EXPECT_STREQ(veldrix::error_words(context), "is the source");
  EXPECT_EQ(veldrix_error_other_file(context), source);
  EXPECT_EQ(veldrix_error_detail(context), "is the source " + source);
  // A usage error names no other file.
  EXPECT_EQ(veldrix_source_path(context, nullptr), VELDRIX_E_USAGE);
  // The refused call has replaced the earlier error: the words are new, and the other file named a
  // moment ago is now empty.
  EXPECT_STREQ(veldrix::error_words(context), "no path");
  EXPECT_STREQ(veldrix_error_other_file(context), "");
  veldrix_context_free(context);
  // A null context gives an empty string, not a null pointer, which EXPECT_STREQ would tell apart.
  EXPECT_STREQ(veldrix::error_words(nullptr), "");
}

// The outputs as the command line names them, in the order PIX, CSV, copy.
TEST(ProgramHeader, OutputsInTheirOrder) {
  veldrix::ConversionSettings settings;
  settings.gray_wanted = true;
  settings.pix_name = "p";
  settings.gry_name = "g";
  struct Row {
    const char* what;
    bool asked;
    const char* name;
    veldrix_error in_call;
    const char* formed;
  };
  const Row rows[veldrix::program_outputs] = {
      {"PIX file", true, "p", VELDRIX_E_PIX_IN_CALL, "d/scan_0012.pix"},
      {"CSV file", false, "", VELDRIX_E_CSV_IN_CALL, "d/scan_0012.csv"},
      {"grayscale copy", true, "g", VELDRIX_E_GRAY_IN_CALL, "d/g_scan_.bmp"},
  };
  for (std::size_t kind = 0; kind < veldrix::program_outputs; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_STREQ(veldrix::output_what(kind), rows[kind].what);
    EXPECT_EQ(veldrix::asks_for(settings, kind), rows[kind].asked);
    EXPECT_EQ(veldrix::output_name(settings, kind), rows[kind].name);
    EXPECT_EQ(veldrix::in_call_error(kind), rows[kind].in_call);
    EXPECT_EQ(veldrix::formed_name(kind, "d/scan_0012.", "d/", "scan_0012.", false),
              rows[kind].formed);
  }
  // output_name hands back a reference into the settings, so assigning through kind 1 changes
  // csv_name itself.
  veldrix::output_name(settings, 1) = "c";
  EXPECT_EQ(settings.csv_name, "c");
  // The last argument decides whether the copy keeps the digits of the source's name: scan_0012.
  // gives g_scan_0012.bmp with true and g_scan_.bmp with false. The PIX and CSV names above keep
  // them even with false.
  EXPECT_EQ(veldrix::formed_name(2, "d/scan_0012.", "d/", "scan_0012.", true), "d/g_scan_0012.bmp");
}

// The result is the byte length of the first UTF-8 character, so the x after the two-byte one is
// not counted. Zero marks bytes that form no valid character, even where the lead byte announces
// two or three.
TEST(ProgramHeader, CharacterLengths) {
  EXPECT_EQ(veldrix::character_length("a"), 1u);
  EXPECT_EQ(veldrix::character_length("\xC3\xA9x"), 2u);
  EXPECT_EQ(veldrix::character_length("\xE2\x80\xA8"), 3u);
  EXPECT_EQ(veldrix::character_length("\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(veldrix::character_length("\xC0\x80"), 0u);      // overlong
  EXPECT_EQ(veldrix::character_length("\xED\xA0\x80"), 0u);  // a surrogate
}

// The console's descriptor is protected: standard output may not be the PIX
// file.
TEST(ProgramHeader, ConsoleProtected) {
  veldrix_test::ScratchFolder folder;
  const std::string source = (folder.path / "s.bmp").string();
  const std::string pix = (folder.path / "s.pix").string();
  veldrix_test::write_file(source, veldrix_test::worked_example_bitmap());
  veldrix::ByteWriter console;
  // The writer plays the part of standard output sent into the PIX file. It must be open when
  // protect_console is called, as a closed one protects nothing.
  ASSERT_TRUE(veldrix::open_writer(console, pix));
  veldrix_context* const context = veldrix_context_new();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(veldrix::protect_console(context, console), VELDRIX_OK);
  ASSERT_EQ(veldrix_source_path(context, source.c_str()), VELDRIX_OK);
  ASSERT_EQ(veldrix_output_path(context, VELDRIX_PIX, pix.c_str()), VELDRIX_OK);
  EXPECT_EQ(veldrix_convert(context), VELDRIX_E_CONSOLE_IS_PIX);
  // A closed writer protects nothing.
  EXPECT_TRUE(veldrix::close_writer(console));
  // Handing over the closed writer ends the earlier protection, so the same two paths now convert.
  // They are given again after the reset.
  ASSERT_EQ(veldrix::protect_console(context, console), VELDRIX_OK);
  veldrix_context_reset(context);
  ASSERT_EQ(veldrix_source_path(context, source.c_str()), VELDRIX_OK);
  ASSERT_EQ(veldrix_output_path(context, VELDRIX_PIX, pix.c_str()), VELDRIX_OK);
  EXPECT_EQ(veldrix_convert(context), VELDRIX_OK);
  veldrix_context_free(context);
}

// PIX files known before their conversion: regular files alone, so that a
// FIFO's bytes are not taken and no writer is waited for.
TEST(ProgramHeader, PixFilesKnownBeforehand) {
  veldrix_test::ScratchFolder folder;
  const std::string pix = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n0,0,5\r\nS\r\n";
  veldrix_test::write_file(folder.path / "a.pix", pix);
  veldrix_test::write_file(folder.path / "a.bmp", veldrix_test::worked_example_bitmap());
  EXPECT_TRUE(veldrix::is_pix_file((folder.path / "a.pix").string()));
  EXPECT_FALSE(veldrix::is_pix_file((folder.path / "a.bmp").string()));
  EXPECT_FALSE(veldrix::is_pix_file((folder.path / "none.pix").string()));
#if !defined(_WIN32)
  // The name ends like a PIX file's, so the refusal must come from the kind of file. Nothing opens
  // the other end, so a blocking open for reading would hang the test, not fail it.
  const std::string fifo = (folder.path / "f.pix").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(veldrix::is_pix_file(fifo));  // returns at once: not opened
#endif
}

TEST(ProgramHeader, CheckOfTextFiles) {
  veldrix_test::ScratchFolder folder;
  veldrix_test::write_file(folder.path / "a.pix",
                           "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n0,0,5\r\n1,0,6\r\nS\r\n");
  veldrix_test::write_file(folder.path / "a.csv", "0,0,5\r\n1,0,6\r\n0,1,7\r\n");
  const veldrix::FileCheck whole = veldrix::check_text_file((folder.path / "a.pix").string());
  EXPECT_EQ(whole.code, VELDRIX_OK);
  EXPECT_EQ(whole.width, 2);
  EXPECT_EQ(whole.height, 1);
  const veldrix::FileCheck cut = veldrix::check_text_file((folder.path / "a.csv").string());
  EXPECT_EQ(cut.code, VELDRIX_E_TRUNCATED);
  EXPECT_STREQ(cut.format, "CSV");
  EXPECT_EQ(cut.line, 4U);
  EXPECT_EQ(cut.message, "CSV file is truncated.");
  EXPECT_EQ(cut.detail, "line 4: ends inside row 1");
  const veldrix::FileCheck missing = veldrix::check_text_file((folder.path / "b.pix").string());
  EXPECT_EQ(missing.code, VELDRIX_E_CANNOT_OPEN);
  EXPECT_EQ(missing.message, "PIX file open error.");
  EXPECT_EQ(missing.line, 0U);
}

}  // namespace
