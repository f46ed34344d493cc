#include "cli/reports.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/captured_console.h"
#include "test_support.h"

namespace {

// A clash of the PIX file with its source, whose name must be quoted on
// standard error (a DEL byte in it): both names are shown as names,
// and nothing is glued on or cut off the words between them.
TEST(Reports, ProblemNamingAnotherFile) {
  veldrix_test::ScratchFolder folder;
  const std::string source = (folder.path / "a\177b.bmp").string();
  veldrix_test::write_file(source, veldrix_test::worked_example_bitmap());
  veldrix_context* const context = veldrix_test::converted_context(source, source);
  ASSERT_EQ(veldrix_last_error(context), VELDRIX_E_PIX_IS_SOURCE);
  veldrix_test::CapturedConsole captured;
  veldrix::say(captured.console, "0");  // a progress value showing
  captured.console.progress_showing = true;
  veldrix::report(captured.console, context, source);
  const std::string shown = veldrix::shown_name(source);
  EXPECT_EQ(captured.output(), "0\nPIX file would replace the source.\n");
  EXPECT_EQ(captured.errors(), "veldrix: " + shown + ": is the source " + shown + "\n");
  EXPECT_FALSE(captured.console.progress_showing);
  veldrix_context_free(context);
}

// A message of standard error alone: what standard output holds is dropped.
TEST(Reports, ToldOnStandardErrorAlone) {
  veldrix_test::ScratchFolder folder;
  const std::string source = (folder.path / "s.bmp").string();
  const std::string pix = (folder.path / "s.pix").string();
  veldrix_test::write_file(source, veldrix_test::worked_example_bitmap());
  veldrix_test::write_file(pix, "");
  veldrix::ByteWriter pix_writer;
  ASSERT_TRUE(veldrix::open_writer(pix_writer, pix));
  veldrix_context* const context = veldrix_test::converted_context(source, pix, pix_writer.file);
  ASSERT_EQ(veldrix_last_error(context), VELDRIX_E_CONSOLE_IS_PIX);
  veldrix_test::CapturedConsole captured;
  veldrix::say(captured.console, "held back");
  veldrix::report(captured.console, context, source);
  EXPECT_EQ(captured.output(), "");
  EXPECT_EQ(captured.errors(), "veldrix: PIX file would receive the console output.\n");
  veldrix_context_free(context);
  EXPECT_TRUE(veldrix::close_writer(pix_writer));
}

// The lines of standard error, whole; a name with a newline is quoted, a
// quote alone is not.
TEST(Reports, LinesOnStandardError) {
  veldrix_test::CapturedConsole captured;
  veldrix::say(captured.console, "before ");
  veldrix::tell_file(captured.console, "a\nb", "why");
  veldrix::tell_file(captured.console, "x", "is the same file as", "y");
  veldrix::tell(captured.console, {{"n="}, veldrix::name_piece("'")});
  veldrix::say_heading(captured.console, "f.bmp");
  veldrix::report_no_memory(captured.console, "m");
  EXPECT_EQ(captured.output(), "before f.bmp:\nNot enough memory.\n");
  EXPECT_EQ(captured.errors(),
            "veldrix: 'a'$'\\n''b': why\n"
            "veldrix: x: is the same file as y\n"
            "veldrix: n='\n"
            "veldrix: m: not enough memory\n");
}

// A line longer than the room on the stack goes out in pieces, whole.
TEST(Reports, LongLineInPieces) {
  veldrix_test::CapturedConsole captured;
  const std::string name(3000, 'n');
  veldrix::tell_file(captured.console, name, "cause");
  EXPECT_EQ(captured.errors(), "veldrix: " + name + ": cause\n");
}

// The detail line, the progress of each row, the trace and the completion
// lines of one conversion, as its callbacks show them.
TEST(Reports, ConversionTexts) {
  veldrix_test::ScratchFolder folder;
  const std::string source = (folder.path / "s.bmp").string();
  const std::string pix = (folder.path / "s.pix").string();
  veldrix_test::write_file(source, veldrix_test::worked_example_bitmap());
  veldrix_context* const context = veldrix_context_new();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(veldrix_source_path(context, source.c_str()), VELDRIX_OK);
  ASSERT_EQ(veldrix_output_path(context, VELDRIX_PIX, pix.c_str()), VELDRIX_OK);
  ASSERT_EQ(veldrix_open(context), VELDRIX_OK);
  veldrix_test::CapturedConsole captured;
  veldrix::ConsoleView view{captured.console, context, {}};
  veldrix::show_progress(&view, 0, 2);
  veldrix::show_trace(&view, 1, 0, 0x0a, 0xb0, 0xff, 0x7f);
  veldrix::show_progress(&view, 1, 2);
  veldrix::show_progress(&view, 2, 2);
  EXPECT_TRUE(captured.console.progress_showing);
  ASSERT_EQ(veldrix_convert(context), VELDRIX_OK);
  EXPECT_EQ(veldrix::show_end(source, captured.console, context, VELDRIX_OK),
            veldrix::ExitStatus::complete);
  EXPECT_FALSE(captured.console.progress_showing);
  veldrix_context_free(context);
  EXPECT_EQ(captured.output(),
            "BMP detail : width=3, height=2\n"
            "\ty=1\tx=0\tr=ff\tg=b0\tb=a\tgray=7f\n"
            "050%\r100%\r\nComplate!\n\n" +
                std::string(veldrix::owner_notice) + "\t\t" + veldrix::owner_web_address + "\n");
  EXPECT_EQ(captured.errors(), "");
}

// Outputs not placed: the problem told, with its status.
TEST(Reports, EndWithoutOutputs) {
  veldrix_context* const context = veldrix_context_new();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(veldrix_source_path(context, "missing.bmp"), VELDRIX_OK);
  const veldrix_error opened = veldrix_open(context);
  ASSERT_EQ(opened, VELDRIX_E_CANNOT_OPEN);
  veldrix_test::CapturedConsole captured;
  EXPECT_EQ(veldrix::show_end("missing.bmp", captured.console, context, opened),
            veldrix::ExitStatus::rejected);
  veldrix_context_free(context);
  EXPECT_EQ(captured.output(), "BMP file open error.\n");
  EXPECT_EQ(captured.errors(), "veldrix: missing.bmp: No such file or directory\n");
}

}  // namespace
