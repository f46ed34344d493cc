// The error codes, their texts and statuses, and the version: the codes are
// core's causes (core/problem.h), number for number.
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/problem.h"
#include "formats/source.h"
#include "lib/context.h"
#include "veldrix.h"

namespace veldrix {

namespace {

constexpr bool same_number(veldrix_error code, Cause cause) {
  return static_cast<int>(code) == static_cast<int>(cause);
}

// Every cause has the code of its number, in the header's order.
static_assert(same_number(VELDRIX_OK, Cause::none));
static_assert(same_number(VELDRIX_E_CANNOT_OPEN, Cause::cannot_open));
static_assert(same_number(VELDRIX_E_BAD_SIGNATURE, Cause::bad_signature));
static_assert(same_number(VELDRIX_E_FILE_TOO_SHORT, Cause::file_too_short));
static_assert(same_number(VELDRIX_E_HEADER_SIZE, Cause::header_size));
static_assert(same_number(VELDRIX_E_HEADER_CUT_SHORT, Cause::header_cut_short));
static_assert(same_number(VELDRIX_E_COMPRESSION, Cause::compression));
static_assert(same_number(VELDRIX_E_BITS_PER_PIXEL, Cause::bits_per_pixel));
static_assert(same_number(VELDRIX_E_NEGATIVE_WIDTH, Cause::negative_width));
static_assert(same_number(VELDRIX_E_ZERO_WIDTH, Cause::zero_width));
static_assert(same_number(VELDRIX_E_HEIGHT_TOO_LOW, Cause::height_too_low));
static_assert(same_number(VELDRIX_E_TOP_DOWN_RLE, Cause::top_down_rle));
static_assert(same_number(VELDRIX_E_MASKS_CUT_SHORT, Cause::masks_cut_short));
static_assert(same_number(VELDRIX_E_BAD_MASK, Cause::bad_mask));
static_assert(same_number(VELDRIX_E_DATA_OFFSET, Cause::data_offset));
static_assert(same_number(VELDRIX_E_RLE_TOO_LARGE, Cause::rle_too_large));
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
// The codes past the causes, the library's own: a new cause needs its code
// first.
static_assert(VELDRIX_E_USAGE == static_cast<int>(Cause::console_write) + 1);
static_assert(VELDRIX_E_CANCELLED == VELDRIX_E_USAGE + 1);
static_assert(VELDRIX_E_CALLBACK == VELDRIX_E_CANCELLED + 1);

constexpr std::size_t cause_count = static_cast<std::size_t>(Cause::console_write) + 1;

bool is_cause(veldrix_error code) {
  return code >= VELDRIX_OK && static_cast<std::size_t>(code) < cause_count;
}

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

// The messages for each format read (BMP first), made once (thread-safely)
// and never changed, in fixed room: asking for one allocates nothing, so that
// even "Not enough memory." can be had with no memory left.
struct Messages {
  char text[most_formats][cause_count][96];
};

const Messages& messages() {
  static const Messages* const made_once = [] {
    static Messages made{};
    const FormatList& formats = format_list();
    for (int f = 0; f < formats.count; ++f) {
      for (std::size_t i = 0; i < cause_count; ++i) {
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
  const FormatList& formats = format_list();
  for (int f = 0; format != nullptr && f < formats.count; ++f) {
    if (std::strcmp(formats.names[f], format) == 0) {
      return f;
    }
  }
  return 0;
}

// The text of code with the format at index format.
const char* message_text(int code, int format) {
  switch (code) {
    case VELDRIX_E_USAGE:
      return "Invalid call.";
    case VELDRIX_E_CANCELLED:
      return "Conversion cancelled.";
    case VELDRIX_E_CALLBACK:
      return "A callback failed.";
    default:
      break;
  }
  if (code < 0 || static_cast<std::size_t>(code) >= cause_count) {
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
  if (!veldrix::is_cause(code)) {
    return 1;  // a call refused changes nothing
  }
  return veldrix::facts_of(static_cast<veldrix::Cause>(code)).status;
}

const char* veldrix_version(void) { return VELDRIX_VERSION_STRING; }

int veldrix_version_number(void) { return VELDRIX_VERSION_NUMBER; }

const char* veldrix_formats(void) { return veldrix::readable_formats(); }

}  // extern "C"
