#include "cli/console_text.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace veldrix {

std::size_t format_progress(std::int64_t percent, char* out) {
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
    const auto bits = static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
    return bits < 0x8000u ? static_cast<int>(bits) : static_cast<int>(bits) - 0x10000;
  };
  // Each number has room for its longest text: "-32768" or "ff".
  label("\ty=");
  end = std::to_chars(end, end + 6, low16(y)).ptr;
  label("\tx=");
  end = std::to_chars(end, end + 6, low16(x)).ptr;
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

}  // namespace veldrix
