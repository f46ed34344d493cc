#include "cli/command_line.h"

#include <algorithm>
#include <cstdint>

#include "cli/console_text.h"

#ifndef VELDRIX_OWNER_NOTICE
// The build may define these macros itself; the values here apply only when it does not.
#define VELDRIX_OWNER_NOTICE "The veldrix project"
#endif
#ifndef VELDRIX_WEB_ADDRESS
#define VELDRIX_WEB_ADDRESS "https://veldrix.example.org/"
#endif
#ifndef VELDRIX_VERSION
#define VELDRIX_VERSION "0.0.0"
#endif

namespace veldrix {

// The extern declarations in the header give these constants external linkage; without them a
// const pointer would be private to this source file.
const char* const owner_notice = VELDRIX_OWNER_NOTICE;
const char* const owner_web_address = VELDRIX_WEB_ADDRESS;
const char* const program_version = VELDRIX_VERSION;

namespace {

void add_line(std::string& text, std::string_view line, const NameRules& rules) {
  text += line;
  text += rules.line_end;
}

// The backslash separates under both rule sets, so with posix_rules the stem "a\b." also splits,
// into "a\" and "b.".
bool is_separator(char c, const NameRules& rules) {
  return c == '\\' || (rules.slash_separates && c == '/');
}

// The flag a switch letter sets, or null for any other character.
bool ConversionSettings::*flag_of(char letter) {
  // take_switch accepts whatever letter has a case here, but is_switch_like spells out "/c", "/g"
  // and "/d" itself. A new letter has to go into both, or where "/" starts a path its "/" form
  // would be a switch before the first file and a file name after it.
  switch (letter) {
    case 'c':
      return &ConversionSettings::csv_wanted;
    case 'g':
      return &ConversionSettings::gray_wanted;
    case 'd':
      return &ConversionSettings::trace_wanted;
    default:
      return nullptr;
  }
}

// Returns true and sets the flags for a switch or a group of them; false
// otherwise, with settings unchanged. Where "/" starts a path only "/c",
// "/g" and "/d" are switches: "/cg" is a name.
bool take_switch(std::string_view argument, ConversionSettings& settings, const NameRules& rules) {
  // A lone "-" or "/" is refused here because all_of below is true for an empty range and would
  // take it for a switch that sets nothing.
  if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) {
    return false;
  }
  if (argument[0] == '/' && rules.slash_starts_path && argument.size() != 2) {
    return false;
  }
  const std::string_view letters = argument.substr(1);
  // All letters are checked before a flag is set, so a group is taken whole or not at all: "-cx"
  // leaves csv_wanted alone and ends as an unknown switch in read_switches.
  if (!std::all_of(letters.begin(), letters.end(),
                   [](char letter) { return flag_of(letter) != nullptr; })) {
    return false;
  }
  for (const char letter : letters) {
    bool ConversionSettings::*flag = flag_of(letter);
    if (flag != nullptr) {  // every letter has one: checked above
      settings.*flag = true;
    }
  }
  return true;
}

// Swaps the directory part of name for folder: "out" and "./scan.csv" give "out/scan.csv" with
// posix_rules. An empty name yields the folder with its separator, which name_listing uses.
// rules.default_directory must not be empty, because its last character is the separator inserted.
std::string in_folder(const std::string& folder, const std::string& name, const NameRules& rules) {
  const SplitName split = split_stem(name, rules);
  const char separator = rules.default_directory.back();
  if (folder.empty() || is_separator(folder.back(), rules)) {
    return folder + split.file;
  }
  return folder + separator + split.file;
}

// An argument the switch rules take for a switch, known or not.
bool is_switch_like(std::string_view argument, const NameRules& rules) {
  // This test must come first, as the lines below read argument[0]. An empty argument thus counts
  // as a file name.
  if (argument.empty()) {
    return false;
  }
  if (argument[0] == '-') {
    return true;
  }
  if (argument[0] != '/') {
    return false;
  }
  // Where "/" starts a path, only the three switches themselves are switches.
  return !rules.slash_starts_path || argument == "/c" || argument == "/g" || argument == "/d";
}

bool asks_for_help(std::string_view argument, const NameRules& rules) {
  return argument == "--help" || argument == "-h" || (!rules.slash_starts_path && argument == "/?");
}

std::string help_text(const NameRules& rules) {
  std::string text = usage_text(rules);
  add_line(text, "Several files: VELDRIX [-c] [-g] filename...", rules);
  add_line(text, "  Switches go before the first file; \"--\" ends them.", rules);
  add_line(text, "-d\t\tList the file names and trace every pixel.", rules);
  add_line(text, "  Letters may be grouped: -cg is -c -g.", rules);
  add_line(text, "-o DIR\t\tWrite every output into the folder DIR (or --output-dir DIR).", rules);
  add_line(text, "--long-names\tName each copy after its whole name: g_scan_001.bmp.", rules);
  add_line(text, "--max-pixels N\tRefuse a picture of more than N pixels.", rules);
  add_line(text, "-j [N]\t\tConvert N files at a time (alone: one per processor; or --jobs).",
           rules);
  add_line(text, "  The console texts stay whole and in order.", rules);
  add_line(text, "A folder as filename: its pictures by name, not veldrix's own outputs.", rules);
  add_line(text, "-r\t\tTake the folders in a folder too (or --recursive).", rules);
  add_line(text, "-n\t\tKeep every output that exists; skip a file whose outputs all do", rules);
  add_line(text, "  (or --no-clobber).", rules);
  add_line(text, "-q\t\tNo detail, progress or completion lines (or --quiet).", rules);
  add_line(text, "-\t\tRead the picture from standard input: stdin.pix, stdin.csv.", rules);
  add_line(text, "--stdout\tWrite the PIX text to standard output, the rest to standard error.",
           rules);
  add_line(text, "--background COLOR\tPut transparent pixels over COLOR: white, #RRGGBB...", rules);
  add_line(text, "--check\t\tRead PIX and CSV files and say whether each is whole.", rules);
  add_line(text, std::string("Pictures read (by their content): ") + veldrix_formats() + ".",
           rules);
  add_line(text, "--version\tShow the version.", rules);
  add_line(text, "Exit status: 0 every file converted, 1 usage or a file refused,", rules);
  add_line(text, "  2 a file not converted whole (the highest of all files).", rules);
  add_line(text, "More in the manual: man veldrix", rules);
  return text;
}

}  // namespace

