/*
 * Checks what an argument vector turns into: the request, the switches, the sources, the warnings,
 * the output names and the texts shown. The tables hold the arguments with the result expected of
 * them, and the loops run each row under a trace label that tells which one failed. parse_line()
 * calls the parser alone; parse() goes on from its result to the settings of the first source and
 * the name listing. The rule sets are passed in as data, so DOS names are tested on a POSIX system
 * too, and the other way round.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/source.h"

namespace {

using veldrix::ConversionSettings;
using veldrix::NameRules;

// What parse_command_line returns for the arguments after the program name.
struct Parsed {
  // True only for a request to convert. For the others the settings keep their defaults and
  // console holds the text that came with the request.
  bool goes_on = false;
  ConversionSettings settings;
  // For a conversion this is the listing of names, which is empty without "-d".
  std::string console;
};

// Puts a program name in front, since the scan starts at index 1; no arguments at all gives a
// count of 1. The pointers lead into the caller's strings, and no null pointer closes the vector,
// so the count alone bounds the scan.
veldrix::CommandLine parse_line(const std::vector<std::string>& arguments, const NameRules& rules) {
  std::vector<const char*> argv{"veldrix"};
  for (const auto& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  return veldrix::parse_command_line(static_cast<int>(argv.size()), argv.data(), rules);
}

// The first file's settings, and the text shown before its conversion.
Parsed parse(const std::vector<std::string>& arguments, const NameRules& rules) {
  const veldrix::CommandLine line = parse_line(arguments, rules);
  if (line.request != veldrix::Request::convert) {
    return {false, {}, line.text};
  }
  // Taking the front is sound because a request to convert has at least one entry in its sources:
  // a call with no file, such as "-c" alone, has one empty name there, and source_given tells the
  // two apart.
  const ConversionSettings settings =
      veldrix::settings_for(line.switches, line.sources.front(), line.switches.source_given, rules);
  return {true, settings, veldrix::name_listing(settings, rules)};
}

// One call and the names expected of it. A name is empty where that output was not asked for.
struct NamingCase {
  std::vector<std::string> arguments;
  const char* src;
  const char* pix;
  const char* csv;
  const char* gry;
};

// Parses one row under the given rules and compares all four names. The label spells out the
// arguments, so that a failure in a long table can be traced to its row.
void expect_names(const NamingCase& c, const NameRules& rules) {
  std::string label;
  for (const auto& argument : c.arguments) {
    label += argument + " ";
  }
  SCOPED_TRACE(label);
  const Parsed parsed = parse(c.arguments, rules);
  EXPECT_TRUE(parsed.goes_on);
  EXPECT_EQ(parsed.settings.src_name, c.src);
  EXPECT_EQ(parsed.settings.pix_name, c.pix);
  EXPECT_EQ(parsed.settings.csv_name, c.csv);
  EXPECT_EQ(parsed.settings.gry_name, c.gry);
  // The rows passed here have no "-d", so nothing may be shown before the conversion.
  EXPECT_EQ(parsed.console, "");
}

// The PIX and CSV names keep the source up to and including its last "." and add their three
// letters, wherever that "." stands. In SUB.DIR\pic it stands in the folder part, which gives
// SUB.pix; in ..\pic it is the second character, which gives ..pix; photo has none, which gives
// photopix.
TEST(OutputNames, DosRules) {
  // The copy's name is the folder, "g_", the first five characters of the base name and ".bmp".
  // C:\PICS\SUNSET.BMP gives C:\PICS\g_SUNSE.bmp; without a folder ".\" stands in its place. Only
  // "\" ends a folder here, so dir/pic.bmp is all base name and is cut to "dir/p". In my.pic.bmp
  // just the last "." ends the base name, so the cut gives "my.pi".
  const NamingCase cases[] = {
      {{"-c", "-g", "photo.bmp"}, "photo.bmp", "photo.pix", "photo.csv", ".\\g_photo.bmp"},
      {{"-g", "picture1.bmp"}, "picture1.bmp", "picture1.pix", "", ".\\g_pictu.bmp"},
      {{"-g", "ab.bmp"}, "ab.bmp", "ab.pix", "", ".\\g_ab.bmp"},
      {{"-g", "abcd.bmp"}, "abcd.bmp", "abcd.pix", "", ".\\g_abcd.bmp"},
      {{"-g", "abcde.bmp"}, "abcde.bmp", "abcde.pix", "", ".\\g_abcde.bmp"},
      {{"-c", "-g", "C:\\PICS\\SUNSET.BMP"},
       "C:\\PICS\\SUNSET.BMP",
       "C:\\PICS\\SUNSET.pix",
       "C:\\PICS\\SUNSET.csv",
       "C:\\PICS\\g_SUNSE.bmp"},
      {{"-g", "my.pic.bmp"}, "my.pic.bmp", "my.pic.pix", "", ".\\g_my.pi.bmp"},
      {{"-g", "..\\x\\pic.bmp"}, "..\\x\\pic.bmp", "..\\x\\pic.pix", "", "..\\x\\g_pic.bmp"},
      {{"-c", "-g", "SUB.DIR\\pic"}, "SUB.DIR\\pic", "SUB.pix", "SUB.csv", ".\\g_SUB.bmp"},
      {{"-g", "dir/pic.bmp"}, "dir/pic.bmp", "dir/pic.pix", "", ".\\g_dir/p.bmp"},
      {{"-g", "..\\pic"}, "..\\pic", "..pix", "", ".\\g_.bmp"},
      {{"-c", "-g", "photo"}, "photo", "photopix", "photocsv", ".\\g_photo.bmp"},
      {{"-g", "A:PIC.BMP"}, "A:PIC.BMP", "A:PIC.pix", "", ".\\g_A:PIC.bmp"},
      {{"-g", "g_g_g_g.bmp"}, "g_g_g_g.bmp", "g_g_g_g.pix", "", ".\\g_g_g_g.bmp"},
      // Trailing dots of the cut base name go, and so can all of it.
      {{"-g", "ab...c.bmp"}, "ab...c.bmp", "ab...c.pix", "", ".\\g_ab.bmp"},
      {{"-g", "....bmp"}, "....bmp", "....pix", "", ".\\g_.bmp"},
      {{"/pics/pic.bmp"}, "", "pix", "", ""},
  };
  // Two rows show that naming itself judges nothing. For g_g_g_g.bmp the five characters "g_g_g"
  // lead back to the source's own file name, a clash left to the conversion. In the last row "/"
  // starts a switch under these rules, so no source remains and the PIX name is the bare three
  // letters.
  for (const auto& c : cases) {
    expect_names(c, veldrix::dos_rules);
  }
}

TEST(OutputNames, PosixRules) {
  // Here "/" and "\" both end a folder, and the later of the two counts: a\b/c.bmp gives
  // a\b/g_c.bmp, and a/b\c.bmp gives a/b\g_c.bmp. The folder put before a bare name is "./". The
  // rule of the last "." is the same as for DOS, so sub.dir/pic still gives sub.pix.
  const NamingCase cases[] = {
      {{"-c", "-g", "photo.bmp"}, "photo.bmp", "photo.pix", "photo.csv", "./g_photo.bmp"},
      {{"-g", "picture1.bmp"}, "picture1.bmp", "picture1.pix", "", "./g_pictu.bmp"},
      {{"-g", "dir/pic.bmp"}, "dir/pic.bmp", "dir/pic.pix", "", "dir/g_pic.bmp"},
      {{"-g", "..\\x\\pic.bmp"}, "..\\x\\pic.bmp", "..\\x\\pic.pix", "", "..\\x\\g_pic.bmp"},
      {{"-c", "-g", "/pics/SUNSET.BMP"},
       "/pics/SUNSET.BMP",
       "/pics/SUNSET.pix",
       "/pics/SUNSET.csv",
       "/pics/g_SUNSE.bmp"},
      {{"-g", "a\\b/c.bmp"}, "a\\b/c.bmp", "a\\b/c.pix", "", "a\\b/g_c.bmp"},
      {{"-g", "a/b\\c.bmp"}, "a/b\\c.bmp", "a/b\\c.pix", "", "a/b\\g_c.bmp"},
      {{"-c", "-g", "sub.dir/pic"}, "sub.dir/pic", "sub.pix", "sub.csv", "./g_sub.bmp"},
      {{"-g", "../pic"}, "../pic", "..pix", "", "./g_.bmp"},
      {{"-c", "-g", "photo"}, "photo", "photopix", "photocsv", "./g_photo.bmp"},
      {{"-g", "my.pic.bmp"}, "my.pic.bmp", "my.pic.pix", "", "./g_my.pi.bmp"},
  };
  for (const auto& c : cases) {
    expect_names(c, veldrix::posix_rules);
  }
}

TEST(OutputNames, LongNamesAreNotCut) {
  // Far longer than common file systems take for one name, but only text is made here. The PIX and
  // CSV names must carry all 400 letters, while the copy still takes five.
  const std::string base(400, 'n');
  const Parsed parsed = parse({"-c", "-g", base + ".bmp"}, veldrix::posix_rules);
  EXPECT_EQ(parsed.settings.pix_name, base + ".pix");
  EXPECT_EQ(parsed.settings.csv_name, base + ".csv");
  EXPECT_EQ(parsed.settings.gry_name, "./g_nnnnn.bmp");
}

// --long-names keeps the whole file part in the copy's name; the other
// names do not change.
TEST(OutputNames, LongNamesSwitch) {
  // The switch works before or after "-g". The ending of the copy is ".bmp" whatever the source's
  // was, as for IMG_1234.JPG. Dots at the end of the base name stay, unlike in a cut name:
  // x....bmp has the base name "x...", which gives g_x....bmp, where the short form drops such
  // dots and makes g_ab.bmp of ab...c.bmp.
  const NamingCase cases[] = {
      {{"--long-names", "-g", "scan_001.bmp"},
       "scan_001.bmp",
       "scan_001.pix",
       "",
       "./g_scan_001.bmp"},
      {{"-g", "--long-names", "-c", "IMG_1234.JPG"},
       "IMG_1234.JPG",
       "IMG_1234.pix",
       "IMG_1234.csv",
       "./g_IMG_1234.bmp"},
      {{"--long-names", "-g", "dir/my.pic.bmp"},
       "dir/my.pic.bmp",
       "dir/my.pic.pix",
       "",
       "dir/g_my.pic.bmp"},
      {{"--long-names", "-g", "photo"}, "photo", "photopix", "", "./g_photo.bmp"},
      // Only the "." that ends the stem goes.
      {{"--long-names", "-g", "x....bmp"}, "x....bmp", "x....pix", "", "./g_x....bmp"},
      {{"--long-names", "-g", ".bmp"}, ".bmp", ".pix", "", "./g_.bmp"},
  };
  for (const auto& c : cases) {
    expect_names(c, veldrix::posix_rules);
  }
  const std::string base(300, 'n');
  EXPECT_EQ(parse({"--long-names", "-g", base + ".bmp"}, veldrix::posix_rules).settings.gry_name,
            "./g_" + base + ".bmp");
  // The folder part and its separator follow the DOS rules, with the whole base name kept: SUNSET
  // instead of SUNSE.
  expect_names({{"--long-names", "-g", "C:\\PICS\\SUNSET.BMP"},
                "C:\\PICS\\SUNSET.BMP",
                "C:\\PICS\\SUNSET.pix",
                "",
                "C:\\PICS\\g_SUNSET.bmp"},
               veldrix::dos_rules);
}

// The copy's five characters: whole characters of a name that is valid
// UTF-8, five bytes of any other.
TEST(OutputNames, CopyNamesCutAfterWholeCharacters) {
  // Characters are counted, not bytes. 日本語の名前 has six of three bytes each; five are kept, which is
  // 15 bytes of 18. ab日本語の keeps two letters and three characters, 11 bytes. Dots go after the
  // cut: café..x is first cut to "café." and then loses its dot. In the last row one bad byte
  // after the fifth character makes the whole name count as bytes, so the cut falls inside the
  // second character.
  const NamingCase cases[] = {
      {{"-g", "日本語.bmp"}, "日本語.bmp", "日本語.pix", "", "./g_日本語.bmp"},
      {{"-g", "日本語の名前.bmp"},
       "日本語の名前.bmp",
       "日本語の名前.pix",
       "",
       "./g_日本語の名.bmp"},
      {{"-g", "ab日本語の.bmp"}, "ab日本語の.bmp", "ab日本語の.pix", "", "./g_ab日本語.bmp"},
      {{"-g", "é.bmp"}, "é.bmp", "é.pix", "", "./g_é.bmp"},
      {{"-g", "café..x.bmp"}, "café..x.bmp", "café..x.pix", "", "./g_café.bmp"},
      {{"-g",
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xF0\x9F\x98\x84"
        "\xF0\x9F\x98\x85.bmp"},
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xF0\x9F\x98\x84"
       "\xF0\x9F\x98\x85.bmp",
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xF0\x9F\x98\x84"
       "\xF0\x9F\x98\x85.pix",
       "",
       "./g_\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xF0\x9F\x98\x84.bmp"},
      {{"-g", "dir/日本語の名前.bmp"},
       "dir/日本語の名前.bmp",
       "dir/日本語の名前.pix",
       "",
       "dir/g_日本語の名.bmp"},
      // Not UTF-8: a Latin-1 name, a sequence cut short, an overlong "/", a
      // surrogate, a value past U+10FFFF. Five bytes, as before.
      {{"-g", "caf\xE9s\xE9.bmp"}, "caf\xE9s\xE9.bmp", "caf\xE9s\xE9.pix", "", "./g_caf\xE9s.bmp"},
      {{"-g", "abcd\xE6\x97.bmp"}, "abcd\xE6\x97.bmp", "abcd\xE6\x97.pix", "", "./g_abcd\xE6.bmp"},
      {{"-g",
        "\xC0\xAF"
        "abcd.bmp"},
       "\xC0\xAF"
       "abcd.bmp",
       "\xC0\xAF"
       "abcd.pix",
       "",
       "./g_\xC0\xAF"
       "abc.bmp"},
      {{"-g", "\xED\xA0\x80xyz.bmp"},
       "\xED\xA0\x80xyz.bmp",
       "\xED\xA0\x80xyz.pix",
       "",
       "./g_\xED\xA0\x80xy.bmp"},
      {{"-g", "\xF4\x90\x80\x80xyz.bmp"},
       "\xF4\x90\x80\x80xyz.bmp",
       "\xF4\x90\x80\x80xyz.pix",
       "",
       "./g_\xF4\x90\x80\x80x.bmp"},
      // Valid up to the cut, invalid after it: the whole name decides.
      {{"-g", "日本語の名\xFF.bmp"},
       "日本語の名\xFF.bmp",
       "日本語の名\xFF.pix",
       "",
       "./g_\xE6\x97\xA5\xE6\x9C.bmp"},
  };
  // Some literals in the table are split before "abcd" because a hex escape in C++ runs on over
  // every hex digit that follows: "\xAFabcd" in one piece would be read as a single number too
  // large for a character.
  for (const auto& c : cases) {
    expect_names(c, veldrix::posix_rules);
  }
}

// -o DIR: every output in DIR under its usual file name.
TEST(OutputNames, OutputFolder) {
  // Only the file part of each name moves into the folder, and a separator is added unless the
  // folder ends in one: "out" and "out/" both give out/photo.pix. The last "-o" wins. In the last
  // row the PIX name is formed from the whole source first, sub.dir/pic to sub.pix, and then
  // placed in b; dropping the folder first would have given b/picpix.
  const NamingCase posix[] = {
      {{"-c", "-g", "-o", "out", "photo.bmp"},
       "photo.bmp",
       "out/photo.pix",
       "out/photo.csv",
       "out/g_photo.bmp"},
      {{"-c", "-g", "--output-dir", "out/", "pics/sub/photo.bmp"},
       "pics/sub/photo.bmp",
       "out/photo.pix",
       "out/photo.csv",
       "out/g_photo.bmp"},
      {{"-g", "--long-names", "-o", "/tmp", "/pics/scan_001.bmp"},
       "/pics/scan_001.bmp",
       "/tmp/scan_001.pix",
       "",
       "/tmp/g_scan_001.bmp"},
      {{"-c", "-o", "a", "-o", "b", "sub.dir/pic"}, "sub.dir/pic", "b/sub.pix", "b/sub.csv", ""},
  };
  for (const auto& c : posix) {
    expect_names(c, veldrix::posix_rules);
  }
  // The separator added after the folder is that of the rule set, and the source's own drive and
  // folder are gone from the output names.
  expect_names({{"-c", "-g", "-o", "D:\\OUT", "C:\\PICS\\SUNSET.BMP"},
                "C:\\PICS\\SUNSET.BMP",
                "D:\\OUT\\SUNSET.pix",
                "D:\\OUT\\SUNSET.csv",
                "D:\\OUT\\g_SUNSE.bmp"},
               veldrix::dos_rules);
  // The listing shows the folder of "-o" in both of its gry lines: first the folder the copy goes
  // into, then the copy's full name.
  const Parsed traced = parse({"-d", "-g", "-o", "out", "dir/photo.bmp"}, veldrix::posix_rules);
  EXPECT_EQ(traced.console,
            "gry=out/\nargv=dir/photo.bmp\nsrc=dir/photo.bmp\npix=out/photo.pix\ncsv=\n"
            "gry=out/g_photo.bmp\n\n");
}

// A group of the letters c, g and d after one "-" is each of them; any other
// letter makes the whole group unknown. "/" groups where "/" is a switch
// (DOS); where it starts a path (POSIX) "/cg" is a file's name.
TEST(SwitchScan, GroupedSwitches) {
  // One call with the switches, sources and warnings it must give. posix picks the rule set,
  // because the same "/cg" is a group under one and a file under the other.
  struct Case {
    std::vector<std::string> arguments;
    bool posix;
    bool csv, gray, trace;
    std::vector<std::string> sources;
    std::vector<std::string> warnings;
  };
  // A group counts whole or not at all: "-cx" does not even set c, while a "-g" after it still
  // works. Letter case and a trailing blank matter, so "-cG" and "-gcd " are unknown. Under the
  // POSIX rules "/cg" is the first file, yet "/c" and "/g" standing alone are switches there too.
  const Case cases[] = {
      {{"-cg", "a.bmp"}, true, true, true, false, {"a.bmp"}, {}},
      {{"-gc", "a.bmp"}, true, true, true, false, {"a.bmp"}, {}},
      {{"-cgd", "a.bmp"}, true, true, true, true, {"a.bmp"}, {}},
      {{"-dg", "a.bmp"}, false, false, true, true, {"a.bmp"}, {}},
      {{"-cc", "a.bmp"}, true, true, false, false, {"a.bmp"}, {}},
      {{"-cx", "a.bmp"}, true, false, false, false, {"a.bmp"}, {"-cx: unknown switch, ignored"}},
      {{"-cG", "-c-", "--c", "-gcd ", "a.bmp"},
       true,
       false,
       false,
       false,
       {"a.bmp"},
       {"-cG: unknown switch, ignored", "-c-: unknown switch, ignored",
        "--c: unknown switch, ignored", "-gcd : unknown switch, ignored"}},
      {{"-cx", "-g", "a.bmp"},
       true,
       false,
       true,
       false,
       {"a.bmp"},
       {"-cx: unknown switch, ignored"}},
      {{"/cg", "a.bmp"}, false, true, true, false, {"a.bmp"}, {}},
      {{"/cgd", "a.bmp"}, false, true, true, true, {"a.bmp"}, {}},
      {{"/cx", "a.bmp"}, false, false, false, false, {"a.bmp"}, {"/cx: unknown switch, ignored"}},
      {{"/cg", "a.bmp"}, true, false, false, false, {"/cg", "a.bmp"}, {}},
      {{"/c", "/g", "a.bmp"}, true, true, true, false, {"a.bmp"}, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& argument : c.arguments) {
      label += argument + " ";
    }
    SCOPED_TRACE(label + (c.posix ? "(posix)" : "(dos)"));
    const veldrix::CommandLine line =
        parse_line(c.arguments, c.posix ? veldrix::posix_rules : veldrix::dos_rules);
    // Unknown switches bring a warning but do not stop the call, so each row here must still be a
    // conversion.
    EXPECT_EQ(line.request, veldrix::Request::convert);
    EXPECT_EQ(line.switches.csv_wanted, c.csv);
    EXPECT_EQ(line.switches.gray_wanted, c.gray);
    EXPECT_EQ(line.switches.trace_wanted, c.trace);
    // Sources and warnings are compared as whole lists, so an extra entry or another order fails.
    EXPECT_EQ(line.sources, c.sources);
    EXPECT_EQ(line.warnings, c.warnings);
  }
}

// The settings of the first file after a scan. src is empty and source_given false when the
// arguments hold no file.
struct ScanCase {
  std::vector<std::string> arguments;
  bool slash_starts_path;  // which rule set
  const char* src;
  bool csv, gray, trace, source_given;
};

TEST(SwitchScan, TakesSwitchesUntilTheSource) {
  // Under the DOS rules a lone "/" is passed over and the next argument is the source; under the
  // POSIX rules it is a path and so the source itself. A lone "-" is a source under both. "-C" and
  // "-c " are skipped as unknown, but a later "-cg" still counts. Of several files only the first
  // shows here, since parse() looks at no other.
  const ScanCase cases[] = {
      {{"pic.bmp", "other.bmp"}, false, "pic.bmp", false, false, false, true},
      {{"/", "pic.bmp"}, false, "pic.bmp", false, false, false, true},
      {{"-", "pic.bmp"}, false, "-", false, false, false, true},  // standard input
      {{"-C", "-cg", "-c ", "-gd", "pic.bmp"}, false, "pic.bmp", true, true, true, true},
      {{"-C", "-c ", "-cx", "-G", "pic.bmp"}, false, "pic.bmp", false, false, false, true},
      {{"/c", "/g", "/d", "pic.bmp"}, false, "pic.bmp", true, true, true, true},
      {{"-c", "-c", "-g", "-d", "-d", "pic.bmp"}, false, "pic.bmp", true, true, true, true},
      {{"/pics/pic.bmp"}, false, "", false, false, false, false},
      {{"-c"}, false, "", true, false, false, false},
      // POSIX: "/" arguments other than the switches are paths.
      {{"/pics/pic.bmp"}, true, "/pics/pic.bmp", false, false, false, true},
      {{"/c", "/g", "/d", "/x.bmp"}, true, "/x.bmp", true, true, true, true},
      {{"/", "pic.bmp"}, true, "/", false, false, false, true},
      {{"-", "pic.bmp"}, true, "-", false, false, false, true},
  };
  for (const auto& c : cases) {
    const NameRules& rules = c.slash_starts_path ? veldrix::posix_rules : veldrix::dos_rules;
    SCOPED_TRACE(c.arguments.front() + (c.slash_starts_path ? " (posix)" : " (dos)"));
    const Parsed parsed = parse(c.arguments, rules);
    // Switches without a file, as in the row with "-c" alone, still make a request to convert.
    // Only a call with no arguments at all gets the usage text.
    EXPECT_TRUE(parsed.goes_on);
    EXPECT_EQ(parsed.settings.src_name, c.src);
    EXPECT_EQ(parsed.settings.csv_wanted, c.csv);
    EXPECT_EQ(parsed.settings.gray_wanted, c.gray);
    EXPECT_EQ(parsed.settings.trace_wanted, c.trace);
    EXPECT_EQ(parsed.settings.source_given, c.source_given);
  }
}

TEST(Usage, NoArgumentsPrintsTheUsageText) {
  for (const NameRules* rules : {&veldrix::dos_rules, &veldrix::posix_rules}) {
    // The expected text is put together with the rule set's own line end, so one body checks both
    // "\r\n" and "\n".
    const std::string end(rules->line_end);
    const Parsed parsed = parse({}, *rules);
    EXPECT_FALSE(parsed.goes_on);
    // The text is compared whole, tabs and empty lines included, so a change of its wording has to
    // be made here as well.
    EXPECT_EQ(parsed.console,
              "VELDRIX [-c] [-g] filename" + end + end + "-c\t\tMake CSV file." + end +
                  "-g\t\tMake GrayscaleBMP file." + end + "filename\t24bit color BMP file." + end +
                  end + veldrix::owner_notice + end + veldrix::owner_web_address + end + end);
  }
}

TEST(NameListing, TraceSwitchListsTheNames) {
  struct ListingCase {
    std::vector<std::string> arguments;
    const NameRules* rules;
    const char* console;
  };
  // The first gry line, with the folder alone, appears only with "-g"; the last one appears in
  // each listing and is empty without a copy. When no file is named, argv is shown as (NULL) and
  // src is empty, while the PIX name is still formed. The last row has no "-d" and so no listing.
  const ListingCase cases[] = {
      {{"-d", "-g", "photo.bmp"},
       &veldrix::dos_rules,
       "gry=.\\\r\nargv=photo.bmp\r\nsrc=photo.bmp\r\npix=photo.pix\r\ncsv=\r\n"
       "gry=.\\g_photo.bmp\r\n\r\n"},
      {{"-d", "-g", "photo.bmp"},
       &veldrix::posix_rules,
       "gry=./\nargv=photo.bmp\nsrc=photo.bmp\npix=photo.pix\ncsv=\ngry=./g_photo.bmp\n\n"},
      {{"-d", "-c", "dir/x.y.bmp"},
       &veldrix::posix_rules,
       "argv=dir/x.y.bmp\nsrc=dir/x.y.bmp\npix=dir/x.y.pix\ncsv=dir/x.y.csv\ngry=\n\n"},
      {{"-d"}, &veldrix::posix_rules, "argv=(NULL)\nsrc=\npix=pix\ncsv=\ngry=\n\n"},
      {{"-g", "photo.bmp"}, &veldrix::posix_rules, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.console);
    EXPECT_EQ(parse(c.arguments, *c.rules).console, c.console);
  }
}

// The files after the switches, "--", and the mistakes and requests that
// stop the scan: every field of the result for each call.
TEST(SwitchScan, FilesRequestsAndWarnings) {
  using veldrix::Request;
  // sources holds what was gathered before the scan ended, which for a mistake or a request may be
  // less than the arguments named.
  struct Case {
    std::vector<std::string> arguments;
    bool posix;
    Request request;
    std::vector<std::string> sources;
    std::vector<std::string> warnings;
  };
  // After "--" everything is a file, "-c" included. A switch after the first file stops the scan:
  // the sources keep the files before it, and the warning names the first file, so with a.bmp,
  // b.bmp and "/g" it says "after a.bmp". Under the POSIX rules /x.bmp after a file is another
  // file, under the DOS rules a misplaced switch. "--help" ends the scan before a.bmp is taken,
  // but is itself misplaced once a file has come.
  const Case cases[] = {
      {{"a.bmp", "b.bmp", "c.bmp"}, true, Request::convert, {"a.bmp", "b.bmp", "c.bmp"}, {}},
      {{"-c", "--", "-x.bmp", "-c"}, true, Request::convert, {"-x.bmp", "-c"}, {}},
      {{"a.bmp", "--", "-x.bmp"}, true, Request::convert, {"a.bmp", "-x.bmp"}, {}},
      {{"--"}, true, Request::convert, {""}, {}},
      {{"-cg", "-C", "--csv", "a.bmp"},
       true,
       Request::convert,
       {"a.bmp"},
       {"-C: unknown switch, ignored", "--csv: unknown switch, ignored"}},
      {{"-o", "out", "--output-dir", "o2", "a.bmp"}, true, Request::convert, {"a.bmp"}, {}},
      {{"-o"}, true, Request::missing_folder, {}, {"-o: a folder must follow it"}},
      {{"-c", "--output-dir"},
       false,
       Request::missing_folder,
       {},
       {"--output-dir: a folder must follow it"}},
      {{"a.bmp", "-o", "out"},
       true,
       Request::misplaced_switch,
       {"a.bmp"},
       {"switches go before the files: -o after a.bmp"}},
      {{"a.bmp", "--long-names"},
       true,
       Request::misplaced_switch,
       {"a.bmp"},
       {"switches go before the files: --long-names after a.bmp"}},
      {{"/x", "a.bmp"}, false, Request::convert, {"a.bmp"}, {"/x: unknown switch, ignored"}},
      {{"a.bmp", "-c"},
       true,
       Request::misplaced_switch,
       {"a.bmp"},
       {"switches go before the files: -c after a.bmp"}},
      {{"a.bmp", "b.bmp", "/g"},
       true,
       Request::misplaced_switch,
       {"a.bmp", "b.bmp"},
       {"switches go before the files: /g after a.bmp"}},
      {{"a.bmp", "/x.bmp"}, true, Request::convert, {"a.bmp", "/x.bmp"}, {}},
      {{"a.bmp", "/x.bmp"},
       false,
       Request::misplaced_switch,
       {"a.bmp"},
       {"switches go before the files: /x.bmp after a.bmp"}},
      {{"-c", "--help", "a.bmp"}, true, Request::help, {}, {}},
      {{"-h"}, true, Request::help, {}, {}},
      {{"/?"}, false, Request::help, {}, {}},
      {{"/?"}, true, Request::convert, {"/?"}, {}},
      {{"--version", "a.bmp"}, true, Request::version, {}, {}},
      {{"a.bmp", "--help"},
       true,
       Request::misplaced_switch,
       {"a.bmp"},
       {"switches go before the files: --help after a.bmp"}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& argument : c.arguments) {
      label += argument + " ";
    }
    SCOPED_TRACE(label + (c.posix ? "(posix)" : "(dos)"));
    const veldrix::CommandLine line =
        parse_line(c.arguments, c.posix ? veldrix::posix_rules : veldrix::dos_rules);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.sources, c.sources);
    EXPECT_EQ(line.warnings, c.warnings);
    // These two mistakes show the usage text below their warning. It has to follow the rule set of
    // the row, since the line ends differ.
    if (c.request == Request::misplaced_switch || c.request == Request::missing_folder) {
      EXPECT_EQ(line.text,
                veldrix::usage_text(c.posix ? veldrix::posix_rules : veldrix::dos_rules));
    }
  }
}

// "-j": its count only when the next argument is a positive whole number;
// alone (0) one per processor; "-jN"; before the files only.
TEST(SwitchScan, JobCounts) {
  using veldrix::Request;
  // In jobs, 1 is what a call without the switch gets, and 0 stands for one conversion per
  // processor.
  struct Case {
    std::vector<std::string> arguments;
    Request request;
    unsigned jobs;
    std::vector<std::string> sources;
    std::vector<std::string> warnings;
  };
  // An argument that is no positive whole number is left to be a file: "0", "00" and "4x" become
  // sources and jobs is 0. "007" is read as 7. A count too large for 32 bits, 99999999999, comes
  // out as 1000000 instead of wrapping round. The last "-j" wins, so "-j 2 -j a.bmp" ends with 0.
  // "-j0" in one piece is an unknown switch and leaves jobs at 1, not 0.
  const Case cases[] = {
      {{"a.bmp", "b.bmp"}, Request::convert, 1, {"a.bmp", "b.bmp"}, {}},
      {{"-j", "4", "a.bmp"}, Request::convert, 4, {"a.bmp"}, {}},
      {{"--jobs", "12", "-c", "a.bmp"}, Request::convert, 12, {"a.bmp"}, {}},
      {{"-j", "a.bmp", "b.bmp"}, Request::convert, 0, {"a.bmp", "b.bmp"}, {}},
      {{"-j", "0", "a.bmp"}, Request::convert, 0, {"0", "a.bmp"}, {}},
      {{"-j", "00", "a.bmp"}, Request::convert, 0, {"00", "a.bmp"}, {}},
      {{"-j", "007", "a.bmp"}, Request::convert, 7, {"a.bmp"}, {}},
      {{"-j", "4x", "a.bmp"}, Request::convert, 0, {"4x", "a.bmp"}, {}},
      {{"-j", "-c", "a.bmp"}, Request::convert, 0, {"a.bmp"}, {}},
      {{"-j", "--", "4"}, Request::convert, 0, {"4"}, {}},
      {{"-j", "99999999999", "a.bmp"}, Request::convert, 1000000, {"a.bmp"}, {}},
      {{"-j3", "a.bmp"}, Request::convert, 3, {"a.bmp"}, {}},
      {{"-j", "2", "-j", "a.bmp"}, Request::convert, 0, {"a.bmp"}, {}},
      {{"-j"}, Request::convert, 0, {""}, {}},
      {{"-j0", "a.bmp"}, Request::convert, 1, {"a.bmp"}, {"-j0: unknown switch, ignored"}},
      {{"-cj", "a.bmp"}, Request::convert, 1, {"a.bmp"}, {"-cj: unknown switch, ignored"}},
      {{"a.bmp", "-j", "2"},
       Request::misplaced_switch,
       1,
       {"a.bmp"},
       {"switches go before the files: -j after a.bmp"}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& argument : c.arguments) {
      label += argument + " ";
    }
    SCOPED_TRACE(label);
    // One rule set is enough here, as no row has an argument that starts with "/".
    const veldrix::CommandLine line = parse_line(c.arguments, veldrix::posix_rules);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.jobs, c.jobs);
    EXPECT_EQ(line.sources, c.sources);
    EXPECT_EQ(line.warnings, c.warnings);
  }
}

// The usage, help and version texts whole, with each platform's line ends.
TEST(Usage, HelpAndVersionTexts) {
  using veldrix::Request;
  // The same two lines end the usage text and, through it, stand inside the help text.
  const std::string owner =
      std::string(veldrix::owner_notice) + "\n" + veldrix::owner_web_address + "\n";
  const std::string usage =
      "VELDRIX [-c] [-g] filename\n"
      "\n"
      "-c\t\tMake CSV file.\n"
      "-g\t\tMake GrayscaleBMP file.\n"
      "filename\t24bit color BMP file.\n"
      "\n" +
      owner + "\n";
  // The help text starts with the whole usage text, so a change there shows in both. The list of
  // formats is asked of the program and not repeated here, so a new format does not break this
  // test.
  const std::string help = usage +
                           "Several files: VELDRIX [-c] [-g] filename...\n"
                           "  Switches go before the first file; \"--\" ends them.\n"
                           "-d\t\tList the file names and trace every pixel.\n"
                           "  Letters may be grouped: -cg is -c -g.\n"
                           "-o DIR\t\tWrite every output into the folder DIR (or --output-dir "
                           "DIR).\n"
                           "--long-names\tName each copy after its whole name: g_scan_001.bmp.\n"
                           "-j [N]\t\tConvert N files at a time (alone: one per processor; or "
                           "--jobs).\n"
                           "  The console texts stay whole and in order.\n"
                           "A folder as filename: its pictures by name, not veldrix's own "
                           "outputs.\n"
                           "-r\t\tTake the folders in a folder too (or --recursive).\n"
                           "-n\t\tKeep every output that exists; skip a file whose outputs all "
                           "do\n"
                           "  (or --no-clobber).\n"
                           "-q\t\tNo detail, progress or completion lines (or --quiet).\n"
                           "-\t\tRead the picture from standard input: stdin.pix, stdin.csv.\n"
                           "--stdout\tWrite the PIX text to standard output, the rest to "
                           "standard error.\n"
                           "--background COLOR\tPut transparent pixels over COLOR: white, "
                           "#RRGGBB...\n"
                           "--check\t\tRead PIX and CSV files and say whether each is whole.\n"
                           "Pictures read (by their content): " +
                           veldrix::readable_formats() +
                           ".\n"
                           "--version\tShow the version.\n"
                           "Exit status: 0 every file converted, 1 usage or a file refused,\n"
                           "  2 a file not converted whole (the highest of all files).\n"
                           "More in the manual: man veldrix\n";
  // Here the notice and the web address share a line, with two tabs between them, unlike in the
  // usage text.
  const std::string version = std::string("veldrix ") + veldrix::program_version + "\n" + "Reads " +
                              veldrix::readable_formats() + "\n" + veldrix::owner_notice + "\t\t" +
                              veldrix::owner_web_address + "\n";
  // Lets the expected texts be written once with "\n": each one is replaced by the rule set's line
  // end, so "a\n" becomes "a\r\n" for DOS.
  const auto with_line_ends = [](const std::string& text, const NameRules& rules) {
    std::string result;
    for (char c : text) {
      result += c == '\n' ? std::string(rules.line_end) : std::string(1, c);
    }
    return result;
  };
  // text is a reference to one of the strings built above, which therefore have to outlive the
  // table. Help and version are also asked for among other switches, and before a file, to show
  // that they win over the conversion.
  const struct {
    bool posix;
    std::vector<std::string> arguments;
    Request request;
    const std::string& text;
  } cases[] = {
      {true, {}, Request::usage, usage},
      {false, {}, Request::usage, usage},
      {true, {"--help"}, Request::help, help},
      {true, {"-c", "-h", "a.bmp"}, Request::help, help},
      {false, {"--help"}, Request::help, help},
      {false, {"/?"}, Request::help, help},
      {true, {"--version"}, Request::version, version},
      {false, {"-g", "--version"}, Request::version, version},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& argument : c.arguments) {
      label += argument + " ";
    }
    SCOPED_TRACE(label + (c.posix ? "(posix)" : "(dos)"));
    const NameRules& rules = c.posix ? veldrix::posix_rules : veldrix::dos_rules;
    const veldrix::CommandLine line = parse_line(c.arguments, rules);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.text, with_line_ends(c.text, rules));
    // A request for a text is no mistake, so it must come without a warning.
    EXPECT_TRUE(line.warnings.empty());
    // Other tests compare the text shown after a mistake with usage_text() alone. This ties that
    // function to the wording written out above.
    if (c.request == Request::usage) {
      EXPECT_EQ(veldrix::usage_text(rules), with_line_ends(usage, rules));
    }
  }
}

// The switches of folders, second runs, quiet logs and pipes: each alone,
// in either spelling; "-" is standard input before "--" and a file after it.
TEST(SwitchScan, FoldersPipesAndQuiet) {
  // from_stdin has one flag for each source, at the same index. The name alone cannot tell
  // standard input from a file called "-": in the row "-", "--", "-" both sources read "-", and
  // only the flags, true and then false, differ.
  const struct {
    std::vector<std::string> arguments;
    bool recursive, no_clobber, quiet, to_stdout;
    std::vector<std::string> sources;
    std::vector<bool> from_stdin;
  } cases[] = {
      {{"-r", "-n", "-q", "--stdout", "a.bmp"}, true, true, true, true, {"a.bmp"}, {false}},
      {{"--recursive", "--no-clobber", "--quiet", "d"}, true, true, true, false, {"d"}, {false}},
      {{"-c", "-"}, false, false, false, false, {"-"}, {true}},
      {{"a.bmp", "-", "b.bmp"},
       false,
       false,
       false,
       false,
       {"a.bmp", "-", "b.bmp"},
       {false, true, false}},
      {{"--", "-"}, false, false, false, false, {"-"}, {false}},
      {{"-", "--", "-"}, false, false, false, false, {"-", "-"}, {true, false}},
  };
  for (const auto& c : cases) {
    // Only the first and the last argument go into the label, which is enough to tell these rows
    // apart.
    SCOPED_TRACE(c.arguments.front() + " ... " + c.arguments.back());
    const veldrix::CommandLine line = parse_line(c.arguments, veldrix::posix_rules);
    EXPECT_EQ(line.request, veldrix::Request::convert);
    EXPECT_EQ(line.recursive, c.recursive);
    EXPECT_EQ(line.no_clobber, c.no_clobber);
    EXPECT_EQ(line.quiet, c.quiet);
    EXPECT_EQ(line.to_stdout, c.to_stdout);
    EXPECT_EQ(line.sources, c.sources);
    EXPECT_EQ(line.from_stdin, c.from_stdin);
    EXPECT_TRUE(line.warnings.empty());
  }
  // Grouped they are unknown switches; with several files --stdout is a
  // usage error.
  const veldrix::CommandLine grouped = parse_line({"-rq", "a.bmp"}, veldrix::posix_rules);
  // Only c, g and d can be grouped. The whole of "-rq" is refused with one warning, not one for
  // each letter.
  EXPECT_EQ(grouped.warnings, std::vector<std::string>{"-rq: unknown switch, ignored"});
  const veldrix::CommandLine several =
      parse_line({"--stdout", "a.bmp", "b.bmp"}, veldrix::posix_rules);
  // The PIX texts of two files would run together in one stream, so this is a request of its own
  // and not a conversion with a warning.
  EXPECT_EQ(several.request, veldrix::Request::stdout_with_many);
  EXPECT_EQ(several.text, veldrix::usage_text(veldrix::posix_rules));
  EXPECT_EQ(several.warnings, std::vector<std::string>{"--stdout takes one file a call"});
}

// Standard input's outputs are named after "stdin", in the current folder
// or -o DIR; a folder's file's outputs go to its folder under -o DIR.
TEST(OutputNames, StandardInputAndSubfolders) {
  veldrix::CommandLine line = parse_line({"-c", "-g", "-"}, veldrix::posix_rules);
  // The index picks the source together with what is kept beside it: whether it is standard input,
  // and its subfolder.
  veldrix::ConversionSettings settings = veldrix::settings_of(line, 0, veldrix::posix_rules);
  // The source keeps its name "-"; just the outputs are named after "stdin". That word has five
  // letters, so the copy's name holds all of it.
  EXPECT_EQ(settings.src_name, "-");
  EXPECT_EQ(settings.pix_name, "stdin.pix");
  EXPECT_EQ(settings.csv_name, "stdin.csv");
  EXPECT_EQ(settings.gry_name, "./g_stdin.bmp");
  line = parse_line({"-g", "-o", "out", "-", "d/sub/a.bmp"}, veldrix::posix_rules);
  // Set by hand, for the parser was given d/sub/a.bmp as a plain file. The entry belongs to source
  // 1 and ends in a separator.
  line.output_subfolders[1] = "sub/";
  settings = veldrix::settings_of(line, 0, veldrix::posix_rules);
  // Source 0 has no subfolder, so its outputs lie directly in the folder of "-o".
  EXPECT_EQ(settings.pix_name, "out/stdin.pix");
  EXPECT_EQ(settings.gry_name, "out/g_stdin.bmp");
  settings = veldrix::settings_of(line, 1, veldrix::posix_rules);
  // The parts are out/, sub/ and a.pix. The "d" of the source's path does not appear: below "-o"
  // just the subfolder is kept, not the path the source was found by.
  EXPECT_EQ(settings.pix_name, "out/sub/a.pix");
  EXPECT_EQ(settings.gry_name, "out/sub/g_a.bmp");
  // The folder already ends in "\" here, and no second separator may be added.
  line = parse_line({"-o", "out\\", "a.bmp"}, veldrix::dos_rules);
  line.output_subfolders[0] = "sub\\";
  EXPECT_EQ(veldrix::settings_of(line, 0, veldrix::dos_rules).pix_name, "out\\sub\\a.pix");
}

}  // namespace

namespace {

// "--background" takes the argument after it as a colour, and "--check" turns the sources into
// files to be checked.
TEST(CommandLine, BackgroundAndCheckSwitches) {
  const veldrix::CommandLine over =
      parse_line({"--background", "#102030", "-c", "a.png"}, veldrix::posix_rules);
  EXPECT_EQ(over.request, veldrix::Request::convert);
  EXPECT_TRUE(over.switches.background.wanted);
  // The first pair of hex digits is red and the last is blue, so a reading in the blue-green-red
  // order of bitmap pixels would give 0x30 here.
  EXPECT_EQ(over.switches.background.red, 0x10);
  EXPECT_EQ(over.switches.background.blue, 0x30);
  EXPECT_TRUE(over.switches.csv_wanted);
  // The colour belongs to the switch and must not turn up among the sources.
  EXPECT_EQ(over.sources, std::vector<std::string>{"a.png"});
  const veldrix::CommandLine plain = parse_line({"a.png"}, veldrix::posix_rules);
  EXPECT_FALSE(plain.switches.background.wanted);
  EXPECT_FALSE(plain.check);
  // In the second call the file's name stands where the colour belongs. It is read as one and
  // refused, not passed over and converted. The first element spells out its type so that the type
  // of the braced list can be deduced.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--background"}, {"--background", "a.png"}}) {
    const veldrix::CommandLine line = parse_line(wrong, veldrix::posix_rules);
    EXPECT_EQ(line.request, veldrix::Request::bad_colour);
    EXPECT_EQ(line.text, veldrix::usage_text(veldrix::posix_rules));
  }
  const veldrix::CommandLine check =
      parse_line({"--check", "a.pix", "b.csv"}, veldrix::posix_rules);
  EXPECT_TRUE(check.check);
  // The extra parentheses keep the comma inside the braces from splitting the arguments of the
  // macro.
  EXPECT_EQ(check.sources, (std::vector<std::string>{"a.pix", "b.csv"}));
}

}  // namespace
