/*
 * Formats progress values, pixel trace lines and quoted file names. Progress state lives in
 * ProgressText: start_progress() sets it for row 0, and update_progress() renews the text together
 * with the threshold where the value next changes. Names are read one character at a time through
 * name_character(), so the as-is test and the quoting agree on what needs an escape.
 */
#include "cli/console_text.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "lib/program.h"

namespace veldrix {

std::size_t format_progress(std::int64_t percent, char* out) {
  // Twenty characters hold the longest 64-bit value with its sign. Shorter values are padded
  // below, so 7 becomes "007%" and CR, with no terminating null.
  char digits[20];
  const char* end = std::to_chars(digits, digits + sizeof digits, percent).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  std::size_t written = 0;
  for (std::size_t pad = length; pad < 3; ++pad) {
    out[written++] = '0';
  }
  std::memcpy(out + written, digits, length);
  written += length;
  out[written++] = '%';
  out[written++] = '\r';
  return written;
}

void start_progress(ProgressText& progress, std::int64_t height) {
  progress = ProgressText{};
  progress.height = height;
  progress.scaled = 100;
  update_progress(progress);
}

void update_progress(ProgressText& progress) {
  const std::int64_t percent = progress.scaled / progress.height;
  // With 30 rows, row 0 has scaled 100: the value is 3 and next is 4 * 30 = 120, which row 1
  // passes with 200. The height must not be 0.
  progress.next = (percent + 1) * progress.height;
  progress.length = format_progress(percent, progress.text);
}

std::size_t format_trace_line(char* out, std::int32_t y, std::int32_t x, unsigned char first,
                              unsigned char second, unsigned char third, unsigned char gray) {
  char* end = out;
  const auto label = [&end](std::string_view text) {
    std::memcpy(end, text.data(), text.size());
    end += text.size();
  };
  // The trace shows the counters as 16-bit values: column 32768 reads -32768.
  const auto low16 = [](std::int32_t value) {
    // Going through unsigned keeps the low 16 bits of negative values too; 40000 becomes 40000 -
    // 65536 = -25536.
    const auto bits = static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
    return bits < 0x8000u ? static_cast<int>(bits) : static_cast<int>(bits) - 0x10000;
  };
  // Each number has room for its longest text: "-32768" or "ff".
  label("\ty=");
  end = std::to_chars(end, end + 6, low16(y)).ptr;
  label("\tx=");
  end = std::to_chars(end, end + 6, low16(x)).ptr;
  // The labels run against the parameter order: third is shown as r, first as b.
  label("\tr=");
  end = std::to_chars(end, end + 2, third, 16).ptr;
  label("\tg=");
  end = std::to_chars(end, end + 2, second, 16).ptr;
  label("\tb=");
  end = std::to_chars(end, end + 2, first, 16).ptr;
  label("\tgray=");
  end = std::to_chars(end, end + 2, gray, 16).ptr;
  return static_cast<std::size_t>(end - out);
}

namespace {

// The character a name (not empty) starts with: its length, and whether its
// bytes are escaped (a byte outside valid UTF-8 is a character of its own).
struct NameCharacter {
  std::size_t length;
  bool escaped;
};

NameCharacter name_character(std::string_view name) {
  const std::size_t length = character_length(name);
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
  // A length of 0 counts as one escaped byte, so loops that step by the length still advance.
  if (length == 0) {
    return {1, true};
  }
  // In UTF-8, U+0080 to U+009F are C2 80 to C2 9F, and U+2028 and U+2029 are E2 80 A8 and E2 80
  // A9.
  const bool control = (length == 1 && (byte(0) < 0x20 || byte(0) == 0x7F)) ||
                       (length == 2 && byte(0) == 0xC2 && byte(1) < 0xA0);
  const bool separator =
      length == 3 && byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9);
  return {length, control || separator};
}

// The escape of one byte inside $'...'.
std::size_t escape_byte(unsigned char byte, char* out) {
  constexpr std::string_view letters = "abtnvfr";  // 7 to 13
  out[0] = '\\';
  if (byte >= 7 && byte <= 13) {
    out[1] = letters[byte - 7];
    return 2;
  }
  // The digits take two, three and three bits: 0x1B gives \033.
  out[1] = static_cast<char>('0' + (byte >> 6));
  out[2] = static_cast<char>('0' + ((byte >> 3) & 7));
  out[3] = static_cast<char>('0' + (byte & 7));
  return 4;
}

}  // namespace

bool name_shows_as_is(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    const NameCharacter character = name_character(name.substr(at));
    if (character.escaped) {
      return false;
    }
    at += character.length;
  }
  return true;
}

// The outer quotes are written here and the loop switches segments between them: "'$'" leaves
// plain quoting for an escaped segment, "''" goes back. Pieces may be empty, and an escape sits in
// a local buffer, so put must use or copy a piece before it returns.
void put_shown_name(std::string_view name, PutPiece put, void* context) {
  if (name_shows_as_is(name)) {
    put(context, name);
    return;
  }
  put(context, "'");
  bool escaping = false;  // inside a $'...' segment
  for (std::size_t at = 0; at < name.size();) {
    const NameCharacter character = name_character(name.substr(at));
    if (character.escaped) {
      put(context, escaping ? "" : "'$'");
      escaping = true;
      for (std::size_t i = 0; i < character.length; ++i) {
        char escape[4];
        const std::size_t length = escape_byte(static_cast<unsigned char>(name[at + i]), escape);
        put(context, {escape, length});
      }
      at += character.length;
      continue;
    }
    put(context, escaping ? "''" : "");
    escaping = false;
    // The run of characters up to the next quote or escaped byte.
    std::size_t end = at;
    while (end < name.size() && name[end] != '\'') {
      const NameCharacter next = name_character(name.substr(end));
      if (next.escaped) {
        break;
      }
      end += next.length;
    }
    put(context, name.substr(at, end - at));
    // The character at this point is not escaped, so an empty run means a quote. It is written
    // outside the quotes, and stepping past it keeps the loop moving.
    if (end == at) {
      put(context, "'\\''");
      ++end;
    }
    at = end;
  }
  put(context, "'");
}

std::string shown_name(std::string_view name) {
  std::string shown;
  put_shown_name(
      name,
      [](void* context, std::string_view piece) {
        static_cast<std::string*>(context)->append(piece);
      },
      &shown);
  return shown;
}

}  // namespace veldrix
