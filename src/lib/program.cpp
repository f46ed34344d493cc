// The program's own part of the library (lib/program.h), read from the
// tables: the problems' and the outputs'.
#include "lib/program.h"

#include <utility>

#include "core/outputs.h"
#include "formats/formats.h"
#include "formats/pix/pix_reader.h"
#include "io/byte_stream.h"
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
  if (kind == static_cast<std::size_t>(OutputKind::pix)) {
    return settings.pix_wanted;
  }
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

veldrix_error set_background(veldrix_context* context, const Background& background) {
  if (context == nullptr) {
    return VELDRIX_E_USAGE;
  }
  context->settings.background = background;
  return VELDRIX_OK;
}

bool is_pix_file(const std::string& name) {
  // Only a regular file is looked at before its conversion: a pipe's bytes
  // would be gone, and a FIFO could wait for a writer.
  ByteReader stream;
  if (!regular_file_identity(name).known || !open_reader(stream, name)) {
    return false;
  }
  const bool pix =
      refill(stream) != ReadResult::failed && is_pix(read_pointer(stream), bytes_ready(stream));
  close_reader(stream);
  return pix;
}

namespace {

FileCheck check_fault(FileCheck check, Cause cause, std::string detail) {
  check.code = code_of(cause);
  check.message = message_of(cause, check.format);
  check.detail = std::move(detail);
  return check;
}

}  // namespace

FileCheck check_text_file(const std::string& name) {
  FileCheck check;
  ByteReader stream;
  if (!open_reader(stream, name)) {
    const Problem problem = open_failure(name, stream.error);
    return check_fault(check, problem.cause, problem.detail);
  }
  if (refill(stream) == ReadResult::failed) {
    const int error = stream.error;
    close_reader(stream);
    return check_fault(check, Cause::read_error, system_cause(error, "read error"));
  }
  const bool pix = is_pix(read_pointer(stream), bytes_ready(stream));
  if (!pix && !is_csv_text(read_pointer(stream), bytes_ready(stream))) {
    close_reader(stream);
    return check_fault(check, Cause::bad_signature, "neither a PIX nor a CSV file");
  }
  check.format = pix ? "PIX" : "CSV";
  const TextScan scan = scan_text(stream, !pix, nullptr);
  if (scan.cause != Cause::none) {
    check.line = scan.line;
    return check_fault(check, scan.cause, scan.detail);
  }
  check.width = scan.width;
  check.height = scan.height;
  return check;
}

std::size_t character_length(std::string_view text) { return utf8_character_length(text); }

static_assert(program_outputs == output_kinds, "one name per output of the table");

}  // namespace veldrix