// The dot stays in the stem so that an extension can be appended directly: "scan.bmp" gives
// "scan.". The result is a view into source and is valid only as long as that text is.
std::string_view name_stem(std::string_view source) {
  const std::size_t dot = source.rfind('.');
  return dot == std::string_view::npos ? source : source.substr(0, dot + 1);
}

bool names_standard_input(std::string_view source, const NameRules& rules) {
  return rules.slash_separates &&
         (source == "/dev/stdin" || source == "/dev/fd/0" || source == "/proc/self/fd/0");
}

std::string naming_stem(std::string_view source, const NameRules& rules) {
  const bool special =
      rules.slash_separates && (source.rfind("/dev/", 0) == 0 || source.rfind("/proc/", 0) == 0);
  const std::string_view last = source.substr(source.rfind('/') + 1);
  if (!special || last.empty()) {
    return std::string(name_stem(source));
  }
  const std::string_view stem = name_stem(last);
  return stem.size() == last.size() ? std::string(last) + "." : std::string(stem);
}

SplitName split_stem(std::string_view stem, const NameRules& rules) {
  // i counts the characters up to and including the one tested, so the unsigned index stops at 0
  // without wrapping and the separator stays with the directory. For "a/b/scan." the loop stops at
  // i = 4 and returns "a/b/" and "scan.".
  for (std::size_t i = stem.size(); i > 0; --i) {
    if (is_separator(stem[i - 1], rules)) {
      return {std::string(stem.substr(0, i)), std::string(stem.substr(i))};
    }
  }
  return {std::string(rules.default_directory), std::string(stem)};
}

