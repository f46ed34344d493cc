/*
 * Tests how the files of one call are checked against each other: which outputs would replace
 * another source or an earlier output, which outputs are noted as written, how each file is
 * counted and how the totals are worded. The tests on clashes build the call's record from the
 * sources, start one file at a time in it, write output files by hand in place of a conversion,
 * and then have them noted. That order matters, because the refusal expected of a later file rests
 * on the note made for an earlier one. What the console gets is gathered by a CapturedConsole and
 * compared whole.
 */
#include "cli/call_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/captured_console.h"
#include "test_support.h"

namespace {

// Joins leaf names to the path of a scratch folder. name() creates nothing, so each test chooses
// which of its files exist.
struct CallFolder {
  veldrix_test::ScratchFolder folder;
  std::string name(const char* leaf) const { return (folder.path / leaf).string(); }
};

// The wanted flags are derived from the names, so a flag and its name cannot disagree: an empty
// csv or gray means that this output is not asked for. The PIX name has no such flag and is taken
// as given.
veldrix::FileInCall file_of(const std::string& source, const std::string& pix,
                            const std::string& csv, const std::string& gray) {
  veldrix::FileInCall file;
  file.settings.src_name = source;
  file.settings.source_given = true;
  file.settings.pix_name = pix;
  file.settings.csv_wanted = !csv.empty();
  file.settings.csv_name = csv;
  file.settings.gray_wanted = !gray.empty();
  file.settings.gry_name = gray;
  return file;
}

// A PIX or CSV file that would replace another source of the call refuses
// its file; its own source is not the call's to check.
TEST(CallChecks, OutputOverAnotherSourceRefusesTheFile) {
  CallFolder call_folder;
  const std::string a = call_folder.name("a.bmp");
  const std::string b = call_folder.name("b.bmp");
  veldrix_test::write_file(a, "a");
  veldrix_test::write_file(b, "b");
  veldrix::CallFiles call = veldrix::start_call({a, b});
  // The checks below need both sources in the record, so a wrong count stops the test here.
  ASSERT_EQ(call.sources.size(), 2u);
  veldrix_test::CapturedConsole captured;
  // The file converted is b, and its CSV name is the path of a: the clash is with the other source
  // of the call, not with its own.
  veldrix::FileInCall over = file_of(b, call_folder.name("b.pix"), a, "");
  EXPECT_FALSE(veldrix::start_in_call(over, call, captured.console));
  EXPECT_TRUE(over.outputs.empty());
  // Standard output gets the short message, standard error the one that names the file, its output
  // and the source at risk. Both are compared whole, so a second message would fail as well.
  EXPECT_EQ(captured.output(), "CSV file would replace a file of this call.\n");
  EXPECT_EQ(captured.errors(),
            "veldrix: " + b + ": its CSV file " + a + " would replace the source " + a + "\n");
  // The PIX name is the file's own source. start_in_call() lets it pass; convert_file() is where
  // an output that is the source ends in status 1.
  veldrix::FileInCall own = file_of(a, a, "", "");
  EXPECT_TRUE(veldrix::start_in_call(own, call, captured.console));
  // This counts grayscale copies left out, so the refused CSV file above does not raise it.
  EXPECT_EQ(call.copies_refused, 0u);
}

// A copy that would replace an output written for an earlier file is left
// out alone, and the file counts as refused however it converts.
TEST(CallChecks, CopyOverAnEarlierOutputIsLeftOut) {
  CallFolder call_folder;
  const std::string first = call_folder.name("scan_0001.bmp");
  const std::string second = call_folder.name("scan_0002.bmp");
  // Without long names both sources lead to this copy: the first five characters of scan_0001 and
  // of scan_0002 are "scan_", and "g_" and ".bmp" go around them.
  const std::string copy = call_folder.name("g_scan_.bmp");
  veldrix::CallFiles call = veldrix::start_call({first, second});
  veldrix_test::CapturedConsole captured;
  veldrix::FileInCall earlier = file_of(first, call_folder.name("scan_0001.pix"), "", copy);
  ASSERT_TRUE(veldrix::start_in_call(earlier, call, captured.console));
  // No CSV file is asked for here, yet the list has its full length: an output that is not wanted
  // keeps its slot.
  EXPECT_EQ(earlier.outputs.size(), veldrix::program_outputs);
  // These two writes stand in for the conversion. They have to fall between start_in_call() and
  // note_outputs(), since only a file made after the start counts as new.
  veldrix_test::write_file(earlier.settings.pix_name, "p");
  veldrix_test::write_file(copy, "g");
  veldrix::note_outputs(earlier, call);
  ASSERT_EQ(call.written.size(), 2u);
  // The source is kept with each output because the message for a later clash names the file that
  // the output was written for.
  EXPECT_EQ(call.written[0].source, first);
  EXPECT_EQ(captured.output(), "");

  veldrix::FileInCall later = file_of(second, call_folder.name("scan_0002.pix"), "", copy);
  // Unlike a clash of the PIX or CSV file, a clash of the copy lets the file go on.
  ASSERT_TRUE(veldrix::start_in_call(later, call, captured.console));
  EXPECT_TRUE(later.copy_refused);
  // The copy is taken out of the settings themselves, so a conversion given these settings is not
  // asked for it.
  EXPECT_FALSE(later.settings.gray_wanted);
  EXPECT_EQ(later.settings.gry_name, "");
  EXPECT_EQ(call.copies_refused, 1u);
  // The text gathered so far was empty after the first file, so this line comes from the second
  // alone.
  EXPECT_EQ(captured.output(), "GrayscaleBMP file would replace a file of this call.\n");
  EXPECT_EQ(captured.errors(), "veldrix: " + second + ": its grayscale copy " + copy +
                                   " would replace the output written for " + first + "\n");
  // The conversion was whole, but a copy that was asked for is missing: 0 becomes 1.
  EXPECT_EQ(veldrix::status_in_call(later, veldrix::ExitStatus::complete),
            veldrix::ExitStatus::rejected);
  // The refused copy must not lower a graver status: 2 stays 2.
  EXPECT_EQ(veldrix::status_in_call(later, veldrix::ExitStatus::incomplete),
            veldrix::ExitStatus::incomplete);
  EXPECT_EQ(veldrix::status_in_call(earlier, veldrix::ExitStatus::complete),
            veldrix::ExitStatus::complete);
}

// Only the outputs a conversion put in place are noted: not one it left as
// it was, nor one it did not make.
TEST(CallChecks, NotesOnlyNewOutputs) {
  CallFolder call_folder;
  const std::string source = call_folder.name("s.bmp");
  const std::string csv = call_folder.name("s.csv");
  // This CSV file exists before the file is started and is not rewritten, so it stands for an
  // output left as it was.
  veldrix_test::write_file(csv, "earlier");
  veldrix::CallFiles call = veldrix::start_call({source});
  veldrix_test::CapturedConsole captured;
  veldrix::FileInCall file =
      file_of(source, call_folder.name("s.pix"), csv, call_folder.name("g_s.bmp"));
  ASSERT_TRUE(veldrix::start_in_call(file, call, captured.console));
  // Nothing was written since the start, as after a conversion that failed.
  veldrix::note_outputs(file, call);
  EXPECT_TRUE(call.written.empty());
  // The same file is started again and only its PIX file is written. Of the three outputs asked
  // for one is then noted: the CSV file is old and the copy was not made.
  ASSERT_TRUE(veldrix::start_in_call(file, call, captured.console));
  veldrix_test::write_file(file.settings.pix_name, "p");
  veldrix::note_outputs(file, call);
  ASSERT_EQ(call.written.size(), 1u);
  EXPECT_EQ(call.written[0].place.leaf, "s.pix");
}

// Places: one name in one folder is one place whether or not a file is
// there; two names of one file are one.
TEST(CallChecks, SamePlaces) {
  CallFolder call_folder;
  const std::string name = call_folder.name("x");
  const std::string other = call_folder.name("y");
  veldrix::ConversionSettings settings;
  settings.pix_name = name;
  settings.csv_wanted = true;
  settings.csv_name = other;
  // The indexes below rest on the order of the list: PIX first, the copy last.
  const std::vector<veldrix::Destination> places = veldrix::places_of(settings);
  ASSERT_EQ(places.size(), veldrix::program_outputs);
  EXPECT_EQ(places[2].leaf, "");  // no copy asked for
  // Neither file exists yet, so this can only go by the folder and the name in it.
  EXPECT_TRUE(veldrix::same(places[0], veldrix::find_destination(name)));
  EXPECT_FALSE(veldrix::same(places[0], places[1]));
#if !defined(_WIN32)
  // Now y is a link to x: two leaf names, one file. Both places are looked up anew, because those
  // in the list were taken before the files existed.
  veldrix_test::write_file(name, "x");
  std::filesystem::create_symlink(name, other);
  EXPECT_TRUE(veldrix::same(veldrix::find_destination(name), veldrix::find_destination(other)));
#endif
}

}  // namespace

