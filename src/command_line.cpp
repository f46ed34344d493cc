/*
 * Turns the argument vector into conversion settings and the text the caller shows.
 * parse_command_line applies switches until it meets the source name, then cuts that name to a
 * stem. The PIX and CSV names append to the stem directly, while the gray name goes through
 * split_stem and gray_name. Platform differences come in through NameRules, so the functions keep
 * no state between calls.
 */
#include "command_line.h"

#ifndef VELDRIX_OWNER_NOTICE
#define VELDRIX_OWNER_NOTICE "The veldrix project"
#endif
#ifndef VELDRIX_WEB_ADDRESS
#define VELDRIX_WEB_ADDRESS "https://veldrix.example.org/"
#endif

namespace veldrix {

const char* const owner_notice = VELDRIX_OWNER_NOTICE;
const char* const owner_web_address = VELDRIX_WEB_ADDRESS;

namespace {

void add_line(std::string& text, std::string_view line, const NameRules& rules) {
  text += line;
  text += rules.line_end;
}

bool is_separator(char c, const NameRules& rules) {
  // A backslash separates under both rule sets, so "a\b" splits on POSIX too.
  return c == '\\' || (rules.slash_separates && c == '/');
}

// Returns true and sets the flag for an exact switch; false otherwise.
bool take_switch(std::string_view argument, ConversionSettings& settings) {
  // Exactly two characters: "-cg" sets neither flag and is then dropped by is_ignored.
  if (argument.size() != 2 || (argument[0] != '-' && argument[0] != '/')) {
    return false;
  }
  switch (argument[1]) {
    case 'c':
      settings.csv_wanted = true;
      return true;
    case 'g':
      settings.gray_wanted = true;
      return true;
    case 'd':
      settings.trace_wanted = true;
      return true;
    default:
      return false;
  }
}

bool is_ignored(std::string_view argument, const NameRules& rules) {
  // An empty argument has no first character to test; it counts as the source name.
  if (argument.empty()) {
    return false;
  }
  return argument[0] == '-' || (argument[0] == '/' && !rules.slash_starts_path);
}

}  // namespace

std::string_view name_stem(std::string_view source) {
  const std::size_t dot = source.rfind('.');
  return dot == std::string_view::npos ? source : source.substr(0, dot + 1);
}

SplitName split_stem(std::string_view stem, const NameRules& rules) {
  // i is one past the character tested, so the unsigned count stops at 0 without wrapping and the
  // directory part keeps its separator.
  for (std::size_t i = stem.size(); i > 0; --i) {
    if (is_separator(stem[i - 1], rules)) {
      return {std::string(stem.substr(0, i)), std::string(stem.substr(i))};
    }
  }
  return {std::string(rules.default_directory), std::string(stem)};
}

std::string gray_name(const SplitName& split) {
  std::string base = "g_" + split.file;
  // The copy's base name keeps "g_" and at most five characters.
  if (base.size() > 7) {
    base.resize(7);
  }
  // Done after the cut, which can expose a dot: "abcd.ef." gives "g_abcd.ef.", then "g_abcd.",
  // then "g_abcd". The "g_" stops the loop before base is empty.
  while (!base.empty() && base.back() == '.') {
    base.pop_back();
  }
  return split.directory + base + ".bmp";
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

CommandLine parse_command_line(int argc, const char* const* argv, const NameRules& rules) {
  CommandLine line;
  if (argc <= 1) {
    line.show_usage = true;
    line.text = usage_text(rules);
    return line;
  }
  ConversionSettings& settings = line.settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // take_switch must come first: is_ignored also accepts "-c" and would skip it with no flag
    // set.
    if (take_switch(argument, settings) || is_ignored(argument, rules)) {
      continue;
    }
    // The first other argument is the source; the rest are never looked at.
    settings.source_given = true;
    settings.src_name = std::string(argument);
    // Switches after the name have no effect: "pic.bmp -c" names no CSV file.
    break;
  }

  // stem is a view into src_name, which must not change while the names are built. With switches
  // alone it is empty, pix_name is just "pix", and source_given stays false.
  const std::string_view stem = name_stem(settings.src_name);
  settings.pix_name = std::string(stem) + "pix";
  if (settings.csv_wanted) {
    settings.csv_name = std::string(stem) + "csv";
  }
  std::string& text = line.text;
  if (settings.gray_wanted) {
    const SplitName split = split_stem(stem, rules);
    if (settings.trace_wanted) {
      add_line(text, "gry=" + split.directory, rules);
    }
    settings.gry_name = gray_name(split);
  }
  if (settings.trace_wanted) {
    add_line(text, "argv=" + (settings.source_given ? settings.src_name : "(NULL)"), rules);
    add_line(text, "src=" + settings.src_name, rules);
    add_line(text, "pix=" + settings.pix_name, rules);
    add_line(text, "csv=" + settings.csv_name, rules);
    add_line(text, "gry=" + settings.gry_name, rules);
    add_line(text, "", rules);
  }
  return line;
}

}  // namespace veldrix