std::string usage_text(const NameRules& rules) {
  std::string text;
  add_line(text, "VELDRIX [-c] [-g] filename", rules);
  add_line(text, "", rules);
  add_line(text, "-c\t\tMake CSV file.", rules);
  add_line(text, "-g\t\tMake GrayscaleBMP file.", rules);
  add_line(text, "filename\t24bit color BMP file.", rules);
  add_line(text, "", rules);
  add_line(text, owner_notice, rules);
  add_line(text, owner_web_address, rules);
  add_line(text, "", rules);
  return text;
}

namespace {

// The largest count read: far above any count of processors.
constexpr unsigned most_jobs_read = 1000000;

// A positive whole number, digits alone, read up to most (a larger one
// reads as most). Returns 0 for any other word and for zero.
std::uint64_t positive_number(std::string_view word, std::uint64_t most) {
  if (word.empty() ||
      !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  std::uint64_t value = 0;
  for (const char digit : word) {
    const auto d = static_cast<std::uint64_t>(digit - '0');
    value = value > (most - d) / 10 ? most : value * 10 + d;
  }
  return value;
}

// The count of "-j N": true and count set for a positive whole number
// (larger ones read as most_jobs_read: the caller bounds the threads).
bool take_count(std::string_view word, unsigned& count) {
  const std::uint64_t value = positive_number(word, most_jobs_read);
  if (value == 0) {
    return false;
  }
  count = static_cast<unsigned>(value);
  return true;
}

// The N of "--max-pixels N": true and most set for a positive whole number
// (larger than 2^64 - 1 reads as that).
bool take_pixel_count(std::string_view word, std::uint64_t& most) {
  const std::uint64_t value = positive_number(word, ~std::uint64_t{0});
  if (value == 0) {
    return false;
  }
  most = value;
  return true;
}

// "-j", "--jobs" (with the next argument when it is a count) and "-jN".
// Returns false for any other argument; i moves past a count taken.
bool take_jobs(int argc, const char* const* argv, int& i, CommandLine& line) {
  const std::string_view argument = argv[i];
  if (argument == "-j" || argument == "--jobs") {
    // Zero stands unless take_count succeeds, since that function leaves count alone when it
    // refuses a word. "-j a.bmp" therefore keeps 0, and a.bmp is read next as a file.
    line.jobs = 0;
    if (i + 1 < argc && take_count(argv[i + 1], line.jobs)) {
      ++i;
    }
    return true;
  }
  // "-j0" fails in take_count, so this returns false with jobs unchanged and read_switches warns
  // of an unknown switch.
  return argument.size() > 2 && argument.substr(0, 2) == "-j" &&
         take_count(argument.substr(2), line.jobs);
}

// "--background COLOR" and "--check". Returns false for any other
// argument; i moves past a colour, or to argc (ending the switches) with
// line.request set when no colour it knows follows.
bool take_colour_or_check(int argc, const char* const* argv, int& i, const NameRules& rules,
                          CommandLine& line) {
  const std::string_view argument = argv[i];
  if (argument == "--check") {
    line.check = true;
    return true;
  }
  if (argument != "--background") {
    return false;
  }
  if (i + 1 < argc && read_background(argv[i + 1], line.switches.background)) {
    ++i;
    return true;
  }
  line.request = Request::bad_colour;
  line.text = usage_text(rules);
  line.warnings.push_back(
      "--background: white, black, gray, red, green, blue or #RRGGBB must follow it");
  i = argc;
  return true;
}

// "-o DIR" ("--output-dir DIR") and "--max-pixels N". Returns false for any
// other argument; i moves past the value taken, or to argc (ending the
// switches) with line.request set when the value is missing or no count.
bool take_valued_switch(int argc, const char* const* argv, int& i, const NameRules& rules,
                        CommandLine& line) {
  const std::string_view argument = argv[i];
  const bool folder = argument == "-o" || argument == "--output-dir";
  if (!folder && argument != "--max-pixels") {
    return false;
  }
  const bool followed = i + 1 < argc;
  if (folder && followed) {
    line.output_dir_given = true;
    line.switches.output_dir = argv[++i];
    return true;
  }
  if (!folder && followed && take_pixel_count(argv[i + 1], line.switches.most_pixels)) {
    ++i;
    return true;
  }
  line.request = folder ? Request::missing_folder : Request::missing_count;
  line.text = usage_text(rules);
  line.warnings.push_back(folder ? shown_name(argument) + ": a folder must follow it"
                                 : "--max-pixels: a number of pixels (1 or more) must follow it");
  i = argc;
  return true;
}

// A switch of one letter and one word ("" where it has no letter).
struct WordSwitch {
  std::string_view letter;
  std::string_view word;
  bool CommandLine::*flag;
};

constexpr WordSwitch word_switches[] = {{"-r", "--recursive", &CommandLine::recursive},
                                        {"-n", "--no-clobber", &CommandLine::no_clobber},
                                        {"-q", "--quiet", &CommandLine::quiet},
                                        {"", "--stdout", &CommandLine::to_stdout}};

// "-r", "-n", "-q" and "--stdout", each alone, in either spelling.
bool take_word_switch(std::string_view argument, CommandLine& line) {
  const WordSwitch* const found =
      std::find_if(std::begin(word_switches), std::end(word_switches), [&](const WordSwitch& s) {
        return argument == s.word || (!s.letter.empty() && argument == s.letter);
      });
  if (found == std::end(word_switches)) {
    return false;
  }
  line.*found->flag = true;
  return true;
}

// An unknown switch is ignored; one that names a file (from "veldrix *")
// says how to convert it.
std::string unknown_switch_words(std::string_view argument) {
  const Destination place = find_destination(std::string(argument));
  if (place.file.known || place.in_place || folder_error(place.name) == 0) {
    return ": unknown switch, ignored; a file of that name exists: put \"--\" before it to "
           "convert it";
  }
  return ": unknown switch, ignored";
}

// The switches, from argv[1] on, into line. Returns where the files start,
// or argc when the line asks for a text (line.request and line.text set);
// switches_ended tells whether "--" came.
int read_switches(int argc, const char* const* argv, const NameRules& rules, CommandLine& line,
                  bool& switches_ended) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") {
      switches_ended = true;
      return i + 1;
    }
    if (asks_for_help(argument, rules)) {
      line.request = Request::help;
      line.text = help_text(rules);
      return argc;
    }
    if (argument == "--version") {
      line.request = Request::version;
      line.text = std::string("veldrix ") + program_version + std::string(rules.line_end) +
                  "Reads " + veldrix_formats() + std::string(rules.line_end) + owner_notice +
                  "\t\t" + owner_web_address + std::string(rules.line_end);
      return argc;
    }
    if (take_switch(argument, line.switches, rules)) {
      continue;
    }
    if (argument == "--long-names") {
      line.switches.long_names = true;
      continue;
    }
    if (take_colour_or_check(argc, argv, i, rules, line) || take_jobs(argc, argv, i, line) ||
        take_word_switch(argument, line) || take_valued_switch(argc, argv, i, rules, line)) {
      continue;
    }
    if (argument == standard_input_source) {
      return i;
    }
    if (!is_switch_like(argument, rules)) {
      return i;
    }
    line.warnings.push_back(shown_name(argument) + unknown_switch_words(argument));
  }
  return argc;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, const NameRules& rules) {
  CommandLine line;
  if (argc <= 1) {
    line.request = Request::usage;
    line.text = usage_text(rules);
    return line;
  }
  bool switches_ended = false;
  int i = read_switches(argc, argv, rules, line, switches_ended);
  if (line.request != Request::convert) {
    return line;
  }
  // The files. Before "--", one that looks like a switch is a mistake.
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!switches_ended && argument == "--") {
      switches_ended = true;
      continue;
    }
    const bool from_stdin = (!switches_ended && argument == standard_input_source) ||
                            names_standard_input(argument, rules);
    if (!switches_ended && !from_stdin && is_switch_like(argument, rules)) {
      line.request = Request::misplaced_switch;
      line.text = usage_text(rules);
      line.warnings.push_back("switches go before the files: " + shown_name(argument) + " after " +
                              shown_name(line.sources.front()));
      return line;
    }
    line.sources.emplace_back(argument);
    line.from_stdin.push_back(from_stdin);
  }
  if (line.sources.empty()) {
    // Opening the empty name fails as a missing file does.
    line.switches.source_given = false;
    line.sources.emplace_back();
    line.from_stdin.push_back(false);
  } else {
    line.switches.source_given = true;
  }
  line.output_subfolders.resize(line.sources.size());
  if (line.to_stdout && line.sources.size() > 1) {
    line.request = Request::stdout_with_many;
    line.text = usage_text(rules);
    line.warnings.emplace_back("--stdout takes one file a call");
  }
  return line;
}

