// The command line: [switches] FILE...; the three switches, the sources and
// the three output names derived from each, plus the texts it shows (usage,
// help, version, name listing) and its warnings.
//
// Switches come before the first file: "-c", "-g", "-d" (or with "/"), any
// group of those letters after one "-" ("-cg" is "-c" "-g"; with "/" too where
// "/" does not start a path), "--long-names", and "-o DIR" or
// "--output-dir DIR", and "-j" or "--jobs", alone or followed by a count;
// "-r" or "--recursive", "-n" or "--no-clobber", "-q" or "--quiet" and
// "--stdout" (alone, not in a group), "--background COLOR"
// (core/background.h names the colours), "--check" (PIX and CSV files read
// instead); "--" ends them. "-" is standard input,
// as a file, before "--" (after it, a file named "-"). Any other argument
// that starts with "-" (or, where "/" does not start a path, with "/") is an
// unknown switch, ignored with a warning (which says so when a file of that
// name exists); "--help", "-h" and "--version" ask for those texts.
// After the first file an argument that would be a switch is a mistake,
// unless "--" came before it.
//
// "-j" and "--jobs" take the next argument as their count only when it is a
// positive whole number (digits 0-9 alone, not all zeros): "-j 4 a.bmp" is
// four at a time, "-j a.bmp" and "-j 0 a.bmp" one per processor with the
// files "a.bmp" (and "0"). "-jN" is "-j N"; "-j" is not one of the letters
// of a group.
//
// Names are formed byte by byte, with no case folding, by the rules of the
// outputs' table (lib/program.h) from the stem, the source name up to and
// including its last "." (the whole name when it has none), searched over
// the directory part too:
//   PIX name  = stem + "pix", CSV name = stem + "csv" (no dot is added)
//   gray name = directory part of the stem + "g_" + file part, cut to seven
//               characters, trailing dots removed, + ".bmp"
//               (--long-names: the whole file part less its final ".")
// With -o DIR each name's directory part is DIR instead.
// What counts as a directory separator, the default directory and whether an
// argument starting with "/" can be a path depend on the platform, so they are
// a parameter (NameRules) and both rule sets can be tested anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/program.h"

namespace veldrix {

struct NameRules {
  bool slash_separates = false;        // "/" splits directories as well as "\"
  bool slash_starts_path = false;      // "/x" other than the switches is a name
  std::string_view default_directory;  // used when the stem has no separator
  std::string_view line_end;           // console line end
};

// MS-DOS and Windows: "\" only, ".\", every "/" argument is a switch.
constexpr NameRules dos_rules{false, false, ".\\", "\r\n"};
// POSIX: "/" separates too, "./", absolute paths work as the source name.
constexpr NameRules posix_rules{true, true, "./", "\n"};

#if defined(_WIN32)
constexpr NameRules native_rules = dos_rules;
#else
constexpr NameRules native_rules = posix_rules;
#endif

/// The owner notice of the usage text and the completion lines.
extern const char* const owner_notice;
extern const char* const owner_web_address;

/// The source name without everything after its last ".".
std::string_view name_stem(std::string_view source);

/// Whether source names this process's own standard input ("/dev/stdin",
/// "/dev/fd/0", "/proc/self/fd/0" where "/" separates), read as "-" is.
bool names_standard_input(std::string_view source, const NameRules& rules);

/// The stem the outputs of a source other than standard input are named
/// after: for a name under /dev/ or /proc/, its last part's stem (with
/// a "." added when it has none) in the current folder, so that no output is
/// made among the devices; else name_stem(source).
std::string naming_stem(std::string_view source, const NameRules& rules);

/// Splits the stem after its last separator into directory and file part;
/// without a separator the directory part is rules.default_directory.
struct SplitName {
  std::string directory;
  std::string file;
};
SplitName split_stem(std::string_view stem, const NameRules& rules);

/// The program's version, "X.Y.Z".
extern const char* const program_version;

/// What the command line asks for.
enum class Request {
  convert,           // each of sources in turn
  usage,             // nothing follows the program name
  help,              // "--help" or "-h"
  version,           // "--version"
  misplaced_switch,  // a switch after the first file: text is the usage
  missing_folder,    // "-o" with nothing after it: text is the usage
  bad_colour,        // "--background" without a colour it knows: text is the usage
  stdout_with_many,  // "--stdout" with more than one file: text is the usage
};

/// The source "-": standard input, whose outputs are named after "stdin".
constexpr std::string_view standard_input_source = "-";
constexpr std::string_view standard_input_stem = "stdin.";

struct CommandLine {
  Request request = Request::convert;
  ConversionSettings switches;       // the switches; no names
  bool output_dir_given = false;     // "-o": switches.output_dir must be a folder
  unsigned jobs = 1;                 // files converted at once; 0: one per processor
  bool recursive = false;            // "-r": a folder's folders too
  bool no_clobber = false;           // "-n": an output that exists is kept
  bool quiet = false;                // "-q": no progress, detail or completion lines
  bool to_stdout = false;            // "--stdout": the PIX text on standard output
  bool check = false;                // "--check": the sources are read, nothing written
  std::vector<std::string> sources;  // one empty name when none was given
  // Per source: whether it is standard input ("-" before "--"), and the
  // folder under -o DIR its outputs go to (a folder's files: the folders
  // between it and the file, each with its separator).
  std::vector<bool> from_stdin;
  std::vector<std::string> output_subfolders;
  std::string text;                   // for standard output: usage, help or version
  std::vector<std::string> warnings;  // for standard error, one line each, names shown
                                      // as console_text.h shows them
};

/// The usage text, with the platform's line ends.
std::string usage_text(const NameRules& rules);

/// Reads the argument vector (program name first). Prints nothing: the
/// caller shows text and warnings. Looks only at whether an unknown
/// switch is the name of an existing file.
CommandLine parse_command_line(int argc, const char* const* argv, const NameRules& rules);

/// The settings of one conversion: the switches, source and the names formed
/// from it (in switches.output_dir when it is set). source_given is false for
/// the empty name of a call without a file.
ConversionSettings settings_for(const ConversionSettings& switches, const std::string& source,
                                bool source_given, const NameRules& rules);

/// The settings of source i of line, as settings_for() gives them, with
/// the outputs of standard input named after "stdin" and those of a
/// folder's file in its subfolder of -o DIR.
ConversionSettings settings_of(const CommandLine& line, std::size_t i, const NameRules& rules);

/// The "-d" listing of a conversion's names (empty without "-d").
std::string name_listing(const ConversionSettings& settings, const NameRules& rules);

}  // namespace veldrix
