#include "cli/command_line.h"

#include "core/outputs.h"
#include "formats/source.h"

#ifndef VELDRIX_OWNER_NOTICE
#define VELDRIX_OWNER_NOTICE "The veldrix project"
#endif
#ifndef VELDRIX_WEB_ADDRESS
#define VELDRIX_WEB_ADDRESS "https://veldrix.example.org/"
#endif
#ifndef VELDRIX_VERSION
#define VELDRIX_VERSION "0.0.0"
#endif

namespace veldrix {

const char* const owner_notice = VELDRIX_OWNER_NOTICE;
const char* const owner_web_address = VELDRIX_WEB_ADDRESS;
const char* const program_version = VELDRIX_VERSION;

namespace {

void add_line(std::string& text, std::string_view line, const NameRules& rules) {
  text += line;
  text += rules.line_end;
}

bool is_separator(char c, const NameRules& rules) {
  return c == '\\' || (rules.slash_separates && c == '/');
}

// Returns true and sets the flag for an exact switch; false otherwise.
bool take_switch(std::string_view argument, ConversionSettings& settings) {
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

// An argument the switch rules take for a switch, known or not.
bool is_switch_like(std::string_view argument, const NameRules& rules) {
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
  add_line(text, std::string("Pictures read (by their content): ") + readable_formats() + ".",
           rules);
  add_line(text, "--version\tShow the version.", rules);
  add_line(text, "Exit status: 0 every file converted, 1 usage or a file refused,", rules);
  add_line(text, "  2 a file not converted whole (the highest of all files).", rules);
  add_line(text, "More in the manual: man veldrix", rules);
  return text;
}

}  // namespace

std::string_view name_stem(std::string_view source) {
  const std::size_t dot = source.rfind('.');
  return dot == std::string_view::npos ? source : source.substr(0, dot + 1);
}

SplitName split_stem(std::string_view stem, const NameRules& rules) {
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

CommandLine parse_command_line(int argc, const char* const* argv, const NameRules& rules) {
  CommandLine line;
  if (argc <= 1) {
    line.request = Request::usage;
    line.text = usage_text(rules);
    return line;
  }
  bool switches_ended = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") {
      switches_ended = true;
      ++i;
      break;
    }
    if (asks_for_help(argument, rules)) {
      line.request = Request::help;
      line.text = help_text(rules);
      return line;
    }
    if (argument == "--version") {
      line.request = Request::version;
      line.text = std::string("veldrix ") + program_version + std::string(rules.line_end) +
                  "Reads " + readable_formats() + std::string(rules.line_end) + owner_notice +
                  "\t\t" + owner_web_address + std::string(rules.line_end);
      return line;
    }
    if (take_switch(argument, line.switches)) {
      continue;
    }
    if (!is_switch_like(argument, rules)) {
      break;
    }
    line.warnings.push_back(std::string(argument) + ": unknown switch, ignored");
  }
  // The files. Before "--", one that looks like a switch is a mistake.
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!switches_ended && argument == "--") {
      switches_ended = true;
      continue;
    }
    if (!switches_ended && is_switch_like(argument, rules)) {
      line.request = Request::misplaced_switch;
      line.text = usage_text(rules);
      line.warnings.push_back("switches go before the files: " + std::string(argument) + " after " +
                              line.sources.front());
      return line;
    }
    line.sources.emplace_back(argument);
  }
  if (line.sources.empty()) {
    // Opening the empty name fails as a missing file does.
    line.switches.source_given = false;
    line.sources.emplace_back();
  } else {
    line.switches.source_given = true;
  }
  return line;
}

ConversionSettings settings_for(const ConversionSettings& switches, const std::string& source,
                                bool source_given, const NameRules& rules) {
  ConversionSettings settings = switches;
  settings.source_given = source_given;
  settings.src_name = source;
  const std::string_view stem = name_stem(settings.src_name);
  const SplitName split = split_stem(stem, rules);
  const NameParts parts{stem, split.directory, split.file};
  for (const OutputRule& rule : output_rules) {
    settings.*rule.name = output_wanted(rule, settings) ? rule.name_rule(parts) : std::string();
  }
  return settings;
}

std::string name_listing(const ConversionSettings& settings, const NameRules& rules) {
  std::string text;
  if (!settings.trace_wanted) {
    return text;
  }
  if (settings.gray_wanted) {
    add_line(text, "gry=" + split_stem(name_stem(settings.src_name), rules).directory, rules);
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
