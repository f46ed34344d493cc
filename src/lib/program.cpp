// The program's own part of the library (lib/program.h), read from the
// tables: the problems' and the outputs'.
#include "lib/program.h"

#include "core/outputs.h"
#include "formats/formats.h"
#include "lib/context.h"

namespace veldrix {

ExitStatus exit_status_of(veldrix_error code) {
  return static_cast<ExitStatus>(veldrix_error_status(code));
}

bool told_on_error_only(veldrix_error code) {
  // A code of no cause is the library's own, told as any other.
  const int number = static_cast<int>(code);
  return is_cause(number) && facts_of(static_cast<Cause>(number)).told == Told::error_only;
}

const char* error_words(const veldrix_context* context) {
  return context != nullptr ? context->problem.detail.c_str() : "";
}

veldrix_error protect_console(veldrix_context* context, const ByteWriter& console) {
  int descriptor = -1;
  if (console.file != nullptr) {
#if defined(_WIN32)
    descriptor = _fileno(console.file);
#else
    descriptor = fileno(console.file);
#endif
  }
  return veldrix_protect_descriptor(context, descriptor);
}

bool asks_for(const ConversionSettings& settings, std::size_t kind) {
  return output_wanted(output_rules[kind], settings);
}

const std::string& output_name(const ConversionSettings& settings, std::size_t kind) {
  return settings.*output_rules[kind].name;
}

std::string& output_name(ConversionSettings& settings, std::size_t kind) {
  return settings.*output_rules[kind].name;
}

const char* output_what(std::size_t kind) { return output_rules[kind].what; }

veldrix_error in_call_error(std::size_t kind) { return code_of(output_rules[kind].in_call); }

std::string formed_name(std::size_t kind, std::string_view stem, std::string_view directory,
                        std::string_view file, bool long_names) {
  return output_rules[kind].name_rule(NameParts{stem, directory, file, long_names});
}

std::size_t character_length(std::string_view text) { return utf8_character_length(text); }

static_assert(program_outputs == output_kinds, "one name per output of the table");

}  // namespace veldrix
