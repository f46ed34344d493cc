// The error codes, their texts and statuses, and the version: the codes are
// the causes of the problem table (core's and the formats', formats.h),
// number for number.
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/problem.h"
#include "formats/formats.h"
#include "lib/context.h"
#include "lib/veldrix_program.h"
#include "veldrix.h"

namespace veldrix {

namespace {

// The two enums are unrelated types, so both sides are compared as int. Being constexpr, the check
// runs in the static_asserts below, and a mismatch stops the build.
constexpr bool same_number(veldrix_error code, Cause cause) {
  return static_cast<int>(code) == static_cast<int>(cause);
}

// Every cause has the code of its number, in the header's order.
static_assert(same_number(VELDRIX_OK, Cause::none));
static_assert(same_number(VELDRIX_E_CANNOT_OPEN, Cause::cannot_open));
static_assert(same_number(VELDRIX_E_BAD_SIGNATURE, Cause::bad_signature));
static_assert(same_number(VELDRIX_E_FILE_TOO_SHORT, BmpCause::file_too_short));
static_assert(same_number(VELDRIX_E_HEADER_SIZE, BmpCause::header_size));
static_assert(same_number(VELDRIX_E_HEADER_CUT_SHORT, BmpCause::header_cut_short));
static_assert(same_number(VELDRIX_E_COMPRESSION, BmpCause::compression));
static_assert(same_number(VELDRIX_E_BITS_PER_PIXEL, BmpCause::bits_per_pixel));
static_assert(same_number(VELDRIX_E_NEGATIVE_WIDTH, BmpCause::negative_width));
static_assert(same_number(VELDRIX_E_ZERO_WIDTH, BmpCause::zero_width));
static_assert(same_number(VELDRIX_E_HEIGHT_TOO_LOW, BmpCause::height_too_low));
static_assert(same_number(VELDRIX_E_TOP_DOWN_RLE, BmpCause::top_down_rle));
static_assert(same_number(VELDRIX_E_MASKS_CUT_SHORT, BmpCause::masks_cut_short));
static_assert(same_number(VELDRIX_E_BAD_MASK, BmpCause::bad_mask));
static_assert(same_number(VELDRIX_E_DATA_OFFSET, BmpCause::data_offset));
static_assert(same_number(VELDRIX_E_RLE_TOO_LARGE, BmpCause::rle_too_large));
static_assert(same_number(VELDRIX_E_CANNOT_SEEK, Cause::cannot_seek));
static_assert(same_number(VELDRIX_E_FORMAT_REFUSED, Cause::format_refused));
static_assert(same_number(VELDRIX_E_TOO_LARGE, Cause::too_large));
static_assert(same_number(VELDRIX_E_READ_ERROR, Cause::read_error));
static_assert(same_number(VELDRIX_E_SOURCE_CHANGED, Cause::source_changed));
static_assert(same_number(VELDRIX_E_TRUNCATED, Cause::truncated));
static_assert(same_number(VELDRIX_E_DAMAGED, Cause::damaged));
static_assert(same_number(VELDRIX_E_PIX_WRITE, Cause::pix_write));
static_assert(same_number(VELDRIX_E_CSV_WRITE, Cause::csv_write));
static_assert(same_number(VELDRIX_E_GRAY_WRITE, Cause::gray_write));
static_assert(same_number(VELDRIX_E_PIX_IS_SOURCE, Cause::pix_is_source));
static_assert(same_number(VELDRIX_E_CSV_IS_SOURCE, Cause::csv_is_source));
static_assert(same_number(VELDRIX_E_GRAY_IS_SOURCE, Cause::gray_is_source));
static_assert(same_number(VELDRIX_E_CSV_IS_PIX, Cause::csv_is_pix));
static_assert(same_number(VELDRIX_E_GRAY_IS_PIX, Cause::gray_is_pix));
static_assert(same_number(VELDRIX_E_GRAY_IS_CSV, Cause::gray_is_csv));
static_assert(same_number(VELDRIX_E_CONSOLE_IS_SOURCE, Cause::console_is_source));
static_assert(same_number(VELDRIX_E_CONSOLE_IS_PIX, Cause::console_is_pix));
static_assert(same_number(VELDRIX_E_CONSOLE_IS_CSV, Cause::console_is_csv));
static_assert(same_number(VELDRIX_E_CONSOLE_IS_GRAY, Cause::console_is_gray));
static_assert(same_number(VELDRIX_E_PIX_IN_CALL, Cause::pix_in_call));
static_assert(same_number(VELDRIX_E_CSV_IN_CALL, Cause::csv_in_call));
static_assert(same_number(VELDRIX_E_GRAY_IN_CALL, Cause::gray_in_call));
static_assert(same_number(VELDRIX_E_OUTPUT_FOLDER, Cause::output_folder));
static_assert(same_number(VELDRIX_E_NO_MEMORY, Cause::no_memory));
static_assert(same_number(VELDRIX_E_CONSOLE_WRITE, Cause::console_write));
// The C interface's own code, the number no cause has.
static_assert(same_number(VELDRIX_E_USAGE, reserved_cause));
static_assert(same_number(VELDRIX_E_CANCELLED, Cause::cancelled));
static_assert(same_number(VELDRIX_E_CALLBACK, Cause::callback_failed));

constexpr std::size_t cause_count = cause_room;

// The formats this build reads, split out of the joined list once.
constexpr std::size_t most_formats = 16;

struct FormatList {
  char names[most_formats][16] = {};
  int count = 0;
};

const FormatList& format_list() {
  static const FormatList list = [] {
    FormatList made;
    const char* at = readable_formats();
    while (*at != '\0' && made.count < static_cast<int>(most_formats)) {
      std::size_t length = std::strcspn(at, ",");
      auto& name = made.names[made.count++];
      (void)std::snprintf(name, sizeof name, "%.*s", static_cast<int>(length), at);
      at += length;
      at += std::strspn(at, ", ");
    }
    return made;
  }();
  return list;
}

// The messages for each format read (BMP, the name of a source before its
// kind is known, first), made once (thread-safely) and never changed, in
// fixed room: asking for one allocates nothing, so that even "Not enough
// memory." can be had with no memory left.
struct Messages {
  char text[most_formats][cause_count][96];
};

const Messages& messages() {
  static const Messages* const made_once = [] {
    static Messages made{};
    const FormatList& formats = format_list();
    for (int f = 0; f < formats.count; ++f) {
      for (std::size_t i = 0; i < cause_count; ++i) {
        if (!is_cause(static_cast<int>(i))) {
          continue;
        }
        const CauseFacts facts = facts_of(static_cast<Cause>(i));
        (void)std::snprintf(made.text[f][i], sizeof made.text[f][i], "%s%s",
                            facts.of_source ? formats.names[f] : "", facts.message);
      }
    }
    return &made;
  }();
  return *made_once;
}

// The index of format in the list; 0 (BMP's) for one not in it.
int format_index(const char* format) {
  const FormatList& list = format_list();
  for (int f = 0; format != nullptr && f < list.count; ++f) {
    if (std::strcmp(list.names[f], format) == 0) {
      return f;
    }
  }
  return 0;
}

// The text of code with the format at index format.
const char* message_text(int code, int format) {
  if (code == VELDRIX_E_USAGE) {
    return "Invalid call.";
  }
  if (!is_cause(code)) {
    return "Unknown error.";
  }
  return messages().text[format][static_cast<std::size_t>(code)];
}

}  // namespace

}  // namespace veldrix

