// The command line: the three switches, the source name and the three output
// names derived from it, plus the texts it shows (usage, name listing).
//
// Names are formed byte by byte, with no case folding:
//   stem      = the source name up to and including its last "." (the whole
//               name when it has none), searched over the directory part too
//   PIX name  = stem + "pix", CSV name = stem + "csv" (no dot is added)
//   gray name = directory part of the stem + "g_" + file part, cut to seven
//               characters, trailing dots removed, + ".bmp"
// What counts as a directory separator, the default directory and whether an
// argument starting with "/" can be a path depend on the platform, so they are
// a parameter (NameRules) and both rule sets can be tested anywhere.
#pragma once

#include <string>
#include <string_view>

namespace veldrix {

struct ConversionSettings {
  bool csv_wanted = false;
  bool gray_wanted = false;
  bool trace_wanted = false;
  bool source_given = false;  // false: no argument was taken as the source
  std::string src_name;
  std::string pix_name;
  std::string csv_name;  // empty unless csv_wanted
  std::string gry_name;  // empty unless gray_wanted
};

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

/// Splits the stem after its last separator into directory and file part;
/// without a separator the directory part is rules.default_directory.
struct SplitName {
  std::string directory;
  std::string file;
};
SplitName split_stem(std::string_view stem, const NameRules& rules);

/// The "g_" name of the grayscale copy for a given split stem.
std::string gray_name(const SplitName& split);

/// What the command line asks for, and the text to show for it.
struct CommandLine {
  bool show_usage = false;  // nothing follows the program name: text is the usage
  ConversionSettings settings;
  std::string text;  // the usage text, or with "-d" the name listing, else empty
};

/// The usage text, with the platform's line ends.
std::string usage_text(const NameRules& rules);

/// Reads the argument vector (program name first). Prints nothing: the
/// caller shows text.
CommandLine parse_command_line(int argc, const char* const* argv, const NameRules& rules);

}  // namespace veldrix
