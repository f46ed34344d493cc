#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "command_line.h"

#ifndef VELDRIX_BINARY
#define VELDRIX_BINARY "veldrix"
#endif

namespace veldrix_test {

void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFFu);
  }
}

void put_u16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFFu);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

std::string bitmap_header(std::int32_t width, std::int32_t height) {
  std::string header(54, '\0');
  header[0] = 'B';
  header[1] = 'M';
  const std::uint64_t row = static_cast<std::uint64_t>(width < 0 ? 0 : width) * 3 +
                            static_cast<std::uint64_t>(width < 0 ? 0 : width % 4);
  const std::uint64_t data = row * static_cast<std::uint64_t>(height < 0 ? -height : height);
  put_u32(header, 2, static_cast<std::uint32_t>(54 + data));
  put_u32(header, 10, 54);
  put_u32(header, 14, 40);
  put_u32(header, 18, static_cast<std::uint32_t>(width));
  put_u32(header, 22, static_cast<std::uint32_t>(height));
  put_u16(header, 26, 1);
  put_u16(header, 28, 24);
  put_u32(header, 34, static_cast<std::uint32_t>(data));
  put_u32(header, 38, 2835);
  put_u32(header, 42, 2835);
  return header;
}

std::string make_bitmap(std::int32_t width, std::int32_t height,
                        const std::function<Rgb(std::int32_t, std::int32_t)>& pixel) {
  std::string bytes = bitmap_header(width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const Rgb p = pixel(x, y);
      bytes += static_cast<char>(p.blue);
      bytes += static_cast<char>(p.green);
      bytes += static_cast<char>(p.red);
    }
    for (std::int32_t i = 0; i < width % 4; ++i) {
      bytes += static_cast<char>(0xA0 + y + i);
    }
  }
  return bytes;
}

std::string worked_example_bitmap() {
  std::string bytes = bitmap_header(3, 2);
  const unsigned char pixels[] = {0x10, 0x20, 0x30, 0xC8, 0x64, 0x32, 0xFF, 0xFF,
                                  0x00, 0xA1, 0xA2, 0xA3, 0x00, 0x00, 0x00, 0x05,
                                  0x05, 0x05, 0x40, 0x80, 0xFA, 0xB1, 0xB2, 0xB3};
  bytes.append(reinterpret_cast<const char*>(pixels), sizeof pixels);
  return bytes;
}

unsigned reference_gray(Rgb pixel) {
  const unsigned max = std::max({pixel.blue, pixel.green, pixel.red});
  const unsigned min = std::min(pixel.blue, pixel.green);
  return (max + min) / 2;
}

namespace {

std::int32_t i32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

ReferenceOutputs reference_outputs(const std::string& bitmap) {
  ReferenceOutputs out;
  const std::int32_t width = i32_at(bitmap, 18);
  const std::int32_t height = i32_at(bitmap, 22);
  out.pix = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";
  out.gray = bitmap.substr(0, 54);
  std::size_t at = 54;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const Rgb p{static_cast<unsigned char>(bitmap[at]),
                  static_cast<unsigned char>(bitmap[at + 1]),
                  static_cast<unsigned char>(bitmap[at + 2])};
      at += 3;
      const unsigned g = reference_gray(p);
      const std::string line =
          std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(g) + "\r\n";
      out.pix += line;
      out.csv += line;
      out.gray.append(3, static_cast<char>(g));
    }
    out.pix += "S\r\n";
    out.gray += bitmap.substr(at, static_cast<std::size_t>(width % 4));
    at += static_cast<std::size_t>(width % 4);
  }
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::string bytes;
  std::FILE* in = std::fopen(path.string().c_str(), "rb");
  if (in == nullptr) {
    return bytes;
  }
  char block[65536];
  std::size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, in)) > 0) {
    bytes.append(block, count);
  }
  std::fclose(in);
  return bytes;
}

ScratchFolder::ScratchFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path = base / ("veldrix-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(path)) {
      break;
    }
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string quoted(const std::string& text) {
#if defined(_WIN32)
  return "\"" + text + "\"";
#else
  std::string result = "'";
  for (char c : text) {
    if (c == '\'') {
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result + "'";
#endif
}

std::string detail_line(std::int32_t width, std::int32_t height) {
  return "BMP detail : width=" + std::to_string(width) + ", height=" + std::to_string(height) +
         std::string(veldrix::native_rules.line_end);
}

int run_shell(const std::string& command) {
  const int raw = std::system(command.c_str());
#if defined(_WIN32)
  return raw;
#else
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
#endif
}

bool have_command(const std::string& name) {
#if defined(_WIN32)
  return run_shell("where " + name + " >NUL 2>NUL") == 0;
#else
  return run_shell("command -v " + quoted(name) + " >/dev/null 2>&1") == 0;
#endif
}

// Made absolute while the test still runs where it was started: the
// commands change directory (and, on Windows, drive) before they start the
// program.
const std::string& program_path() {
  static const std::string path = std::filesystem::absolute(VELDRIX_BINARY).string();
  return path;
}

ProgramResult run_program(const std::filesystem::path& folder,
                          const std::vector<std::string>& arguments,
                          const std::string& shell_setup) {
  const std::filesystem::path console =
      folder.parent_path() / (folder.filename().string() + ".out");
  // A checker such as valgrind can be put in front of every run from outside.
  const char* wrapper = std::getenv("VELDRIX_TEST_WRAPPER");
  const std::string program =
      shell_setup + " " + (wrapper != nullptr ? wrapper : "") + " " + quoted(program_path());
#if defined(_WIN32)
  // "cd /d" changes the drive too; the scratch folder may be on another one.
  std::string command = "cd /d " + quoted(folder.string()) + " && " + program;
#else
  std::string command = "cd " + quoted(folder.string()) + " && " + program;
#endif
  for (const auto& argument : arguments) {
    command += " " + quoted(argument);
  }
  command += " > " + quoted(console.string());
  ProgramResult result;
  result.status = run_shell(command);
  result.console = read_file(console);
  std::error_code ignored;
  std::filesystem::remove(console, ignored);
  return result;
}

}  // namespace veldrix_test