extern "C" {

const char* veldrix_strerror(veldrix_error code) {
  return veldrix::message_text(static_cast<int>(code), 0);
}

const char* veldrix_context_strerror(const veldrix_context* context, int code) {
  const char* format = context != nullptr ? context->facts_format : "";
  if (context != nullptr && *format == '\0') {
    format = context->problem.format;  // a source refused at its header
  }
  return veldrix::message_text(code, veldrix::format_index(format));
}

int veldrix_format_count(void) { return veldrix::format_list().count; }

const char* veldrix_format_name(int index) {
  const veldrix::FormatList& formats = veldrix::format_list();
  return index >= 0 && index < formats.count ? formats.names[index] : nullptr;
}

int veldrix_error_status(veldrix_error code) {
  if (!veldrix::is_cause(static_cast<int>(code))) {
    return 1;  // a call refused changes nothing
  }
  return veldrix::facts_of(static_cast<veldrix::Cause>(code)).status;
}

// The macro is expanded when the library is compiled, so a caller gets the version of the library
// it runs with, even if it was built against another header.
const char* veldrix_version(void) { return VELDRIX_VERSION_STRING; }

int veldrix_version_number(void) { return VELDRIX_VERSION_NUMBER; }

const char* veldrix_formats(void) { return veldrix::readable_formats(); }

}  // extern "C"
