/*
 * Turns a cause into the words and the status told of it. facts_of() holds the table, message_of()
 * joins its text with the source's format name, and system_cause() words an errno value, with a
 * fallback from the caller. Nothing is kept between calls: each result is built anew from the
 * arguments.
 */
#include "core/problem.h"

#include <cstring>

namespace veldrix {

// Causes with the same message share one return, so standard output does not say which header rule
// was broken; the detail in the Problem does. The text for a cause of the source starts with a
// space, because message_of() puts the format's name right before it.
CauseFacts facts_of(Cause cause) {
  constexpr Told both = Told::output_and_error;
  constexpr Told error = Told::error_only;
  // No default: the compiler names a cause left out.
  switch (cause) {
    case Cause::none:
      return {"", false, both, 0};
    case Cause::cannot_open:
    case Cause::bad_signature:
      return {" file open error.", true, both, 1};
    case Cause::file_too_short:
    case Cause::header_size:
    case Cause::header_cut_short:
    case Cause::compression:
    case Cause::bits_per_pixel:
    case Cause::negative_width:
    case Cause::zero_width:
    case Cause::height_too_low:
    case Cause::top_down_rle:
    case Cause::masks_cut_short:
    case Cause::bad_mask:
    case Cause::data_offset:
    case Cause::rle_too_large:
    case Cause::cannot_seek:
    case Cause::format_refused:
    case Cause::too_large:
      return {" file error.", true, both, 1};
    case Cause::read_error:
      return {" file read error.", true, both, 2};
    case Cause::source_changed:
      return {" file changed while it was read.", true, both, 2};
    case Cause::truncated:
      return {" file is truncated.", true, both, 2};
    case Cause::damaged:
      return {" file is damaged.", true, both, 2};
    case Cause::pix_write:
      return {"PIX file write error.", false, both, 2};
    case Cause::csv_write:
      return {"CSV file write error.", false, both, 2};
    case Cause::gray_write:
      return {"GrayscaleBMP file write error.", false, both, 2};
    case Cause::pix_is_source:
      return {"PIX file would replace the source.", false, both, 1};
    case Cause::csv_is_source:
      return {"CSV file would replace the source.", false, both, 1};
    case Cause::gray_is_source:
      return {"GrayscaleBMP file would replace the source.", false, both, 1};
    case Cause::csv_is_pix:
      return {"CSV file would replace the PIX file.", false, both, 1};
    case Cause::gray_is_pix:
      return {"GrayscaleBMP file would replace the PIX file.", false, both, 1};
    case Cause::gray_is_csv:
      return {"GrayscaleBMP file would replace the CSV file.", false, both, 1};
    case Cause::console_is_source:
      return {"BMP file would receive the console output.", false, error, 1};
    case Cause::console_is_pix:
      return {"PIX file would receive the console output.", false, error, 1};
    case Cause::console_is_csv:
      return {"CSV file would receive the console output.", false, error, 1};
    case Cause::console_is_gray:
      return {"GrayscaleBMP file would receive the console output.", false, error, 1};
    case Cause::pix_in_call:
      return {"PIX file would replace a file of this call.", false, both, 1};
    case Cause::csv_in_call:
      return {"CSV file would replace a file of this call.", false, both, 1};
    case Cause::gray_in_call:
      return {"GrayscaleBMP file would replace a file of this call.", false, both, 1};
    case Cause::output_folder:
      return {"Output folder error.", false, both, 1};
    case Cause::no_memory:
      return {"Not enough memory.", false, both, 1};
    case Cause::console_write:
      // The files are what the status tells of; the console's loss is told.
      return {"Console write error.", false, error, 0};
  }
  // Reached only by a value that is no enumerator, since every case above returns; it then counts
  // as no problem.
  return {"", false, both, 0};
}

std::string message_of(Cause cause, const char* format) {
  const CauseFacts facts = facts_of(cause);
  // With format "JPEG", damaged gives "JPEG" + " file is damaged."; pix_write leaves the format
  // out and gives "PIX file write error."
  std::string message = facts.of_source ? format : "";
  message += facts.message;
  return message;
}

namespace {

// strerror_r() gives its words as POSIX says (0 and the buffer) or as GNU
// does (a pointer to them); each form is read by one of these.
[[maybe_unused]] const char* words_of(int result, const char* buffer) {
  // After a nonzero result the buffer's text does not count; null sends system_cause() to its
  // fallback.
  return result == 0 ? buffer : nullptr;
}
// The GNU form may return a text of its own and leave the buffer untouched, so only the pointer
// counts.
[[maybe_unused]] const char* words_of(const char* result, const char* buffer) {
  (void)buffer;
  return result;
}

}  // namespace

// Conversions run side by side (cli/jobs.h): strerror()'s one buffer would
// be shared, so each call has its own.
std::string system_cause(int error, const char* otherwise) {
  // Zero has to be caught here: the system has words for it too, such as "Success", which would
  // hide the fallback.
  if (error == 0) {
    return otherwise;
  }
  char buffer[256] = {};
#if defined(_WIN32)
  const char* words = strerror_s(buffer, sizeof buffer, error) == 0 ? buffer : nullptr;
#else
  const char* words = words_of(strerror_r(error, buffer, sizeof buffer), buffer);
#endif
  // The text is copied before buffer, where words may point, goes out of scope.
  return words != nullptr && words[0] != '\0' ? std::string(words) : std::string(otherwise);
}

}  // namespace veldrix