namespace {

// The summary's words: each kind of end with its count, in one order, the
// way out for copies only where --long-names is not given yet.
TEST(CallChecks, SummaryWords) {
  using veldrix::ExitStatus;
  using veldrix::FileOutcome;
  // It follows the count of copies directly, before the counts of graver ends, and is left out
  // when long_names is already set.
  const std::string hint = " (--long-names names each copy after its whole name)";
  // Each row lists how the files ended, in an order that need not be that of the words. A call of
  // one file gets no summary, and quiet silences one only while no file failed.
  const struct {
    const char* what;
    std::vector<std::pair<FileOutcome, ExitStatus>> files;
    bool long_names;
    bool quiet;
    std::string text;
  } cases[] = {
      {"one file", {{FileOutcome::refused, ExitStatus::rejected}}, false, false, ""},
      {"all converted",
       {{FileOutcome::converted, ExitStatus::complete},
        {FileOutcome::converted, ExitStatus::complete}},
       false,
       false,
       "2 files converted"},
      {"all converted, quiet",
       {{FileOutcome::converted, ExitStatus::complete},
        {FileOutcome::converted, ExitStatus::complete}},
       false,
       true,
       ""},
      {"skipped, quiet",
       {{FileOutcome::converted, ExitStatus::complete},
        {FileOutcome::skipped, ExitStatus::complete}},
       false,
       true,
       ""},
      {"a failure is told with -q too",
       {{FileOutcome::refused, ExitStatus::rejected},
        {FileOutcome::converted, ExitStatus::complete}},
       false,
       true,
       "2 files: 1 converted, 1 refused"},
      {"one copy",
       {{FileOutcome::converted, ExitStatus::complete},
        {FileOutcome::copy_not_made, ExitStatus::rejected}},
       false,
       false,
       "2 files: 1 converted, 1 copy not made" + hint},
      {"copies, long names",
       {{FileOutcome::copy_not_made, ExitStatus::rejected},
        {FileOutcome::copy_not_made, ExitStatus::rejected}},
       true,
       false,
       "2 files: 2 copies not made"},
      {"every kind in order",
       {{FileOutcome::refused, ExitStatus::rejected},
        {FileOutcome::not_whole, ExitStatus::incomplete},
        {FileOutcome::copy_not_made, ExitStatus::rejected},
        {FileOutcome::copy_not_made, ExitStatus::rejected},
        {FileOutcome::skipped, ExitStatus::complete},
        {FileOutcome::converted, ExitStatus::complete}},
       false,
       false,
       "6 files: 1 converted, 1 skipped (their outputs exist), 2 copies not made" + hint +
           ", 1 not converted whole, 1 refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    veldrix::CallTally tally;
    for (const auto& [outcome, status] : c.files) {
      // The outcome's number is its index in counts, so the enum and the array have to stay in
      // step.
      ++tally.counts[static_cast<std::size_t>(outcome)];
      // The worst status is filled along with the counts, as the summary is given the whole tally.
      tally.worst = veldrix::worse(tally.worst, status);
    }
    const veldrix::SummaryLine line = veldrix::summary_text(tally, c.long_names, c.quiet);
    // The text is taken by its length and not up to a closing zero.
    EXPECT_EQ(std::string(line.text, line.length), c.text);
  }
}

// How a file of the call ended, from its conversion's status and the
// call's own refusals.
TEST(CallChecks, CountsEachFileOnce) {
  using veldrix::ExitStatus;
  using veldrix::FileOutcome;
  // The flags that start_in_call() would set are set by hand here, so no folder or console is
  // needed.
  veldrix::FileInCall plain;
  veldrix::FileInCall copy_refused;
  copy_refused.copy_refused = true;
  veldrix::FileInCall skipped;
  skipped.skipped = true;
  // In a row, converted is what the conversion returned and status is what the call makes of it. A
  // refused copy shows only when the conversion was complete: with a rejected or incomplete
  // conversion the file goes under that kind instead, so it is never counted twice.
  const struct {
    const veldrix::FileInCall* file;
    ExitStatus converted;
    FileOutcome outcome;
    ExitStatus status;
  } cases[] = {
      {&plain, ExitStatus::complete, FileOutcome::converted, ExitStatus::complete},
      {&plain, ExitStatus::rejected, FileOutcome::refused, ExitStatus::rejected},
      {&plain, ExitStatus::incomplete, FileOutcome::not_whole, ExitStatus::incomplete},
      {&copy_refused, ExitStatus::complete, FileOutcome::copy_not_made, ExitStatus::rejected},
      {&copy_refused, ExitStatus::rejected, FileOutcome::refused, ExitStatus::rejected},
      {&copy_refused, ExitStatus::incomplete, FileOutcome::not_whole, ExitStatus::incomplete},
      {&skipped, ExitStatus::complete, FileOutcome::skipped, ExitStatus::complete},
  };
  for (const auto& c : cases) {
    // A fresh tally for each row makes the count of 1 and the worst status this file's own.
    veldrix::CallTally tally;
    EXPECT_EQ(veldrix::count_file(tally, *c.file, c.converted), c.outcome);
    EXPECT_EQ(tally.worst, c.status);
    EXPECT_EQ(tally.counts[static_cast<std::size_t>(c.outcome)], 1u);
  }
}

}  // namespace