ConversionSettings settings_for(const ConversionSettings& switches, const std::string& source,
                                bool source_given, const NameRules& rules) {
  ConversionSettings settings = switches;
  settings.source_given = source_given;
  settings.src_name = source;
  const std::string stem_text = naming_stem(source, rules);
  const std::string_view stem = stem_text;
  const SplitName split = split_stem(stem, rules);
  for (std::size_t kind = 0; kind < program_outputs; ++kind) {
    std::string name = asks_for(settings, kind) ? formed_name(kind, stem, split.directory,
                                                              split.file, settings.long_names)
                                                : std::string();
    if (!name.empty() && !settings.output_dir.empty()) {
      name = in_folder(settings.output_dir, name, rules);
    }
    output_name(settings, kind) = name;
  }
  if (is_pix_file(source)) {
    settings.pix_name.clear();  // a PIX source gives no PIX file: it is never rewritten
  }
  return settings;
}

ConversionSettings settings_of(const CommandLine& line, std::size_t i, const NameRules& rules) {
  ConversionSettings switches = line.switches;
  if (!switches.output_dir.empty() && !line.output_subfolders[i].empty()) {
    const bool ends = is_separator(switches.output_dir.back(), rules);
    switches.output_dir += (ends ? std::string() : std::string(1, rules.default_directory.back())) +
                           line.output_subfolders[i];
  }
  if (!line.from_stdin[i]) {
    return settings_for(switches, line.sources[i], switches.source_given, rules);
  }
  // Named after "stdin" in the current folder; the source keeps its name.
  ConversionSettings settings =
      settings_for(switches, std::string(standard_input_stem), true, rules);
  settings.src_name = line.sources[i];
  return settings;
}

std::string name_listing(const ConversionSettings& settings, const NameRules& rules) {
  std::string text;
  if (!settings.trace_wanted) {
    return text;
  }
  if (settings.gray_wanted) {
    const std::string directory =
        split_stem(naming_stem(settings.src_name, rules), rules).directory;
    add_line(text,
             "gry=" + (settings.output_dir.empty()
                           ? directory
                           : in_folder(settings.output_dir, std::string(), rules)),
             rules);
  }
  add_line(text, "argv=" + (settings.source_given ? settings.src_name : "(NULL)"), rules);
  add_line(text, "src=" + settings.src_name, rules);
  add_line(text, "pix=" + settings.pix_name, rules);
  add_line(text, "csv=" + settings.csv_name, rules);
  add_line(text, "gry=" + settings.gry_name, rules);
  add_line(text, "", rules);
  return text;
}

}  // namespace veldrix
